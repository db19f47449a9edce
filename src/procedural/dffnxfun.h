// Deffunctions: functions written in the language, their construct kind,
// the call entity through which parsed expressions run them, and the
// commands that list, print and delete them.
#pragma once

#include "core/atoms.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

struct DEFFUNCTION {
  constructBase header;
  // Installed expressions (in any construct) that call this one; its own
  // recursive calls are not counted.
  long busy;
  // Activations running now; each level of recursion counts.
  long executing;
  unsigned short trace;
  expr *code;
  int minimum;
  int maximum;  // -1 with a wildcard parameter
  int locals;
  // Profiler attachment (null until profiled).
  void *profileData;
};

struct DEFFUNCTION_MODULE {
  defmoduleItemHeader header;
};

struct DeffunctionData {
  constructType *kind = nullptr;
  int moduleItemIndex = -1;
  DEFFUNCTION *executingDeffunction = nullptr;
  entityRecord callEntity{};
  // Advanced whenever a deffunction's body is set or removed.
  unsigned long bodyVersion = 1;
};

// Registers the construct kind, module item, hooks, watch item, commands and
// the call entity, and installs the evaluator's deffunction lookups.
void InitializeDeffunctions();
void TeardownDeffunctions();

// Deffunction of the current module (a name may be qualified).
DEFFUNCTION *FindDeffunction(const char *name);
// Deffunction visible from the current module; prints the ambiguity message
// when several modules supply the name.
DEFFUNCTION *LookupDeffunctionInScope(const char *name);
// The same search without the message.
DEFFUNCTION *LookupDeffunctionQuietly(const char *name);
DEFFUNCTION *NextDeffunction(DEFFUNCTION *deffunction);
// 1 when n arguments are acceptable; otherwise prints ARGACCES4.
int CheckDeffunctionCall(DEFFUNCTION *deffunction, int n);
// Runs a deffunction with an argument chain; answers 0 when the result is
// FALSE.
int CallDeffunction(DEFFUNCTION *deffunction, expr *arguments, DATA_VALUE *result);
int DeffunctionIsDeletable(DEFFUNCTION *deffunction);
// Deletes one (1 on success) or, with null, every deffunction of the
// current module that may go.
int DeleteDeffunction(DEFFUNCTION *deffunction);
const char *DeffunctionName(const DEFFUNCTION *deffunction);
const char *DeffunctionModuleName(const DEFFUNCTION *deffunction);
const char *DeffunctionPPForm(const DEFFUNCTION *deffunction);
DEFFUNCTION *GetExecutingDeffunction();

// Internal to the deffunction sources.
int ParseDeffunction(const char *logicalName);
void RemoveDeffunctionBody(DEFFUNCTION *deffunction);
void ReleaseDeffunction(DEFFUNCTION *deffunction);
DEFFUNCTION *AddDeffunction(symbolHashNode *name, expr *body, int minimum, int maximum, int locals, bool headerOnly);
int EvaluateDeffunctionCall(void *value, DATA_VALUE *result);
void DeffunctionUnboundReporter();

// Commands.
void UndeffunctionCommand();
void ListDeffunctionsCommand();
void PPDeffunctionCommand();
void GetDeffunctionListFunction(DATA_VALUE *result);
symbolHashNode *GetDeffunctionModuleCommand();
