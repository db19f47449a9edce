// The construct manager: construct kinds, hook lists, clear, reset, save and
// the generic construct commands every construct kind instantiates.
#include "toplevel/constrct.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "toplevel/moduldef.h"

namespace {

// All construct state hangs off the current engine, so the functions below fetch it afresh on
// entry instead of keeping a pointer of their own between calls.
ConstructData &Constructs() { return CurrentEngine().constructs; }

// Garbage collection may run only when nothing is being evaluated: depth zero, no top-level
// command under way and no current expression. Collecting earlier could take values that a running
// expression still holds, which is why Clear, PerformReset and DeleteConstruct ask here first.
bool CleanupAllowed() {
  return GetEvaluationDepth() == 0 && !CurrentEngine().evaluation.evaluatingTopLevelCommand &&
         GetCurrentExpression() == nullptr;
}

// The pool wants the size back, and it is worked out from the string itself. A text handed here
// must therefore have been allocated with exactly its length plus one bytes and must not have been
// shortened in place since.
void ReturnText(char *text) {
  if (text != nullptr) PoolReturn(text, std::strlen(text) + 1);
}

const FunctionRow kConstructRows[] = {
    {.name = "clear", .returns = 'v', .routine = AsRoutine(ClearCommand), .impl = "ClearCommand", .restrictions = "00"},
    {.name = "reset", .returns = 'v', .routine = AsRoutine(ResetCommand), .impl = "ResetCommand", .restrictions = "00"},
};

std::string NameWords(const constructType *kind) { return std::string(kind->kindName) + " name"; }

// Gives -1 when no module item is registered under the kind's name; callers pass that on to
// ItemHeaderOf or return it as it is.
int ModuleItemIndexOf(const constructType *kind) {
  moduleItem *item = FindModuleItem(kind->kindName);
  return item == nullptr ? -1 : item->index;
}

}  // namespace

void InitializeConstructs() { RegisterFunctionRows(kConstructRows); }

// Frees the kind records and the four hook lists, then nulls the list heads so that nothing keeps
// pointing at returned memory. The constructs themselves are not released here.
void TeardownConstructs() {
  ConstructData &data = Constructs();
  for (constructType *kind = data.listOfConstructs; kind != nullptr;) {
    // The link must be read before the record goes back to the pool.
    constructType *next = kind->next;
    PoolReturnRecord(kind);
    kind = next;
  }
  data.listOfConstructs = nullptr;
  DeallocateCallList(data.resetHooks);
  DeallocateCallList(data.clearHooks);
  DeallocateCallList(data.clearReadyHooks);
  DeallocateCallList(data.saveHooks);
  data.resetHooks = data.clearHooks = data.clearReadyHooks = data.saveHooks = nullptr;
}

// The new kind goes to the front of the list, so if two share a name the later one is found, and
// removed, first. The name strings are kept as pointers, not copied, and must outlive the
// registration.
constructType *RegisterConstructType(const char *kindName, const char *kindPlural, int (*parse)(const char *),
                                     void *(*find)(const char *), symbolHashNode *(*nameOf)(void *),
                                     const char *(*ppFormOf)(void *), defmoduleItemHeader *(*moduleItemOf)(void *),
                                     void *(*nextOf)(void *), void (*setNext)(void *, void *),
                                     int (*canDelete)(void *), int (*undefine)(void *), void (*release)(void *)) {
  auto *kind = PoolGetRecord<constructType>();
  *kind = constructType{kindName, kindPlural, parse,     find,     nameOf,  ppFormOf, moduleItemOf,
                        nextOf,   setNext,    canDelete, undefine, release, Constructs().listOfConstructs};
  Constructs().listOfConstructs = kind;
  return kind;
}

constructType *FindConstructType(const char *word) {
  if (word == nullptr) return nullptr;
  for (constructType *kind = Constructs().listOfConstructs; kind != nullptr; kind = kind->next) {
    if (std::strcmp(kind->kindName, word) == 0) return kind;
  }
  return nullptr;
}

int RemoveConstructType(const char *word) {
  // Walks the address of the link rather than the record, so that unlinking the first kind and
  // unlinking a later one are the same assignment.
  constructType **link = &Constructs().listOfConstructs;
  for (; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->kindName, word) == 0) {
      constructType *found = *link;
      *link = found->next;
      PoolReturnRecord(found);
      return 1;
    }
  }
  return 0;
}

