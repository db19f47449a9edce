// Control-flow functions, top-level bind, procedure frames and the parse
// errors of the procedural functions, run from text in a fresh engine.
#include <gtest/gtest.h>

#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"

namespace {

// The sum is registered as 'l'. LoopsRunTheirBodies uses it to compute the range end 2147483647
// from 2147483646 and 1 at run time instead of writing it as a literal.
long AddFunction() { return static_cast<long>(RtnLong(1)) + RtnLong(2); }
// The comparison is strict, so equal arguments give 0. That is why a loop with (t-gt ?i 1) then
// (break) still passes 1 and leaves at 2.
int GreaterFunction() { return RtnLong(1) > RtnLong(2); }
// Prints every argument followed by a blank on "tout".
void EmitFunction() {
  // Arguments are numbered from 1. The blank follows the last value too, so expected outputs end
  // in a blank, as in "1 2 3 ".
  for (int i = 1; i <= ArgumentCount(); i++) {
    DATA_VALUE value;
    RtnUnknown(i, &value);
    PrintValue("tout", &value);
    RouterPrint("tout", " ");
  }
}
// Gives no value at all, which makes it the argument that must be refused with PRCCODE2 in
// FrameErrors.
void NothingFunction() {}
// Raises only the halt flag and prints nothing, so a loop stopped by it must end with FALSE and
// leave WERROR empty.
void HaltFunction() { SetHaltExecution(1); }
// Takes its elements from the argument list of the call being evaluated, so it works only as the
// routine of a call: (t-mf a b) gives (a b).
void MakeMultifieldFunction(DATA_VALUE *result) { StoreValuesInMultifield(result, GetCurrentExpression()->argList, true); }
// Callback for EnterProcFrame. It supplies the end of the PRCCODE6 message, the part that names
// the procedure whose arguments failed.
void ReportDeffunction() { RouterPrint(WERROR, "deffunction foo.\n"); }

// Each return code has to agree with the signature of its routine: 'l' goes with long, 'b' with an
// int truth value, 'v' with no result, and 'm' with a result written through the DATA_VALUE
// pointer.
const FunctionRow kTestRows[] = {
    {.name = "t-add", .returns = 'l', .routine = AsRoutine(AddFunction), .impl = "AddFunction"},
    {.name = "t-gt", .returns = 'b', .routine = AsRoutine(GreaterFunction), .impl = "GreaterFunction"},
    {.name = "t-emit", .returns = 'v', .routine = AsRoutine(EmitFunction), .impl = "EmitFunction"},
    {.name = "t-nothing", .returns = 'v', .routine = AsRoutine(NothingFunction), .impl = "NothingFunction"},
    {.name = "t-halt", .returns = 'v', .routine = AsRoutine(HaltFunction), .impl = "HaltFunction"},
    {.name = "t-mf", .returns = 'm', .routine = AsRoutine(MakeMultifieldFunction), .impl = "MakeMultifieldFunction"},
};

// Offers two ways to run text. Command goes through the top-level path, while ParseBody, Call and
// FreeBody together play the part of a deffunction without defining one, so parameter lists,
// bodies and frames can be checked on their own.
class ProceduralTest : public CaptureTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, because the registrations and captures below build on what
    // it prepares.
    CaptureTest::SetUp();
    RegisterProceduralFunctions();
    InstallProcedurePrimitives();
    RegisterFunctionRows(kTestRows);
    Capture(WERROR);
    Capture("tout");
    // Values to be compared are printed on a stream of their own, so that Print never mixes with
    // what t-emit wrote on "tout".
    Capture("tres");
  }

  // Parses and evaluates one top-level command as the command loop does;
  // returns the printed value, or "<parse error>".
  std::string Command(const std::string &text) {
    OpenStringSource("cmd", text.c_str(), 0);
    expr *call = ParseAtomOrExpression("cmd", nullptr);
    CloseStringSource("cmd");
    // Parsing collects the names of bound variables. They are dropped before the early return
    // below, so that a command that fails to parse leaves none behind for the next one.
    ClearParsedBindNames();
    // Both flags are also cleared ahead of the early return. A flag left by a failed parse would
    // otherwise reach the evaluation of the next command.
    SetEvaluationError(0);
    SetHaltExecution(0);
    if (call == nullptr) return "<parse error>";
    DATA_VALUE result;
    EvaluateExpression(call, &result);
    // The expression is released before the result is printed, so a result must not depend on the
    // expression that produced it.
    FreeExpression(call);
    // The text is taken before FlushBindList drops the top-level variables. That flush is what
    // makes ?x unbound in the command after (bind ?x 7).
    std::string printed = Print(result);
    FlushBindList();
    // Evaluation may leave the flags set, as t-halt or an unbound variable does, and the next
    // command must start without them.
    SetEvaluationError(0);
    SetHaltExecution(0);
    return printed;
  }

  std::string Print(const DATA_VALUE &value) {
    // Clearing first makes the returned text hold this one value and nothing from earlier calls.
    capture::Texts()["tres"].clear();
    PrintValue("tres", &value);
    return Captured("tres");
  }

  // A body with its parameter list, parsed as a construct body where
  // return is allowed.  The text holds "(params) actions...)".
  struct Body {
    // Owned by the Body and released by FreeBody. It can be set even when ParseBody returns false,
    // because the list is read before the actions.
    expr *parameters = nullptr;
    // Symbol of the $? parameter, or null if the list has none. ReadProcBody needs it to resolve
    // uses of that name in the actions.
    symbolHashNode *wildcard = nullptr;
    // A packed expression, released by a different function than the parameter list. It stays null
    // if the body was not parsed.
    expr *actions = nullptr;
    // Number of local variables that ReadProcBody found; RunProcBody must be given the same number
    // for these actions.
    int locals = 0;
  };
  // True only if both the list and the actions were parsed. The caller must use FreeBody in either
  // case, since a failed body can still own its parameter list.
  bool ParseBody(const std::string &text, Body *body) {
    OpenStringSource("body", text.c_str(), 0);
    token theToken;
    int minimum = 0, maximum = 0, error = 0;
    body->parameters =
        ReadParamList("body", &theToken, nullptr, &body->wildcard, &minimum, &maximum, &error, nullptr);
    // The actions are read from the same source and with the same token, so they can follow only a
    // list that was read to its end.
    if (!error) {
      // Allows return while the body is parsed. It is set back to 0 straight afterwards, because a
      // top-level (return 1) must still be refused.
      CurrentEngine().expressionParser.returnContext = 1;
      body->actions = ReadProcBody("deffunction", "body", &theToken, body->parameters, body->wildcard, nullptr,
                                   nullptr, &body->locals, nullptr);
      CurrentEngine().expressionParser.returnContext = 0;
    }
    CloseStringSource("body");
    // A body without actions, as in "())", still yields a non-null expression, so null here means
    // a parse error and not an empty body.
    return !error && body->actions != nullptr;
  }
  void FreeBody(Body *body) {
    // The pointers are not reset, so a Body may be freed only once.
    FreeExpression(body->parameters);
    if (body->actions != nullptr) FreePackedExpression(body->actions);
  }
  // Returns the arguments linked through nextArg, owned by the caller, or null for an empty text.
  expr *ParseArgs(const std::string &text) {
    // The closing parenthesis ends the argument list as in a call.
    std::string source = text + ")";
    OpenStringSource("args", source.c_str(), 0);
    expr *head = nullptr;
    // Points at the link to fill next: for "2 3" the first argument goes into head and the second
    // into the nextArg of the first, with no special case for the start.
    expr **tail = &head;
    int error = 0;
    while (expr *argument = ParseArgument("args", &error)) {
      *tail = argument;
      tail = &argument->nextArg;
    }
    CloseStringSource("args");
    return head;
  }
  // Calls a body the way a deffunction call does; the result stays valid
  // after the frame is gone.
  bool Call(const Body &body, const std::string &arguments, DATA_VALUE *result) {
    expr *args = ParseArgs(arguments);
    // The record lives on this stack while the engine refers to it, so LeaveProcFrame must run
    // before this method returns.
    ProcFrame frame;
    bool entered =
        EnterProcFrame(&frame, args, static_cast<int>(CountArguments(args)), "foo", "deffunction", ReportDeffunction);
    // Entering may fail only together with an evaluation error. A flag left over from an earlier
    // call would break this check, which is why FrameErrors clears the flags between its parts.
    EXPECT_EQ(entered, !GetEvaluationError());
    if (entered) {
      RunProcBody(nullptr, body.actions, body.locals, result, nullptr);
      // A return in the body leaves this flag set so that enclosing loops stop. The call is where
      // it ends; left set, it would cut short whatever runs next.
      SetReturnFlag(0);
      LeaveProcFrame(&frame);
    }
    // The frame was built from these arguments, so they are released only after it is left. If it
    // was never entered there is nothing to leave, but they must still be freed.
    FreeExpression(args);
    return entered;
  }
};

