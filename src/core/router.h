// I/O routers.  Every character of input and output goes to or comes from a
// logical name; the router list (highest priority first, newest first among
// equals) is asked which router handles the name.  The file router serves the
// standard streams and files opened by name; the string router reads from or
// writes into in-memory text.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

using RouterQuery = int (*)(const char *logicalName);
using RouterPrintFn = int (*)(const char *logicalName, const char *text);
using RouterExitFn = int (*)(int status);
using RouterGetcFn = int (*)(const char *logicalName);
using RouterUngetcFn = int (*)(int character, const char *logicalName);

struct router {
  char *name;
  int active;
  int32_t priority;
  RouterQuery queryFunction;
  RouterPrintFn printFunction;
  RouterExitFn exitFunction;
  RouterGetcFn getcFunction;
  RouterUngetcFn ungetcFunction;
  router *next;
};

struct fileRouter {
  char *logicalName;
  FILE *stream;
  fileRouter *next;
};

struct stringRouter {
  char *name;
  const char *readString;  // read mode
  char *writeString;       // write mode
  int32_t currentPosition;
  int32_t maximumPosition;
  int readWriteType;  // 0 read, 1 write
  stringRouter *next;
};

// The router that last answered a logical name for getc, ungetc or print.  It is
// reused while the generation it was found in is current and only routers
// with a steady query were asked on the way to it.
struct RouterChoice {
  static constexpr size_t kNameRoom = 32;
  char name[kNameRoom] = {};
  uint64_t generation = 0;
  router *chosen = nullptr;
  stringRouter *source = nullptr;  // the string read, when the string router answered
};

struct RouterData {
  router *listOfRouters = nullptr;
  FILE *fastLoadFile = nullptr;
  FILE *fastSaveFile = nullptr;
  int abortExit = 0;
  fileRouter *listOfFileRouters = nullptr;
  stringRouter *listOfStringRouters = nullptr;
  // Set by a host or a test to end the process differently (for example to
  // unwind instead of calling exit).  Null means the C library exit.
  void (*terminateProcess)(int status) = nullptr;
  // Advanced by every change that can alter which router answers a name:
  // routers registered, removed, enabled or disabled, string routers and
  // files opened or closed, fast streams set.
  uint64_t generation = 1;
  RouterChoice getcChoice;
  RouterChoice ungetcChoice;
  RouterChoice printChoice;
  // Standard output is flushed at line ends only (SetStandardOutputByLines).
  bool stdoutByLines = false;
  // The query functions of the library's own routers, which answer from the
  // logical name and the router, file and string lists alone: an earlier
  // answer holds until one of those changes.  Any other query is asked
  // again every time.  These routers also never look at the engine from
  // their callbacks, so a rule's asserts may wait while they print.
  static constexpr int kSteadyRoom = 8;
  RouterQuery steadyQueries[kSteadyRoom] = {};
  int steadyQueryCount = 0;
};

void InitializeDefaultRouters();
void TeardownRouters();
// Whether printing to standard output flushes it only when a line ends
// (and before standard input is read, and after each command) instead of
// after every piece.  When the output is a pipe or a file rather than a
// terminal, this saves a system call per piece, and every complete line
// still goes out at once.
void SetStandardOutputByLines(bool byLines);
// Writes out what standard output holds of a line not yet ended.
void FlushHeldOutput();

int RegisterRouter(const char *name, int priority, RouterQuery query, RouterPrintFn print, RouterGetcFn getc,
                   RouterUngetcFn ungetc, RouterExitFn exitFn);
// The same, for a router of the library whose query answers from the
// logical name and the router lists alone, and whose callbacks leave the
// engine alone (see RouterData::steadyQueries).
int RegisterSteadyRouter(const char *name, int priority, RouterQuery query, RouterPrintFn print, RouterGetcFn getc,
                         RouterUngetcFn ungetc, RouterExitFn exitFn);
// Whether every router registered is one registered as steady.
bool OnlySteadyRouters();
int RemoveRouter(const char *name);
int EnableRouter(const char *name);
int DisableRouter(const char *name);
int RouterAnswers(const char *logicalName, const router *r);
int AnyRouterAnswers(const char *logicalName);
int RouterPrint(const char *logicalName, const char *text);
int RouterPrintN(const char *logicalName, const char *text, long count);
int RouterGetc(const char *logicalName);
int RouterUngetc(int character, const char *logicalName);
void RouterExit(int status);
void CancelExit();

// Fast streams: the stream handle itself, used as a logical name, bypasses
// the router list.
void SetFastLoadFile(FILE *stream);
FILE *GetFastLoadFile();
void SetFastSaveFile(FILE *stream);
FILE *GetFastSaveFile();
inline const char *StreamAsLogicalName(FILE *stream) { return reinterpret_cast<const char *>(stream); }

int OpenFileRouter(const char *fileName, const char *accessMode, const char *logicalName);
int CloseFileRouter(const char *logicalName);
int CloseAllFileRouters();
// The stream opened under a logical name (null if none).
FILE *FindFileRouterStream(const char *logicalName);

// One character from a string source, and one step back; positions stop at
// the largest value instead of wrapping.
inline int ReadStringSource(stringRouter *s) {
  if (s->readWriteType != 0)
    return -1;
  int character = -1;
  if (s->currentPosition >= 0 && s->currentPosition < s->maximumPosition)
    character = static_cast<signed char>(s->readString[s->currentPosition]);
  if (s->currentPosition != INT32_MAX)
    s->currentPosition++;
  return character;
}

inline int UnreadStringSource(stringRouter *s) {
  if (s->readWriteType == 1)
    return 0;
  if (s->currentPosition > 0)
    s->currentPosition--;
  return 1;
}

// Reads one logical name character after character, as the scanner does,
// with the same result as RouterGetc and RouterUngetc on it.  Once the
// routers have chosen a string source for the name, its characters come
// straight from the string for as long as no router, file or string source
// changes.  The name's text is taken to stay the same while the reader is
// in use.
class RouterReader {
public:
  explicit RouterReader(const char *logicalName);
  int Getc() {
    if (source_ != nullptr && data_->generation == generation_) {
      int character = ReadStringSource(source_);
      return character == '\r' ? '\n' : character;
    }
    return SlowGetc();
  }
  int Ungetc(int character);
  const char *Name() const { return name_; }

private:
  int SlowGetc();
  void Adopt();

  const char *name_;
  RouterData *data_ = nullptr;
  stringRouter *source_ = nullptr;
  uint64_t generation_ = 0;
  int adoptions_ = 0;
};

int OpenStringSource(const char *name, const char *text, long startPosition);
int OpenStringSourceRange(const char *name, const char *text, long startPosition, long maximum);
int CloseStringSource(const char *name);
int OpenStringDestination(const char *name, char *buffer, long bufferSize);
int CloseStringDestination(const char *name);

// The "exit" command.
void ExitCommand();
