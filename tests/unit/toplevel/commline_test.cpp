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

}  // namespace
