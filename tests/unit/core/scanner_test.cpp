// Tokens read from string sources, and the pretty-print buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "core/scanner.h"

namespace {

class ScannerTest : public ::testing::Test {
protected:
  // The two string destinations catch the scanner's messages. Their router stands ahead of the
  // file router in the list, so the text lands in these buffers and not on the console.
  void SetUp() override {
    engine_ = CreateEngine();
    errors_[0] = '\0';
    warnings_[0] = '\0';
    ASSERT_EQ(OpenStringDestination(WERROR, errors_, sizeof errors_), 1);
    ASSERT_EQ(OpenStringDestination(WWARNING, warnings_, sizeof warnings_), 1);
  }
  // The destinations belong to the engine's routers, so they are closed while it still exists.
  void TearDown() override {
    CloseStringDestination(WERROR);
    CloseStringDestination(WWARNING);
    DestroyEngine(engine_);
  }

  // Scans every token of the text up to and including the end-of-input token.
  std::vector<token> ScanAll(const char *text) {
    EXPECT_EQ(OpenStringSource("scan", text, 0), 1);
    std::vector<token> tokens;
    // Bounded, so that a scanner which never reaches the end gives a wrong count instead of
    // hanging the test.
    for (int guard = 0; guard < 100; guard++) {
      token t;
      ScanToken("scan", &t);
      tokens.push_back(t);
      if (t.type == STOP)
        break;
    }
    // Frees the name scan. Opening it again while it is in use would be refused, and tests scan
    // many texts in a row.
    CloseStringSource("scan");
    return tokens;
  }

  // Scans the whole text but returns only the first token, so messages caused by later tokens also
  // reach the buffers.
  token ScanOne(const char *text) {
    std::vector<token> tokens = ScanAll(text);
    EXPECT_FALSE(tokens.empty());
    return tokens.front();
  }

  Engine *engine_ = nullptr;
  char errors_[512];
  char warnings_[512];
};

// One row of the lexeme table. The print form is what a listing would show, while the value text
// has lost the marks that only give the kind: $?x keeps its marks in the first and is x in the
// second.
struct LexemeCase {
  const char *input;
  int type;
  const char *printForm;
  const char *valueText; // text of the token's symbol value
};

TEST_F(ScannerTest, LexicalTokensHaveKindValueAndPrintForm) {
  // A number needs digits after its exponent, so 1e+ is a symbol. Empty brackets are a symbol,
  // while [abc] is an instance name without its brackets. A global needs a name between two stars,
  // so ?* is a plain variable named by the star. The end of input prints as nothing but has the
  // value stop. In the last row the value drops the escaping backslashes, and the print form puts
  // them back before quotes and backslashes but not before d.
  const LexemeCase cases[] = {
      {"abc", SYMBOL, "abc", "abc"},
      {"+", SYMBOL, "+", "+"},
      {"-", SYMBOL, "-", "-"},
      {".", SYMBOL, ".", "."},
      {"1e", SYMBOL, "1e", "1e"},
      {"1e+", SYMBOL, "1e+", "1e+"},
      {"1.5e", SYMBOL, "1.5e", "1.5e"},
      {"1.5.3", SYMBOL, "1.5.3", "1.5.3"},
      {"12abc", SYMBOL, "12abc", "12abc"},
      {"-x", SYMBOL, "-x", "-x"},
      {"[]", SYMBOL, "[]", "[]"},
      {"[abc]", INSTANCE_NAME, "abc", "abc"},
      {"$x", SYMBOL, "$x", "$x"},
      {"$", SYMBOL, "$", "$"},
      {"<b", SYMBOL, "<b", "<b"},
      {"=>", SYMBOL, "=>", "=>"},
      {"?x", SF_VARIABLE, "?x", "x"},
      {"?*", SF_VARIABLE, "?*", "*"},
      {"?*g*", GBL_VARIABLE, "?*g*", "g"},
      {"$?x", MF_VARIABLE, "$?x", "x"},
      {"$?*g*", MF_GBL_VARIABLE, "$?*g*", "g"},
      {"?", SF_WILDCARD, "?", "?"},
      {"$? ", MF_WILDCARD, "$?", "$?"},
      {"&", AND_CONSTRAINT, "&", "&"},
      {"|", OR_CONSTRAINT, "|", "|"},
      {"~", NOT_CONSTRAINT, "~", "~"},
      {"(", LPAREN, "(", "("},
      {")", RPAREN, ")", ")"},
      {"", STOP, "", "stop"},
      {"   \t\n\r\f ", STOP, "", "stop"},
      {"; only a comment", STOP, "", "stop"},
      {"; comment\n  next", SYMBOL, "next", "next"},
      {"\"a b\"", STRING, "\"a b\"", "a b"},
      {"\"\"", STRING, "\"\"", ""},
      {"\"a\\\"b\\\\c\\d\"", STRING, "\"a\\\"b\\\\cd\"", "a\"b\\cd"},
  };
  for (const LexemeCase &c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.input);
    token t = ScanOne(c.input);
    EXPECT_EQ(t.type, c.type);
    EXPECT_STREQ(t.printForm, c.printForm);
    // Stops here on a null value, since the next line reads through it.
    ASSERT_NE(t.value, nullptr);
    EXPECT_STREQ(ValueToString(t.value), c.valueText);
  }
  EXPECT_STREQ(errors_, "");
}

