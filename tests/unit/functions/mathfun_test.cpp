// Arithmetic, comparisons, predicates and the extended mathematics, called
// from parsed text (or from hand-built calls where the parser would refuse
// the arguments) in a fresh engine, with "werror" captured.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/engine.h"
#include "core/router.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "functions/mathfun.h"

namespace {

// Evaluates single function calls and checks the printed value, the error text and the two engine
// flags, gathered in one Outcome. Evaluate takes call text through the parser, while EvaluateCall
// links argument nodes by hand to reach the run-time checks that the parser would get ahead of.
// Both open the "werror" buffer first, hand the call to Run, and copy the text afterwards. Expect
// is the short form for cases that must succeed without a message. Engine settings last for a
// whole test, so the order of cases matters where one of them changes a setting.
struct Outcome {
  // Stays -1 when the text did not parse, because Run was never reached.
  int type = -1;
  std::string printed;
  // Set only for a FLOAT or INTEGER result, and left at 0.0 otherwise.
  double number = 0.0;
  std::string errors;
  int evaluationError = 0;
  int haltExecution = 0;
};

struct PrintedCase {
  const char *text;
  const char *printed;
};

// The beginning of the message; tests append the function name and " function.\n".
const std::string kDivideByZero = "[PRNTUTIL7] Attempt to divide by zero in ";

class MathFunctionsTest : public ::testing::Test {
protected:
  // The engine is kept in engine_ so that a test which creates a second one can switch back, and
  // TearDown destroys the right one.
  void SetUp() override {
    engine_ = CreateEngine();
    RegisterMathAndPredicateFunctions();
    InitExpressionData();
  }
  void TearDown() override { DestroyEngine(engine_); }

  // Parses one call from the text and evaluates it.
  Outcome Evaluate(const std::string &text) {
    std::vector<char> errors(2048, '\0');
    // Opened before parsing so that the parser's own errors are caught as well as those of the
    // evaluation.
    OpenStringDestination(WERROR, errors.data(), static_cast<long>(errors.size()));
    // The scanner warns about the extreme integers some cases spell out.
    char warnings[512] = {};
    OpenStringDestination(WWARNING, warnings, sizeof warnings);
    OpenStringSource("mathtest", text.c_str(), 0);
    expr *call = ParseCallFromStart("mathtest");
    CloseStringSource("mathtest");
    CloseStringDestination(WWARNING);
    Outcome outcome;
    // The parser's messages are still returned here, and the marker text makes a comparison with
    // an expected value fail visibly.
    if (call == nullptr) {
      CloseStringDestination(WERROR);
      outcome.printed = "<parse failed>";
      outcome.errors = errors.data();
      return outcome;
    }
    // This assignment replaces the whole Outcome, so the error text has to be filled in after it.
    outcome = Run(call);
    CloseStringDestination(WERROR);
    outcome.errors = errors.data();
    return outcome;
  }

  // Evaluates a call built by hand, bypassing the parser's argument checks.
  Outcome EvaluateCall(const char *name, const std::vector<expr *> &arguments) {
    FunctionDefinition *function = LookupFunction(name);
    EXPECT_NE(function, nullptr) << name;
    expr *call = NewExpression(FCALL, function);
    // tail points at the link to fill next: first the call's argList, then the nextArg of the node
    // just added. This keeps the arguments in order, and an empty list adds nothing.
    expr **tail = &call->argList;
    for (expr *argument : arguments) {
      *tail = argument;
      tail = &argument->nextArg;
    }
    std::vector<char> errors(2048, '\0');
    OpenStringDestination(WERROR, errors.data(), static_cast<long>(errors.size()));
    // Run frees the expression, so each call needs newly made nodes.
    Outcome outcome = Run(call);
    CloseStringDestination(WERROR);
    outcome.errors = errors.data();
    return outcome;
  }

  // Every case must succeed quietly with the printed value given.
  void Expect(const std::vector<PrintedCase> &cases) {
    // Cases run in order in the same engine, so a case may change a setting that the following
    // ones depend on.
    for (const PrintedCase &c : cases) {
      SCOPED_TRACE(c.text);
      Outcome outcome = Evaluate(c.text);
      EXPECT_EQ(outcome.printed, c.printed);
      EXPECT_EQ(outcome.errors, "");
      EXPECT_EQ(outcome.evaluationError, 0);
    }
  }

