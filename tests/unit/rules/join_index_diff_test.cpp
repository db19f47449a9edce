// Hashed join memories against scanned ones on random rule bases.  Every
// rule is written twice: with slot comparisons (repeated variables and
// ~?x inequalities, which key the joins' hashed memories) and with the same
// tests asked through predicate constraints (which no join hashes).  Two
// engines get the same random asserts, retracts, modifies and runs; after
// every step the agendas, the facts and everything printed (activation,
// fact and firing traces, rule output, matches listings) must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/constant.h"
#include "core/engine.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "rules/network.h"
#include "toplevel/commline.h"
#include "toplevel/moduldef.h"
#include "toplevel/setup.h"
#include "rules/engine_pair.h"

namespace {

using enginepair::Errors;
using enginepair::PairState;
using enginepair::ReadBoth;
using enginepair::StepTrail;
using enginepair::Rng;
using enginepair::Sink;
using enginepair::TapPrint;
using enginepair::TapQuery;

// ---- random rules in two forms ----

constexpr const char *kTemplate = "(deftemplate t (slot p) (slot q) (multislot m))";

// The variables a pattern may refer to.
struct Scope {
  std::vector<std::string> singles;
  std::vector<std::string> multis;
  // Single variables first bound at a fixed place of a pattern before the
  // current one (a field of a or b, a single slot of t): a repeat of one as
  // the first field of an a or b pattern surely keys that pattern's join.
  std::set<std::string> fixedEarlier;
};

struct GeneratedRule {
  std::string name;
  std::string slotForm;
  std::string predicateForm;
  // The rule has a pattern whose join must be hashed in the slot form.
  bool surelyKeyed = false;
};

class RuleWriter {
 public:
  RuleWriter(Rng &rng, std::string name) : rng_(rng) { rule_.name = std::move(name); }

  GeneratedRule Write() {
    Emit("(defrule " + rule_.name + " ");
    int patterns = 2 + static_cast<int>(rng_.Below(4));
    bool usedExists = false, usedTest = false;
    Scope top;
    Pattern(top, false, true);
    int placed = 1;
    while (placed < patterns) {
      int left = patterns - placed;
      unsigned kind = rng_.Below(100);
      if (kind < 50) {
        Emit(" ");
        Pattern(top, false, true);
        placed++;
      } else if (kind < 72) {
        Emit(" (not ");
        Scope inner = top;
        Pattern(inner, true, true);
        Emit(")");
        placed++;
      } else if (kind < 80 && left >= 2) {
        Emit(" (not (and ");
        Scope inner = top;
        Pattern(inner, true, false);
        Emit(" ");
        Pattern(inner, true, false);
        Emit("))");
        placed += 2;
      } else if (kind < 92 && !usedExists) {
        usedExists = true;
        Emit(" (exists ");
        Scope inner = top;
        int size = left >= 2 && rng_.Percent(40) ? 2 : 1;
        for (int i = 0; i < size; i++) {
          if (i > 0) Emit(" ");
          Pattern(inner, true, false);
        }
        Emit(")");
        placed += size;
      } else if (!usedTest && !top.singles.empty()) {
        usedTest = true;
        const std::string &v = rng_.Pick(top.singles);
        Emit(rng_.Percent(50) ? " (test (> " + v + " 0))" : " (test (< " + v + " 2))");
      }
    }
    // The firing prints every variable of the rule; some rules also assert.
    Emit(" => (printout t \"" + rule_.name + "\"");
    for (const std::string &v : top.singles) Emit(" \" \" " + v);
    for (const std::string &v : top.multis) Emit(" \" \" " + v);
    Emit(" crlf)");
    if (!top.singles.empty() && rng_.Percent(25)) Emit(" (assert (c " + rng_.Pick(top.singles) + " 1))");
    Emit(")");
    return rule_;
  }

 private:
  void Emit(const std::string &text) {
    rule_.slotForm += text;
    rule_.predicateForm += text;
  }
  void Emit(const std::string &slotText, const std::string &predicateText) {
    rule_.slotForm += slotText;
    rule_.predicateForm += predicateText;
  }

  std::string NewSingle(bool local) { return (local ? "?l" : "?v") + std::to_string(variables_++); }
  std::string NewMulti(bool local) { return (local ? "$?lm" : "$?m") + std::to_string(variables_++); }
  std::string Fresh() { return "?p" + std::to_string(fresh_++); }
  std::string Constant() { return std::to_string(rng_.Below(3)); }

