// The defmodule construct: its parser with import and export lists, and the
// construct-kind, clear and save registrations of modules.
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

// Parses defmodule forms and hooks modules into the construct, clear and save machinery.
// ParseDefmodule gathers import and export items into two private lists through ParsePortForm,
// puts them on the target module, and has ImportsConflict search for names that would become
// ambiguous. Symbols are retained, and a new module linked into the shared module list, after
// these checks pass, so a rejected form leaves the old lists in place. Lookups that depend on the
// current module are bracketed by PushCurrentModule and PopCurrentModule, and these must stay
// paired on each exit path.
DefmoduleData &Modules() { return CurrentEngine().modules; }

// Puts the item in front of next, so a finished list runs in reverse source order. The symbols are
// stored without being retained; RetainPortList does that once the whole form is accepted.
portItem *NewPortItem(symbolHashNode *moduleName, symbolHashNode *kind, symbolHashNode *name, portItem *next) {
  auto *item = PoolGetRecord<portItem>();
  item->moduleName = moduleName;
  item->constructKind = kind;
  item->constructName = name;
  item->next = next;
  return item;
}

// Returns the records alone and leaves symbol counts untouched. For an installed list, call
// ReleasePortListSymbols first, since it reads the symbols out of these records.
void FreePortList(portItem *list) {
  while (list != nullptr) {
    portItem *next = list->next;
    PoolReturnRecord(list);
    list = next;
  }
}

// A null field is a wildcard, or the absent module name of an export item, and has no count to
// raise.
void RetainPortList(portItem *list) {
  for (; list != nullptr; list = list->next) {
    if (list->moduleName != nullptr) RetainSymbol(list->moduleName);
    if (list->constructKind != nullptr) RetainSymbol(list->constructKind);
    if (list->constructName != nullptr) RetainSymbol(list->constructName);
  }
}

void ReleasePortListSymbols(portItem *list) {
  for (; list != nullptr; list = list->next) {
    if (list->moduleName != nullptr) ReleaseSymbol(list->moduleName);
    if (list->constructKind != nullptr) ReleaseSymbol(list->constructKind);
    if (list->constructName != nullptr) ReleaseSymbol(list->constructName);
  }
}

// The nulls widen the message: a null kind gives "any constructs", a null name "any deftemplate
// constructs", and with both set it reads "Module A does not export the deftemplate x."
void ReportNotExported(const char *module, const char *kind, const char *name) {
  PrintErrorTag(Tag::MODULPSR, 1, true);
  RouterPrint(WERROR, "Module ");
  RouterPrint(WERROR, module);
  RouterPrint(WERROR, " does not export ");
  if (kind == nullptr) {
    RouterPrint(WERROR, "any constructs");
  } else if (name == nullptr) {
    RouterPrint(WERROR, "any ");
    RouterPrint(WERROR, kind);
    RouterPrint(WERROR, " constructs");
  } else {
    RouterPrint(WERROR, "the ");
    RouterPrint(WERROR, kind);
    RouterPrint(WERROR, " ");
    RouterPrint(WERROR, name);
  }
  RouterPrint(WERROR, ".\n");
}

bool IsPortVariable(const token &t, const char *name) {
  return t.type == SF_VARIABLE && std::strcmp(ValueToString(t.value), name) == 0;
}

// Tests the export list alone, not whether the construct exists. A null name asks whether anything
// of the kind is exported: with the single item deftemplate a, a null name and "a" both succeed,
// while "b" or the kind defclass fails.
bool Exports(defmodule *module, const char *kind, const char *name) {
  for (portItem *item = module->exportList; item != nullptr; item = item->next) {
    if (item->constructKind == nullptr) return true;
    if (std::strcmp(item->constructKind->contents, kind) != 0) continue;
    if (item->constructName == nullptr || name == nullptr || std::strcmp(item->constructName->contents, name) == 0)
      return true;
  }
  return false;
}

