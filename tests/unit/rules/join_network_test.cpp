// Join network behaviour on hand-built joins: negated joins with blockers,
// groups closed by a join entered from a join, retraction through both
// kinds, the child order of closing joins and incremental priming.
#include <map>
#include <string>
#include <vector>

#include "engine/agenda_fixture.h"
#include "rules/pattern.h"
#include "rules/reorder.h"
#include "toplevel/constrct.h"

namespace {

class JoinNetworkTest : public AgendaTest {
 protected:
  void SetUp() override {
    AgendaTest::SetUp();
    savedIncremental_ = CurrentEngine().network.incrementalResetFlag;
  }

  void TearDown() override {
    RemoveAllActivations();
    for (defrule *r : networkRules_) DetachJoins(r);
    for (patternNodeHeader *h : headers_) {
      ReleaseMatchList(h->alphaMemory);
      PoolReturnRecord(h);
    }
    for (patternMatch *p : records_) PoolReturnRecord(p);
    FlushGarbageMatches();
    CurrentEngine().network.incrementalResetFlag = savedIncremental_;
    AgendaTest::TearDown();
  }

  // A terminal pattern node standing in for a pattern network.
  patternNodeHeader *Pattern() {
    auto *h = PoolGetRecord<patternNodeHeader>();
    *h = patternNodeHeader{};
    h->isTerminal = 1;
    headers_.push_back(h);
    return h;
  }

  // Joins reading a stand-in pattern name no registered pattern language.
  joinNode *Join(joinNode *parent, void *right, bool fromJoin, bool negated) {
    joinNode *j = CreateJoin(nullptr, parent, right, fromJoin, negated);
    if (!fromJoin) j->patternKind = 7;
    return j;
  }

  defrule *Terminal(const char *name, joinNode *last) {
    defrule *rule = Rule(name);
    rule->watchActivations = 1;
    LinkJoinsToRule(rule, last, 0);
    networkRules_.push_back(rule);
    return rule;
  }

  // An entity matched at the pattern: the alpha match is stored and, when
  // drive is set, enters the pattern's joins from the right.
  partialMatch *Assert(patternNodeHeader *h, long timeTag, bool drive = true) {
    partialMatch *alpha = MakeAlphaMatch(Entity(timeTag), nullptr, h);
    alphas_[alpha] = h;
    if (drive) {
      for (joinNode *j = h->entryJoins; j != nullptr; j = j->nextForPattern) ActivateJoin(alpha, j, RHS);
    }
    return alpha;
  }

  void Retract(partialMatch *alpha) {
    auto *record = PoolGetRecord<patternMatch>();
    record->next = nullptr;
    record->theMatch = alpha;
    record->matchingPattern = alphas_[alpha];
    RetractFromNetwork(record);
    FlushGarbageMatches();
  }

  std::string Trace() {
    std::string text = Captured(WTRACE);
    ClearCaptured();
    return text;
  }

  std::vector<defrule *> networkRules_;
  std::vector<patternNodeHeader *> headers_;
  std::vector<patternMatch *> records_;
  std::map<partialMatch *, patternNodeHeader *> alphas_;
  int savedIncremental_ = 1;
};

// (a) (not (b)) with the joins the builder makes for it.
TEST_F(JoinNetworkTest, NegatedJoinBlocksAndFindsAnotherBlocker) {
  patternNodeHeader *a = Pattern();
  patternNodeHeader *b = Pattern();
  joinNode *first = Join(nullptr, a, false, false);
  joinNode *negated = Join(first, b, false, true);
  Terminal("r", negated);

  Assert(a, 1);
  EXPECT_EQ(Trace(), "==> Activation 0      r: e-1,\n");
  partialMatch *b1 = Assert(b, 2);
  EXPECT_EQ(Trace(), "<== Activation 0      r: e-1,\n");
  partialMatch *b2 = Assert(b, 3);
  EXPECT_EQ(Trace(), "");

  // The left match keeps the first blocker; the second takes over.
  Retract(b1);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Agenda(), "");
  Retract(b2);
  EXPECT_EQ(Trace(), "==> Activation 0      r: e-1,\n");
  EXPECT_EQ(Agenda(), "r");
}

