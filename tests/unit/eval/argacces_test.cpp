// Argument access on a hand-built call: counts, typed fetches, conversions
// and the exact texts of the argument messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/atoms.h"
#include "core/capture_router.h"
#include "core/constant.h"
#include "core/engine.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

void NoOp() {}
// Raises the evaluation error and still fills the record with FALSE, so a caller gets a readable
// value next to the failure. Only the error flag is set here; the halt flag comes up with it,
// which the ExpectBothFlags check after the failing call relies on.
void FailingRoutine(DATA_VALUE *result) {
  SetEvaluationError(1);
  result->type = SYMBOL;
  result->value = FalseSymbol();
}
// The address of NoOp serves as a non-null pointer. Registered under the letter a, the result is
// an external address, a type that LogicalNameArgument cannot turn into a name.
void *AddressRoutine() { return reinterpret_cast<void *>(&NoOp); }
// Yields a number only once the call has run, so NumericArgument has to evaluate the node rather
// than read a constant out of it.
void HalfRoutine(DATA_VALUE *result) {
  result->type = FLOAT;
  result->value = InternFloat(0.5);
}
// (lexeme-length x): the length of a symbol or string, through RtnLexeme.
int32_t LexemeLength() {
  // RtnLexeme gives null for a missing argument or one of another type. Mapping that to -1 keeps
  // failure apart from an empty text, whose length is 0: "four" gives 4, the integer 5 gives -1.
  const char *text = RtnLexeme(1);
  return text == nullptr ? -1 : static_cast<int32_t>(std::string(text).size());
}

// Holds one call tree at a time and makes it the engine's current expression. The accessors under
// test take just a position and find the argument through that current expression, so a test has
// to run Call before using them unless it sets the current expression itself.
class ArgumentTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    Capture(WERROR);
    // The restriction text decides the words that ReportArgumentTypeByRestriction prints: k gives
    // "symbol or string" for position 1, the two i letters give "integer" for positions 2 and 3,
    // and position 4, beyond the listed letters, gives "non-void return value". Trees made by Call
    // are linked by hand, so their argument counts need not fit this text.
    ASSERT_EQ(RegisterFunctionWithRestrictions("probe", 'v', AsRoutine(NoOp), "NoOp", "23*kii"), 1);
    ASSERT_EQ(RegisterFunction("failing", 'u', AsRoutine(FailingRoutine), "FailingRoutine"), 1);
    ASSERT_EQ(RegisterFunction("address", 'a', AsRoutine(AddressRoutine), "AddressRoutine"), 1);
    ASSERT_EQ(RegisterFunction("half", 'u', AsRoutine(HalfRoutine), "HalfRoutine"), 1);
    ASSERT_EQ(RegisterFunction("lexeme-length", 'l', AsRoutine(LexemeLength), "LexemeLength"), 1);
  }
  void TearDown() override {
    // Dropped before the tree is freed, so the engine is not left pointing at released nodes.
    // Tests that never use Call arrive here with call_ still null.
    SetCurrentExpression(nullptr);
    FreeExpression(call_);
    CaptureTest::TearDown();
  }

  // Makes (probe args...) the call being evaluated.
  void Call(std::initializer_list<expr *> arguments, const char *name = "probe") {
    // Each new call replaces the last one, so a test may use Call repeatedly without freeing
    // anything. Node pointers taken from the earlier call are invalid from here on.
    FreeExpression(call_);
    call_ = NewExpression(FCALL, LookupFunction(name));
    // Points at the link to fill next, which spares a special case for the first argument. With
    // {Int(1), Int(2)} it starts at argList and moves on to the nextArg of Int(1). An empty list
    // leaves argList untouched.
    expr **tail = &call_->argList;
    for (expr *argument : arguments) {
      *tail = argument;
      // Linking goes through the node's own nextArg, so a node can belong to one call only, and
      // the call owns it from now on.
      tail = &argument->nextArg;
    }
    SetCurrentExpression(call_);
    ResetFlags();
  }
  void ResetFlags() {
    // Both flags need their own reset, because clearing the evaluation error leaves the halt flag
    // as it was. The captured text goes too, so the next comparison sees just the messages printed
    // after this point.
    SetEvaluationError(0);
    SetHaltExecution(0);
    ClearCaptured();
  }
  void ExpectBothFlags(bool set) {
    // The two flags are expected to agree, since raising the evaluation error also raises halt. A
    // test that raised halt alone could not use this helper.
    EXPECT_EQ(GetEvaluationError(), set ? 1 : 0);
    EXPECT_EQ(GetHaltExecution(), set ? 1 : 0);
  }

  static expr *Int(int32_t n) { return NewExpression(INTEGER, InternInteger(n)); }
  static expr *Flt(double d) { return NewExpression(FLOAT, InternFloat(d)); }
  static expr *Sym(const char *s) { return NewExpression(SYMBOL, InternSymbol(s)); }
  // Symbols, strings and instance names all hold an atom from InternSymbol, and the type code
  // alone tells them apart. That is why the type checks below can use the same text "a" for all
  // three.
  static expr *Str(const char *s) { return NewExpression(STRING, InternSymbol(s)); }
  static expr *Ins(const char *s) { return NewExpression(INSTANCE_NAME, InternSymbol(s)); }
  // The node starts without arguments; a test that needs some sets argList itself. Unless it is
  // handed to Call, the caller must free it.
  static expr *CallOf(const char *name) { return NewExpression(FCALL, LookupFunction(name)); }

  // Root of the owned tree; freeing it releases the linked arguments as well. Null until the first
  // Call.
  expr *call_ = nullptr;
};

