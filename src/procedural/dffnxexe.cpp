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

void TraceCall(DEFFUNCTION *deffunction, const char *direction) {
  RouterPrint(WTRACE, "DFN ");
  RouterPrint(WTRACE, direction);
  defmodule *module = deffunction->header.moduleItem->module;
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

void DeffunctionUnboundReporter() {
  DEFFUNCTION *running = Data().executingDeffunction;
  RouterPrint(WERROR, "deffunction ");
  RouterPrint(WERROR, running != nullptr ? running->header.name->contents : "");
  RouterPrint(WERROR, ".\n");
}

int EvaluateDeffunctionCall(void *value, DATA_VALUE *result) {
  expr *call = GetCurrentExpression();
  return CallDeffunction(static_cast<DEFFUNCTION *>(value), call != nullptr ? call->argList : nullptr, result);
}

int CallDeffunction(DEFFUNCTION *deffunction, expr *arguments, DATA_VALUE *result) {
  DeffunctionData &data = Data();
  SetSymbolResult(result, FalseSymbol());
  SetEvaluationError(0);
  if (GetHaltExecution()) return 0;

  int oldExecuting = SetExecutingConstruct(1);
  DEFFUNCTION *previous = data.executingDeffunction;
  data.executingDeffunction = deffunction;
  IncrementEvaluationDepth();
  deffunction->executing++;
  EnterProcFrame(arguments, static_cast<int>(CountArguments(arguments)), deffunction->header.name->contents,
                 "deffunction", DeffunctionUnboundReporter);
  if (GetEvaluationError()) {
    deffunction->executing--;
    data.executingDeffunction = previous;
    DecrementEvaluationDepth();
    PeriodicCleanup(false, true);
    SetExecutingConstruct(oldExecuting);
    return 0;
  }

  if (deffunction->trace) TraceCall(deffunction, ">> ");
  ProfileFrame profile;
  StartProfile(&profile, &deffunction->profileData, ProfilingConstructs() != 0);
  defmodule *module = deffunction->header.moduleItem->module;
  defmodule *caller = CurrentModule();
  if (module != caller) SetCurrentModule(module);
  RunProcBody(module, deffunction->code, deffunction->locals, result, DeffunctionUnboundReporter);
  if (module != caller) SetCurrentModule(caller);
  EndProfile(&profile);
  if (deffunction->trace) TraceCall(deffunction, "<< ");

  SetReturnFlag(0);
  deffunction->executing--;
  LeaveProcFrame();
  data.executingDeffunction = previous;
  DecrementEvaluationDepth();
  PropagateReturnValue(result);
  PeriodicCleanup(false, true);
  SetExecutingConstruct(oldExecuting);
  return !(result->type == SYMBOL && result->value == FalseSymbol());
}