// The four Register functions store whatever head AddToCallList returns, since inserting by
// priority can change it. They report 1 in all cases.
int RegisterResetHook(const char *name, void (*routine)(), int priority) {
  Constructs().resetHooks = AddToCallList(name, priority, routine, Constructs().resetHooks);
  return 1;
}
int RegisterClearHook(const char *name, void (*routine)(), int priority) {
  Constructs().clearHooks = AddToCallList(name, priority, routine, Constructs().clearHooks);
  return 1;
}
int RegisterClearReadyHook(const char *name, ClearReadyRoutine routine, int priority) {
  // All hook lists share one item type, so the routine is stored under a different function type.
  // Clear must cast it back to ClearReadyRoutine before calling it, as a call through the wrong
  // type is undefined; save hooks follow the same rule in SaveConstructsToFile.
  Constructs().clearReadyHooks =
      AddToCallList(name, priority, reinterpret_cast<void (*)()>(routine), Constructs().clearReadyHooks);
  return 1;
}
int RegisterSaveHook(const char *name, SaveRoutine routine, int priority) {
  Constructs().saveHooks = AddToCallList(name, priority, reinterpret_cast<void (*)()>(routine), Constructs().saveHooks);
  return 1;
}
// The Remove functions return what RemoveFromCallList leaves in found, which stays 0 when it is
// not set.
int RemoveResetHook(const char *name) {
  int found = 0;
  Constructs().resetHooks = RemoveFromCallList(name, Constructs().resetHooks, &found);
  return found;
}
int RemoveClearHook(const char *name) {
  int found = 0;
  Constructs().clearHooks = RemoveFromCallList(name, Constructs().clearHooks, &found);
  return found;
}
int RemoveClearReadyHook(const char *name) {
  int found = 0;
  Constructs().clearReadyHooks = RemoveFromCallList(name, Constructs().clearReadyHooks, &found);
  return found;
}
int RemoveSaveHook(const char *name) {
  int found = 0;
  Constructs().saveHooks = RemoveFromCallList(name, Constructs().saveHooks, &found);
  return found;
}

// Returns the hook that was installed before, so a caller can chain to it or put it back. A null
// routine turns the check in PerformReset off.
int (*SetBeforeResetHook(int (*routine)()))() {
  int (*previous)() = Constructs().beforeResetHook;
  Constructs().beforeResetHook = routine;
  return previous;
}

// Works in two phases: the clear-ready hooks are asked first, and only if none objects do the
// clear hooks run. A refusal therefore comes before any clear hook has run. The trace router is
// enabled at the start and disabled again on both ways out.
void Clear() {
  ConstructData &data = Constructs();
  EnableRouter(WTRACE);
  // A reset runs expressions that belong to constructs (global initial
  // values, deffacts): they are in use until it ends.  So is whatever an
  // expression still to be evaluated names (templates, functions, globals):
  // a clear is made as a whole command, or by the host between commands,
  // never from inside another call.
  const EvaluationData &evaluation = CurrentEngine().evaluation;
  // No current expression means the host is calling between commands; a current expression equal
  // to commandExpression means clear is itself the whole command. Any other expression is one that
  // encloses or accompanies the call, and the clear is refused.
  bool nested = evaluation.currentExpression != nullptr && evaluation.currentExpression != evaluation.commandExpression;
  bool ready = !data.resetInProgress && !nested;
  // The first hook to return 0 ends the loop, so later ones are not asked. When a reset or a
  // nested call already rules the clear out, no hook is called.
  for (callFunctionItem *hook = data.clearReadyHooks; ready && hook != nullptr; hook = hook->next)
    ready = reinterpret_cast<ClearReadyRoutine>(hook->func)() != 0;
  if (!ready) {
    PrintErrorTag(Tag::CONSTRCT, 1, false);
    RouterPrint(WERROR, "Some constructs are still in use. Clear cannot continue.\n");
    DisableRouter(WTRACE);
    return;
  }
  // Stays set through the hooks and the cleanup after them, so that code reached from either can
  // tell by ClearInProgress.
  data.clearInProgress = 1;
  for (callFunctionItem *hook = data.clearHooks; hook != nullptr; hook = hook->next) hook->func();
  DisableRouter(WTRACE);
  if (CleanupAllowed()) PeriodicCleanup(true, false);
  data.clearInProgress = 0;
}