// Reads a token inside an import or export form; it stands one blank after the
// previous one in the pretty-print text (a closing parenthesis directly).
void ScanSpaced(const char *logicalName, token *t) {
  ScanToken(logicalName, t);
  if (t->type == RPAREN || t->type == STOP) return;
  // The scanner has already appended the token to the pretty-print text, so it is taken off and
  // put back behind a blank.
  PPBackup();
  PPAppend(" ");
  PPAppend(t->printForm);
}

// Parses the rest of an import or export form after its keyword, up to and
// including the closing parenthesis.  Returns false on error (reported).
bool ParsePortForm(const char *logicalName, bool isImport, portItem **list) {
  // Items are added to the caller's list as they are parsed, so after a false return it may hold
  // part of the form; the caller frees it.
  const char *where = isImport ? "defmodule import specification" : "defmodule export specification";
  token t;
  symbolHashNode *moduleName = nullptr;
  defmodule *from = nullptr;
  ScanSpaced(logicalName, &t);
  if (isImport) {
    if (t.type != SYMBOL) {
      ReportSyntaxError(where);
      return false;
    }
    moduleName = static_cast<symbolHashNode *>(t.value);
    from = LookupModule(moduleName->contents);
    if (from == nullptr) {
      ReportItemNotFound("defmodule", moduleName->contents);
      return false;
    }
    // An export of ?NONE adds no item, so it looks the same here as having no export form.
    // Importing from such a module fails whatever follows, even ?NONE.
    if (from->exportList == nullptr) {
      ReportNotExported(moduleName->contents, nullptr, nullptr);
      return false;
    }
    ScanSpaced(logicalName, &t);
  }
  if (IsPortVariable(t, "ALL") || IsPortVariable(t, "NONE")) {
    bool all = IsPortVariable(t, "ALL");
    ScanSpaced(logicalName, &t);
    if (t.type != RPAREN) {
      ReportSyntaxError(where);
      return false;
    }
    // ?ALL becomes one item with null kind and name; ?NONE is accepted but leaves the list as it
    // was.
    if (all) *list = NewPortItem(moduleName, nullptr, nullptr, *list);
    return true;
  }
  if (t.type != SYMBOL) {
    ReportSyntaxError(where);
    return false;
  }
  portConstructItem *port = FindPortConstructKind(ValueToString(t.value));
  if (port == nullptr) {
    ReportSyntaxError(where);
    return false;
  }
  auto *kind = static_cast<symbolHashNode *>(t.value);
  ScanSpaced(logicalName, &t);
  if (IsPortVariable(t, "ALL") || IsPortVariable(t, "NONE")) {
    bool all = IsPortVariable(t, "ALL");
    ScanSpaced(logicalName, &t);
    if (t.type != RPAREN) {
      ReportSyntaxError(where);
      return false;
    }
    if (all) {
      // For a whole kind, one exported name of that kind is enough; the kind need not be exported
      // in full.
      if (isImport && !Exports(from, kind->contents, nullptr)) {
        ReportNotExported(moduleName->contents, kind->contents, nullptr);
        return false;
      }
      *list = NewPortItem(moduleName, kind, nullptr, *list);
    }
    return true;
  }
  // Without this test a kind with nothing after it, as in (export deftemplate), would skip the
  // loop below and be accepted as an empty list.
  if (t.type == RPAREN) {
    ReportSyntaxError(where);
    return false;
  }
  while (t.type != RPAREN) {
    // This also ends the loop at end of input, because a STOP token does not have the expected
    // type.
    if (t.type != port->typeExpected) {
      ReportSyntaxError(where);
      return false;
    }
    auto *name = static_cast<symbolHashNode *>(t.value);
    if (isImport) {
      bool visible = Exports(from, kind->contents, name->contents);
      // An export list may name a construct that is not defined yet, so an import by name must
      // also find it. The search runs with the exporting module current, and the caller's module
      // is restored before any error return.
      if (visible) {
        PushCurrentModule();
        SetCurrentModule(from);
        int count = 0;
        visible = FindVisibleConstruct(kind->contents, nullptr, name->contents, &count, true, nullptr) != nullptr;
        PopCurrentModule();
      }
      if (!visible) {
        ReportNotExported(moduleName->contents, kind->contents, name->contents);
        return false;
      }
    }
    *list = NewPortItem(moduleName, kind, name, *list);
    ScanSpaced(logicalName, &t);
  }
  return true;
}

