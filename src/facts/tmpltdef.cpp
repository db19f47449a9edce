// Deftemplates: registration of the construct kind and its module item, the
// template reference value kind, lookup, implied templates, busy counts,
// visibility, deletion and freeing.
#include "facts/tmpltdef.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "facts/constrnt.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"
#include "toplevel/watch.h"

// Plugs deftemplates into the generic construct, module, expression and watch machinery, mostly by
// registering thin adapters with untyped pointers around the typed functions. Templates hang on
// the list of their module's item, and a busy count, raised by each installed reference, guards
// them against deletion. InitializeDeftemplates has to run first, because lookup and iteration
// depend on the module index and construct kind it stores. Freeing a template also records its
// name and watch state in the engine's data.
void RegisterDeftemplateCommands();
void SaveDeftemplates(const char *logicalName);

namespace {

DeftemplateData &Templates() { return CurrentEngine().templates; }

// The registration tables take untyped pointers, so these adapters only cast and forward.
void *FindDeftemplateVoid(const char *name) { return FindDeftemplate(name); }
void *NextDeftemplateVoid(void *construct) { return GetNextDeftemplate(static_cast<deftemplate *>(construct)); }
int DeftemplateIsDeletableVoid(void *construct) { return DeftemplateIsDeletable(static_cast<deftemplate *>(construct)); }
int UndefineDeftemplateVoid(void *construct) { return UndefineDeftemplate(static_cast<deftemplate *>(construct)); }
void FreeDeftemplateVoid(void *construct) { FreeDeftemplate(static_cast<deftemplate *>(construct)); }

void *AllocateDeftemplateModule() {
  auto *item = PoolGetRecord<deftemplateModule>();
  item->header.module = nullptr;
  item->header.first = nullptr;
  item->header.last = nullptr;
  return item;
}

// A module going away takes its templates with it.
void ReleaseDeftemplateModule(void *header) {
  auto *item = static_cast<deftemplateModule *>(header);
  constructBase *c = item->header.first;
  while (c != nullptr) {
    // The link is read first because freeing the template returns the record that holds it.
    constructBase *next = c->next;
    FreeDeftemplate(reinterpret_cast<deftemplate *>(c));
    c = next;
  }
  PoolReturnRecord(item);
}

void IncrementBusyVoid(void *value) { IncrementDeftemplateBusyCount(static_cast<deftemplate *>(value)); }
void DecrementBusyVoid(void *value) {
  // Clear frees the templates wholesale; the expressions that still name
  // them may be deinstalled afterwards.
  if (ClearInProgress()) return;
  DecrementDeftemplateBusyCount(static_cast<deftemplate *>(value));
}
void PrintTemplateReference(const char *logicalName, void *value) {
  RouterPrint(logicalName, static_cast<deftemplate *>(value)->header.name->contents);
}

// Clear puts initial-fact back at once. It is made with implied 0 and no slots, so ReadRhsPattern
// treats it as an explicit template and accepts no plain values after its name.
void ClearDeftemplates() { CreateImpliedDeftemplate(InternSymbol("initial-fact"), 0); }
void ResetDeftemplates() {}

int WatchAccess(int, int state, expr *arguments) {
  return ConstructWatchSet(
      Templates().deftemplateConstruct, state, arguments,
      [](void *t) { return GetDeftemplateWatch(static_cast<deftemplate *>(t)); },
      [](int s, void *t) { SetDeftemplateWatch(s, static_cast<deftemplate *>(t)); });
}
int WatchPrint(const char *logicalName, int, expr *arguments) {
  return ConstructWatchList(
      Templates().deftemplateConstruct, logicalName, arguments,
      [](void *t) { return GetDeftemplateWatch(static_cast<deftemplate *>(t)); },
      [](int s, void *t) { SetDeftemplateWatch(s, static_cast<deftemplate *>(t)); });
}

}  // namespace

void InitializeDeftemplates() {
  DeftemplateData &data = Templates();
  data.moduleIndex = RegisterModuleItem("deftemplate", AllocateDeftemplateModule, ReleaseDeftemplateModule, nullptr,
                                        nullptr, FindDeftemplateVoid);
  data.deftemplateConstruct = RegisterConstructType(
      "deftemplate", "deftemplates", ParseDeftemplate, FindDeftemplateVoid, ConstructBaseName, ConstructBasePPForm,
      ConstructBaseModuleItem, NextDeftemplateVoid, ConstructBaseSetNext, DeftemplateIsDeletableVoid,
      UndefineDeftemplateVoid, FreeDeftemplateVoid);

  entityRecord &record = data.templatePointerRecord;
  // Resets every member, so operations not set below stay null even if the record was filled
  // before.
  record = entityRecord{};
  record.name = "DEFTEMPLATE_PTR";
  record.flags = static_cast<unsigned>(DEFTEMPLATE_PTR) | ENTITY_COPY_TO_EVALUATE;
  record.shortPrintFunction = PrintTemplateReference;
  record.longPrintFunction = PrintTemplateReference;
  record.incrementBusyCount = IncrementBusyVoid;
  record.decrementBusyCount = DecrementBusyVoid;
  // Install and busy count share one counter: an installed expression that names the template
  // keeps it from being deleted until it is deinstalled.
  record.install = IncrementBusyVoid;
  record.deinstall = DecrementBusyVoid;
  RegisterEntityType(&record, DEFTEMPLATE_PTR);

  RegisterResetHook("deftemplate", ResetDeftemplates, 0);
  RegisterClearHook("deftemplate", ClearDeftemplates, 0);
  RegisterSaveHook("deftemplate", SaveDeftemplates, 10);
  // The fact manager owns the "facts" item; per-template arguments act here.
  SetWatchItemRoutines("facts", WatchAccess, WatchPrint);
  RegisterDeftemplateCommands();
}