// The rows fix the value when nothing is chosen or run: FALSE for a missing else, an unmatched
// switch and an empty range such as 3 to 1. A case must match in type as well as in number, so 1
// passes over 1.0 and takes the later case 1.
TEST_F(ProceduralTest, ControlFlowValues) {
  struct Case {
    const char *text;
    const char *value;
  } cases[] = {
      {"(if (t-gt 2 1) then a else b)", "a"},
      {"(if (t-gt 1 2) then a else b)", "b"},
      {"(if (t-gt 1 2) then a)", "FALSE"},
      {"(if x then)", "FALSE"},
      {"(progn)", "FALSE"},
      {"(progn 1 2 3)", "3"},
      {"(switch 2 (case 1 then one) (case 2 then two))", "two"},
      {"(switch 9 (case 1 then one) (case 2 then two))", "FALSE"},
      {"(switch 9 (case 1 then one) (case 2 then two) (default other))", "other"},
      {"(switch 1 (case 1.0 then float) (case 1 then integer))", "integer"},
      {"(switch (t-mf a b) (case (t-mf a) then one) (case (t-mf a b) then two))", "two"},
      {"(loop-for-count (?i 3 1) do x)", "FALSE"},
      {"(while (t-gt 1 2) do x)", "FALSE"},
      {"(progn (bind ?x 4) (t-add ?x 1))", "5"},
      {"(bind ?x 1 2 3)", "(1 2 3)"},
      {"(bind ?never)", "FALSE"},
      {"(progn (bind ?x 1) (bind ?x) (bind ?x))", "FALSE"},
  };
  for (const Case &c : cases) {
    // Cleared for each row, so that an error is reported against the text that caused it.
    capture::Texts()[WERROR].clear();
    EXPECT_EQ(Command(c.text), c.value) << c.text;
    EXPECT_EQ(Captured(WERROR), "") << c.text;
  }
}