  // These intern their value in the current engine, so they can be used only after SetUp has
  // created it.
  static expr *Int(int32_t n) { return NewExpression(INTEGER, InternInteger(n)); }
  static expr *Flt(double x) { return NewExpression(FLOAT, InternFloat(x)); }
  static expr *Sym(const char *s) { return NewExpression(SYMBOL, InternSymbol(s)); }

  Engine *engine_ = nullptr;

private:
  // Private, so tests have to go through Evaluate or EvaluateCall, which capture "werror" around
  // it.
  Outcome Run(expr *call) {
    // An error in an earlier case leaves both flags set, so they are cleared to let each Outcome
    // describe its own call.
    SetEvaluationError(0);
    SetHaltExecution(0);
    DATA_VALUE result;
    EvaluateExpression(call, &result);
    Outcome outcome;
    // Both flags are read straight after the evaluation, before the printing below can have a say
    // in them.
    outcome.evaluationError = GetEvaluationError();
    outcome.haltExecution = GetHaltExecution();
    outcome.type = result.type;
    if (result.type == FLOAT)
      outcome.number = ValueToDouble(result.value);
    if (result.type == INTEGER)
      outcome.number = ValueToInteger(result.value);
    // The value is printed before the expression is freed, and copied into a string because this
    // buffer ends with the function.
    char printed[256] = {};
    OpenStringDestination("mathout", printed, sizeof printed);
    PrintValue("mathout", &result);
    CloseStringDestination("mathout");
    outcome.printed = printed;
    FreeExpression(call);
    return outcome;
  }
};

} // namespace

// Arguments are folded from left to right, and the running value stays a 32-bit integer until a
// float turns up. In (* 65536 32768 2 0.5) the first product wraps to -2147483648, doubling it
// wraps to 0, and only then does 0.5 make it 0.0. A conversion to floating point at the start
// would give 2147483648.0 instead.
TEST_F(MathFunctionsTest, ArithmeticKeepsIntegersUntilAFloatAppearsAndWraps) {
  // integer limits values that are out of range to the nearest 32-bit bound, where arithmetic
  // wraps. div truncates its arguments first, so (div 7 2.9) is 7 / 2 = 3. On a tie min and max
  // keep the earlier argument with its type: (min 1 1.0) gives 1 and (max 2.0 2) gives 2.0.
  Expect({
      {"(+ 1 2)", "3"},
      {"(+ 1 2.0)", "3.0"},
      {"(+ 1.5 2 3)", "6.5"},
      {"(+ 2147483647 1)", "-2147483648"},
      {"(* 3 4)", "12"},
      {"(* 2 3.5)", "7.0"},
      {"(* 65536 65536)", "0"},
      {"(* 65536 32768 2 0.5)", "0.0"},
      {"(* -2147483648 -1)", "-2147483648"},
      {"(- 10 3 2)", "5"},
      {"(- 1 0.5)", "0.5"},
      {"(- 3 1 0.5)", "1.5"},
      {"(- -2147483648 1)", "2147483647"},
      {"(/ 4 2)", "2.0"},
      {"(/ 7 2)", "3.5"},
      {"(/ 1 4 0.5)", "0.5"},
      {"(div 7 2.9)", "3"},
      {"(div -7 2)", "-3"},
      {"(div 100 3 2)", "16"},
      {"(div -2147483648 -1)", "-2147483648"},
      {"(integer 3.9)", "3"},
      {"(integer -3.9)", "-3"},
      {"(integer 7)", "7"},
      {"(integer 1e10)", "2147483647"},
      {"(integer -2147483649.0)", "-2147483648"},
      {"(integer (exp 1000))", "2147483647"},
      {"(float 3)", "3.0"},
      {"(float -2.5)", "-2.5"},
      {"(abs -5)", "5"},
      {"(abs -2.5)", "2.5"},
      {"(abs 4)", "4"},
      {"(abs -2147483648)", "-2147483648"},
      {"(min 1 1.0)", "1"},
      {"(max 2.0 2)", "2.0"},
      {"(min 3 1.5 2)", "1.5"},
      {"(max 1 5 3)", "5"},
      {"(max -1 -0.5)", "-0.5"},
  });
}

