// Module records, module item kinds, the current module, qualified names,
// the visibility search through imports and the module commands.
#include "toplevel/moduldef.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "toplevel/constrct.h"

namespace {

DefmoduleData &Modules() { return CurrentEngine().modules; }

void CallHookList(callFunctionItem *list) {
  for (callFunctionItem *item = list; item != nullptr; item = item->next) item->func();
}

// Builds a module's table of headers, one slot per registered kind, addressed by the kind's index.
// A kind without an allocate routine leaves a null slot, and with no kinds at all the table itself
// is null, so readers must allow for both. The record returned by allocate must begin with a
// defmoduleItemHeader, because it is filled in here through that type.
defmoduleItemHeader **AllocateItemArray(defmodule *module) {
  DefmoduleData &data = Modules();
  if (data.numberOfModuleItems == 0) return nullptr;
  auto **items = static_cast<defmoduleItemHeader **>(
      PoolGet(sizeof(defmoduleItemHeader *) * static_cast<size_t>(data.numberOfModuleItems)));
  for (moduleItem *kind = data.listOfModuleItems; kind != nullptr; kind = kind->next) {
    if (kind->allocate == nullptr) {
      items[kind->index] = nullptr;
      continue;
    }
    auto *header = static_cast<defmoduleItemHeader *>(kind->allocate());
    header->module = module;
    header->first = nullptr;
    header->last = nullptr;
    items[kind->index] = header;
  }
  return items;
}

// With release set, the symbols named by each port lose the reference they held; otherwise just
// the records go back to the pool.
void ReleasePortList(portItem *list, bool release) {
  while (list != nullptr) {
    portItem *next = list->next;
    if (release) {
      if (list->moduleName != nullptr) ReleaseSymbol(list->moduleName);
      if (list->constructKind != nullptr) ReleaseSymbol(list->constructKind);
      if (list->constructName != nullptr) ReleaseSymbol(list->constructName);
    }
    PoolReturnRecord(list);
    list = next;
  }
}

// A null field in a port item means no restriction, so an export with both fields null lets every
// construct of every kind through.
bool PortMatches(symbolHashNode *itemValue, const char *wanted) {
  return itemValue == nullptr || std::strcmp(itemValue->contents, wanted) == 0;
}

// Depth-first search from module through its imports. The find routine works on the current
// module, so the caller must have made module current. The count grows with each definition met
// while the return value is the one found last, so a count above 1 means an ambiguous name. A
// given matchModule limits whose own constructs are accepted, not which modules are walked
// through. The current module is left changed; FindVisibleConstruct restores it.
void *SearchImports(defmodule *module, moduleItem *kind, const char *kindWord, defmodule *matchModule,
                    const char *name, int *count, bool searchCurrent, defmodule *definingModule) {
  // A module reached twice is searched once: if A imports from B and C, and both import from D, a
  // definition in D adds 1, not 2. The mark also ends cycles such as A importing from B and B from
  // A.
  if (module->visited) return nullptr;
  void *result = nullptr;
  if (searchCurrent && (matchModule == nullptr || matchModule == module)) {
    void *found = kind->find(name);
    // The count rises here even if find returned null, since the definition being tested may not
    // exist yet. This lets DefinitionConflictsWithImports see a clash before the construct is
    // added.
    if (module == definingModule) {
      ++*count;
    } else if (found != nullptr) {
      // Only a construct that lives in this module counts; the find routine
      // of a kind searches the current module, which is this one.
      auto *base = static_cast<constructBase *>(found);
      if (kindWord != nullptr && std::strcmp(kindWord, "defmodule") != 0 && base->moduleItem != nullptr &&
          base->moduleItem->module != module) {
        found = nullptr;
      } else {
        ++*count;
      }
    }
    if (found != nullptr) result = found;
  }
  module->visited = 1;
  for (portItem *imp = module->importList; imp != nullptr; imp = imp->next) {
    // Both sides have to agree: the import item must admit the kind and the name, and then at
    // least one export item of the other module must too. With an import of all constructs and an
    // export of foo alone, foo is found and bar is not.
    if (imp->constructKind != nullptr && std::strcmp(imp->constructKind->contents, kindWord) != 0) continue;
    if (imp->constructName != nullptr && std::strcmp(imp->constructName->contents, name) != 0) continue;
    defmodule *from = LookupModule(imp->moduleName->contents);
    if (from == nullptr) continue;
    bool exported = false;
    for (portItem *exp = from->exportList; exp != nullptr && !exported; exp = exp->next) {
      exported = PortMatches(exp->constructKind, kindWord) && PortMatches(exp->constructName, name);
    }
    if (!exported) continue;
    SetCurrentModule(from);
    void *found = SearchImports(from, kind, kindWord, matchModule, name, count, true, definingModule);
    if (found != nullptr) result = found;
  }
  return result;
}

}  // namespace