// Positions start at 1, so with three arguments both 0 and 4 fall outside and give null. Having no
// current expression counts as having no arguments.
TEST_F(ArgumentTest, CountsTheArgumentsOfTheCurrentCall) {
  SetCurrentExpression(nullptr);
  EXPECT_EQ(ArgumentCount(), 0);
  EXPECT_EQ(ArgumentExpression(1), nullptr);
  Call({});
  EXPECT_EQ(ArgumentCount(), 0);
  Call({Int(1), Sym("a"), Str("b")});
  EXPECT_EQ(ArgumentCount(), 3);
  ASSERT_NE(ArgumentExpression(2), nullptr);
  EXPECT_EQ(ArgumentExpression(2)->type, SYMBOL);
  EXPECT_EQ(ArgumentExpression(4), nullptr);
  EXPECT_EQ(ArgumentExpression(0), nullptr);
}

// Success returns the actual count, here 2, and failure returns -1. Both one-sided relations
// include their bound, as the rows with n = 2 show. Relation 7 matches none of the three constants
// and fails with its own message, even though n equals the count.
TEST_F(ArgumentTest, CheckArgumentCountReportsEveryRelation) {
  struct Case {
    int relation;
    int n;
    int expected; // with two arguments
    const char *message;
  };
  const Case cases[] = {
      {EXACTLY, 2, 2, ""},
      {EXACTLY, 3, -1, "[ARGACCES4] Function probe expected exactly 3 argument(s)\n"},
      {AT_LEAST, 2, 2, ""},
      {AT_LEAST, 3, -1, "[ARGACCES4] Function probe expected at least 3 argument(s)\n"},
      {NO_MORE_THAN, 2, 2, ""},
      {NO_MORE_THAN, 1, -1, "[ARGACCES4] Function probe expected no more than 1 argument(s)\n"},
      {7, 2, -1, "[ARGACCES4] Function probe generated an illegal argument check for 2 argument(s)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("relation " + std::to_string(c.relation) + " n " + std::to_string(c.n));
    // Rebuilt on each pass because Call also clears the flags and the captured text; otherwise a
    // failing row would spill into the row after it.
    Call({Int(1), Int(2)});
    EXPECT_EQ(CheckArgumentCount("probe", c.relation, c.n), c.expected);
    EXPECT_EQ(Captured(WERROR), c.message);
    ExpectBothFlags(c.expected == -1);
  }
}

// Both bounds are inclusive: two arguments satisfy 1 to 3 and also 2 to 2. Too few and too many
// share one message that names both bounds, unlike CheckArgumentCount, which words each relation
// differently.
TEST_F(ArgumentTest, CheckArgumentRangeReportsTheBounds) {
  Call({Int(1), Int(2)});
  EXPECT_EQ(CheckArgumentRange("probe", 1, 3), 2);
  EXPECT_EQ(CheckArgumentRange("probe", 2, 2), 2);
  ExpectBothFlags(false);
  EXPECT_EQ(CheckArgumentRange("probe", 3, 4), -1);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES1] Function probe expected at least 3 and no more than 4 arguments.\n");
  ExpectBothFlags(true);
  // Captured text accumulates, so without this the second comparison would see both range
  // messages.
  ResetFlags();
  EXPECT_EQ(CheckArgumentRange("probe", 0, 1), -1);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES1] Function probe expected at least 0 and no more than 1 arguments.\n");
}

