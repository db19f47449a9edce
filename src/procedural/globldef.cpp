// The defglobal construct kind: records and module lists, values, reset,
// the two reference kinds of expressions, visibility, deletion, watch.
#include "procedural/globldef.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/extnfunc.h"
#include "toplevel/watch.h"

namespace {

DefglobalData &Data() { return CurrentEngine().defglobals; }

void *FindRoutine(const char *name) { return FindDefglobal(name); }
void *NextRoutine(void *construct) { return NextDefglobal(static_cast<defglobal *>(construct)); }
int CanDeleteRoutine(void *construct) { return DefglobalIsDeletable(static_cast<defglobal *>(construct)); }
int UndefineRoutine(void *construct) { return DeleteDefglobal(static_cast<defglobal *>(construct)); }
void ReleaseRoutine(void *construct) { ReleaseDefglobal(static_cast<defglobal *>(construct)); }

void *AllocateModuleItem() {
  auto *item = PoolGetRecord<defglobalModule>();
  item->header = defmoduleItemHeader{nullptr, nullptr, nullptr};
  return item;
}

void ReleaseModuleItem(void *header) {
  auto *item = static_cast<defglobalModule *>(header);
  for (constructBase *c = item->header.first; c != nullptr;) {
    // The successor is read first because ReleaseDefglobal gives the record back to the pool.
    constructBase *next = c->next;
    ReleaseDefglobal(reinterpret_cast<defglobal *>(c));
    c = next;
  }
  PoolReturnRecord(item);
}

// Drops a stored value; a multifield goes to the collector.
void ReleaseStoredValue(DATA_VALUE *value) {
  // Expects an installed value, since it gives up one installation. The FALSE left behind is not
  // installed: a caller that keeps the record must install it, as ReleaseDefglobalValues does, or
  // overwrite it through StoreValue, as AddDefglobal does.
  DeinstallValue(value);
  if (value->type == MULTIFIELD) TrackMultifield(static_cast<multifield *>(value->value));
  value->type = SYMBOL;
  value->value = FalseSymbol();
}

// Stores a private copy (a multifield starts at 0) and installs it.
void StoreValue(DATA_VALUE *destination, const DATA_VALUE *source) {
  *destination = DATA_VALUE{};
  CopyValue(destination, source, false);
  if (source->type == MULTIFIELD) {
    destination->begin = 0;
    // The bounds are rebuilt from the length, because the source may be a slice of a longer
    // multifield. A source running from 2 to 4 has length 3 and is stored as 0 to 2; an empty one
    // gets end -1.
    destination->end = static_cast<int32_t>(GetDOLength(*source) - 1);
  }
  InstallValue(destination);
}

void PrintGlobalReference(const char *logicalName, void *value) {
  RouterPrint(logicalName, "?*");
  RouterPrint(logicalName, static_cast<defglobal *>(value)->header.name->contents);
  RouterPrint(logicalName, "*");
}
void PrintGlobalName(const char *logicalName, void *value) {
  RouterPrint(logicalName, "?*");
  RouterPrint(logicalName, ValueToString(value));
  RouterPrint(logicalName, "*");
}

// Answers 1 even when the global holds FALSE, so the return value tells that the lookup worked and
// says nothing about the value.
int EvaluatePointer(void *value, DATA_VALUE *result) {
  GetDefglobalValue(static_cast<defglobal *>(value), result);
  return 1;
}

// Runs for nodes that still hold a name, so the global is searched for at each evaluation and may
// be defined after the expression was parsed. A missing or ambiguous name yields FALSE, sets the
// evaluation error and answers 0.
int EvaluateByName(void *value, DATA_VALUE *result) {
  const char *name = ValueToString(value);
  int count = 0;
  defglobal *global = LookupDefglobalVisible(name, &count);
  // The count is tested before the pointer, so that a name supplied by several modules is reported
  // as ambiguous and not as unbound.
  if (count > 1) {
    ReportAmbiguousReference("defglobal", name);
  } else if (global == nullptr) {
    PrintErrorTag(Tag::GLOBLDEF, 1, false);
    RouterPrint(WERROR, "Global variable ?*");
    RouterPrint(WERROR, name);
    RouterPrint(WERROR, "* is unbound.\n");
  } else {
    GetDefglobalValue(global, result);
    return 1;
  }
  SetSymbolResult(result, FalseSymbol());
  SetEvaluationError(1);
  return 0;
}

// Installing an expression with a DEFGLOBAL_PTR node raises this count, and DefglobalIsDeletable
// refuses while it is not 0. That keeps the address stored in the node valid.
void IncrementBusy(void *value) { ++static_cast<defglobal *>(value)->busy; }
void DecrementBusy(void *value) {
  // While a clear is in progress the pointer is not followed at all, so the order in which globals
  // and the expressions naming them are released does not matter here.
  if (ClearInProgress()) return;
  --static_cast<defglobal *>(value)->busy;
}

void ResetDefglobals() {
  // With the setting off, a reset leaves the globals at their current values.
  if (!Data().resetGlobals) return;
  auto reset = [](constructBase *c, void *) {
    auto *global = reinterpret_cast<defglobal *>(c);
    DATA_VALUE value;
    // A failing initial expression gives its global FALSE, and the error is cleared so that it
    // does not carry over into the globals that follow.
    if (EvaluateExpression(global->initial, &value)) {
      SetSymbolResult(&value, FalseSymbol());
      SetEvaluationError(0);
    }
    // The value has been computed already, so reset is passed as false; true would evaluate the
    // initial expression a second time.
    SetDefglobalValue(global, &value, false);
  };
  ForAllConstructs(reset, Data().moduleItemIndex, false, nullptr);
}

// Every defglobal form names its module already.
void SaveDefglobals(const char *logicalName) { SaveConstructsGeneric(logicalName, Data().kind, false); }

void AssignHook(void *global, DATA_VALUE *value, int reset) {
  SetDefglobalValue(static_cast<defglobal *>(global), value, reset != 0);
}

int GetWatch(void *construct) { return static_cast<defglobal *>(construct)->watch; }
void SetWatch(int state, void *construct) { static_cast<defglobal *>(construct)->watch = state ? 1 : 0; }
int WatchAccess(int, int state, expr *arguments) {
  return ConstructWatchSet(Data().kind, state, arguments, GetWatch, SetWatch);
}
int WatchPrint(const char *logicalName, int, expr *arguments) {
  return ConstructWatchList(Data().kind, logicalName, arguments, GetWatch, SetWatch);
}

const FunctionRow kDefglobalRows[] = {
    {.name = "get-defglobal-list", .returns = 'm', .routine = AsRoutine(GetDefglobalListFunction),
     .impl = "GetDefglobalListFunction", .restrictions = "01w"},
    {.name = "undefglobal", .returns = 'v', .routine = AsRoutine(UndefglobalCommand), .impl = "UndefglobalCommand",
     .restrictions = "11w"},
    {.name = "defglobal-module", .returns = 'w', .routine = AsRoutine(DefglobalModuleCommand),
     .impl = "DefglobalModuleCommand", .restrictions = "11w"},
    {.name = "list-defglobals", .returns = 'v', .routine = AsRoutine(ListDefglobalsCommand),
     .impl = "ListDefglobalsCommand", .restrictions = "01w"},
    {.name = "ppdefglobal", .returns = 'v', .routine = AsRoutine(PPDefglobalCommand), .impl = "PPDefglobalCommand",
     .restrictions = "11w"},
    {.name = "set-reset-globals", .returns = 'b', .routine = AsRoutine(SetResetGlobalsCommand),
     .impl = "SetResetGlobalsCommand", .restrictions = "11"},
    {.name = "get-reset-globals", .returns = 'b', .routine = AsRoutine(GetResetGlobalsCommand),
     .impl = "GetResetGlobalsCommand", .restrictions = "00"},
    {.name = "show-defglobals", .returns = 'v', .routine = AsRoutine(ShowDefglobalsCommand),
     .impl = "ShowDefglobalsCommand", .restrictions = "01w"},
};

}  // namespace