  // A variable that already occurs in the current pattern is compared there
  // by the pattern network, not by the join: the predicate form then names
  // that occurrence, so that both forms test it at the same place.
  std::string InPattern(const std::string &v) const {
    auto at = inPattern_.find(v);
    return at == inPattern_.end() ? v : at->second;
  }

  // One single-field place.  fixedPlace: a field of a or b or a single slot
  // of t (it can be read without markers).  Returns true for a plain repeat
  // of a variable bound at a fixed place of an earlier pattern.
  bool SingleTerm(Scope &scope, bool local, bool fixedPlace) {
    const std::vector<std::string> &refs = scope.singles;
    // Inside a not or exists most places compare with the variables around,
    // so that blockers share keys and differ in the rest of the test.
    unsigned r = refs.empty() ? rng_.Below(48) : local && rng_.Percent(70) ? 48 + rng_.Below(52) : rng_.Below(100);
    if (r < 12) {
      Emit("?");
    } else if (r < 24) {
      Emit(Constant());
    } else if (r < 28) {
      Emit("~" + Constant());
    } else if (r < 48) {
      std::string v = NewSingle(local);
      Emit(v);
      inPattern_.emplace(v, v);
      scope.singles.push_back(v);
      if (fixedPlace && !local) pendingFixed_.push_back(v);
    } else if (r < 78) {
      const std::string &x = rng_.Pick(refs);
      std::string p = Fresh();
      Emit(x, p + "&:(eq " + p + " " + InPattern(x) + ")");
      inPattern_.emplace(x, p);
      return scope.fixedEarlier.count(x) > 0;
    } else if (r < 90 || refs.size() < 2) {
      const std::string &x = rng_.Pick(refs);
      std::string p = Fresh();
      Emit("~" + x, p + "&:(neq " + p + " " + InPattern(x) + ")");
    } else {
      std::string x = rng_.Pick(refs), y = rng_.Pick(refs);
      while (y == x) y = rng_.Pick(refs);
      std::string p = Fresh();
      if (rng_.Percent(50)) {
        Emit(x + "&~" + y, p + "&:(eq " + p + " " + InPattern(x) + ")&:(neq " + p + " " + InPattern(y) + ")");
        inPattern_.emplace(x, p);
      } else {
        Emit("~" + x + "&~" + y, p + "&:(neq " + p + " " + InPattern(x) + ")&:(neq " + p + " " + InPattern(y) + ")");
      }
    }
    return false;
  }

  void MultiTerm(Scope &scope, bool local) {
    unsigned r = rng_.Below(100);
    if (r < 60 || (r >= 85 && scope.multis.empty())) {
      Emit("$?");
    } else if (r < 85) {
      std::string v = NewMulti(local);
      Emit(v);
      inPattern_.emplace(v, v);
      scope.multis.push_back(v);
    } else {
      const std::string &x = rng_.Pick(scope.multis);
      std::string p = "$" + Fresh();
      Emit(x, p + "&:(eq " + p + " " + InPattern(x) + ")");
      inPattern_.emplace(x, p);
    }
  }

  // Fields of a multifield place (the fields of c, the slot m of t): one or
  // two single fields with $? terms around and between them.
  void Sequence(Scope &scope, bool local, int minSingles) {
    int singles = minSingles + static_cast<int>(rng_.Below(3 - static_cast<unsigned>(minSingles)));
    bool first = true;
    auto space = [&] {
      if (!first) Emit(" ");
      first = false;
    };
    if (rng_.Percent(45)) {
      space();
      MultiTerm(scope, local);
    }
    for (int i = 0; i < singles; i++) {
      if (i > 0 && rng_.Percent(25)) {
        space();
        MultiTerm(scope, local);
      }
      space();
      SingleTerm(scope, local, false);
    }
    if (singles == 0 || rng_.Percent(45)) {
      space();
      MultiTerm(scope, local);
    }
  }