// The message names the accessor that was asked and the function of the current call. No function
// name is passed in, so the second name can only come from the current expression.
TEST_F(ArgumentTest, MissingArgumentNamesTheAccessorAndTheCaller) {
  Call({Int(1)});
  DATA_VALUE value;
  EXPECT_EQ(RtnUnknown(2, &value), nullptr);
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES3] Function RtnUnknown received a request from function probe for argument #2 which is "
            "non-existent\n");
  ExpectBothFlags(true);

  ResetFlags();
  EXPECT_EQ(RtnLexeme(3), nullptr);
  // The numeric accessors fall back to 1.0 and 1, which are also ordinary values. A caller has to
  // look at the error flag to know that the fetch failed.
  EXPECT_DOUBLE_EQ(RtnDouble(4), 1.0);
  EXPECT_EQ(RtnLong(5), 1);
  // An error that is already set does not silence later ones: the three failed fetches each add
  // their message, in call order.
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES3] Function RtnLexeme received a request from function probe for argument #3 which is "
            "non-existent\n"
            "[ARGACCES3] Function RtnDouble received a request from function probe for argument #4 which is "
            "non-existent\n"
            "[ARGACCES3] Function RtnLong received a request from function probe for argument #5 which is "
            "non-existent\n");
  ExpectBothFlags(true);
}

TEST_F(ArgumentTest, TypedAccessorsConvertNumbersAndRejectOtherTypes) {
  Call({Flt(-2.7), Int(3), Sym("sym"), Str("str"), Ins("ins"), Flt(1e20), Flt(-1e20)});
  // Conversion to integer cuts towards zero, so -2.7 becomes -2 and not the rounded -3. The same
  // argument read through RtnDouble keeps its fraction.
  EXPECT_EQ(RtnLong(1), -2);
  EXPECT_DOUBLE_EQ(RtnDouble(2), 3.0);
  EXPECT_DOUBLE_EQ(RtnDouble(1), -2.7);
  EXPECT_EQ(RtnLong(2), 3);
  EXPECT_STREQ(RtnLexeme(3), "sym");
  EXPECT_STREQ(RtnLexeme(4), "str");
  EXPECT_STREQ(RtnLexeme(5), "ins");
  // Floats outside the 32-bit range saturate instead of overflowing.
  EXPECT_EQ(RtnLong(6), INT32_MAX);
  // In C++, converting a double outside the integer's range is undefined, so the limits have to be
  // applied before the cast. Here -1e20 ends at the lowest 32-bit value.
  EXPECT_EQ(RtnLong(7), INT32_MIN);
  EXPECT_EQ(Captured(WERROR), "");
  ExpectBothFlags(false);

  // Lexemes and numbers are not converted into each other: the integer 3 is not rendered as text,
  // and neither a symbol nor a string is parsed as a number. The fallbacks are the same as for a
  // missing argument.
  EXPECT_EQ(RtnLexeme(2), nullptr);
  EXPECT_DOUBLE_EQ(RtnDouble(3), 1.0);
  EXPECT_EQ(RtnLong(4), 1);
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES6] Function RtnLexeme received a request from function probe for argument #2 which is not of "
            "type symbol, string, or instance name\n"
            "[ARGACCES6] Function RtnDouble received a request from function probe for argument #3 which is not of "
            "type number\n"
            "[ARGACCES6] Function RtnLong received a request from function probe for argument #4 which is not of "
            "type number\n");
  ExpectBothFlags(true);
}

