/* ORVEX: the public interface for programs that embed the engine. */
#ifndef ORVEX_H
#define ORVEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C++" {
struct Engine;

/* Creates an engine and makes it current for the calling thread. */
Engine *CreateEngine();
/* Releases an engine and everything it holds. */
void DestroyEngine(Engine *engine);
/* Makes an engine current for the calling thread; returns the previous one. */
Engine *SetCurrentEngine(Engine *engine);

/* Brings every subsystem of the current engine up (creating an engine when
   none is current) and leaves it cleared with MAIN current.  A second call
   does nothing. */
Engine *InitializeEngine();
/* Prints the banner and the prompt and executes typed commands until exit. */
[[noreturn]] void RunCommandLoop();
/* Applies the start-up options -f (batch file), -f2 (silent batch file) and
   -l (load constructs). */
void ProcessStartupOptions(int argc, char *argv[]);
/* Executes one command or construct written as text; prints its value when
   printResult is true. */
int ExecuteCommandText(const char *text, bool printResult);
/* Replaces the routine that obtains typed input; returns the previous one. */
void (*SetEventHook(void (*routine)()))();
/* Routine called after every prompt. */
void SetAfterPromptHook(void (*routine)());
/* Loads a file of constructs: 1 loaded, -1 loaded with errors, 0 not opened. */
int LoadConstructsFromFile(const char *fileName);
/* Saves every construct as text; 0 when the file cannot be opened. */
int SaveConstructsToFile(const char *fileName);
/* Removes every construct. */
void Clear();
/* Runs the reset sequence. */
void PerformReset();
/* Turns a watch item on or off by name ("all" for every item). */
int WatchItem(const char *name);
int UnwatchItem(const char *name);
/* Starts or stops a dribble transcript. */
int DribbleOn(const char *fileName);
int DribbleOff();
/* Queues a batch file whose commands are read as if typed. */
int OpenBatch(const char *fileName, bool atEnd);
/* The text to complete before position end, for line editors (null when
   there is nothing to complete). */
const char *CompletionFragment(const char *text, size_t end);
}
#endif

#endif