void InitializeDefglobals() {
  DefglobalData &data = Data();
  data.moduleItemIndex =
      RegisterModuleItem("defglobal", AllocateModuleItem, ReleaseModuleItem, nullptr, nullptr, FindRoutine);
  data.kind = RegisterConstructType("defglobal", "defglobals", ParseDefglobal, FindRoutine, ConstructBaseName,
                                    ConstructBasePPForm, ConstructBaseModuleItem, NextRoutine, ConstructBaseSetNext,
                                    CanDeleteRoutine, UndefineRoutine, ReleaseRoutine);
  RegisterResetHook("defglobal", ResetDefglobals, 50);
  RegisterSaveHook("defglobal", SaveDefglobals, 40);
  SetWatchItemRoutines("globals", WatchAccess, WatchPrint);
  RegisterFunctionRows(kDefglobalRows);

  // Two entities serve references to globals. GBL_VARIABLE holds the name and needs no busy
  // routines, as it points to no record; DEFGLOBAL_PTR holds the record itself and therefore
  // counts its installations.
  data.variableEntity = entityRecord{};
  data.variableEntity.name = "GBL_VARIABLE";
  data.variableEntity.flags = static_cast<unsigned>(GBL_VARIABLE);
  data.variableEntity.shortPrintFunction = PrintGlobalName;
  data.variableEntity.longPrintFunction = PrintGlobalName;
  data.variableEntity.evaluateFunction = EvaluateByName;
  RegisterEntityType(&data.variableEntity, GBL_VARIABLE);

  data.pointerEntity = entityRecord{};
  data.pointerEntity.name = "DEFGLOBAL_PTR";
  data.pointerEntity.flags = static_cast<unsigned>(DEFGLOBAL_PTR);
  data.pointerEntity.shortPrintFunction = PrintGlobalReference;
  data.pointerEntity.longPrintFunction = PrintGlobalReference;
  data.pointerEntity.evaluateFunction = EvaluatePointer;
  data.pointerEntity.decrementBusyCount = DecrementBusy;
  data.pointerEntity.incrementBusyCount = IncrementBusy;
  RegisterEntityType(&data.pointerEntity, DEFGLOBAL_PTR);

  // These two hooks let the parser resolve references and the evaluator assign globals without
  // calling this source directly.
  CurrentEngine().procedurePrimitives.resolveGlobalReference = ResolveGlobalReference;
  CurrentEngine().procedural.assignGlobal = AssignHook;
}

