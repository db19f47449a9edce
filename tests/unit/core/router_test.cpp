// Router list order, deactivation, the string and file routers, fast
// streams and the exit sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture_router.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// Records which test router handled which operation.  Callbacks carry no
// context, so each router has its own set of functions.
std::vector<std::string> &Calls() {
  // Built on the first call and shared by all the callbacks below. It outlives a single test, so
  // the fixture empties it before each one.
  static std::vector<std::string> calls;
  return calls;
}

// Matches one exact name. Names such as other and foo stay unclaimed by the test routers, which
// the tests of unanswered names depend on.
int AnswersChan(const char *logicalName) { return std::strcmp(logicalName, "chan") == 0 ? 1 : 0; }

// Each Id gives a separate function, so the letter at the start of a record tells which router
// ran.
template <char Id> int TestPrint(const char *, const char *text) {
  Calls().push_back(std::string(1, Id) + ":print:" + text);
  return 1;
}
// Hands back its own letter as the character read, so the caller of RouterGetc can see which
// router supplied it.
template <char Id> int TestGetc(const char *) {
  Calls().push_back(std::string(1, Id) + ":getc");
  return Id;
}
// Returns the character it was given. The result of RouterUngetc depends on the router that
// handles it: the character here, but 1 from a string source.
template <char Id> int TestUngetc(int character, const char *) {
  Calls().push_back(std::string(1, Id) + ":ungetc:" + std::string(1, static_cast<char>(character)));
  return character;
}
// Only records and returns, so an exit sequence goes on to the routers after it and, unless
// something cancels it, to the end of the process.
template <char Id> int TestExit(int status) {
  Calls().push_back(std::string(1, Id) + ":exit:" + std::to_string(status));
  return 1;
}
// CancelExit, called during the sequence, makes RouterExit return instead of ending the process. A
// test that exits inside the test process needs this callback or its own terminateProcess.
int CancellingExit(int status) {
  Calls().push_back("cancel:" + std::to_string(status));
  CancelExit();
  return 1;
}
// Unlinks its own router while RouterExit is walking the list. The walk must not need this node's
// link after the callback returns, or the routers behind it would lose their turn.
int SelfRemovingExit(int) {
  Calls().push_back("self-remove");
  RemoveRouter("self");
  return 1;
}

// The name is a temporary string that dies at the end of the statement. Later calls find the
// router by that name, so the list has to hold its own copy.
template <char Id> void RegisterTestRouter(int priority) {
  RegisterRouter(std::string(1, Id).c_str(), priority, AnswersChan, TestPrint<Id>, TestGetc<Id>, TestUngetc<Id>,
                 TestExit<Id>);
}

// Follows the links from the head, which is also the order in which routers are asked.
std::vector<std::string> RouterNames() {
  std::vector<std::string> names;
  for (router *r = CurrentEngine().routers.listOfRouters; r != nullptr; r = r->next)
    names.push_back(r->name);
  return names;
}

class RouterTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    Calls().clear();
  }
};

// C with 20 comes before the two routers with 10, where B is newer and so precedes A. The built-in
// string and fileio routers fall between 10 and -5, which leaves D last.
TEST_F(RouterTest, ListIsByPriorityWithNewestFirstAmongEquals) {
  RegisterTestRouter<'A'>(10);
  RegisterTestRouter<'B'>(10);
  RegisterTestRouter<'C'>(20);
  RegisterTestRouter<'D'>(-5);
  EXPECT_EQ(RouterNames(), (std::vector<std::string>{"capture", "C", "B", "A", "string", "fileio", "D"}));

  EXPECT_EQ(RouterPrint("chan", "x"), 1);
  // The first active router that answers takes the whole print. With C off that is B, and A behind
  // it gets nothing.
  DisableRouter("C");
  EXPECT_EQ(RouterPrint("chan", "y"), 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C:print:x", "B:print:y"}));
}

TEST_F(RouterTest, DeactivatedRouterIsSkippedByEveryOperation) {
  RegisterTestRouter<'L'>(5);
  RegisterTestRouter<'H'>(50);
  // It answers chan too, but its null callbacks are not reached: L has priority 5 against 1 and
  // takes the print, read and unget first.
  RegisterRouter("cancel", 1, AnswersChan, nullptr, nullptr, nullptr, CancellingExit);
  ASSERT_EQ(DisableRouter("H"), 1);

  RouterPrint("chan", "t");
  EXPECT_EQ(RouterGetc("chan"), 'L');
  EXPECT_EQ(RouterUngetc('q', "chan"), 'q');
  // Unlike a print, an exit does not stop at the first router: L runs and then cancel, in priority
  // order. H would have come before both had it been active.
  RouterExit(4);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"L:print:t", "L:getc", "L:ungetc:q", "L:exit:4", "cancel:4"}));

  Calls().clear();
  // Enabling gives H back its place ahead of L without registering it again, so the next print
  // goes to H alone.
  ASSERT_EQ(EnableRouter("H"), 1);
  RouterPrint("chan", "u");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"H:print:u"}));
}

