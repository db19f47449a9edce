// The deffacts commands and the save hook: generic construct commands
// applied to the deffacts kind.
#include "core/engine.h"
#include "eval/extnfunc.h"
#include "facts/dffctdef.h"
#include "toplevel/constrct.h"

namespace {

// Offers the deffacts commands by passing the deffacts kind to the generic construct commands,
// which do the actual work. Kind reads the current engine on each call, so InitializeDeffacts must
// have stored the construct type before a command runs.
constructType *Kind() { return CurrentEngine().deffactsData.deffactsConstruct; }

// The returns letter must fit the routine's signature: 'm' fills a DATA_VALUE, 'w' returns a
// symbol and 'v' returns nothing.
const FunctionRow kDeffactsRows[] = {
    {.name = "get-deffacts-list", .returns = 'm', .routine = AsRoutine(GetDeffactsListFunction),
     .impl = "GetDeffactsListFunction", .restrictions = "01w"},
    {.name = "undeffacts", .returns = 'v', .routine = AsRoutine(UndeffactsCommand), .impl = "UndeffactsCommand",
     .restrictions = "11w"},
    {.name = "deffacts-module", .returns = 'w', .routine = AsRoutine(DeffactsModuleFunction),
     .impl = "DeffactsModuleFunction", .restrictions = "11w"},
    {.name = "list-deffacts", .returns = 'v', .routine = AsRoutine(ListDeffactsCommand),
     .impl = "ListDeffactsCommand", .restrictions = "01w"},
    {.name = "ppdeffacts", .returns = 'v', .routine = AsRoutine(PPDeffactsCommand), .impl = "PPDeffactsCommand",
     .restrictions = "11w"},
};

}  // namespace

void RegisterDeffactsCommands() { RegisterFunctionRows(kDeffactsRows); }

void SaveDeffacts(const char *logicalName) { SaveConstructsGeneric(logicalName, Kind()); }

// The command names passed here repeat those in kDeffactsRows, so a rename has to change both
// places.
void GetDeffactsListFunction(DATA_VALUE *result) { ConstructListCommand("get-deffacts-list", result, Kind()); }
void UndeffactsCommand() { UndefineConstructCommand("undeffacts", Kind()); }
symbolHashNode *DeffactsModuleFunction() { return ConstructModuleCommand("deffacts-module", Kind()); }
void ListDeffactsCommand() { ListConstructCommand("list-deffacts", Kind()); }
void PPDeffactsCommand() { PPConstructCommand("ppdeffacts", Kind()); }
