// The interactive command loop: the command buffer, the test for a complete
// command, execution of a command text, the completion fragment for line
// editors and the start-up options.
#pragma once

#include <cstddef>

// Where a search for a complete command stopped: a buffer that has only grown
// since can be searched again from there instead of from its start.  The
// search keeps what it was inside of, so that an unfinished string, comment
// or constant is not searched again either.
struct CommandScan {
  enum Within : unsigned char { kCode, kString, kStringEscape, kComment, kConstant };
  size_t position = 0;
  int depth = 0;
  bool seen = false;
  bool error = false;
  Within within = kCode;
};

struct CommandLineData {
  char *commandString = nullptr;
  size_t commandTextLength = 0;
  size_t maximumCommandSize = 0;
  // Set while the buffered command is being executed.
  int executingCommand = 0;
  // While read or readline take a line of input during a command: the
  // characters of that line so far; -1 otherwise.
  long inputLineLength = -1;
  // Construct files named by -l after a -f batch: loaded once the batch
  // has been read, so that the options take effect in the order given.
  struct PendingLoad {
    char *fileName;
    PendingLoad *next;
  } *pendingLoads = nullptr;
  void (*eventHook)() = nullptr;
  void (*afterPromptHook)() = nullptr;
  // Owned by the host: state its event hook and routers reach through the
  // engine (routers receive no context of their own).
  void *hostData = nullptr;
  // How far the buffer has been searched for a complete command.
  CommandScan scan;
};

void TeardownCommandLine();

[[noreturn]] void RunCommandLoop();
void PrintPrompt();
void PrintBanner();
void SetAfterPromptHook(void (*routine)());
using EventHook = void (*)();
EventHook SetEventHook(EventHook routine);
// Reads one character from "stdin" and appends it (end of input counts as a
// line feed).
void DefaultEventHook();
int ExecuteCommandText(const char *text, bool printResult);
int CommandComplete(const char *text);
// CommandComplete resumed at `scan`, which it leaves at the last place a later
// call may resume from; the text must only have grown since the last call.
int ResumeCommandComplete(const char *text, CommandScan *scan);
int AppendToCommand(int character);
void FlushCommand();
void SetCommandText(const char *text);
void SetCommandTextN(const char *text, size_t count);
void AppendCommandText(const char *text);
void AppendCommandTextN(const char *text, size_t count);
const char *CommandText();
// -1 while a command is executing, else the length of the text typed so far.
long CommandLength();
// read and readline count the characters of the line they are taking
// (0 at its start) and set -1 when they are done.
void SetInputLineLength(long length);
// Null when there is nothing to complete; the result is owned by the scanner
// and stays valid until the next call.
const char *CompletionFragment(const char *text, size_t end);
void ProcessStartupOptions(int argc, char *argv[]);
// One step of the command loop's reading and execution, for hosts that run
// their own loop: obtains input, and executes the buffer when it holds a
// complete command.
void CommandLoopStep();
