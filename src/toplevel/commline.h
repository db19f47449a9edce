// The interactive command loop: the command buffer, the test for a complete
// command, execution of a command text, the completion fragment for line
// editors and the start-up options.
#pragma once

#include <cstddef>

struct CommandLineData {
  char *commandString = nullptr;
  size_t commandTextLength = 0;
  size_t maximumCommandSize = 0;
  // Set while the buffered command is being executed.
  int executingCommand = 0;
  void (*eventHook)() = nullptr;
  void (*afterPromptHook)() = nullptr;
  // Owned by the host: state its event hook and routers reach through the
  // engine (routers receive no context of their own).
  void *hostData = nullptr;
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
int AppendToCommand(int character);
void FlushCommand();
void SetCommandText(const char *text);
void SetCommandTextN(const char *text, size_t count);
void AppendCommandText(const char *text);
void AppendCommandTextN(const char *text, size_t count);
const char *CommandText();
// -1 while a command is executing, else the length of the text typed so far.
long CommandLength();
// Null when there is nothing to complete; the result is owned by the scanner
// and stays valid until the next call.
const char *CompletionFragment(const char *text, size_t end);
void ProcessStartupOptions(int argc, char *argv[]);
// One step of the command loop's reading and execution, for hosts that run
// their own loop: obtains input, and executes the buffer when it holds a
// complete command.
void CommandLoopStep();