// With the setting on, / starts from a float. With it off, it divides integers until a float
// argument appears.
TEST_F(MathFunctionsTest, AutoFloatDividendDecidesTheTypeOfDivision) {
  // The setter returns the previous value, hence TRUE from the call that turns the setting off.
  Expect({{"(get-auto-float-dividend)", "TRUE"}, {"(set-auto-float-dividend FALSE)", "TRUE"}});
  EXPECT_EQ(GetAutoFloatDividend(), 0);
  // The step at which the float arrives matters: (/ 7 2 2.0) is 7 / 2 = 3 in integers and then 3 /
  // 2.0 = 1.5. Integer quotients are cut toward zero, so (/ -7 2) is -3.
  Expect({
      {"(get-auto-float-dividend)", "FALSE"},
      {"(/ 4 2)", "2"},
      {"(/ 7 2)", "3"},
      {"(/ -7 2)", "-3"},
      {"(/ 7 2.0)", "3.5"},
      {"(/ 7 2 2.0)", "1.5"},
      {"(/ 7.0 2)", "3.5"},
      {"(/ -2147483648 -1)", "-2147483648"},
      // Anything other than the symbol FALSE turns it back on.
      {"(set-auto-float-dividend 0)", "FALSE"},
      {"(/ 4 2)", "2.0"},
  });
  // Returns 1 because the table above ended with the setting on again.
  EXPECT_EQ(SetAutoFloatDividend(0), 1);
  Expect({{"(/ 9 3)", "3"}});
}

TEST_F(MathFunctionsTest, AutoFloatDividendBelongsToItsEngine) {
  EXPECT_EQ(SetAutoFloatDividend(0), 1);
  Engine *other = CreateEngine();
  // The new engine is now the current one and starts with the default, not with the value set just
  // before.
  EXPECT_EQ(GetAutoFloatDividend(), 1);
  DestroyEngine(other);
  // The first engine must be made current again before its setting can be read.
  SetCurrentEngine(engine_);
  EXPECT_EQ(GetAutoFloatDividend(), 0);
}

