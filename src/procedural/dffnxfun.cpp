// The deffunction construct kind: records and their module lists, lookup,
// deletion, the call entity, the watch item, saving and the commands.
#include "procedural/dffnxfun.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/extnfunc.h"
#include "functions/profile.h"
#include "toplevel/watch.h"

namespace {

DeffunctionData &Data() { return CurrentEngine().deffunctions; }

// These wrappers give the generic construct code the void pointer signatures it stores in the
// registrations below.
void *FindRoutine(const char *name) { return FindDeffunction(name); }
void *NextRoutine(void *construct) { return NextDeffunction(static_cast<DEFFUNCTION *>(construct)); }
int CanDeleteRoutine(void *construct) { return DeffunctionIsDeletable(static_cast<DEFFUNCTION *>(construct)); }
int UndefineRoutine(void *construct) { return DeleteDeffunction(static_cast<DEFFUNCTION *>(construct)); }
void ReleaseRoutine(void *construct) { ReleaseDeffunction(static_cast<DEFFUNCTION *>(construct)); }

// Module item release: runs while modules are removed (clear, teardown),
// when nothing is executing and busy counts no longer matter.
void ReleaseModuleItem(void *header) {
  auto *item = static_cast<DEFFUNCTION_MODULE *>(header);
  for (constructBase *c = item->header.first; c != nullptr;) {
    // Read before the release, which returns the record to the pool.
    constructBase *next = c->next;
    // The cast between header and deffunction holds only while the header is the first member of
    // DEFFUNCTION.
    ReleaseDeffunction(reinterpret_cast<DEFFUNCTION *>(c));
    c = next;
  }
  item->header.first = item->header.last = nullptr;
  PoolReturnRecord(item);
}

void *AllocateModuleItem() {
  auto *item = PoolGetRecord<DEFFUNCTION_MODULE>();
  item->header = defmoduleItemHeader{nullptr, nullptr, nullptr};
  return item;
}

// The expression code reaches deffunctions through these two hooks, set in InitializeDeffunctions.
void *LookupHook(const char *name) { return LookupDeffunctionInScope(name); }
int CheckCallHook(void *deffunction, int count) {
  return CheckDeffunctionCall(static_cast<DEFFUNCTION *>(deffunction), count);
}

// Busy counts the installed calls that point to this record: installing an expression with a call
// raises it and deinstalling lowers it. Calls from the deffunction's own body are left out by the
// code that adds and removes bodies.
void IncrementBusy(void *value) { ++static_cast<DEFFUNCTION *>(value)->busy; }
void DecrementBusy(void *value) {
  // During a clear the records go in any order; counts no longer matter.
  if (ClearInProgress()) return;
  --static_cast<DEFFUNCTION *>(value)->busy;
}
void PrintNothing(const char *, void *) {}

// Refuses a clear while a deffunction is running, since the clear would free the body under it.
int ClearReady() {
  int ready = 1;
  // The lambda captures nothing so that it can be passed as a plain function pointer; the answer
  // travels through the flag pointer.
  auto check = [](constructBase *c, void *flag) {
    if (reinterpret_cast<DEFFUNCTION *>(c)->executing > 0) *static_cast<int *>(flag) = 0;
  };
  ForAllConstructs(check, Data().moduleItemIndex, false, &ready);
  return ready;
}

// Forward declarations so that mutually recursive deffunctions load back in
// any order.  The name carries its module, so that each header is defined
// in the module its body will be loaded into.
void SaveHeaders(const char *logicalName) {
  // NextDeffunction walks the current module, so the loop has to switch modules. The caller's
  // module is put back at the end.
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    for (DEFFUNCTION *d = NextDeffunction(nullptr); d != nullptr; d = NextDeffunction(d)) {
      // There is no text for a record that was defined only by its header, defined under conserve
      // mode, or partly deleted by DeleteDeffunction.
      if (d->header.ppText == nullptr) continue;
      RouterPrint(logicalName, "(deffunction ");
      RouterPrint(logicalName, ModuleName(m));
      RouterPrint(logicalName, "::");
      RouterPrint(logicalName, d->header.name->contents);
      RouterPrint(logicalName, " (");
      // The parameter names are made up, since only their number matters to a call. With a minimum
      // of 2 and a wildcard the line reads (deffunction M::f (?p0 ?p1 $?wildargs)).
      for (int i = 0; i < d->minimum; i++) {
        if (i > 0) RouterPrint(logicalName, " ");
        RouterPrint(logicalName, "?p");
        RouterPrint(logicalName, IntegerText(i));
      }
      // A maximum of -1 stands for a wildcard parameter. The leading space is needed only after
      // other parameters.
      if (d->maximum == -1) RouterPrint(logicalName, d->minimum > 0 ? " $?wildargs" : "$?wildargs");
      RouterPrint(logicalName, "))\n\n");
    }
  }
  PopCurrentModule();
}

