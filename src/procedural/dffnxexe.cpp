// Running a deffunction: the call entity's evaluation, the procedure frame
// around the body, the watch trace and construct profiling.
#include "core/engine.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "functions/profile.h"
#include "procedural/dffnxfun.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"

namespace {

DeffunctionData &Data() { return CurrentEngine().deffunctions; }

// Prints one line such as "DFN >> OTHER::f ED:2" followed by the arguments. It needs the call's
// procedure frame to be in place, since the arguments are printed from there.
void TraceCall(DEFFUNCTION *deffunction, const char *direction) {
  RouterPrint(WTRACE, "DFN ");
  RouterPrint(WTRACE, direction);
  defmodule *module = deffunction->header.moduleItem->module;
  // CallDeffunction traces before it enters the deffunction's module and after it has left it, so
  // the module is compared with the caller's at both ends.
  if (module != CurrentModule()) {
    RouterPrint(WTRACE, ModuleName(module));
    RouterPrint(WTRACE, "::");
  }
  RouterPrint(WTRACE, deffunction->header.name->contents);
  RouterPrint(WTRACE, " ED:");
  RouterPrint(WTRACE, IntegerText(GetEvaluationDepth()));
  PrintProcArgs(WTRACE);
}

}  // namespace

// Completes an error message about an unbound variable. It takes no argument, so it finds the name
// through executingDeffunction, which CallDeffunction sets before it enters the frame.
void DeffunctionUnboundReporter() {
  DEFFUNCTION *running = Data().executingDeffunction;
  RouterPrint(WERROR, "deffunction ");
  RouterPrint(WERROR, running != nullptr ? running->header.name->contents : "");
  RouterPrint(WERROR, ".\n");
}

int EvaluateDeffunctionCall(void *value, DATA_VALUE *result) {
  // The entity's value is only the deffunction; the arguments hang on the call node being
  // evaluated.
  expr *call = CurrentEngine().evaluation.currentExpression;
  return CallDeffunction(static_cast<DEFFUNCTION *>(value), call != nullptr ? call->argList : nullptr, result);
}

// The engine state a call touches is reached through one engine reference
// rather than through the accessor functions: this runs for every call.
int CallDeffunction(DEFFUNCTION *deffunction, expr *arguments, DATA_VALUE *result) {
  Engine &engine = CurrentEngine();
  DeffunctionData &data = engine.deffunctions;
  EvaluationData &evaluation = engine.evaluation;
  // FALSE is set first, so both early returns leave a valid result.
  SetSymbolResult(result, CurrentFalseSymbol());
  evaluation.evaluationError = 0;
  if (evaluation.haltExecution) return 0;

  int &executingConstruct = engine.constructs.executingConstruct;
  int oldExecuting = executingConstruct;
  executingConstruct = 1;
  DEFFUNCTION *previous = data.executingDeffunction;
  data.executingDeffunction = deffunction;
  ++evaluation.evaluationDepth;
  // A count and not a flag, since a recursive call raises it again. While it is above 0,
  // DeffunctionIsDeletable and the clear check refuse.
  deffunction->executing++;
  ProcFrame frame;
  if (!EnterProcFrame(&frame, arguments, static_cast<int>(CountArguments(arguments)),
                      deffunction->header.name->contents, "deffunction", DeffunctionUnboundReporter)) {
    // The frame was not entered, so it is not left; the rest of the bookkeeping is undone by hand.
    deffunction->executing--;
    data.executingDeffunction = previous;
    --evaluation.evaluationDepth;
    PeriodicCleanup(false, true);
    executingConstruct = oldExecuting;
    return 0;
  }

  if (deffunction->trace) TraceCall(deffunction, ">> ");
  // Profiling switched on by the body itself starts with the next call.
  bool profiling = engine.profile.profileConstructs != 0;
  ProfileFrame profile;
  if (profiling) StartProfile(&profile, &deffunction->profileData, true);
  defmodule *module = deffunction->header.moduleItem->module;
  defmodule *caller = engine.modules.currentModule;
  // The body runs with its own module current, so names in it do not depend on where the call was
  // made.
  if (module != caller) SetCurrentModule(module);
  RunProcBody(module, deffunction->code, deffunction->locals, result, DeffunctionUnboundReporter);
  if (module != caller) SetCurrentModule(caller);
  if (profiling) EndProfile(&profile);
  if (deffunction->trace) TraceCall(deffunction, "<< ");

  // A return in the body ends this call only; left set, the flag would also stop the caller's
  // body.
  engine.procedural.returnFlag = 0;
  deffunction->executing--;
  // Comes after the closing trace, which still prints the arguments of this frame.
  LeaveProcFrame(&frame);
  data.executingDeffunction = previous;
  --evaluation.evaluationDepth;
  // The result must outlive the cleanup below at the caller's depth.
  PropagateResult(result, evaluation.evaluationDepth);
  if (!PeriodicCleanupIdle(engine.atoms, evaluation.evaluationDepth)) PeriodicCleanup(false, true);
  executingConstruct = oldExecuting;
  // The status is 0 for a FALSE result as well as for a failed call.
  return !(result->type == SYMBOL && result->value == CurrentFalseSymbol());
}