// Output is compared instead of values. A break inside a switch must leave the enclosing loop and
// not just the switch: with ?n at 5 the while ends and "after" is printed.
TEST_F(ProceduralTest, LoopsRunTheirBodies) {
  struct Case {
    const char *text;
    const char *output;
  } cases[] = {
      {"(loop-for-count (?i 1 3) (t-emit ?i))", "1 2 3 "},
      {"(loop-for-count (?i 2) do (t-emit ?i))", "1 2 "},
      {"(loop-for-count 3 (t-emit x))", "x x x "},
      {"(loop-for-count (t-add 1 1) (t-emit y))", "y y "},
      {"(loop-for-count (?i 1 2) (loop-for-count (?j 1 2) (t-emit ?i ?j)))", "1 1 1 2 2 1 2 2 "},
      // The range of the inner loop reads the outer counter.
      {"(loop-for-count (?i 2 3) (loop-for-count (?j ?i 3) (t-emit ?j)))", "2 3 3 "},
      {"(loop-for-count (?i 1 10) (t-emit ?i) (if (t-gt ?i 1) then (break)))", "1 2 "},
      {"(progn (bind ?n 0) (while TRUE do (bind ?n (t-add ?n 1)) (t-emit ?n) (if (t-gt ?n 2) then (break))))",
       "1 2 3 "},
      {"(progn (bind ?n 5) (while TRUE (switch ?n (case 5 then (break)) (case 6 then x))) (t-emit after))", "after "},
      // The counter stops at the largest integer instead of wrapping round.
      {"(loop-for-count (?i 2147483646 (t-add 2147483646 1)) (t-emit ?i))", "2147483646 2147483647 "},
  };
  for (const Case &c : cases) {
    capture::Texts()["tout"].clear();
    Command(c.text);
    EXPECT_EQ(Captured("tout"), c.output) << c.text;
    EXPECT_EQ(Captured(WERROR), "") << c.text;
    // The loop must consume its own break. If the flag stayed set, it would also stop the loop
    // around it.
    EXPECT_EQ(GetBreakFlag(), 0) << c.text;
    // Counters are linked to the engine while their loop runs, so the list must be empty again
    // after a normal end and after a break alike.
    EXPECT_EQ(CurrentEngine().procedural.loopCounters, nullptr) << c.text;
  }
}

