// Run-time routines of the control-flow and variable functions, the loop
// counter stack and the list of variables bound at the top level.
#include "procedural/prcdrfun.h"

#include <cstdint>
#include <initializer_list>
#include <new>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

ProceduralFunctionData &Data() { return CurrentEngine().procedural; }

// Anything but the symbol FALSE counts as true, so (if 0 then ...) takes the first branch: 0 is an
// INTEGER, not a SYMBOL.
bool IsFalse(const DATA_VALUE &value) { return value.type == SYMBOL && value.value == CurrentFalseSymbol(); }

expr *Arguments() {
  expr *call = CurrentEngine().evaluation.currentExpression;
  return call != nullptr ? call->argList : nullptr;
}

bool Halted() { return CurrentEngine().evaluation.haltExecution != 0; }

// The value of a list of value expressions: one expression gives its own
// value, several give one new multifield of all of them.
void EvaluateValues(expr *values, DATA_VALUE *result) {
  if (values->nextArg == nullptr) {
    EvaluateExpression(values, result);
  } else {
    StoreValuesInMultifield(result, values, true);
  }
}

int LookupTopLevelVariable(symbolHashNode *name, DATA_VALUE *result) { return GetBoundVariable(name, result); }

// Undoes what BindFunction took for a binding: the install of the value and the hold on the name.
// It does not unlink the record, so callers read its next pointer beforehand.
void FreeBinding(TopLevelBinding *binding) {
  DeinstallValue(&binding->value);
  ReleaseSymbol(binding->name);
  binding->~TopLevelBinding();
  PoolReturnRecord(binding);
}

// Lowers the depth around one loop-body run; a returned value is kept alive
// at the loop's own depth and the garbage of the iteration is collected.
void AfterIteration(DATA_VALUE *result) {
  // Both loops bring the evaluation depth back to their own level before calling this. At the
  // deeper level of the body, the returned value would be propagated and the garbage collected for
  // the wrong depth.
  if (Data().returnFlag) PropagateReturnValue(result);
  Engine &engine = CurrentEngine();
  if (!PeriodicCleanupIdle(engine.atoms, engine.evaluation.evaluationDepth)) PeriodicCleanup(false, true);
}

const FunctionRow kProceduralRows[] = {
    {.name = "if", .returns = 'u', .routine = AsRoutine(IfFunction), .impl = "IfFunction"},
    {.name = "while", .returns = 'u', .routine = AsRoutine(WhileFunction), .impl = "WhileFunction"},
    {.name = "loop-for-count",
     .returns = 'u',
     .routine = AsRoutine(LoopForCountFunction),
     .impl = "LoopForCountFunction"},
    {.name = "(get-loop-count)", .returns = 'l', .routine = AsRoutine(GetLoopCount), .impl = "GetLoopCount"},
    {.name = "bind", .returns = 'u', .routine = AsRoutine(BindFunction), .impl = "BindFunction"},
    {.name = "progn", .returns = 'u', .routine = AsRoutine(PrognFunction), .impl = "PrognFunction"},
    {.name = "return", .returns = 'u', .routine = AsRoutine(ReturnFunction), .impl = "ReturnFunction"},
    {.name = "break", .returns = 'v', .routine = AsRoutine(BreakFunction), .impl = "BreakFunction"},
    {.name = "switch", .returns = 'u', .routine = AsRoutine(SwitchFunction), .impl = "SwitchFunction"},
};

}  // namespace

void RegisterProceduralFunctions() {
  RegisterFunctionRows(kProceduralRows);
  ProceduralFunctionParsers();
  for (const char *name : {"progn", "if", "while", "loop-for-count", "return", "switch"}) {
    SetFunctionFlags(name, 0, 0);
  }
  // Lets the evaluator find variables bound at the top level through GetBoundVariable.
  CurrentEngine().evaluation.lookupVariable = LookupTopLevelVariable;
}

void TeardownProceduralFunctions() {
  ProceduralFunctionData &d = Data();
  FlushBindList();
  while (d.loopCounters != nullptr) {
    LoopCounter *next = d.loopCounters->next;
    PoolReturnRecord(d.loopCounters);
    d.loopCounters = next;
  }
}

int GetReturnFlag() { return Data().returnFlag; }
void SetReturnFlag(int flag) { Data().returnFlag = flag; }
int GetBreakFlag() { return Data().breakFlag; }
void SetBreakFlag(int flag) { Data().breakFlag = flag; }

// ---------------------------------------------------------------------------
// Top-level variables

void FlushBindList() {
  ProceduralFunctionData &d = Data();
  while (d.topLevelBindings != nullptr) {
    TopLevelBinding *next = d.topLevelBindings->next;
    FreeBinding(d.topLevelBindings);
    d.topLevelBindings = next;
  }
}

