// The host operations as a program that includes only the public header
// uses them: host functions and their results, values, restriction
// strings, host data, the hooks, the command loop step and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "host_test_support.h"

namespace {

// Host routines of every return shape.
int TwiceInteger() { return 2 * static_cast<int>(RtnLong(1)); }
// The argument may be an integer, since RtnDouble delivers it as a double: (half 5) gives 2.5 and
// not 2.
double HalfFloat() { return RtnDouble(1) / 2.0; }
// Registered with return letter 'b', so the int reaches the caller as the symbol TRUE or FALSE:
// four characters give TRUE, three give FALSE.
int IsLongText() { return std::strlen(RtnLexeme(1)) > 3; }
symbolHashNode *ShoutSymbol() { return InternSymbol((std::string(RtnLexeme(1)) + "!").c_str()); }
// Has the same C++ return type as ShoutSymbol. The letter given at registration, 's' here and 'w'
// there, decides whether the caller sees a string or a symbol.
symbolHashNode *QuoteString() { return InternSymbol((std::string("<") + RtnLexeme(1) + ">").c_str()); }
// Routines registered with 'u' return nothing and fill in the value they are handed, which lets
// the result type vary from call to call.
void CountArguments(DATA_VALUE *result) { SetHostInteger(result, ArgumentCount()); }
// Answers with a different type for each kind of argument: 7 gives the symbol integer, 0.5 gives
// the float 5.0, and a lexeme comes back as a string.
void EchoKind(DATA_VALUE *result) {
  DATA_VALUE *argument = CreateHostValue();
  RtnUnknown(1, argument);
  switch (HostValueType(argument)) {
  case ORVEX_INTEGER: SetHostSymbol(result, "integer"); break;
  case ORVEX_FLOAT: SetHostFloat(result, HostValueFloat(argument) * 10.0); break;
  default: SetHostString(result, HostValueText(argument) == nullptr ? "none" : HostValueText(argument)); break;
  }
  // Destroyed only after the switch, because the text passed to SetHostString is read from this
  // value.
  DestroyHostValue(argument);
}

// One row of the call table. A null text marks a numeric result and selects which of the two
// checks runs.
struct Expected {
  const char *function;
  const char *arguments;
  int type;
  const char *text;  // for lexemes
  double number;     // for numbers
};

// The host_ member is built with the fixture, before SetUp runs, so the registrations land in its
// engine. Each test gets its own engine, which is why registering the same names succeeds every
// time.
class HostFunctionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RegisterFunctionWithRestrictions("twice", 'i', AsRoutine(TwiceInteger), "TwiceInteger", "11i"), 1);
    ASSERT_EQ(RegisterFunctionWithRestrictions("half", 'd', AsRoutine(HalfFloat), "HalfFloat", "11n"), 1);
    ASSERT_EQ(RegisterFunctionWithRestrictions("long-text-p", 'b', AsRoutine(IsLongText), "IsLongText", "11k"), 1);
    ASSERT_EQ(RegisterFunction("shout", 'w', AsRoutine(ShoutSymbol), "ShoutSymbol"), 1);
    ASSERT_EQ(RegisterFunction("quote", 's', AsRoutine(QuoteString), "QuoteString"), 1);
    // "*3" sets no minimum and a maximum of three, so a call with no arguments is valid and one
    // with four is refused.
    ASSERT_EQ(RegisterFunctionWithRestrictions("count-args", 'u', AsRoutine(CountArguments), "CountArguments", "*3"),
              1);
    ASSERT_EQ(RegisterFunction("echo-kind", 'u', AsRoutine(EchoKind), "EchoKind"), 1);
  }
  HostEngine host_;
};

