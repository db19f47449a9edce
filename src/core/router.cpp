// The router list with its print, getc, ungetc and exit operations, the file
// router "fileio", the string router "string", the fast streams and the
// "exit" command.
#include "core/router.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "eval/extnfunc.h"

namespace {

RouterData &Routers() { return CurrentEngine().routers; }

// Any change that can alter which router answers a logical name makes every
// remembered choice stale.
void RoutersChanged() { Routers().generation++; }

char *CopyName(const char *text) {
  size_t length = std::strlen(text) + 1;
  char *copy = static_cast<char *>(PoolGet(length));
  std::memcpy(copy, text, length);
  return copy;
}

void ReturnName(char *name) { PoolReturn(name, std::strlen(name) + 1); }

// Whether a remembered name is the given one; names are short, so they are
// compared here rather than through a library call.
bool SameName(const char *remembered, const char *name) {
  while (*remembered == *name) {
    if (*remembered == '\0')
      return true;
    ++remembered;
    ++name;
  }
  return false;
}

// Identity test against the fast streams: the handle is the logical name.
bool IsStream(const char *logicalName, FILE *stream) {
  return stream != nullptr && logicalName == StreamAsLogicalName(stream);
}

void ReportUnrecognizedName(const char *logicalName) {
  PrintErrorTag(Tag::ROUTER, 1, false);
  RouterPrint(WERROR, "Logical name ");
  RouterPrint(WERROR, logicalName != nullptr ? logicalName : "");
  RouterPrint(WERROR, " was not recognized by any routers\n");
}

// Ends the process; a host may install its own way out.
void TerminateProcess(int status) {
  void (*terminate)(int) = Routers().terminateProcess;
  if (terminate != nullptr) {
    terminate(status);
    return;
  }
  std::exit(status);
}

// ---------------------------------------------------------------- file router

// The standard names that all share the standard output.
constexpr const char *kConsoleNames[] = {WTRACE, WDIALOG, WORVEX, WDISPLAY, WERROR, WWARNING};

FILE *FileStreamFor(const char *logicalName) {
  if (logicalName == nullptr)
    return nullptr;
  if (std::strcmp(logicalName, STDOUT_NAME) == 0)
    return stdout;
  if (std::strcmp(logicalName, STDIN_NAME) == 0)
    return stdin;
  for (const char *name : kConsoleNames) {
    if (std::strcmp(logicalName, name) == 0)
      return stdout;
  }
  for (fileRouter *f = Routers().listOfFileRouters; f != nullptr; f = f->next) {
    if (std::strcmp(f->logicalName, logicalName) == 0)
      return f->stream;
  }
  return nullptr;
}

int FileQuery(const char *logicalName) { return FileStreamFor(logicalName) != nullptr ? 1 : 0; }

// Standard output may be written a line at a time (the shell asks for it
// when the output is not a terminal): a line's pieces then go out together,
// and a piece that ends no line goes out at the next line end, before
// standard input is read, or when the command ends.  Otherwise every piece
// goes out at once.
bool HoldsPartialLines(FILE *stream) { return stream == stdout && Routers().stdoutByLines; }

int FilePrint(const char *logicalName, const char *text) {
  FILE *stream = FileStreamFor(logicalName);
  if (stream == nullptr)
    return 0;
  std::fputs(text, stream);
  if (!HoldsPartialLines(stream) || std::strchr(text, '\n') != nullptr)
    std::fflush(stream);
  return 1;
}

int FileGetc(const char *logicalName) {
  FILE *stream = FileStreamFor(logicalName);
  if (stream == nullptr)
    return -1;
  // Whoever answers the input may be waiting for a prompt.
  if (stream == stdin)
    std::fflush(stdout);
  int character = std::getc(stream);
  // Clearing end-of-file lets a later read on the terminal wait for more.
  if (character == EOF && stream == stdin)
    std::clearerr(stdin);
  return character;
}

int FileUngetc(int character, const char *logicalName) {
  FILE *stream = FileStreamFor(logicalName);
  if (stream == nullptr)
    return -1;
  return std::ungetc(character, stream);
}

int FileExit(int) {
  CloseAllFileRouters();
  return 1;
}

// -------------------------------------------------------------- string router

stringRouter *FindStringRouter(const char *name) {
  if (name == nullptr)
    return nullptr;
  for (stringRouter *s = Routers().listOfStringRouters; s != nullptr; s = s->next) {
    if (std::strcmp(s->name, name) == 0)
      return s;
  }
  return nullptr;
}

int StringQuery(const char *logicalName) { return FindStringRouter(logicalName) != nullptr ? 1 : 0; }

// Positions keep moving past the end; they stop at the largest value instead
// of wrapping to a negative index.
int32_t AdvancePosition(int32_t position, size_t amount) {
  int64_t room = static_cast<int64_t>(INT32_MAX) - position;
  if (amount > static_cast<uint64_t>(room))
    return INT32_MAX;
  return static_cast<int32_t>(position + static_cast<int64_t>(amount));
}

int StringPrint(const char *logicalName, const char *text) {
  stringRouter *s = FindStringRouter(logicalName);
  if (s == nullptr) {
    FatalSystemError(Tag::ROUTER, 3);
  }
  if (s->readWriteType != 1)
    return 1;
  size_t length = std::strlen(text);
  if (s->writeString != nullptr && s->currentPosition >= 0 && s->currentPosition < s->maximumPosition - 1) {
    size_t room = static_cast<size_t>(s->maximumPosition - s->currentPosition - 1);
    size_t count = length < room ? length : room;
    std::memcpy(s->writeString + s->currentPosition, text, count);
    s->writeString[s->currentPosition + static_cast<int32_t>(count)] = '\0';
  }
  s->currentPosition = AdvancePosition(s->currentPosition, length);
  return 1;
}

int StringGetc(const char *logicalName) {
  stringRouter *s = FindStringRouter(logicalName);
  if (s == nullptr) {
    FatalSystemError(Tag::ROUTER, 1);
  }
  return ReadStringSource(s);
}

int StringUngetc(int, const char *logicalName) {
  stringRouter *s = FindStringRouter(logicalName);
  if (s == nullptr) {
    FatalSystemError(Tag::ROUTER, 2);
  }
  return UnreadStringSource(s);
}

int32_t ClampPosition(long value) {
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

int AddStringRouter(const char *name, const char *readText, char *writeText, long position, long maximum, int mode) {
  if (FindStringRouter(name) != nullptr)
    return 0;
  stringRouter *s = PoolGetRecord<stringRouter>();
  s->name = CopyName(name);
  s->readString = readText;
  s->writeString = writeText;
  s->currentPosition = ClampPosition(position);
  s->maximumPosition = ClampPosition(maximum);
  s->readWriteType = mode;
  s->next = Routers().listOfStringRouters;
  Routers().listOfStringRouters = s;
  RoutersChanged();
  return 1;
}

int RemoveStringRouter(const char *name) {
  stringRouter *previous = nullptr;
  for (stringRouter *s = Routers().listOfStringRouters; s != nullptr; previous = s, s = s->next) {
    if (std::strcmp(s->name, name) != 0)
      continue;
    if (previous == nullptr) {
      Routers().listOfStringRouters = s->next;
    } else {
      previous->next = s->next;
    }
    ReturnName(s->name);
    PoolReturnRecord(s);
    RoutersChanged();
    return 1;
  }
  return 0;
}

bool IsSteadyQuery(const RouterData &data, RouterQuery query) {
  for (int i = 0; i < data.steadyQueryCount; i++) {
    if (data.steadyQueries[i] == query)
      return true;
  }
  return false;
}

} // namespace

bool OnlySteadyRouters() {
  const RouterData &data = Routers();
  for (const router *r = data.listOfRouters; r != nullptr; r = r->next) {
    if (!IsSteadyQuery(data, r->queryFunction)) return false;
  }
  return true;
}

namespace {

// The router a getc (or ungetc) on a logical name goes to: the first active
// router with that operation whose query answers, or null.  The answer is
// remembered when every router asked has a steady query, and reused while
// nothing that could change it has changed: such queries have no effects of
// their own, so skipping them is not seen.  When the string router answers,
// the string it reads comes with the answer.
struct Choice {
  router *chosen;
  stringRouter *source;
};

enum class RouterOp { kGetc, kUngetc, kPrint };

template <RouterOp Op> bool Handles(const router *r) {
  if constexpr (Op == RouterOp::kGetc) return r->getcFunction != nullptr;
  else if constexpr (Op == RouterOp::kUngetc) return r->ungetcFunction != nullptr;
  else return r->printFunction != nullptr;
}

template <RouterOp Op> Choice ChooseRouter(RouterChoice &memo, const char *logicalName) {
  RouterData &data = Routers();
  if (logicalName != nullptr && memo.generation == data.generation && SameName(memo.name, logicalName))
    return {memo.chosen, memo.source};
  bool steady = logicalName != nullptr;
  router *r = data.listOfRouters;
  for (; r != nullptr; r = r->next) {
    if (!Handles<Op>(r) || r->active != 1 || r->queryFunction == nullptr)
      continue;
    steady = steady && IsSteadyQuery(data, r->queryFunction);
    if (r->queryFunction(logicalName) == 1)
      break;
  }
  if (r == nullptr)
    return {nullptr, nullptr};
  bool readsString = Op == RouterOp::kGetc     ? r->getcFunction == StringGetc
                     : Op == RouterOp::kUngetc ? r->ungetcFunction == StringUngetc
                                               : false;
  Choice choice{r, readsString ? FindStringRouter(logicalName) : nullptr};
  if (steady) {
    size_t length = std::strlen(logicalName);
    if (length < RouterChoice::kNameRoom) {
      std::memcpy(memo.name, logicalName, length + 1);
      memo.generation = data.generation;
      memo.chosen = choice.chosen;
      memo.source = choice.source;
    }
  }
  return choice;
}

} // namespace

// ---------------------------------------------------------------- router list

void InitializeDefaultRouters() {
  RegisterFunctionWithRestrictions("exit", 'v', AsRoutine(ExitCommand), "ExitCommand", "*1i");
  RegisterSteadyRouter("fileio", 0, FileQuery, FilePrint, FileGetc, FileUngetc, FileExit);
  RegisterSteadyRouter("string", 0, StringQuery, StringPrint, StringGetc, StringUngetc, nullptr);
}

void SetStandardOutputByLines(bool byLines) {
  FlushHeldOutput();
  Routers().stdoutByLines = byLines;
}

void FlushHeldOutput() { std::fflush(stdout); }

void TeardownRouters() {
  RouterData &data = Routers();
  FlushHeldOutput();
  CloseAllFileRouters();
  while (data.listOfStringRouters != nullptr) {
    stringRouter *s = data.listOfStringRouters;
    data.listOfStringRouters = s->next;
    ReturnName(s->name);
    PoolReturnRecord(s);
  }
  while (data.listOfRouters != nullptr) {
    router *r = data.listOfRouters;
    data.listOfRouters = r->next;
    ReturnName(r->name);
    PoolReturnRecord(r);
  }
  data.fastLoadFile = nullptr;
  data.fastSaveFile = nullptr;
  data.generation++;
}

int RegisterRouter(const char *name, int priority, RouterQuery query, RouterPrintFn print, RouterGetcFn getc,
                   RouterUngetcFn ungetc, RouterExitFn exitFn) {
  router *r = PoolGetRecord<router>();
  r->name = CopyName(name);
  r->active = 1;
  r->priority = priority;
  r->queryFunction = query;
  r->printFunction = print;
  r->exitFunction = exitFn;
  r->getcFunction = getc;
  r->ungetcFunction = ungetc;

  // In front of every router of equal or lower priority.
  router **link = &Routers().listOfRouters;
  while (*link != nullptr && (*link)->priority > priority)
    link = &(*link)->next;
  r->next = *link;
  *link = r;
  RoutersChanged();
  return 1;
}

int RegisterSteadyRouter(const char *name, int priority, RouterQuery query, RouterPrintFn print, RouterGetcFn getc,
                         RouterUngetcFn ungetc, RouterExitFn exitFn) {
  RouterData &data = Routers();
  // With no room left the query is simply asked every time.
  if (query != nullptr && !IsSteadyQuery(data, query) && data.steadyQueryCount < RouterData::kSteadyRoom)
    data.steadyQueries[data.steadyQueryCount++] = query;
  return RegisterRouter(name, priority, query, print, getc, ungetc, exitFn);
}

int RemoveRouter(const char *name) {
  for (router **link = &Routers().listOfRouters; *link != nullptr; link = &(*link)->next) {
    router *r = *link;
    if (std::strcmp(r->name, name) != 0)
      continue;
    *link = r->next;
    ReturnName(r->name);
    PoolReturnRecord(r);
    RoutersChanged();
    return 1;
  }
  return 0;
}

static int SetRouterActive(const char *name, int active) {
  for (router *r = Routers().listOfRouters; r != nullptr; r = r->next) {
    if (std::strcmp(r->name, name) == 0) {
      r->active = active;
      RoutersChanged();
      return 1;
    }
  }
  return 0;
}

int EnableRouter(const char *name) { return SetRouterActive(name, 1); }
int DisableRouter(const char *name) { return SetRouterActive(name, 0); }

int RouterAnswers(const char *logicalName, const router *r) {
  if (r == nullptr || r->active != 1 || r->queryFunction == nullptr)
    return 0;
  return r->queryFunction(logicalName) == 1 ? 1 : 0;
}

int AnyRouterAnswers(const char *logicalName) {
  for (router *r = Routers().listOfRouters; r != nullptr; r = r->next) {
    if (RouterAnswers(logicalName, r))
      return 1;
  }
  return 0;
}

int RouterPrint(const char *logicalName, const char *text) {
  if (text == nullptr)
    text = "";
  FILE *fastSave = Routers().fastSaveFile;
  if (IsStream(logicalName, fastSave)) {
    std::fputs(text, fastSave);
    return 2;
  }
  if (router *r = ChooseRouter<RouterOp::kPrint>(Routers().printChoice, logicalName).chosen) {
    r->printFunction(logicalName, text);
    return 1;
  }
  // An unknown "werror" is dropped: reporting it would recurse forever.
  if (logicalName == nullptr || std::strcmp(logicalName, WERROR) != 0)
    ReportUnrecognizedName(logicalName);
  return 0;
}

int RouterPrintN(const char *logicalName, const char *text, long count) {
  if (text == nullptr || count < 0)
    count = 0;
  size_t size = static_cast<size_t>(count) + 1;
  char *copy = static_cast<char *>(PoolGet(size));
  // The text may be shorter than the count: stop at its end.
  size_t available = count > 0 ? strnlen(text, static_cast<size_t>(count)) : 0;
  std::memcpy(copy, text, available);
  copy[available] = '\0';
  int result = RouterPrint(logicalName, copy);
  PoolReturn(copy, size);
  return result;
}

int RouterGetc(const char *logicalName) {
  int character;
  RouterData &data = Routers();
  FILE *fastLoad = data.fastLoadFile;
  if (IsStream(logicalName, fastLoad)) {
    // A file being loaded is opened by the load and read by it alone.
    character = getc_unlocked(fastLoad);
  } else {
    Choice choice = ChooseRouter<RouterOp::kGetc>(data.getcChoice, logicalName);
    if (choice.chosen == nullptr) {
      ReportUnrecognizedName(logicalName);
      return -1;
    }
    character = choice.source != nullptr ? ReadStringSource(choice.source) : choice.chosen->getcFunction(logicalName);
  }
  return character == '\r' ? '\n' : character;
}

int RouterUngetc(int character, const char *logicalName) {
  RouterData &data = Routers();
  FILE *fastLoad = data.fastLoadFile;
  if (IsStream(logicalName, fastLoad))
    return std::ungetc(character, fastLoad);
  Choice choice = ChooseRouter<RouterOp::kUngetc>(data.ungetcChoice, logicalName);
  if (choice.chosen == nullptr) {
    ReportUnrecognizedName(logicalName);
    return -1;
  }
  if (choice.source != nullptr)
    return UnreadStringSource(choice.source);
  return choice.chosen->ungetcFunction(character, logicalName);
}

RouterReader::RouterReader(const char *logicalName) : name_(logicalName) {}

void RouterReader::Adopt() {
  // Only a few tries: a name no memo ever holds is read through the routers.
  if (name_ == nullptr || adoptions_ >= 3)
    return;
  adoptions_++;
  RouterData &data = Routers();
  const RouterChoice &memo = data.getcChoice;
  if (IsStream(name_, data.fastLoadFile) || memo.source == nullptr || memo.generation != data.generation ||
      !SameName(memo.name, name_))
    return;
  data_ = &data;
  source_ = memo.source;
  generation_ = memo.generation;
}

int RouterReader::SlowGetc() {
  // The name's string source may already be known from an earlier read.
  if (adoptions_ == 0) {
    Adopt();
    if (source_ != nullptr && data_->generation == generation_) {
      int character = ReadStringSource(source_);
      return character == '\r' ? '\n' : character;
    }
  }
  int character = RouterGetc(name_);
  Adopt();
  return character;
}

int RouterReader::Ungetc(int character) {
  if (source_ != nullptr && data_->generation == generation_ && data_->ungetcChoice.generation == generation_ &&
      data_->ungetcChoice.source == source_)
    return UnreadStringSource(source_);
  return RouterUngetc(character, name_);
}

void RouterExit(int status) {
  RouterData &data = Routers();
  data.abortExit = 0;
  router *r = data.listOfRouters;
  while (r != nullptr) {
    // Fetched first: an exit function may remove its own router.
    router *next = r->next;
    if (r->active == 1 && r->exitFunction != nullptr)
      r->exitFunction(status);
    r = next;
  }
  if (data.abortExit)
    return;
  TerminateProcess(status);
}

void CancelExit() { Routers().abortExit = 1; }

void SetFastLoadFile(FILE *stream) {
  Routers().fastLoadFile = stream;
  RoutersChanged();
}
FILE *GetFastLoadFile() { return Routers().fastLoadFile; }
void SetFastSaveFile(FILE *stream) {
  Routers().fastSaveFile = stream;
  RoutersChanged();
}
FILE *GetFastSaveFile() { return Routers().fastSaveFile; }

// ------------------------------------------------------------ opened files

int OpenFileRouter(const char *fileName, const char *accessMode, const char *logicalName) {
  if (fileName == nullptr || accessMode == nullptr || logicalName == nullptr)
    return 0;
  FILE *stream = std::fopen(fileName, accessMode);
  if (stream == nullptr)
    return 0;
  fileRouter *f = PoolGetRecord<fileRouter>();
  f->logicalName = CopyName(logicalName);
  f->stream = stream;
  f->next = Routers().listOfFileRouters;
  Routers().listOfFileRouters = f;
  RoutersChanged();
  return 1;
}

int CloseFileRouter(const char *logicalName) {
  if (logicalName == nullptr)
    return 0;
  for (fileRouter **link = &Routers().listOfFileRouters; *link != nullptr; link = &(*link)->next) {
    fileRouter *f = *link;
    if (std::strcmp(f->logicalName, logicalName) != 0)
      continue;
    *link = f->next;
    std::fclose(f->stream);
    ReturnName(f->logicalName);
    PoolReturnRecord(f);
    RoutersChanged();
    return 1;
  }
  return 0;
}

int CloseAllFileRouters() {
  RouterData &data = Routers();
  if (data.listOfFileRouters == nullptr)
    return 0;
  while (data.listOfFileRouters != nullptr) {
    fileRouter *f = data.listOfFileRouters;
    data.listOfFileRouters = f->next;
    std::fclose(f->stream);
    ReturnName(f->logicalName);
    PoolReturnRecord(f);
  }
  RoutersChanged();
  return 1;
}

FILE *FindFileRouterStream(const char *logicalName) {
  if (logicalName == nullptr)
    return nullptr;
  for (fileRouter *f = Routers().listOfFileRouters; f != nullptr; f = f->next) {
    if (std::strcmp(f->logicalName, logicalName) == 0)
      return f->stream;
  }
  return nullptr;
}

// ------------------------------------------------------- string sources

int OpenStringSource(const char *name, const char *text, long startPosition) {
  if (text == nullptr)
    return AddStringRouter(name, nullptr, nullptr, 0, 0, 0);
  return AddStringRouter(name, text, nullptr, startPosition, static_cast<long>(std::strlen(text)), 0);
}

int OpenStringSourceRange(const char *name, const char *text, long startPosition, long maximum) {
  if (text == nullptr)
    return AddStringRouter(name, nullptr, nullptr, 0, 0, 0);
  return AddStringRouter(name, text, nullptr, startPosition, maximum, 0);
}

int CloseStringSource(const char *name) { return name != nullptr ? RemoveStringRouter(name) : 0; }

int OpenStringDestination(const char *name, char *buffer, long bufferSize) {
  if (!AddStringRouter(name, nullptr, buffer, 0, bufferSize, 1))
    return 0;
  // Terminated from the start, so an empty destination reads as "".
  if (buffer != nullptr && bufferSize > 0)
    buffer[0] = '\0';
  return 1;
}

int CloseStringDestination(const char *name) { return CloseStringSource(name); }

// ------------------------------------------------------------------ "exit"

void ExitCommand() {
  int status = 0;
  if (ArgumentCount() > 0) {
    status = static_cast<int>(RtnLong(1));
    if (CurrentEngine().evaluation.evaluationError)
      return;
  }
  RouterExit(status);
}