// Whether giving the module these imports makes some construct visible
// from it through more than one module.
bool ImportsConflict(defmodule *module) {
  // The module's new import list must already be installed, as the lookups below work from it.
  // Each construct of each port kind in the linked modules is tried by name: if A and B both
  // export deftemplate x and the module imports both, x gives a count of 2 and is reported.
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    for (portConstructItem *port = Modules().listOfPortConstructItems; port != nullptr; port = port->next) {
      constructType *kind = FindConstructType(port->constructName);
      // A port word may have no registered construct type, or one that cannot be walked or named;
      // there is nothing to enumerate then.
      if (kind == nullptr || kind->nextOf == nullptr || kind->nameOf == nullptr) continue;
      PushCurrentModule();
      SetCurrentModule(m);
      for (void *c = kind->nextOf(nullptr); c != nullptr; c = kind->nextOf(c)) {
        const char *name = kind->nameOf(c)->contents;
        // This inner switch must be undone before nextOf runs again, because the walk over
        // constructs expects m to be current.
        PushCurrentModule();
        SetCurrentModule(module);
        int count = 0;
        FindVisibleConstruct(port->constructName, nullptr, name, &count, false, nullptr);
        PopCurrentModule();
        if (count > 1) {
          // The inner pair is already closed; this closes the outer one, so the early return
          // leaves the original module current.
          PopCurrentModule();
          ReportImportExportConflict("defmodule", ModuleName(module), port->constructName, name);
          return true;
        }
      }
      PopCurrentModule();
    }
  }
  return false;
}

void *FindDefmoduleConstruct(const char *name) { return LookupModule(name); }
symbolHashNode *DefmoduleNameOf(void *construct) { return static_cast<defmodule *>(construct)->name; }
const char *DefmodulePPForm(void *construct) { return static_cast<defmodule *>(construct)->ppText; }
// Modules are not held inside another module, so there is no item header to give.
defmoduleItemHeader *DefmoduleItemOf(void *) { return nullptr; }
void *NextDefmodule(void *construct) { return GetNextDefmodule(static_cast<defmodule *>(construct)); }
void SetNextDefmodule(void *construct, void *next) {
  static_cast<defmodule *>(construct)->next = static_cast<defmodule *>(next);
}
// Modules other than MAIN cannot be redefined; MAIN only until it has been
// given imports or exports after a clear.
int DefmoduleCanDelete(void *construct) {
  // The first module in the list is MAIN, so comparing with it is enough to tell MAIN from the
  // rest.
  auto *module = static_cast<defmodule *>(construct);
  return module == GetNextDefmodule(nullptr) && Modules().mainRedefinable;
}
// Removes nothing and just answers whether a redefinition may go on; ParseDefmodule then updates
// MAIN's record in place.
int UndefineDefmodule(void *construct) { return construct != nullptr && DefmoduleCanDelete(construct); }
void ReleaseDefmodule(void *) {}

void ClearDefmodules() {
  // While a binary image is loaded the modules are left alone here.
  if (CurrentEngine().constructs.binaryImageLoaded) return;
  RemoveAllModules();
  CreateMainModule();
  Modules().mainRedefinable = 1;
}

void SaveDefmodules(const char *logicalName) {
  for (defmodule *module = GetNextDefmodule(nullptr); module != nullptr; module = module->next) {
    // Modules parsed in conserve mode keep no text, so there is nothing to write for them.
    if (module->ppText == nullptr) continue;
    PrintLongText(logicalName, module->ppText);
    RouterPrint(logicalName, "\n");
  }
}

