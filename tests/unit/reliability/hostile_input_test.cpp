// Hostile input: deep nesting, runaway recursion, huge atoms, files that
// end early or hold binary junk, and NUL bytes.  Each must end in a clear
// error (or in the plain result) and leave the engine usable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "rules/rulepsr.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/setup.h"

namespace {

// Nested("abs", 2, "-1") gives "(abs (abs -1))". The function text may carry leading arguments, as
// "+ 1" does, and a depth of 0 gives the core alone.
std::string Nested(const std::string &function, int depth, const std::string &core) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "(" + function + " ";
  text += core;
  text.append(static_cast<size_t>(depth), ')');
  return text;
}

// Runs whole commands in a fully initialized engine and captures what they print. A test provokes
// a failure, checks the messages and then calls ExpectUsable to show that nothing of the failure
// is left behind.
class HostileInputTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(STDOUT_NAME);
    Capture(WERROR);
    Capture(WDIALOG);
  }

  // Runs one command; returns what it printed on stdout.
  std::string Run(const std::string &text) {
    // Each call discards earlier output, so Captured(WERROR) afterwards holds the errors of the
    // latest command only.
    ClearCaptured();
    ExecuteCommandText(text.c_str(), true);
    // A failed command must not stop the next one, so the flags are cleared here as a command loop
    // would.
    SetEvaluationError(0);
    SetHaltExecution(0);
    return Captured(STDOUT_NAME);
  }

  // The engine still parses and evaluates, and every nesting counter is
  // back at rest.
  void ExpectUsable() {
    // This runs a command and so clears the captures; messages of the tested input must be checked
    // or copied before this method is called.
    EXPECT_EQ(Run("(+ 1 2)"), "3\n");
    // A counter left raised after an error would leave later input less depth than the limit
    // allows.
    EXPECT_EQ(CurrentEngine().evaluation.callNesting, 0);
    EXPECT_EQ(CurrentEngine().expressionParser.callNesting, 0);
  }

  // The process id keeps test processes that share a directory from overwriting each other's
  // files.
  std::string WriteFile(const std::string &stem, const std::string &bytes) {
    std::string name = "hostile-" + stem + "-" + std::to_string(getpid()) + ".clp";
    FILE *f = std::fopen(name.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // Binary mode and an explicit size write NUL and carriage return bytes unchanged.
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    // Recorded for TearDown, so the file is removed even if the test stops at a failed assertion.
    files_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const std::string &f : files_) std::remove(f.c_str());
    CaptureTest::TearDown();
  }

  std::vector<std::string> files_;
};

// The text spells out 1000 while the cases use kMaximumParseNesting, so the two have to be kept in
// step.
const std::string kParseLimit = "[EXPRNPSR9] Function calls nested more than 1000 levels deep.\n";

// Covers both sides of the limit: the limit itself still runs and one more level is refused. At
// 50000 levels the whole error text must still be one message, not one for each level left unread.
TEST_F(HostileInputTest, CommandNestingUpToTheLimitRunsBeyondItIsRefused) {
  struct Case {
    int depth;
    std::string printed;
    std::string errors;
  };
  const Case cases[] = {
      {kMaximumParseNesting, "1\n", ""},
      {kMaximumParseNesting + 1, "", "\n" + kParseLimit},
      {50000, "", "\n" + kParseLimit},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Run(Nested("abs", c.depth, "-1")), c.printed) << c.depth;
    EXPECT_EQ(Captured(WERROR), c.errors) << c.depth;
    ExpectUsable();
  }
}

TEST_F(HostileInputTest, DeeplyNestedParenthesesWithoutNamesAreASyntaxError) {
  // No function name follows any parenthesis, so the input is wrong from the second character on.
  // The test asks only for some message, not for a certain one.
  std::string text(30000, '(');
  text.append(30000, ')');
  Run(text);
  EXPECT_NE(Captured(WERROR), "");
  ExpectUsable();
}

TEST_F(HostileInputTest, ConstructBodyNestedTooDeepIsNotDefined) {
  Run("(deffunction deep () " + Nested("+ 1", 20000, "1") + ")");
  EXPECT_NE(Captured(WERROR).find(kParseLimit), std::string::npos) << Captured(WERROR);
  Run("(deep)");
  // The refused deffunction must not remain half defined, so calling it fails like a call to an
  // unknown name.
  EXPECT_NE(Captured(WERROR).find("Missing function declaration for deep"), std::string::npos);
  ExpectUsable();
}

