// Tags, shared messages, the system-error report, number texts and the
// growable text buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "capture_router.h"
#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"

namespace {

// Fixture for the tests that read back printed text. The three logical names are captured for each
// test after the base set-up has run, so what the code prints to them can be compared as one
// string with Captured.
class PrintUtilTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    Capture(WERROR);
    Capture(WWARNING);
    Capture(WDISPLAY);
  }
};

TEST_F(PrintUtilTest, TagsAreExact) {
  // Captured text accumulates within a test, which is why the second expectation still holds the
  // first tag. The last argument decides whether a newline goes in front of the tag: false gives
  // "[ROUTER1] ", true gives "\n[EXAMPLE3] ".
  PrintErrorTag(Tag::ROUTER, 1, false);
  EXPECT_EQ(Captured(WERROR), "[ROUTER1] ");
  PrintErrorTag("EXAMPLE", 3, true);
  EXPECT_EQ(Captured(WERROR), "[ROUTER1] \n[EXAMPLE3] ");
  PrintWarningTag("EXAMPLE", 3, false);
  PrintWarningTag(Tag::CSTRCPSR, 12, true);
  EXPECT_EQ(Captured(WWARNING), "[EXAMPLE3] WARNING: \n[CSTRCPSR12] WARNING: ");
}

