// The fact pattern network with real rules and facts: node sharing and
// sibling order, alpha memories, multifield bindings with their markers
// (longest first), empty and any-length patterns, retraction, and an engine
// destroyed with a live network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/capture_router.h"
#include "core/engine.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "toplevel/moduldef.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "rules/network.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

class PatternNetworkTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(WERROR);
    Capture(WDISPLAY);
    Capture(STDOUT_NAME);
  }

  void Run(const char *text) {
    ExecuteCommandText(text, false);
    EXPECT_EQ(Captured(WERROR), "") << text;
  }

  static factPatternNode *Top(const char *templateName) {
    deftemplate *t = FindDeftemplate(templateName);
    return t == nullptr ? nullptr : t->patternNetwork;
  }

  static std::vector<factPatternNode *> Level(factPatternNode *first) {
    std::vector<factPatternNode *> nodes;
    for (factPatternNode *n = first; n != nullptr; n = n->nextSibling) nodes.push_back(n);
    return nodes;
  }

  static int CountJoins(const factPatternNode *n) {
    int count = 0;
    for (joinNode *j = n->header.entryJoins; j != nullptr; j = j->nextForPattern) count++;
    return count;
  }

  // The terminal node that the first join of a rule reads.
  static factPatternNode *TerminalOf(const char *rule) {
    joinNode *j = FindDefrule(rule)->lastJoin;
    while (j->parent != nullptr) j = j->parent;
    return static_cast<factPatternNode *>(j->rightInput);
  }

  // The alpha memory of a terminal node: each match as its fact index and
  // its markers "[start,end]".
  static std::vector<std::string> Alpha(const factPatternNode *n) {
    std::vector<std::string> out;
    for (partialMatch *m = n->header.alphaMemory; m != nullptr; m = m->next) {
      alphaMatch *a = m->binds[0].theMatch;
      std::string text = "f-" + std::to_string(reinterpret_cast<fact *>(a->entity)->factIndex);
      for (multifieldMarker *k = a->markers; k != nullptr; k = k->next) {
        text += " [" + std::to_string(k->startPosition) + "," + std::to_string(k->endPosition) + "]";
      }
      out.push_back(text);
    }
    return out;
  }

  static int MatchRecords(long factIndex) {
    int count = 0;
    for (patternMatch *p = FindIndexedFact(factIndex)->patternMatches; p != nullptr; p = p->next) count++;
    return count;
  }
};

TEST_F(PatternNetworkTest, EqualPatternsShareNodesAndANewTestIsTriedFirst) {
  Run("(defrule r1 (p 1 ?x) =>)");
  Run("(defrule r2 (p 1 ?x) =>)");
  ASSERT_EQ(Level(Top("p")).size(), 1u);
  factPatternNode *shared = Top("p");
  EXPECT_EQ(TerminalOf("r1"), shared);
  EXPECT_EQ(TerminalOf("r2"), shared);
  // The first join of r1 ends r1, so r2 has a join of its own.
  EXPECT_EQ(CountJoins(shared), 2);

  Run("(defrule r3 (p 2 ?x) =>)");
  std::vector<factPatternNode *> level = Level(Top("p"));
  ASSERT_EQ(level.size(), 2u);
  EXPECT_EQ(level[0], TerminalOf("r3"));
  EXPECT_EQ(level[1], shared);
  EXPECT_EQ(level[1]->prevSibling, level[0]);

  Run("(assert (p 1 a) (p 2 b) (p 1) (p 1 a b))");
  EXPECT_EQ(Alpha(shared), (std::vector<std::string>{"f-0"}));
  EXPECT_EQ(Alpha(level[0]), (std::vector<std::string>{"f-1"}));

  // Removing the rules frees the nodes only once no rule uses them.
  Run("(undefrule r1)");
  EXPECT_EQ(Level(Top("p")).size(), 2u);
  Run("(undefrule r2)");
  EXPECT_EQ(Level(Top("p")), (std::vector<factPatternNode *>{TerminalOf("r3")}));
  EXPECT_EQ(MatchRecords(0), 0);
  Run("(undefrule r3)");
  EXPECT_EQ(Top("p"), nullptr);
}