// Built from the constant, so the expected text follows a change of the limit.
const std::string kCELimit =
    "[RULELHS3] Conditional elements nested more than " + std::to_string(kMaximumCENesting) + " levels deep.\n";

// A rule whose LHS wraps the pattern (a) in `depth` groups opened by
// `open` (each adding `levels` groups) and closed by `close`.
std::string DeepRule(const std::string &name, const std::string &open, const std::string &close, int depth) {
  // DeepRule("deep", "(not ", ")", 2) gives "(defrule deep (not (not (a))) => (printout t fired
  // crlf))".
  std::string text = "(defrule " + name + " ";
  for (int i = 0; i < depth; ++i) text += open;
  text += "(a)";
  for (int i = 0; i < depth; ++i) text += close;
  return text + " => (printout t fired crlf))";
}

TEST_F(HostileInputTest, ConditionalElementsNestedTooDeepAreRefused) {
  struct Case {
    const char *open;
    const char *close;
    int levels; // groups each repetition opens
  };
  const Case cases[] = {
      {"(and ", ")", 1},         {"(or ", ")", 1},           {"(not ", ")", 1},
      {"(exists ", ")", 1},      {"(logical ", ")", 1},      {"(forall (b) ", ")", 1},
      {"(or (b) ", ")", 1},      {"(and (b) ", ")", 1},      {"(not (and (b) ", "))", 2},
      {"(or (b) (and (b) ", "))", 2}, {"(and (b) (or (b) ", "))", 2},
  };
  for (const Case &c : cases) {
    // The division gives the smallest number of repetitions beyond the limit. If the limit were
    // 100, a pair that opens two groups would need 100 / 2 + 1 = 51 repetitions, which makes 102
    // groups.
    for (int depth : {kMaximumCENesting / c.levels + 1, 50000}) {
      Run(DeepRule("deep", c.open, c.close, depth));
      EXPECT_NE(Captured(WERROR).find("\n" + kCELimit), std::string::npos)
          << c.open << depth << ": " << Captured(WERROR).substr(0, 200);
      // Asked only after the error was checked, as this Run clears it. The empty list shows that
      // no partial rule was kept.
      EXPECT_EQ(Run("(get-defrule-list)"), "()\n") << c.open << depth;
      // The error leaves the parser from deep inside the groups, yet the count must be back at 0
      // or later rules would be refused too early.
      EXPECT_EQ(CurrentEngine().ruleParse.groupNesting, 0);
      ExpectUsable();
    }
  }
}

TEST_F(HostileInputTest, ConditionalElementsNestedUpToTheLimitAreBuiltAndRun) {
  struct Case {
    const char *open;
    const char *close;
    // Repetitions of open, not groups: the pair "(not (and (b) " opens two at a time and therefore
    // uses half the limit.
    int depth;
    const char *printed; // with the facts (a) and (b); null: only run
  };
  // With (a) present, an even number of nots holds and an odd number does not, so the limit fires
  // and one less prints nothing. These rows rely on the limit being even, and the not-and row on
  // half of it being even too.
  const Case cases[] = {
      {"(and ", ")", kMaximumCENesting, "fired\n"},
      {"(or ", ")", kMaximumCENesting, "fired\n"},
      {"(logical ", ")", kMaximumCENesting, "fired\n"},
      {"(not (and (b) ", "))", kMaximumCENesting / 2, "fired\n"},
      {"(not ", ")", kMaximumCENesting, "fired\n"},
      {"(not ", ")", kMaximumCENesting - 1, ""},
      {"(exists ", ")", kMaximumCENesting, "fired\n"},
      {"(forall (b) ", ")", kMaximumCENesting, "fired\n"},
      {"(forall (b) ", ")", kMaximumCENesting / 2, "fired\n"},
      {"(not ", ")", kMaximumCENesting, nullptr},
      {"(exists ", ")", kMaximumCENesting, nullptr},
      {"(forall (b) ", ")", kMaximumCENesting, nullptr},
  };
  for (const Case &c : cases) {
    // Removes the rule of the previous row, so the list below must hold exactly this one.
    Run("(clear)");
    Run(DeepRule("deep", c.open, c.close, c.depth));
    EXPECT_EQ(Captured(WERROR), "") << c.open << c.depth;
    EXPECT_EQ(Run("(get-defrule-list)"), "(deep)\n") << c.open << c.depth;
    Run("(reset)");
    Run("(assert (a) (b))");
    std::string printed = Run("(run)");
    if (c.printed != nullptr) {
      EXPECT_EQ(printed, c.printed) << c.open << c.depth;
    }
    // Takes the facts away while the deep rule still exists, so retraction also passes through all
    // its levels.
    Run("(reset)");
    ExpectUsable();
  }
}