TEST_F(JoinNetworkTest, RetractingAPositiveMatchRemovesEveryActivationBuiltOnIt) {
  patternNodeHeader *a = Pattern();
  patternNodeHeader *b = Pattern();
  joinNode *first = Join(nullptr, a, false, false);
  joinNode *second = Join(first, b, false, false);
  Terminal("r1", first);
  Terminal("r2", second);
  partialMatch *a1 = Assert(a, 1);
  Assert(b, 2);
  Assert(b, 3);
  EXPECT_EQ(Agenda(), "r2 r2 r1");
  Trace();
  Retract(a1);
  EXPECT_EQ(Agenda(), "");
  std::string trace = Trace();
  EXPECT_NE(trace.find("<== Activation 0      r1: e-1\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("<== Activation 0      r2: e-1,e-2\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("<== Activation 0      r2: e-1,e-3\n"), std::string::npos) << trace;
  EXPECT_EQ(first->betaMemory, nullptr);
  EXPECT_EQ(second->betaMemory, nullptr);
}

// (i) (exists (a)): the join closing the group reads the negated join.
struct ExistsNetwork {
  patternNodeHeader *initial, *a;
  joinNode *first, *negated, *closing;
};

class ExistsTest : public JoinNetworkTest {
 protected:
  ExistsNetwork Build() {
    ExistsNetwork n{};
    n.initial = Pattern();
    n.a = Pattern();
    n.first = Join(nullptr, n.initial, false, false);
    n.negated = Join(n.first, n.a, false, true);
    n.closing = Join(n.first, n.negated, true, false);
    Terminal("e", n.closing);
    return n;
  }
};

TEST_F(ExistsTest, ClosingJoinIsDrivenAfterItsGroup) {
  ExistsNetwork n = Build();
  EXPECT_EQ(n.first->firstChild, n.negated);
  EXPECT_EQ(n.negated->nextSibling, n.closing);
  EXPECT_EQ(n.negated->firstChild, n.closing);
}

TEST_F(ExistsTest, UnsatisfiedGroupMakesNoActivationAtAll) {
  ExistsNetwork n = Build();
  Assert(n.initial, 0);
  // Never "==> Activation" followed by "<== Activation".
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Agenda(), "");
  partialMatch *a1 = Assert(n.a, 1);
  EXPECT_EQ(Trace(), "==> Activation 0      e: e-0,\n");
  partialMatch *a2 = Assert(n.a, 2);
  EXPECT_EQ(Trace(), "");
  Retract(a1);
  EXPECT_EQ(Trace(), "");
  Retract(a2);
  EXPECT_EQ(Trace(), "<== Activation 0      e: e-0,\n");
}

TEST_F(ExistsTest, SatisfiedGroupActivatesOnce) {
  ExistsNetwork n = Build();
  Assert(n.a, 1);
  Assert(n.a, 2);
  Assert(n.initial, 0);
  EXPECT_EQ(Trace(), "==> Activation 0      e: e-0,\n");
  EXPECT_EQ(Agenda(), "e");
}

TEST_F(ExistsTest, AutoFocusRuleIsNotFocusedForAnUnsatisfiedGroup) {
  ExistsNetwork n = Build();
  Module("OTHER");
  defrule *rule = networkRules_.back();
  rule->header.moduleItem = ItemHeaderOf(LookupModule("OTHER"), FindModuleItem("defrule")->index);
  rule->autoFocus = 1;
  Assert(n.initial, 0);
  EXPECT_EQ(Agenda("OTHER"), "");
  EXPECT_NE(CurrentFocus(), LookupModule("OTHER"));
}

// (i) (not (and (b) (c))) with the group's own joins and the closing join.
TEST_F(JoinNetworkTest, NotAndGroupBlocksWhenTheWholeGroupMatches) {
  patternNodeHeader *i = Pattern(), *b = Pattern(), *c = Pattern();
  joinNode *first = Join(nullptr, i, false, false);
  joinNode *jb = Join(first, b, false, false);
  joinNode *jc = Join(jb, c, false, false);
  joinNode *closing = Join(first, jc, true, false);
  Terminal("n", closing);

  Assert(i, 0);
  EXPECT_EQ(Trace(), "==> Activation 0      n: e-0,\n");
  partialMatch *b1 = Assert(b, 1);
  EXPECT_EQ(Trace(), "");
  partialMatch *c1 = Assert(c, 2);
  EXPECT_EQ(Trace(), "<== Activation 0      n: e-0,\n");
  Retract(c1);
  EXPECT_EQ(Trace(), "==> Activation 0      n: e-0,\n");
  Assert(c, 3);
  EXPECT_EQ(Trace(), "<== Activation 0      n: e-0,\n");
  Retract(b1);
  EXPECT_EQ(Trace(), "==> Activation 0      n: e-0,\n");
}

TEST_F(JoinNetworkTest, NotAndGroupAlreadyMatchedGivesNoActivation) {
  patternNodeHeader *i = Pattern(), *b = Pattern(), *c = Pattern();
  joinNode *first = Join(nullptr, i, false, false);
  joinNode *jb = Join(first, b, false, false);
  joinNode *jc = Join(jb, c, false, false);
  joinNode *closing = Join(first, jc, true, false);
  Terminal("n", closing);
  Assert(b, 1);
  Assert(c, 2);
  Assert(i, 0);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Agenda(), "");
}

