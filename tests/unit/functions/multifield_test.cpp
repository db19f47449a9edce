// Multifield functions: editing by position and by value, slices, searches,
// text conversion and progn$, run from call text in a fresh engine.
#include <gtest/gtest.h>

#include "functions/library_fixture.h"

namespace {

// Each row holds a call, its printed value and, when the call fails, the error text and a set
// error flag; the parameterized test evaluates the call and compares all three. The tests after it
// cover what a row cannot show: direct C calls to ReplaceFieldRange and FindInMultifield, the
// output and loop frames of progn$, its pretty-printed text, and its result under garbage
// collection. Those that need an expression open a string source, parse from it, close it, then
// evaluate and free the expression. Captured text accumulates over several evaluations, so a test
// calls ClearCaptured where it wants to look at one call alone.
const CallCase kMultifieldCases[] = {
    {"(create$)", "()"},
    {"(create$ a (create$ 1 2) \"s\")", "(a 1 2 \"s\")"},
    {"(length$ (create$ a b))", "2"},
    {"(length$ \"abc\")", "3"},
    {"(length$ (nth$ 1 (create$ 5)))", "-1", "[ARGACCES5] Function length$ expected argument #1 to be of type multifield, symbol, or string\n",
     true},
    {"(delete$ (create$ a b c) 2 2)", "(a c)"},
    {"(delete$ (create$ a b c) 1 3)", "()"},
    {"(delete$ (create$ a b c) 2 4)", "()",
     "[MULTIFUN1] Multifield index range 2..4 out of range 1..3 in function delete$.\n", true},
    {"(delete$ (create$ a b c) 0 0)", "()", "[MULTIFUN1] Multifield index 0 out of range 1..3 in function delete$.\n",
     true},
    {"(mv-delete 2 (create$ a b c))", "(a c)"},
    {"(replace$ (create$ a b c) 2 3 x y z)", "(a x y z)"},
    {"(replace$ (create$ a b c) 1 1 (create$ x y))", "(x y b c)"},
    {"(replace$ (create$ a b c) 3 2 x)", "()",
     "[MULTIFUN1] Multifield index range 3..2 out of range 1..3 in function replace$.\n", true},
    {"(mv-replace 1 (create$ a b) x)", "(x b)"},
    {"(insert$ (create$ a b) 5 c)", "(a b c)"},
    {"(insert$ (create$ a b) 1 x (create$ y z))", "(x y z a b)"},
    {"(insert$ (create$ a b) 2 (create$))", "(a b)"},
    {"(insert$ (create$ a b) 0 c)", "()", "[MULTIFUN1] Multifield index 0 out of range 1..3 in function insert$.\n",
     true},
    {"(delete-member$ (create$ a b a c) a)", "(b c)"},
    {"(delete-member$ (create$ a b c b c) (create$ b c))", "(a)"},
    {"(delete-member$ (create$ a b c d) d b)", "(a c)"},
    {"(delete-member$ (create$ a b) x)", "(a b)"},
    // A search for an empty sequence matches nothing instead of looping.
    {"(delete-member$ (create$ a b) (create$))", "(a b)"},
    {"(replace-member$ (create$ a b a) (create$ a a) a)", "(a a b a a)"},
    {"(replace-member$ (create$ a b c) x b c)", "(a x x)"},
    {"(replace-member$ (create$ a b) x (create$))", "(a b)"},
    {"(replace-member$ (nth$ 1 (create$ 1)) x a)", "()", "[ARGACCES5] Function replace-member$ expected argument #1 to be of type multifield\n",
     true},
    {"(member$ b (create$ a b c))", "2"},
    {"(member$ (create$ b c) (create$ a b c))", "(2 3)"},
    {"(member$ x (create$ a b c))", "FALSE"},
    {"(member$ 1 (create$ 1.0))", "FALSE"},
    {"(member$ c (rest$ (create$ x b c)))", "2"},
    {"(member$ (create$ b c) (rest$ (create$ x b c)))", "(1 2)"},
    {"(subseq$ (create$ a b c) 2 10)", "(b c)"},
    {"(subseq$ (create$ a b c) 0 1)", "(a)"},
    {"(subseq$ (create$ a b c) 3 2)", "()"},
    {"(subseq$ (create$ a b c) 4 5)", "()"},
    {"(mv-subseq 2 3 (create$ a b c))", "(b c)"},
    {"(first$ (create$ a b))", "(a)"},
    {"(first$ (create$))", "()"},
    {"(rest$ (create$ a b c))", "(b c)"},
    {"(rest$ (create$ a))", "()"},
    {"(nth$ 2 (create$ a \"b\" c))", "\"b\""},
    {"(nth$ 4 (create$ a b c))", "nil"},
    {"(nth$ 0 (create$ a b c))", "nil"},
    {"(nth 1 (rest$ (create$ a b)))", "b"},
    {"(subsetp (create$) (create$ a))", "TRUE"},
    {"(subsetp (create$ a) (create$))", "FALSE"},
    {"(subsetp (create$ c a) (create$ a b c))", "TRUE"},
    {"(subsetp (create$ a d) (create$ a b c))", "FALSE"},
    {"(implode$ (create$ a 1 2.5))", "\"a 1 2.5\""},
    {"(implode$ (create$ \"x\\\"y\" [i]))", "\"\"x\\\"y\" [i]\""},
    {"(implode$ (create$))", "\"\""},
    {"(explode$ \"a 1 2.5 \\\"s\\\" [i] ( )\")", "(a 1 2.5 \"s\" [i] \"(\" \")\")"},
    {"(explode$ \"   \")", "()"},
    {"(str-explode \"x y\")", "(x y)"},
};

// Every row runs as a test of its own, so the message and flag left by a failing call cannot
// affect the row after it.
class MultifieldCallTest : public LibraryTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(MultifieldCallTest, ValueErrorsAndFlag) {
  const CallCase &c = GetParam();
  // Evaluation has to come first, since the error text and the flag checked below are its side
  // effects.
  EXPECT_EQ(Eval(c.call), c.value);
  EXPECT_EQ(Errors(), c.errors);
  EXPECT_EQ(error_, c.error);
}

// Positions in the rows count from 1 and ranges include both ends. Edits refuse a range outside
// the value: delete$ 2 4 on three fields gives () and an error. subseq$ clips instead, so 2 10 on
// three fields gives fields 2 and 3. insert$ takes any position past the end as an append but
// refuses 0.
INSTANTIATE_TEST_SUITE_P(Cases, MultifieldCallTest, ::testing::ValuesIn(kMultifieldCases));

using MultifieldTest = LibraryTest;

// ReplaceFieldRange must build a new multifield, because other holders of the source value may
// still read it.
TEST_F(MultifieldTest, EditsLeaveTheSourceIntact) {
  OpenStringSource("in", "(create$ a b c)", 0);
  expr *e = ParseAtomOrExpression("in", nullptr);
  CloseStringSource("in");
  ASSERT_NE(e, nullptr);
  DATA_VALUE list;
  EvaluateExpression(e, &list);
  DATA_VALUE edited;
  DATA_VALUE replacement;
  // A plain symbol counts as one field, so replacing 2..2 takes one field out and puts one in, and
  // the length stays 3.
  replacement.type = SYMBOL;
  replacement.value = InternSymbol("x");
  ASSERT_TRUE(ReplaceFieldRange(&edited, &list, 2, 2, &replacement, "t"));
  // This compares the storage pointers; the two printed forms below then show that the source kept
  // its fields.
  EXPECT_NE(edited.value, list.value);
  EXPECT_EQ(PrintForm(list), "(a b c)");
  EXPECT_EQ(PrintForm(edited), "(a x c)");
  FreeExpression(e);
}

// The target has b at 2 and 4, so the sequence (b a) occurs at 2..3 and at 4..5, and the excluded
// ranges decide which of them may be returned.
TEST_F(MultifieldTest, FindSkipsCandidatesTouchingExcludedRanges) {
  OpenStringSource("in", "(create$ a b a b a)", 0);
  expr *e = ParseAtomOrExpression("in", nullptr);
  CloseStringSource("in");
  DATA_VALUE target;
  EvaluateExpression(e, &target);
  // The search argument is an array of alternatives with a count; here it holds one two-field
  // sequence.
  DATA_VALUE search[1];
  OpenStringSource("in", "(create$ b a)", 0);
  expr *s = ParseAtomOrExpression("in", nullptr);
  CloseStringSource("in");
  EvaluateExpression(s, &search[0]);
  long start = 0, end = 0;
  const long excluded[1][2] = {{1, 3}};
  // (b a) at 2..3 ends inside 1..3 and is skipped; 4..5 is the match.
  ASSERT_TRUE(FindInMultifield(search, 1, &target, &start, &end, excluded, 1));
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 5);
  // With 1..4 excluded, 2..3 lies inside the range and 4..5 starts on its last field, so no
  // candidate is left.
  const long all[1][2] = {{1, 4}};
  EXPECT_FALSE(FindInMultifield(search, 1, &target, &start, &end, all, 1));
  FreeExpression(e);
  FreeExpression(s);
}