TEST_F(HostFunctionTest, ResultsOfEveryShapeReachTheHost) {
  const Expected cases[] = {
      {"twice", "21", ORVEX_INTEGER, nullptr, 42},
      {"half", "5", ORVEX_FLOAT, nullptr, 2.5},
      {"long-text-p", "abcd", ORVEX_SYMBOL, "TRUE", 0},
      {"long-text-p", "\"abc\"", ORVEX_SYMBOL, "FALSE", 0},
      {"shout", "hey", ORVEX_SYMBOL, "hey!", 0},
      {"quote", "hey", ORVEX_STRING, "<hey>", 0},
      {"count-args", "a 2 3.0", ORVEX_INTEGER, nullptr, 3},
      {"count-args", "", ORVEX_INTEGER, nullptr, 0},
      {"echo-kind", "7", ORVEX_SYMBOL, "integer", 0},
      {"echo-kind", "0.5", ORVEX_FLOAT, nullptr, 5.0},
      {"echo-kind", "\"text\"", ORVEX_STRING, "text", 0},
      {"str-cat", "a 1 \"b\"", ORVEX_STRING, "a1b", 0},
      {"sym-cat", "x y", ORVEX_SYMBOL, "xy", 0},
      {"+", "1 2.5", ORVEX_FLOAT, nullptr, 3.5},
  };
  // One value serves all cases, so each call must fully replace the type and contents left by the
  // one before.
  DATA_VALUE *value = CreateHostValue();
  for (const Expected &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.arguments);
    ASSERT_EQ(CallFunctionByName(c.function, c.arguments, value), 0);
    EXPECT_EQ(HostValueType(value), c.type);
    if (c.text != nullptr) {
      ASSERT_NE(HostValueText(value), nullptr);
      EXPECT_STREQ(HostValueText(value), c.text);
    } else {
      // A number has no text, yet it can be read both ways: 2.5 reads as the float 2.5 and,
      // truncated, as the integer 2.
      EXPECT_EQ(HostValueText(value), nullptr);
      EXPECT_DOUBLE_EQ(HostValueFloat(value), c.number);
      EXPECT_EQ(HostValueInteger(value), static_cast<long>(c.number));
    }
  }
  DestroyHostValue(value);
  // None of the successful calls may have written to the captured channels.
  EXPECT_EQ(host_.Take(), "");
}

// A refused call returns 0 and prints one message naming the function and the violated limit. The
// last row nests two host functions: quote turns a into <a>, and shout accepts that string and
// adds the exclamation mark.
TEST_F(HostFunctionTest, CallsAreCheckedAgainstTheRestrictionString) {
  struct Case {
    const char *command;
    int result;
    const char *output;
  } cases[] = {
      {"(printout t (twice 4) crlf)", 1, "8\n"},
      {"(twice abc)", 0, "[ARGACCES5] Function twice expected argument #1 to be of type integer\n"},
      {"(twice 1 2)", 0, "[ARGACCES4] Function twice expected exactly 1 argument(s)\n"},
      {"(half x)", 0, "[ARGACCES5] Function half expected argument #1 to be of type integer or float\n"},
      {"(count-args 1 2 3 4)", 0, "[ARGACCES4] Function count-args expected no more than 3 argument(s)\n"},
      {"(printout t (shout (quote a)) crlf)", 1, "<a>!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ExecuteCommandText(c.command, false), c.result);
    EXPECT_EQ(host_.Take(), c.output);
  }
}

TEST_F(HostFunctionTest, UnregisteredAndUnknownFunctionsFail) {
  DATA_VALUE *value = CreateHostValue();
  EXPECT_EQ(UnregisterFunction("twice"), 1);
  EXPECT_EQ(UnregisterFunction("twice"), 0);
  // CallFunctionByName reports failure with 1 and success with 0, the reverse of the registration
  // calls around it.
  EXPECT_EQ(CallFunctionByName("twice", "1", value), 1);
  EXPECT_EQ(host_.Take(),
            "[EVALUATN2] No function, generic function or deffunction of name twice exists for external call.\n");
  // An unknown return letter is refused.
  EXPECT_EQ(RegisterFunction("bad-letter", 'z', AsRoutine(TwiceInteger), "TwiceInteger"), 0);
  DestroyHostValue(value);
}

TEST(HostEngineTest, ExecuteCommandTextPrintsOnlyWhenAsked) {
  HostEngine host;
  EXPECT_EQ(ExecuteCommandText("(+ 1 2)", true), 1);
  EXPECT_EQ(ExecuteCommandText("(+ 1 2)", false), 1);
  EXPECT_EQ(ExecuteCommandText("\"text\"", true), 1);
  // A single 3 shows that the second call stayed silent. The string is echoed with its quotes,
  // unlike printout.
  EXPECT_EQ(host.Take(), "3\n\"text\"\n");
}

TEST(HostEngineTest, HostDataBelongsToEachEngine) {
  int first = 1;
  int second = 2;
  // Detaches the fixture-free thread's current engine first, so that it can be put back unchanged
  // at the end.
  Engine *saved = SetCurrentEngine(nullptr);
  Engine *a = CreateEngine();
  InitializeEngine();
  SetHostData(&first);
  Engine *b = CreateEngine();
  InitializeEngine();
  EXPECT_EQ(GetHostData(), nullptr);
  SetHostData(&second);
  // SetCurrentEngine returns the engine it replaces, which shows that creating b had made it
  // current.
  EXPECT_EQ(SetCurrentEngine(a), b);
  EXPECT_EQ(GetHostData(), &first);
  SetCurrentEngine(b);
  EXPECT_EQ(GetHostData(), &second);
  DestroyEngine(b);
  DestroyEngine(a);
  SetCurrentEngine(saved);
}

thread_local int vetoResets = 0;
int BeforeReset() { return vetoResets ? 0 : 1; }

TEST(HostEngineTest, BeforeResetHookCanCancelAReset) {
  HostEngine host;
  // A construct reports its parser's result: 0 when defined.
  ASSERT_EQ(ExecuteCommandText("(defglobal ?*level* = 1)", false), 0);
  EXPECT_EQ(SetBeforeResetHook(BeforeReset), nullptr);
  // The veto comes first: the global stays at 5 after the cancelled reset, and the second pass,
  // with the hook agreeing, returns it to its initial 1.
  for (int veto : {1, 0}) {
    SCOPED_TRACE(veto);
    vetoResets = veto;
    ExecuteCommandText("(bind ?*level* 5)", false);
    PerformReset();
    ExecuteCommandText("?*level*", true);
    EXPECT_EQ(host.Take(), veto ? "5\n" : "1\n");
  }
  EXPECT_EQ(SetBeforeResetHook(nullptr), BeforeReset);
}

// Yield hook state: the calls seen, and whether to halt at the first one.
struct YieldState {
  int calls = 0;
  bool halt = false;
};
thread_local YieldState yieldState;
void CountYield() {
  ++yieldState.calls;
  if (yieldState.halt) SetHaltExecution(1);
}

// Replaces any file of that name in the test's temporary folder and returns the full path, which
// the caller removes.
std::string WriteFile(const char *name, const std::string &text) {
  std::string path = ::testing::TempDir() + name;
  std::FILE *file = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), file);
  std::fclose(file);
  return path;
}