void SaveBodies(const char *logicalName) { SaveConstructsGeneric(logicalName, Data().kind); }

int GetTrace(void *construct) { return static_cast<DEFFUNCTION *>(construct)->trace; }
void SetTrace(int state, void *construct) {
  static_cast<DEFFUNCTION *>(construct)->trace = static_cast<unsigned short>(state);
}
// The generic watch code does the work and reads or changes the flag of each record through the
// two accessors.
int WatchAccess(int, int state, expr *arguments) {
  return ConstructWatchSet(Data().kind, state, arguments, GetTrace, SetTrace);
}
int WatchPrint(const char *logicalName, int, expr *arguments) {
  return ConstructWatchList(Data().kind, logicalName, arguments, GetTrace, SetTrace);
}

const FunctionRow kDeffunctionRows[] = {
    {.name = "undeffunction", .returns = 'v', .routine = AsRoutine(UndeffunctionCommand),
     .impl = "UndeffunctionCommand", .restrictions = "11w"},
    {.name = "list-deffunctions", .returns = 'v', .routine = AsRoutine(ListDeffunctionsCommand),
     .impl = "ListDeffunctionsCommand", .restrictions = "01"},
    {.name = "ppdeffunction", .returns = 'v', .routine = AsRoutine(PPDeffunctionCommand),
     .impl = "PPDeffunctionCommand", .restrictions = "11w"},
    {.name = "get-deffunction-list", .returns = 'm', .routine = AsRoutine(GetDeffunctionListFunction),
     .impl = "GetDeffunctionListFunction", .restrictions = "01"},
    {.name = "deffunction-module", .returns = 'w', .routine = AsRoutine(GetDeffunctionModuleCommand),
     .impl = "GetDeffunctionModuleCommand", .restrictions = "11w"},
};

}  // namespace

void InitializeDeffunctions() {
  DeffunctionData &data = Data();
  // The index locates the deffunction list of a module; NextDeffunction and the clear check depend
  // on it.
  data.moduleItemIndex = RegisterModuleItem("deffunction", AllocateModuleItem, ReleaseModuleItem, nullptr, nullptr,
                                            FindRoutine);
  data.kind = RegisterConstructType("deffunction", "deffunctions", ParseDeffunction, FindRoutine, ConstructBaseName,
                                    ConstructBasePPForm, ConstructBaseModuleItem, NextRoutine, ConstructBaseSetNext,
                                    CanDeleteRoutine, UndefineRoutine, ReleaseRoutine);
  RegisterClearReadyHook("deffunction", ClearReady, 0);
  // Headers must come out before the bodies, or a body could call a deffunction not yet declared
  // on loading. The priorities, 1000 against 0, order the two hooks.
  RegisterSaveHook("deffunction-headers", SaveHeaders, 1000);
  RegisterSaveHook("deffunctions", SaveBodies, 0);
  SetWatchItemRoutines("deffunctions", WatchAccess, WatchPrint);
  RegisterFunctionRows(kDeffunctionRows);

  entityRecord &call = data.callEntity;
  // Resets the record first, so the fields not assigned below are empty.
  call = entityRecord{};
  call.name = "PCALL";
  call.flags = static_cast<unsigned>(PCALL) | ENTITY_ADDS_COMPLEXITY;
  call.shortPrintFunction = PrintNothing;
  call.longPrintFunction = PrintNothing;
  // Evaluating a call node leads through this routine to CallDeffunction. The two busy routines
  // are what installing and deinstalling such a node run.
  call.evaluateFunction = EvaluateDeffunctionCall;
  call.decrementBusyCount = DecrementBusy;
  call.incrementBusyCount = IncrementBusy;
  RegisterEntityType(&call, PCALL);

  EvaluationData &evaluation = CurrentEngine().evaluation;
  evaluation.lookupDeffunction = LookupHook;
  evaluation.checkDeffunctionCall = CheckCallHook;
}