// The fallback replaces any partial result: (/ 5 2 0) gives 1.0, not 2.5. It is 1.0 for /, 1 for
// div and 0 for mod, even when mod is given floats. In (div 5 0.5) the divisor is truncated to 0,
// so it counts as a division by zero.
TEST_F(MathFunctionsTest, DivisionByZeroReportsAndGivesTheFallback) {
  struct Case {
    const char *text;
    const char *printed;
    const char *function;
  };
  const Case cases[] = {
      {"(/ 1 0)", "1.0", "/"},   {"(/ 1 0.0)", "1.0", "/"},   {"(/ 5 2 0)", "1.0", "/"},
      {"(div 5 0)", "1", "div"}, {"(div 5 0.5)", "1", "div"}, {"(div 5 1 0)", "1", "div"},
      {"(mod 5 0)", "0", "mod"}, {"(mod 5 0.0)", "0", "mod"}, {"(mod 2.5 0)", "0", "mod"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = Evaluate(c.text);
    EXPECT_EQ(outcome.printed, c.printed);
    EXPECT_EQ(outcome.errors, kDivideByZero + c.function + " function.\n");
    EXPECT_EQ(outcome.evaluationError, 1);
    // The halt flag is raised along with the error flag, which stops the evaluation around the
    // call too.
    EXPECT_EQ(outcome.haltExecution, 1);
  }
  SetAutoFloatDividend(0);
  Outcome integerMode = Evaluate("(/ 6 0)");
  // The fallback of / stays a float even while it divides integers.
  EXPECT_EQ(integerMode.printed, "1.0");
  EXPECT_EQ(integerMode.errors, kDivideByZero + "/ function.\n");
}

// Hand-built calls put a symbol where a number belongs. Arguments after it are not used: (+ 1 x 3)
// gives 1 and (- 5 1 x 1) gives 4. Taken as zero, the symbol turns the product into 0.0 and makes
// / report a second error, for its zero divisor. In (min 2 x 1) the result stays 2, so there the
// symbol does not take part in the comparison.
TEST_F(MathFunctionsTest, NonNumericArgumentCountsAsZeroAndEndsTheReading) {
  // Only the shared beginning; each row adds the argument number and the accepted types, which
  // differ between functions: sqrt and ** ask for a float, oddp for an integer.
  const std::string notNumber = "[ARGACCES5] Function ";
  struct Case {
    const char *name;
    std::vector<expr *> arguments;
    const char *printed;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"/",
       {Int(4), Sym("x")},
       "1.0",
       notNumber + "/ expected argument #2 to be of type integer or float\n" + kDivideByZero + "/ function.\n"},
      {"+", {Int(1), Sym("x"), Int(3)}, "1", notNumber + "+ expected argument #2 to be of type integer or float\n"},
      {"*", {Flt(2.0), Sym("x"), Int(3)}, "0.0", notNumber + "* expected argument #2 to be of type integer or float\n"},
      {"-",
       {Int(5), Int(1), Sym("x"), Int(1)},
       "4",
       notNumber + "- expected argument #3 to be of type integer or float\n"},
      {"min", {Int(2), Sym("x"), Int(1)}, "2", notNumber + "min expected argument #2 to be of type integer or float\n"},
      {"max", {Sym("x"), Int(1)}, "0", notNumber + "max expected argument #1 to be of type integer or float\n"},
      {"<", {Int(1), Sym("x")}, "FALSE", notNumber + "< expected argument #2 to be of type integer or float\n"},
      {"=", {Sym("x"), Int(1)}, "FALSE", notNumber + "= expected argument #1 to be of type integer or float\n"},
      {"mod", {Sym("x"), Int(2)}, "0", notNumber + "mod expected argument #1 to be of type integer or float\n"},
      {"integer", {Sym("x")}, "0", notNumber + "integer expected argument #1 to be of type integer or float\n"},
      {"float", {Sym("x")}, "0.0", notNumber + "float expected argument #1 to be of type integer or float\n"},
      {"abs", {Sym("x")}, "0", notNumber + "abs expected argument #1 to be of type integer or float\n"},
      {"round", {Sym("x")}, "0", notNumber + "round expected argument #1 to be of type integer or float\n"},
      {"sqrt", {Sym("x")}, "0.0", notNumber + "sqrt expected argument #1 to be of type float\n"},
      {"**", {Int(2), Sym("x")}, "0.0", notNumber + "** expected argument #2 to be of type float\n"},
      {"oddp", {Sym("x")}, "FALSE", notNumber + "oddp expected argument #1 to be of type integer\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The nodes in a row are used up by this call, so a row can be evaluated only once.
    Outcome outcome = EvaluateCall(c.name, c.arguments);
    EXPECT_EQ(outcome.printed, c.printed);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.evaluationError, 1);
  }
}

TEST_F(MathFunctionsTest, ArgumentCountErrorsNameTheCalledFunction) {
  Outcome wordp = EvaluateCall("wordp", {});
  EXPECT_EQ(wordp.printed, "FALSE");
  EXPECT_EQ(wordp.errors, "[ARGACCES4] Function wordp expected exactly 1 argument(s)\n");
  // A surplus argument is refused as a whole: the result is 0.0, not the root of 4.
  Outcome sqrtTwo = EvaluateCall("sqrt", {Int(4), Int(9)});
  EXPECT_EQ(sqrtTwo.printed, "0.0");
  EXPECT_EQ(sqrtTwo.errors, "[ARGACCES4] Function sqrt expected exactly 1 argument(s)\n");
  // With static checking off a comparison may see fewer than two numbers.
  Outcome lessEmpty = EvaluateCall("<", {});
  // No pair fails the comparison, so the result is TRUE and no error is raised.
  EXPECT_EQ(lessEmpty.printed, "TRUE");
  EXPECT_EQ(lessEmpty.errors, "");
  Outcome minEmpty = EvaluateCall("min", {});
  // min has no first value to start from, so unlike "<" it sets the error flag and falls back to
  // 0.
  EXPECT_EQ(minEmpty.printed, "0");
  EXPECT_EQ(minEmpty.evaluationError, 1);
}

