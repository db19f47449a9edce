// After a large knowledge base is built, run and cleared, every block goes
// back to the pools or the system: mem-used returns to its start-up value
// once release-mem has run.
#include <gtest/gtest.h>

#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "core/atoms.h"
#include "eval/expressn.h"
#include "procedural/prcdrfun.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

class ReclaimTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(STDOUT_NAME);
    Capture(WERROR);
    Capture(WDIALOG);
    Capture(WDISPLAY);
    Capture(WTRACE);
  }

  std::string Run(const std::string &text) {
    ClearCaptured();
    ExecuteCommandText(text.c_str(), true);
    EXPECT_EQ(Captured(WERROR), "") << text;
    SetEvaluationError(0);
    SetHaltExecution(0);
    FlushBindList();
    PeriodicCleanup(true, false);
    return Captured(STDOUT_NAME);
  }

  long MemoryInUse() {
    Run("(release-mem)");
    return std::stol(Run("(mem-used)"));
  }

  // Templates, deffacts, rules that join, negate and assert, deffunctions
  // (one recursive), modules, defglobals, facts asserted and retracted, a run
  // of the rules, and a top-level binding; then clear.
  void BuildRunAndClear() {
    Run("(defmodule DATA (export ?ALL))");
    for (int i = 0; i < 40; ++i) {
      std::string n = std::to_string(i);
      Run("(deftemplate DATA::item" + n + " (slot id (type INTEGER)) (slot label (default \"item " + n +
          "\")) (multislot tags))");
    }
    Run("(defmodule MAIN (import DATA ?ALL))");
    Run("(deffacts start (counter 0) (limit 200))");
    Run("(deffunction fib (?n) (if (< ?n 2) then ?n else (+ (fib (- ?n 1)) (fib (- ?n 2)))))");
    for (int i = 0; i < 40; ++i) {
      std::string n = std::to_string(i);
      Run("(defrule join" + n + " (item" + n + " (id ?x) (tags $? ?t $?)) (not (seen " + n +
          " ?x)) => (assert (seen " + n + " ?x)) (bind ?s (str-cat ?t \"-\" (fib 5))))");
      Run("(deffunction helper" + n + " (?a $?rest) (create$ ?a ?rest (length$ ?rest)))");
    }
    Run("(defglobal ?*total* = (create$ 1 2 3) ?*name* = \"kept\")");
    Run("(defrule count ?c <- (counter ?n) (limit ?m&:(< ?n ?m)) => (retract ?c) (assert (counter (+ ?n 1))))");
    Run("(reset)");
    for (int i = 0; i < 400; ++i) {
      std::string n = std::to_string(i % 40);
      Run("(assert (item" + n + " (id " + std::to_string(i) + ") (tags a" + std::to_string(i) + " b c)))");
    }
    Run("(run)");
    Run("(helper3 x y z)");
    Run("(bind ?held (create$ a b c (str-cat d e)))");
    Run("(clear)");
  }
};

TEST_F(ReclaimTest, ClearingALargeKnowledgeBaseGivesBackEveryBlock) {
  const long startUp = MemoryInUse();
  BuildRunAndClear();
  const long afterFirst = MemoryInUse();
  BuildRunAndClear();
  const long afterSecond = MemoryInUse();

  // The margin covers buffers that are kept for reuse once they have grown
  // and are not part of the knowledge base: the scanner's token text, the
  // pretty-print buffer and the command text, each at most a few hundred
  // bytes for the commands above.  A leak of the knowledge base itself
  // (one template, rule, fact or deffunction) is larger than this.
  // The number tables also keep the buckets they grew to while the
  // knowledge base held many distinct numbers; that growth is counted
  // exactly and allowed on top of the margin.
  const long kMargin = 1024;
  const AtomData &atoms = CurrentEngine().atoms;
  const long tableGrowth = static_cast<long>(sizeof(void *)) *
                           static_cast<long>((atoms.integerBuckets - INTEGER_HASH_SIZE) +
                                             (atoms.floatBuckets - FLOAT_HASH_SIZE));
  EXPECT_LE(afterFirst - startUp, kMargin + tableGrowth)
      << "start-up " << startUp << ", after clear " << afterFirst << ", table growth " << tableGrowth;
  EXPECT_GE(afterFirst - startUp, -kMargin);
  // A second build and clear ends where the first did: nothing accumulates.
  EXPECT_EQ(afterSecond, afterFirst);
}

}  // namespace