void TeardownDeffunctions() {
  // The records went with their modules.
  DeffunctionData &data = Data();
  data.executingDeffunction = nullptr;
  // With no kind the lookups return null, the same as before the registration.
  data.kind = nullptr;
}

DEFFUNCTION *FindDeffunction(const char *name) {
  if (Data().kind == nullptr) return nullptr;
  return static_cast<DEFFUNCTION *>(FindConstructInModule(name, Data().kind));
}

DEFFUNCTION *LookupDeffunctionInScope(const char *name) {
  if (Data().kind == nullptr) return nullptr;
  return static_cast<DEFFUNCTION *>(LookupConstructUnambiguous(Data().kind, name, true));
}

DEFFUNCTION *LookupDeffunctionQuietly(const char *name) {
  if (Data().kind == nullptr) return nullptr;
  // A name with a module prefix is looked up in that module directly. Without one the visible
  // modules are searched, and a name found in two of them gives a count of 2 and so null, with no
  // message from here.
  if (ModuleSeparatorPosition(name) != 0) return FindDeffunction(name);
  int count = 0;
  void *found = FindVisibleConstruct("deffunction", nullptr, name, &count, true, nullptr);
  return count == 1 ? static_cast<DEFFUNCTION *>(found) : nullptr;
}

// Null asks for the first deffunction of the current module.
DEFFUNCTION *NextDeffunction(DEFFUNCTION *deffunction) {
  return static_cast<DEFFUNCTION *>(NextConstructOfModuleItem(deffunction, Data().moduleItemIndex));
}

int CheckDeffunctionCall(DEFFUNCTION *deffunction, int n) {
  // The maximum matters only when it is -1. With a minimum of 2 and no wildcard, 3 arguments fail
  // because 3 is above 2; with a wildcard, 2 or more pass.
  if (n >= deffunction->minimum && (n <= deffunction->minimum || deffunction->maximum == -1)) return 1;
  ReportArgumentCount(deffunction->header.name->contents, deffunction->maximum == -1 ? AT_LEAST : EXACTLY,
                      deffunction->minimum);
  return 0;
}

int DeffunctionIsDeletable(DEFFUNCTION *deffunction) {
  // While a binary image is loaded no single deffunction can be deleted.
  if (CurrentEngine().constructs.binaryImageLoaded) return 0;
  return deffunction->busy == 0 && deffunction->executing == 0;
}

void RemoveDeffunctionBody(DEFFUNCTION *deffunction) {
  if (deffunction->code == nullptr) return;
  // Changes whenever a body is dropped here or a definition is added in AddDeffunction.
  Data().bodyVersion++;
  // Its own recursive calls are not counted in its busy count.
  long busy = deffunction->busy;
  // Lowers the busy counts of the deffunctions the body calls. With one outside call and one
  // recursive call, busy is 1 and would fall to 0 here, so it is put back to 1.
  DeinstallExpression(deffunction->code);
  deffunction->busy = busy;
  FreePackedExpression(deffunction->code);
  // Makes a second call harmless: DeleteDeffunction removes the bodies first, and
  // ReleaseDeffunction then comes here again.
  deffunction->code = nullptr;
}

// Frees the record and all it owns but does not unlink it; a caller that keeps the module's list
// must remove it from there first.
void ReleaseDeffunction(DEFFUNCTION *deffunction) {
  RemoveDeffunctionBody(deffunction);
  FreeConstructBase(&deffunction->header);
  ReleaseProfileRecord(&deffunction->profileData);
  PoolReturnRecord(deffunction);
}