// The ordering functions test neighbours, so (< 1 3 2) fails at the pair 3 2. The inequality
// functions test the first argument against each later one: (<> 1 2 1) is FALSE because the first
// and third are equal, although both neighbouring pairs differ.
TEST_F(MathFunctionsTest, ComparisonsChainPairsAndCompareMixedNumbersAsDoubles) {
  Expect({
      {"(< 1 2 3)", "TRUE"},     {"(< 1 3 2)", "FALSE"},
      {"(< 1 1.5 2)", "TRUE"},   {"(< 2 2)", "FALSE"},
      {"(<= 1 1 2)", "TRUE"},    {"(<= 2 1.5)", "FALSE"},
      {"(> 3 2 1)", "TRUE"},     {"(> 3 3)", "FALSE"},
      {"(> 2.5 2)", "TRUE"},     {"(>= 3 3 1)", "TRUE"},
      {"(>= 1 2)", "FALSE"},     {"(= 1 1.0)", "TRUE"},
      {"(= 1 1 2)", "FALSE"},    {"(= 2 2 2.0)", "TRUE"},
      {"(<> 1 2 1)", "FALSE"},   {"(<> 1 2 3)", "TRUE"},
      {"(<> 1 1.0)", "FALSE"},   {"(!= 1 2)", "TRUE"},
      {"(!= 3 2 3.0)", "FALSE"}, {"(< -2147483648 2147483647)", "TRUE"},
  });
}

// Unlike =, eq also requires the same type, so 1 and 1.0 differ, as do the string "a" and the
// symbol a. neq compares the first argument with each later one, which makes (neq a b a) FALSE.
TEST_F(MathFunctionsTest, EqAndNeqCompareTypeAndIdentity) {
  Expect({
      {"(eq 1 1.0)", "FALSE"},
      {"(eq 1 1)", "TRUE"},
      {"(eq 1.5 1.5)", "TRUE"},
      {"(eq a a a)", "TRUE"},
      {"(eq a a b)", "FALSE"},
      {"(eq \"a\" a)", "FALSE"},
      {"(eq \"a\" \"a\")", "TRUE"},
      {"(neq a b a)", "FALSE"},
      {"(neq a b c)", "TRUE"},
      {"(neq 1 1.0)", "TRUE"},
      {"(neq x x)", "FALSE"},
  });
  // With no arguments both give FALSE, so neq is not simply the opposite of eq.
  EXPECT_EQ(EvaluateCall("eq", {}).printed, "FALSE");
  EXPECT_EQ(EvaluateCall("neq", {}).printed, "FALSE");
}

TEST_F(MathFunctionsTest, EqComparesMultifieldRangesByContent) {
  // The first holds a b and the second a b 3, so that part of the longer one can equal the whole
  // of the shorter one.
  multifield *ab1 = NewMultifield(2);
  multifield *ab2 = NewMultifield(3);
  for (multifield *m : {ab1, ab2}) {
    SetMFType(m, 0, SYMBOL);
    SetMFValue(m, 0, InternSymbol("a"));
    SetMFType(m, 1, SYMBOL);
    SetMFValue(m, 1, InternSymbol("b"));
  }
  SetMFType(ab2, 2, INTEGER);
  SetMFValue(ab2, 2, InternInteger(3));
  // Installed for as long as the evaluations below use them, and released in the matching order at
  // the end.
  InstallMultifield(ab1);
  InstallMultifield(ab2);
  // begin and end are zero-based and inclusive: 0 to 1 covers two fields, so front2 leaves out the
  // 3 that whole2 includes.
  DATA_VALUE whole1, front2, whole2;
  whole1.type = front2.type = whole2.type = MULTIFIELD;
  whole1.value = ab1;
  whole1.begin = 0;
  whole1.end = 1;
  front2.value = ab2;
  front2.begin = 0;
  front2.end = 1;
  whole2.value = ab2;
  whole2.begin = 0;
  whole2.end = 2;
  // The node holds a pointer to the DATA_VALUE, so the three variables must outlive the calls.
  // Each call gets a new node, but may point at the same range again.
  auto node = [](DATA_VALUE *v) { return NewExpression(MULTIFIELD, v); };

  // Distinct multifields with equal ranges are eq.
  EXPECT_EQ(EvaluateCall("eq", {node(&whole1), node(&front2)}).printed, "TRUE");
  // The ranges agree in a and b but differ in length, 2 against 3, which is enough to make them
  // unequal.
  EXPECT_EQ(EvaluateCall("eq", {node(&whole1), node(&whole2)}).printed, "FALSE");
  EXPECT_EQ(EvaluateCall("neq", {node(&whole1), node(&whole2)}).printed, "TRUE");
  // A multifield is not compared with a single value by its content, so the symbol a does not
  // match.
  EXPECT_EQ(EvaluateCall("eq", {node(&whole1), Sym("a")}).printed, "FALSE");
  EXPECT_EQ(EvaluateCall("multifieldp", {node(&whole1)}).printed, "TRUE");
  EXPECT_EQ(EvaluateCall("sequencep", {node(&whole2)}).printed, "TRUE");
  EXPECT_EQ(EvaluateCall("lexemep", {node(&whole2)}).printed, "FALSE");

  // The installs are undone before the memory is freed, one for each multifield.
  DeinstallMultifield(ab1);
  DeinstallMultifield(ab2);
  FreeMultifield(ab1);
  FreeMultifield(ab2);
}

