// The evaluator: return-letter conversion, the flags, variables, entity
// types, name resolution and calls by name with text arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/values.h"
#include "eval_fixture.h"

namespace {

using evaltest::EvalFixture;

// Registered twice, as b5 and as i5. The same 5 comes back as TRUE under b and as the integer 5
// under i, so the return letter decides the conversion and not the routine.
int ReturnFive() { return 5; }
int ReturnZero() { return 0; }
char ReturnX() { return 'x'; }
long ReturnLong() { return 123456L; }
double ReturnDouble() { return 2.5; }
float ReturnFloat() { return 0.5f; }
// One atom serves the letters s, w and o, which label it as string, symbol and instance name.
symbolHashNode *ReturnText() { return InternSymbol("text"); }
// An arbitrary address that is only compared, never read through.
void *ReturnAddress() { return reinterpret_cast<void *>(0x1000); }
// A routine without a result leaves nothing to show that it ran, so it counts its calls. The
// counter outlives a test and has to be set to 0 before use.
int voidCalls = 0;
void ReturnNothing() { ++voidCalls; }
// Fills the caller's record with the name the routine was called by.
void FillWithCallName(DATA_VALUE *result) {
  result->type = STRING;
  result->value = FunctionOf(GetCurrentExpression())->callName;
}

// Adds one function per return letter to the shared fixture. The routines are trivial, so a wrong
// result points to the evaluator's conversion.
class EvaluatorTest : public EvalFixture {
protected:
  void SetUp() override {
    EvalFixture::SetUp();
    const FunctionRow rows[] = {
        {.name = "b5", .returns = 'b', .routine = AsRoutine(ReturnFive), .impl = "B5"},
        {.name = "b0", .returns = 'b', .routine = AsRoutine(ReturnZero), .impl = "B0"},
        {.name = "cx", .returns = 'c', .routine = AsRoutine(ReturnX), .impl = "Cx"},
        {.name = "i5", .returns = 'i', .routine = AsRoutine(ReturnFive), .impl = "I5"},
        {.name = "long", .returns = 'l', .routine = AsRoutine(ReturnLong), .impl = "Long"},
        {.name = "dbl", .returns = 'd', .routine = AsRoutine(ReturnDouble), .impl = "Dbl"},
        {.name = "flt", .returns = 'f', .routine = AsRoutine(ReturnFloat), .impl = "Flt"},
        {.name = "str", .returns = 's', .routine = AsRoutine(ReturnText), .impl = "Str"},
        {.name = "wsym", .returns = 'w', .routine = AsRoutine(ReturnText), .impl = "Wsym"},
        {.name = "iname", .returns = 'o', .routine = AsRoutine(ReturnText), .impl = "Iname"},
        {.name = "addr", .returns = 'a', .routine = AsRoutine(ReturnAddress), .impl = "Addr"},
        {.name = "iaddr", .returns = 'x', .routine = AsRoutine(ReturnAddress), .impl = "Iaddr"},
        {.name = "nothing", .returns = 'v', .routine = AsRoutine(ReturnNothing), .impl = "Nothing"},
        {.name = "record-j", .returns = 'j', .routine = AsRoutine(FillWithCallName), .impl = "RecordJ"},
        {.name = "record-k", .returns = 'k', .routine = AsRoutine(FillWithCallName), .impl = "RecordK"},
        {.name = "record-m", .returns = 'm', .routine = AsRoutine(FillWithCallName), .impl = "RecordM"},
        {.name = "record-n", .returns = 'n', .routine = AsRoutine(FillWithCallName), .impl = "RecordN"},
        {.name = "record-u", .returns = 'u', .routine = AsRoutine(FillWithCallName), .impl = "RecordU"},
    };
    // Needs the engine made by the base SetUp, so that call has to stay first.
    RegisterFunctionRows(rows);
  }