// Goes through the evaluator instead of Call. EvaluateExpression makes the function node current
// while its routine runs, so RtnLexeme(1) inside LexemeLength finds the argument of that node
// although the test itself leaves the current expression null.
TEST_F(ArgumentTest, RoutineReadsItsArgumentsDuringEvaluation) {
  expr *good = CallOf("lexeme-length");
  good->argList = Str("four");
  expr *bad = CallOf("lexeme-length");
  bad->argList = Int(5);
  SetCurrentExpression(nullptr);
  ResetFlags();

  DATA_VALUE result;
  EvaluateExpression(good, &result);
  ASSERT_EQ(result.type, INTEGER);
  EXPECT_EQ(ValueToInteger(result.value), 4);
  ExpectBothFlags(false);

  EvaluateExpression(bad, &result);
  ASSERT_EQ(result.type, INTEGER);
  // The routine completes and its -1 is stored as a normal integer, yet both flags are up. The
  // type of the result therefore does not tell whether the call succeeded.
  EXPECT_EQ(ValueToInteger(result.value), -1);
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES6] Function RtnLexeme received a request from function lexeme-length for argument #1 which is "
            "not of type symbol, string, or instance name\n");
  ExpectBothFlags(true);
  // These trees were never stored in call_, so TearDown would not release them.
  FreeExpression(good);
  FreeExpression(bad);
}

TEST_F(ArgumentTest, CheckArgumentTypeAcceptsConvertsOrRejects) {
  struct Case {
    const char *label;
    int expected;
    // A maker rather than a finished node, because Call takes ownership and each row needs a fresh
    // node. Lambdas without captures convert to this plain function pointer.
    expr *(*make)();
    int accepted;
    // The type left in the record, which is checked for rejected rows too: a refused argument
    // still shows its own type.
    int resultType;
    const char *message; // ARGACCES 5 words, or "" for none
  };
  // Instance names pass where symbols are wanted and symbols pass where instance names are wanted,
  // but a string does not pass as a symbol, nor a symbol as a string. Accepted arguments keep
  // their own type: an instance name given for SYMBOL stays INSTANCE_NAME. The last row is refused
  // and raises the flags without any message.
  const Case cases[] = {
      {"same type", SYMBOL, [] { return Sym("a"); }, 1, SYMBOL, ""},
      {"number given integer", INTEGER_OR_FLOAT, [] { return Int(1); }, 1, INTEGER, ""},
      {"number given float", INTEGER_OR_FLOAT, [] { return Flt(1.5); }, 1, FLOAT, ""},
      {"number given symbol", INTEGER_OR_FLOAT, [] { return Sym("a"); }, 0, SYMBOL, "integer or float"},
      {"lexeme given string", SYMBOL_OR_STRING, [] { return Str("a"); }, 1, STRING, ""},
      {"lexeme given instance name", SYMBOL_OR_STRING, [] { return Ins("a"); }, 1, INSTANCE_NAME, ""},
      {"lexeme given integer", SYMBOL_OR_STRING, [] { return Int(1); }, 0, INTEGER, "symbol or string"},
      {"symbol given instance name", SYMBOL, [] { return Ins("a"); }, 1, INSTANCE_NAME, ""},
      {"instance name given symbol", INSTANCE_NAME, [] { return Sym("a"); }, 1, SYMBOL, ""},
      {"instance given symbol", INSTANCE_OR_INSTANCE_NAME, [] { return Sym("a"); }, 1, SYMBOL, ""},
      {"instance given instance name", INSTANCE_OR_INSTANCE_NAME, [] { return Ins("a"); }, 1, INSTANCE_NAME, ""},
      {"instance given string", INSTANCE_OR_INSTANCE_NAME, [] { return Str("a"); }, 0, STRING,
       "instance address or instance name"},
      {"string given symbol", STRING, [] { return Sym("a"); }, 0, SYMBOL, "string"},
      {"symbol given string", SYMBOL, [] { return Str("a"); }, 0, STRING, "symbol"},
      {"float given symbol", FLOAT, [] { return Sym("a"); }, 0, SYMBOL, "float"},
      {"integer given string", INTEGER, [] { return Str("a"); }, 0, STRING, "integer"},
      {"multifield given symbol", MULTIFIELD, [] { return Sym("a"); }, 0, SYMBOL, "multifield"},
      {"instance address given symbol", INSTANCE_ADDRESS, [] { return Sym("a"); }, 0, SYMBOL, "instance address"},
      {"instance name given string", INSTANCE_NAME, [] { return Str("a"); }, 0, STRING, "instance name"},
      {"other code", FACT_ADDRESS, [] { return Sym("a"); }, 0, SYMBOL, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The integer 0 fills position 1 so that the checked argument sits at position 2, the number
    // the message must show.
    Call({Int(0), c.make()});
    DATA_VALUE value;
    EXPECT_EQ(CheckArgumentType("probe", 2, c.expected, &value), c.accepted);
    EXPECT_EQ(value.type, c.resultType);
    std::string expectedMessage =
        *c.message ? std::string("[ARGACCES5] Function probe expected argument #2 to be of type ") + c.message + "\n"
                   : "";
    EXPECT_EQ(Captured(WERROR), expectedMessage);
    ExpectBothFlags(c.accepted == 0);
  }
}

TEST_F(ArgumentTest, CheckArgumentTypeConvertsBetweenIntegerAndFloat) {
  Call({Int(5), Flt(-2.7), Flt(3e12)});
  DATA_VALUE value;
  ASSERT_EQ(CheckArgumentType("probe", 1, FLOAT, &value), 1);
  ASSERT_EQ(value.type, FLOAT);
  EXPECT_DOUBLE_EQ(ValueToDouble(value.value), 5.0);
  ASSERT_EQ(CheckArgumentType("probe", 2, INTEGER, &value), 1);
  ASSERT_EQ(value.type, INTEGER);
  EXPECT_EQ(ValueToInteger(value.value), -2);
  ASSERT_EQ(CheckArgumentType("probe", 3, INTEGER, &value), 1);
  EXPECT_EQ(ValueToInteger(value.value), INT32_MAX);
  ExpectBothFlags(false);
}

TEST_F(ArgumentTest, CheckArgumentTypeStopsWhenEvaluationFails) {
  Call({CallOf("failing")});
  DATA_VALUE value;
  // The routine leaves the symbol FALSE, which is no integer, yet no type message appears. The
  // evaluation failure ends the check before the type is compared, so the user is not told about a
  // second, misleading problem.
  EXPECT_EQ(CheckArgumentType("probe", 1, INTEGER, &value), 0);
  EXPECT_EQ(Captured(WERROR), "");
  ExpectBothFlags(true);

  ResetFlags();
  EXPECT_EQ(CheckArgumentType("probe", 2, INTEGER, &value), 0);
  // The message names RtnUnknown, which shows that CheckArgumentType fetches the argument through
  // that accessor.
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES3] Function RtnUnknown received a request from function probe for argument #2 which is "
            "non-existent\n");
}