TEST(HostEngineTest, YieldHookRunsWhileLoadingAndMayHaltIt) {
  const std::string path = WriteFile("orvex_yield.clp", "(deffunction one () 1)\n(deffunction two () 2)\n"
                                                        "(deffunction three () 3)\n");
  for (bool halt : {false, true}) {
    SCOPED_TRACE(halt);
    HostEngine host;
    yieldState = YieldState{0, halt};
    SetYieldHook(CountYield);
    int loaded = LoadConstructsFromFile(path.c_str());
    // The hook goes and the halt flag is cleared before the listing below; otherwise that command
    // would itself be counted and could be halted.
    SetYieldHook(nullptr);
    SetHaltExecution(0);
    // The load answers 1 even when halted; only the list of deffunctions shows how far it got.
    EXPECT_EQ(loaded, 1);
    ExecuteCommandText("(get-deffunction-list)", true);
    if (halt) {
      EXPECT_EQ(yieldState.calls, 1);
      EXPECT_EQ(host.Take(), "(one)\n");
    } else {
      // A lower bound, because the hook may run more often than once for each of the three
      // constructs.
      EXPECT_GE(yieldState.calls, 3);
      EXPECT_EQ(host.Take(), "(one two three)\n");
    }
  }
  std::remove(path.c_str());
}