TEST_F(PrintUtilTest, SharedMessagesHaveTheirExactTexts) {
  struct Case {
    const char *label;
    std::function<void()> report;
    const char *expected;
  };
  // The leading newline is part of each expected text: "not found", "cannot delete" and "divide"
  // start directly with the tag, while the others start on a new line. Null arguments are covered
  // too, and they either shorten the sentence or leave a gap, as in "The  has" with its two
  // spaces.
  const Case cases[] = {
      {"not found", [] { ReportItemNotFound("deftemplate", "foo"); }, "[PRNTUTIL1] Unable to find deftemplate foo.\n"},
      {"syntax", [] { ReportSyntaxError("defrule"); },
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for defrule.\n"},
      {"syntax, no place", [] { ReportSyntaxError(nullptr); }, "\n[PRNTUTIL2] Syntax Error.\n"},
      {"cannot delete", [] { ReportCannotDelete("defrule", "r1"); }, "[PRNTUTIL4] Unable to delete defrule r1.\n"},
      {"already parsed", [] { ReportAlreadyParsed("deffunction ", "f"); },
       "\n[PRNTUTIL5] The deffunction f has already been parsed.\n"},
      {"already parsed, nothing given", [] { ReportAlreadyParsed(nullptr, nullptr); },
       "\n[PRNTUTIL5] The  has already been parsed.\n"},
      {"local variables", [] { ReportLocalVariableAccess("a defglobal"); },
       "\n[PRNTUTIL6] Local variables can not be accessed by a defglobal.\n"},
      {"divide", [] { ReportDivideByZero("/"); }, "[PRNTUTIL7] Attempt to divide by zero in / function.\n"},
      {"salience with name", [] { ReportSalienceEvaluation("defrule", "r1"); },
       "\n[PRNTUTIL8] This error occurred while evaluating the salience for defrule r1.\n"},
      {"salience without name", [] { ReportSalienceEvaluation("defrule", nullptr); },
       "\n[PRNTUTIL8] This error occurred while evaluating the salience.\n"},
      {"salience range", [] { ReportSalienceRange(-10000, 10000); },
       "\n[PRNTUTIL9] Salience value out of range -10000 to 10000.\n"},
      {"salience integer", [] { ReportSalienceNotInteger(); },
       "\n[PRNTUTIL10] Salience value must be an integer value.\n"},
      {"system error", [] { ReportSystemError(Tag::MEMORY, 1); },
       "\n[PRNTUTIL3] \n*** ORVEX SYSTEM ERROR ***\n"
       "ID = MEMORY1\n"
       "ORVEX data structures are in an inconsistent or corrupted state.\n"
       "This error may have occurred from errors in user defined code.\n"
       "**************************\n"},
  };
  for (const Case &c : cases) {
    // Without this, each case would be compared with its own text plus that of all the cases
    // before it.
    ClearCaptured();
    c.report();
    EXPECT_EQ(Captured(WERROR), c.expected) << c.label;
  }
}

TEST_F(PrintUtilTest, SyntaxErrorSetsBothEvaluationFlags) {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  // Both flags start at 0 so that the 1s below can only come from the report.
  evaluation.evaluationError = 0;
  evaluation.haltExecution = 0;
  ReportSyntaxError("deffacts");
  EXPECT_EQ(evaluation.evaluationError, 1);
  EXPECT_EQ(evaluation.haltExecution, 1);
}

TEST_F(PrintUtilTest, OtherReportsLeaveTheFlagsAlone) {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  evaluation.evaluationError = 0;
  evaluation.haltExecution = 0;
  // Unlike FatalSystemError, this report returns to its caller, so the next line runs and the
  // flags can still be read.
  ReportSystemError(Tag::ROUTER, 3);
  ReportDivideByZero("div");
  EXPECT_EQ(evaluation.evaluationError, 0);
  EXPECT_EQ(evaluation.haltExecution, 0);
}

TEST_F(PrintUtilTest, FloatTextAddsPointOnlyWhenNeeded) {
  // Whole values such as 2.0 and -3.0 get ".0" so that they don't read as integers, while a text
  // with an exponent, such as "1e+20", gets nothing added. The long value shows the rounding to 16
  // significant digits: 123456789012345678 becomes 1.234567890123457e+17.
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {2.0, "2.0"},
      {0.5, "0.5"},
      {1e20, "1e+20"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {1e-5, "1e-05"},
      {123456789012345678.0, "1.234567890123457e+17"},
      {0.0, "0.0"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(FloatText(c.value), c.text) << c.value;
  // Interned: the same text node every time.
  EXPECT_EQ(FloatText(2.0), FloatText(2.0));
  // EXPECT_EQ on two char pointers compares addresses, not characters, so this holds only if both
  // calls lead to the same symbol's text.
  EXPECT_EQ(FloatText(2.0), InternSymbol("2.0")->contents);
}

TEST_F(PrintUtilTest, IntegerTextAndNumberPrinting) {
  EXPECT_STREQ(IntegerText(-42), "-42");
  EXPECT_STREQ(IntegerText(2147483647), "2147483647");
  EXPECT_EQ(IntegerText(7), InternSymbol("7")->contents);
  // The smallest 32-bit integer is written as a subtraction because 2147483648 by itself doesn't
  // fit an int.
  PrintIntegerValue(WDISPLAY, -2147483647 - 1);
  PrintFloatValue(WDISPLAY, 3.0);
  // Nothing is printed between the numbers: "-2147483648" is followed directly by "3.0".
  EXPECT_EQ(Captured(WDISPLAY), "-21474836483.0");
}

TEST_F(PrintUtilTest, IntegerTextIsTheDecimalNumeral) {
  // The values cover zero, the step from one digit to two and both ends of the 32-bit range. The
  // lowest value has no positive counterpart in 32 bits, so a conversion that simply negates its
  // argument would overflow there.
  const struct {
    int32_t number;
    const char *expected;
  } cases[] = {
      {0, "0"},          {9, "9"},           {10, "10"},          {-1, "-1"},
      {-10, "-10"},      {1000000, "1000000"}, {-2147483647 - 1, "-2147483648"}, {2147483647, "2147483647"},
      {-999999999, "-999999999"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(IntegerText(c.number), c.expected);
    EXPECT_EQ(IntegerText(c.number), InternSymbol(c.expected)->contents);
  }
}

TEST_F(PrintUtilTest, PrintTotalLineChoosesTheWord) {
  // A count of zero prints nothing at all, not a total of 0.
  const struct {
    long count;
    const char *expected;
  } cases[] = {
      {0, ""},
      {1, "For a total of 1 rule.\n"},
      {2, "For a total of 2 rules.\n"},
  };
  for (const auto &c : cases) {
    ClearCaptured();
    PrintTotalLine(WDISPLAY, c.count, "rule", "rules");
    EXPECT_EQ(Captured(WDISPLAY), c.expected) << c.count;
  }
}

TEST_F(PrintUtilTest, PrintLongTextPrintsEverythingUnlessHalted) {
  std::string text;
  // The repeating alphabet makes a piece lost or printed twice show up as a difference from the
  // original text.
  for (int i = 0; i < 1234; i++)
    text += static_cast<char>('a' + i % 26);
  PrintLongText(WDISPLAY, text.c_str());
  EXPECT_EQ(Captured(WDISPLAY), text);

  ClearCaptured();
  PrintLongText(WDISPLAY, nullptr);
  EXPECT_EQ(Captured(WDISPLAY), "");

  // A halt stops a long text before its next piece; a short one is printed.
  CurrentEngine().evaluation.haltExecution = 1;
  PrintLongText(WDISPLAY, text.c_str());
  EXPECT_EQ(Captured(WDISPLAY), "");
  PrintLongText(WDISPLAY, "short");
  EXPECT_EQ(Captured(WDISPLAY), "short");
  // The flag belongs to the engine and stays set until it is cleared here.
  CurrentEngine().evaluation.haltExecution = 0;
}

TEST_F(PrintUtilTest, QuotedStringFormEscapesQuotesAndBackslashes) {
  const struct {
    const char *text;
    const char *quoted;
  } cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(QuotedStringForm(c.text), c.quoted) << c.text;
  // Each of the 300 quotes becomes two characters, and the enclosing pair adds two more: 300 * 2 +
  // 2 = 602.
  std::string longText(300, '"');
  EXPECT_EQ(std::strlen(QuotedStringForm(longText.c_str())), 602u);
}

TEST_F(PrintUtilTest, ConcatenateToSymbolInterns) {
  EXPECT_EQ(ConcatenateToSymbol("ab", "cd"), InternSymbol("abcd")->contents);
  EXPECT_STREQ(ConcatenateToSymbol("", ""), "");
}

TEST_F(PrintUtilTest, AppendTextGrowsToExactSize) {
  char *buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  // A null buffer with zero length and size starts a new text. The returned pointer must replace
  // the old one, since growing may move the buffer. The length leaves out the terminator and the
  // size includes it: 3 and 4 for "abc".
  buffer = AppendText("abc", buffer, &length, &size);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(size, 4u);
  // Only "de" is taken from "defgh", so the length becomes 3 + 2 = 5 and the size 6.
  buffer = AppendTextN("defgh", buffer, 2, &length, &size);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(size, 6u);
  buffer = AppendTextN("xy", buffer, 10, &length, &size); // count beyond the text
  EXPECT_STREQ(buffer, "abcdexy");
  EXPECT_EQ(length, 7u);
  // The pool is given the size along with the pointer, so the size kept up to date by the append
  // calls must be passed, not the length.
  PoolReturn(buffer, size);
}

TEST_F(PrintUtilTest, AppendCharHandlesBackspaceAndGrowth) {
  char *buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  // The last argument is the size to grow to, worked out afresh at each call: 0 + 80 here. A
  // backspace on an empty text still allocates the buffer but leaves the length at 0.
  buffer = AppendChar('\b', buffer, &length, &size, size + 80);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(size, 80u);

  for (char c : std::string("abc"))
    buffer = AppendChar(c, buffer, &length, &size, size + 80);
  buffer = AppendChar('\b', buffer, &length, &size, size + 80);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(length, 2u);

  // Filling past the size keeps everything and the terminator.
  std::string expected = "ab";
  // The text reaches 202 characters and needs 203 bytes with its terminator, so at 80 bytes a step
  // the buffer has to grow more than once.
  for (int i = 0; i < 200; i++) {
    buffer = AppendChar('x', buffer, &length, &size, size + 80);
    expected += 'x';
  }
  EXPECT_EQ(std::string(buffer), expected);
  // Strictly less, because the terminator needs a byte of its own.
  EXPECT_LT(length, size);
  PoolReturn(buffer, size);
}

// Copies everything printed to "werror" onto the standard error, where a
// death test can see it.
int AnswersWerror(const char *logicalName) { return std::strcmp(logicalName, WERROR) == 0 ? 1 : 0; }
int PrintToStderr(const char *, const char *text) {
  std::fputs(text, stderr);
  return 1;
}
// Used as a router's exit function, it tries to call off the exit while that exit is under way.
int CancelTheExit(int) {
  CancelExit();
  return 1;
}

TEST(SystemErrorDeathTest, FatalSystemErrorReportsAndEndsWithStatus1) {
  // In this style the child process runs the test binary again from the start, so the engine and
  // router are set up inside the statement itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the exit status and the text on the standard error must match. The pattern is a regular
  // expression, hence the escaped brackets, stars and full stops.
  EXPECT_EXIT(
      {
        CreateEngine();
        RegisterRouter("to-stderr", 100, AnswersWerror, PrintToStderr, nullptr, nullptr, nullptr);
        FatalSystemError(Tag::ROUTER, 3);
      },
      ::testing::ExitedWithCode(1),
      "\\[PRNTUTIL3\\] \n\\*\\*\\* ORVEX SYSTEM ERROR \\*\\*\\*\nID = ROUTER3\n"
      "ORVEX data structures are in an inconsistent or corrupted state\\.\n");
}

TEST(SystemErrorDeathTest, FatalSystemErrorEndsEvenWhenTheExitIsCancelled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If FatalSystemError returned after the cancelled exit, the statement would run to its end and
  // the check would fail. The empty pattern matches any output, so only the status counts.
  EXPECT_EXIT(
      {
        CreateEngine();
        RegisterRouter("canceller", 100, AnswersWerror, nullptr, nullptr, nullptr, CancelTheExit);
        FatalSystemError(Tag::MEMORY, 1);
      },
      ::testing::ExitedWithCode(1), "");
}

} // namespace