TEST_F(ArgumentTest, NumericArgumentTakesConstantsEvaluatesCallsAndRejectsOthers) {
  Call({Int(4), CallOf("half"), Sym("x")});
  DATA_VALUE value;
  // The node is passed directly; the final number serves the message. With the fourth parameter
  // false an integer stays an integer, and with true the same 4 comes back as 4.0.
  EXPECT_EQ(NumericArgument(ArgumentExpression(1), "probe", &value, false, 1), 1);
  EXPECT_EQ(value.type, INTEGER);
  EXPECT_EQ(NumericArgument(ArgumentExpression(1), "probe", &value, true, 1), 1);
  ASSERT_EQ(value.type, FLOAT);
  EXPECT_DOUBLE_EQ(ValueToDouble(value.value), 4.0);
  EXPECT_EQ(NumericArgument(ArgumentExpression(2), "probe", &value, true, 2), 1);
  ASSERT_EQ(value.type, FLOAT);
  EXPECT_DOUBLE_EQ(ValueToDouble(value.value), 0.5);
  ExpectBothFlags(false);

  EXPECT_EQ(NumericArgument(ArgumentExpression(3), "probe", &value, true, 3), 0);
  // On rejection the record is overwritten with the integer 0, even though floats were asked for,
  // so the symbol x does not leak into later arithmetic.
  ASSERT_EQ(value.type, INTEGER);
  EXPECT_EQ(ValueToInteger(value.value), 0);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function probe expected argument #3 to be of type integer or float\n");
  ExpectBothFlags(true);

  ResetFlags();
  // A null node is reported as a wrong type, not as a non-existent argument, because no fetch by
  // position takes place.
  EXPECT_EQ(NumericArgument(nullptr, "probe", &value, false, 4), 0);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function probe expected argument #4 to be of type integer or float\n");
}