// The predicates look at the type of the evaluated argument, so (floatp (/ 4 2)) is TRUE: the
// quotient is 2.0 under the default setting. An instance name such as [a] is neither a symbol nor
// a lexeme.
TEST_F(MathFunctionsTest, TypePredicates) {
  Expect({
      {"(stringp \"a\")", "TRUE"},    {"(stringp a)", "FALSE"},     {"(symbolp a)", "TRUE"},
      {"(symbolp \"a\")", "FALSE"},   {"(wordp a)", "TRUE"},        {"(wordp 1)", "FALSE"},
      {"(lexemep \"a\")", "TRUE"},    {"(lexemep a)", "TRUE"},      {"(lexemep 1)", "FALSE"},
      {"(numberp 1.5)", "TRUE"},      {"(numberp 1)", "TRUE"},      {"(numberp a)", "FALSE"},
      {"(floatp 1.0)", "TRUE"},       {"(floatp 1)", "FALSE"},      {"(integerp 1)", "TRUE"},
      {"(integerp 1.0)", "FALSE"},    {"(multifieldp a)", "FALSE"}, {"(sequencep \"a\")", "FALSE"},
      {"(pointerp a)", "FALSE"},      {"(symbolp [a])", "FALSE"},   {"(lexemep [a])", "FALSE"},
      {"(stringp (+ 1 2))", "FALSE"}, {"(floatp (/ 4 2))", "TRUE"},
  });
}

TEST_F(MathFunctionsTest, ConnectivesShortCircuitAndTreatErrorsAsFalse) {
  // Only the symbol FALSE counts as false, so 0 is true: (or FALSE 0) is TRUE and (not 0) is
  // FALSE.
  Expect({
      {"(not FALSE)", "TRUE"},
      {"(not TRUE)", "FALSE"},
      {"(not 0)", "FALSE"},
      {"(and TRUE 1 a)", "TRUE"},
      {"(and TRUE FALSE)", "FALSE"},
      {"(or FALSE FALSE)", "FALSE"},
      {"(or FALSE 0)", "TRUE"},
      // The later argument is never evaluated, so no error appears.
      {"(and FALSE (/ 1 0))", "FALSE"},
      {"(or TRUE (/ 1 0))", "TRUE"},
      {"(not (< 2 1))", "TRUE"},
  });
  // The fallback 1.0 of the failed division would count as true, so FALSE from or shows that the
  // error decides and that the TRUE after it is not consulted.
  for (const char *text : {"(and (/ 1 0) TRUE)", "(or (/ 1 0) TRUE)", "(not (/ 1 0))"}) {
    SCOPED_TRACE(text);
    Outcome outcome = Evaluate(text);
    EXPECT_EQ(outcome.printed, "FALSE");
    EXPECT_EQ(outcome.errors, kDivideByZero + "/ function.\n");
    EXPECT_EQ(outcome.evaluationError, 1);
  }
  EXPECT_EQ(EvaluateCall("not", {}).printed, "FALSE");
}

