// A silent batch file runs each command when the line that completes it
// ends, as if its characters were typed one by one into the command buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "../core/capture_router.h"
#include "core/constant.h"
#include "core/memory.h"
#include "core/prntutil.h"
#include "eval/expressn.h"
#include "toplevel/commline.h"
#include "toplevel/filecom.h"
#include "toplevel/setup.h"

namespace {

class SilentBatchTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(STDOUT_NAME);
    // The process id keeps test processes running side by side in one directory from overwriting
    // each other's file.
    path_ = "silent-batch-" + std::to_string(getpid()) + ".bat";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    CaptureTest::TearDown();
  }

  std::string RunFile(const std::string &bytes) {
    // Binary mode keeps carriage returns and line ends as given, and writing by size carries null
    // characters through.
    FILE *f = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
      return "";
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Drops the output of earlier runs, so the result holds only what this file prints.
    ClearCaptured();
    EXPECT_EQ(RunBatchSilently(path_.c_str()), 1);
    return Captured(STDOUT_NAME);
  }

  // The same bytes typed one at a time: the completion search looks again
  // after every character.
  std::string RunTyped(const std::string &bytes) {
    ClearCaptured();
    char *buffer = nullptr;
    size_t length = 0;
    size_t size = 0;
    CommandScan scan;
    // Reading bytes as unsigned keeps those above 127 from turning into negative character codes.
    for (unsigned char byte : bytes) {
      // A "\r\n" pair thus becomes two line ends: the first completes the command, the second only
      // starts the next buffer with a blank line.
      int character = byte == '\r' ? '\n' : byte;
      buffer = AppendChar(character, buffer, &length, &size, size + 80);
      // Zero means more text is needed; any other answer, -1 included, sends the buffer to be
      // executed.
      if (ResumeCommandComplete(buffer, &scan) == 0)
        continue;
      // The scan's position refers to the buffer just finished, so the next command needs a fresh
      // one.
      scan = CommandScan{};
      ExecuteCommandText(buffer, false);
      // Both flags are reset so that a command that halts or fails does not affect the ones after
      // it.
      SetHaltExecution(0);
      SetEvaluationError(0);
      PoolReturn(buffer, size);
      buffer = nullptr;
      length = 0;
      size = 0;
    }
    // Text that never completed, such as a last command without a line end, is released without
    // being run.
    if (buffer != nullptr)
      PoolReturn(buffer, size);
    return Captured(STDOUT_NAME);
  }

  std::string path_;
};

struct BatchCase {
  const char *what;
  // A std::string, not a plain pointer, so that a row can hold a null character.
  std::string bytes;
  const char *expected; // null: only as typed character by character
};

const BatchCase kBatchCases[] = {
    {"one command a line", "(printout t \"a\" crlf)\n(printout t \"b\" crlf)\n", "a\nb\n"},
    {"a command over two lines", "(printout t\n   \"c\" crlf)\n", "c\n"},
    {"carriage returns end lines", "(printout t \"d\" crlf)\r\n(printout t \"e\" crlf)\r", "d\ne\n"},
    {"parentheses in comments and strings",
     "; (\n(printout t \") (\" crlf) ; )\n(printout t \"f\ng\" crlf)\n", ") (\nf\ng\n"},
    {"no line end after the last command", "(printout t \"h\" crlf)\n(printout t \"i\" crlf)", "h\n"},
    {"a backspace takes back a closing parenthesis", "(printout t \"j\" crlf)\b)\n", nullptr},
    {"a backspace takes back a quote already seen", "(printout t \"k\" crlf)\"\b\n(printout t \"l\" crlf)\n",
     nullptr},
    {"a backspace takes back an opening parenthesis",
     "(printout t \"m\" (\b crlf)\n(printout t \"n\" crlf)\n)\n(printout t \"n\" crlf)\n", nullptr},
    {"backspaces in a row", "(printout t \"o\" crlf)))\b\b\n(printout t \"p\" crlf)\n", nullptr},
    {"a backspace first", "\b(printout t \"q\" crlf)\n", nullptr},
    {"a backspace after a line end", "(printout t \"r\"\n\b crlf)\n(printout t \"s\" crlf)\n", nullptr},
    {"a null character", std::string("(printout t \"t\" crlf)\n\0(printout t \"u\" crlf)\n", 42), nullptr},
};

TEST_F(SilentBatchTest, CommandsRunAsIfTypedCharacterByCharacter) {
  for (const BatchCase &c : kBatchCases) {
    SCOPED_TRACE(c.what);
    std::string fromFile = RunFile(c.bytes);
    EXPECT_EQ(fromFile, RunTyped(c.bytes));
    // Rows without a fixed text must still print something; otherwise two runs that both did
    // nothing would pass as agreeing.
    if (c.expected != nullptr)
      EXPECT_EQ(fromFile, c.expected);
    else
      EXPECT_NE(fromFile, "");
  }
}

} // namespace