TEST_F(ProceduralTest, HaltStopsLoopsAndBadRangesFail) {
  // Without the halt check this loop would never end, as its condition is constant.
  EXPECT_EQ(Command("(while TRUE (t-halt))"), "FALSE");
  EXPECT_EQ(Command("(loop-for-count (?i 1 1000000) (t-halt))"), "FALSE");
  EXPECT_EQ(Captured(WERROR), "");
  // A range that is not an integer at run time.
  EXPECT_EQ(Command("(progn (bind ?e a) (loop-for-count (?i 1 ?e) (t-emit ?i)))"), "FALSE");
  EXPECT_NE(Captured(WERROR).find("loop-for-count"), std::string::npos);
  // The range is evaluated before the first iteration, so a bad end value means that the body does
  // not run even once.
  EXPECT_EQ(Captured("tout"), "");
  EXPECT_EQ(CurrentEngine().procedural.loopCounters, nullptr);
}

TEST_F(ProceduralTest, TopLevelVariablesAreForgottenAfterEachCommand) {
  EXPECT_EQ(Command("(bind ?x 7)"), "7");
  EXPECT_EQ(Command("?x"), "FALSE");
  // The message is still there because Command resets the error flags but leaves the captured text
  // alone.
  EXPECT_NE(Captured(WERROR).find("Variable x is unbound"), std::string::npos);
}