// The result is 1 when the name was found and 0 when it was not, so removing A a second time gives
// 0.
TEST_F(RouterTest, EnableDisableAndRemoveReportUnknownNames) {
  EXPECT_EQ(EnableRouter("nobody"), 0);
  EXPECT_EQ(DisableRouter("nobody"), 0);
  EXPECT_EQ(RemoveRouter("nobody"), 0);
  RegisterTestRouter<'A'>(3);
  EXPECT_EQ(AnyRouterAnswers("chan"), 1);
  EXPECT_EQ(RemoveRouter("A"), 1);
  EXPECT_EQ(AnyRouterAnswers("chan"), 0);
  EXPECT_EQ(RemoveRouter("A"), 0);
}

TEST_F(RouterTest, RouterAnswersNeedsActiveRouterWithQuery) {
  RegisterRouter("noquery", 3, nullptr, TestPrint<'N'>, nullptr, nullptr, nullptr);
  RegisterTestRouter<'A'>(3);
  // The capture router is at the head. A and noquery share priority 3 and A is newer, so A comes
  // next; the two name checks below guard this reading of the list.
  const router *a = CurrentEngine().routers.listOfRouters->next;
  const router *noquery = a->next;
  ASSERT_STREQ(a->name, "A");
  ASSERT_STREQ(noquery->name, "noquery");
  EXPECT_EQ(RouterAnswers("chan", a), 1);
  EXPECT_EQ(RouterAnswers("other", a), 0);
  // A router without a query function answers no name, even though it has a print function.
  EXPECT_EQ(RouterAnswers("chan", noquery), 0);
  // The pointer stays valid because the router is only switched off, not unlinked. Its query would
  // still match chan, so the 0 comes from the inactive state.
  DisableRouter("A");
  EXPECT_EQ(RouterAnswers("chan", a), 0);
}

TEST_F(RouterTest, UnrecognizedLogicalNameReportsRouter1) {
  // The report itself is printed to WERROR, so that name must be captured to be seen. Clearing
  // between the steps shows that each operation reports once on its own.
  Capture(WERROR);
  EXPECT_EQ(RouterPrint("foo", "lost"), 0);
  const std::string message = "[ROUTER1] Logical name foo was not recognized by any routers\n";
  EXPECT_EQ(Captured(WERROR), message);

  ClearCaptured();
  // Reading and ungetting give -1 when nobody answers, while printing gives 0.
  EXPECT_EQ(RouterGetc("foo"), -1);
  EXPECT_EQ(Captured(WERROR), message);

  ClearCaptured();
  EXPECT_EQ(RouterUngetc('x', "foo"), -1);
  EXPECT_EQ(Captured(WERROR), message);
}

TEST_F(RouterTest, UnrecognizedWerrorPrintIsDroppedWithoutRecursion) {
  // The capture router claims only wdisplay here, and with fileio off nobody answers WERROR.
  // Reporting that on WERROR would fail in the same way again and never end, so the print just
  // returns 0.
  Capture("wdisplay");
  DisableRouter("fileio");
  EXPECT_EQ(RouterPrint(WERROR, "nowhere"), 0);
  EXPECT_EQ(AnyRouterAnswers(WERROR), 0);
}

// The three prints add hel, nothing and ab. A count of 0 still returns 1, because a router did
// handle the call.
TEST_F(RouterTest, RouterPrintNPrintsAPrefix) {
  Capture("chan");
  EXPECT_EQ(RouterPrintN("chan", "hello", 3), 1);
  EXPECT_EQ(RouterPrintN("chan", "-", 0), 1);
  EXPECT_EQ(RouterPrintN("chan", "ab", 10), 1); // count beyond the text
  EXPECT_EQ(Captured("chan"), "helab");
}