// The sign must not matter: in C the remainder of -3 by 2 is -1, so a test for a remainder of
// exactly 1 would miss negative odd numbers.
TEST_F(MathFunctionsTest, ParityOfIntegersAndTruncatedFloats) {
  Expect({
      {"(oddp 3)", "TRUE"},
      {"(oddp -3)", "TRUE"},
      {"(oddp 0)", "FALSE"},
      {"(evenp -4)", "TRUE"},
      {"(evenp 3)", "FALSE"},
      {"(evenp 0)", "TRUE"},
      {"(oddp -2147483648)", "FALSE"},
  });
  // A float reaching oddp at run time is truncated (3.7 is taken as 3).
  Outcome truncated = EvaluateCall("oddp", {Flt(3.7)});
  // Rounding would give 4 and the answer FALSE.
  EXPECT_EQ(truncated.printed, "TRUE");
  EXPECT_EQ(truncated.errors, "");
  // Truncation goes toward zero, so -2.9 becomes -2, which is even; rounding down would give the
  // odd number -3.
  EXPECT_EQ(EvaluateCall("evenp", {Flt(-2.9)}).printed, "TRUE");
}

// The result of mod takes the sign of the first argument: (mod -7 3) is -1 and (mod 7 -3) is 1. A
// float on either side makes it a float, as in 7 - 2 * 2.5 = 2.0. round sends halves downward, so
// 2.5 becomes 2 and -2.5 becomes -3, and it limits infinities to the integer bounds. ** gives a
// float even for two integers.
TEST_F(MathFunctionsTest, ModRoundAndPowerResults) {
  Expect({
      {"(mod 7 -3)", "1"},
      {"(mod -7 3)", "-1"},
      {"(mod 7 3)", "1"},
      {"(mod 7.5 2)", "1.5"},
      {"(mod -7.5 2)", "-1.5"},
      {"(mod 7 2.5)", "2.0"},
      {"(mod -2147483648 -1)", "0"},
      {"(round 2.5)", "2"},
      {"(round -2.5)", "-3"},
      {"(round 2.6)", "3"},
      {"(round -0.4)", "0"},
      {"(round 7)", "7"},
      {"(round (exp 1000))", "2147483647"},
      {"(round (- 0 (exp 1000)))", "-2147483648"},
      {"(** 2 10)", "1024.0"},
      {"(** -2 3)", "-8.0"},
      {"(** 4 0.5)", "2.0"},
      {"(** 0 2)", "0.0"},
      {"(** 2 -1)", "0.5"},
  });
}