TEST_F(ExistsTest, IncrementalPrimingOfAnUnsatisfiedGroupIsSilent) {
  CurrentEngine().network.incrementalResetFlag = 1;
  ExistsNetwork n = Build();
  // Older pattern nodes already hold their alpha matches.
  Assert(n.initial, 0, false);
  IncrementalReset(networkRules_.back());
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Agenda(), "");
  EXPECT_FALSE(n.closing->irInitialize);
  Assert(n.a, 1);
  EXPECT_EQ(Trace(), "==> Activation 0      e: e-0,\n");
}

TEST_F(ExistsTest, IncrementalPrimingOfASatisfiedGroupActivates) {
  CurrentEngine().network.incrementalResetFlag = 1;
  ExistsNetwork n = Build();
  Assert(n.initial, 0, false);
  Assert(n.a, 1, false);
  IncrementalReset(networkRules_.back());
  EXPECT_EQ(Trace(), "==> Activation 0      e: e-0,\n");
}

// Joins built from CE lists by the builder, on stand-in patterns: the pattern
// CE's value is the terminal header its language returns.
void *StandInAddPattern(lhsNode *ce) { return ce->value; }

class BuildJoinsTest : public JoinNetworkTest {
 protected:
  void SetUp() override {
    JoinNetworkTest::SetUp();
    parser_ = patternParser{};
    parser_.name = "stand-in";
    parser_.registryIndex = 7;
    parser_.addPattern = StandInAddPattern;
    savedWatch_ = SetCompilationsWatch(1);
    savedLoading_ = SetPrintWhileLoading(1);
  }
  void TearDown() override {
    SetCompilationsWatch(savedWatch_);
    SetPrintWhileLoading(savedLoading_);
    JoinNetworkTest::TearDown();
  }

  struct Ce {
    patternNodeHeader *pattern;
    bool negated;
    int depthIn, depthOut;
  };

  // Builds one rule's joins and returns what the build wrote to "wdialog".
  std::string Build(const char *name, const std::vector<Ce> &ces) {
    lhsNode *head = nullptr, *tail = nullptr;
    for (const Ce &c : ces) {
      lhsNode *n = GetLhsNode();
      n->kind = PATTERN_CE;
      n->value = c.pattern;
      n->parser = &parser_;
      n->isNegated = c.negated ? 1 : 0;
      n->nandDepthIn = c.depthIn;
      n->nandDepthOut = c.depthOut;
      if (tail == nullptr) head = n;
      else tail->next = n;
      tail = n;
    }
    ClearCaptured();
    joinNode *last = BuildJoins(0, head);
    EndJoinTrace();
    ReleaseLhsTree(head);
    Terminal(name, last);
    return Captured(WDIALOG);
  }

  patternParser parser_{};
  int savedWatch_ = 0, savedLoading_ = 0;
};

TEST_F(BuildJoinsTest, CompilationsTraceShowsMadeAndSharedJoins) {
  patternNodeHeader *a = Pattern(), *b = Pattern(), *c = Pattern(), *d = Pattern();
  EXPECT_EQ(Build("r1", {{a, false, 1, 1}, {b, false, 1, 1}}), "+j+j\n");
  EXPECT_EQ(Build("r2", {{a, false, 1, 1}, {b, false, 1, 1}, {c, false, 1, 1}}), "=j=j+j\n");
  // The same LHS as r1: its last join has a terminal rule, so only the
  // first is shared.
  EXPECT_EQ(Build("r3", {{a, false, 1, 1}, {b, false, 1, 1}}), "=j+j\n");
  // (a) (not (and (b) (c))) (d): the group's (b) join is the same as the
  // (a) (b) join above; (c) closes the group, which no older join does.
  EXPECT_EQ(Build("g1", {{a, false, 1, 1}, {b, false, 2, 2}, {c, false, 2, 1}, {d, false, 1, 1}}),
            "=j=j+j+j+j\n");
  EXPECT_EQ(Build("g2", {{a, false, 1, 1}, {b, false, 2, 2}, {c, false, 2, 1}, {d, false, 1, 1}}),
            "=j=j=j=j+j\n");
  EXPECT_EQ(Build("n1", {{a, false, 1, 1}, {b, true, 1, 1}}), "=j+j\n");
}

TEST_F(BuildJoinsTest, NoTraceUnlessLoadingWithCompilationsWatched) {
  patternNodeHeader *a = Pattern(), *b = Pattern();
  SetPrintWhileLoading(0);
  EXPECT_EQ(Build("r1", {{a, false, 1, 1}, {b, false, 1, 1}}), "");
  SetPrintWhileLoading(1);
  SetCompilationsWatch(0);
  EXPECT_EQ(Build("r2", {{a, false, 1, 1}, {b, false, 1, 1}, {a, false, 1, 1}}), "");
}

} // namespace