  // A pattern on a, b (two fields), c (any length) or t.  local: inside a
  // not or exists, where new variables stay in the group.  keyable: the
  // pattern is one whose join a first-field repeat surely keys.
  void Pattern(Scope &scope, bool local, bool keyable) {
    pendingFixed_.clear();
    inPattern_.clear();
    unsigned relation = rng_.Below(100);
    if (relation < 60) {
      Emit(relation < 30 ? "(a " : "(b ");
      if (SingleTerm(scope, local, true) && keyable) rule_.surelyKeyed = true;
      Emit(" ");
      SingleTerm(scope, local, true);
      Emit(")");
    } else if (relation < 80) {
      Emit("(c ");
      Sequence(scope, local, 1);
      Emit(")");
    } else {
      Emit("(t");
      if (rng_.Percent(70)) {
        Emit(" (p ");
        SingleTerm(scope, local, true);
        Emit(")");
      }
      if (rng_.Percent(70)) {
        Emit(" (q ");
        SingleTerm(scope, local, true);
        Emit(")");
      }
      if (rng_.Percent(60)) {
        Emit(" (m ");
        Sequence(scope, local, 0);
        Emit(")");
      }
      Emit(")");
    }
    for (const std::string &v : pendingFixed_) scope.fixedEarlier.insert(v);
  }

  Rng &rng_;
  GeneratedRule rule_;
  int variables_ = 0;
  int fresh_ = 0;
  std::vector<std::string> pendingFixed_;
  std::map<std::string, std::string> inPattern_;
};

std::vector<GeneratedRule> GenerateRuleBase(Rng &rng) {
  std::vector<GeneratedRule> rules;
  int count = 1 + static_cast<int>(rng.Below(4));
  for (int i = 0; i < count; i++) rules.push_back(RuleWriter(rng, "r" + std::to_string(i + 1)).Write());
  // Every rule base has at least one join that must be hashed.
  bool keyed = false;
  for (const GeneratedRule &r : rules) keyed = keyed || r.surelyKeyed;
  while (!keyed) {
    rules.back() = RuleWriter(rng, rules.back().name).Write();
    keyed = rules.back().surelyKeyed;
  }
  return rules;
}

// ---- what is compared ----

struct LiveFact {
  long index;
  bool templated;
};

std::vector<LiveFact> LiveFacts() {
  std::vector<LiveFact> facts;
  deftemplate *t = FindDeftemplate("t");
  for (fact *f = NextFactAfter(nullptr); f != nullptr; f = NextFactAfter(f)) {
    facts.push_back({f->factIndex, f->templatePtr == t});
  }
  return facts;
}

void CollectJoins(joinNode *join, std::set<joinNode *> &joins) {
  for (; join != nullptr && joins.insert(join).second; join = join->parent) {
    if (join->entersFromJoin) CollectJoins(static_cast<joinNode *>(join->rightInput), joins);
  }
}

struct HashedCount {
  int joins = 0;
  int negated = 0;
};

HashedCount HashedJoins(const std::string &ruleName) {
  std::set<joinNode *> joins;
  for (defrule *r = FindDefrule(ruleName.c_str()); r != nullptr; r = r->disjunct) CollectJoins(r->lastJoin, joins);
  HashedCount count;
  for (joinNode *j : joins) {
    if (j->index == nullptr) continue;
    count.joins++;
    if (j->isNegated) count.negated++;
  }
  return count;
}

// The matches of negated joins that the fact blocks, each as its join and
// its place in the join's memory.
std::vector<std::pair<joinNode *, unsigned long long>> BlockedByFact(long index) {
  std::vector<std::pair<joinNode *, unsigned long long>> blocked;
  fact *f = FindIndexedFact(index);
  if (f == nullptr) return blocked;
  for (patternMatch *p = f->patternMatches; p != nullptr; p = p->next) {
    for (partialMatch *c = p->theMatch->children; c != nullptr; c = c->links().nextRight) {
      if (c->links().owner->isNegated && c->isBlocked) blocked.emplace_back(c->links().owner, c->memoryOrder);
    }
  }
  return blocked;
}

// Whether the match is still in its join's memory, and blocked.
bool StillBlocked(joinNode *join, unsigned long long order) {
  for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) {
    if (m->memoryOrder == order) return m->isBlocked;
  }
  return false;
}

int Occurrences(const std::string &text, const std::string &word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) count++;
  return count;
}

// ---- the random steps ----

