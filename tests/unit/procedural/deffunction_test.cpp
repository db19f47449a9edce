// Deffunction records that are running or saved from several modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "procedural/dffnxfun.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/setup.h"

namespace {

// Loads the construct text given as the one argument, as a stand-in for a
// string-building function inside a running deffunction.
void TestLoadText() {
  const char *text = RtnLexeme(1);
  if (text == nullptr) return;
  OpenStringSource("test-load", text, 0);
  LoadConstructsFromSource("test-load");
  CloseStringSource("test-load");
}

int periodicRuns = 0;
void CountPeriodicRun() { periodicRuns++; }

class DeffunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine();
    InitializeEngine();
    RegisterFunction("test-load", 'v', AsRoutine(TestLoadText), "TestLoadText");
  }
  void TearDown() override { DestroyEngine(engine_); }
  void Run(const char *text) { ExecuteCommandText(text, false); }
  Engine *engine_ = nullptr;
};

TEST_F(DeffunctionTest, RedefinitionWhileRunningKeepsTheRunningCode) {
  // Both the real redefinition and the syntax check of it must leave the
  // running deffunction and its body in place.
  Run("(deffunction r () (test-load \"(deffunction r () 2)\") 1)");
  Run("(deffunction s () (check-syntax \"(deffunction s () 2)\") 1)");
  for (const char *name : {"r", "s"}) {
    DEFFUNCTION *before = FindDeffunction(name);
    ASSERT_NE(before, nullptr);
    DATA_VALUE result;
    ASSERT_EQ(CallFunctionByName(name, "", &result), 0);
    ASSERT_EQ(result.type, INTEGER);
    EXPECT_EQ(ValueToInteger(result.value), 1) << name;
    EXPECT_EQ(FindDeffunction(name), before) << name;
    ASSERT_NE(before->code, nullptr);
    EXPECT_EQ(before->executing, 0);
    // Still callable afterwards with its original body.
    ASSERT_EQ(CallFunctionByName(name, "", &result), 0);
    EXPECT_EQ(ValueToInteger(result.value), 1) << name;
  }
}

TEST_F(DeffunctionTest, SyntaxCheckOfABadRedefinitionDeletesNothing) {
  Run("(deffunction t (?x) ?x)");
  Run("(check-syntax \"(deffunction t (?a ?a) 1)\")");
  DEFFUNCTION *t = FindDeffunction("t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->minimum, 1);
  EXPECT_NE(t->code, nullptr);
}

TEST_F(DeffunctionTest, SavedHeadersLoadBackIntoTheirModules) {
  Run("(defmodule A (export ?ALL))");
  Run("(deffunction A::g (?x) ?x)");
  Run("(deffunction A::f (?x $?r) (g ?x))");
  Run("(defmodule B (import A ?ALL))");
  Run("(deffunction B::h () (f 1))");
  std::string path = ::testing::TempDir() + "deffunction_save_test.clp";
  ASSERT_EQ(SaveConstructsToFile(path.c_str()), 1);
  std::ifstream in(path);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_NE(saved.str().find("(deffunction A::f (?p0 $?wildargs))"), std::string::npos) << saved.str();
  EXPECT_NE(saved.str().find("(deffunction B::h ())"), std::string::npos) << saved.str();

  Clear();
  ASSERT_EQ(LoadConstructsFromFile(path.c_str()), 1);
  std::remove(path.c_str());
  EXPECT_STREQ(ModuleName(ConstructModuleOf("A::f", FindConstructType("deffunction"))), "A");
  SetCurrentModule(LookupModule("A"));
  EXPECT_NE(FindDeffunction("f"), nullptr);
  EXPECT_NE(FindDeffunction("g"), nullptr);
  SetCurrentModule(LookupModule("B"));
  EXPECT_NE(FindDeffunction("h"), nullptr);
  EXPECT_EQ(FindDeffunction("B::f"), nullptr);
  DATA_VALUE result;
  ASSERT_EQ(CallFunctionByName("h", "", &result), 0);
  EXPECT_EQ(ValueToInteger(result.value), 1);
}

// Periodic hooks run at the end of every deffunction call and of every
// loop iteration, however little garbage there is: two more iterations of
// a loop that calls a deffunction once are four more runs.
TEST_F(DeffunctionTest, PeriodicHooksRunAfterEveryCallAndIteration) {
  Run("(deffunction same (?x) ?x)");
  RegisterPeriodicHook("count", CountPeriodicRun, 0);
  const struct {
    const char *loop;
    int iterations;
  } loops[] = {{"(loop-for-count 3 (same 1))", 3}, {"(loop-for-count 5 (same 1))", 5}, {"(loop-for-count 9 (same 1))", 9}};
  int runs[3];
  for (int i = 0; i < 3; i++) {
    periodicRuns = 0;
    Run(loops[i].loop);
    runs[i] = periodicRuns;
  }
  for (int i = 1; i < 3; i++)
    EXPECT_EQ(runs[i] - runs[0], 2 * (loops[i].iterations - loops[0].iterations)) << loops[i].loop;
  RemovePeriodicHook("count");
}

}  // namespace