TEST_F(HostileInputTest, RuleBuiltByARunningCallIsBoundedToo) {
  // While the deffunction is parsed the rule is only a string, so no limit applies yet and WERROR
  // stays empty. The limit is met when build parses the text during the call.
  Run("(deffunction deep () (build \"" + DeepRule("deep", "(not ", ")", 50000) + "\"))");
  ASSERT_EQ(Captured(WERROR), "");
  EXPECT_EQ(Run("(deep)"), "FALSE\n");
  EXPECT_NE(Captured(WERROR).find(kCELimit), std::string::npos) << Captured(WERROR).substr(0, 200);
  EXPECT_EQ(Run("(get-defrule-list)"), "()\n");
  ExpectUsable();
}

TEST_F(HostileInputTest, RunawayRecursionStopsWithAnErrorAndFalse) {
  // Recursion through frames of every size: the plain call, the argument
  // of a routine with a large frame, and a nested evaluation of text.
  const char *bodies[] = {"(f ?x)", "(+ 1 (f ?x))", "(format nil \"%d\" (f ?x))", "(sort < (f ?x))",
                          "(eval \"(f 1)\")"};
  for (const char *body : bodies) {
    // Every round redefines f, which works because the previous runaway call has fully ended.
    Run(std::string("(deffunction f (?x) ") + body + ")");
    ASSERT_EQ(Captured(WERROR), "") << body;
    EXPECT_EQ(Run("(f 1)"), "FALSE\n") << body;
    // Which guard trips first depends on the frames of the build: the call
    // count or the stack budget.
    std::string errors = Captured(WERROR);
    // Position 0 means that the nesting error comes first; further messages may follow as the
    // calls unwind.
    EXPECT_EQ(errors.find("\n[EVALUATN9] Function calls "), 0u) << body << ": " << errors.substr(0, 200);
    bool named = errors.find("nested more than 10000 levels deep.\n") != std::string::npos ||
                 errors.find("KB of stack.\n") != std::string::npos;
    EXPECT_TRUE(named) << errors.substr(0, 200);
    ExpectUsable();
  }
}

TEST_F(HostileInputTest, DeepButBoundedRecursionStillWorks) {
  // Each level adds 1 to the result of the next, down to 0 for ?n = 0, so the 500 also proves that
  // no level was lost.
  Run("(deffunction count (?n) (if (<= ?n 0) then 0 else (+ 1 (count (- ?n 1)))))");
  EXPECT_EQ(Run("(count 500)"), "500\n");
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(HostileInputTest, HugeSymbolsAndStringsKeepTheirLength) {
  // This is 1048576 characters, so the joined text below must report 2097152.
  const size_t length = 1u << 20;
  std::string symbol(length, 's');
  std::string string(length, 'q');
  EXPECT_EQ(Run("(str-length " + symbol + ")"), std::to_string(length) + "\n");
  EXPECT_EQ(Run("(str-length \"" + string + "\")"), std::to_string(length) + "\n");
  EXPECT_EQ(Run("(str-length (str-cat \"" + string + "\" " + symbol + "))"), std::to_string(2 * length) + "\n");
  EXPECT_EQ(Captured(WERROR), "");
  ExpectUsable();
}

TEST_F(HostileInputTest, FilesThatEndEarlyReportTheirErrors) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string expectedError;
  };
  const Case cases[] = {
      {"in-string", "(deffunction f () (printout t \"abc", "Encountered End-Of-File while scanning a string"},
      {"in-construct", "(deffunction g (?x)\n  (+ ?x 1)\n", "[PRNTUTIL2] Syntax Error"},
      {"in-call", "(deffunction h () (+ 1", "[EXPRNPSR2] Expected a constant, variable, or expression."},
  };
  for (const Case &c : cases) {
    std::string file = WriteFile(c.name, c.bytes);
    ClearCaptured();
    // A load with errors returns -1, whereas a file without errors gives 1.
    EXPECT_EQ(LoadConstructsFromFile(file.c_str()), -1) << c.name;
    EXPECT_NE(Captured(WERROR).find(c.expectedError), std::string::npos) << c.name << ": " << Captured(WERROR);
    ExpectUsable();
  }
}

