// Tests of the run loop, the focus stack, breakpoints and their traces.
#include "engine/agenda_fixture.h"
#include "toplevel/watch.h"

namespace {

// Extends the agenda fixture so that text printed by rule actions can be compared as well as the
// engine's own messages.
class RunTest : public AgendaTest {
 protected:
  void SetUp() override {
    AgendaTest::SetUp();
    Capture(STDOUT_NAME);
  }
};

// One row of the limit table: fired is the expected return value of Run, and activations minus
// fired must still be on the agenda afterwards.
struct LimitCase {
  int activations;
  long limit;
  long fired;
  const char *dialog;
};

TEST_F(RunTest, LimitStopsTheRunAndIsReportedWhenReached) {
  // A limit of 0 fires nothing yet still reports. With 5 activations and limit 3, two are left
  // over. With 2 and limit 3 the agenda empties first, so there is no message, and -1 means no
  // limit.
  const LimitCase cases[] = {
      {2, 0, 0, "rule firing limit reached\n"},
      {5, 3, 3, "rule firing limit reached\n"},
      {2, 3, 2, ""},
      {4, -1, 4, ""},
  };
  for (const LimitCase &c : cases) {
    for (int i = 0; i < c.activations; i++) Activate(Rule("r"), {i});
    ClearCaptured();
    EXPECT_EQ(::Run(c.limit), c.fired) << c.limit;
    EXPECT_EQ(Captured(WDIALOG), c.dialog) << c.limit;
    EXPECT_EQ(CountActivations(), c.activations - c.fired);
    // Leftovers, such as the two from the second row, would otherwise be counted in the next row.
    RemoveAllActivations();
  }
}

TEST_F(RunTest, FiringTraceActionsAndProtection) {
  defrule *r = Rule("show", 0, 0, "MAIN", "(printout t \"fired\" crlf)");
  r->watchFirings = 1;
  // The -1 entry stands for a pattern without an entity, which the trace prints as nothing after
  // the comma.
  Activate(r, {3, -1});
  Activate(r, {4, -1});
  EXPECT_EQ(::Run(-1), 2);
  // Both activations have equal salience, so the later one, e-4, fires first.
  EXPECT_EQ(Captured(WTRACE), "FIRE    1 show: e-4,\nFIRE    2 show: e-3,\n");
  EXPECT_EQ(Captured(STDOUT_NAME), "fired\nfired\n");
  // Firing must give back its holds on entities and matches, or they would stay busy after leaving
  // the agenda.
  for (patternEntity *e : entities_) EXPECT_EQ(e->busyCount, 0) << e->timeTag;
  for (partialMatch *m : matches_) {
    EXPECT_EQ(Slot(m), nullptr);
    EXPECT_EQ(m->busy, 0u);
  }
}

TEST_F(RunTest, BreakpointStopsBeforeTheRuleAndTheNextRunFiresIt) {
  // Salience 10 puts this rule ahead of stopper, although stopper is activated later.
  defrule *first = Rule("first", 10);
  defrule *stopper = Rule("stopper");
  Activate(first, {1});
  Activate(stopper, {2});
  SetBreak(stopper);
  EXPECT_TRUE(HasBreak(stopper));
  EXPECT_EQ(::Run(-1), 1);
  EXPECT_EQ(Captured(WDIALOG), "Breaking on rule stopper.\n");
  EXPECT_EQ(Agenda(), "stopper");
  // A run that starts at the rule it broke on fires it instead of stopping again. The breakpoint
  // itself stays set, as the first RemoveBreak below shows.
  EXPECT_EQ(::Run(-1), 1);
  EXPECT_EQ(Agenda(), "");
  EXPECT_TRUE(RemoveBreak(stopper));
  EXPECT_FALSE(RemoveBreak(stopper));
}

TEST_F(RunTest, HaltEndsTheRunAfterTheCurrentFiring) {
  Activate(Rule("stop", 5, 0, "MAIN", "(halt)"), {1});
  Activate(Rule("later"), {2});
  EXPECT_EQ(::Run(-1), 1);
  EXPECT_EQ(Agenda(), "later");
  // The halt flag is down again once Run returns, so it cannot stop the next run.
  EXPECT_EQ(GetHaltRules(), 0);
}

TEST_F(RunTest, FocusCommandsAndTraces) {
  Module("A");
  Module("B");
  WatchData &w = CurrentEngine().watch;
  w.focus = 1;
  ClearFocusStack();
  // Focus watching is already on, so any trace from emptying the stack is dropped here.
  ClearCaptured();
  EXPECT_EQ(Evaluate("(focus A B)"), "TRUE");
  // Arguments are pushed from right to left, which leaves the first one, A, on top.
  EXPECT_EQ(Captured(WTRACE), "==> Focus B\n==> Focus A from B\n");
  EXPECT_EQ(Evaluate("(get-focus)"), "A");
  EXPECT_STREQ(ModuleName(CurrentModule()), "A");
  ClearCaptured();
  Evaluate("(list-focus-stack)");
  EXPECT_EQ(Captured(WDISPLAY), "A\nB\n");
  Focus(LookupModule("A"));  // already on top: nothing
  EXPECT_EQ(Captured(WTRACE), "");
  EXPECT_EQ(Evaluate("(pop-focus)"), "A");
  EXPECT_EQ(Captured(WTRACE), "<== Focus A to B\n");
  EXPECT_STREQ(ModuleName(CurrentModule()), "B");
  ClearCaptured();
  EXPECT_EQ(Evaluate("(focus MAIN NOWHERE)"), "FALSE");
  EXPECT_EQ(Captured(WERROR), "[PRNTUTIL1] Unable to find defmodule NOWHERE.\n");
  // One unknown name fails the whole command: the valid MAIN is not pushed either, and B keeps the
  // focus.
  EXPECT_EQ(Evaluate("(get-focus)"), "B");
  Evaluate("(clear-focus-stack)");
  EXPECT_EQ(Evaluate("(get-focus)"), "FALSE");
  EXPECT_EQ(Evaluate("(pop-focus)"), "FALSE");
}

TEST_F(RunTest, FocusInTheActionsSwitchesAgendasAndEmptyModulesArePopped) {
  Module("B");
  defrule *go = Rule("go", 0, 0, "MAIN", "(focus B)");
  go->watchFirings = 1;
  defrule *inB = Rule("in-b", 0, 0, "B");
  inB->watchFirings = 1;
  defrule *after = Rule("after");
  after->watchFirings = 1;
  Activate(after, {1});
  Activate(inB, {2});
  Activate(go, {3});
  // With the stack empty, Run has to push MAIN itself, which gives the first trace line below.
  ClearFocusStack();
  CurrentEngine().watch.focus = 1;
  ClearCaptured();
  EXPECT_EQ(::Run(-1), 3);
  // Activated last, go fires first and pushes B; in-b fires there, B has nothing left and is
  // popped, and MAIN resumes with after. MAIN is popped too once its agenda is empty.
  EXPECT_EQ(Captured(WTRACE),
            "==> Focus MAIN\n"
            "FIRE    1 go: e-3\n"
            "==> Focus B from MAIN\n"
            "FIRE    2 in-b: e-2\n"
            "<== Focus B to MAIN\n"
            "FIRE    3 after: e-1\n"
            "<== Focus MAIN\n");
}

TEST_F(RunTest, ReturnPopsTheRulesModuleUnderOtherFocus) {
  Module("B");
  Module("C");
  Activate(Rule("leave", 0, 0, "B", "(progn (focus C) (return))"), {1});
  Activate(Rule("stay", 0, 0, "B"), {2});
  Activate(Rule("waiting", 0, 0, "C"), {3});  // keeps C on the stack
  ClearFocusStack();
  Focus(LookupModule("MAIN"));
  Focus(LookupModule("B"));
  // stay fires first (depth); then leave focuses C and returns.
  EXPECT_EQ(::Run(1), 1);
  EXPECT_EQ(::Run(1), 1);
  DATA_VALUE stack;
  GetFocusStack(&stack);
  ASSERT_EQ(stack.type, MULTIFIELD);
  std::string names;
  for (long i = stack.begin; i <= stack.end; i++)
    names += std::string(ValueToString(GetMFValue(static_cast<multifield *>(stack.value), i))) + " ";
  // Before the return the stack is C, B, MAIN from the top. The return removes B, the module of
  // the rule that ran, and not C, which is on top.
  EXPECT_EQ(names, "C MAIN ");
}

TEST_F(RunTest, AutoFocusPushesTheModuleWhenActivated) {
  Module("B");
  defrule *r = Rule("urgent", 0, 0, "B");
  r->autoFocus = 1;
  ClearFocusStack();
  Focus(LookupModule("MAIN"));
  // The focus moves during activation itself; no Run is needed.
  Activate(r, {1});
  EXPECT_STREQ(ModuleName(CurrentFocus()), "B");
}

// The hook is a plain function without arguments, so its count lives in a global that the test
// resets before use.
int hookCalls = 0;
void CountingHook() { hookCalls++; }

TEST_F(RunTest, StatisticsAndRunHooks) {
  hookCalls = 0;
  RegisterRunHook("count", CountingHook, 0);
  EXPECT_EQ(::Run(-1), 0);
  EXPECT_EQ(hookCalls, 1);  // once when nothing fired
  Activate(Rule("a"), {1});
  Activate(Rule("b"), {2});
  CurrentEngine().watch.statistics = 1;
  ClearCaptured();
  EXPECT_EQ(::Run(-1), 2);
  // One call from the empty run plus one for each of the two firings makes 3; a run that fired
  // something adds no extra call at its end.
  EXPECT_EQ(hookCalls, 3);
  // Activation samples 2, 1, 0: mean 1, maximum 2.
  EXPECT_EQ(Captured(WDIALOG),
            "2 rules fired\n"
            "0 mean number of facts (0 maximum).\n"
            "0 mean number of instances (0 maximum).\n"
            "1 mean number of activations (2 maximum).\n");
  EXPECT_TRUE(UnregisterRunHook("count"));
  EXPECT_FALSE(UnregisterRunHook("count"));
}

// A match that the actions took out of the network (here a stand-in alpha
// match on the garbage list) is released as soon as the firing ends, not at
// the next top-level command.
TEST_F(RunTest, GarbageMatchesAreReleasedAfterEachFiring) {
  NetworkData &network = CurrentEngine().network;
  // Two activations with a limit of 1 leave one behind, so the release cannot depend on the agenda
  // running empty.
  Activate(Rule("r"), {1});
  Activate(Rule("r"), {2});
  partialMatch *retracted = CreateAlphaMatch(Entity(1), nullptr, nullptr);
  retracted->busy = 1;
  // Linked in at the head, so entries already on the list are kept.
  retracted->next = network.garbagePartialMatches;
  network.garbagePartialMatches = retracted;
  EXPECT_EQ(::Run(1), 1);
  // The list was emptied within Run, so retracted must not be used from here on.
  EXPECT_EQ(network.garbagePartialMatches, nullptr);
  EXPECT_EQ(CountActivations(), 1);
}

}  // namespace