TEST_F(MultifieldTest, PrognVisitsFieldsWithIndices) {
  // The value is the last action's: printout gives no value.
  EXPECT_EQ(Eval("(progn$ (?x (create$ a b)) (printout tout ?x ?x-index crlf))"), "");
  // No separator is printed between field and index, so a1 is field a at index 1.
  EXPECT_EQ(Out(), "a1\nb2\n");
  ClearCaptured();
  // Indices count within the value, not the record.
  Eval("(progn$ (?x (rest$ (create$ z a b))) (printout tout ?x ?x-index \" \"))");
  EXPECT_EQ(Out(), "a1 b2 ");
  ClearCaptured();
  // Without a loop variable the actions still run once per field, hence two x for two fields.
  Eval("(progn$ (create$ a b) (printout tout x))");
  EXPECT_EQ(Out(), "xx");
  EXPECT_EQ(Eval("(progn$ (?x (create$ a b)) ?x)"), "b");
  // An empty list runs no action, so there is no last value to return and the result is FALSE.
  EXPECT_EQ(Eval("(progn$ (?x (create$)) ?x)"), "FALSE");
  EXPECT_EQ(Errors(), "");
}

TEST_F(MultifieldTest, NestedPrognReachesOuterField) {
  // Each group prints outer field, inner field, outer index, inner index: a212 is ?x = a, ?y = 2,
  // ?x-index = 1, ?y-index = 2. Reading ?x inside the inner loop has to reach past the inner frame
  // to the outer one.
  Eval("(progn$ (?x (create$ a b)) (progn$ (?y (create$ 1 2)) (printout tout ?x ?y ?x-index ?y-index \" \")))");
  EXPECT_EQ(Out(), "a111 a212 b121 b222 ");
  ClearCaptured();
  // The inner list expression already runs inside the inner frame.
  Eval("(progn$ (?x (create$ a)) (progn$ (?y (create$ ?x ?x)) (printout tout ?y)))");
  EXPECT_EQ(Out(), "aa");
}