void ClearCommand() {
  if (CheckArgumentCount("clear", EXACTLY, 0) < 0) return;
  Clear();
}

// Runs the reset hooks in list order, then makes MAIN the current module. A reset requested while
// one is running, for instance from a reset hook, returns at once instead of recursing.
void PerformReset() {
  ConstructData &data = Constructs();
  if (data.resetInProgress) return;
  data.resetInProgress = 1;
  // A halt left over from earlier would end the hook loop before its first call, so it is dropped
  // at top level. Deeper down the flag is kept, because it concerns the evaluation that is still
  // running.
  if (GetEvaluationDepth() == 0) SetHaltExecution(0);
  // The before-reset hook can veto by returning 0. The progress flag has to be lowered on this
  // path too, or later resets would return at once and Clear would keep refusing.
  if (data.beforeResetHook != nullptr && data.beforeResetHook() == 0) {
    data.resetInProgress = 0;
    return;
  }
  // A halt raised by one hook skips the remaining ones, but the steps after the loop still run.
  for (callFunctionItem *hook = data.resetHooks; hook != nullptr && !GetHaltExecution(); hook = hook->next) {
    hook->func();
  }
  SetCurrentModule(LookupModule("MAIN"));
  if (CleanupAllowed()) PeriodicCleanup(true, false);
  data.resetInProgress = 0;
}

void ResetCommand() {
  if (CheckArgumentCount("reset", EXACTLY, 0) < 0) return;
  PerformReset();
}

// Returns 0 if the file cannot be opened, with the fast-save setting untouched. Opening with "w"
// empties an existing file before any hook writes.
int SaveConstructsToFile(const char *fileName) {
  FILE *stream = std::fopen(fileName, "w");
  if (stream == nullptr) return 0;
  // The earlier fast-save stream is remembered and put back at the end, so a save made while
  // another is under way does not lose the outer one's stream.
  FILE *previous = GetFastSaveFile();
  SetFastSaveFile(stream);
  const char *logicalName = StreamAsLogicalName(stream);
  for (callFunctionItem *hook = Constructs().saveHooks; hook != nullptr; hook = hook->next) {
    reinterpret_cast<SaveRoutine>(hook->func)(logicalName);
  }
  std::fclose(stream);
  SetFastSaveFile(previous);
  return 1;
}

int GetCompilationsWatch() { return Constructs().compilationsWatch; }
// This setter and the three below return the old value, which lets a caller change a mode for a
// while and then restore it.
int SetCompilationsWatch(int flag) {
  int old = Constructs().compilationsWatch;
  Constructs().compilationsWatch = flag;
  return old;
}
int GetPrintWhileLoading() { return Constructs().printWhileLoading; }
int SetPrintWhileLoading(int flag) {
  int old = Constructs().printWhileLoading;
  Constructs().printWhileLoading = flag;
  return old;
}
int GetCheckSyntaxMode() { return Constructs().checkSyntaxMode; }
int SetCheckSyntaxMode(int flag) {
  int old = Constructs().checkSyntaxMode;
  Constructs().checkSyntaxMode = flag;
  return old;
}
int GetExecutingConstruct() { return Constructs().executingConstruct; }
int SetExecutingConstruct(int flag) {
  int old = Constructs().executingConstruct;
  Constructs().executingConstruct = flag;
  return old;
}
int ResetInProgress() { return Constructs().resetInProgress; }
int ClearInProgress() { return Constructs().clearInProgress; }

void UndefineConstructCommand(const char *command, constructType *kind) {
  std::string words = NameWords(kind);
  const char *name = ConstructNameArgument(command, words.c_str());
  if (name == nullptr) return;
  // The lookup is made here as well as in UndefineConstruct, so that a missing name and a
  // construct that may not be deleted get different messages. The word "*" passes even when no
  // construct has that name.
  if (kind->find(name) == nullptr && std::strcmp(name, "*") != 0) {
    ReportItemNotFound(kind->kindName, name);
    return;
  }
  if (!UndefineConstruct(name, kind)) ReportCannotDelete(kind->kindName, name);
}