TEST_F(PatternNetworkTest, MultifieldBindingsAreTriedLongestFirst) {
  Run("(defrule mf (p $?a b $?c) => (printout t ?a \"/\" ?c crlf))");
  Run("(assert (p a b c b))");
  // $?a is field 0 and $?c the field after each "b".
  EXPECT_EQ(Alpha(TerminalOf("mf")), (std::vector<std::string>{"f-0 [0,2] [4,3]", "f-0 [0,0] [2,3]"}));
  EXPECT_EQ(MatchRecords(0), 2);
  Run("(run)");
  // The newest activation fires first.
  EXPECT_EQ(Captured(STDOUT_NAME), "(a)/(c b)\n(a b c)/()\n");

  Run("(assert (p b) (p a c))");
  EXPECT_EQ(Alpha(TerminalOf("mf")),
            (std::vector<std::string>{"f-0 [0,2] [4,3]", "f-0 [0,0] [2,3]", "f-1 [0,-1] [1,0]"}));
  Run("(retract 0)");
  EXPECT_EQ(Alpha(TerminalOf("mf")), (std::vector<std::string>{"f-1 [0,-1] [1,0]"}));
}

TEST_F(PatternNetworkTest, EmptyPatternMatchesOnlyEmptyFactsAndAnyLengthMatchesAll) {
  Run("(defrule empty (p) =>)");
  Run("(defrule any (p $?) =>)");
  Run("(defrule two (p ? ?) =>)");
  Run("(assert (p) (p x) (p x y) (q))");
  EXPECT_EQ(Alpha(TerminalOf("empty")), (std::vector<std::string>{"f-0"}));
  EXPECT_EQ(Alpha(TerminalOf("any")), (std::vector<std::string>{"f-0", "f-1", "f-2"}));
  EXPECT_EQ(Alpha(TerminalOf("two")), (std::vector<std::string>{"f-2"}));
  EXPECT_EQ(MatchRecords(3), 0);
  Run("(retract 0 2)");
  EXPECT_EQ(Alpha(TerminalOf("empty")), (std::vector<std::string>{}));
  EXPECT_EQ(Alpha(TerminalOf("any")), (std::vector<std::string>{"f-1"}));
  EXPECT_EQ(Alpha(TerminalOf("two")), (std::vector<std::string>{}));
}

TEST_F(PatternNetworkTest, EmptyMultislotRestrictionMatchesOnlyAnEmptySlot) {
  Run("(deftemplate t (multislot s) (slot k))");
  Run("(defrule none (t (s)) =>)");
  Run("(defrule last (t (s $? z)) =>)");
  Run("(assert (t (s)) (t (s z)) (t (s a z) (k 1)) (t (s z a)))");
  EXPECT_EQ(Alpha(TerminalOf("none")), (std::vector<std::string>{"f-0"}));
  // The lone $? needs no node: z is read from the end of the slot.
  EXPECT_EQ(Alpha(TerminalOf("last")), (std::vector<std::string>{"f-1", "f-2"}));
}

TEST_F(PatternNetworkTest, AFactLeavesEveryAlphaMemoryOnRetraction) {
  Run("(defrule r1 (a ?x) (b ?x) =>)");
  Run("(defrule r2 (a 1) =>)");
  Run("(defrule r3 (b $?) =>)");
  Run("(assert (a 1) (b 1))");
  EXPECT_EQ(MatchRecords(0), 2);
  EXPECT_EQ(MatchRecords(1), 2);
  Run("(retract 0)");
  EXPECT_EQ(Alpha(TerminalOf("r2")), (std::vector<std::string>{}));
  joinNode *last = FindDefrule("r1")->lastJoin;
  EXPECT_EQ(last->betaMemory, nullptr);
  EXPECT_EQ(last->parent->betaMemory, nullptr);
  EXPECT_EQ(Alpha(TerminalOf("r3")), (std::vector<std::string>{"f-1"}));
}