// Adds the kind at the end and returns its index, the slot it uses in the modules' tables. The
// name is kept by address and not copied, so its text has to outlive the registration.
int RegisterModuleItem(const char *name, void *(*allocate)(), void (*release)(void *),
                       void *(*binaryReference)(int), void (*imageReference)(FILE *, int, int),
                       void *(*find)(const char *)) {
  DefmoduleData &data = Modules();
  auto *kind = PoolGetRecord<moduleItem>();
  kind->name = name;
  kind->index = data.numberOfModuleItems++;
  kind->allocate = allocate;
  kind->release = release;
  kind->binaryReference = binaryReference;
  kind->imageReference = imageReference;
  kind->find = find;
  kind->next = nullptr;
  if (data.lastModuleItem == nullptr) {
    data.listOfModuleItems = kind;
  } else {
    data.lastModuleItem->next = kind;
  }
  data.lastModuleItem = kind;
  // Modules that already exist get a slot for the new kind.
  for (defmodule *module = data.listOfDefmodules; module != nullptr; module = module->next) {
    // The old table had exactly kind->index slots. For the third kind the index is 2: two pointers
    // are copied, two slots' worth of bytes goes back to the pool, and the new table has three
    // slots. A module made before any kind was registered has a null table, hence the test below.
    size_t oldBytes = sizeof(defmoduleItemHeader *) * static_cast<size_t>(kind->index);
    auto **items = static_cast<defmoduleItemHeader **>(PoolGet(oldBytes + sizeof(defmoduleItemHeader *)));
    if (module->items != nullptr) {
      std::memcpy(items, module->items, oldBytes);
      PoolReturn(module->items, oldBytes);
    }
    items[kind->index] = nullptr;
    if (allocate != nullptr) {
      auto *header = static_cast<defmoduleItemHeader *>(allocate());
      header->module = module;
      header->first = nullptr;
      header->last = nullptr;
      items[kind->index] = header;
    }
    module->items = items;
  }
  return kind->index;
}

// Callers mostly pass the very text the kind was registered with, and the
// kind names share their first letters, so the address is tried before the
// characters are compared here.
// The kind last found answers again for the same text; kinds are only ever
// added at the end, so it stays the first of its name.
moduleItem *FindModuleItem(const char *name) {
  DefmoduleData &data = Modules();
  if (data.lastFoundItem != nullptr && data.lastFoundItem->name == name) return data.lastFoundItem;
  for (moduleItem *kind = data.listOfModuleItems; kind != nullptr; kind = kind->next) {
    const char *a = kind->name;
    const char *b = name;
    if (a != b) {
      // The loop stops at the first difference or at a shared terminator. The names defrule and
      // deffunction part at r and f, so that kind is skipped; equal texts end with both at '\0'
      // and count as a match.
      while (*a == *b && *a != '\0') {
        ++a;
        ++b;
      }
      if (*a != *b) continue;
    }
    data.lastFoundItem = kind;
    return kind;
  }
  return nullptr;
}

int ModuleItemCount() { return Modules().numberOfModuleItems; }
moduleItem *ModuleItemList() { return Modules().listOfModuleItems; }

// A null module means the current one. A null answer covers no current module, no table, an index
// out of range and an empty slot alike.
defmoduleItemHeader *ItemHeaderOf(defmodule *module, int index) {
  if (module == nullptr) module = Modules().currentModule;
  if (module == nullptr || module->items == nullptr) return nullptr;
  if (index < 0 || index >= Modules().numberOfModuleItems) return nullptr;
  return module->items[index];
}

void SetItemHeader(defmodule *module, int index, defmoduleItemHeader *header) {
  if (module == nullptr) module = Modules().currentModule;
  if (module == nullptr || module->items == nullptr) return;
  if (index < 0 || index >= Modules().numberOfModuleItems) return;
  module->items[index] = header;
}

defmodule *CurrentModule() { return Modules().currentModule; }