// Clearing the kind makes FindDefglobal and LookupDefglobalVisible find nothing and turns
// ReleaseDefglobalValues into a no-op, so the values have to be released before this runs.
void TeardownDefglobals() { Data().kind = nullptr; }

void ReleaseDefglobalValues() {
  if (Data().kind == nullptr) return;
  // FALSE is installed in its place so that releasing the global later
  // stays balanced.
  auto release = [](constructBase *c, void *) {
    DATA_VALUE *current = &reinterpret_cast<defglobal *>(c)->current;
    ReleaseStoredValue(current);
    InstallValue(current);
  };
  ForAllConstructs(release, Data().moduleItemIndex, false, nullptr);
}

defglobal *FindDefglobal(const char *name) {
  if (Data().kind == nullptr) return nullptr;
  return static_cast<defglobal *>(FindConstructInModule(name, Data().kind));
}

defglobal *LookupDefglobalVisible(const char *name, int *count) {
  *count = 0;
  if (Data().kind == nullptr) return nullptr;
  // A qualified name points at one module, so the count is 0 or 1 and ambiguity cannot arise. An
  // unqualified name goes through the visibility search, which may count more.
  if (ModuleSeparatorPosition(name) != 0) {
    defglobal *global = FindDefglobal(name);
    *count = global != nullptr ? 1 : 0;
    return global;
  }
  return static_cast<defglobal *>(FindVisibleConstruct("defglobal", nullptr, name, count, true, nullptr));
}

defglobal *NextDefglobal(defglobal *global) {
  return static_cast<defglobal *>(NextConstructOfModuleItem(global, Data().moduleItemIndex));
}