TEST_F(HostileInputTest, BinaryJunkInAFileIsReportedAndTheRestLoads) {
  // The junk holds no NUL, which would end the literal when it is converted to a string.
  std::string junk = "(deffunction before () 1)\n\x89PNG\r\n\x1a\n\x01\x02\xff\xfe\x7f";
  junk += "\n(deffunction after () 2)\n";
  std::string file = WriteFile("junk", junk);
  EXPECT_EQ(LoadConstructsFromFile(file.c_str()), -1);
  EXPECT_NE(Captured(WERROR).find("[CSTRCPSR1] Expected the beginning of a construct."), std::string::npos);
  // Definitions on both sides of the junk must work although the load as a whole reported failure,
  // so the loader has to find the next construct after an error.
  EXPECT_EQ(Run("(before)"), "1\n");
  EXPECT_EQ(Run("(after)"), "2\n");
}

TEST_F(HostileInputTest, ANulByteInAFileIsALoadErrorNotASilentEnd) {
  std::string bytes = "(deffunction first () 1)\n";
  // Appended as a single character, because a NUL inside a literal would cut off the text there.
  bytes += '\0';
  bytes += "\n(deffunction second () 2)\n";
  std::string file = WriteFile("nul", bytes);
  ClearCaptured();
  EXPECT_EQ(LoadConstructsFromFile(file.c_str()), -1);
  EXPECT_NE(Captured(WERROR).find("[CSTRCPSR9] Loading stopped at a NUL or control-C character before the end of " +
                                  file + ".\n"),
            std::string::npos)
      << Captured(WERROR);
  // What came before the NUL stays defined; the test makes no claim about the second deffunction.
  EXPECT_EQ(Run("(first)"), "1\n");
}

TEST_F(HostileInputTest, AFileWithoutNulLoadsWithoutTheNulError) {
  std::string file = WriteFile("clean", "(deffunction clean () 1)\n");
  EXPECT_EQ(LoadConstructsFromFile(file.c_str()), 1);
  EXPECT_EQ(Captured(WERROR).find("CSTRCPSR9"), std::string::npos);
}

TEST_F(HostileInputTest, ANulByteTypedAtThePromptDoesNotSwallowLaterInput) {
  // Typed one character at a time, as the command loop reads "stdin".
  std::string typed = "(create$ a";
  typed += '\0';
  typed += "b)\n(+ 2 3)\n";
  FlushCommand();
  std::string printed;
  for (char c : typed) {
    AppendToCommand(c);
    // A newline alone does not run the command; the text collected so far must also be complete.
    if (c == '\n' && CommandComplete(CommandText()) == 1) {
      // Run receives its own string copy of the text, so the command buffer can be flushed
      // afterwards.
      printed += Run(CommandText());
      FlushCommand();
    }
  }
  // The NUL separates a from b as a blank would. Had it ended the text, the closing parenthesis
  // and the second command would be missing from the output.
  EXPECT_EQ(printed, "(a b)\n5\n");
}

TEST_F(HostileInputTest, GlobalVariablesBeforeAnyDefglobalAreUnbound) {
  EXPECT_EQ(Run("?*nothing*"), "FALSE\n");
  EXPECT_EQ(Captured(WERROR), "[GLOBLDEF1] Global variable ?*nothing* is unbound.\n");
  ExpectUsable();
}

TEST_F(HostileInputTest, IntegerDirectivesOfHugeFloatsSaturate) {
  // Values beyond the int range stop at its ends, and 2.9 loses its fraction to become 2. With
  // nil, format returns the string instead of printing it, so the output is the quoted value.
  EXPECT_EQ(Run("(format nil \"%d|%d|%d\" 1e300 -1e300 2.9)"), "\"2147483647|-2147483648|2\"\n");
  EXPECT_EQ(Captured(WERROR), "");
}

}  // namespace

namespace {

TEST_F(HostileInputTest, RuleOnATemplateImportedFromAnotherModuleIsBuilt) {
  Run("(defmodule DATA (export ?ALL))");
  Run("(deftemplate DATA::item (slot id))");
  Run("(defmodule USER (import DATA ?ALL))");
  // The template is named without its module, so the rule can be built only if item is found
  // through the import.
  Run("(defrule USER::seen (item (id ?x)) => (printout t \"seen \" ?x crlf))");
  EXPECT_EQ(Captured(WERROR), "");
  Run("(assert (item (id 7)))");
  // The rule belongs to USER, so that module needs the focus before run can fire it.
  Run("(focus USER)");
  EXPECT_EQ(Run("(run)"), "seen 7\n");
  ExpectUsable();
}

}  // namespace
