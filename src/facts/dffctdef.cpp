// Deffacts: registration, module item, reset and clear hooks, lookup,
// creation and freeing.
#include "facts/dffctdef.h"

#include "core/engine.h"
#include "core/memory.h"
#include "eval/extnfunc.h"
#include "facts/tmpltdef.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

// Connects deffacts to the construct and module machinery and evaluates their asserts at reset.
// InitializeDeffacts stores a module index and a construct type in the engine's DeffactsData, and
// lookup, iteration and deletion depend on them. AddDeffacts packs the assert expression and links
// the record into a module, ResetDeffacts evaluates it there, and FreeDeffacts undoes both the
// installation and the packing.
void RegisterDeffactsCommands();
void SaveDeffacts(const char *logicalName);

namespace {

DeffactsData &Data() { return CurrentEngine().deffactsData; }

// These adapters give the typed functions the void pointer signatures that the registration calls
// take.
void *FindDeffactsVoid(const char *name) { return FindDeffacts(name); }
void *NextDeffactsVoid(void *construct) { return GetNextDeffacts(static_cast<deffacts *>(construct)); }
int DeffactsIsDeletableVoid(void *construct) { return DeffactsIsDeletable(static_cast<deffacts *>(construct)); }
int UndefineDeffactsVoid(void *construct) { return UndefineDeffacts(static_cast<deffacts *>(construct)); }
void FreeDeffactsVoid(void *construct) { FreeDeffacts(static_cast<deffacts *>(construct)); }

void *AllocateDeffactsModule() {
  auto *item = PoolGetRecord<deffactsModule>();
  item->header.module = nullptr;
  item->header.first = nullptr;
  item->header.last = nullptr;
  return item;
}

void ReleaseDeffactsModule(void *header) {
  auto *item = static_cast<deffactsModule *>(header);
  constructBase *c = item->header.first;
  while (c != nullptr) {
    // Fetch the link before FreeDeffacts returns the record to the pool. The cast below works
    // because header is the first member of deffacts.
    constructBase *next = c->next;
    FreeDeffacts(reinterpret_cast<deffacts *>(c));
    c = next;
  }
  PoolReturnRecord(item);
}

}  // namespace

void InitializeDeffacts() {
  DeffactsData &data = Data();
  data.moduleIndex = RegisterModuleItem("deffacts", AllocateDeffactsModule, ReleaseDeffactsModule, nullptr, nullptr,
                                        FindDeffactsVoid);
  data.deffactsConstruct = RegisterConstructType(
      "deffacts", "deffacts", ParseDeffacts, FindDeffactsVoid, ConstructBaseName, ConstructBasePPForm,
      ConstructBaseModuleItem, NextDeffactsVoid, ConstructBaseSetNext, DeffactsIsDeletableVoid, UndefineDeffactsVoid,
      FreeDeffactsVoid);
  RegisterResetHook("deffacts", ResetDeffacts, 0);
  RegisterClearHook("deffacts", CreateInitialDeffacts, 0);
  RegisterSaveHook("deffacts", SaveDeffacts, 10);
  // Comes after the construct type is stored, since the commands read it from DeffactsData.
  RegisterDeffactsCommands();
}

deffacts *FindDeffacts(const char *name) {
  constructType *kind = Data().deffactsConstruct;
  // A lookup made before registration finds nothing instead of passing on a null kind.
  if (kind == nullptr) return nullptr;
  return static_cast<deffacts *>(FindConstructInModule(name, kind));
}

deffacts *GetNextDeffacts(deffacts *deffactsPtr) {
  return static_cast<deffacts *>(NextConstructOfModuleItem(deffactsPtr, Data().moduleIndex));
}

const char *DeffactsName(const deffacts *deffactsPtr) { return deffactsPtr->header.name->contents; }
const char *DeffactsPPForm(const deffacts *deffactsPtr) { return deffactsPtr->header.ppText; }
defmodule *DeffactsModule(const deffacts *deffactsPtr) {
  return deffactsPtr->header.moduleItem == nullptr ? nullptr : deffactsPtr->header.moduleItem->module;
}

deffacts *AddDeffacts(symbolHashNode *name, expr *assertions, char *ppText) {
  auto *d = PoolGetRecord<deffacts>();
  InitializeConstructBase("deffacts", &d->header, name);
  d->header.ppText = ppText;
  // The packed copy takes over the caller's installation, which FreeDeffacts later balances with
  // one DeinstallExpression. Installing again here would leave the use counts too high.
  d->assertList = PackExpression(assertions);
  FreeExpression(assertions);
  AddConstructToModule(&d->header);
  return d;
}

void ResetDeffacts() {
  PushCurrentModule();
  int index = Data().moduleIndex;
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr && !GetHaltExecution(); m = m->next) {
    // Each module is made current in turn so that its asserts are evaluated there; the push and
    // pop around the loop restore the caller's module.
    SetCurrentModule(m);
    defmoduleItemHeader *header = ItemHeaderOf(m, index);
    if (header == nullptr) continue;
    for (constructBase *c = header->first; c != nullptr; c = c->next) {
      auto *d = reinterpret_cast<deffacts *>(c);
      // Keeps an error in one deffacts from carrying over into the next.
      SetEvaluationError(0);
      if (d->assertList != nullptr) {
        DATA_VALUE ignored;
        EvaluateExpression(d->assertList, &ignored);
      }
      // Leaves only the inner loop; the outer condition then sees the halt too, and
      // PopCurrentModule still runs.
      if (GetHaltExecution()) break;
    }
  }
  PopCurrentModule();
}

void CreateInitialDeffacts() {
  FunctionDefinition *assertFunction = LookupFunction("assert");
  deftemplate *initial = FindDeftemplate("initial-fact");
  expr *call = nullptr;
  // If the function or the template is absent, the deffacts is still created, but with no assert
  // list, and ResetDeffacts skips it.
  if (assertFunction != nullptr && initial != nullptr) {
    call = NewExpression(FCALL, assertFunction);
    call->argList = NewExpression(DEFTEMPLATE_PTR, initial);
    // AddDeffacts expects an expression that is already installed.
    InstallExpression(call);
  }
  AddDeffacts(InternSymbol("initial-fact"), call, nullptr);
}

int DeffactsIsDeletable(deffacts *) {
  if (CurrentEngine().constructs.binaryImageLoaded) return 0;
  // ResetDeffacts follows c->next after evaluating each entry, so a deletion during a reset could
  // leave it on a freed record.
  return ResetInProgress() ? 0 : 1;
}

int UndefineDeffacts(deffacts *deffactsPtr) { return DeleteConstruct(deffactsPtr, Data().deffactsConstruct); }

void FreeDeffacts(deffacts *deffactsPtr) {
  if (deffactsPtr->assertList != nullptr) {
    // Deinstall while the nodes still exist, as the packed block is freed next.
    DeinstallExpression(deffactsPtr->assertList);
    FreePackedExpression(deffactsPtr->assertList);
    deffactsPtr->assertList = nullptr;
  }
  FreeConstructBase(&deffactsPtr->header);
  PoolReturnRecord(deffactsPtr);
}