  DATA_VALUE Evaluate(const char *text) {
    DATA_VALUE result;
    expr *parsed = Parse(text);
    EXPECT_NE(parsed, nullptr) << text;
    // A parse failure is recorded but does not stop the helper; the null tree then evaluates to
    // FALSE. The tree is freed before the record is returned, and the flags are left as the
    // evaluation set them, for the caller to check.
    EvaluateExpression(parsed, &result);
    FreeExpression(parsed);
    return result;
  }
};

TEST_F(EvaluatorTest, ReturnLettersConvertResults) {
  struct Case {
    const char *call;
    int type;
    std::string text; // symbol text or number printed by the test
  };
  const Case cases[] = {
      {"(b5)", SYMBOL, "TRUE"},      {"(b0)", SYMBOL, "FALSE"},
      {"(cx)", SYMBOL, "x"},         {"(i5)", INTEGER, "5"},
      {"(long)", INTEGER, "123456"}, {"(dbl)", FLOAT, "2.5"},
      {"(flt)", FLOAT, "0.5"},       {"(str)", STRING, "text"},
      {"(wsym)", SYMBOL, "text"},    {"(iname)", INSTANCE_NAME, "text"},
  };
  for (const Case &c : cases) {
    DATA_VALUE result = Evaluate(c.call);
    // Has to stop the test on a mismatch, because the type decides which accessor may read the
    // value below.
    ASSERT_EQ(result.type, c.type) << c.call;
    std::string text;
    if (c.type == INTEGER) {
      text = std::to_string(ValueToInteger(result.value));
    } else if (c.type == FLOAT) {
      // std::to_string gives 2.500000, and the first three characters are 2.5. This fits only
      // values with one digit before the point and one decimal.
      text = std::to_string(ValueToDouble(result.value)).substr(0, 3);
    } else {
      text = ValueToString(result.value);
    }
    EXPECT_EQ(text, c.text) << c.call;
  }

  DATA_VALUE address = Evaluate("(addr)");
  EXPECT_EQ(address.type, EXTERNAL_ADDRESS);
  EXPECT_EQ(address.value, reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(Evaluate("(iaddr)").type, INSTANCE_ADDRESS);

  voidCalls = 0;
  DATA_VALUE nothing = Evaluate("(nothing)");
  EXPECT_EQ(voidCalls, 1);
  EXPECT_EQ(nothing.type, RVOID);
  // A void result still holds the FALSE atom, so code that reads the value without looking at the
  // type does not meet null.
  EXPECT_EQ(nothing.value, FalseSymbol());
  EXPECT_FALSE(GetEvaluationError());
}

TEST_F(EvaluatorTest, ResultRecordLettersKeepWhatTheRoutineStored) {
  // j, k, m, n and u routines fill the record themselves: nothing is
  // converted, and the routine runs as the current call.
  for (const char *name : {"record-j", "record-k", "record-m", "record-n", "record-u"}) {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // while Evaluate parses it.
    DATA_VALUE result = Evaluate((std::string("(") + name + ")").c_str());
    ASSERT_EQ(result.type, STRING) << name;
    EXPECT_STREQ(ValueToString(result.value), name);
  }
  // Nested inside another call, the inner record is the outer argument.
  EXPECT_EQ(ValueToInteger(Evaluate("(count-args (record-m) (record-u) (b0))").value), 3);
  EXPECT_FALSE(GetEvaluationError());
}

// The return value reports the state of the error flag, not a failure of this evaluation: the same
// null expression gives 0 with the flag down and 1 with it up.
TEST_F(EvaluatorTest, NullExpressionIsFalseAndLeavesFlags) {
  DATA_VALUE result;
  EXPECT_EQ(EvaluateExpression(nullptr, &result), 0);
  EXPECT_EQ(result.type, SYMBOL);
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_FALSE(GetHaltExecution());

  SetEvaluationError(1);
  EXPECT_EQ(EvaluateExpression(nullptr, &result), 1);
  EXPECT_TRUE(GetEvaluationError());
}

// The link between the flags goes one way: raising the error raises halt, but lowering it leaves
// halt up. Starting afresh therefore takes two calls.
TEST_F(EvaluatorTest, EvaluationErrorSetsHaltButClearingKeepsIt) {
  SetEvaluationError(1);
  EXPECT_TRUE(GetHaltExecution());
  SetEvaluationError(0);
  EXPECT_FALSE(GetEvaluationError());
  EXPECT_TRUE(GetHaltExecution());
  SetHaltExecution(0);
  EXPECT_FALSE(GetHaltExecution());
}

TEST_F(EvaluatorTest, CurrentExpressionIsTheCallWhileItRuns) {
  expr *call = Parse("(count-args a b)");
  DATA_VALUE result;
  EvaluateExpression(call, &result);
  EXPECT_EQ(ValueToInteger(result.value), 2);
  // While the routine ran, the current expression was the call, or it could not have counted a and
  // b. Afterwards the evaluator puts back the earlier value, here null.
  EXPECT_EQ(GetCurrentExpression(), nullptr);
  FreeExpression(call);
}

// A variable lookup returns 0 for a name it does not know, and otherwise fills the record and
// returns 1. Only x is bound, so y still takes the unbound path.
int LookupBoundX(symbolHashNode *name, DATA_VALUE *result) {
  if (std::strcmp(name->contents, "x") != 0)
    return 0;
  result->type = INTEGER;
  result->value = InternInteger(99);
  return 1;
}

TEST_F(EvaluatorTest, UnboundVariableReportsAndFails) {
  expr *variable = NewExpression(SF_VARIABLE, InternSymbol("x"));
  DATA_VALUE result;
  // No lookup is installed yet, and the variable is treated as unbound: the call reports it,
  // raises the flags and leaves FALSE in the record.
  EXPECT_EQ(EvaluateExpression(variable, &result), 1);
  EXPECT_EQ(result.value, FalseSymbol());
  EXPECT_EQ(Errors(), "[EVALUATN1] Variable x is unbound\n");
  EXPECT_TRUE(GetHaltExecution());

  // Without this the stale error would show up in the next return value. The halt flag stays
  // raised, and the variable is evaluated all the same.
  SetEvaluationError(0);
  evaltest::capturedErrors.clear();
  CurrentEngine().evaluation.lookupVariable = LookupBoundX;
  EXPECT_EQ(EvaluateExpression(variable, &result), 0);
  EXPECT_EQ(result.type, INTEGER);
  EXPECT_EQ(ValueToInteger(result.value), 99);

  // Multifield variables go through the same lookup, and the message shows the bare name without
  // the $? prefix.
  expr *other = NewExpression(MF_VARIABLE, InternSymbol("y"));
  EXPECT_EQ(EvaluateExpression(other, &result), 1);
  EXPECT_EQ(Errors(), "[EVALUATN1] Variable y is unbound\n");
  FreeExpression(variable);
  FreeExpression(other);
}

int entityEvaluations = 0;
int EvaluateEntityValue(void *value, DATA_VALUE *result) {
  ++entityEvaluations;
  // The node is the current expression while its entity function runs, just as for a function
  // call, and the function receives the value stored in that node.
  EXPECT_EQ(GetCurrentExpression()->value, value);
  result->type = INTEGER;
  // The pointer is used as a plain number and never followed: a node holding 17 yields the integer
  // 17.
  result->value = InternInteger(static_cast<int32_t>(reinterpret_cast<intptr_t>(value)));
  return 1;
}

TEST_F(EvaluatorTest, EntityTypesEvaluateOrCopy) {
  // The braces zero all members, so callbacks that are not set below are null.
  entityRecord evaluated{};
  evaluated.name = "TEST_EVALUATED";
  evaluated.flags = 70;
  evaluated.evaluateFunction = EvaluateEntityValue;
  entityRecord copied{};
  copied.name = "TEST_COPIED";
  // The copy bit is combined with the type code in one word. It tells the evaluator to hand over
  // the node's type and value as they are, so this record needs no evaluate function.
  copied.flags = 71 | ENTITY_COPY_TO_EVALUATE;
  RegisterEntityType(&evaluated, 70);
  RegisterEntityType(&copied, 71);
  // The table holds the registered pointer itself and not a copy, so the record must stay alive
  // while nodes of its type are evaluated. Free and negative codes both give null.
  EXPECT_EQ(EntityRecord(70), &evaluated);
  EXPECT_EQ(EntityRecord(72), nullptr);
  EXPECT_EQ(EntityRecord(-1), nullptr);

  entityEvaluations = 0;
  expr node{70, reinterpret_cast<void *>(intptr_t{17}), nullptr, nullptr};
  DATA_VALUE result;
  EvaluateExpression(&node, &result);
  EXPECT_EQ(entityEvaluations, 1);
  EXPECT_EQ(ValueToInteger(result.value), 17);
  EXPECT_EQ(GetCurrentExpression(), nullptr);

  expr copy{71, &copied, nullptr, nullptr};
  EvaluateExpression(&copy, &result);
  EXPECT_EQ(result.type, 71);
  EXPECT_EQ(result.value, &copied);
  // Still 1 from the first node: copying ran no entity function.
  EXPECT_EQ(entityEvaluations, 1);
}

// The value of a multifield node points to a whole record, not to the segment. Bounds are
// zero-based and inclusive, so 1 to 2 selects the last two of three fields. The result refers to
// the same segment with the same bounds, and no fields are copied.
TEST_F(EvaluatorTest, MultifieldNodeYieldsItsWindow) {
  multifield *segment = NewMultifield(3);
  for (int i = 0; i < 3; ++i) {
    SetMFType(segment, i, SYMBOL);
    SetMFValue(segment, i, InternSymbol("f"));
  }
  DATA_VALUE held;
  held.type = MULTIFIELD;
  held.value = segment;
  held.begin = 1;
  held.end = 2;
  expr node{MULTIFIELD, &held, nullptr, nullptr};
  DATA_VALUE result;
  EvaluateExpression(&node, &result);
  EXPECT_EQ(result.type, MULTIFIELD);
  EXPECT_EQ(result.value, segment);
  EXPECT_EQ(result.begin, 1);
  EXPECT_EQ(result.end, 2);
  FreeMultifield(segment);
}

// The atom each kind of node below yields: made at a deeper evaluation
// depth than the one it is read at.
void *probeAtom = nullptr;
// Function, entity and variable lookup all hand out this one atom, so the test can compare the
// paths with identical checks.
void ReturnProbe(DATA_VALUE *result) {
  result->type = INTEGER;
  result->value = probeAtom;
}
int EvaluateProbe(void *, DATA_VALUE *result) {
  ReturnProbe(result);
  return 1;
}
int LookupProbe(symbolHashNode *, DATA_VALUE *result) {
  ReturnProbe(result);
  return 1;
}

// Each kind of node must yield the atom unchanged, lower its recorded depth from 5 to the reading
// depth 2, and leave the call nesting and the current expression as they were. A path that skipped
// the lowering would leave the atom marked with a depth the evaluation has already left.
TEST_F(EvaluatorTest, EveryNodeKindLowersItsAtomToTheCurrentDepthAndUnwinds) {
  const FunctionRow rows[] = {{.name = "probe", .returns = 'u', .routine = AsRoutine(ReturnProbe), .impl = "Probe"}};
  RegisterFunctionRows(rows);
  entityRecord probeEntity{};
  probeEntity.name = "TEST_PROBE";
  probeEntity.flags = 73;
  probeEntity.evaluateFunction = EvaluateProbe;
  RegisterEntityType(&probeEntity, 73);
  CurrentEngine().evaluation.lookupVariable = LookupProbe;

  struct Case {
    const char *kind;
    int type;
    void *value;  // nullptr: the probe atom itself
  };
  const Case cases[] = {
      {"constant", INTEGER, nullptr},
      {"function call", FCALL, LookupFunction("probe")},
      {"entity", 73, nullptr},
      {"variable", SF_VARIABLE, InternSymbol("v")},
  };
  // Incremented before use, so the rows intern 5001 to 5004. Using one number again could return
  // an atom already lowered to 2, and the check for depth 5 would fail.
  int32_t number = 5000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // The depth at interning time is what the atom records, so it has to be set before
    // InternInteger and lowered only afterwards.
    SetEvaluationDepth(5);
    auto *atom = InternInteger(++number);
    ASSERT_EQ(AtomDepth(atom), 5);
    probeAtom = atom;
    SetEvaluationDepth(2);
    // The cast is required because brace initialisation does not allow narrowing an int.
    expr node{static_cast<int16_t>(c.type), c.value == nullptr ? atom : c.value, nullptr, nullptr};
    DATA_VALUE result;
    EXPECT_EQ(EvaluateExpression(&node, &result), 0);
    EXPECT_EQ(result.type, INTEGER);
    EXPECT_EQ(result.value, atom);
    EXPECT_EQ(AtomDepth(atom), 2);
    EXPECT_EQ(CurrentEngine().evaluation.callNesting, 0);
    EXPECT_EQ(GetCurrentExpression(), nullptr);
  }
  SetEvaluationDepth(0);
  EXPECT_EQ(Errors(), "");
}

// Only the addresses of the markers matter; they show which lookup supplied the value.
int deffunctionMarker = 0;
int genericMarker = 0;
void *FindDeffunction(const char *name) { return std::strcmp(name, "df") == 0 ? &deffunctionMarker : nullptr; }
// Knows df, which the deffunction lookup knows too, and count-args, which is also a registered
// function. Each overlap tests one step of the precedence.
void *FindGeneric(const char *name) {
  return (std::strcmp(name, "df") == 0 || std::strcmp(name, "count-args") == 0) ? &genericMarker : nullptr;
}

TEST_F(EvaluatorTest, ResolveFunctionNamePrefersDeffunctionThenGeneric) {
  expr node{};
  EXPECT_EQ(ResolveFunctionName("count-args", &node), 1);
  EXPECT_EQ(node.type, FCALL);
  EXPECT_EQ(ResolveFunctionName("no-such-function", &node), 0);
  // A failed lookup overwrites the FCALL left by the previous one, so the node does not keep a
  // stale target.
  EXPECT_EQ(node.type, RVOID);
  EXPECT_EQ(FunctionReferenceNode("no-such-function"), nullptr);

  CurrentEngine().evaluation.lookupDeffunction = FindDeffunction;
  CurrentEngine().evaluation.lookupGeneric = FindGeneric;
  // Both lookups know df and the deffunction wins, giving PCALL. Below, count-args exists as a
  // generic and as a registered function, and the generic wins with GCALL.
  ResolveFunctionName("df", &node);
  EXPECT_EQ(node.type, PCALL);
  EXPECT_EQ(node.value, &deffunctionMarker);
  expr *reference = FunctionReferenceNode("count-args");
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->type, GCALL);
  EXPECT_EQ(reference->value, &genericMarker);
  // FunctionReferenceNode returns an allocated node that the caller frees, while
  // ResolveFunctionName fills one the caller supplies.
  FreeExpression(reference);
}