TEST_F(ScannerTest, NumbersFollowTheStateMachine) {
  struct FloatCase {
    const char *input;
    double value;
  };
  // Digits on one side of the point are enough, and an exponent makes a float even without a
  // point: -2.5E-1 is -0.25.
  const FloatCase floats[] = {{".5", 0.5}, {"5.", 5.0}, {"1e5", 100000.0}, {"-2.5E-1", -0.25}, {"+1.5e+2", 150.0}};
  for (const FloatCase &c : floats) {
    SCOPED_TRACE(c.input);
    token t = ScanOne(c.input);
    ASSERT_EQ(t.type, FLOAT);
    EXPECT_DOUBLE_EQ(ValueToDouble(t.value), c.value);
  }
  // The print form is made from the value and not from the typed text, so 1e5 becomes 100000.0.
  EXPECT_STREQ(ScanOne("1e5").printForm, "100000.0");
  EXPECT_STREQ(ScanOne("5.").printForm, "5.0");

  struct IntegerCase {
    const char *input;
    int32_t value;
    const char *printForm;
  };
  // Leading zeros do not mean octal, and a plus sign is not kept.
  const IntegerCase integers[] = {{"0", 0, "0"}, {"-5", -5, "-5"}, {"+7", 7, "7"}, {"007", 7, "7"}};
  for (const IntegerCase &c : integers) {
    SCOPED_TRACE(c.input);
    token t = ScanOne(c.input);
    ASSERT_EQ(t.type, INTEGER);
    EXPECT_EQ(ValueToInteger(t.value), c.value);
    EXPECT_STREQ(t.printForm, c.printForm);
  }
  EXPECT_STREQ(warnings_, "");
}