// On failure the node keeps its type and name. On success it holds the record's address, so
// evaluation goes to EvaluatePointer and needs no further search.
int ResolveGlobalReference(expr *node) {
  const char *name = ValueToString(node->value);
  int count = 0;
  defglobal *global = LookupDefglobalVisible(name, &count);
  if (count > 1) {
    ReportAmbiguousReference("defglobal", name);
    return 0;
  }
  if (global == nullptr) {
    PrintErrorTag(Tag::GLOBLPSR, 1, true);
    RouterPrint(WERROR, "\nGlobal variable ?*");
    RouterPrint(WERROR, name);
    RouterPrint(WERROR, "* was referenced, but is not defined.\n");
    return 0;
  }
  node->type = DEFGLOBAL_PTR;
  node->value = global;
  return 1;
}

void SetDefglobalValue(defglobal *global, DATA_VALUE *value, bool reset) {
  DATA_VALUE fresh;
  if (reset) {
    // With reset the value argument is never read and may be null. A failing initial expression
    // gives FALSE, but unlike in ResetDefglobals the evaluation error stays set for the caller.
    if (EvaluateExpression(global->initial, &fresh)) SetSymbolResult(&fresh, FalseSymbol());
    value = &fresh;
  }
  // The trace must come before the store, as it prints the old value from the record next to the
  // new one.
  if (global->watch) {
    RouterPrint(WTRACE, ":== ?*");
    RouterPrint(WTRACE, global->header.name->contents);
    RouterPrint(WTRACE, "* ==> ");
    PrintValue(WTRACE, value);
    RouterPrint(WTRACE, " <== ");
    PrintValue(WTRACE, &global->current);
    RouterPrint(WTRACE, "\n");
  }
  // The new value is stored before the old one goes: it may share atoms.
  DATA_VALUE old = global->current;
  StoreValue(&global->current, value);
  ReleaseStoredValue(&old);
  Data().changeFlag = 1;
  EvaluationData &evaluation = CurrentEngine().evaluation;
  // Cleanup runs here just when no evaluation is under way, as when a host program sets a global
  // directly. Inside an expression it could collect values still in use.
  if (evaluation.evaluationDepth == 0 && !evaluation.evaluatingTopLevelCommand &&
      evaluation.currentExpression == nullptr)
    PeriodicCleanup(true, false);
}

void GetDefglobalValue(defglobal *global, DATA_VALUE *result) {
  result->type = global->current.type;
  result->value = global->current.value;
  result->begin = global->current.begin;
  result->end = global->current.end;
  // A multifield goes through CopyValue as well, because the next assignment hands the stored one
  // to the collector while the caller may still be using its result.
  if (global->current.type == MULTIFIELD) CopyValue(result, &global->current, true);
}

// Quiet counterpart of EvaluateByName: a missing or ambiguous name answers 0 with no message, and
// result is left untouched.
int GetGlobalByName(const char *name, DATA_VALUE *result) {
  int count = 0;
  defglobal *global = LookupDefglobalVisible(name, &count);
  if (global == nullptr || count > 1) return 0;
  GetDefglobalValue(global, result);
  return 1;
}

int SetGlobalByName(const char *name, DATA_VALUE *value) {
  int count = 0;
  defglobal *global = LookupDefglobalVisible(name, &count);
  if (global == nullptr || count > 1) return 0;
  SetDefglobalValue(global, value, false);
  return 1;
}

int DefglobalIsDeletable(defglobal *global) {
  // With a binary image loaded no global may be deleted, whatever its busy count.
  if (CurrentEngine().constructs.binaryImageLoaded) return 0;
  return global->busy == 0;
}

int DeleteDefglobal(defglobal *global) { return DeleteConstruct(global, Data().kind); }

// Does not unlink the record or look at busy; the caller must have dealt with both, or be
// discarding the whole list as ReleaseModuleItem does.
void ReleaseDefglobal(defglobal *global) {
  ReleaseStoredValue(&global->current);
  if (global->initial != nullptr) {
    DeinstallExpression(global->initial);
    FreePackedExpression(global->initial);
  }
  FreeConstructBase(&global->header);
  PoolReturnRecord(global);
  Data().changeFlag = 1;
}