TEST_F(RouterTest, StringSourceReadsPastEndAndUngetsBack) {
  ASSERT_EQ(OpenStringSource("src", "abc", 0), 1);
  EXPECT_EQ(RouterGetc("src"), 'a');
  EXPECT_EQ(RouterGetc("src"), 'b');
  EXPECT_EQ(RouterGetc("src"), 'c');
  // Three reads moved the position to 3, and this failed one moves it to 4.
  EXPECT_EQ(RouterGetc("src"), -1);
  // The read past the end moved the position too: two ungets reach c.
  EXPECT_EQ(RouterUngetc('c', "src"), 1);
  // The first unget went from 4 to 3 and this one goes from 3 to 2, so the next read returns index
  // 2, which is c.
  EXPECT_EQ(RouterUngetc('c', "src"), 1);
  EXPECT_EQ(RouterGetc("src"), 'c');
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(RouterGetc("src"), -1);
  EXPECT_EQ(CloseStringSource("src"), 1);
  EXPECT_EQ(AnyRouterAnswers("src"), 0);
}

TEST_F(RouterTest, StringSourceStartsAndStopsWhereAsked) {
  ASSERT_EQ(OpenStringSource("from2", "abcd", 2), 1);
  EXPECT_EQ(RouterGetc("from2"), 'c');
  // The last argument is an end index that is itself left out: the range 1 to 2 holds just index
  // 1, the b.
  ASSERT_EQ(OpenStringSourceRange("range", "abcd", 1, 2), 1);
  EXPECT_EQ(RouterGetc("range"), 'b');
  EXPECT_EQ(RouterGetc("range"), -1);
  // Unget at position 0 stays at 0.
  ASSERT_EQ(OpenStringSource("start", "z", 0), 1);
  EXPECT_EQ(RouterUngetc('z', "start"), 1);
  EXPECT_EQ(RouterGetc("start"), 'z');
  // A null text is an empty source.
  ASSERT_EQ(OpenStringSource("empty", nullptr, 5), 1);
  EXPECT_EQ(RouterGetc("empty"), -1);
  // With a null text the range 5 to 9 counts for nothing, and the first read is already at the
  // end.
  ASSERT_EQ(OpenStringSourceRange("empty2", nullptr, 5, 9), 1);
  EXPECT_EQ(RouterGetc("empty2"), -1);
}

TEST_F(RouterTest, StringSourceOutsideItsTextReadsNothing) {
  ASSERT_EQ(OpenStringSource("neg", "abc", -3), 1);
  EXPECT_EQ(RouterGetc("neg"), -1);
  ASSERT_EQ(OpenStringSource("far", "abc", 99), 1);
  EXPECT_EQ(RouterGetc("far"), -1);
  // Positions at the top of their range stay there instead of wrapping
  // round to an index before the text.
  ASSERT_EQ(OpenStringSource("top", "abc", 2147483647L), 1);
  // Read twice, because the first read is the one that could push the position past 2147483647 and
  // make it negative for the second.
  EXPECT_EQ(RouterGetc("top"), -1);
  EXPECT_EQ(RouterGetc("top"), -1);
  // 4294967297 is 2 to the 32nd plus 1. Cut to 32 bits it would become 1 and the read would return
  // b.
  ASSERT_EQ(OpenStringSource("beyond", "abc", 4294967297L), 1); // not position 1
  EXPECT_EQ(RouterGetc("beyond"), -1);
}

TEST_F(RouterTest, StringSourceReturnsBytesAsSignedCharacters) {
  ASSERT_EQ(OpenStringSource("high", "\xE9", 0), 1);
  // The byte 0xE9 is 233 unsigned and -23 as a signed character, so callers get a negative number
  // for it.
  EXPECT_EQ(RouterGetc("high"), static_cast<signed char>('\xE9'));
}