// A switch needs two cases or more and its default at the end. Being inside a loop is not enough
// for break: as an argument, in (t-emit (break)), it is refused, while the check at the end
// accepts it through if and switch.
TEST_F(ProceduralTest, ParseErrors) {
  const std::string syntax = "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for ";
  struct Case {
    const char *text;
    // Compared with the whole captured text, so leading newlines count and a second message would
    // fail the row.
    std::string message;
  } cases[] = {
      {"(return 1)", "\n[PRCDRPSR2] The return function is not valid in this context.\n"},
      {"(break)", "\n[PRCDRPSR2] The break function not valid in this context.\n"},
      {"(if TRUE then (break))", "\n[PRCDRPSR2] The break function not valid in this context.\n"},
      {"(while TRUE (t-emit (break)))", "\n[PRCDRPSR2] The break function not valid in this context.\n"},
      {"(loop-for-count (?i 3) (bind ?i 5))", "\n[PRCDRPSR1] Cannot rebind loop variable in function loop-for-count.\n"},
      {"(switch 1 (case 1 then a) (case 1 then b))", "\n[PRCDRPSR3] Duplicate case found in switch function.\n"},
      {"(switch 1 (case 1 then a))", syntax + "switch function.\n"},
      {"(switch 1 (case 1 then a) (default b) (case 2 then c))", syntax + "switch function.\n"},
      {"(switch 1 (case 1 then a) (default b) (case 2 then c))", syntax + "switch function.\n"},
      {"(switch 1 (case 1 then a) (case 2 then b) (default c) (default d))", syntax + "switch function.\n"},
      {"(switch 1 (case 1 a) (case 2 then b))", syntax + "switch function.\n"},
      {"(if 1 2)", syntax + "if function.\n"},
      {"(if 1 then 2 else 3 ~)", syntax + "if function.\n"},
      {"(while TRUE x)", syntax + "while function.\n"},
      {"(bind 3)", syntax + "bind function.\n"},
      {"(bind ?*g* 3)", "\n[GLOBLPSR1] \nGlobal variable ?*g* was referenced, but is not defined.\n"},
      {"(loop-for-count (?i 1.5 3) x)", syntax + "loop-for-count function.\n"},
      {"(loop-for-count (?i a) x)", syntax + "loop-for-count function.\n"},
      {"(loop-for-count (?i 1 2 3) x)", syntax + "loop-for-count function.\n"},
      {"(loop-for-count (\"x\") x)", syntax + "loop-for-count function.\n"},
      {"(loop-for-count 2 x", syntax + "loop-for-count function.\n"},
  };
  for (const Case &c : cases) {
    capture::Texts()[WERROR].clear();
    EXPECT_EQ(Command(c.text), "<parse error>") << c.text;
    EXPECT_EQ(Captured(WERROR), c.message) << c.text;
    EXPECT_EQ(CountParsedBindNames(), 0) << c.text;
    // The engine still works afterwards.
    EXPECT_EQ(Command("(progn 1)"), "1") << c.text;
  }
  // break is allowed in an if or switch inside a loop.
  capture::Texts()[WERROR].clear();
  EXPECT_EQ(Command("(while TRUE (if TRUE then (switch 1 (case 1 then (break)) (case 2 then x))))"), "FALSE");
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(ProceduralTest, ParameterLists) {
  struct Case {
    const char *text;
    // Expected error flag. When it is 1, the two counts in the row are not compared.
    int error;
    // Counts the single-valued parameters only; the $? parameter adds nothing, as it may receive
    // no values.
    int minimum;
    // A maximum of -1 stands for no upper limit and goes with a $? parameter.
    int maximum;
    std::string message;
  } cases[] = {
      {"()", 0, 0, 0, ""},
      {"(?a ?b)", 0, 2, 2, ""},
      {"(?a ?b $?rest)", 0, 2, -1, ""},
      {"(?x $?x)", 1, 0, 0, "[PRCCODE7] Duplicate parameter names not allowed.\n"},
      {"(?x ?y ?x)", 1, 0, 0, "[PRCCODE7] Duplicate parameter names not allowed.\n"},
      {"($?r ?x)", 1, 0, 0, "[PRCCODE8] No parameters allowed after wildcard parameter.\n"},
      {"(?x 3)", 1, 0, 0, "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for parameter list.\n"},
      {"?x", 1, 0, 0, "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for parameter list.\n"},
  };
  for (const Case &c : cases) {
    capture::Texts()[WERROR].clear();
    OpenStringSource("p", c.text, 0);
    token theToken;
    symbolHashNode *wildcard = nullptr;
    // Starting from -5, which no row expects, shows that ReadParamList sets these results itself,
    // including an error of 0 on success.
    int minimum = -5, maximum = -5, error = -5;
    expr *list = ReadParamList("p", &theToken, nullptr, &wildcard, &minimum, &maximum, &error, nullptr);
    CloseStringSource("p");
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(Captured(WERROR), c.message) << c.text;
    if (c.error) {
      // After an error the reader hands back no list, so the caller has nothing to release.
      EXPECT_EQ(list, nullptr) << c.text;
    } else {
      EXPECT_EQ(minimum, c.minimum) << c.text;
      EXPECT_EQ(maximum, c.maximum) << c.text;
      // The wildcard is an entry of the list as well: "(?a ?b $?rest)" has a minimum of 2 but 3
      // entries.
      EXPECT_EQ(CountArguments(list), c.minimum + (wildcard != nullptr ? 1 : 0)) << c.text;
    }
    FreeExpression(list);
  }
}

TEST_F(ProceduralTest, FrameValues) {
  struct Case {
    // Parameter list and actions in the form ParseBody takes; the unmatched last parenthesis
    // closes the construct.
    const char *body;
    // Arguments without parentheses around them; ParseArgs adds the closing one.
    const char *arguments;
    const char *value;
    const char *output;
  } cases[] = {
      {"(?a ?b) (t-add ?a ?b))", "2 3", "5", ""},
      {"(?a $?r) ?r)", "1", "()", ""},
      {"(?a $?r) ?r)", "1 2 3", "(2 3)", ""},
      // A multifield argument in the wildcard is spliced.
      {"($?r) ?r)", "1 (t-mf 2 3) 4", "(1 2 3 4)", ""},
      {"(?m) ?m)", "(t-mf 2 3)", "(2 3)", ""},
      // Frames of four arguments and of more (which keep them apart from the
      // frame record) read every one.
      {"(?a ?b ?c ?d) (t-emit ?d ?c ?b ?a) ?a)", "1 2 3 4", "1", "4 3 2 1 "},
      {"(?a ?b ?c ?d ?e ?f) (t-emit ?f ?e ?d ?c ?b ?a) ?f)", "1 2 3 4 5 6", "6", "6 5 4 3 2 1 "},
      {"(?a ?b ?c ?d ?e $?r) (t-emit ?e ?a) ?r)", "1 2 3 4 5 6 (t-mf 7 8)", "(6 7 8)", "5 1 "},
      // A local shadows the parameter only while it is bound.
      {"(?x) (t-emit ?x) (bind ?x 5) (t-emit ?x) (bind ?x) ?x)", "1", "1", "1 5 "},
      {"() (bind ?v 1 2 3) ?v)", "", "(1 2 3)", ""},
      {"($?r) (bind ?v ?r) (t-emit ?r ?v) ?v)", "a b", "(a b)", "(a b) (a b) "},
      // return leaves the loop and the body.
      {"(?n) (while TRUE (if (t-gt ?n 2) then (return ?n)) (bind ?n (t-add ?n 1))) never)", "0", "3", ""},
      {"(?n) (loop-for-count (?i 1 10) (if (t-gt ?i ?n) then (return ?i))) never)", "4", "5", ""},
      {"() (loop-for-count (?i 2) (bind ?k ?i)) ?k)", "", "2", ""},
      {"())", "", "FALSE", ""},
  };
  for (const Case &c : cases) {
    capture::Texts()["tout"].clear();
    Body body;
    ASSERT_TRUE(ParseBody(c.body, &body)) << c.body << Captured(WERROR);
    DATA_VALUE result;
    ASSERT_TRUE(Call(body, c.arguments, &result)) << c.body;
    // Printed after Call has left the frame, so each row also checks that the result does not
    // depend on it.
    EXPECT_EQ(Print(result), c.value) << c.body;
    EXPECT_EQ(Captured("tout"), c.output) << c.body;
    EXPECT_EQ(Captured(WERROR), "") << c.body;
    EXPECT_EQ(CurrentEngine().procedurePrimitives.frames, nullptr);
    // The multifield built for a $? parameter is kept here while its frame is current and must be
    // gone once the frame is left.
    EXPECT_EQ(CurrentEngine().procedurePrimitives.wildcardValue, nullptr);
    FreeBody(&body);
  }
}

TEST_F(ProceduralTest, EmptyWildcardIsTheSharedEmptyMultifield) {
  Body body;
  ASSERT_TRUE(ParseBody("(?a $?r) ?r)", &body));
  DATA_VALUE result;
  ASSERT_TRUE(Call(body, "1", &result));
  EXPECT_EQ(result.type, MULTIFIELD);
  // Compares the pointer and not just the contents: an empty $? must reuse the one shared value.
  EXPECT_EQ(result.value, CurrentEngine().procedurePrimitives.noParamValue);
  EXPECT_EQ(result.begin, 0);
  // The length is end - begin + 1, so 0 and -1 describe an empty multifield.
  EXPECT_EQ(result.end, -1);
  FreeBody(&body);
}

TEST_F(ProceduralTest, ReturnedWildcardOutlivesTheFrame) {
  Body body;
  ASSERT_TRUE(ParseBody("($?r) ?r)", &body));
  DATA_VALUE result;
  ASSERT_TRUE(Call(body, "a b", &result));
  // The frame no longer holds the multifield; it belongs to the result.
  auto *segment = static_cast<multifield *>(result.value);
  EXPECT_EQ(segment->installCount, 0u);
  EXPECT_EQ(Print(result), "(a b)");
  FreeBody(&body);
}

TEST_F(ProceduralTest, FrameErrors) {
  Body undefined;
  // ?y is neither a parameter nor bound anywhere in the body, so it is refused while parsing and
  // not when run.
  EXPECT_FALSE(ParseBody("(?a) ?y)", &undefined));
  EXPECT_EQ(Captured(WERROR), "\n[PRCCODE3] Undefined variable y referenced in deffunction.\n");
  FreeBody(&undefined);
  EXPECT_EQ(CountParsedBindNames(), 0);

  capture::Texts()[WERROR].clear();
  Body unbound;
  // The later bind makes ?z a known local, so parsing succeeds. Reading it before it is bound
  // fails only when the body runs.
  ASSERT_TRUE(ParseBody("() (t-emit ?z) (bind ?z 1))", &unbound));
  DATA_VALUE result;
  // Call reports whether the frame was entered. The body fails afterwards, which shows in the
  // message and in the FALSE result.
  ASSERT_TRUE(Call(unbound, "", &result));
  EXPECT_EQ(Captured(WERROR), "[PRCCODE5] Variable z unbound in deffunction foo.\n");
  EXPECT_EQ(Print(result), "FALSE");
  FreeBody(&unbound);
  SetEvaluationError(0);
  SetHaltExecution(0);

  capture::Texts()[WERROR].clear();
  capture::Texts()["tout"].clear();
  Body body;
  ASSERT_TRUE(ParseBody("(?a) (t-emit ran))", &body));
  // Arguments are evaluated before the body, so a bad one means that "ran" is never printed.
  EXPECT_FALSE(Call(body, "(t-nothing)", &result));
  EXPECT_EQ(Captured(WERROR),
            "[PRCCODE2] Functions without a return value are illegal as deffunction arguments.\n"
            "[PRCCODE6] This error occurred while evaluating arguments for the deffunction foo.\n");
  EXPECT_EQ(Captured("tout"), "");
  EXPECT_EQ(CurrentEngine().procedurePrimitives.frames, nullptr);
  FreeBody(&body);
  SetEvaluationError(0);
  SetHaltExecution(0);

  // The same failure in the last of six arguments.
  capture::Texts()[WERROR].clear();
  Body six;
  ASSERT_TRUE(ParseBody("(?a ?b ?c ?d ?e ?f) (t-emit ran))", &six));
  // With more than four arguments the values are kept outside the frame record, so this covers
  // giving up after five have already been evaluated.
  EXPECT_FALSE(Call(six, "1 2 3 4 5 (t-nothing)", &result));
  EXPECT_EQ(Captured(WERROR),
            "[PRCCODE2] Functions without a return value are illegal as deffunction arguments.\n"
            "[PRCCODE6] This error occurred while evaluating arguments for the deffunction foo.\n");
  EXPECT_EQ(Captured("tout"), "");
  EXPECT_EQ(CurrentEngine().procedurePrimitives.frames, nullptr);
  FreeBody(&six);
}

TEST_F(ProceduralTest, ArgumentsPrintAndPassOn) {
  Body body;
  ASSERT_TRUE(ParseBody("(?a $?r) ?a)", &body));
  expr *args = ParseArgs("1 (t-mf a b) c");
  ProcFrame frame;
  ASSERT_TRUE(EnterProcFrame(&frame, args, 3, "foo", "deffunction", nullptr));
  ASSERT_EQ(GetEvaluationError(), 0);
  // Works on the current frame, so it must come between entering and leaving. It shows the three
  // arguments as passed, not the two parameters with the rest gathered in ?r.
  PrintProcArgs("tout");
  EXPECT_EQ(Captured("tout"), " (1 (a b) c)\n");
  expr *passed = ParamsAsExpressions();
  // A second request returns the same list, so it is built once for the frame. It is not freed
  // here.
  EXPECT_EQ(ParamsAsExpressions(), passed);
  ASSERT_EQ(CountArguments(passed), 3);
  DATA_VALUE second;
  // The multifield argument stays a single expression when passed on; it is not spliced into its
  // elements.
  EvaluateExpression(passed->nextArg, &second);
  EXPECT_EQ(Print(second), "(a b)");
  LeaveProcFrame(&frame);
  FreeExpression(args);
  FreeBody(&body);
}

}  // namespace