TEST_F(EvaluatorTest, CallFunctionByNameWithConstantArguments) {
  DATA_VALUE result;
  SetEvaluationError(1); // a stale failure from an earlier command
  // Returns 0 despite the stale error, so the flags are cleared before the call starts. The text
  // holds five constants: a symbol, a string whose space does not split it, an integer, a float
  // and an instance name.
  EXPECT_EQ(CallFunctionByName("count-args", "a \"b c\" 1 2.5 [inst]", &result), 0);
  EXPECT_EQ(result.type, INTEGER);
  EXPECT_EQ(ValueToInteger(result.value), 5);
  EXPECT_FALSE(GetHaltExecution());

  EXPECT_EQ(CallFunctionByName("count-args", "", &result), 0);
  EXPECT_EQ(ValueToInteger(result.value), 0);
  // A null argument text means a call without arguments.
  EXPECT_EQ(CallFunctionByName("count-args", nullptr, &result), 0);
  EXPECT_EQ(ValueToInteger(result.value), 0);
  EXPECT_EQ(Errors(), "");
}

// Nested calls and variables are refused, because only constants may appear in the argument text.
// The failure returns 1 and leaves FALSE in the record.
TEST_F(EvaluatorTest, CallFunctionByNameErrors) {
  DATA_VALUE result;
  EXPECT_EQ(CallFunctionByName("count-args", "a (b)", &result), 1);
  EXPECT_EQ(Errors(), "[EXPRNPSR7] Only constant arguments allowed for external function call.\n");
  EXPECT_EQ(result.value, FalseSymbol());

  // The argument source is closed again after the failure.
  evaltest::capturedErrors.clear();
  EXPECT_EQ(CallFunctionByName("count-args", "?x", &result), 1);
  EXPECT_EQ(Errors(), "[EXPRNPSR7] Only constant arguments allowed for external function call.\n");
  EXPECT_EQ(CallFunctionByName("count-args", "x y", &result), 0);
  EXPECT_EQ(ValueToInteger(result.value), 2);

  evaltest::capturedErrors.clear();
  // Set to a type the failure must not leave behind, so the later check proves that the record is
  // written when the name is unknown.
  result.type = INTEGER;
  EXPECT_EQ(CallFunctionByName("missing-fn", "1", &result), 1);
  EXPECT_EQ(Errors(), "[EVALUATN2] No function, generic function or deffunction of name missing-fn exists for "
                      "external call.\n");
  EXPECT_EQ(result.type, SYMBOL);
  EXPECT_EQ(result.value, FalseSymbol());
}