void TeardownDeftemplates() {
  DeftemplateData &data = Templates();
  // Gives back the symbol reference that FreeDeftemplate keeps on the name of the last freed
  // template.
  if (data.lastFreedName != nullptr) ReleaseSymbol(data.lastFreedName);
  data.lastFreedName = nullptr;
}

deftemplate *FindDeftemplate(const char *name) {
  constructType *kind = Templates().deftemplateConstruct;
  // Before the kind is registered there is nothing to search, so the answer is the same as for an
  // unknown name.
  if (kind == nullptr) return nullptr;
  return static_cast<deftemplate *>(FindConstructInModule(name, kind));
}

deftemplate *GetNextDeftemplate(deftemplate *templatePtr) {
  return static_cast<deftemplate *>(NextConstructOfModuleItem(templatePtr, Templates().moduleIndex));
}

const char *DeftemplateName(const deftemplate *templatePtr) { return templatePtr->header.name->contents; }
const char *DeftemplatePPForm(const deftemplate *templatePtr) { return templatePtr->header.ppText; }
defmodule *DeftemplateModule(const deftemplate *templatePtr) {
  return templatePtr->header.moduleItem == nullptr ? nullptr : templatePtr->header.moduleItem->module;
}

// Makes a template without slots. The implied argument is separate because ClearDeftemplates uses
// the same path for a template that must not count as implied.
deftemplate *CreateImpliedDeftemplate(symbolHashNode *name, int implied) {
  auto *t = PoolGetRecord<deftemplate>();
  InitializeConstructBase("deftemplate", &t->header, name);
  t->slots = nullptr;
  t->isImplied = implied ? 1 : 0;
  // A new template follows the current global setting of the facts watch; SetDeftemplateWatch can
  // change it later for this one alone.
  t->isWatched = CurrentEngine().watch.facts ? 1 : 0;
  t->isVisible = 1;
  t->slotCount = 0;
  t->busyCount = 0;
  t->patternNetwork = nullptr;
  // Linked into the module last, when all fields hold valid values.
  AddConstructToModule(&t->header);
  return t;
}

void IncrementDeftemplateBusyCount(deftemplate *templatePtr) { templatePtr->busyCount++; }
void DecrementDeftemplateBusyCount(deftemplate *templatePtr) { templatePtr->busyCount--; }

int GetDeftemplateWatch(deftemplate *templatePtr) { return templatePtr->isWatched; }
void SetDeftemplateWatch(int state, deftemplate *templatePtr) { templatePtr->isWatched = state ? 1 : 0; }

// Refused while a binary image is loaded, while a reference is still counted, or while patterns
// still use the template's network.
int DeftemplateIsDeletable(deftemplate *templatePtr) {
  if (CurrentEngine().constructs.binaryImageLoaded) return 0;
  return templatePtr->busyCount <= 0 && templatePtr->patternNetwork == nullptr;
}

int UndefineDeftemplate(deftemplate *templatePtr) {
  return DeleteConstruct(templatePtr, Templates().deftemplateConstruct);
}

// Frees the slots and then the record. It does not test the busy count, so callers that need that
// protection must go through DeftemplateIsDeletable first.
void FreeDeftemplate(deftemplate *templatePtr) {
  DeftemplateData &data = Templates();
  if (data.lastFreedName != nullptr) ReleaseSymbol(data.lastFreedName);
  data.lastFreedName = templatePtr->header.name;
  // Takes a reference of our own before the construct header is freed, so the name outlives the
  // template. It is held until the next template is freed or until teardown.
  RetainSymbol(data.lastFreedName);
  data.lastFreedWatched = templatePtr->isWatched;

  templateSlot *slot = templatePtr->slots;
  while (slot != nullptr) {
    templateSlot *next = slot->next;
    ReleaseSymbol(slot->name);
    // Default expressions are held in shared form, so the slot gives up its share instead of
    // freeing the tree.
    if (slot->defaultExpressions != nullptr) UnshareExpression(slot->defaultExpressions);
    ReleaseConstraint(slot->constraint);
    PoolReturnRecord(slot);
    slot = next;
  }
  templatePtr->slots = nullptr;
  FreeConstructBase(&templatePtr->header);
  PoolReturnRecord(templatePtr);
}

// Recomputes the visible flag of every template in all modules, as seen from the module that is
// current on entry. That module is restored at the end.
void UpdateTemplateVisibility() {
  PushCurrentModule();
  defmodule *current = CurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    defmoduleItemHeader *header = ItemHeaderOf(m, Templates().moduleIndex);
    if (header == nullptr) continue;
    for (constructBase *c = header->first; c != nullptr; c = c->next) {
      auto *t = reinterpret_cast<deftemplate *>(c);
      int count = 0;
      // Set again before each lookup, so every name is resolved from the same module.
      SetCurrentModule(current);
      void *found = FindVisibleConstruct("deftemplate", m, c->name->contents, &count, true, nullptr);
      // The lookup must return this very template: finding another one of the same name, or none,
      // makes it invisible.
      t->isVisible = (found == t) ? 1 : 0;
    }
  }
  PopCurrentModule();
}