int DeleteDeffunction(DEFFUNCTION *deffunction) {
  DeffunctionData &data = Data();
  if (CurrentEngine().constructs.binaryImageLoaded) return 0;
  // One deffunction takes the generic path; null asks for all of them.
  if (deffunction != nullptr) return DeleteConstruct(deffunction, data.kind);

  // All of the current module: bodies go first so that deffunctions that
  // only call each other become free, then the records themselves.
  int success = 1;
  // If f and g call each other, each has a busy count of 1. Dropping the body of f brings g to 0,
  // dropping that of g brings f to 0, and the second loop can delete both.
  for (DEFFUNCTION *d = NextDeffunction(nullptr); d != nullptr; d = NextDeffunction(d)) {
    if (d->executing > 0) {
      // A running deffunction keeps its body, so those it calls stay busy and survive the second
      // loop too.
      ReportCannotDelete("deffunction", d->header.name->contents);
      success = 0;
    } else {
      RemoveDeffunctionBody(d);
    }
  }
  for (DEFFUNCTION *d = NextDeffunction(nullptr); d != nullptr;) {
    DEFFUNCTION *next = NextDeffunction(d);
    if (d->executing == 0) {
      // Other expressions still point to this record, so it stays in the list without a body or
      // text.
      if (d->busy > 0) {
        PrintWarningTag(Tag::DFFNXFUN, 1, false);
        RouterPrint(WWARNING, "Deffunction ");
        RouterPrint(WWARNING, d->header.name->contents);
        RouterPrint(WWARNING, " only partially deleted due to usage by other constructs.\n");
        SetConstructPPText(&d->header, nullptr);
        success = 0;
      } else {
        // Unlinked first, as the release gives back the memory that holds the links.
        RemoveConstructFromModule(&d->header);
        ReleaseDeffunction(d);
      }
    }
    d = next;
  }
  return success;
}

const char *DeffunctionName(const DEFFUNCTION *deffunction) { return deffunction->header.name->contents; }
const char *DeffunctionModuleName(const DEFFUNCTION *deffunction) {
  return ModuleName(deffunction->header.moduleItem->module);
}
const char *DeffunctionPPForm(const DEFFUNCTION *deffunction) { return deffunction->header.ppText; }
DEFFUNCTION *GetExecutingDeffunction() { return Data().executingDeffunction; }

DEFFUNCTION *AddDeffunction(symbolHashNode *name, expr *body, int minimum, int maximum, int locals, bool headerOnly) {
  // A redefinition reuses the old record, so calls already installed elsewhere keep a valid
  // pointer and run the new body. Its busy count is kept for the same reason.
  DEFFUNCTION *d = FindDeffunction(name->contents);
  bool wasTraced = false;
  if (d != nullptr) {
    RemoveDeffunctionBody(d);
    SetConstructPPText(&d->header, nullptr);
    // Taken out of the list because AddConstructToModule below links new and reused records alike.
    RemoveConstructFromModule(&d->header);
    wasTraced = d->trace != 0;
  } else {
    d = PoolGetRecord<DEFFUNCTION>();
    InitializeConstructBase("deffunction", &d->header, name);
    d->busy = 0;
    d->executing = 0;
    d->trace = 0;
    d->code = nullptr;
    d->profileData = nullptr;
  }
  d->minimum = minimum;
  d->maximum = maximum;
  d->locals = locals;
  AddConstructToModule(&d->header);
  d->code = body;
  Data().bodyVersion++;
  // The body is null for a forward declaration. Otherwise installing it counts its recursive calls
  // as well; busy is put back, so a deffunction called only by itself stays at 0 and can be
  // deleted.
  if (body != nullptr) {
    long busy = d->busy;
    InstallExpression(body);
    d->busy = busy;
  }
  // A redefined deffunction that was being watched stays watched; otherwise the current watch
  // setting for deffunctions decides.
  d->trace = static_cast<unsigned short>(wasTraced ? 1 : CurrentEngine().watch.deffunctions);
  // A header alone gets no text, which keeps SaveHeaders from writing it.
  if (!GetConserveMode() && !headerOnly) SetConstructPPText(&d->header, PPCopy());
  return d;
}

// The commands pass their name, for messages, and the kind to the generic construct commands,
// which call back into the routines registered above.
void UndeffunctionCommand() { UndefineConstructCommand("undeffunction", Data().kind); }
void ListDeffunctionsCommand() { ListConstructCommand("list-deffunctions", Data().kind); }
void PPDeffunctionCommand() { PPConstructCommand("ppdeffunction", Data().kind); }
void GetDeffunctionListFunction(DATA_VALUE *result) {
  ConstructListCommand("get-deffunction-list", result, Data().kind);
}
symbolHashNode *GetDeffunctionModuleCommand() { return ConstructModuleCommand("deffunction-module", Data().kind); }