// Returns 0 on success and 1 on error. Syntax checking passes through the same parsing and
// conflict test but leaves before anything is installed, which is why it is allowed even with a
// binary image loaded.
int ParseDefmodule(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  SetPPRecording(1);
  SetIndent(3);
  PPFlush();
  PPAppend("(defmodule ");
  if (cm.binaryImageLoaded && !cm.checkSyntaxMode) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load defmodule construct with binary load in effect.\n");
    return 1;
  }
  token t;
  symbolHashNode *name = ReadConstructName(logicalName, &t, "defmodule", FindDefmoduleConstruct, UndefineDefmodule,
                                           "+", true, true, false);
  if (name == nullptr) return 1;

  defmodule *existing = LookupModule(name->contents);
  defmodule *target = nullptr;
  bool isNew = false;
  // MAIN already exists and is reused, so its record, items and place in the list survive a
  // redefinition.
  if (std::strcmp(name->contents, "MAIN") == 0) {
    target = GetNextDefmodule(nullptr);
  } else if (cm.checkSyntaxMode && existing != nullptr) {
    target = existing;
  } else {
    // The new record stays out of the module list until all checks pass, so giving it up later
    // takes no unlinking.
    isNew = true;
    target = PoolGetRecord<defmodule>();
    target->name = name;
    target->ppText = nullptr;
    target->items = nullptr;
    target->importList = nullptr;
    target->exportList = nullptr;
    target->visited = 0;
    target->saveIndex = 0;
    target->userData = nullptr;
    target->next = nullptr;
  }

  portItem *imports = nullptr;
  portItem *exports = nullptr;
  bool error = false;
  bool first = true;
  // On entry t already holds the token after the name and optional comment; later rounds use the
  // one scanned at the bottom of the loop.
  while (!error && t.type != RPAREN) {
    if (!first) {
      PPBackup();
      PPAppend("\n   ");
      PPAppend(t.printForm);
    }
    first = false;
    if (t.type != LPAREN) {
      ReportSyntaxError("defmodule");
      error = true;
      break;
    }
    ScanToken(logicalName, &t);
    if (t.type != SYMBOL ||
        (std::strcmp(ValueToString(t.value), "import") != 0 && std::strcmp(ValueToString(t.value), "export") != 0)) {
      ReportSyntaxError("defmodule");
      error = true;
      break;
    }
    bool isImport = std::strcmp(ValueToString(t.value), "import") == 0;
    if (!ParsePortForm(logicalName, isImport, isImport ? &imports : &exports)) {
      error = true;
      break;
    }
    ScanToken(logicalName, &t);
  }

  // Kept so that a conflict or a syntax check can put the module back as it was.
  portItem *oldImports = target->importList;
  portItem *oldExports = target->exportList;
  if (!error) {
    target->importList = imports;
    target->exportList = exports;
    error = ImportsConflict(target);
  }
  // The symbols in the new lists have not been retained at this point, so the records are freed
  // without releasing them.
  if (error || cm.checkSyntaxMode) {
    target->importList = oldImports;
    target->exportList = oldExports;
    FreePortList(imports);
    FreePortList(exports);
    if (isNew) PoolReturnRecord(target);
    return error ? 1 : 0;
  }

  // The new lists are retained before the old ones are released, so a symbol found in both keeps a
  // count throughout.
  RetainPortList(imports);
  RetainPortList(exports);
  if (!isNew) {
    ReleasePortListSymbols(oldImports);
    ReleasePortListSymbols(oldExports);
    FreePortList(oldImports);
    FreePortList(oldExports);
    // Past the syntax-check exit, a module that is not new can only be MAIN. A plain (defmodule
    // MAIN) with no items leaves it redefinable.
    if (imports != nullptr || exports != nullptr) Modules().mainRedefinable = 0;
  }
  PPAppend("\n");
  // The length must be taken before the block is returned, and the extra byte covers the
  // terminating null.
  if (target->ppText != nullptr) {
    PoolReturn(target->ppText, std::strlen(target->ppText) + 1);
    target->ppText = nullptr;
  }
  if (!GetConserveMode()) target->ppText = PPCopy();
  if (isNew) {
    RetainSymbol(name);
    // The item array is built with the record complete, as for MAIN.
    DefmoduleData &data = Modules();
    if (data.numberOfModuleItems > 0) {
      target->items = static_cast<defmoduleItemHeader **>(
          PoolGet(sizeof(defmoduleItemHeader *) * static_cast<size_t>(data.numberOfModuleItems)));
      // Slots are placed by the kind's index, not by list position, and a kind without an
      // allocator gets a null slot. The cast relies on the header coming first in the allocated
      // record.
      for (moduleItem *kind = data.listOfModuleItems; kind != nullptr; kind = kind->next) {
        target->items[kind->index] = nullptr;
        if (kind->allocate == nullptr) continue;
        auto *header = static_cast<defmoduleItemHeader *>(kind->allocate());
        header->module = target;
        header->first = nullptr;
        header->last = nullptr;
        target->items[kind->index] = header;
      }
    }
    // Appends at the tail, keeping definition order with MAIN first; an empty list needs its head
    // set as well.
    if (data.lastDefmodule == nullptr) {
      data.listOfDefmodules = target;
    } else {
      data.lastDefmodule->next = target;
    }
    data.lastDefmodule = target;
    target->saveIndex = data.nextModuleIndex++;
  }
  SetCurrentModule(target);
  // Hooks run last, when the module is complete, linked and current, so they can look it up or use
  // its items.
  for (callFunctionItem *hook = Modules().moduleDefinedHooks; hook != nullptr; hook = hook->next) hook->func();
  return 0;
}

}  // namespace