TEST_F(RouterTest, StringDestinationTruncatesAndStaysTerminated) {
  char buffer[8];
  // The filler shows afterwards which bytes were written.
  std::memset(buffer, '#', sizeof buffer);
  // Size 4 leaves room for three characters and the terminator, so hello is cut to hel. The print
  // still returns 1, and later prints add nothing.
  ASSERT_EQ(OpenStringDestination("dst", buffer, 4), 1);
  EXPECT_EQ(RouterPrint("dst", "hello"), 1);
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(RouterPrint("dst", "!"), 1);
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(std::string(buffer + 4, 4), "####"); // nothing beyond the given size
  // Reading a destination gives nothing; unget there is refused.
  EXPECT_EQ(RouterGetc("dst"), -1);
  EXPECT_EQ(RouterUngetc('h', "dst"), 0);
  EXPECT_EQ(CloseStringDestination("dst"), 1);
}

TEST_F(RouterTest, StringDestinationConcatenatesPrints) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(OpenStringDestination("dst", buffer, sizeof buffer), 1);
  // Opening writes the terminator at once, so the filler is not read as text before the first
  // print.
  EXPECT_STREQ(buffer, "");
  RouterPrint("dst", "ab");
  RouterPrint("dst", "");
  RouterPrint("dst", "cd");
  EXPECT_STREQ(buffer, "abcd");
  // A print into a source is ignored.
  ASSERT_EQ(OpenStringSource("src", "xyz", 0), 1);
  // The result 1 means the name was recognised, so no error is reported. The read position does
  // not move either, and x is still next.
  EXPECT_EQ(RouterPrint("src", "q"), 1);
  EXPECT_EQ(RouterGetc("src"), 'x');
}

// Sources and destinations share one set of names. A refused open changes nothing, and closing
// frees the name for either kind.
TEST_F(RouterTest, StringRouterNamesAreUnique) {
  char buffer[4];
  ASSERT_EQ(OpenStringSource("name", "a", 0), 1);
  EXPECT_EQ(OpenStringSource("name", "b", 0), 0);
  EXPECT_EQ(OpenStringDestination("name", buffer, 4), 0);
  EXPECT_EQ(RouterGetc("name"), 'a'); // the first source is unchanged
  EXPECT_EQ(CloseStringSource("name"), 1);
  EXPECT_EQ(CloseStringSource("name"), 0);
  EXPECT_EQ(CloseStringDestination("name"), 0);
  EXPECT_EQ(OpenStringDestination("name", buffer, 4), 1);
}

class FileRouterTest : public RouterTest {
protected:
  void SetUp() override {
    RouterTest::SetUp();
    // mkstemp overwrites the X characters in place, so this must be a writable array and the path
    // is copied only afterwards.
    char pattern[] = "/tmp/orvex_router_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Only the name is wanted; the tests open the file again by path.
    close(fd);
    path_ = pattern;
  }
  void TearDown() override {
    RouterTest::TearDown();
    std::remove(path_.c_str());
  }
  // Reads through a stream of its own, so it sees what has reached the file and not what a writer
  // still holds in its buffer.
  std::string FileText() {
    std::string text;
    FILE *f = std::fopen(path_.c_str(), "r");
    for (int c; f != nullptr && (c = std::getc(f)) != EOF;)
      text += static_cast<char>(c);
    if (f != nullptr)
      std::fclose(f);
    return text;
  }
  std::string path_;
};

TEST_F(FileRouterTest, OpenedFileIsALogicalName) {
  ASSERT_EQ(OpenFileRouter(path_.c_str(), "w", "out"), 1);
  ASSERT_NE(FindFileRouterStream("out"), nullptr);
  EXPECT_EQ(RouterPrint("out", "line 1\n"), 1);
  EXPECT_EQ(FileText(), "line 1\n"); // flushed at once
  EXPECT_EQ(CloseFileRouter("out"), 1);
  EXPECT_EQ(FindFileRouterStream("out"), nullptr);
  EXPECT_EQ(CloseFileRouter("out"), 0);
  EXPECT_EQ(AnyRouterAnswers("out"), 0);

  ASSERT_EQ(OpenFileRouter(path_.c_str(), "r", "in"), 1);
  EXPECT_EQ(RouterGetc("in"), 'l');
  // The character put back differs from the one read, which shows that the next read returns the
  // pushed-back L and then continues with the rest.
  EXPECT_EQ(RouterUngetc('L', "in"), 'L');
  EXPECT_EQ(RouterGetc("in"), 'L');
  std::string rest;
  for (int c; (c = RouterGetc("in")) != -1;)
    rest += static_cast<char>(c);
  EXPECT_EQ(rest, "ine 1\n");
}