// Fills in the result only on a hit and returns 1; on a miss it returns 0 and leaves the result
// untouched. The value pointer is shared with the binding and no install is made for the caller.
int GetBoundVariable(symbolHashNode *name, DATA_VALUE *result) {
  for (TopLevelBinding *b = Data().topLevelBindings; b != nullptr; b = b->next) {
    if (b->name == name) {
      result->type = b->value.type;
      result->value = b->value.value;
      result->begin = b->value.begin;
      result->end = b->value.end;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The functions

void IfFunction(DATA_VALUE *result) {
  expr *condition = Arguments();
  // Two or three arguments are counted here; any other count is reported
  // by the range check.
  bool counted = condition != nullptr && condition->nextArg != nullptr &&
                 (condition->nextArg->nextArg == nullptr || condition->nextArg->nextArg->nextArg == nullptr);
  if (!counted && CheckArgumentRange("if", 2, 3) == -1) {
    SetSymbolResult(result, CurrentFalseSymbol());
    return;
  }
  EvaluateExpression(condition, result);
  // A break or return inside the condition itself must not run either branch. The flag stays set
  // for the enclosing loop or body to act on.
  if (Data().breakFlag || Data().returnFlag) return;
  if (!IsFalse(*result)) {
    EvaluateExpression(condition->nextArg, result);
  } else if (condition->nextArg->nextArg != nullptr) {
    EvaluateExpression(condition->nextArg->nextArg, result);
  } else {
    SetSymbolResult(result, CurrentFalseSymbol());
  }
}

// Repeats the body until the condition gives FALSE, execution halts, or a break or return is
// flagged. Condition and body run one level deeper than the loop; the depth drops back only for
// AfterIteration, so that each pass can clean up its garbage. The result is FALSE unless a return
// supplied a value.
void WhileFunction(DATA_VALUE *result) {
  ProceduralFunctionData &d = Data();
  expr *condition = Arguments();
  expr *body = condition != nullptr ? condition->nextArg : nullptr;
  DATA_VALUE test;
  IncrementEvaluationDepth();
  EvaluateExpression(condition, &test);
  while (!IsFalse(test) && !GetHaltExecution() && !d.breakFlag && !d.returnFlag) {
    EvaluateExpression(body, result);
    DecrementEvaluationDepth();
    AfterIteration(result);
    IncrementEvaluationDepth();
    if (d.breakFlag || d.returnFlag) break;
    EvaluateExpression(condition, &test);
  }
  DecrementEvaluationDepth();
  // The break is used up here, so it ends only the innermost loop. The return flag stays set and
  // stops the loops around this one too.
  d.breakFlag = 0;
  if (!d.returnFlag) SetSymbolResult(result, CurrentFalseSymbol());
}

void LoopForCountFunction(DATA_VALUE *result) {
  ProceduralFunctionData &d = Data();
  // Pushed before the range is evaluated: (get-loop-count) calls in the
  // range of a nested loop count this record as depth 0.
  auto *counter = PoolGetRecord<LoopCounter>();
  counter->count = 0;
  counter->next = d.loopCounters;
  d.loopCounters = counter;
  auto pop = [&]() {
    // Taking the head from this record is right because nested loops have popped theirs by now.
    // The early exits must call this too, or the record would stay on the stack.
    d.loopCounters = counter->next;
    PoolReturnRecord(counter);
  };
  DATA_VALUE range;
  if (!CheckArgumentType("loop-for-count", 1, INTEGER, &range)) {
    pop();
    SetSymbolResult(result, CurrentFalseSymbol());
    return;
  }
  // Read out now, because the next check reuses range for the end value.
  int32_t start = ValueToInteger(range.value);
  if (!CheckArgumentType("loop-for-count", 2, INTEGER, &range)) {
    pop();
    SetSymbolResult(result, CurrentFalseSymbol());
    return;
  }
  int32_t end = ValueToInteger(range.value);
  expr *body = ArgumentExpression(3);
  counter->count = start;
  int &depth = CurrentEngine().evaluation.evaluationDepth;
  // The range is inclusive: 3 to 5 runs the body with 3, 4 and 5, and an end below the start does
  // not run it at all.
  while (end >= counter->count && !Halted() && !d.breakFlag && !d.returnFlag) {
    ++depth;
    EvaluateExpression(body, result);
    --depth;
    AfterIteration(result);
    if (d.breakFlag || d.returnFlag) break;
    // Stopping at the end itself keeps an end of the largest integer from
    // overflowing the counter.
    if (counter->count == end) break;
    counter->count++;
  }
  d.breakFlag = 0;
  if (!d.returnFlag) SetSymbolResult(result, CurrentFalseSymbol());
  pop();
}

// The argument says how many loops to step outward: 0 is the innermost. With an inner counter at 2
// and an outer one at 7, depth 1 gives 7. A depth beyond the outermost loop, or an argument that
// is not an integer constant, gives 0.
long GetLoopCount() {
  expr *argument = Arguments();
  if (argument == nullptr || argument->type != INTEGER) return 0;
  int32_t depth = ValueToInteger(argument->value);
  LoopCounter *counter = Data().loopCounters;
  for (; depth > 0 && counter != nullptr; depth--) counter = counter->next;
  return counter != nullptr ? counter->count : 0;
}

void BindFunction(DATA_VALUE *result) {
  ProceduralFunctionData &d = Data();
  SetSymbolResult(result, CurrentFalseSymbol());
  expr *variable = Arguments();
  if (variable == nullptr) return;
  expr *values = variable->nextArg;

  // A global goes through the installed hook, whose last argument is true when there are no
  // values. In that case, and without a hook, the result remains FALSE.
  if (variable->type == DEFGLOBAL_PTR) {
    if (d.assignGlobal == nullptr) return;
    DATA_VALUE fresh;
    SetSymbolResult(&fresh, CurrentFalseSymbol());
    if (values != nullptr) EvaluateValues(values, &fresh);
    d.assignGlobal(variable->value, &fresh, values == nullptr);
    if (values != nullptr) {
      result->type = fresh.type;
      result->value = fresh.value;
      result->begin = fresh.begin;
      result->end = fresh.end;
    }
    return;
  }

  DATA_VALUE nameValue;
  EvaluateExpression(variable, &nameValue);
  if (nameValue.type != SYMBOL) return;
  auto *name = static_cast<symbolHashNode *>(nameValue.value);
  TopLevelBinding **link = &d.topLevelBindings;
  while (*link != nullptr && (*link)->name != name) link = &(*link)->next;

  // A bind without values removes the variable, and removing one that does not exist is no error.
  // The result is FALSE either way.
  if (values == nullptr) {
    if (*link != nullptr) {
      TopLevelBinding *binding = *link;
      *link = binding->next;
      FreeBinding(binding);
    }
    return;
  }
  DATA_VALUE fresh;
  EvaluateValues(values, &fresh);
  // Install before releasing the old value: they may be one multifield.
  InstallValue(&fresh);
  if (*link != nullptr) {
    DeinstallValue(&(*link)->value);
  } else {
    // The name is retained for as long as the record lives; FreeBinding gives it up again.
    auto *binding = PoolGetRecord<TopLevelBinding>();
    new (binding) TopLevelBinding();
    binding->name = name;
    RetainSymbol(name);
    binding->next = nullptr;
    *link = binding;
  }
  (*link)->value.type = fresh.type;
  (*link)->value.value = fresh.value;
  (*link)->value.begin = fresh.begin;
  (*link)->value.end = fresh.end;
  result->type = fresh.type;
  result->value = fresh.value;
  result->begin = fresh.begin;
  result->end = fresh.end;
}

// Runs the actions in order and gives the value of the last one run, or FALSE when there are none
// or execution halts. Break and return flags end the sequence but stay set, because the enclosing
// loop or body has to see them.
void PrognFunction(DATA_VALUE *result) {
  ProceduralFunctionData &d = Data();
  SetSymbolResult(result, CurrentFalseSymbol());
  for (expr *action = Arguments(); action != nullptr && !Halted(); action = action->nextArg) {
    EvaluateExpression(action, result);
    if (d.breakFlag || d.returnFlag) break;
  }
  if (Halted()) SetSymbolResult(result, CurrentFalseSymbol());
}

void ReturnFunction(DATA_VALUE *result) {
  expr *argument = Arguments();
  if (argument != nullptr) {
    EvaluateExpression(argument, result);
  } else {
    result->type = RVOID;
    result->value = CurrentFalseSymbol();
  }
  // Set only after the argument is evaluated. With the flag already up, a progn inside the
  // argument would stop after its first action and a loop there would not run at all.
  Data().returnFlag = 1;
}

void BreakFunction() { Data().breakFlag = 1; }

// After the selector the arguments come in pairs of case value and action, so the loop advances
// two nodes at a time. The first match wins and later cases are not evaluated. No match, or an
// error in the selector or a case value, gives FALSE.
void SwitchFunction(DATA_VALUE *result) {
  SetSymbolResult(result, CurrentFalseSymbol());
  expr *selector = Arguments();
  if (selector == nullptr) return;
  DATA_VALUE key;
  if (EvaluateExpression(selector, &key) != 0) return;
  for (expr *caseValue = selector->nextArg; caseValue != nullptr && caseValue->nextArg != nullptr;
       caseValue = caseValue->nextArg->nextArg) {
    // An RVOID node marks the default case. It matches at once, so cases placed after it are not
    // reached.
    if (caseValue->type == RVOID) {
      EvaluateExpression(caseValue->nextArg, result);
      return;
    }
    DATA_VALUE candidate;
    if (EvaluateExpression(caseValue, &candidate) != 0) return;
    // Types must agree before values are compared, so the integer 1 does not match the float 1.0.
    if (candidate.type != key.type) continue;
    // Atoms are interned, so equal ones share a pointer. Multifields are compared by the contents
    // of their ranges instead, since equal ones can be separate segments.
    bool same = (key.type == MULTIFIELD) ? RangesEqual(&candidate, &key) != 0 : candidate.value == key.value;
    if (same) {
      EvaluateExpression(caseValue->nextArg, result);
      return;
    }
  }
}
