// Defmodules: the module record, per-kind item headers, the current module
// and module-qualified names.
#pragma once

#include <cstdio>

#include "core/atoms.h"
#include "core/values.h"

struct defmodule;
struct constructBase;
struct userDataRecord;
struct callFunctionItem;

// Head of one module's constructs of one kind; construct kinds extend it by
// placing it first in their own record.
struct defmoduleItemHeader {
  defmodule *module;
  constructBase *first;
  constructBase *last;
};

// One import or export item.  A null kind means every kind, a null
// name every construct of the kind.  moduleName is set for imports only.
struct portItem {
  symbolHashNode *moduleName;
  symbolHashNode *constructKind;
  symbolHashNode *constructName;
  portItem *next;
};

struct defmodule {
  symbolHashNode *name;
  char *ppText;
  defmoduleItemHeader **items;
  portItem *importList;
  portItem *exportList;
  int visited;
  long saveIndex;
  userDataRecord *userData;
  defmodule *next;
};

// One kind of construct that modules hold (one slot of every module's items).
struct moduleItem {
  const char *name;
  int index;
  void *(*allocate)();
  void (*release)(void *header);
  void *(*binaryReference)(int index);
  void (*imageReference)(FILE *stream, int count, int index);
  void *(*find)(const char *name);
  moduleItem *next;
};

// A construct word allowed in import and export lists, with the token kind
// its names must have.
struct portConstructItem {
  const char *constructName;
  int typeExpected;
  portConstructItem *next;
};

struct moduleStackItem {
  int changeFlag;
  defmodule *theModule;
  moduleStackItem *next;
};

struct DefmoduleData {
  defmodule *listOfDefmodules = nullptr;
  defmodule *lastDefmodule = nullptr;
  defmodule *currentModule = nullptr;
  moduleItem *listOfModuleItems = nullptr;
  moduleItem *lastModuleItem = nullptr;
  moduleItem *lastFoundItem = nullptr; // FindModuleItem's latest answer
  int numberOfModuleItems = 0;
  portConstructItem *listOfPortConstructItems = nullptr;
  int notifyChange = 1;
  long moduleChangeIndex = 0;
  moduleStackItem *moduleStack = nullptr;
  int mainRedefinable = 1;
  long nextModuleIndex = 1;
  callFunctionItem *moduleChangeHooks = nullptr;
  callFunctionItem *moduleDefinedHooks = nullptr;
};

// Registers the defmodule construct, its commands and hooks, and creates MAIN.
void InitializeDefmodules();
void TeardownDefmodules();

int RegisterModuleItem(const char *name, void *(*allocate)(), void (*release)(void *),
                       void *(*binaryReference)(int), void (*imageReference)(FILE *, int, int),
                       void *(*find)(const char *));
moduleItem *FindModuleItem(const char *name);
int ModuleItemCount();
moduleItem *ModuleItemList();
defmoduleItemHeader *ItemHeaderOf(defmodule *module, int index);
void SetItemHeader(defmodule *module, int index, defmoduleItemHeader *header);

defmodule *CurrentModule();
// Makes the module current and returns the previous one.
defmodule *SetCurrentModule(defmodule *module);
void PushCurrentModule();
void PopCurrentModule();
defmodule *GetNextDefmodule(defmodule *module);
void SetListOfDefmodules(defmodule *list);
defmodule *LookupModule(const char *name);
const char *ModuleName(const defmodule *module);
const char *ModulePPText(const defmodule *module);
// Raised at every notified change of the current module.
long ModuleChangeIndex();

void CreateMainModule();
void RemoveAllModules();
void FreeModule(defmodule *module);
int RegisterModuleChangeHook(const char *name, void (*routine)(), int priority);
int RegisterModuleDefinedHook(const char *name, void (*routine)(), int priority);
void RegisterPortConstructKind(const char *word, int tokenKind);
portConstructItem *FindPortConstructKind(const char *word);

// Qualified names: "A::b".
unsigned ModuleSeparatorPosition(const char *text);
symbolHashNode *ModulePartOf(unsigned position, const char *text);
symbolHashNode *NamePartOf(unsigned position, const char *text);
const char *EnterQualifiedName(const char *text);

void *FindVisibleConstruct(const char *kind, defmodule *matchModule, const char *name, int *count,
                           bool searchCurrent, defmodule *definingModule);
void ReportAmbiguousReference(const char *kind, const char *name);
// Whether defining the unqualified name of a port construct kind in the
// current module would make it visible from more than one module somewhere.
bool DefinitionConflictsWithImports(const char *kind, const char *name);

void ListModuleItems(const char *logicalName, defmodule *module, const char *singular, const char *plural,
                     void *(*nextRoutine)(void *), const char *(*nameRoutine)(void *),
                     void (*printRoutine)(const char *, void *), int (*filter)(void *));
long ForAllModules(void (*routine)(defmodule *, void *), bool interruptible, void *userData);

// Commands.
symbolHashNode *GetCurrentModuleCommand();
symbolHashNode *SetCurrentModuleCommand();
void GetDefmoduleList(DATA_VALUE *result);
void ListDefmodulesCommand();
void PPDefmoduleCommand();
