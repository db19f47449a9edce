// Asserts that wait while a rule's actions run, against asserts matched at
// once.  Two engines load the same random rule base, whose actions assert,
// modify and retract facts, and take the same random steps; one lets
// asserts wait, the other matches every assert at once.  After every step
// everything printed (rule output, fact and firing traces, errors), the
// agenda and the facts must agree, and every few steps the matches
// listings too.  The rule bases mix what lets asserts wait with what must
// not: negations, exists, groups, logical support, tests that print or
// compare numbers, actions that call other functions, and activation
// watching.
//
// The fixed cases below check that waiting happens where it is meant to
// and stops for callbacks the library does not own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/engine.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "rules/network.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"
#include "toplevel/setup.h"
#include "rules/engine_pair.h"

namespace {

using enginepair::PairState;
using enginepair::ReadBoth;
using enginepair::StepTrail;
using enginepair::Rng;
using enginepair::Sink;
using enginepair::TapPrint;
using enginepair::TapQuery;

// Loads constructs from the text; 1 when every one of them loaded.
int LoadText(const std::string &text) {
  OpenStringSource("wait-load", text.c_str(), 0);
  int result = LoadConstructsFromSource("wait-load");
  CloseStringSource("wait-load");
  return result;
}

constexpr const char *kTemplates =
    "(deftemplate ctx (slot s)) (deftemplate cnt (slot c)) "
    "(deftemplate item (slot k) (slot v)) (deftemplate mark (slot k)) "
    "(deffunction touch (?f ?v) (if (neq ?v 3) then (modify ?f (v ?v)))) "
    "(deffunction touch-slowly (?f ?v) (agenda) (touch ?f ?v))";

// One random rule.  The context pattern comes first (inside logical now
// and then); the other patterns bind or test item keys; the actions change
// the context, the counter and the items, print, bind variables, and now
// and then call a function that waiting does not know (which keeps that
// rule's asserts from waiting).
std::string WriteRule(Rng &rng, const std::string &name) {
  std::string lhs;
  std::vector<std::string> keys;     // bound ?k variables
  std::vector<std::string> values;   // bound ?v variables
  std::vector<std::string> items;    // item fact addresses
  std::vector<std::string> marks;    // mark fact addresses
  bool context = rng.Percent(80), counter = false;
  std::string ctxPattern = "?x <- (ctx (s " + rng.Digit(3) + "))";
  if (context) lhs += rng.Percent(15) ? "(logical " + ctxPattern + ")" : ctxPattern;
  int more = 1 + static_cast<int>(rng.Below(3));
  for (int i = 0; i < more; i++) {
    unsigned kind = rng.Below(100);
    std::string k = keys.empty() ? "?k0" : keys[rng.Below(static_cast<unsigned>(keys.size()))];
    if (kind < 35 || keys.empty()) {
      std::string key = "?k" + std::to_string(keys.size());
      std::string value = "?v" + std::to_string(values.size());
      std::string address = "?i" + std::to_string(items.size());
      std::string keyField = !keys.empty() && rng.Percent(40) ? k : key;
      if (keyField == key) keys.push_back(key);
      std::string valueField = rng.Percent(50) ? value : rng.Digit(3);
      if (valueField == value) values.push_back(value);
      items.push_back(address);
      lhs += " " + address + " <- (item (k " + keyField + ") (v " + valueField + "))";
    } else if (kind < 50 && !counter) {
      counter = true;
      lhs += " ?c <- (cnt (c ?n))";
    } else if (kind < 60) {
      std::string address = "?m" + std::to_string(marks.size());
      marks.push_back(address);
      if (rng.Percent(15)) {
        // A test in the pattern that prints whenever a mark is matched.
        lhs += " " + address + " <- (mark (k ?s" + std::to_string(marks.size()) + "&:(progn (printout t \"see " + name +
               " \" ?s" + std::to_string(marks.size()) + " crlf) TRUE)))";
      } else {
        lhs += " " + address + " <- (mark (k " + k + "))";
      }
    } else if (kind < 70) {
      lhs += " (not (mark (k " + k + ")))";
    } else if (kind < 75) {
      lhs += " (not (item (k " + k + ") (v " + rng.Digit(3) + ")))";
    } else if (kind < 79) {
      lhs += " (not (ctx (s " + rng.Digit(3) + ")))";
    } else if (kind < 83) {
      lhs += " (exists (mark (k " + rng.Digit(3) + ")))";
    } else if (kind < 86) {
      lhs += " (not (and (mark (k " + k + ")) (item (k " + k + ") (v " + rng.Digit(3) + "))))";
    } else if (kind < 92) {
      lhs += " (test (neq " + k + " " + rng.Digit(3) + "))";
    } else if (kind < 96) {
      lhs += " (test (> " + k + " 0))";
    } else {
      lhs += " (test (progn (printout t \"test " + name + " \" " + k + " crlf) TRUE))";
    }
  }
  std::string rhs;
  int actions = 2 + static_cast<int>(rng.Below(4));
  bool ctxUsed = false, counterUsed = false;
  std::vector<bool> itemUsed(items.size(), false);
  for (int i = 0; i < actions; i++) {
    unsigned kind = rng.Below(100);
    if (kind < 20 && context && !ctxUsed) {
      ctxUsed = true;
      rhs += " (modify ?x (s " + rng.Digit(3) + "))";
    } else if (kind < 35 && counter && !counterUsed) {
      counterUsed = true;
      rhs += " (modify ?c (c (+ ?n 1)))";
    } else if (kind < 55 && !items.empty()) {
      unsigned which = rng.Below(static_cast<unsigned>(items.size()));
      if (itemUsed[which]) continue;
      itemUsed[which] = true;
      if (rng.Percent(40)) {
        rhs += " (retract " + items[which] + ")";
      } else {
        std::string v = values.empty() ? rng.Digit(3) : "(mod (+ " + values[0] + " 1) 3)";
        rhs += " (modify " + items[which] + " (v " + v + "))";
      }
    } else if (kind < 62 && !marks.empty()) {
      unsigned which = rng.Below(static_cast<unsigned>(marks.size()));
      rhs += " (retract " + marks[which] + ")";
      marks.erase(marks.begin() + which);
    } else if (kind < 70) {
      rhs += " (assert (mark (k " + rng.Digit(3) + ")))";
    } else if (kind < 80) {
      rhs += " (assert (item (k " + rng.Digit(3) + ") (v " + rng.Digit(3) + ")))";
    } else if (kind < 88) {
      rhs += " (printout t \"fire " + name + "\" crlf)";
    } else if (kind < 91) {
      rhs += " (bind ?z " + rng.Digit(3) + ")";
    } else if (kind < 98 && !items.empty()) {
      // Through deffunctions: one modifies, the other lists the agenda
      // first.
      unsigned which = rng.Below(static_cast<unsigned>(items.size()));
      if (itemUsed[which]) continue;
      itemUsed[which] = true;
      rhs += " (" + std::string(rng.Percent(50) ? "touch " : "touch-slowly ") + items[which] + " " + rng.Digit(3) + ")";
    } else {
      rhs += " (bind ?z (str-length \"abc\"))";
    }
  }
  std::string salience = rng.Percent(30) ? " (declare (salience " + std::to_string(rng.Below(3)) + "))" : "";
  return "(defrule " + name + salience + " " + lhs + " => " + rhs + ")";
}

struct RuleBase {
  std::string text;
  std::vector<std::string> names;
};

RuleBase WriteRuleBase(Rng &rng) {
  RuleBase written;
  written.text = kTemplates;
  written.text += "\n(deffacts start (ctx (s 0)) (cnt (c 0))";
  for (unsigned i = 0, n = 3 + rng.Below(4); i < n; i++) {
    written.text += " (item (k " + rng.Digit(3) + ") (v " + rng.Digit(3) + "))";
  }
  for (unsigned i = 0, n = rng.Below(3); i < n; i++) written.text += " (mark (k " + rng.Digit(3) + "))";
  written.text += ")";
  for (unsigned i = 0, n = 4 + rng.Below(5); i < n; i++) {
    written.names.push_back("r" + std::to_string(i));
    written.text += "\n" + WriteRule(rng, written.names.back());
  }
  return written;
}

// Readers of a facts, some through (not (b ...)), in any order of
// definition; writers that assert an a (or c) fact and then retract a b
// fact.
RuleBase WriteOrderingRuleBase(Rng &rng) {
  RuleBase written;
  written.text =
      "(deftemplate a (slot k)) (deftemplate b (slot k)) (deftemplate trig (slot x)) (deftemplate gate (slot g)) "
      "(deftemplate c (slot k)) (defrule see-c (c (k ?k)) => (printout t \"c \" ?k crlf))";
  written.text += "\n(deffacts start";
  for (unsigned i = 0, n = 1 + rng.Below(3); i < n; i++) written.text += " (trig (x " + rng.Digit(3) + "))";
  for (unsigned i = 0, n = 1 + rng.Below(4); i < n; i++) written.text += " (b (k " + rng.Digit(3) + "))";
  for (unsigned i = 0, n = rng.Below(3); i < n; i++) written.text += " (a (k " + rng.Digit(3) + "))";
  written.text += ")";
  unsigned readers = 3 + rng.Below(4), writers = 1 + rng.Below(3);
  for (unsigned i = 0; i < readers + writers; i++) {
    std::string name = "r" + std::to_string(i);
    written.names.push_back(name);
    std::string rule = "(defrule " + name;
    if (i < readers) {
      // A gate in front keeps the negation out of reach while no gate
      // fact is there.
      if (rng.Percent(40)) rule += " (gate (g " + rng.Digit(2) + "))";
      rule += " (a (k ?k))";
      if (rng.Percent(50)) rule += " (trig (x ?))";
      if (rng.Percent(60)) rule += " (not (b (k ?k)))";
      if (rng.Percent(20)) rule += " (b (k ?k))";
      rule += " => (printout t \"fire " + name + " \" ?k crlf))";
    } else {
      rule += " (declare (salience 5)) ?t <- (trig (x " + rng.Digit(3) + ")) ?b <- (b (k " + rng.Digit(3) + ")) =>";
      // An a fact reaches the negations; a c fact, read elsewhere, does not.
      rule += std::string(rng.Percent(70) ? " (assert (a (k " : " (assert (c (k ") + rng.Digit(3) + ")))";
      if (rng.Percent(40)) rule += " (printout t \"write " + name + "\" crlf)";
      if (rng.Percent(30)) rule += " (assert (a (k " + rng.Digit(3) + ")))";
      rule += " (retract ?b)";
      rule += rng.Percent(50) ? " (modify ?t (x " + rng.Digit(3) + ")))" : ")";
    }
    written.text += "\n" + rule;
  }
  return written;
}

std::string OrderingStepCommand(Rng &rng) {
  unsigned op = rng.Below(100);
  if (op < 60) return "(run 1)";
  if (op < 75) return "(assert (b (k " + rng.Digit(3) + ")))";
  if (op < 85) return "(assert (trig (x " + rng.Digit(3) + ")))";
  if (op < 90) return "(assert (a (k " + rng.Digit(3) + ")))";
  if (op < 93) return "(assert (gate (g " + rng.Digit(2) + ")))";
  return "(retract " + rng.Digit(30) + ")";
}

std::string StepCommand(Rng &rng) {
  unsigned op = rng.Below(100);
  if (op < 70) return "(run 1)";
  if (op < 80) return "(assert (item (k " + rng.Digit(3) + ") (v " + rng.Digit(3) + ")))";
  if (op < 86) return "(assert (mark (k " + rng.Digit(3) + ")))";
  if (op < 92) return "(retract " + rng.Digit(40) + ")";
  if (op < 97) return "(assert (ctx (s " + rng.Digit(3) + ")))";
  return "(run 5)";
}

// Depth and breadth order activations by when they were made, which is
// what waiting could upset, so they come up most.
constexpr const char *kStrategies[] = {"depth", "breadth", "depth", "breadth", "lex", "mea", "complexity", "simplicity"};
constexpr unsigned kSeeds = 300;
constexpr unsigned kOrderingSeeds = 300;
constexpr int kSteps = 150;

class AssertWaitingDiffTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Engine *&e : engines_) {
      if (e != nullptr) DestroyEngine(e);
      e = nullptr;
    }
  }

  void Both(const std::string &command, std::string out[2]) {
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines_[e]);
      Sink().clear();
      ExecuteCommandText(command.c_str(), false);
      out[e] = Sink();
    }
  }

  // Seeds 1 to count, each in fresh engines, until one fails.
  void RunSeeds(unsigned count, bool ordering) {
    for (unsigned seed = 1; seed <= count; seed++) {
      RunSeed(seed, ordering);
      TearDown();
      if (HasFatalFailure()) return;
    }
  }

  void RunSeed(unsigned seed, bool ordering) {
    Rng rng(seed);
    RuleBase written = ordering ? WriteOrderingRuleBase(rng) : WriteRuleBase(rng);
    const std::string &base = written.text;
    const std::vector<std::string> &names = written.names;
    std::string strategy = ordering ? kStrategies[rng.Below(2)] : kStrategies[rng.Below(8)];
    bool watchActivations = !ordering && rng.Percent(15);
    SCOPED_TRACE("seed " + std::to_string(seed) + " strategy " + strategy + "\n" + base);

    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(nullptr);
      engines_[e] = InitializeEngine();
      // A tap of the library's kind, which leaves waiting possible.
      RegisterSteadyRouter("wait-tap", 10000, TapQuery, TapPrint, nullptr, nullptr, nullptr);
      CurrentEngine().network.assertWaitingOff = e;
    }
    std::string out[2];
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines_[e]);
      Sink().clear();
      ASSERT_EQ(LoadText(base), 1) << Sink();
    }
    Both("(set-strategy " + strategy + ")", out);
    Both("(watch facts)", out);
    Both("(watch rules)", out);
    if (watchActivations) Both("(watch activations)", out);
    Both("(reset)", out);
    ASSERT_EQ(out[0], out[1]);

    std::vector<std::string> history;
    for (int step = 0; step < kSteps; step++) {
      std::string command = ordering ? OrderingStepCommand(rng) : StepCommand(rng);
      history.push_back(command);
      Both(command, out);
      PairState state = ReadBoth(engines_);
      auto where = [&] { return StepTrail(step, command, history, 30); };
      ASSERT_EQ(out[0], out[1]) << where();
      ASSERT_EQ(state.agendas[0], state.agendas[1]) << where();
      ASSERT_EQ(state.facts[0], state.facts[1]) << where();
      if (step % 25 == 24) {
        for (const std::string &name : names) {
          Both("(matches " + name + ")", out);
          ASSERT_EQ(out[0], out[1]) << "(matches " << name << ") after " << where();
        }
      }
    }
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines_[e]);
      waited_[e] += CurrentEngine().network.assertsWaited;
      ahead_[e] += CurrentEngine().network.retractsAhead;
    }
  }

  Engine *engines_[2] = {nullptr, nullptr};
  unsigned long long waited_[2] = {0, 0};
  unsigned long long ahead_[2] = {0, 0};
};