// Returns the module that was current so the caller can put it back. The hooks run after the
// switch and therefore see the new module, and they run even if the module is the same as before.
// While notifyChange is off, as after PushCurrentModule, the switch is silent.
defmodule *SetCurrentModule(defmodule *module) {
  DefmoduleData &data = Modules();
  defmodule *previous = data.currentModule;
  data.currentModule = module;
  if (data.notifyChange) {
    data.moduleChangeIndex++;
    CallHookList(data.moduleChangeHooks);
  }
  return previous;
}

// Saves the current module together with the notification flag and then silences the hooks, so
// code can walk through modules without moduleChangeIndex moving. Pushes nest: an inner push saves
// a flag of 0, so its pop leaves the hooks silent until the outermost pop. Every exit path of a
// caller needs its own pop.
void PushCurrentModule() {
  DefmoduleData &data = Modules();
  auto *item = PoolGetRecord<moduleStackItem>();
  item->changeFlag = data.notifyChange;
  item->theModule = data.currentModule;
  item->next = data.moduleStack;
  data.moduleStack = item;
  data.notifyChange = 0;
}

void PopCurrentModule() {
  DefmoduleData &data = Modules();
  moduleStackItem *item = data.moduleStack;
  if (item == nullptr) return;
  data.moduleStack = item->next;
  data.currentModule = item->theModule;
  data.notifyChange = item->changeFlag;
  PoolReturnRecord(item);
}

defmodule *GetNextDefmodule(defmodule *module) {
  return module == nullptr ? Modules().listOfDefmodules : module->next;
}

// Takes over a ready-made list: the tail is found by walking so that lastDefmodule agrees with it,
// and the head becomes current. The former list is not released.
void SetListOfDefmodules(defmodule *list) {
  DefmoduleData &data = Modules();
  data.listOfDefmodules = list;
  data.lastDefmodule = list;
  while (data.lastDefmodule != nullptr && data.lastDefmodule->next != nullptr)
    data.lastDefmodule = data.lastDefmodule->next;
  SetCurrentModule(list);
}

// Symbols are interned, one node per text, so comparing addresses is enough. A name absent from
// the symbol table cannot belong to a module, and the search ends before the list is touched.
defmodule *LookupModule(const char *name) {
  if (name == nullptr) return nullptr;
  symbolHashNode *symbol = LookupSymbol(name);
  if (symbol == nullptr) return nullptr;
  for (defmodule *module = Modules().listOfDefmodules; module != nullptr; module = module->next) {
    if (module->name == symbol) return module;
  }
  return nullptr;
}

const char *ModuleName(const defmodule *module) { return module == nullptr ? nullptr : module->name->contents; }
const char *ModulePPText(const defmodule *module) { return module == nullptr ? nullptr : module->ppText; }
long ModuleChangeIndex() { return Modules().moduleChangeIndex; }

void CreateMainModule() {
  DefmoduleData &data = Modules();
  auto *module = PoolGetRecord<defmodule>();
  module->name = InternSymbol("MAIN");
  // Balances the ReleaseSymbol in FreeModule; the module keeps a reference to its name for as long
  // as it exists.
  RetainSymbol(module->name);
  module->ppText = nullptr;
  module->importList = nullptr;
  module->exportList = nullptr;
  module->visited = 0;
  module->saveIndex = 0;
  module->userData = nullptr;
  module->next = nullptr;
  module->items = AllocateItemArray(module);
  data.nextModuleIndex = 1;
  data.listOfDefmodules = module;
  data.lastDefmodule = module;
  SetCurrentModule(module);
}

namespace {

// Releases the module's constructs of one kind (and forgets their names).
void ReleaseItemsOfKind(defmodule *module, moduleItem *kind) {
  if (module->items == nullptr) return;
  defmoduleItemHeader *&header = module->items[kind->index];
  if (header == nullptr) return;
  SetCurrentModule(module);
  ForgetConstructNames(header);
  if (kind->release != nullptr) kind->release(header);
  // The variable is a reference to the slot, so this empties the table entry. FreeModule then
  // passes over kinds that RemoveAllModules has already released, and nothing is released twice.
  header = nullptr;
}

}  // namespace

// Does not unlink the module and leaves it current, so the caller must repair the list and choose
// another current module. The byte count for the table is right because RegisterModuleItem
// lengthens the tables of listed modules with each new kind.
void FreeModule(defmodule *module) {
  DefmoduleData &data = Modules();
  SetCurrentModule(module);
  if (module->items != nullptr) {
    for (moduleItem *kind = data.listOfModuleItems; kind != nullptr; kind = kind->next)
      ReleaseItemsOfKind(module, kind);
    PoolReturn(module->items, sizeof(defmoduleItemHeader *) * static_cast<size_t>(data.numberOfModuleItems));
  }
  ReleaseSymbol(module->name);
  ReleasePortList(module->importList, true);
  ReleasePortList(module->exportList, true);
  if (module->ppText != nullptr) PoolReturn(module->ppText, std::strlen(module->ppText) + 1);
  PoolReturnRecord(module);
}

