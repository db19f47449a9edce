// The construct manager: the registry of construct kinds, the common head
// of every construct record, the clear/reset/save hook lists and the generic
// operations that every construct kind's commands share.
#pragma once

#include <unordered_map>

#include "core/atoms.h"
#include "core/values.h"
#include "toplevel/moduldef.h"

struct expr;

// The head of every construct record.
struct constructBase {
  symbolHashNode *name;
  char *ppText;
  defmoduleItemHeader *moduleItem;
  long saveIndex;
  constructBase *next;
  userDataRecord *userData;
};

struct constructType {
  const char *kindName;
  const char *kindPlural;
  int (*parse)(const char *logicalName);
  void *(*find)(const char *name);
  symbolHashNode *(*nameOf)(void *construct);
  const char *(*ppFormOf)(void *construct);
  defmoduleItemHeader *(*moduleItemOf)(void *construct);
  void *(*nextOf)(void *construct);
  void (*setNext)(void *construct, void *next);
  int (*canDelete)(void *construct);
  int (*undefine)(void *construct);
  void (*release)(void *construct);
  constructType *next;
};

// The constructs of one module item by name, made on the first search of
// the item.  shadowed counts constructs listed after another of the same
// name, which the name does not reach.
struct constructNameIndex {
  std::unordered_map<const symbolHashNode *, constructBase *> byName;
  size_t shadowed = 0;
};

struct ConstructData {
  constructType *listOfConstructs = nullptr;
  // Name indexes of module items (by item header).
  std::unordered_map<const defmoduleItemHeader *, constructNameIndex> nameIndexes;
  callFunctionItem *resetHooks = nullptr;
  callFunctionItem *clearHooks = nullptr;
  callFunctionItem *clearReadyHooks = nullptr;
  callFunctionItem *saveHooks = nullptr;
  int compilationsWatch = 0;
  int printWhileLoading = 0;
  int checkSyntaxMode = 0;
  int executingConstruct = 0;
  int resetInProgress = 0;
  int clearInProgress = 0;
  // Set by the binary loader while a binary image is loaded.
  int binaryImageLoaded = 0;
  int (*beforeResetHook)() = nullptr;
};

using ClearReadyRoutine = int (*)();
using SaveRoutine = void (*)(const char *logicalName);

// Registers "clear" and "reset".
void InitializeConstructs();
void TeardownConstructs();

constructType *RegisterConstructType(const char *kindName, const char *kindPlural, int (*parse)(const char *),
                                     void *(*find)(const char *), symbolHashNode *(*nameOf)(void *),
                                     const char *(*ppFormOf)(void *), defmoduleItemHeader *(*moduleItemOf)(void *),
                                     void *(*nextOf)(void *), void (*setNext)(void *, void *),
                                     int (*canDelete)(void *), int (*undefine)(void *), void (*release)(void *));
constructType *FindConstructType(const char *word);
int RemoveConstructType(const char *word);

int RegisterResetHook(const char *name, void (*routine)(), int priority);
int RegisterClearHook(const char *name, void (*routine)(), int priority);
int RegisterClearReadyHook(const char *name, ClearReadyRoutine routine, int priority);
int RegisterSaveHook(const char *name, SaveRoutine routine, int priority);
int RemoveResetHook(const char *name);
int RemoveClearHook(const char *name);
int RemoveClearReadyHook(const char *name);
int RemoveSaveHook(const char *name);
int (*SetBeforeResetHook(int (*routine)()))();

void Clear();
void ClearCommand();
void PerformReset();
void ResetCommand();
int SaveConstructsToFile(const char *fileName);

// Flags.
int GetCompilationsWatch();
int SetCompilationsWatch(int flag);
int GetPrintWhileLoading();
int SetPrintWhileLoading(int flag);
int GetCheckSyntaxMode();
int SetCheckSyntaxMode(int flag);
int GetExecutingConstruct();
int SetExecutingConstruct(int flag);
int ResetInProgress();
int ClearInProgress();

// Generic construct commands and operations.
void UndefineConstructCommand(const char *command, constructType *kind);
int UndefineConstruct(const char *name, constructType *kind);
int DeleteConstruct(void *construct, constructType *kind);
void PPConstructCommand(const char *command, constructType *kind);
int PrintConstructPP(const char *name, const char *logicalName, constructType *kind);
symbolHashNode *ConstructModuleCommand(const char *command, constructType *kind);
defmodule *ConstructModuleOf(const char *name, constructType *kind);
void ConstructListCommand(const char *command, DATA_VALUE *result, constructType *kind);
void ConstructList(DATA_VALUE *result, constructType *kind, defmodule *module);
void ListConstructCommand(const char *command, constructType *kind);
void ListConstructs(constructType *kind, const char *logicalName, defmodule *module);
void *FindConstructInModule(const char *name, constructType *kind);
// A module item's constructs are about to be released all at once.
void ForgetConstructNames(const defmoduleItemHeader *header);
void *LookupConstructUnambiguous(constructType *kind, const char *name, bool moduleNameAllowed);
long ForAllConstructs(void (*routine)(constructBase *, void *), int moduleItemIndex, bool interruptible,
                      void *userData);
// Writes every construct of a kind, module by module.  With qualifyNames the
// construct's name is written module-qualified when its text does not say
// which module it belongs to; kinds whose text always names the module (a
// defglobal form starts with its module) pass false.
void SaveConstructsGeneric(const char *logicalName, constructType *kind, bool qualifyNames = true);
// The pretty-print text of a construct as save writes it: the construct
// name is qualified with its module when the text does not already say it.
// The result is a pooled copy of strlen+1 bytes when it differs from the
// stored text, else the stored text itself.
const char *SavedConstructText(constructBase *construct, const char *kindName, bool *copied);
void InitializeConstructBase(const char *kindName, constructBase *base, symbolHashNode *name);
void SetConstructPPText(constructBase *base, char *text);
void AddConstructToModule(constructBase *base);
void RemoveConstructFromModule(constructBase *base);
void FreeConstructBase(constructBase *base);
int ConstructWatchSet(constructType *kind, int state, expr *arguments, int (*getter)(void *),
                      void (*setter)(int, void *));
int ConstructWatchList(constructType *kind, const char *logicalName, expr *arguments, int (*getter)(void *),
                       void (*setter)(int, void *));

// Accessors for records that start with constructBase, usable as the
// nameOf/ppFormOf/moduleItemOf/setNext fields of a construct kind.
symbolHashNode *ConstructBaseName(void *construct);
const char *ConstructBasePPForm(void *construct);
defmoduleItemHeader *ConstructBaseModuleItem(void *construct);
void ConstructBaseSetNext(void *construct, void *next);
// Next construct of the current module for the module item kind (the first
// for null).
void *NextConstructOfModuleItem(void *construct, int moduleItemIndex);
// The module item index of the kind (-1 when it has no module item).
int ConstructModuleItemIndex(const constructType *kind);
// Module item header allocation for kinds that need no extra fields.
void *AllocateBasicModuleItem();
void ReleaseBasicModuleItem(void *header);

// Loading and parsing.
int LoadConstructsFromFile(const char *fileName);
int LoadConstructsFromSource(const char *logicalName);
int ParseConstructNamed(const char *word, const char *logicalName);
symbolHashNode *ReadConstructName(const char *logicalName, struct token *theToken, const char *kindWord,
                                  void *(*findRoutine)(const char *), int (*undefineRoutine)(void *),
                                  const char *progressMark, bool fullMessage, bool commentAllowed,
                                  bool moduleNameAllowed);
void ReportImportExportConflict(const char *kind, const char *name, const char *otherKind, const char *otherName);