TEST_F(MultifieldTest, PrognBreakAndHalt) {
  // The break leaves the value of the action it ended (no value here).
  EXPECT_EQ(Eval("(progn$ (?x (create$ a b c)) (if (eq ?x b) then (break)) (printout tout ?x))"), "");
  // The second pass breaks before its printout, so only the first field is printed.
  EXPECT_EQ(Out(), "a");
  // An error halts the loop, and the value becomes FALSE.
  EXPECT_EQ(Eval("(progn$ (?x (create$ a b c)) (if (eq ?x b) then (delete$ (create$ a) 2 2)) (printout tout ?x) ?x)"),
            "FALSE");
  // The output was not cleared after the first call, so one a comes from each loop. In the second
  // loop, deleting field 2 of a one-field value fails on b, before b is printed.
  EXPECT_EQ(Out(), "aa");
  ClearCaptured();
  // break ends only the innermost loop.
  Eval("(progn$ (?x (create$ a b)) (progn$ (?y (create$ 1 2)) (break)) (printout tout ?x))");
  EXPECT_EQ(Out(), "ab");
  // The constant 5 can never be a multifield, so the parser already refuses it.
  EXPECT_EQ(Eval("(progn$ (?x 5) ?x)"), "<parse error>");
}

TEST_F(MultifieldTest, PrognParseErrors) {
  EXPECT_EQ(Eval("(progn$ (?x (create$ a)) (bind ?x 1))"), "<parse error>");
  EXPECT_EQ(Errors(), "[MULTIFUN2] Cannot rebind field variable in function progn$.\n");
  ClearCaptured();
  // Only the loop's own variable is protected; binding another one is allowed, and its value comes
  // back from the last action.
  EXPECT_EQ(Eval("(progn$ (?x (create$ a)) (bind ?y 1) ?y)"), "1");
  ClearCaptured();
  // The bad shapes are a number where a variable or function name belongs, an extra item after the
  // list expression, no arguments at all, and a bare symbol as the list.
  for (const char *bad : {"(progn$ (1 2) x)", "(progn$ (?x (create$ a) x) x)", "(progn$)", "(progn$ abc x)"}) {
    EXPECT_EQ(Eval(bad), "<parse error>") << bad;
    EXPECT_NE(Errors().find("progn$"), std::string::npos) << bad << ": " << Errors();
    ClearCaptured();
  }
}