void InitializeDefmodules() {
  RegisterConstructType("defmodule", "defmodules", ParseDefmodule, FindDefmoduleConstruct, DefmoduleNameOf,
                        DefmodulePPForm, DefmoduleItemOf, NextDefmodule, SetNextDefmodule, DefmoduleCanDelete,
                        UndefineDefmodule, ReleaseDefmodule);
  RegisterClearHook("defmodule", ClearDefmodules, 2000);
  RegisterSaveHook("defmodule", SaveDefmodules, 1100);
  const char *ports[] = {"deftemplate", "defgeneric", "defclass", "deffunction", "defglobal"};
  // A word must be registered here before an import or export form accepts it; names after these
  // five must be symbols.
  for (const char *word : ports) RegisterPortConstructKind(word, SYMBOL);
  static const FunctionRow kModuleRows[] = {
      {.name = "get-current-module", .returns = 'w', .routine = AsRoutine(GetCurrentModuleCommand),
       .impl = "GetCurrentModuleCommand", .restrictions = "00"},
      {.name = "set-current-module", .returns = 'w', .routine = AsRoutine(SetCurrentModuleCommand),
       .impl = "SetCurrentModuleCommand", .restrictions = "11w"},
      {.name = "get-defmodule-list", .returns = 'm', .routine = AsRoutine(GetDefmoduleList),
       .impl = "GetDefmoduleList", .restrictions = "00"},
      {.name = "list-defmodules", .returns = 'v', .routine = AsRoutine(ListDefmodulesCommand),
       .impl = "ListDefmodulesCommand", .restrictions = "00"},
      {.name = "ppdefmodule", .returns = 'v', .routine = AsRoutine(PPDefmoduleCommand),
       .impl = "PPDefmoduleCommand", .restrictions = "11w"},
  };
  RegisterFunctionRows(kModuleRows);
  // MAIN is created only if no module is current, so an existing one is not replaced.
  if (CurrentModule() == nullptr) CreateMainModule();
}