TEST_F(FileRouterTest, CarriageReturnIsDeliveredAsLineFeed) {
  FILE *f = std::fopen(path_.c_str(), "w");
  std::fputs("a\r\n", f);
  std::fclose(f);
  ASSERT_EQ(OpenFileRouter(path_.c_str(), "r", "in"), 1);
  EXPECT_EQ(RouterGetc("in"), 'a');
  EXPECT_EQ(RouterGetc("in"), '\n');
  // The carriage return was turned into a line feed by itself. The pair is not merged, so one CR
  // LF reads as two line feeds.
  EXPECT_EQ(RouterGetc("in"), '\n');
  EXPECT_EQ(RouterGetc("in"), -1);
}

TEST_F(FileRouterTest, FailuresAndCloseAll) {
  // A failed open must leave no name behind, which the next check confirms.
  EXPECT_EQ(OpenFileRouter("/nonexistent-dir/x", "r", "bad"), 0);
  EXPECT_EQ(AnyRouterAnswers("bad"), 0);
  // Returns 0 when there was no open file to close, and 1 below when there were two.
  EXPECT_EQ(CloseAllFileRouters(), 0);
  ASSERT_EQ(OpenFileRouter(path_.c_str(), "r", "one"), 1);
  ASSERT_EQ(OpenFileRouter(path_.c_str(), "r", "two"), 1);
  EXPECT_EQ(CloseAllFileRouters(), 1);
  EXPECT_EQ(FindFileRouterStream("one"), nullptr);
  EXPECT_EQ(FindFileRouterStream("two"), nullptr);
}

TEST_F(FileRouterTest, StandardNamesAreKnownToTheFileRouter) {
  for (const char *name : {STDIN_NAME, STDOUT_NAME, WTRACE, WDIALOG, WORVEX, WDISPLAY, WERROR, WWARNING}) {
    EXPECT_EQ(AnyRouterAnswers(name), 1) << name;
  }
  EXPECT_EQ(AnyRouterAnswers("unknown"), 0);
  EXPECT_EQ(FindFileRouterStream(STDOUT_NAME), nullptr); // only opened files
}

TEST_F(FileRouterTest, ExitSequenceClosesOpenFiles) {
  RegisterRouter("cancel", 1, AnswersChan, nullptr, nullptr, nullptr, CancellingExit);
  ASSERT_EQ(OpenFileRouter(path_.c_str(), "w", "out"), 1);
  // The cancel keeps the process alive, yet the open file is closed all the same.
  RouterExit(0);
  EXPECT_EQ(FindFileRouterStream("out"), nullptr);
}

TEST_F(FileRouterTest, FastStreamsBypassTheRouters) {
  FILE *save = std::fopen(path_.c_str(), "w");
  ASSERT_NE(save, nullptr);
  SetFastSaveFile(save);
  EXPECT_EQ(GetFastSaveFile(), save);
  // The stream's address serves as the logical name and is matched against the fast save file. The
  // result is 2 on this path instead of the 1 a router gives, and the carriage return is written
  // unchanged.
  EXPECT_EQ(RouterPrint(StreamAsLogicalName(save), "a\rb"), 2);
  // Cleared before fclose, so that the engine does not keep a pointer to a closed stream.
  SetFastSaveFile(nullptr);
  std::fclose(save);
  EXPECT_EQ(FileText(), "a\rb");

  FILE *load = std::fopen(path_.c_str(), "r");
  ASSERT_NE(load, nullptr);
  SetFastLoadFile(load);
  EXPECT_EQ(GetFastLoadFile(), load);
  EXPECT_EQ(RouterGetc(StreamAsLogicalName(load)), 'a');
  // Reading from the fast load file turns the carriage return into a line feed, as the file router
  // does.
  EXPECT_EQ(RouterGetc(StreamAsLogicalName(load)), '\n');
  EXPECT_EQ(RouterUngetc('Z', StreamAsLogicalName(load)), 'Z');
  EXPECT_EQ(RouterGetc(StreamAsLogicalName(load)), 'Z');
  EXPECT_EQ(RouterGetc(StreamAsLogicalName(load)), 'b');
  EXPECT_EQ(RouterGetc(StreamAsLogicalName(load)), -1);
  SetFastLoadFile(nullptr);
  std::fclose(load);
}