void RemoveAllModules() {
  DefmoduleData &data = Modules();
  // A module's constructs may use those of the modules it imports from
  // (templates, functions, globals): every module lets go of one kind of
  // construct before any lets go of the next, in the order in which one
  // module releases its own.
  for (moduleItem *kind = data.listOfModuleItems; kind != nullptr; kind = kind->next) {
    for (defmodule *m = data.listOfDefmodules; m != nullptr; m = m->next) ReleaseItemsOfKind(m, kind);
  }
  defmodule *module = data.listOfDefmodules;
  while (module != nullptr) {
    defmodule *next = module->next;
    FreeModule(module);
    module = next;
  }
  data.listOfDefmodules = nullptr;
  data.lastDefmodule = nullptr;
  // The list is emptied before this call, so a hook that runs now finds no modules instead of
  // freed records.
  SetCurrentModule(nullptr);
}

int RegisterModuleChangeHook(const char *name, void (*routine)(), int priority) {
  Modules().moduleChangeHooks = AddToCallList(name, priority, routine, Modules().moduleChangeHooks);
  return 1;
}

int RegisterModuleDefinedHook(const char *name, void (*routine)(), int priority) {
  Modules().moduleDefinedHooks = AddToCallList(name, priority, routine, Modules().moduleDefinedHooks);
  return 1;
}

// Items go to the front without a test for duplicates, so the latest registration of a word is the
// one FindPortConstructKind returns.
void RegisterPortConstructKind(const char *word, int tokenKind) {
  auto *item = PoolGetRecord<portConstructItem>();
  item->constructName = word;
  item->typeExpected = tokenKind;
  item->next = Modules().listOfPortConstructItems;
  Modules().listOfPortConstructItems = item;
}

portConstructItem *FindPortConstructKind(const char *word) {
  for (portConstructItem *item = Modules().listOfPortConstructItems; item != nullptr; item = item->next) {
    if (std::strcmp(item->constructName, word) == 0) return item;
  }
  return nullptr;
}

// Returns the index of the second colon of the first "::", or 0 for none. A::foo gives 2, so the
// module part is the first position - 1 characters and the name starts at position + 1. Even ::foo
// gives 1, which keeps 0 free to mean unqualified.
unsigned ModuleSeparatorPosition(const char *text) {
  if (text == nullptr) return 0;
  for (unsigned i = 0; text[i] != '\0'; ++i) {
    if (text[i] == ':' && text[i + 1] == ':') return i + 1;
  }
  return 0;
}

// For A::foo the position is 2, so one character is copied and the symbol A results. Position 1
// means an empty module part, as in ::foo, and gives null.
symbolHashNode *ModulePartOf(unsigned position, const char *text) {
  if (position <= 1) return nullptr;
  size_t length = position - 1;
  char *buffer = static_cast<char *>(PoolGet(length + 1));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  symbolHashNode *symbol = InternSymbol(buffer);
  PoolReturn(buffer, length + 1);
  return symbol;
}

symbolHashNode *NamePartOf(unsigned position, const char *text) {
  if (position == 0) return InternSymbol(text);
  if (text[position + 1] == '\0') return nullptr;
  return InternSymbol(text + position + 1);
}

// A qualified name changes the current module and leaves it changed, so callers that need the old
// one must save it first. The checks all precede the switch, so a null result means that nothing
// changed. The result points into text and lives no longer than it.
const char *EnterQualifiedName(const char *text) {
  unsigned position = ModuleSeparatorPosition(text);
  if (position == 0) return text;
  symbolHashNode *modulePart = ModulePartOf(position, text);
  if (modulePart == nullptr) return nullptr;
  defmodule *module = LookupModule(modulePart->contents);
  if (module == nullptr) return nullptr;
  if (text[position + 1] == '\0') return nullptr;
  SetCurrentModule(module);
  return text + position + 1;
}