TEST_F(ScannerTest, IntegerAtOrBeyondThe32BitLimitsWarnsAndClamps) {
  struct Case {
    const char *input;
    int32_t value;
  };
  // The limits themselves already warn although they fit in 32 bits: 2147483647 keeps its value
  // and still gives the message.
  const Case cases[] = {
      {"2147483647", INT32_MAX}, {"99999999999", INT32_MAX}, {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // A destination adds each print after the last one. Closing and reopening puts its position
    // back to the start, which clearing the first byte alone would not do.
    CloseStringDestination(WWARNING);
    warnings_[0] = '\0';
    OpenStringDestination(WWARNING, warnings_, sizeof warnings_);
    token t = ScanOne(c.input);
    ASSERT_EQ(t.type, INTEGER);
    EXPECT_EQ(ValueToInteger(t.value), c.value);
    EXPECT_STREQ(warnings_, "[SCANNER1] WARNING: Over or underflow of long integer.\n");
  }
  CloseStringDestination(WWARNING);
  warnings_[0] = '\0';
  OpenStringDestination(WWARNING, warnings_, sizeof warnings_);
  // One below the upper limit is the largest value that passes without a warning.
  EXPECT_EQ(ValueToInteger(ScanOne("2147483646").value), 2147483646);
  EXPECT_STREQ(warnings_, "");
}

// An integer's print form is its value written in decimal with a minus sign
// only when negative, however the digits were written and whether or not
// the value was clamped; the print form is an interned symbol's text.
TEST_F(ScannerTest, IntegerPrintFormIsTheValueInDecimal) {
  struct Case {
    const char *input;
    int32_t value;
    const char *printForm;
    bool warns;
  };
  // Size is judged by value and not by number of digits, so -0002147483647 gives no warning. The
  // lower limit is -2147483648, which is why -2147483647 is quiet while its positive twin warns.
  // 18446744073709551617 is 2 to the 64th plus 1: arithmetic that wrapped at 64 bits would leave a
  // harmless-looking 1, so the clamp must take effect before that.
  const Case cases[] = {
      {"10", 10, "10", false},
      {"-10", -10, "-10", false},
      {"+10", 10, "10", false},
      {"-0", 0, "0", false},
      {"+0", 0, "0", false},
      {"00", 0, "0", false},
      {"-007", -7, "-7", false},
      {"0100", 100, "100", false},
      {"4050221", 4050221, "4050221", false},
      {"2147483646", 2147483646, "2147483646", false},
      {"-2147483647", -2147483647, "-2147483647", false},
      {"2147483647", INT32_MAX, "2147483647", true},
      {"2147483648", INT32_MAX, "2147483647", true},
      {"+2147483648", INT32_MAX, "2147483647", true},
      {"-2147483648", INT32_MIN, "-2147483648", true},
      {"-2147483649", INT32_MIN, "-2147483648", true},
      {"00000000002147483648", INT32_MAX, "2147483647", true},
      {"-0002147483647", -2147483647, "-2147483647", false},
      {"21474836470", INT32_MAX, "2147483647", true},
      {"123456789012345678901234567890", INT32_MAX, "2147483647", true},
      {"-123456789012345678901234567890", INT32_MIN, "-2147483648", true},
      {"18446744073709551617", INT32_MAX, "2147483647", true},
      {"-18446744073709551617", INT32_MIN, "-2147483648", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    CloseStringDestination(WWARNING);
    warnings_[0] = '\0';
    OpenStringDestination(WWARNING, warnings_, sizeof warnings_);
    std::vector<token> tokens = ScanAll(c.input);
    // Two tokens mean the number and the end of input, so the whole text was taken as one token.
    ASSERT_EQ(tokens.size(), 2u);
    const token &t = tokens[0];
    ASSERT_EQ(t.type, INTEGER);
    EXPECT_EQ(ValueToInteger(t.value), c.value);
    EXPECT_STREQ(t.printForm, c.printForm);
    // Compares addresses and not text: the print form must be the very string held in the symbol
    // table.
    EXPECT_EQ(t.printForm, InternSymbol(c.printForm)->contents);
    EXPECT_EQ(warnings_[0] != '\0', c.warns);
  }
}

// Text that starts like a number but is not one stays a symbol with all of
// its characters, or becomes a float.
TEST_F(ScannerTest, NumberLikeTextThatIsNoIntegerKeepsItsText) {
  struct Case {
    const char *input;
    int type;
    const char *printForm;
  };
  // A character that cannot continue a number turns the whole text into a symbol instead of
  // splitting it: 1-2 is one token, and 007b keeps its zeros. The two floats show that a point or
  // a complete exponent still gives a number.
  const Case cases[] = {
      {"-", SYMBOL, "-"},       {"+", SYMBOL, "+"},         {"12a", SYMBOL, "12a"},   {"-5x", SYMBOL, "-5x"},
      {"5e", SYMBOL, "5e"},     {"5e+", SYMBOL, "5e+"},     {"1-2", SYMBOL, "1-2"},   {"--1", SYMBOL, "--1"},
      {"007b", SYMBOL, "007b"}, {"1.5.2", SYMBOL, "1.5.2"}, {"-2.5", FLOAT, "-2.5"}, {"1e2", FLOAT, "100.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<token> tokens = ScanAll(c.input);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].type, c.type);
    EXPECT_STREQ(tokens[0].printForm, c.printForm);
  }
  EXPECT_STREQ(warnings_, "");
}

TEST_F(ScannerTest, DelimitersEndTokensAndStayForTheNextToken) {
  struct Case {
    const char *input;
    std::vector<std::string> printForms; // every token before end of input
  };
  // A digit cannot start a variable name, so ?1 is a wildcard followed by the integer 1. The <
  // ends the symbol before it and begins the next one. A closing quote needs no space after it,
  // and a comment ends at its newline, so the parenthesis on the next line is still read.
  const Case cases[] = {
      {"a<b", {"a", "<b"}},
      {"?1", {"?", "1"}},
      {"(foo 5)", {"(", "foo", "5", ")"}},
      {"5)", {"5", ")"}},
      {"1.5(", {"1.5", "("}},
      {"\"s\"x", {"\"s\"", "x"}},
      {"?x&~?y|z", {"?x", "&", "~", "?y", "|", "z"}},
      {"$(", {"$", "("}},
      {"abc;comment\n)", {"abc", ")"}},
      {"x\ty", {"x", "y"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.input);
    std::vector<token> tokens = ScanAll(c.input);
    // One more than the listed forms, for the end-of-input token.
    ASSERT_EQ(tokens.size(), c.printForms.size() + 1);
    for (size_t i = 0; i < c.printForms.size(); i++)
      EXPECT_EQ(tokens[i].printForm, c.printForms[i]);
    EXPECT_EQ(tokens.back().type, STOP);
  }
}

TEST_F(ScannerTest, UnprintableCharacterIsAnUnknownToken) {
  // The last input is two bytes outside ASCII; only the token made from the first of them is
  // checked.
  for (const char *input : {"\x01", "\x7f", "\xc3\xa9"}) {
    token t = ScanOne(input);
    EXPECT_EQ(t.type, UNKNOWN_VALUE);
    // There is no value here, so code that reads a token's text must look at the type first.
    EXPECT_EQ(t.value, nullptr);
    EXPECT_STREQ(t.printForm, "<<<unprintable character>>>");
  }
  // Character 3 ends the input like end of file.
  EXPECT_EQ(ScanOne("\x03 abc").type, STOP);
}

// The missing quote does not lose the token: it is still a string with everything read so far, and
// the report goes to WERROR beside it.
TEST_F(ScannerTest, UnterminatedStringKeepsItsTextAndReportsUnlessCompleting) {
  token t = ScanOne("\"abc def");
  ASSERT_EQ(t.type, STRING);
  EXPECT_STREQ(ValueToString(t.value), "abc def");
  EXPECT_STREQ(errors_, "\nEncountered End-Of-File while scanning a string\n");

  // Empties the error buffer, so that the last check sees only the second scan.
  CloseStringDestination(WERROR);
  errors_[0] = '\0';
  OpenStringDestination(WERROR, errors_, sizeof errors_);
  SetIgnoreCompletionErrors(1);
  // The input ends in a backslash with nothing after it to escape; the backslash is dropped and
  // the value is abc.
  t = ScanOne("\"abc\\");
  // Switched back at once, so that later scans report again.
  SetIgnoreCompletionErrors(0);
  ASSERT_EQ(t.type, STRING);
  EXPECT_STREQ(ValueToString(t.value), "abc");
  EXPECT_STREQ(errors_, "");
}

TEST_F(ScannerTest, LongTokensGrowTheTokenText) {
  // Both tokens are far longer than the others in these tests. The string comes second to show
  // that a long token leaves nothing behind in the one after it.
  std::string longSymbol(1000, 'q');
  std::string input = longSymbol + " \"" + std::string(700, 's') + "\"";
  std::vector<token> tokens = ScanAll(input.c_str());
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].printForm, longSymbol);
  EXPECT_EQ(std::string(ValueToString(tokens[1].value)), std::string(700, 's'));
}

TEST_F(ScannerTest, RecordingAppendsEachPrintFormAndBracketsInstanceNames) {
  SetPPRecording(1);
  ScanAll("(send [abc] \"hi\" 2.0 ?x)");
  // Blanks between tokens are not recorded, so the forms run together. The brackets round abc are
  // added while recording, as the token's own print form lacks them.
  EXPECT_STREQ(PPText(), "(send[abc]\"hi\"2.0?x)");
  // The instance name is one append, so one backup removes all of it.
  PPFlush();
  ScanAll("[abc]");
  PPBackup(); // the empty end-of-input text
  // The first backup took off the empty text of the end of input, and this one takes off [abc]
  // with both brackets.
  PPBackup();
  EXPECT_STREQ(PPText(), "");
  SetPPRecording(0);
}

// Two earlier ends are remembered, so the backups go from one two three to one two and then to
// one. A new append continues from wherever the last backup stopped.
TEST_F(ScannerTest, BackupRemembersOnlyTheLastTwoAppends) {
  SetPPRecording(1);
  PPAppend("one ");
  PPAppend("two ");
  PPAppend("three");
  PPBackup();
  EXPECT_STREQ(PPText(), "one two ");
  PPBackup();
  EXPECT_STREQ(PPText(), "one ");
  // Both backups now point at the same place: a third removes nothing.
  PPBackup();
  EXPECT_STREQ(PPText(), "one ");
  PPAppend("again");
  EXPECT_STREQ(PPText(), "one again");
}

// With recording off the calls do nothing at all: no buffer is made, and the text is null instead
// of an empty string.
TEST_F(ScannerTest, NothingIsRecordedWhileRecordingIsOff) {
  EXPECT_EQ(GetPPRecording(), 0);
  PPAppend("ignored");
  PPBackup();
  EXPECT_EQ(PPText(), nullptr);
  EXPECT_EQ(PPCopy(), nullptr);
  ScanAll("abc");
  EXPECT_EQ(PPText(), nullptr);
}

TEST_F(ScannerTest, BufferGrowsToHoldEveryAppend) {
  SetPPRecording(1);
  std::string expected;
  // These pieces come to 2290 characters: 10 of 6, 90 of 7 and 200 of 8. The long text below
  // brings the total to 7290.
  for (int i = 0; i < 300; i++) {
    std::string piece = "item" + std::to_string(i) + " ";
    PPAppend(piece.c_str());
    expected += piece;
  }
  // A single text longer than one grow step.
  std::string huge(5000, 'h');
  PPAppend(huge.c_str());
  expected += huge;
  ASSERT_NE(PPText(), nullptr);
  EXPECT_EQ(std::string(PPText()), expected);
  // Strictly greater, because the terminator needs a byte too.
  EXPECT_GT(engine_->prettyPrint.size, expected.size());

  char *copy = PPCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), expected);
  // The copy is the caller's to give back, and the pool is told the block's size: the text plus
  // its terminator.
  PoolReturn(copy, std::strlen(copy) + 1);

  size_t size = engine_->prettyPrint.size;
  // A flush empties the text but keeps the memory for reuse. Only PPDestroy gives it up, after
  // which the text is null again.
  PPFlush();
  EXPECT_STREQ(PPText(), "");
  EXPECT_EQ(engine_->prettyPrint.size, size);
  PPDestroy();
  EXPECT_EQ(PPText(), nullptr);
}

