// String functions, eval and sort, run from call text in a fresh engine.
#include <gtest/gtest.h>

#include <string>

#include "functions/library_fixture.h"

namespace {

// Table rows check the value, error text and error flag of single calls, with small C functions
// registered beside the library to act as sort comparisons and to report which eval sources are
// open. Separate tests follow for state that must survive a call: the nesting count of eval, the
// parser's local names, pretty-print recording and a sort running inside another sort. The last
// group works on build, which parses a construct from a string, and therefore starts a complete
// engine in place of the library fixture.
const CallCase kStringCases[] = {
    {"(str-cat \"a\" 1 2.5 b)", "\"a12.5b\""},
    {"(str-cat [obj] 3.0)", "\"obj3.0\""},
    {"(sym-cat a \"b\")", "ab"},
    {"(str-cat a (create$ 1 2))", "\"\"",
     "[ARGACCES5] Function str-cat expected argument #2 to be of type string, instance name, symbol, float, or integer\n",
     true},
    {"(sym-cat (create$ 1))", "nil",
     "[ARGACCES5] Function sym-cat expected argument #1 to be of type string, instance name, symbol, float, or integer\n",
     true},
    {"(str-length \"abc\")", "3"},
    {"(str-length [abcd])", "4"},
    {"(str-length \"\")", "0"},
    {"(str-length (nth$ 1 (create$ 7)))", "-1",
     "[ARGACCES5] Function str-length expected argument #1 to be of type symbol or string\n", true},
    {"(upcase \"abc1d\")", "\"ABC1D\""},
    {"(upcase abc)", "ABC"},
    {"(lowcase [AbC])", "[abc]"},
    {"(lowcase (nth$ 1 (create$ 7)))", "\"\"",
     "[ARGACCES5] Function lowcase expected argument #1 to be of type symbol or string\n", true},
    {"(str-compare abc abd)", "-1"},
    {"(str-compare abd abc)", "1"},
    {"(str-compare abc abc)", "0"},
    {"(str-compare abc abd 2)", "0"},
    {"(str-compare abc abd (+ 2.9 0))", "0"},
    {"(str-compare abc abd 3)", "-1"},
    {"(sub-string 2 4 \"abcdef\")", "\"bcd\""},
    {"(sub-string 0 99 \"abc\")", "\"abc\""},
    {"(sub-string 3 2 \"abc\")", "\"\""},
    {"(sub-string 5 9 abc)", "\"\""},
    {"(str-index \"\" \"abc\")", "4"},
    {"(str-index c abc)", "3"},
    {"(str-index bc abcbc)", "2"},
    {"(str-index x abc)", "FALSE"},
    {"(eval \"(+ 1 2)\")", "3"},
    {"(eval \"abc\")", "abc"},
    {"(eval \"(str-cat (eval \\\"(+ 2 2)\\\") x)\")", "\"4x\""},
    {"(eval \"?x\")", "FALSE", "[STRNGFUN2] Some variables could not be accessed by the eval function.\n", true},
    {"(eval \"(+ ?x 1)\")", "FALSE", "[STRNGFUN2] Some variables could not be accessed by the eval function.\n", true},
    {"(eval \"$?x\")", "FALSE", "[MISCFUN1] expand$ must be used in the argument list of a function call.\n", true},
    {"(sort > 3 1 2)", "(1 2 3)"},
    {"(sort < 3 1 2)", "(3 2 1)"},
    {"(sort >)", "()"},
    {"(sort > 5)", "(5)"},
    {"(sort > 4 1 3 5 2 2)", "(1 2 2 3 4 5)"},
    {"(sort t-never 3 1 2)", "(3 1 2)"},
    {"(sort t-always 1 2 3)", "(3 2 1)"},
    // Equal keys keep their order.
    {"(sort t-initial-after b1 a1 b2 a2 b3)", "(a1 a2 b1 b2 b3)"},
    {"(sort (nth$ 1 (create$ 3)) 1 2)", "FALSE",
     "[ARGACCES5] Function sort expected argument #1 to be of type function name, deffunction name, or defgeneric name\n",
     true},
    {"(sort no-such-function 1 2)", "FALSE",
     "[ARGACCES5] Function sort expected argument #1 to be of type function name, deffunction name, or defgeneric name\n",
     true},
    {"(sort > 1 (create$ 2 3))", "FALSE",
     "[ARGACCES5] Function sort expected argument #3 to be of type single-field value\n", true},
};

// A comparison for sort answers whether its first argument belongs after its second. Answering no
// each time leaves 3 1 2 as it is, while answering yes each time turns 1 2 3 into 3 2 1.
int NeverAfter() { return 0; }
int AlwaysAfter() { return 1; }
// a goes after b when its first character is greater.
int InitialAfter() { return RtnLexeme(1)[0] > RtnLexeme(2)[0]; }
// Names the eval sources open at this point.
symbolHashNode *OpenEvalSources() {
  std::string names;
  // Only three depths are probed. Two nested evals give "Eval-1,Eval-2", and no open source gives
  // the empty symbol.
  for (const char *name : {"Eval-1", "Eval-2", "Eval-3"}) {
    if (AnyRouterAnswers(name)) names += std::string(names.empty() ? "" : ",") + name;
  }
  return InternSymbol(names.c_str());
}
// Sorts its own arguments with ">" from inside a comparison.
int NestedSortAfter() {
  DATA_VALUE sorted;
  // The inner result is thrown away; the call is there to disturb any state that sort keeps
  // between comparisons. The arguments are read only afterwards, so they too must have survived
  // the nested call.
  CallFunctionByName("sort", "> 3 1 2", &sorted);
  return RtnLong(1) > RtnLong(2);
}

class StringTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the rows below are registered in the engine it
    // prepares.
    LibraryTest::SetUp();
    const FunctionRow rows[] = {
        {.name = "t-never", .returns = 'b', .routine = AsRoutine(NeverAfter), .impl = "NeverAfter"},
        {.name = "t-always", .returns = 'b', .routine = AsRoutine(AlwaysAfter), .impl = "AlwaysAfter"},
        {.name = "t-initial-after", .returns = 'b', .routine = AsRoutine(InitialAfter), .impl = "InitialAfter"},
        {.name = "t-eval-sources", .returns = 'w', .routine = AsRoutine(OpenEvalSources), .impl = "OpenEvalSources"},
        {.name = "t-nested-sort", .returns = 'b', .routine = AsRoutine(NestedSortAfter), .impl = "NestedSortAfter"},
    };
    RegisterFunctionRows(rows);
  }
};