// Starts SearchImports at the current module. The name must be unqualified. On return a count of 0
// means not visible, 1 unique, and more than 1 ambiguous, with the last one found returned. The
// push keeps the walk from running the change hooks.
void *FindVisibleConstruct(const char *kind, defmodule *matchModule, const char *name, int *count,
                           bool searchCurrent, defmodule *definingModule) {
  *count = 0;
  if (ModuleSeparatorPosition(name) != 0) return nullptr;
  moduleItem *item = FindModuleItem(kind);
  if (item == nullptr || item->find == nullptr) return nullptr;
  defmodule *start = CurrentModule();
  if (start == nullptr) return nullptr;
  PushCurrentModule();
  start->visited = 0;
  for (defmodule *module = Modules().listOfDefmodules; module != nullptr; module = module->next) module->visited = 0;
  void *result = SearchImports(start, item, kind, matchModule, name, count, searchCurrent, definingModule);
  PopCurrentModule();
  return result;
}

void ReportAmbiguousReference(const char *kind, const char *name) {
  RouterPrint(WERROR, "Ambiguous reference to ");
  RouterPrint(WERROR, kind);
  RouterPrint(WERROR, " ");
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, ".\nIt is imported from more than one module.\n");
}

// Asks whether defining name in the current module would make it ambiguous somewhere. Visible
// definitions are counted from each module in turn, with the defining module counted as though it
// had the construct. If B has its own foo and imports foo from A, which exports it, defining foo
// in A gives 1 for B plus 1 for A: a conflict. Kinds that are not registered for ports never
// conflict.
bool DefinitionConflictsWithImports(const char *kind, const char *name) {
  if (FindPortConstructKind(kind) == nullptr) return false;
  if (ModuleSeparatorPosition(name) != 0) return false;
  moduleItem *item = FindModuleItem(kind);
  if (item == nullptr || item->find == nullptr) return false;
  defmodule *defining = CurrentModule();
  bool conflict = false;
  PushCurrentModule();
  for (defmodule *module = Modules().listOfDefmodules; module != nullptr && !conflict; module = module->next) {
    SetCurrentModule(module);
    int count = 0;
    FindVisibleConstruct(kind, nullptr, name, &count, true, defining);
    if (count > 1) conflict = true;
  }
  PopCurrentModule();
  return conflict;
}

// A null module lists all modules, with a heading for each and indented items; otherwise the loop
// ends after one round. The module is made current first so that nextRoutine can step through its
// constructs. If printRoutine is given, nameRoutine is not called. A halt restores the module and
// leaves out the total line.
void ListModuleItems(const char *logicalName, defmodule *module, const char *singular, const char *plural,
                     void *(*nextRoutine)(void *), const char *(*nameRoutine)(void *),
                     void (*printRoutine)(const char *, void *), int (*filter)(void *)) {
  long total = 0;
  PushCurrentModule();
  defmodule *first = module != nullptr ? module : GetNextDefmodule(nullptr);
  for (defmodule *m = first; m != nullptr; m = (module != nullptr ? nullptr : m->next)) {
    SetCurrentModule(m);
    if (module == nullptr) {
      RouterPrint(logicalName, ModuleName(m));
      RouterPrint(logicalName, ":\n");
    }
    for (void *item = nextRoutine(nullptr); item != nullptr; item = nextRoutine(item)) {
      if (GetHaltExecution()) {
        PopCurrentModule();
        return;
      }
      if (filter != nullptr && !filter(item)) continue;
      if (module == nullptr) RouterPrint(logicalName, "   ");
      if (printRoutine != nullptr) {
        printRoutine(logicalName, item);
      } else {
        RouterPrint(logicalName, nameRoutine(item));
      }
      RouterPrint(logicalName, "\n");
      ++total;
    }
  }
  PopCurrentModule();
  PrintTotalLine(logicalName, total, singular, plural);
}

// Returns the number of modules visited, or -1 after a halt. The halt is tested after routine has
// run, so the module where it stops has been handled too. The next link is read afterwards, so
// routine must not free the module it is given.
long ForAllModules(void (*routine)(defmodule *, void *), bool interruptible, void *userData) {
  long count = 0;
  PushCurrentModule();
  for (defmodule *module = GetNextDefmodule(nullptr); module != nullptr; module = module->next, ++count) {
    SetCurrentModule(module);
    routine(module, userData);
    if (interruptible && GetHaltExecution()) {
      PopCurrentModule();
      return -1;
    }
  }
  PopCurrentModule();
  return count;
}