TEST_F(EvaluatorTest, CallFunctionByNameReportsRoutineErrors) {
  DATA_VALUE result;
  EXPECT_EQ(CallFunctionByName("(set-evaluation-error)", "", &result), 1);
  EXPECT_EQ(result.value, FalseSymbol());
  // The next call starts with cleared flags.
  EXPECT_EQ(CallFunctionByName("b5", "", &result), 0);
  EXPECT_EQ(result.value, TrueSymbol());
  EXPECT_FALSE(GetHaltExecution());
}

using EvaluatorDeathTest = EvaluatorTest;

TEST_F(EvaluatorDeathTest, DuplicateEntityRegistrationIsFatal) {
  // This style runs the death statement in a freshly started process that executes the test from
  // the beginning, so the child repeats SetUp and the first registration before it reaches the
  // duplicate.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  entityRecord record{};
  record.name = "TEST_DUPLICATE";
  record.flags = 75;
  RegisterEntityType(&record, 75);
  // Registering a code that is taken ends the process with status 1 instead of returning an error,
  // so each type code must be registered once per engine.
  EXPECT_EXIT(RegisterEntityType(&record, 75), ::testing::ExitedWithCode(1), "");
}

TEST_F(EvaluatorDeathTest, UnregisteredEntityCodeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No record is registered for code 76. EntityRecord answers null for such a code, but evaluating
  // a node that has it ends the process.
  expr node{76, nullptr, nullptr, nullptr};
  DATA_VALUE result;
  EXPECT_EXIT(EvaluateExpression(&node, &result), ::testing::ExitedWithCode(1), "");
}

} // namespace