// The inverse functions follow the reciprocal identities, for example asec 2 = acos 0.5 = pi / 3.
// acot keeps the sign of its argument, so acot -1 is -pi / 4 and not 3 * pi / 4.
TEST_F(MathFunctionsTest, ExtendedFunctionsGiveFloats) {
  const double pi = 3.141592653589793;
  struct Case {
    const char *text;
    double expected;
  };
  const Case cases[] = {
      {"(pi)", pi},
      {"(cos 0)", 1.0},
      {"(sin (/ (pi) 2))", 1.0},
      {"(tan (/ (pi) 4))", 1.0},
      {"(sec 0)", 1.0},
      {"(csc (/ (pi) 2))", 1.0},
      {"(cot (/ (pi) 4))", 1.0},
      {"(acos -1)", pi},
      {"(asin 1)", pi / 2},
      {"(atan 1)", pi / 4},
      {"(asec 2)", pi / 3},
      {"(acsc 2)", pi / 6},
      {"(acot 1)", pi / 4},
      {"(acot -1)", -pi / 4},
      {"(cosh 0)", 1.0},
      {"(sinh 0)", 0.0},
      {"(tanh 0)", 0.0},
      {"(sech 0)", 1.0},
      {"(csch 1)", 0.8509181282393216},
      {"(coth 1)", 1.3130352854993312},
      {"(acosh 1)", 0.0},
      {"(acosh 2)", 1.3169578969248166},
      {"(asinh 1)", 0.881373587019543},
      {"(atanh 0.5)", 0.5493061443340549},
      {"(asech 1)", 0.0},
      {"(asech 0.5)", 1.3169578969248166},
      {"(acsch 1)", 0.881373587019543},
      {"(acoth 2)", 0.5493061443340549},
      {"(acoth -2)", -0.5493061443340549},
      {"(exp 1)", 2.718281828459045},
      {"(log 1)", 0.0},
      {"(log (exp 2))", 2.0},
      {"(log10 1000)", 3.0},
      {"(sqrt 16)", 4.0},
      {"(deg-rad 180)", pi},
      {"(rad-deg (pi))", 180.0},
      {"(deg-grad 90)", 100.0},
      {"(grad-deg 100)", 90.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = Evaluate(c.text);
    EXPECT_EQ(outcome.type, FLOAT);
    // A tolerance is needed because arguments such as pi / 4 are already rounded before the
    // function sees them.
    EXPECT_NEAR(outcome.number, c.expected, 1e-12);
    EXPECT_EQ(outcome.errors, "");
  }
  // Near zero acot is pi/2 exactly, without dividing by the argument.
  Outcome acotZero = Evaluate("(acot 0)");
  // Compared exactly, without the tolerance used above, since this value is a constant and not a
  // computed quotient.
  EXPECT_EQ(acotZero.number, 1.5707963267948966);
  EXPECT_EQ(Evaluate("(acot 1e-26)").number, 1.5707963267948966);
}

// Three kinds of error are kept apart. For csch and coth an argument of exactly 0 is a
// singularity, while a tiny one such as 1e-30 is an overflow. For the logarithms 0 is an overflow
// and a negative number a domain error.
TEST_F(MathFunctionsTest, DomainAndSingularityErrors) {
  const std::string domain = "[EMATHFUN1] Domain error for ";
  const std::string overflow = "[EMATHFUN2] Argument overflow for ";
  const std::string singular = "[EMATHFUN3] Singularity at asymptote in ";
  struct Case {
    const char *text;
    std::string errors;
  };
  // In floating point the cosine of pi / 2 is tiny but not zero, so tan and sec must treat values
  // close to the asymptote as lying on it. For ** the domain errors are a negative base with a
  // fractional exponent, and a zero base with an exponent of zero or less.
  const Case cases[] = {
      {"(tan (/ (pi) 2))", singular + "tan function.\n"},
      {"(sec (/ (pi) 2))", singular + "sec function.\n"},
      {"(csc 0)", singular + "csc function.\n"},
      {"(cot 0)", singular + "cot function.\n"},
      {"(acos 1.5)", domain + "acos function.\n"},
      {"(asin -1.5)", domain + "asin function.\n"},
      {"(asec 0.5)", domain + "asec function.\n"},
      {"(acsc -0.5)", domain + "acsc function.\n"},
      {"(csch 0)", singular + "csch function.\n"},
      {"(csch 1e-30)", overflow + "csch function.\n"},
      {"(coth 0)", singular + "coth function.\n"},
      {"(coth -1e-26)", overflow + "coth function.\n"},
      {"(acosh 0.5)", domain + "acosh function.\n"},
      {"(atanh 1)", domain + "atanh function.\n"},
      {"(atanh -1)", domain + "atanh function.\n"},
      {"(asech 0)", domain + "asech function.\n"},
      {"(asech 1.5)", domain + "asech function.\n"},
      {"(acsch 0)", domain + "acsch function.\n"},
      {"(acoth 1)", domain + "acoth function.\n"},
      {"(acoth -0.5)", domain + "acoth function.\n"},
      {"(log 0)", overflow + "log function.\n"},
      {"(log -1)", domain + "log function.\n"},
      {"(log10 0)", overflow + "log10 function.\n"},
      {"(log10 -1)", domain + "log10 function.\n"},
      {"(sqrt -1)", domain + "sqrt function.\n"},
      {"(** -8 (/ 1 3))", domain + "** function.\n"},
      {"(** 0 0)", domain + "** function.\n"},
      {"(** 0 -1)", domain + "** function.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = Evaluate(c.text);
    // Whatever the kind of error, the result is 0.0 and both flags are set, so no infinity or NaN
    // reaches the caller.
    EXPECT_EQ(outcome.printed, "0.0");
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.evaluationError, 1);
    EXPECT_EQ(outcome.haltExecution, 1);
  }
  // The boundaries themselves are inside the domain.
  Expect({{"(acos 1)", "0.0"}, {"(asec 1)", "0.0"}, {"(acosh 1)", "0.0"}, {"(sqrt 0)", "0.0"}});
}
