// The deffacts parser: the construct header, the facts written as the
// facts of an assert action, and creation of the construct.
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "facts/dffctdef.h"
#include "facts/factcom.h"
#include "toplevel/constrct.h"

// Reads one deffacts construct and stores it as a name with an expression that holds its asserts.
// The header is read first, then the facts, and an expression that contains variables is freed and
// refused. The return value is 1 on failure and 0 on success, and also 0 when only the syntax is
// being checked, in which case nothing is stored.
int ParseDeffacts(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  SetPPRecording(1);
  SetIndent(3);
  PPFlush();
  PPAppend("(deffacts ");

  if (cm.binaryImageLoaded && !cm.checkSyntaxMode) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load deffacts construct with binary load in effect.\n");
    return 1;
  }

  token t;
  symbolHashNode *name =
      ReadConstructName(logicalName, &t, "deffacts", [](const char *n) -> void * { return FindDeffacts(n); },
                        [](void *c) { return UndefineDeffacts(static_cast<deffacts *>(c)); }, "$", true, true,
                        true);
  if (name == nullptr) return 1;

  int error = 0;
  expr *assertions = ParseRhsAssert(logicalName, &t, &error, false, false, "deffacts");
  if (error) return 1;
  if (ExpressionContainsVariables(assertions, false)) {
    ReportLocalVariableAccess("a deffacts construct");
    FreeExpression(assertions);
    return 1;
  }
  PPAppend("\n");
  if (cm.checkSyntaxMode) {
    FreeExpression(assertions);
    return 0;
  }
  // Installed before AddDeffacts receives it. The syntax-check path above frees the expression
  // without installing it.
  InstallExpression(assertions);
  AddDeffacts(name, assertions, GetConserveMode() ? nullptr : PPCopy());
  return 0;
}