// Refuses everything while a binary image is loaded. An existing construct called "*" wins over
// the wildcard, because the name is looked up first; otherwise "*" calls undefine with null,
// meaning all of the kind.
int UndefineConstruct(const char *name, constructType *kind) {
  if (Constructs().binaryImageLoaded) return 0;
  void *construct = kind->find(name);
  if (construct != nullptr) return kind->undefine(construct);
  if (std::strcmp(name, "*") == 0) return kind->undefine(nullptr);
  return 0;
}

// With a construct, deletes that one or returns 0 if it is in use. With null, goes through what
// nextOf yields, deletes what it can and reports the rest; one refusal makes the result 0 although
// the others are gone.
int DeleteConstruct(void *construct, constructType *kind) {
  if (construct != nullptr) {
    if (!kind->canDelete(construct)) return 0;
    // Unlinking comes before release because it needs the construct's name and module item, which
    // release may give up.
    RemoveConstructFromModule(static_cast<constructBase *>(construct));
    kind->release(construct);
    if (CleanupAllowed()) PeriodicCleanup(true, false);
    return 1;
  }
  int success = 1;
  void *item = kind->nextOf(nullptr);
  while (item != nullptr) {
    // The successor is taken first: RemoveConstructFromModule nulls the link, and release may free
    // the record.
    void *next = kind->nextOf(item);
    if (kind->canDelete(item)) {
      RemoveConstructFromModule(static_cast<constructBase *>(item));
      kind->release(item);
    } else {
      ReportCannotDelete(kind->kindName, kind->nameOf(item)->contents);
      success = 0;
    }
    item = next;
  }
  if (CleanupAllowed()) PeriodicCleanup(true, false);
  return success;
}

void PPConstructCommand(const char *command, constructType *kind) {
  std::string words = NameWords(kind);
  const char *name = ConstructNameArgument(command, words.c_str());
  if (name == nullptr) return;
  if (!PrintConstructPP(name, WDISPLAY, kind)) ReportItemNotFound(kind->kindName, name);
}

// The result tells whether the construct exists, not whether anything was printed: one without
// stored text prints nothing and still gives 1.
int PrintConstructPP(const char *name, const char *logicalName, constructType *kind) {
  void *construct = kind->find(name);
  if (construct == nullptr) return 0;
  const char *text = kind->ppFormOf(construct);
  if (text != nullptr) PrintLongText(logicalName, text);
  return 1;
}

symbolHashNode *ConstructModuleCommand(const char *command, constructType *kind) {
  std::string words = NameWords(kind);
  const char *name = ConstructNameArgument(command, words.c_str());
  if (name == nullptr) return FalseSymbol();
  defmodule *module = ConstructModuleOf(name, kind);
  if (module == nullptr) {
    ReportItemNotFound(kind->kindName, name);
    return FalseSymbol();
  }
  return module->name;
}

// A qualified name is answered from its module part alone, without looking for the construct. An
// unqualified one is searched among the visible constructs, and the module is read from the header
// of the one found. Null covers an unknown module, an unknown construct and a kind without module
// items.
defmodule *ConstructModuleOf(const char *name, constructType *kind) {
  unsigned position = ModuleSeparatorPosition(name);
  if (position != 0) {
    symbolHashNode *modulePart = ModulePartOf(position, name);
    return modulePart == nullptr ? nullptr : LookupModule(modulePart->contents);
  }
  int count = 0;
  void *construct = FindVisibleConstruct(kind->kindName, nullptr, name, &count, true, nullptr);
  if (construct == nullptr || kind->moduleItemOf == nullptr) return nullptr;
  defmoduleItemHeader *header = kind->moduleItemOf(construct);
  return header == nullptr ? nullptr : header->module;
}

void ConstructListCommand(const char *command, DATA_VALUE *result, constructType *kind) {
  // The result is made an empty multifield before any check, so the error returns below leave a
  // valid value behind.
  SetEmptyMultifieldResult(result);
  if (CheckArgumentCount(command, NO_MORE_THAN, 1) < 0) return;
  defmodule *module = CurrentModule();
  if (ArgumentCount() == 1) {
    int error = 0;
    module = ModuleArgument(command, 1, &error);
    if (error) return;
  }
  ConstructList(result, kind, module);
}