TEST(HostEngineTest, SaveClearAndLoadRoundTrip) {
  HostEngine host;
  const std::string path = ::testing::TempDir() + "orvex_saved.clp";
  ASSERT_EQ(ExecuteCommandText("(deffunction area (?w ?h) (* ?w ?h))", false), 0);
  // The text lacks its last closing parenthesis, so the parser returns 1. Taking the output
  // afterwards also keeps its message out of the later comparisons.
  EXPECT_EQ(ExecuteCommandText("(deffunction broken (?w) (* ?w)", false), 1);
  EXPECT_NE(host.Take(), "");
  EXPECT_EQ(SaveConstructsToFile(path.c_str()), 1);
  // Empties the engine, so that the area function called later can only have come from the saved
  // file.
  Clear();
  ExecuteCommandText("(get-deffunction-list)", true);
  EXPECT_EQ(host.Take(), "()\n");
  EXPECT_EQ(LoadConstructsFromFile(path.c_str()), 1);
  ExecuteCommandText("(area 3 4)", true);
  EXPECT_EQ(host.Take(), "12\n");
  EXPECT_EQ(LoadConstructsFromFile((path + ".missing").c_str()), 0);
  EXPECT_EQ(SaveConstructsToFile("/nonexistent-folder/x.clp"), 0);
  std::remove(path.c_str());
}

thread_local int runHookCalls = 0;
void CountRunHook() { ++runHookCalls; }

TEST(HostEngineTest, RunHooksAndRunWithNothingToFire) {
  HostEngine host;
  runHookCalls = 0;
  ASSERT_EQ(RegisterRunHook("host-count", CountRunHook, 0), 1);
  // The leading :: is needed because the test class inherits a member named Run that would hide
  // the engine's function. The hook is expected once even though no rule fires.
  EXPECT_EQ(::Run(-1), 0);
  EXPECT_EQ(runHookCalls, 1);
  EXPECT_TRUE(UnregisterRunHook("host-count"));
  EXPECT_FALSE(UnregisterRunHook("host-count"));
  EXPECT_EQ(::Run(-1), 0);
  EXPECT_EQ(runHookCalls, 1);
}

// An event hook that types one command, then nothing more.
thread_local const char *pendingInput = nullptr;
// Forgetting the text after appending it makes the hook type the command once, however often the
// loop calls it.
void TypeCommand() {
  if (pendingInput == nullptr) return;
  AppendCommandText(pendingInput);
  pendingInput = nullptr;
}
thread_local int afterPromptCalls = 0;
void CountAfterPrompt() { ++afterPromptCalls; }

TEST(HostEngineTest, CommandLoopStepReadsThroughTheEventHook) {
  // The prompt goes to "worvex", so that name is captured together with the command's own output.
  HostEngine host({"stdout", "worvex"});
  afterPromptCalls = 0;
  EXPECT_EQ(SetEventHook(TypeCommand), nullptr);
  SetAfterPromptHook(CountAfterPrompt);
  // The trailing newline completes the command; the step then runs it and prints the next prompt,
  // so the prompt follows "hi".
  pendingInput = "(printout t \"hi\" crlf)\n";
  CommandLoopStep();
  EXPECT_EQ(host.Take(), "hi\nORVEX> ");
  EXPECT_EQ(afterPromptCalls, 1);
  // Nothing typed: nothing runs and no prompt appears.
  CommandLoopStep();
  EXPECT_EQ(host.Take(), "");
  EXPECT_EQ(SetEventHook(nullptr), TypeCommand);
  SetAfterPromptHook(nullptr);
}

int GiveUp(size_t) { return 1; }

TEST(HostEngineTest, HooksReturnTheirPreviousRoutine) {
  HostEngine host;
  // The handler is installed only to be swapped out again: putting the previous one back must
  // return GiveUp.
  int (*previous)(size_t) = SetOutOfMemoryHandler(GiveUp);
  EXPECT_EQ(SetOutOfMemoryHandler(previous), GiveUp);
}

TEST(HostEngineTest, RoutersCanBeDisabledAndRemoved) {
  HostEngine host;
  RouterPrint("stdout", "one ");
  // Nothing is printed while the router is off, so the text gathered before and after must join up
  // as "one two".
  EXPECT_EQ(DisableRouter("host-capture"), 1);
  EXPECT_EQ(EnableRouter("host-capture"), 1);
  RouterPrint("stdout", "two");
  EXPECT_EQ(host.Take(), "one two");
  EXPECT_EQ(RemoveRouter("host-capture"), 1);
  EXPECT_EQ(RemoveRouter("host-capture"), 0);
  // A removed router is unknown to the other router calls too, so disabling it answers 0.
  EXPECT_EQ(DisableRouter("host-capture"), 0);
}

} // namespace
