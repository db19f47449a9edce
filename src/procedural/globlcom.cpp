// The defglobal commands: listing, printing, deleting, the module of a
// global, the reset-globals setting and show-defglobals.
#include <cstring>

#include "core/engine.h"
#include "core/router.h"
#include "eval/extnfunc.h"
#include "procedural/globldef.h"

namespace {

DefglobalData &Data() { return CurrentEngine().defglobals; }

void ShowModule(const char *logicalName, defmodule *module, const char *indent) {
  defmoduleItemHeader *header = ItemHeaderOf(module, Data().moduleItemIndex);
  for (constructBase *c = header != nullptr ? header->first : nullptr; c != nullptr; c = c->next) {
    // Testing the halt flag at the top of the loop ends an interrupted listing before the next
    // global's line is begun.
    if (GetHaltExecution()) return;
    // The cast relies on header being the first member of defglobal, so a constructBase pointer
    // from the module list is also the address of the whole record.
    auto *global = reinterpret_cast<defglobal *>(c);
    RouterPrint(logicalName, indent);
    RouterPrint(logicalName, "?*");
    RouterPrint(logicalName, c->name->contents);
    RouterPrint(logicalName, "* = ");
    PrintValue(logicalName, &global->current);
    RouterPrint(logicalName, "\n");
  }
}

}  // namespace

void GetDefglobalListFunction(DATA_VALUE *result) {
  ConstructListCommand("get-defglobal-list", result, Data().kind);
}
void UndefglobalCommand() { UndefineConstructCommand("undefglobal", Data().kind); }
symbolHashNode *DefglobalModuleCommand() { return ConstructModuleCommand("defglobal-module", Data().kind); }
void ListDefglobalsCommand() { ListConstructCommand("list-defglobals", Data().kind); }
void PPDefglobalCommand() { PPConstructCommand("ppdefglobal", Data().kind); }

// Answers the setting as it was before the call. The symbol FALSE turns resetting off, and a value
// such as 0 or nil turns it on. When the argument cannot be fetched, the setting stays unchanged.
int SetResetGlobalsCommand() {
  DATA_VALUE argument;
  int old = GetResetGlobals();
  if (RtnUnknown(1, &argument) == nullptr) return old;
  SetResetGlobals(!(argument.type == SYMBOL && argument.value == FalseSymbol()));
  return old;
}

int GetResetGlobalsCommand() { return GetResetGlobals(); }

void ShowDefglobalsCommand() {
  defmodule *module = CurrentModule();
  if (ArgumentCount() == 1) {
    int error = 0;
    module = ModuleArgument("show-defglobals", 1, &error);
    if (error) return;
  }
  // A null module that comes without an error selects the walk over all modules below.
  if (module != nullptr) {
    ShowModule(WDISPLAY, module, "");
    return;
  }
  // ShowModule does not report a halt, so the flag is tested again here; otherwise the headings of
  // the remaining modules would still be printed.
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr && !GetHaltExecution(); m = m->next) {
    RouterPrint(WDISPLAY, ModuleName(m));
    RouterPrint(WDISPLAY, ":\n");
    ShowModule(WDISPLAY, m, "   ");
  }
}