// Makes two passes over the same constructs, since the multifield needs its length when it is
// created: the first counts, the second fills. A null module means all modules, and names then
// carry their module, as in "MAIN::a"; for a single module they stay bare.
void ConstructList(DATA_VALUE *result, constructType *kind, defmodule *module) {
  long count = 0;
  PushCurrentModule();
  // One loop serves both cases: with a module given, the step yields null after one round;
  // without, it walks the module list.
  for (defmodule *m = module != nullptr ? module : GetNextDefmodule(nullptr); m != nullptr;
       m = module != nullptr ? nullptr : m->next) {
    // A null argument to nextOf starts at the current module's constructs, so the module has to be
    // switched first. The push and pop around the loops restore the caller's module.
    SetCurrentModule(m);
    for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) ++count;
  }
  multifield *list = NewEphemeralMultifield(count);
  long i = 0;
  for (defmodule *m = module != nullptr ? module : GetNextDefmodule(nullptr); m != nullptr;
       m = module != nullptr ? nullptr : m->next) {
    SetCurrentModule(m);
    for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c), ++i) {
      symbolHashNode *name = kind->nameOf(c);
      if (module == nullptr) {
        std::string qualified = std::string(ModuleName(m)) + "::" + name->contents;
        name = InternSymbol(qualified.c_str());
      }
      SetMFType(list, i, SYMBOL);
      SetMFValue(list, i, name);
    }
  }
  PopCurrentModule();
  result->type = MULTIFIELD;
  result->value = list;
  result->begin = 0;
  // The end index is inclusive: three names give 0 to 2, and none gives 0 to -1, the empty range.
  result->end = static_cast<int32_t>(count - 1);
}

void ListConstructCommand(const char *command, constructType *kind) {
  if (CheckArgumentCount(command, NO_MORE_THAN, 1) < 0) return;
  defmodule *module = CurrentModule();
  if (ArgumentCount() == 1) {
    int error = 0;
    module = ModuleArgument(command, 1, &error);
    if (error) return;
  }
  ListConstructs(kind, WDISPLAY, module);
}

void ListConstructs(constructType *kind, const char *logicalName, defmodule *module) {
  long total = 0;
  PushCurrentModule();
  for (defmodule *m = module != nullptr ? module : GetNextDefmodule(nullptr); m != nullptr;
       m = module != nullptr ? nullptr : m->next) {
    SetCurrentModule(m);
    if (module == nullptr) {
      RouterPrint(logicalName, ModuleName(m));
      RouterPrint(logicalName, ":\n");
    }
    for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) {
      // Halting leaves the listing early without a total line, but the module must still be
      // popped.
      if (GetHaltExecution()) {
        PopCurrentModule();
        return;
      }
      if (module == nullptr) RouterPrint(logicalName, "   ");
      RouterPrint(logicalName, kind->nameOf(c)->contents);
      RouterPrint(logicalName, "\n");
      ++total;
    }
  }
  PopCurrentModule();
  PrintTotalLine(logicalName, total, kind->kindName, kind->kindPlural);
}

// Finds a construct by its possibly qualified name through a per-header index, built at the first
// lookup and then kept up to date by AddConstructToModule and RemoveConstructFromModule.
void *FindConstructInModule(const char *name, constructType *kind) {
  PushCurrentModule();
  // Entering a qualified name can change the current module, hence the push before and the pop
  // after. Null means the name could not be resolved, and the result is then null.
  const char *namePart = EnterQualifiedName(name);
  void *found = nullptr;
  if (namePart != nullptr) {
    // Construct names are interned symbols, compared by pointer. If the text has no symbol, no
    // construct can bear it and the search is skipped.
    symbolHashNode *symbol = LookupSymbol(namePart);
    defmoduleItemHeader *header = symbol == nullptr ? nullptr : ItemHeaderOf(nullptr, ModuleItemIndexOf(kind));
    if (header != nullptr) {
      auto &indexes = Constructs().nameIndexes;
      auto at = indexes.find(header);
      if (at == indexes.end()) {
        at = indexes.emplace(header, constructNameIndex()).first;
        for (constructBase *c = header->first; c != nullptr; c = c->next) {
          // The first construct of a name keeps the entry, the same one a walk of the list would
          // find. Later ones with that name are only counted: for names a, b, a the index holds
          // two entries and shadowed is 1.
          if (!at->second.byName.emplace(c->name, c).second) at->second.shadowed++;
        }
      }
      auto hit = at->second.byName.find(symbol);
      if (hit != at->second.byName.end()) found = hit->second;
    } else if (symbol != nullptr) {
      // Without a module item header there is nothing to key an index on, so the constructs are
      // walked through nextOf.
      for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) {
        if (kind->nameOf(c) == symbol) {
          found = c;
          break;
        }
      }
    }
  }
  PopCurrentModule();
  return found;
}

