// The router remembered for a logical name between reads: every change that
// can alter who answers a name must be seen by the next getc and ungetc, and
// a router whose query is the host's own is asked on every read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "capture_router.h"
#include "core/engine.h"
#include "core/router.h"

namespace {

std::vector<std::string> &Calls() {
  static std::vector<std::string> calls;
  return calls;
}

int AnswersChan(const char *logicalName) { return std::strcmp(logicalName, "chan") == 0 ? 1 : 0; }
int HostGetc(const char *) {
  Calls().push_back("H:getc");
  return 'H';
}
int HostUngetc(int character, const char *) {
  Calls().push_back("H:ungetc");
  return character;
}

// A host query whose answer follows a flag the router lists know nothing of.
bool &Willing() {
  static bool willing = false;
  return willing;
}
int AnswersWhenWilling(const char *logicalName) {
  Calls().push_back(std::string("W:query:") + logicalName);
  return Willing() && std::strcmp(logicalName, "chan") == 0 ? 1 : 0;
}
int WillingGetc(const char *) { return 'W'; }

void RegisterHost(int priority) { RegisterRouter("host", priority, AnswersChan, nullptr, HostGetc, HostUngetc, nullptr); }

class RouterMemoTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    Calls().clear();
    Willing() = false;
    char pattern[] = "/tmp/orvex_router_memo_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ffff", 4), 4);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override {
    CloseAllFileRouters();
    CaptureTest::TearDown();
    std::remove(path_.c_str());
  }
  std::string path_;
};

// Each case reads "chan" twice, so that the answer is remembered, makes one
// change and reads again.  The string source reads 's', a second source 't',
// the host router 'H' and a file opened as "chan" 'f'.
struct MemoCase {
  const char *what;
  std::function<void(const std::string &path)> before;
  int first;
  std::function<void(const std::string &path)> change;
  int after;
};

const MemoCase kMemoCases[] = {
    {"a router registered in front", [](const std::string &) {}, 's', [](const std::string &) { RegisterHost(5); },
     'H'},
    {"a router behind registered", [](const std::string &) {}, 's', [](const std::string &) { RegisterHost(-5); },
     's'},
    {"the router in front enabled",
     [](const std::string &) {
       RegisterHost(5);
       DisableRouter("host");
     },
     's', [](const std::string &) { EnableRouter("host"); }, 'H'},
    {"the router in front disabled", [](const std::string &) { RegisterHost(5); }, 'H',
     [](const std::string &) { DisableRouter("host"); }, 's'},
    {"the router in front removed", [](const std::string &) { RegisterHost(5); }, 'H',
     [](const std::string &) { RemoveRouter("host"); }, 's'},
    {"the string router disabled", [](const std::string &) { RegisterHost(-5); }, 's',
     [](const std::string &) { DisableRouter("string"); }, 'H'},
    {"the string source replaced", [](const std::string &) {}, 's',
     [](const std::string &) {
       CloseStringSource("chan");
       OpenStringSource("chan", "tttt", 0);
     },
     't'},
    {"the string source closed, a file left", [](const std::string &path) { OpenFileRouter(path.c_str(), "r", "chan"); },
     's', [](const std::string &) { CloseStringSource("chan"); }, 'f'},
    {"a file closed, a string source left",
     [](const std::string &path) {
       CloseStringSource("chan");
       OpenFileRouter(path.c_str(), "r", "chan");
     },
     'f',
     [](const std::string &) {
       CloseFileRouter("chan");
       OpenStringSource("chan", "tttt", 0);
     },
     't'},
    {"a fast load stream set", [](const std::string &) {}, 's',
     [](const std::string &) { SetFastLoadFile(stdin); }, 's'},
};