// It derives from StringTest rather than LibraryTest because the sort rows call the t- functions
// by name.
class StringCallTest : public StringTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(StringCallTest, ValueErrorsAndFlag) {
  const CallCase &c = GetParam();
  EXPECT_EQ(Eval(c.call), c.value);
  EXPECT_EQ(Errors(), c.errors);
  EXPECT_EQ(error_, c.error);
}

// Some limits in the rows are easy to miss. The third argument of str-compare is the number of
// characters compared, and 2.9 is cut to 2, so abc and abd compare equal. An empty search string
// is found one past the end, at 4 for "abc". sub-string clips 0..99 to the whole string.
INSTANTIATE_TEST_SUITE_P(Cases, StringCallTest, ::testing::ValuesIn(kStringCases));

TEST_F(StringTest, StaticCheckRefusesStrCatWithoutArguments) {
  // The argument count is checked at parse time, so the call is never evaluated.
  EXPECT_EQ(Eval("(str-cat)"), "<parse error>");
  EXPECT_NE(Errors().find("[ARGACCES4] Function str-cat expected at least 1 argument(s)\n"), std::string::npos)
      << Errors();
}

TEST_F(StringTest, EvalNamesItsSourceByNesting) {
  EXPECT_EQ(Eval("(eval \"(t-eval-sources)\")"), "Eval-1");
  EXPECT_EQ(Eval("(eval \"(eval \\\"(t-eval-sources)\\\")\")"), "Eval-1,Eval-2");
  // Every source is closed again, also after an error.
  Eval("(eval \"(+ 1\")");
  // The text above lacks its closing parenthesis, so eval fails while its source is open. An empty
  // answer here means that none of the probed names is still served.
  EXPECT_EQ(Eval("(t-eval-sources)"), "");
  EXPECT_EQ(CurrentEngine().stringFunctions.evalNesting, 0);
}

TEST_F(StringTest, EvalParseErrorSetsTheFlag) {
  DATA_VALUE result;
  // Called directly from C, a parse failure shows in three ways: return value 0, the evaluation
  // error flag, and FALSE in the result.
  EXPECT_EQ(EvalString("(no-such-function)", &result), 0);
  EXPECT_TRUE(GetEvaluationError());
  EXPECT_EQ(PrintForm(result), "FALSE");
  EXPECT_NE(Errors().find("no-such-function"), std::string::npos);
  // The flag is cleared by hand so that the second call does not start with the first one's error.
  SetEvaluationError(0);
  EXPECT_EQ(EvalString("(+ 2 3)", &result), 1);
  EXPECT_EQ(PrintForm(result), "5");
}