// Argument access: a module named by a symbol argument, "*" for all.
defmodule *ModuleArgument(const char *functionName, int position, int *error) {
  *error = 0;
  DATA_VALUE value;
  RtnUnknown(position, &value);
  if (value.type == SYMBOL) {
    const char *text = ValueToString(value.value);
    // Null is returned for "*" and for a bad argument alike; the error flag, 0 here and 1 below,
    // tells them apart, so the caller must look at it first.
    if (std::strcmp(text, "*") == 0) return nullptr;
    defmodule *module = LookupModule(text);
    if (module != nullptr) return module;
  }
  ReportArgumentType(functionName, position, "defmodule name");
  SetEvaluationError(1);
  *error = 1;
  return nullptr;
}

symbolHashNode *GetCurrentModuleCommand() {
  if (CheckArgumentCount("get-current-module", EXACTLY, 0) < 0) return FalseSymbol();
  defmodule *module = CurrentModule();
  return module == nullptr ? FalseSymbol() : module->name;
}

symbolHashNode *SetCurrentModuleCommand() {
  defmodule *previous = CurrentModule();
  // Fetched before anything can fail, because the error paths return the old name as well.
  symbolHashNode *previousName = previous == nullptr ? FalseSymbol() : previous->name;
  if (CheckArgumentCount("set-current-module", EXACTLY, 1) < 0) return previousName;
  DATA_VALUE value;
  if (!CheckArgumentType("set-current-module", 1, SYMBOL, &value)) return previousName;
  const char *name = ValueToString(value.value);
  defmodule *module = LookupModule(name);
  if (module == nullptr) {
    ReportItemNotFound("defmodule", name);
    return previousName;
  }
  SetCurrentModule(module);
  return previousName;
}

// Counts first because the multifield is created at its final length, then fills it in list order.
// The bounds are inclusive: three modules give begin 0 and end 2, and an empty list gives end -1.
void GetDefmoduleList(DATA_VALUE *result) {
  long count = 0;
  for (defmodule *module = GetNextDefmodule(nullptr); module != nullptr; module = module->next) ++count;
  multifield *list = NewEphemeralMultifield(count);
  long i = 0;
  for (defmodule *module = GetNextDefmodule(nullptr); module != nullptr; module = module->next, ++i) {
    SetMFType(list, i, SYMBOL);
    SetMFValue(list, i, module->name);
  }
  result->type = MULTIFIELD;
  result->value = list;
  result->begin = 0;
  result->end = static_cast<int32_t>(count - 1);
}

void ListDefmodulesCommand() {
  if (CheckArgumentCount("list-defmodules", EXACTLY, 0) < 0) return;
  long count = 0;
  for (defmodule *module = GetNextDefmodule(nullptr); module != nullptr; module = module->next) {
    RouterPrint(WDISPLAY, ModuleName(module));
    RouterPrint(WDISPLAY, "\n");
    ++count;
  }
  PrintTotalLine(WDISPLAY, count, "defmodule", "defmodules");
}

void PPDefmoduleCommand() {
  const char *name = ConstructNameArgument("ppdefmodule", "defmodule name");
  if (name == nullptr) return;
  defmodule *module = LookupModule(name);
  if (module == nullptr) {
    ReportItemNotFound("defmodule", name);
    return;
  }
  if (module->ppText != nullptr) PrintLongText(WDISPLAY, module->ppText);
}

// Order matters: RemoveAllModules goes first because it needs the kinds' release routines and may
// call the change hooks, which are freed further down.
void TeardownDefmodules() {
  DefmoduleData &data = Modules();
  RemoveAllModules();
  while (data.moduleStack != nullptr) PopCurrentModule();
  // Popping puts back saved module pointers whose records have been freed, so the current module
  // is cleared after the stack is empty.
  data.currentModule = nullptr;
  for (moduleItem *kind = data.listOfModuleItems; kind != nullptr;) {
    moduleItem *next = kind->next;
    PoolReturnRecord(kind);
    kind = next;
  }
  data.listOfModuleItems = nullptr;
  data.lastModuleItem = nullptr;
  // FindModuleItem looks at this record before searching, so a pointer left here would be read
  // after the record went back to the pool.
  data.lastFoundItem = nullptr;
  data.numberOfModuleItems = 0;
  for (portConstructItem *item = data.listOfPortConstructItems; item != nullptr;) {
    portConstructItem *next = item->next;
    PoolReturnRecord(item);
    item = next;
  }
  data.listOfPortConstructItems = nullptr;
  DeallocateCallList(data.moduleChangeHooks);
  DeallocateCallList(data.moduleDefinedHooks);
  data.moduleChangeHooks = nullptr;
  data.moduleDefinedHooks = nullptr;
}
