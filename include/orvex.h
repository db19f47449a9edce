/* ORVEX: the public interface for programs that embed the engine.

   Everything a host needs is declared here; the engine's records stay
   opaque.  The same declarations serve C++ hosts (C++ linkage) and C hosts
   (C linkage); the library provides both sets of entry points.

   Every operation acts on the current engine of the calling thread.  An
   engine belongs to one thread at a time; several engines may run at once
   on different threads. */
#ifndef ORVEX_H
#define ORVEX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define ORVEX_NORETURN [[noreturn]]
extern "C++" {
#else
#define ORVEX_NORETURN _Noreturn
#endif

typedef struct Engine Engine;
typedef struct DATA_VALUE DATA_VALUE;
typedef struct symbolHashNode symbolHashNode;
typedef struct fact fact;

/* The routine of a registered function, stored untyped and called through
   the shape its return letter names:
     'b' int (TRUE/FALSE)   'c' char (one-letter symbol)   'd' double
     'f' float              'i' int                        'l' long
     'w' symbolHashNode * (symbol)   's' symbolHashNode * (string)
     'v' no result
     'j' 'k' 'm' 'n' 'u' void (DATA_VALUE *result): the routine fills result.
   None of them takes other parameters; arguments are read with the
   argument-access operations below. */
typedef void (*GenericRoutine)(void);

/* Type codes of values, as HostValueType reports them. */
enum {
  ORVEX_FLOAT = 0,
  ORVEX_INTEGER = 1,
  ORVEX_SYMBOL = 2,
  ORVEX_STRING = 3,
  ORVEX_MULTIFIELD = 4,
  ORVEX_EXTERNAL_ADDRESS = 5,
  ORVEX_FACT_ADDRESS = 6,
  ORVEX_INSTANCE_ADDRESS = 7,
  ORVEX_INSTANCE_NAME = 8,
  ORVEX_VOID = 105
};

/* ---- Engines ---- */

/* Creates an engine (runtime core only) and makes it current. */
Engine *CreateEngine(void);
/* Releases an engine and everything it holds; if it was current, no engine
   is current afterwards. */
void DestroyEngine(Engine *engine);
/* Makes an engine current for the calling thread; returns the previous one. */
Engine *SetCurrentEngine(Engine *engine);
/* Brings every subsystem of the current engine up (creating an engine when
   none is current) and leaves it cleared with MAIN current.  A second call
   does nothing.  Returns the engine. */
Engine *InitializeEngine(void);
/* A pointer the host keeps with the current engine (routers and hooks get
   no context of their own, so this is how they find the host's state). */
void SetHostData(void *data);
void *GetHostData(void);

/* ---- The command loop ---- */

/* Prints the banner and the prompt and executes typed commands until exit. */
ORVEX_NORETURN void RunCommandLoop(void);
/* One step of the command loop, for hosts that run their own loop: obtains
   input through the event hook and executes a completed command. */
void CommandLoopStep(void);
/* Applies the start-up options -f (batch file), -f2 (silent batch file) and
   -l (load constructs). */
void ProcessStartupOptions(int argc, char *argv[]);
/* Executes one command or construct written as text; prints its value on
   "stdout" when printResult is true.  For a command: 1 on success, 0 on a
   syntax error.  For a construct the result is its parser's: 0 when it was
   defined, 1 on error. */
int ExecuteCommandText(const char *text, bool printResult);
/* Replaces the routine that obtains typed input for the command loop;
   returns the previous one (null: read one character from "stdin"). */
void (*SetEventHook(void (*routine)(void)))(void);
/* Appends one character (or a text) to the command being typed; for event
   hooks. */
int AppendToCommand(int character);
void AppendCommandText(const char *text);
/* Routine called after every prompt (null for none). */
void SetAfterPromptHook(void (*routine)(void));
/* The text to complete before position end, for line editors (null when
   there is nothing to complete). */
const char *CompletionFragment(const char *text, size_t end);

/* ---- Functions ---- */

/* Registers a function callable from the language.  returnType is one of
   the letters above; restrictions is an argument restriction string such as
   "11i" (exactly one integer) or "2*n" (two or more numbers), or null.
   Returns 0 for an unknown return letter, else 1. */
int RegisterFunction(const char *name, char returnType, GenericRoutine routine, const char *implementationName);
int RegisterFunctionWithRestrictions(const char *name, char returnType, GenericRoutine routine,
                                     const char *implementationName, const char *restrictions);
/* Removes the newest function of that name; 1 if found. */
int UnregisterFunction(const char *name);
/* Calls a function, deffunction or generic function by name with constant
   arguments written as text; 0 when no error occurred. */
int CallFunctionByName(const char *name, const char *argumentText, DATA_VALUE *result);

/* Argument access inside a registered routine; positions count from 1.
   A wrong type sets the evaluation-error flag and yields null, 1.0 or 1. */
int ArgumentCount(void);
const char *RtnLexeme(int position);
double RtnDouble(int position);
int32_t RtnLong(int position);
/* Evaluates an argument of any type into value. */
DATA_VALUE *RtnUnknown(int position, DATA_VALUE *value);

/* Interns a symbol or string (for routines of letters 'w' and 's'). */
symbolHashNode *InternSymbol(const char *text);

/* Values: storage the host owns (for RtnUnknown and CallFunctionByName),
   reading a value, and filling the result of a routine. */
DATA_VALUE *CreateHostValue(void);
void DestroyHostValue(DATA_VALUE *value);
int HostValueType(const DATA_VALUE *value);
/* The text of a symbol, string or instance name; null for other types. */
const char *HostValueText(const DATA_VALUE *value);
/* The number of an integer or float (0 for other types). */
long HostValueInteger(const DATA_VALUE *value);
double HostValueFloat(const DATA_VALUE *value);
void SetHostInteger(DATA_VALUE *result, long number);
void SetHostFloat(DATA_VALUE *result, double number);
void SetHostSymbol(DATA_VALUE *result, const char *text);
void SetHostString(DATA_VALUE *result, const char *text);

/* The evaluation flags: an error sets both; the halt flag stops running
   loops, rules, loading and reset (a yield hook may set it). */
int GetEvaluationError(void);
void SetEvaluationError(int flag);
int GetHaltExecution(void);
void SetHaltExecution(int flag);

/* ---- Routers ---- */

/* Adds a router: query answers 1 for the logical names it handles; the
   print, getc, ungetc and exit routines may be null.  Higher priority is asked first;
   among equals the newest first.  Returns 1. */
int RegisterRouter(const char *name, int priority, int (*query)(const char *logicalName),
                   int (*printFn)(const char *logicalName, const char *text), int (*getcFn)(const char *logicalName),
                   int (*ungetcFn)(int character, const char *logicalName), int (*exitFn)(int status));
/* 1 if a router of that name was found (and removed, enabled or disabled). */
int RemoveRouter(const char *name);
int EnableRouter(const char *name);
int DisableRouter(const char *name);
/* Prints a text on a logical name such as "stdout" or "werror". */
int RouterPrint(const char *logicalName, const char *text);

/* ---- Constructs, facts and rules ---- */

/* Loads a file of constructs: 1 loaded, -1 loaded with errors, 0 not opened. */
int LoadConstructsFromFile(const char *fileName);
/* Saves every construct as text; 0 when the file cannot be opened. */
int SaveConstructsToFile(const char *fileName);
/* Removes every construct and fact. */
void Clear(void);
/* Runs the reset sequence (facts of the deffacts, initial globals). */
void PerformReset(void);
/* Asserts one fact written as text, such as "(order 42)"; null on error. */
fact *AssertString(const char *text);
/* Fires rules; a negative limit means no limit.  Returns the number fired. */
long Run(long limit);

/* ---- Hooks ---- */

/* Called before every reset; returning 0 cancels it.  Returns the previous. */
int (*SetBeforeResetHook(int (*routine)(void)))(void);
/* Called now and then during long operations (loading, memory release). */
void SetYieldHook(void (*hook)(void));
/* Called when memory runs out, with the size wanted: non-zero gives up (the
   request fails), 0 tries again.  Returns the previous handler. */
int (*SetOutOfMemoryHandler(int (*handler)(size_t size)))(size_t);
/* Adds a routine called after every rule firing; 1 on success. */
int RegisterRunHook(const char *name, void (*routine)(void), int priority);
bool UnregisterRunHook(const char *name);

#ifdef __cplusplus
} /* extern "C++" */

/* The untyped form of a routine of any shape, for RegisterFunction. */
template <typename F> inline GenericRoutine AsRoutine(F function) { return reinterpret_cast<GenericRoutine>(function); }
#endif

#endif