TEST_F(StringTest, EvalLeavesParsedLocalsAndRecordingAlone) {
  // eval parses with the same parser state as its caller, so it has to put back the list of bound
  // names. Afterwards outer must still be at position 1, and inner must be unknown, which is
  // position 0.
  AddParsedBindName(InternSymbol("outer"), nullptr);
  SetPPRecording(1);
  Eval("(eval \"(bind ?inner 1)\")");
  EXPECT_EQ(ParsedBindNamePosition(InternSymbol("outer")), 1);
  EXPECT_EQ(ParsedBindNamePosition(InternSymbol("inner")), 0);
  EXPECT_EQ(GetPPRecording(), 1);
  SetPPRecording(0);
  ClearParsedBindNames();
}

TEST_F(StringTest, SortInsideAComparison) {
  // Each outer comparison runs a complete sort of other values, so the right order shows that the
  // outer call kept its own list and comparison function.
  EXPECT_EQ(Eval("(sort t-nested-sort 2 3 1)"), "(1 2 3)");
  EXPECT_EQ(Errors(), "");
}

}  // namespace

#include "facts/factmngr.h"
#include "toplevel/moduldef.h"
#include "toplevel/setup.h"

namespace {

// build needs the construct manager: a fully started engine.
class BuildTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    // Capturing starts after initialization, so the captured errors belong to the test's own
    // calls.
    Capture(WERROR);
  }
  // Wraps the text in a build call and returns 1 for TRUE, 0 for any other value and -1 if the
  // call itself does not parse. The text is pasted in unescaped, so a quote inside it needs its
  // own backslash.
  int Build(const char *text) {
    DATA_VALUE result;
    std::string call = std::string("(build \"") + text + "\")";
    OpenStringSource("test-input", call.c_str(), 0);
    expr *e = ParseAtomOrExpression("test-input", nullptr);
    CloseStringSource("test-input");
    EXPECT_NE(e, nullptr) << call;
    // EXPECT_NE does not end the function, so this return keeps a null expression from being
    // evaluated.
    if (e == nullptr) return -1;
    EvaluateExpression(e, &result);
    FreeExpression(e);
    // Symbols are interned, so comparing pointers is enough to recognize TRUE.
    return result.type == SYMBOL && result.value == TrueSymbol() ? 1 : 0;
  }
};

TEST_F(BuildTest, DefinesOneConstruct) {
  // The module must be absent beforehand, or finding it later would prove nothing about build.
  EXPECT_EQ(LookupModule("ALPHA"), nullptr);
  EXPECT_EQ(Build("(defmodule ALPHA)"), 1);
  EXPECT_NE(LookupModule("ALPHA"), nullptr);
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(BuildTest, RefusesWhatIsNoConstruct) {
  // An unknown construct name, a missing parenthesis, empty text and a string in place of the name
  // are all refused without any message.
  for (const char *text : {"(foo)", "defmodule B", "", "(\\\"x\\\")"}) {
    EXPECT_EQ(Build(text), 0) << text;
  }
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(BuildTest, RefusedWhilePatternMatching) {
  // Setting the flag by hand stands in for a running match. The same text succeeds once it is
  // cleared, so the refusal came from the flag alone.
  SetNetworkUpdateInProgress(1);
  EXPECT_EQ(Build("(defmodule BETA)"), 0);
  SetNetworkUpdateInProgress(0);
  EXPECT_EQ(LookupModule("BETA"), nullptr);
  EXPECT_EQ(Build("(defmodule BETA)"), 1);
}

TEST_F(BuildTest, ParseErrorShowsTheTextParsed) {
  EXPECT_EQ(Build("(defmodule)"), 0);
  const std::string errors = Captured(WERROR);
  // The construct has no name, and the report must quote the text read up to the failure under its
  // ERROR heading.
  EXPECT_NE(errors.find("\nERROR:\n(defmodule"), std::string::npos) << errors;
  EXPECT_EQ(errors.substr(errors.size() - 1), "\n");
  // The pretty-print buffer must be empty again. PPText may return null, which std::string cannot
  // be built from, hence the test.
  EXPECT_EQ(PPText() == nullptr ? std::string() : std::string(PPText()), "");
}

}  // namespace