// Redefinition reuses the existing record, so DEFGLOBAL_PTR nodes that hold its address stay valid
// and its busy count carries over. The initial expression is packed into a copy of its own, and
// the caller still has to free the one it passed.
void AddDefglobal(symbolHashNode *name, DATA_VALUE *value, expr *initial) {
  defglobal *global = FindDefglobal(name->contents);
  bool wasWatched = false;
  bool isNew = global == nullptr;
  if (!isNew) {
    wasWatched = global->watch;
    ReleaseSymbol(global->header.name);
    SetConstructPPText(&global->header, nullptr);
    ReleaseStoredValue(&global->current);
    if (global->initial != nullptr) {
      DeinstallExpression(global->initial);
      FreePackedExpression(global->initial);
    }
    global->header.name = name;
    RetainSymbol(name);
  } else {
    global = PoolGetRecord<defglobal>();
    InitializeConstructBase("defglobal", &global->header, name);
    global->busy = 0;
    global->current = DATA_VALUE{};
    SetSymbolResult(&global->current, FalseSymbol());
  }
  StoreValue(&global->current, value);
  global->initial = PackExpression(initial);
  InstallExpression(global->initial);
  // A watched global stays watched when redefined. Otherwise the general globals setting decides,
  // so redefining an unwatched global while that setting is on starts watching it.
  global->watch = wasWatched ? 1 : (CurrentEngine().watch.globals ? 1 : 0);
  global->inScope = 1;
  if (!GetConserveMode()) SetConstructPPText(&global->header, PPCopy());
  // A redefined record is already in its module's list; adding it again would corrupt the links.
  if (isNew) AddConstructToModule(&global->header);
  Data().changeFlag = 1;
}

// The flag is raised by assignments, definitions and releases, and stays raised until
// SetGlobalsChanged lowers it.
int GetGlobalsChanged() { return Data().changeFlag; }
void SetGlobalsChanged(int flag) { Data().changeFlag = flag; }
int SetResetGlobals(int flag) {
  int old = Data().resetGlobals;
  Data().resetGlobals = flag;
  return old;
}
int GetResetGlobals() { return Data().resetGlobals; }

defglobal *NextDefglobalInScope(defglobal *global) {
  DefglobalData &data = Data();
  // The inScope flags are a cache tied to the module change index. They are recomputed for all
  // modules when the index has moved, and other calls just read them.
  if (data.lastModuleIndex != ModuleChangeIndex()) {
    for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
      defmoduleItemHeader *header = ItemHeaderOf(m, data.moduleItemIndex);
      for (constructBase *c = header != nullptr ? header->first : nullptr; c != nullptr; c = c->next) {
        int count = 0;
        defglobal *visible = LookupDefglobalVisible(c->name->contents, &count);
        // A global is in scope when the search from the current module finds this very record and
        // no rival. If two modules supply the name, the count is 2 and both records are marked out
        // of scope.
        reinterpret_cast<defglobal *>(c)->inScope = (visible == reinterpret_cast<defglobal *>(c) && count == 1);
      }
    }
    data.lastModuleIndex = ModuleChangeIndex();
  }
  // Accepts a null module, which the loop below passes in after stepping past the last one.
  auto firstOf = [&data](defmodule *m) -> constructBase * {
    defmoduleItemHeader *header = m != nullptr ? ItemHeaderOf(m, data.moduleItemIndex) : nullptr;
    return header != nullptr ? header->first : nullptr;
  };
  // The walk keeps no state of its own: the module and position are derived from the global passed
  // in, which must therefore still be linked into its module.
  defmodule *m = global == nullptr ? GetNextDefmodule(nullptr) : global->header.moduleItem->module;
  constructBase *c = global == nullptr ? firstOf(m) : global->header.next;
  while (m != nullptr) {
    for (; c != nullptr; c = c->next) {
      if (reinterpret_cast<defglobal *>(c)->inScope) return reinterpret_cast<defglobal *>(c);
    }
    m = m->next;
    // A module without globals gives null here, so the inner loop is skipped and the walk moves on
    // to the next module.
    c = firstOf(m);
  }
  return nullptr;
}
