// Defglobals: named global variables that live in modules, their
// construct kind, the reference kinds of expressions and the commands.
#pragma once

#include "core/atoms.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

struct defglobal {
  constructBase header;
  unsigned watch : 1;
  unsigned inScope : 1;
  long busy;
  DATA_VALUE current;
  expr *initial;
};

struct defglobalModule {
  defmoduleItemHeader header;
};

struct DefglobalData {
  constructType *kind = nullptr;
  int moduleItemIndex = -1;
  int resetGlobals = 1;
  int changeFlag = 0;
  long lastModuleIndex = -1;
  entityRecord variableEntity{};
  entityRecord pointerEntity{};
};

void InitializeDefglobals();
void TeardownDefglobals();
// Drops the value of every defglobal (each becomes FALSE): an engine being
// destroyed lets go of the facts the values name before it frees them.
void ReleaseDefglobalValues();

defglobal *FindDefglobal(const char *name);
// The defglobal visible from the current module; count receives how many
// modules supply the name.
defglobal *LookupDefglobalVisible(const char *name, int *count);
defglobal *NextDefglobal(defglobal *global);
// Turns a GBL_VARIABLE node into a DEFGLOBAL_PTR node; 0 after reporting.
int ResolveGlobalReference(expr *node);
// Stores a value (or, with reset, the initial value) into a global.
void SetDefglobalValue(defglobal *global, DATA_VALUE *value, bool reset);
void GetDefglobalValue(defglobal *global, DATA_VALUE *result);
int GetGlobalByName(const char *name, DATA_VALUE *result);
int SetGlobalByName(const char *name, DATA_VALUE *value);
int DefglobalIsDeletable(defglobal *global);
int DeleteDefglobal(defglobal *global);
int GetGlobalsChanged();
void SetGlobalsChanged(int flag);
int SetResetGlobals(int flag);
int GetResetGlobals();
// Defglobal of the in-scope walk after global (the first with null).
defglobal *NextDefglobalInScope(defglobal *global);

// Internal to the defglobal sources.
int ParseDefglobal(const char *logicalName);
void AddDefglobal(symbolHashNode *name, DATA_VALUE *value, expr *initial);
void ReleaseDefglobal(defglobal *global);

// Commands.
void GetDefglobalListFunction(DATA_VALUE *result);
void UndefglobalCommand();
symbolHashNode *DefglobalModuleCommand();
void ListDefglobalsCommand();
void PPDefglobalCommand();
int SetResetGlobalsCommand();
int GetResetGlobalsCommand();
void ShowDefglobalsCommand();