std::string AssertCommand(Rng &rng) {
  auto value = [&rng] { return std::to_string(rng.Below(3)); };
  unsigned relation = rng.Below(100);
  if (relation < 25) return "(assert (a " + value() + " " + value() + "))";
  if (relation < 50) return "(assert (b " + value() + " " + value() + "))";
  if (relation < 72) {
    std::string fields = value();
    for (unsigned n = rng.Below(3); n > 0; n--) fields += " " + value();
    return "(assert (c " + fields + "))";
  }
  std::string m;
  for (unsigned n = rng.Below(3); n > 0; n--) m += (m.empty() ? "" : " ") + value();
  return "(assert (t (p " + value() + ") (q " + value() + ") (m " + m + ")))";
}

std::string StepCommand(Rng &rng, const std::vector<LiveFact> &live) {
  std::vector<long> templated;
  for (const LiveFact &f : live) {
    if (f.templated) templated.push_back(f.index);
  }
  unsigned op = rng.Below(100);
  if (live.size() > 30) op = 60;
  if (live.empty() || op < 55) return AssertCommand(rng);
  if (op < 80) return "(retract " + std::to_string(rng.Pick(live).index) + ")";
  if (op < 91 && !templated.empty()) {
    std::string target = std::to_string(rng.Pick(templated));
    unsigned slot = rng.Below(3);
    std::string value = std::to_string(rng.Below(3));
    if (slot == 0) return "(modify " + target + " (p " + value + "))";
    if (slot == 1) return "(modify " + target + " (q " + value + "))";
    return "(modify " + target + " (m " +
           (rng.Percent(30) ? std::string() : value + " " + std::to_string(rng.Below(3))) + "))";
  }
  if (op < 98) return "(run 1)";
  return AssertCommand(rng);
}

struct Totals {
  int hashedJoins = 0;
  int hashedNegatedJoins = 0;
  int activations = 0;
  int firings = 0;
  // Retractions that made activations (a blocker left a negated join) and
  // assertions that removed some (a new blocker).
  int unblockingRetracts = 0;
  int blockingAsserts = 0;
  int matchesListings = 0;
  int redefinitions = 0;
  // Matches whose blocker was retracted and that another fact still blocks.
  int handedOver = 0;
};

// 30 seeds in groups, so that the groups run side by side.
constexpr int kSeedsPerGroup = 10;
constexpr unsigned kGroups = 3;
constexpr int kSteps = 400;
constexpr int kMatchesEvery = 10;

class JoinIndexDiffTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void TearDown() override {
    for (Engine *&e : engines_) {
      if (e != nullptr) DestroyEngine(e);
      e = nullptr;
    }
  }

  // Runs the command in both engines; the output of each goes to out.
  void Both(const std::string &command, std::string out[2]) {
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines_[e]);
      Sink().clear();
      Errors().clear();
      ExecuteCommandText(command.c_str(), false);
      out[e] = Sink();
      EXPECT_EQ(Errors(), "") << "engine " << e << ": " << command;
    }
  }

  // Each engine gets its form of the rule; the slot form must hash the
  // joins it surely keys and the predicate form none.  totals: where the
  // hashed joins are counted, if anywhere.
  void DefineRule(const GeneratedRule &r, std::string out[2], Totals *totals) {
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines_[e]);
      Sink().clear();
      Errors().clear();
      const std::string &form = e == 0 ? r.slotForm : r.predicateForm;
      ExecuteCommandText(form.c_str(), false);
      out[e] = Sink();
      ASSERT_EQ(Errors(), "") << form;
      ASSERT_NE(FindDefrule(r.name.c_str()), nullptr) << form;
      HashedCount hashed = HashedJoins(r.name);
      if (e == 1) {
        EXPECT_EQ(hashed.joins, 0) << form;
        continue;
      }
      if (r.surelyKeyed) {
        EXPECT_GT(hashed.joins, 0) << form;
      }
      if (totals != nullptr) {
        totals->hashedJoins += hashed.joins;
        totals->hashedNegatedJoins += hashed.negated;
      }
    }
  }

  void RunSeed(unsigned seed, Totals &totals) {
    Rng rng(seed);
    std::vector<GeneratedRule> rules = GenerateRuleBase(rng);
    std::string base;
    for (const GeneratedRule &r : rules) base += r.slotForm + "\n" + r.predicateForm + "\n";
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + base);

    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(nullptr);
      engines_[e] = InitializeEngine();
      RegisterRouter("diff-tap", 10000, TapQuery, TapPrint, nullptr, nullptr, nullptr);
    }
    std::string out[2];
    Both(kTemplate, out);
    for (const GeneratedRule &r : rules) {
      DefineRule(r, out, &totals);
      if (HasFatalFailure()) return;
    }
    Both("(watch activations)", out);
    Both("(watch rules)", out);
    Both("(watch facts)", out);

    std::vector<std::string> history;
    for (int step = 0; step < kSteps; step++) {
      SetCurrentEngine(engines_[0]);
      std::string command = StepCommand(rng, LiveFacts());
      // Now and then a rule is replaced while the memories are full: its new
      // joins are primed from them.
      const GeneratedRule *redefined = rng.Percent(2) ? &rng.Pick(rules) : nullptr;
      if (redefined != nullptr) command = "(undefrule " + redefined->name + ")";
      history.push_back(command);
      std::vector<std::pair<joinNode *, unsigned long long>> blocked;
      if (command.starts_with("(retract")) blocked = BlockedByFact(std::stol(command.substr(9)));
      Both(command, out);
      if (redefined != nullptr) {
        std::string defined[2];
        DefineRule(*redefined, defined, nullptr);
        if (HasFatalFailure()) return;
        for (int e = 0; e < 2; e++) out[e] += defined[e];
        history.back() += " and defined again";
        totals.redefinitions++;
      }
      SetCurrentEngine(engines_[0]);
      for (auto &[join, order] : blocked) totals.handedOver += StillBlocked(join, order) ? 1 : 0;
      PairState state = ReadBoth(engines_);
      auto where = [&] { return StepTrail(step, command, history, 40); };
      ASSERT_EQ(out[0], out[1]) << where();
      ASSERT_EQ(state.agendas[0], state.agendas[1]) << where();
      ASSERT_EQ(state.facts[0], state.facts[1]) << where();

      int made = Occurrences(out[0], "==> Activation");
      totals.activations += made;
      totals.firings += Occurrences(out[0], "FIRE ");
      if (command.starts_with("(retract") && made > 0) totals.unblockingRetracts++;
      if (command.starts_with("(assert") && Occurrences(out[0], "<== Activation") > 0) totals.blockingAsserts++;

      if (step % kMatchesEvery == kMatchesEvery - 1) {
        for (const GeneratedRule &r : rules) {
          Both("(matches " + r.name + ")", out);
          ASSERT_EQ(out[0], out[1]) << "(matches " << r.name << ") after " << where();
          totals.matchesListings++;
        }
      }
      if (HasFatalFailure()) return;
    }
  }

  Engine *engines_[2] = {nullptr, nullptr};
};

TEST_P(JoinIndexDiffTest, RandomRuleBasesBehaveTheSameWithHashedAndScannedJoins) {
  Totals totals;
  unsigned first = GetParam() * kSeedsPerGroup + 1;
  for (unsigned seed = first; seed < first + kSeedsPerGroup; seed++) {
    RunSeed(seed, totals);
    TearDown();
    if (HasFatalFailure()) return;
  }
  // Not vacuous: the slot forms hash joins, negated ones among them, rules
  // fire, and blockers of negated joins come and go.
  EXPECT_GT(totals.hashedJoins, kSeedsPerGroup);
  EXPECT_GT(totals.hashedNegatedJoins, 0);
  EXPECT_GT(totals.activations, 50 * kSeedsPerGroup);
  EXPECT_GT(totals.firings, 5 * kSeedsPerGroup);
  EXPECT_GT(totals.unblockingRetracts, kSeedsPerGroup);
  EXPECT_GT(totals.blockingAsserts, kSeedsPerGroup);
  EXPECT_GT(totals.handedOver, kSeedsPerGroup);
  EXPECT_GT(totals.matchesListings, 0);
  EXPECT_GT(totals.redefinitions, 0);
  std::printf("seeds %u-%u: hashed joins %d (negated %d), activations %d, firings %d, unblocking retracts %d, "
              "blocking asserts %d, handed over %d, rules redefined %d\n",
              first, first + kSeedsPerGroup - 1, totals.hashedJoins, totals.hashedNegatedJoins, totals.activations,
              totals.firings, totals.unblockingRetracts, totals.blockingAsserts, totals.handedOver,
              totals.redefinitions);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JoinIndexDiffTest, ::testing::Range(0u, kGroups),
                         [](const ::testing::TestParamInfo<unsigned> &group) {
                           unsigned first = group.param * kSeedsPerGroup + 1;
                           return "seeds" + std::to_string(first) + "to" + std::to_string(first + kSeedsPerGroup - 1);
                         });

} // namespace