// Dropping an index costs only its rebuilding at the next lookup. Entries are keyed by header
// address, so one that outlived its header could be matched by a new header at the same address.
void ForgetConstructNames(const defmoduleItemHeader *header) { Constructs().nameIndexes.erase(header); }

// More than one visible match is reported and gives null, not an arbitrary pick. Only when nothing
// was visible, and the caller allows it, is a qualified name looked up directly with the kind's
// find.
void *LookupConstructUnambiguous(constructType *kind, const char *name, bool moduleNameAllowed) {
  int count = 0;
  void *found = FindVisibleConstruct(kind->kindName, nullptr, name, &count, true, nullptr);
  if (count > 1) {
    ReportAmbiguousReference(kind->kindName, name);
    return nullptr;
  }
  if (found == nullptr && moduleNameAllowed && ModuleSeparatorPosition(name) != 0) found = kind->find(name);
  return found;
}

// Returns the number of constructs visited, or -1 when halted. The halt is tested after the
// routine, so the construct at hand has been handled already, and a halt raised on the last one
// still gives -1.
long ForAllConstructs(void (*routine)(constructBase *, void *), int moduleItemIndex, bool interruptible,
                      void *userData) {
  long count = 0;
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    defmoduleItemHeader *header = ItemHeaderOf(m, moduleItemIndex);
    if (header == nullptr) continue;
    for (constructBase *c = header->first; c != nullptr;) {
      // Read before the call, so that the routine may unlink or free the construct it is given.
      constructBase *next = c->next;
      routine(c, userData);
      ++count;
      if (interruptible && GetHaltExecution()) {
        PopCurrentModule();
        return -1;
      }
      c = next;
    }
  }
  PopCurrentModule();
  return count;
}

// Returns the stored text itself, or a pool copy with the module name put before the construct's
// name. The copied flag tells the caller which, and only a copy is to be returned to the pool.
// Text that does not have the expected shape, or is already qualified, comes back unchanged.
const char *SavedConstructText(constructBase *construct, const char *kindName, bool *copied) {
  *copied = false;
  const char *text = construct->ppText;
  if (text == nullptr || construct->moduleItem == nullptr || construct->moduleItem->module == nullptr) return text;
  // The text starts "(" kind whitespace name; a name without "::" would load
  // into whatever module is current when the file is read back.
  size_t kindLength = std::strlen(kindName);
  if (text[0] != '(' || std::strncmp(text + 1, kindName, kindLength) != 0) return text;
  size_t pos = 1 + kindLength;
  // Whitespace must follow the kind word, otherwise a longer word that merely begins with it would
  // match.
  if (text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n') return text;
  while (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n') ++pos;
  size_t nameEnd = pos;
  while (text[nameEnd] != '\0' && text[nameEnd] != ' ' && text[nameEnd] != '\t' && text[nameEnd] != '\n' &&
         text[nameEnd] != ')' && text[nameEnd] != '(' && text[nameEnd] != '"' && text[nameEnd] != ';')
    ++nameEnd;
  if (nameEnd == pos) return text;
  for (size_t i = pos; i + 1 < nameEnd; ++i) {
    if (text[i] == ':' && text[i + 1] == ':') return text;
  }
  const char *module = ModuleName(construct->moduleItem->module);
  size_t moduleLength = std::strlen(module);
  // Two more for the "::". With "(deffacts a)" and MAIN, the length is 12 + 4 + 2 = 18, so 19
  // bytes are taken with the terminator. The name starts at 10, "MAIN::" fills 10 to 15, and the
  // rest is copied to 16 onwards.
  size_t total = std::strlen(text) + moduleLength + 2;
  char *result = static_cast<char *>(PoolGet(total + 1));
  std::memcpy(result, text, pos);
  std::memcpy(result + pos, module, moduleLength);
  std::memcpy(result + pos + moduleLength, "::", 2);
  std::strcpy(result + pos + moduleLength + 2, text + pos);
  *copied = true;
  return result;
}

void SaveConstructsGeneric(const char *logicalName, constructType *kind, bool qualifyNames) {
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) {
      const char *text = kind->ppFormOf(c);
      if (text == nullptr) continue;
      bool copied = false;
      // Only a construct with a module item is treated as a constructBase here; the text of others
      // is written as it stands.
      if (qualifyNames && kind->moduleItemOf != nullptr && kind->moduleItemOf(c) != nullptr)
        text = SavedConstructText(static_cast<constructBase *>(c), kind->kindName, &copied);
      PrintLongText(logicalName, text);
      RouterPrint(logicalName, "\n");
      // The string fills its block exactly, so its length plus one is the size allocated in
      // SavedConstructText.
      if (copied) PoolReturn(const_cast<char *>(text), std::strlen(text) + 1);
    }
  }
  PopCurrentModule();
}