// The reads go through RouterGetc and RouterUngetc, or through one reader
// kept across the change as the scanner keeps one across a token.
void RunMemoCase(const MemoCase &c, const std::string &path, bool throughReader) {
  ASSERT_EQ(OpenStringSource("chan", "ssssssss", 0), 1);
  c.before(path);
  RouterReader reader("chan");
  auto get = [&]() { return throughReader ? reader.Getc() : RouterGetc("chan"); };
  auto unget = [&](int character) { return throughReader ? reader.Ungetc(character) : RouterUngetc(character, "chan"); };
  EXPECT_EQ(get(), c.first);
  EXPECT_EQ(unget(c.first), c.first == 's' ? 1 : c.first);
  EXPECT_EQ(get(), c.first);
  EXPECT_EQ(get(), c.first);
  c.change(path);
  EXPECT_EQ(get(), c.after);
  // The unget goes where the read came from: the host router records it,
  // the string router steps back, the file takes the character back.
  Calls().clear();
  int back = unget(c.after);
  EXPECT_EQ(back, c.after == 's' || c.after == 't' ? 1 : c.after);
  EXPECT_EQ(Calls().size(), c.after == 'H' ? 1u : 0u);
  EXPECT_EQ(get(), c.after);
  SetFastLoadFile(nullptr);
}

TEST_F(RouterMemoTest, EveryChangeIsSeenByTheNextRead) {
  for (bool throughReader : {false, true}) {
    for (const MemoCase &c : kMemoCases) {
      SCOPED_TRACE(std::string(c.what) + (throughReader ? " (reader)" : ""));
      TearDown();
      SetUp();
      RunMemoCase(c, path_, throughReader);
    }
  }
}

TEST_F(RouterMemoTest, AReaderReadsAsTheRoutersDo) {
  // Positions, the end of the text and carriage returns come out as from
  // RouterGetc, whichever of the two moved the position last.
  ASSERT_EQ(OpenStringSource("chan", "a\rb", 0), 1);
  RouterReader reader("chan");
  EXPECT_EQ(reader.Getc(), 'a');
  EXPECT_EQ(RouterGetc("chan"), '\n');
  EXPECT_EQ(reader.Ungetc('\n'), 1);
  EXPECT_EQ(reader.Getc(), '\n');
  EXPECT_EQ(reader.Getc(), 'b');
  EXPECT_EQ(reader.Getc(), -1);
  EXPECT_EQ(RouterGetc("chan"), -1);
  EXPECT_EQ(RouterUngetc('x', "chan"), 1);
  EXPECT_EQ(reader.Ungetc('x'), 1);
  EXPECT_EQ(reader.Ungetc('x'), 1);
  EXPECT_EQ(reader.Getc(), 'b');
  // A destination under the name reads nothing and refuses the unget.
  char buffer[4];
  CloseStringSource("chan");
  ASSERT_EQ(OpenStringDestination("chan", buffer, sizeof buffer), 1);
  EXPECT_EQ(reader.Getc(), -1);
  EXPECT_EQ(reader.Ungetc('x'), 0);
  EXPECT_EQ(reader.Getc(), -1);
  EXPECT_EQ(reader.Ungetc('x'), 0);
}

TEST_F(RouterMemoTest, GetcAndUngetcMayGoToDifferentRouters) {
  // A router in front that only takes characters back.
  ASSERT_EQ(OpenStringSource("chan", "ssss", 0), 1);
  RegisterRouter("unget-only", 5, AnswersChan, nullptr, nullptr, HostUngetc, nullptr);
  RouterReader reader("chan");
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(reader.Getc(), 's');
    EXPECT_EQ(RouterGetc("chan"), 's');
    EXPECT_EQ(reader.Ungetc('q'), 'q');
    EXPECT_EQ(RouterUngetc('q', "chan"), 'q');
  }
  EXPECT_EQ(Calls(), std::vector<std::string>(4, "H:ungetc"));
  // Nothing was stepped back: the source is at its end.
  EXPECT_EQ(reader.Getc(), -1);
}

TEST_F(RouterMemoTest, AReaderOfAnUnknownNameReportsEveryRead) {
  Capture(WERROR);
  RouterReader reader("nobody");
  EXPECT_EQ(reader.Getc(), -1);
  EXPECT_EQ(reader.Ungetc('x'), -1);
  EXPECT_EQ(reader.Getc(), -1);
  const std::string message = "[ROUTER1] Logical name nobody was not recognized by any routers\n";
  EXPECT_EQ(Captured(WERROR), message + message + message);
}

