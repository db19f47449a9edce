// I/O routers.  Every character of input and output goes to or comes from a
// logical name; the router list (highest priority first, newest first among
// equals) is asked which router handles the name.  The file router serves the
// standard streams and files opened by name; the string router reads from or
// writes into in-memory text.
#pragma once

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
};

void InitializeDefaultRouters();
void TeardownRouters();

int RegisterRouter(const char *name, int priority, RouterQuery query, RouterPrintFn print, RouterGetcFn getc,
                   RouterUngetcFn ungetc, RouterExitFn exitFn);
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

int OpenStringSource(const char *name, const char *text, long startPosition);
int OpenStringSourceRange(const char *name, const char *text, long startPosition, long maximum);
int CloseStringSource(const char *name);
int OpenStringDestination(const char *name, char *buffer, long bufferSize);
int CloseStringDestination(const char *name);

// The "exit" command.
void ExitCommand();