// Both the symbol t and the string T select the default, so neither letter case nor type matters.
// Numbers are turned into text, 7 into "7" and 2.0 into "2.0". An external address gives null
// without a message, which leaves the report to the caller.
TEST_F(ArgumentTest, LogicalNameArgumentMapsTToTheDefault) {
  Call({Sym("t"), Str("T"), Str("out"), Int(7), Flt(2.0), Ins("name"), CallOf("address")});
  EXPECT_STREQ(LogicalNameArgument(1, "stdout"), "stdout");
  EXPECT_STREQ(LogicalNameArgument(2, "stdout"), "stdout");
  EXPECT_STREQ(LogicalNameArgument(3, "stdout"), "out");
  EXPECT_STREQ(LogicalNameArgument(4, "stdout"), "7");
  EXPECT_STREQ(LogicalNameArgument(5, "stdout"), "2.0");
  EXPECT_STREQ(LogicalNameArgument(6, "stdout"), "name");
  EXPECT_EQ(LogicalNameArgument(7, "stdout"), nullptr);
  EXPECT_EQ(Captured(WERROR), "");
}

// Strings and symbols both serve as file names. A refused argument is reported but evaluation is
// not stopped, so a caller that must fail has to act on the null itself.
TEST_F(ArgumentTest, FileNameArgumentReportsWithoutSettingFlags) {
  Call({Str("a.txt"), Sym("b.txt"), Int(3)});
  EXPECT_STREQ(FileNameArgument("probe", 1), "a.txt");
  EXPECT_STREQ(FileNameArgument("probe", 2), "b.txt");
  EXPECT_EQ(FileNameArgument("probe", 3), nullptr);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function probe expected argument #3 to be of type file name\n");
  ExpectBothFlags(false);
}

// The message uses the name passed in, undefrule, although the current call is probe. A string is
// refused even when its text equals that of an accepted symbol.
TEST_F(ArgumentTest, ConstructNameArgumentWantsExactlyOneSymbol) {
  Call({Sym("rule-1")});
  EXPECT_STREQ(ConstructNameArgument("undefrule", "defrule name"), "rule-1");
  Call({Str("rule-1")});
  EXPECT_EQ(ConstructNameArgument("undefrule", "defrule name"), nullptr);
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function undefrule expected argument #1 to be of type defrule name\n");
  // Zero and two arguments both break the exact count. The count is checked before the type, so
  // only the count message appears.
  for (bool none : {true, false}) {
    if (none) {
      Call({});
    } else {
      Call({Sym("a"), Sym("b")});
    }
    EXPECT_EQ(ConstructNameArgument("undefrule", "defrule name"), nullptr);
    EXPECT_EQ(Captured(WERROR), "[ARGACCES4] Function undefrule expected exactly 1 argument(s)\n");
  }
}

TEST_F(ArgumentTest, ReportsUseTheirDocumentedTexts) {
  ReportOpenFailure("open", "missing.txt");
  EXPECT_EQ(Captured(WERROR), "[ARGACCES2] Function open was unable to open file missing.txt.\n");
  ClearCaptured();
  // The type words are printed as given, so any description can be used, including one that is not
  // a type name.
  ReportArgumentType("probe", 2, "lexeme");
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function probe expected argument #2 to be of type lexeme\n");

  struct Case {
    int position;
    const char *words;
  };
  const Case cases[] = {{1, "symbol or string"}, {2, "integer"}, {3, "integer"}, {4, "non-void return value"}};
  for (const Case &c : cases) {
    ClearCaptured();
    ReportArgumentTypeByRestriction("probe", c.position);
    EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function probe expected argument #" + std::to_string(c.position) +
                                    " to be of type " + c.words + "\n");
  }
  ClearCaptured();
  // A name that is not registered has no restriction text to take words from, and the report
  // prints nothing.
  ReportArgumentTypeByRestriction("not-registered", 1);
  EXPECT_EQ(Captured(WERROR), "");
  // None of the report functions raised a flag; stopping the evaluation is up to their callers.
  ExpectBothFlags(false);
}

} // namespace