// Texts of lengths around the short-text copy, appended across many grow
// steps: each lands whole, and a backup takes off exactly the last one.
TEST_F(ScannerTest, AppendsOfEveryLengthLandWholeAcrossGrowth) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{90}}) {
    SCOPED_TRACE(length);
    SetPPRecording(1);
    std::string expected;
    for (int i = 0; i < 200; i++) {
      // The letter changes with every append, so a piece copied to the wrong place would show in
      // the comparison.
      std::string piece(length, static_cast<char>('a' + i % 26));
      PPAppend(piece.c_str());
      expected += piece;
      ASSERT_EQ(std::string(PPText()), expected) << "after append " << i;
      ASSERT_LT(expected.size(), engine_->prettyPrint.size);
    }
    PPBackup();
    // At length 33, for example, the 200 appends make 6600 characters and the backup leaves 6567.
    // At length 0 it changes nothing.
    expected.resize(expected.size() - length);
    EXPECT_EQ(std::string(PPText()), expected);
    // Drops the buffer, so that the next length has to grow it from nothing again.
    PPDestroy();
    SetPPRecording(0);
  }
}

// The depth goes from 3 to 5 and then to 0, and each new line gets that many spaces. A newline and
// its spaces are one append, so one backup removes them together.
TEST_F(ScannerTest, NewLineIndentUsesTheIndentationDepth) {
  SetPPRecording(1);
  SetIndent(3);
  PPAppend("(a");
  PPNewLineIndent();
  IncrementIndent(2);
  PPNewLineIndent();
  DecrementIndent(5);
  EXPECT_EQ(GetIndent(), 0);
  PPNewLineIndent();
  EXPECT_STREQ(PPText(), "(a\n   \n     \n");
  PPBackup();
  EXPECT_STREQ(PPText(), "(a\n   \n     ");

  PPFlush();
  SetIndent(500);
  PPNewLineIndent();
  // The spaces written are capped: a depth of 500 gives 118 of them after the newline.
  EXPECT_EQ(std::string(PPText()), "\n" + std::string(118, ' '));
}

TEST_F(ScannerTest, EachEngineHasItsOwnBuffer) {
  SetPPRecording(1);
  PPAppend("first");
  Engine *other = CreateEngine(); // becomes current
  EXPECT_EQ(GetPPRecording(), 0);
  EXPECT_EQ(PPText(), nullptr);
  DestroyEngine(other);
  // Needed after the second engine is gone, both for the check below and for closing the
  // destinations in TearDown.
  SetCurrentEngine(engine_);
  EXPECT_STREQ(PPText(), "first");
}

TEST(TokenCopy, CopiesAllFields) {
  int marker = 0;
  token source{SYMBOL, &marker, "print"};
  token destination{0, nullptr, nullptr};
  CopyToken(&destination, &source);
  EXPECT_EQ(destination.type, SYMBOL);
  // Compares addresses: the copy shares the value with its source and does not duplicate it.
  EXPECT_EQ(destination.value, &marker);
  EXPECT_STREQ(destination.printForm, "print");
}

} // namespace