// A predicate failing with an error rejects the fact and names the rules
// that use the pattern.
TEST_F(PatternNetworkTest, PatternTestErrorRejectsTheFactAndNamesTheRules) {
  Run("(defrule big (n ?x&:(> ?x 1)) =>)");
  ExecuteCommandText("(assert (n a))", false);
  std::string errors = Captured(WERROR);
  EXPECT_NE(errors.find("[FACTMCH1] This error occurred in the fact pattern network\n"
                        "   Currently active fact: (n a)\n"
                        "   Problem resides in field #1\n"
                        "      Of pattern #1 in rule(s):\n"
                        "         big\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(Alpha(TerminalOf("big")), (std::vector<std::string>{}));
}

// Destroying an engine whose network still holds matches, activations and
// logical support frees everything (checked by the sanitizer builds).
TEST(PatternNetworkTeardownTest, EngineWithLiveNetworkIsDestroyed) {
  SetCurrentEngine(nullptr);
  Engine *engine = InitializeEngine();
  ExecuteCommandText("(defrule sup (logical (a ?x) (not (c ?x))) => (assert (b ?x)))", false);
  ExecuteCommandText("(defrule pair (a ?x) (b ?x) =>)", false);
  ExecuteCommandText("(defrule mf (a $?y) =>)", false);
  ExecuteCommandText("(assert (a 1) (a 2))", false);
  ExecuteCommandText("(run 1)", false);
  EXPECT_GT(CountActivations(), 0);
  EXPECT_EQ(CountFacts(), 3);
  DestroyEngine(engine);
  EXPECT_EQ(CurrentEnginePointer(), nullptr);
}

// Indexed join memories against scanned ones: the same random asserts and
// retracts in two engines, one rule whose join tests compare slots (indexed)
// and one that asks the same through predicates (scanned); both agendas
// must list the same matches in the same order after every step.
std::string AgendaBinds() {
  std::string text;
  for (activation *a = GetDefruleModule(LookupModule("MAIN"))->agenda; a != nullptr; a = a->next) {
    for (unsigned i = 0; i < a->basis->bindCount; i++) {
      patternEntity *entity = a->basis->binds[i].theMatch->entity;
      text += entity == nullptr ? std::string("-") : std::to_string(reinterpret_cast<fact *>(entity)->factIndex);
      text += ",";
    }
    text += " ";
  }
  return text;
}

struct IndexCase {
  const char *name;
  const char *indexed;
  const char *scanned;
};

void PrintTo(const IndexCase &c, std::ostream *out) { *out << c.name; }

class JoinIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(JoinIndexTest, IndexedAndScannedJoinsGiveTheSameAgendaOrder) {
  const char *rules[2] = {GetParam().indexed, GetParam().scanned};
  Engine *engines[2];
  for (int e = 0; e < 2; e++) {
    SetCurrentEngine(nullptr);
    engines[e] = InitializeEngine();
    ExecuteCommandText(rules[e], false);
    joinNode *last = FindDefrule("r")->lastJoin;
    EXPECT_EQ(last->index != nullptr, e == 0);
  }
  unsigned seed = 12345;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  std::vector<long> live;
  long made = 0;
  int activations = 0;
  for (int step = 0; step < 600; step++) {
    unsigned op = next(10);
    std::string command;
    long retracted = -1;
    if (op < 4 && !live.empty()) {
      size_t which = next(static_cast<unsigned>(live.size()));
      retracted = live[which];
      live.erase(live.begin() + static_cast<long>(which));
      command = "(retract " + std::to_string(retracted) + ")";
    } else {
      const char *relation = op < 6 ? "a" : op < 9 ? "b" : "c";
      std::string fields = std::to_string(next(3));
      if (op < 9) fields += " " + std::to_string(next(3));
      command = std::string("(assert (") + relation + " " + fields + "))";
    }
    std::string agendas[2];
    for (int e = 0; e < 2; e++) {
      SetCurrentEngine(engines[e]);
      long before = CountFacts();
      ExecuteCommandText(command.c_str(), false);
      if (e == 0 && retracted < 0 && CountFacts() > before) live.push_back(made++);
      agendas[e] = AgendaBinds();
    }
    ASSERT_EQ(agendas[0], agendas[1]) << "step " << step << ": " << command;
    activations += agendas[0].empty() ? 0 : 1;
  }
  EXPECT_GT(activations, 0);
  for (Engine *e : engines) DestroyEngine(e);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, JoinIndexTest,
    ::testing::Values(
        // A chain of equalities.
        IndexCase{"chain", "(defrule r (a ?x ?) (b ?x ?) (c ?x) =>)",
                  "(defrule r (a ?x ?) (b ?y&:(eq ?y ?x) ?) (c ?z&:(eq ?z ?x)) =>)"},
        // Two keys, the first behind an inequality.
        IndexCase{"key-after-inequality", "(defrule r (a ?x ?y) (b ~?x ?y) (c ?y) =>)",
                  "(defrule r (a ?x ?y) (b ?p&:(neq ?p ?x) ?q&:(eq ?q ?y)) (c ?z&:(eq ?z ?y)) =>)"},
        // A negated join: blockers come and go, and a retracted blocker
        // hands the match to the next one.
        IndexCase{"negated", "(defrule r (a ?x ?y) (not (b ?x ?)) =>)",
                  "(defrule r (a ?x ?y) (not (b ?p&:(eq ?p ?x) ?)) =>)"},
        // A negated join keyed on both fields, then a positive join.
        IndexCase{"negated-two-keys", "(defrule r (a ?x ?y) (not (b ?y ?x)) (c ?x) =>)",
                  "(defrule r (a ?x ?y) (not (b ?p&:(eq ?p ?y) ?q&:(eq ?q ?x))) (c ?z&:(eq ?z ?x)) =>)"}));

} // namespace
