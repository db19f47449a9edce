// The defglobal parser: an optional module name, then one or more
// ?*name* = expression definitions, each its own construct.
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/exprnpsr.h"
#include "procedural/globldef.h"

namespace {

// Reads one definition whose variable token is t.  Returns false on error.
bool ParseOneDefinition(const char *logicalName, token *t) {
  ConstructData &cm = CurrentEngine().constructs;
  if (t->type != GBL_VARIABLE) {
    ReportSyntaxError("defglobal");
    return false;
  }
  auto *name = static_cast<symbolHashNode *>(t->value);
  if (!cm.checkSyntaxMode) {
    if (cm.compilationsWatch && cm.printWhileLoading) {
      if (FindDefglobal(name->contents) != nullptr) {
        RouterPrint(WDIALOG, "Redefining defglobal: ?");
      } else {
        RouterPrint(WDIALOG, "Defining defglobal: ");
      }
      RouterPrint(WDIALOG, name->contents);
      RouterPrint(WDIALOG, "\n");
    } else if (cm.printWhileLoading) {
      RouterPrint(WDIALOG, ":");
    }
  }
  // This runs in syntax check mode too, so a check also reports a name that clashes with an
  // imported global.
  if (DefinitionConflictsWithImports("defglobal", name->contents)) {
    ReportImportExportConflict("defglobal", name->contents, nullptr, nullptr);
    return false;
  }
  PPAppend(" ");
  ScanToken(logicalName, t);
  if (t->type != SYMBOL || std::strcmp(ValueToString(t->value), "=") != 0) {
    ReportSyntaxError("defglobal");
    return false;
  }
  PPAppend(" ");
  expr *initial = ParseAtomOrExpression(logicalName, nullptr);
  if (initial == nullptr) return false;
  if (cm.checkSyntaxMode) {
    FreeExpression(initial);
    return true;
  }
  // An error left from earlier work is cleared so that it is not charged to this expression.
  SetEvaluationError(0);
  DATA_VALUE value;
  // Installed during evaluation so that the atoms it names are held. AddDefglobal packs its own
  // copy, so the parsed expression is deinstalled and freed below whether or not evaluation
  // succeeded.
  InstallExpression(initial);
  bool failed = EvaluateExpression(initial, &value) != 0;
  if (!failed) {
    // The text is closed before AddDefglobal, which copies the buffer as the construct's printed
    // form. A failed evaluation skips both steps and leaves any existing global of that name as it
    // was.
    PPAppend(")\n");
    AddDefglobal(name, &value, initial);
  }
  DeinstallExpression(initial);
  FreeExpression(initial);
  return !failed;
}

}  // namespace

int ParseDefglobal(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  SetPPRecording(1);
  PPFlush();
  SetIndent(3);
  PPAppend("(defglobal ");
  if (cm.binaryImageLoaded && !cm.checkSyntaxMode) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load defglobal construct with binary load in effect.\n");
    return 1;
  }
  token t;
  ScanToken(logicalName, &t);
  if (t.type == SYMBOL) {
    const char *moduleName = ValueToString(t.value);
    if (ModuleSeparatorPosition(moduleName) != 0) {
      ReportSyntaxError("defglobal");
      return 1;
    }
    defmodule *module = LookupModule(moduleName);
    if (module == nullptr) {
      ReportItemNotFound("defmodule", moduleName);
      return 1;
    }
    // The module stays current after the parse, since nothing here restores the former one.
    SetCurrentModule(module);
    PPAppend(" ");
    ScanToken(logicalName, &t);
  } else {
    // The variable token is already in the print buffer, so it is taken out, the module name is
    // put in and the token is added again. In module MAIN, "(defglobal ?*a*" becomes "(defglobal
    // MAIN ?*a*".
    PPBackup();
    PPAppend(ModuleName(CurrentModule()));
    PPAppend(" ");
    PPAppend(t.printForm);
  }
  // Definitions take effect one by one: if the third fails, the first two remain. A form with no
  // definitions at all succeeds.
  while (t.type != RPAREN) {
    if (!ParseOneDefinition(logicalName, &t)) return 1;
    ScanToken(logicalName, &t);
    if (t.type != RPAREN) {
      // Each variable keeps a one-variable form of its own.
      PPFlush();
      PPAppend("(defglobal ");
      PPAppend(ModuleName(CurrentModule()));
      PPAppend(" ");
      PPAppend(t.printForm);
    }
  }
  return 0;
}
