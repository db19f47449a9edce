// The deftemplate commands and the save hook: generic construct commands
// applied to the template kind.
#include "core/engine.h"
#include "eval/extnfunc.h"
#include "facts/tmpltdef.h"
#include "toplevel/constrct.h"

namespace {

// Binds the generic construct commands to the deftemplate kind, so that listing, printing,
// deleting and saving need no code of their own here. Each routine fetches the kind from the
// current engine when it runs, so InitializeDeftemplates must have stored it before a command is
// used.
constructType *Kind() { return CurrentEngine().templates.deftemplateConstruct; }

// The return code must match the routine's signature: 'v' goes with void, 'w' with a returned
// symbol, and 'm' with a routine that fills the DATA_VALUE it is passed.
const FunctionRow kDeftemplateRows[] = {
    {.name = "undeftemplate", .returns = 'v', .routine = AsRoutine(UndeftemplateCommand),
     .impl = "UndeftemplateCommand", .restrictions = "11w"},
    {.name = "get-deftemplate-list", .returns = 'm', .routine = AsRoutine(GetDeftemplateListFunction),
     .impl = "GetDeftemplateListFunction", .restrictions = "01w"},
    {.name = "deftemplate-module", .returns = 'w', .routine = AsRoutine(DeftemplateModuleFunction),
     .impl = "DeftemplateModuleFunction", .restrictions = "11w"},
    {.name = "list-deftemplates", .returns = 'v', .routine = AsRoutine(ListDeftemplatesCommand),
     .impl = "ListDeftemplatesCommand", .restrictions = "01w"},
    {.name = "ppdeftemplate", .returns = 'v', .routine = AsRoutine(PPDeftemplateCommand),
     .impl = "PPDeftemplateCommand", .restrictions = "11w"},
};

}  // namespace

void RegisterDeftemplateCommands() { RegisterFunctionRows(kDeftemplateRows); }

// Reached through the save hook that InitializeDeftemplates registers.
void SaveDeftemplates(const char *logicalName) { SaveConstructsGeneric(logicalName, Kind()); }

void UndeftemplateCommand() { UndefineConstructCommand("undeftemplate", Kind()); }
void GetDeftemplateListFunction(DATA_VALUE *result) {
  ConstructListCommand("get-deftemplate-list", result, Kind());
}
symbolHashNode *DeftemplateModuleFunction() { return ConstructModuleCommand("deftemplate-module", Kind()); }
void ListDeftemplatesCommand() { ListConstructCommand("list-deftemplates", Kind()); }
void PPDeftemplateCommand() { PPConstructCommand("ppdeftemplate", Kind()); }