// Takes a hold on the name, which FreeConstructBase gives up again. The construct is tied to the
// module current at this moment but not yet listed there; AddConstructToModule does that.
void InitializeConstructBase(const char *kindName, constructBase *base, symbolHashNode *name) {
  moduleItem *item = FindModuleItem(kindName);
  base->name = name;
  if (name != nullptr) RetainSymbol(name);
  base->ppText = nullptr;
  base->moduleItem = item == nullptr ? nullptr : ItemHeaderOf(nullptr, item->index);
  base->saveIndex = 0;
  base->next = nullptr;
  base->userData = nullptr;
}

// Takes ownership of the new text and frees the old one first, so the text already held must not
// be passed in again.
void SetConstructPPText(constructBase *base, char *text) {
  ReturnText(base->ppText);
  base->ppText = text;
}

// Appends at the end, keeping definition order. The name must be set beforehand, as an existing
// index is updated with it; if there is no index yet, none is made. A construct without a module
// item is left unlinked.
void AddConstructToModule(constructBase *base) {
  defmoduleItemHeader *header = base->moduleItem;
  if (header == nullptr) return;
  auto &indexes = Constructs().nameIndexes;
  auto at = indexes.find(header);
  if (at != indexes.end() && !at->second.byName.emplace(base->name, base).second) at->second.shadowed++;
  base->next = nullptr;
  if (header->last == nullptr) {
    header->first = base;
  } else {
    header->last->next = base;
  }
  header->last = base;
}

// The construct must be in its module's list: a missing header or a failed search is a fatal
// system error. The list is singly linked, so the predecessor has to be found by walking from the
// start.
void RemoveConstructFromModule(constructBase *base) {
  defmoduleItemHeader *header = base->moduleItem;
  if (header == nullptr) FatalSystemError(Tag::CSTRCPSR, 1);
  constructBase *previous = nullptr;
  constructBase *c = header->first;
  while (c != nullptr && c != base) {
    previous = c;
    c = c->next;
  }
  if (c == nullptr) FatalSystemError(Tag::CSTRCPSR, 1);
  if (previous == nullptr) {
    header->first = base->next;
  } else {
    previous->next = base->next;
  }
  // When the only construct goes, previous is null and last becomes null with first, the empty
  // state AddConstructToModule tests for.
  if (header->last == base) header->last = previous;
  base->next = nullptr;
  auto &indexes = Constructs().nameIndexes;
  auto at = indexes.find(header);
  if (at == indexes.end()) return;
  constructNameIndex &index = at->second;
  auto hit = index.byName.find(base->name);
  // The index lacks a name that was in the list, so it no longer mirrors the list and is dropped
  // as a whole.
  if (hit == index.byName.end()) {
    indexes.erase(at);
  } else if (hit->second != base) {
    // A shadowed construct went.
    if (index.shadowed > 0) index.shadowed--;
  } else if (index.shadowed == 0) {
    index.byName.erase(hit);
  } else {
    // Another construct of the name may come into view: made again when
    // next needed.
    indexes.erase(at);
  }
}

