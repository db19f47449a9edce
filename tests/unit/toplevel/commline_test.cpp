// Tests of the command-completion rules and the command buffer.
#include <gtest/gtest.h>

#include <string>

#include "toplevel/commline.h"

namespace {

struct CompletionCase {
  const char *text;
  int expected;
};

TEST(CommandComplete, FollowsTheCompletionRules) {
  const CompletionCase cases[] = {
      {"", 0},
      {"(+ 1 2)", 0},                       // no line end yet
      {"(+ 1 2)\n", 1},
      {"(+ 1\n", 0},                        // open parenthesis
      {"(+ 1\n2)\n", 1},                    // closed on the second line
      {"abc\n", 1},                         // constant at depth 0
      {"abc", 0},
      {")\n", -1},                          // unmatched before any "("
      {"(+ 1 2) (* 3 4)\n", 1},
      {"(+ 1 2) ; note\n", 1},              // comment after a complete command
      {"; only a comment\n", 0},
      {"\"a string\"\n", 1},
      {"\"open string\n", 0},               // string still open
      {"(printout t \")\" crlf)\n", 1},     // parenthesis inside a string
      {"(printout t \"\\\"\" crlf)\n", 1},  // escaped quote
      {"  \n\t\n", 0},
      {"(a (b) c)\r", 1},
      {") ; c\n", 0},                       // a comment takes its line end along
      {") ; c\n(a)\n", -1},
      {";\n)\n", -1},
      {") (x)\n", -1},
      {"abc ; (\n", 1},                     // a constant ends at its line end
      {"(a) (b\n", 1},                      // after a command, b is a constant
      {"(a ; )\n b)\n", 1},                 // a comment inside a command
      {"(x)\t; t\n", 1},
      {"\"a\\\nb\"\n", 1},                  // escaped line end inside a string
      {"\"\\", 0},
      {"\"\\\"\"\n", 1},
      {"\x01\n", 0},                        // control characters are skipped
      {"\r", 0},
  };
  for (const CompletionCase &c : cases) {
    EXPECT_EQ(CommandComplete(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(CommandComplete, NullTextIsIncomplete) { EXPECT_EQ(CommandComplete(nullptr), 0); }

// A search resumed on a buffer that grows one character at a time answers,
// at every length, what a search of the whole buffer answers.
TEST(ResumeCommandComplete, AgreesWithAFullSearchAtEveryLength) {
  const char *texts[] = {
      "(+ 1\n2)\n",
      "(deffacts f\n   (a 1)\n   (b \"two\\\" (\")\n)\n",
      "; comment\n  (x) ; trailing\n",
      "abc def\n",
      ") (a)\n",
      "\"str\ning\" rest\n",
      "(a \"x\\",
      "(a)\r(b)\n",
      "((((\n))))   \n",
  };
  for (const char *text : texts) {
    std::string prefix;
    CommandScan scan;
    for (const char *c = text; *c != '\0'; ++c) {
      prefix += *c;
      const int whole = CommandComplete(prefix.c_str());
      ASSERT_EQ(ResumeCommandComplete(prefix.c_str(), &scan), whole) << "text: " << prefix;
      if (whole != 0) break;
    }
  }
}

// Text that arrives in two pieces, split at every position: the search
// resumed on the whole text answers what one search of it answers.
TEST(ResumeCommandComplete, AgreesWithAFullSearchWhereverTheTextIsSplit) {
  const char *texts[] = {
      "(printout t \"a \\\" ; ( b\" crlf)\n",
      "(a ; ) \" ;\n  \"b\\\\\")\n",
      "; first\n; second \"\n  sym ; \"(\n",
      ") ; c\n(a)\n",
      "\"\\\n\"  (x\n)\r",
      "(a) (b\n",
      "\x01\x7f(\x02)\n",
  };
  for (const char *text : texts) {
    const std::string whole(text);
    const int expected = CommandComplete(text);
    for (size_t split = 0; split <= whole.size(); ++split) {
      const std::string first = whole.substr(0, split);
      CommandScan scan;
      const int early = ResumeCommandComplete(first.c_str(), &scan);
      if (early != 0) {
        EXPECT_EQ(early, CommandComplete(first.c_str())) << "text: " << first;
        continue;
      }
      EXPECT_EQ(ResumeCommandComplete(text, &scan), expected) << "text: " << whole << " split at " << split;
    }
  }
}

// A search that found the end of a command leaves its place as it was, so
// that asking again gives the same answer.
TEST(ResumeCommandComplete, AnAnswerLeavesTheScanWhereItWas) {
  CommandScan scan;
  ASSERT_EQ(ResumeCommandComplete("(a\n", &scan), 0);
  const size_t position = scan.position;
  EXPECT_EQ(ResumeCommandComplete("(a\n)\n", &scan), 1);
  EXPECT_EQ(scan.position, position);
  EXPECT_EQ(ResumeCommandComplete("(a\n)\n", &scan), 1);
}

}  // namespace