TEST_F(MultifieldTest, PrognListMustBeAbleToYieldAMultifield) {
  // + can only return a number, so this is rejected while parsing, unlike the nth$ call below.
  EXPECT_EQ(Eval("(progn$ (?x (+ 1 2)) ?x)"), "<parse error>");
  EXPECT_NE(Errors().find("progn$"), std::string::npos) << Errors();
  ClearCaptured();
  // A call that may give any value is checked when it runs.
  EXPECT_EQ(Eval("(progn$ (?x (nth$ 1 (create$ a))) (printout tout ?x))"), "FALSE");
  EXPECT_EQ(Errors(), "[ARGACCES5] Function progn$ expected argument #1 to be of type multifield\n");
  EXPECT_TRUE(error_);
  // Empty output shows that the type check came before the first action.
  EXPECT_EQ(Out(), "");
  // The failed call must leave no loop frame behind, or later field lookups would find a stale
  // one.
  EXPECT_EQ(CurrentEngine().multifieldFunctions.prognLoopStack, nullptr);
}

TEST_F(MultifieldTest, PrognPrettyPrintIndentsTheActions) {
  // Each pair is source text and expected text. Every action moves to its own line with three
  // spaces of indent, whatever blanks the source had; without actions the form stays on one line
  // and loses the blank before its closing parenthesis.
  const char *const cases[][2] = {
      {"(progn$ (?x (create$ a b)) (printout t ?x)   (printout t ?x-index))",
       "(progn$ (?x (create$ a b))\n   (printout t ?x)\n   (printout t ?x-index))"},
      {"(progn$ ?y )", "(progn$ ?y)"},
  };
  for (const auto &c : cases) {
    PPFlush();
    // The parser fills the buffer while it reads, so recording has to be on before the parse, and
    // the flush above drops text from the previous round.
    SetPPRecording(1);
    OpenStringSource("pp", c[0], 0);
    expr *e = ParseAtomOrExpression("pp", nullptr);
    CloseStringSource("pp");
    // Recording goes off before the assertion, which would leave the test early on failure.
    SetPPRecording(0);
    ASSERT_NE(e, nullptr) << c[0];
    EXPECT_EQ(std::string(PPText()), c[1]);
    FreeExpression(e);
  }
  PPFlush();
}

TEST_F(MultifieldTest, PrognResultSurvivesCleanupBetweenActions) {
  // Force the cleanup that runs after each action to collect.
  CurrentEngine().atoms.ephemeralCountLimit = 0;
  CurrentEngine().atoms.ephemeralBytesLimit = 0;
  OpenStringSource("in", "(progn$ (?x (create$ a)) (str-cat ?x \"-kept\"))", 0);
  expr *e = ParseAtomOrExpression("in", nullptr);
  CloseStringSource("in");
  ASSERT_NE(e, nullptr);
  // Installing counts the expression's atoms as in use; otherwise the forced cleanup could free
  // its constants while it is still running.
  InstallExpression(e);
  DATA_VALUE result;
  EvaluateExpression(e, &result);
  ASSERT_EQ(result.type, STRING);
  // If the result had been collected, the table would no longer hold it. Comparing pointers tests
  // this without reading memory that may have been freed.
  EXPECT_EQ(LookupSymbol("a-kept"), result.value);
  // The counts taken by InstallExpression are given back while the expression still exists to be
  // walked.
  DeinstallExpression(e);
  FreeExpression(e);
}

}  // namespace