// To be called after unlinking, since RemoveConstructFromModule looks the index up by the name
// released here. The pointers are nulled, but the record itself stays with the caller, as does
// whatever userData pointed to.
void FreeConstructBase(constructBase *base) {
  if (base->name != nullptr) ReleaseSymbol(base->name);
  base->name = nullptr;
  ReturnText(base->ppText);
  base->ppText = nullptr;
  base->userData = nullptr;
}

namespace {

// Serves both watch commands: listing prints states through getter, otherwise setter applies the
// state. With arguments only the named constructs are covered, without them those of all modules.
int WatchConstructs(constructType *kind, int state, const char *logicalName, bool listing, expr *arguments,
                    int (*getter)(void *), void (*setter)(int, void *)) {
  const char *command = listing ? "list-watch-items" : "watch";
  if (arguments != nullptr) {
    // The position appears in error messages; the first construct argument counts as number 2.
    int position = 2;
    for (expr *arg = arguments; arg != nullptr; arg = arg->nextArg, ++position) {
      DATA_VALUE value;
      EvaluateExpression(arg, &value);
      void *construct = nullptr;
      if (value.type == SYMBOL) construct = LookupConstructUnambiguous(kind, ValueToString(value.value), true);
      // Anything that is not a symbol naming one construct ends the call with 0. Arguments before
      // it have already been set or printed and are not undone.
      if (construct == nullptr) {
        ReportArgumentType(command, position, kind->kindName);
        return 0;
      }
      if (listing) {
        RouterPrint(logicalName, kind->nameOf(construct)->contents);
        RouterPrint(logicalName, getter(construct) ? " = on\n" : " = off\n");
      } else {
        setter(state, construct);
      }
    }
    return 1;
  }
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    if (listing) {
      RouterPrint(logicalName, ModuleName(m));
      RouterPrint(logicalName, ":\n");
    }
    for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) {
      if (listing) {
        RouterPrint(logicalName, "   ");
        RouterPrint(logicalName, kind->nameOf(c)->contents);
        RouterPrint(logicalName, getter(c) ? " = on\n" : " = off\n");
      } else {
        setter(state, c);
      }
    }
  }
  PopCurrentModule();
  return 1;
}

}  // namespace

int ConstructWatchSet(constructType *kind, int state, expr *arguments, int (*getter)(void *),
                      void (*setter)(int, void *)) {
  return WatchConstructs(kind, state, nullptr, false, arguments, getter, setter);
}

int ConstructWatchList(constructType *kind, const char *logicalName, expr *arguments, int (*getter)(void *),
                       void (*setter)(int, void *)) {
  return WatchConstructs(kind, 0, logicalName, true, arguments, getter, setter);
}

symbolHashNode *ConstructBaseName(void *construct) { return static_cast<constructBase *>(construct)->name; }
const char *ConstructBasePPForm(void *construct) { return static_cast<constructBase *>(construct)->ppText; }
defmoduleItemHeader *ConstructBaseModuleItem(void *construct) {
  return static_cast<constructBase *>(construct)->moduleItem;
}
// Changes the bare link only. The header's first and last and the name index are not adjusted,
// which is the work of AddConstructToModule and RemoveConstructFromModule.
void ConstructBaseSetNext(void *construct, void *next) {
  static_cast<constructBase *>(construct)->next = static_cast<constructBase *>(next);
}

// Null asks for the first construct of the current module, a construct for its successor. A kind's
// nextOf can be built on this, which is why the loops above set the module before starting.
void *NextConstructOfModuleItem(void *construct, int moduleItemIndex) {
  if (construct != nullptr) return static_cast<constructBase *>(construct)->next;
  defmoduleItemHeader *header = ItemHeaderOf(nullptr, moduleItemIndex);
  return header == nullptr ? nullptr : header->first;
}

// Both ends start null, which is how AddConstructToModule recognises an empty list. The module is
// left null here for the caller to fill in.
void *AllocateBasicModuleItem() {
  auto *header = PoolGetRecord<defmoduleItemHeader>();
  header->module = nullptr;
  header->first = nullptr;
  header->last = nullptr;
  return header;
}

// Returns the header alone; constructs still linked to it are not touched.
void ReleaseBasicModuleItem(void *header) { PoolReturnRecord(static_cast<defmoduleItemHeader *>(header)); }

// Looks the index up by the kind word, so kinds need not store it.
int ConstructModuleItemIndex(const constructType *kind) { return ModuleItemIndexOf(kind); }