TEST_F(AssertWaitingDiffTest, RandomRuleBasesBehaveTheSameWhetherAssertsWaitOrNot) {
  RunSeeds(kSeeds, false);
  if (HasFatalFailure()) return;
  // The comparison means something only if asserts did wait, and
  // retractions went ahead of them, often.
  EXPECT_GT(waited_[0], 500u) << ahead_[0];
  EXPECT_GT(ahead_[0], 200u) << waited_[0];
  EXPECT_EQ(waited_[1], 0u);
}

// Rule bases made to test the order of activations: rules read a fact
// through a negation of another, and rules assert the first and retract
// the second in their actions, under depth and breadth.
TEST_F(AssertWaitingDiffTest, ActivationsKeepTheirOrderWhenRetractionsGoAhead) {
  RunSeeds(kOrderingSeeds, true);
  if (HasFatalFailure()) return;
  EXPECT_GT(waited_[0], 300u) << ahead_[0];
  EXPECT_GT(ahead_[0], 20u) << waited_[0];
}

// ---- fixed cases ----

// A counter modified, then the context: the counter's new fact waits and
// the context's retraction goes ahead of it.
constexpr const char *kCounterThenContext =
    "(deftemplate ctx (slot s)) (deftemplate cnt (slot c)) (deftemplate item (slot k))"
    "(defrule step ?x <- (ctx (s go)) (item (k ?k)) ?c <- (cnt (c ?n)) (test (neq ?n 3)) =>"
    "  (modify ?c (c (+ ?n 1))) (printout t \"step \" ?n crlf) (modify ?x (s back)))"
    "(defrule again ?x <- (ctx (s back)) => (modify ?x (s go)))"
    "(deffacts start (ctx (s go)) (cnt (c 0)) (item (k 1)) (item (k 2)))";

class AssertWaitingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrentEngine(nullptr);
    engine_ = InitializeEngine();
  }
  void TearDown() override { DestroyEngine(engine_); }

  std::string Run(const char *program) {
    Sink().clear();
    EXPECT_EQ(LoadText(program), 1);
    ExecuteCommandText("(reset)", false);
    ExecuteCommandText("(run)", false);
    return Sink();
  }

  Engine *engine_ = nullptr;
};

int ProbeRouterQuery(const char *name) { return std::strcmp(name, "t") == 0 || std::strcmp(name, STDOUT_NAME) == 0; }

// A host's router sees the agenda as it stands when each line is printed.
std::string &Seen() {
  static std::string text;
  return text;
}
int ProbeRouterPrint(const char *, const char *text) {
  Sink() += text;
  if (std::strcmp(text, "\n") != 0) Seen() += std::to_string(CountActivations()) + " ";
  return 1;
}

void NoHook() {}

TEST_F(AssertWaitingTest, TheCounterWaitsAndTheContextGoesAhead) {
  RegisterSteadyRouter("probe", 100, TapQuery, TapPrint, nullptr, nullptr, nullptr);
  // Each firing of step takes the newest item (depth), prints, and sends
  // the context back; again restores it.  Four steps: the counter test
  // stops the fifth.
  EXPECT_EQ(Run(kCounterThenContext), "step 0\nstep 1\nstep 2\n");
  EXPECT_EQ(CurrentEngine().network.assertsWaited, 6u);  // 3 counters, 3 contexts
  EXPECT_EQ(CurrentEngine().network.retractsAhead, 3u);  // the 3 contexts retracted
  EXPECT_EQ(CountActivations(), 0);
}

TEST_F(AssertWaitingTest, HostCallbacksSeeEveryAssertMatched) {
  // A host's router may look at the agenda while it prints: after the
  // counter's modify the step rule's activations are back on it.
  Seen().clear();
  RegisterRouter("probe", 100, ProbeRouterQuery, ProbeRouterPrint, nullptr, nullptr, nullptr);
  EXPECT_EQ(Run(kCounterThenContext), "step 0\nstep 1\nstep 2\n");
  EXPECT_EQ(CurrentEngine().network.assertsWaited, 0u);
  // Printing "step n": both items match while the context is still go, and
  // the firing's own activation counts until the firing ends.  The third
  // time the new counter (3) fails the test.
  EXPECT_EQ(Seen(), "3 3 3 3 1 1 ");
}

TEST_F(AssertWaitingTest, PeriodicHooksStopWaiting) {
  RegisterSteadyRouter("probe", 100, TapQuery, TapPrint, nullptr, nullptr, nullptr);
  RegisterPeriodicHook("host-hook", NoHook, 0);
  EXPECT_EQ(Run(kCounterThenContext), "step 0\nstep 1\nstep 2\n");
  EXPECT_EQ(CurrentEngine().network.assertsWaited, 0u);
}

}  // namespace