TEST_F(RouterMemoTest, TheNameIsComparedByItsTextNotItsAddress) {
  ASSERT_EQ(OpenStringSource("one", "1111", 0), 1);
  ASSERT_EQ(OpenStringSource("two", "2222", 0), 1);
  char name[] = "one";
  EXPECT_EQ(RouterGetc(name), '1');
  EXPECT_EQ(RouterGetc(name), '1');
  std::strcpy(name, "two");
  EXPECT_EQ(RouterGetc(name), '2');
  EXPECT_EQ(RouterUngetc('2', name), 1);
  std::strcpy(name, "one");
  EXPECT_EQ(RouterUngetc('1', name), 1);
  EXPECT_EQ(RouterGetc(name), '1');
  EXPECT_EQ(RouterGetc("two"), '2');
}

TEST_F(RouterMemoTest, AlternatingNamesEachReadTheirOwnSource) {
  ASSERT_EQ(OpenStringSource("a", "abc", 0), 1);
  ASSERT_EQ(OpenStringSource("b", "xyz", 0), 1);
  std::string read;
  for (int i = 0; i < 3; i++) {
    read += static_cast<char>(RouterGetc("a"));
    read += static_cast<char>(RouterGetc("b"));
  }
  EXPECT_EQ(read, "axbycz");
}

TEST_F(RouterMemoTest, AHostQueryInFrontIsAskedOnEveryRead) {
  ASSERT_EQ(OpenStringSource("chan", "ssssssss", 0), 1);
  RegisterRouter("willing", 5, AnswersWhenWilling, nullptr, WillingGetc, nullptr, nullptr);
  EXPECT_EQ(RouterGetc("chan"), 's');
  EXPECT_EQ(RouterGetc("chan"), 's');
  Willing() = true; // no router changed: only asking again can notice
  EXPECT_EQ(RouterGetc("chan"), 'W');
  Willing() = false;
  EXPECT_EQ(RouterGetc("chan"), 's');
  // Ungetc does not ask it: it has no unget.
  EXPECT_EQ(RouterUngetc('s', "chan"), 1);
  EXPECT_EQ(Calls(), std::vector<std::string>(4, "W:query:chan"));
}

TEST_F(RouterMemoTest, AHostQueryBehindTheAnswerIsNeverAsked) {
  ASSERT_EQ(OpenStringSource("chan", "ssssssss", 0), 1);
  RegisterRouter("willing", -5, AnswersWhenWilling, nullptr, WillingGetc, nullptr, nullptr);
  Willing() = true;
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(RouterGetc("chan"), 's');
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RouterMemoTest, ALongNameIsReadThroughTheRouters) {
  const std::string name(100, 'n');
  ASSERT_EQ(OpenStringSource(name.c_str(), "ab", 0), 1);
  EXPECT_EQ(RouterGetc(name.c_str()), 'a');
  EXPECT_EQ(RouterUngetc('a', name.c_str()), 1);
  EXPECT_EQ(RouterGetc(name.c_str()), 'a');
  EXPECT_EQ(RouterGetc(name.c_str()), 'b');
  CloseStringSource(name.c_str());
  Capture(WERROR);
  EXPECT_EQ(RouterGetc(name.c_str()), -1);
  EXPECT_NE(Captured(WERROR), "");
}

TEST_F(RouterMemoTest, EachEngineRemembersItsOwnRouters) {
  Engine *other = CreateEngine();
  SetCurrentEngine(engine_);
  {
    EngineScope scope(other);
    ASSERT_EQ(OpenStringSource("chan", "oooo", 0), 1);
    EXPECT_EQ(RouterGetc("chan"), 'o');
  }
  ASSERT_EQ(OpenStringSource("chan", "ssss", 0), 1);
  EXPECT_EQ(RouterGetc("chan"), 's');
  {
    EngineScope scope(other);
    EXPECT_EQ(RouterGetc("chan"), 'o');
    RegisterHost(5);
    EXPECT_EQ(RouterGetc("chan"), 'H');
  }
  EXPECT_EQ(RouterGetc("chan"), 's');
  DestroyEngine(other);
}

} // namespace