TEST_F(RouterTest, CancelledExitReturnsAndRunsEveryExitFunction) {
  RegisterRouter("cancel", 1, AnswersChan, nullptr, nullptr, nullptr, CancellingExit);
  // Priority 2 puts it ahead of cancel, so its router is already gone when cancel's turn comes.
  RegisterRouter("self", 2, AnswersChan, nullptr, nullptr, nullptr, SelfRemovingExit);
  RouterExit(9); // returns: the process is still alive
  EXPECT_EQ(Calls(), (std::vector<std::string>{"self-remove", "cancel:9"}));
  EXPECT_EQ(RemoveRouter("self"), 0);

  // Every exit sequence starts with the abort flag cleared.
  Calls().clear();
  RemoveRouter("cancel");
  RegisterTestRouter<'E'>(1);
  // Stands in for the step that ends the process. It is reached after the exit functions, and only
  // if the earlier cancel no longer holds.
  CurrentEngine().routers.terminateProcess = [](int status) { Calls().push_back("end:" + std::to_string(status)); };
  RouterExit(2);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"E:exit:2", "end:2"}));
}

TEST(RouterExitDeathTest, ExitEndsTheProcessWithItsStatus) {
  // In this style the child process starts the test program afresh and runs up to the death test,
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CreateEngine();
        RouterExit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(RouterTest, ExitCommandIsRegistered) {
  FunctionDefinition *exitFunction = LookupFunction("exit");
  ASSERT_NE(exitFunction, nullptr);
  EXPECT_EQ(exitFunction->returnType, 'v');
  EXPECT_STREQ(exitFunction->restrictions, "*1i");
}

// No argument means status 0, and a float is cut toward zero, so -2.7 gives -2. Each call returns
// 0 because the cancel lets the command come back.
TEST_F(RouterTest, ExitCommandRunsTheExitSequenceWithItsArgument) {
  RegisterRouter("cancel", 1, AnswersChan, nullptr, nullptr, nullptr, CancellingExit);
  DATA_VALUE result;
  EXPECT_EQ(CallFunctionByName("exit", "5", &result), 0);
  EXPECT_EQ(CallFunctionByName("exit", "", &result), 0);
  EXPECT_EQ(CallFunctionByName("exit", "-2.7", &result), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cancel:5", "cancel:0", "cancel:-2"}));
}

TEST_F(RouterTest, ExitCommandWithABadArgumentDoesNotExit) {
  Capture(WERROR);
  RegisterRouter("cancel", 1, AnswersChan, nullptr, nullptr, nullptr, CancellingExit);
  DATA_VALUE result;
  // The argument is checked before the exit sequence begins, so no exit function has run when the
  // error comes back.
  EXPECT_NE(CallFunctionByName("exit", "abc", &result), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(Captured(WERROR), "");
}

TEST(RouterExitDeathTest, ExitCommandEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *argument;
    int status;
  } cases[] = {{"", 0}, {"3", 3}, {"4.9", 4}};
  // Each round ends a child process of its own, so the loop can go through all three statuses.
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          CreateEngine();
          DATA_VALUE result;
          CallFunctionByName("exit", c.argument, &result);
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.argument;
  }
}

TEST(RouterEngines, TwoEnginesKeepTheirOwnRouters) {
  Engine *first = CreateEngine();
  Engine *second = CreateEngine();
  {
    EngineScope scope(second);
    RegisterRouter("only-second", 5, AnswersChan, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(OpenStringSource("s", "2", 0), 1);
  }
  {
    EngineScope scope(first);
    EXPECT_EQ(AnyRouterAnswers("chan"), 0);
    EXPECT_EQ(AnyRouterAnswers("s"), 0);
    // Both engines may hold a source named s, as names need to be unique only within one engine.
    ASSERT_EQ(OpenStringSource("s", "1", 0), 1);
    EXPECT_EQ(RouterGetc("s"), '1');
  }
  {
    EngineScope scope(second);
    EXPECT_EQ(AnyRouterAnswers("chan"), 1);
    // Reading s in the first engine did not move the position here, so the 2 is still unread.
    EXPECT_EQ(RouterGetc("s"), '2');
  }
  DestroyEngine(second);
  DestroyEngine(first);
}

} // namespace
