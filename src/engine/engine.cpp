// The run loop, the focus stack, breakpoints, run hooks and their commands.
#include "engine/engine.h"

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"
#include "rules/network.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"
#include "toplevel/watch.h"

namespace {

// Both accessors go through CurrentEngine() on each call, so the focus stack, hooks and flags
// belong to whichever engine is current. A reference kept in a local stays tied to the engine that
// was current when it was taken.
RuleRunData &Data() { return CurrentEngine().ruleRun; }
WatchData &Watch() { return CurrentEngine().watch; }

// The activation slot follows the binds of a partial match that has one.
void SetBasisActivation(partialMatch *m, activation *a) { m->binds[m->bindCount].theValue = a; }

const char *RuleName(const defrule *rule) { return rule->header.name->contents; }

// Returns null both when the defrule construct type is not registered and when its find routine
// knows no such rule, so callers treat the two alike.
defrule *FindRule(const char *name) {
  constructType *kind = FindConstructType("defrule");
  return kind == nullptr ? nullptr : static_cast<defrule *>(kind->find(name));
}

// The returns letter has to agree with the signature of the routine: 'v' goes with void, 'b' with
// the int of FocusCommand, 'w' with a symbolHashNode pointer, and 'm' with a routine that fills a
// DATA_VALUE.
const FunctionRow kRunRows[] = {
    {.name = "run", .returns = 'v', .routine = AsRoutine(RunCommand), .impl = "RunCommand", .restrictions = "*1i"},
    {.name = "halt", .returns = 'v', .routine = AsRoutine(HaltCommand), .impl = "HaltCommand", .restrictions = "00"},
    {.name = "focus", .returns = 'b', .routine = AsRoutine(FocusCommand), .impl = "FocusCommand",
     .restrictions = "1*w"},
    {.name = "clear-focus-stack", .returns = 'v', .routine = AsRoutine(ClearFocusStackCommand),
     .impl = "ClearFocusStackCommand", .restrictions = "00"},
    {.name = "get-focus-stack", .returns = 'm', .routine = AsRoutine(GetFocusStackCommand),
     .impl = "GetFocusStackCommand", .restrictions = "00"},
    {.name = "pop-focus", .returns = 'w', .routine = AsRoutine(PopFocusCommand), .impl = "PopFocusCommand",
     .restrictions = "00"},
    {.name = "get-focus", .returns = 'w', .routine = AsRoutine(GetFocusCommand), .impl = "GetFocusCommand",
     .restrictions = "00"},
    {.name = "list-focus-stack", .returns = 'v', .routine = AsRoutine(ListFocusStackCommand),
     .impl = "ListFocusStackCommand", .restrictions = "00"},
    {.name = "set-break", .returns = 'v', .routine = AsRoutine(SetBreakCommand), .impl = "SetBreakCommand",
     .restrictions = "11w"},
    {.name = "remove-break", .returns = 'v', .routine = AsRoutine(RemoveBreakCommand), .impl = "RemoveBreakCommand",
     .restrictions = "*1w"},
    {.name = "show-breaks", .returns = 'v', .routine = AsRoutine(ShowBreaksCommand), .impl = "ShowBreaksCommand",
     .restrictions = "01w"},
    {.name = "matches", .returns = 'v', .routine = AsRoutine(MatchesCommand), .impl = "MatchesCommand",
     .restrictions = "11w"},
};

// Calls the hooks in list order. Run calls this after each firing, and once when nothing fired, so
// hooks run at least once per run that gets started.
void CallRunHooks() {
  for (callFunctionItem *hook = Data().runHooks; hook != nullptr; hook = hook->next) hook->func();
}

// Instances join the statistics once the object system exists.
long CountInstances() { return 0; }

// Integer mean rounded to nearest, halves upward, for sums that are not negative. A sum of 7 over
// 2 samples gives (14 + 2) / 4 = 4, and 5 over 4 gives (10 + 4) / 8 = 1. The caller must pass at
// least one sample.
long RoundedMean(long sum, long samples) { return (2 * sum + samples) / (2 * samples); }

// Raises the basis count of each entity bound in the basis, so the actions can go on reading facts
// they retract themselves. Binds without a match or an entity are skipped. ReleaseBasis must undo
// exactly these increments.
void ProtectBasis(partialMatch *basis) {
  for (unsigned i = 0; i < basis->bindCount; i++) {
    alphaMatch *bind = basis->binds[i].theMatch;
    if (bind != nullptr && bind->entity != nullptr) bind->entity->theInfo->incrementBasisCount(bind->entity);
  }
}

// Walks the binds under the same tests as ProtectBasis, so that each increment is matched by one
// decrement.
void ReleaseBasis(partialMatch *basis) {
  for (unsigned i = 0; i < basis->bindCount; i++) {
    // A basis blocked by the actions holds a blocker in its last bind that
    // was never protected.
    if (i + 1 == basis->bindCount && basis->isBlocked) break;
    alphaMatch *bind = basis->binds[i].theMatch;
    if (bind != nullptr && bind->entity != nullptr) bind->entity->theInfo->decrementBasisCount(bind->entity);
  }
}

// The one firing of a run: the activation is already off its agenda.
void FireActivation(activation *a, long firing) {
  RuleRunData &data = Data();
  // Rule and basis are taken out first because they are used throughout the firing, while the
  // activation itself is given up by DropActivation near the end.
  defrule *rule = a->rule;
  partialMatch *basis = a->basis;
  if (rule->watchFirings) {
    char number[32];
    std::snprintf(number, sizeof number, "FIRE %4ld ", firing);
    RouterPrint(WTRACE, number);
    RouterPrint(WTRACE, RuleName(rule));
    RouterPrint(WTRACE, ": ");
    WritePartialMatch(WTRACE, basis);
    RouterPrint(WTRACE, "\n");
  }
  // The basis stops pointing at this activation before the actions run, so code that reaches the
  // activation through its basis no longer finds the one being fired.
  SetBasisActivation(basis, nullptr);
  // While busy is set, the match is in use by the firing. It has to be cleared before the garbage
  // flush below, or the basis would be kept.
  basis->busy = 1;
  Engine &engine = CurrentEngine();
  EvaluationData &evaluation = engine.evaluation;
  NetworkData &network = engine.network;
  // The bindings in force before the firing are saved and put back after the actions, so an
  // evaluation that surrounds the run gets its own context again.
  partialMatch *savedLeft = network.globalLHSBinds;
  partialMatch *savedRight = network.globalRHSBinds;
  network.globalLHSBinds = basis;
  network.globalRHSBinds = nullptr;
  ProtectBasis(basis);

  // Set for the length of the actions, so code called from them can ask which rule is running and
  // which logical join supports it. The logical join is cleared after the actions, but
  // executingRule stays until Run ends, so run hooks can still read it.
  data.executingRule = rule;
  data.theLogicalJoin = rule->logicalJoin;
  ++evaluation.evaluationDepth;
  // Cleared here and again after the actions, so an evaluation error neither enters the firing
  // from outside nor carries over into the next one. Stopping the run is left to haltExecution and
  // haltRules.
  evaluation.evaluationError = 0;
  rule->isExecuting = 1;
  DATA_VALUE result;
  // Asserts may wait while the actions run; they are matched before the
  // firing ends.
  int assertsMayWait = network.assertsMayWait;
  // An actionsQuiet of 2 rules out waiting without asking ActionsLetAssertsWait. The earlier
  // setting is kept in a local and restored afterwards.
  network.assertsMayWait = rule->actionsQuiet != 2 && ActionsLetAssertsWait(rule) ? 1 : 0;
  RunProcBody(RuleModule(rule), rule->actions, rule->localVarCount, &result, nullptr);
  // Waiting facts are matched while the logical join and the left bindings are still those of this
  // rule, since both are reset just below.
  if (network.factsWaiting) MatchWaitingAsserts();
  network.assertsMayWait = assertsMayWait;
  rule->isExecuting = 0;
  evaluation.evaluationError = 0;
  --evaluation.evaluationDepth;
  data.theLogicalJoin = nullptr;
  network.globalLHSBinds = savedLeft;
  network.globalRHSBinds = savedRight;

  // A haltExecution is reported for any rule, but a plain haltRules stop only when the rule's
  // firings are being watched.
  if (evaluation.haltExecution || (data.haltRules && rule->watchFirings)) {
    PrintErrorTag(Tag::PRCCODE, 4, false);
    RouterPrint(WERROR, "Execution halted during the actions of defrule ");
    RouterPrint(WERROR, RuleName(rule));
    RouterPrint(WERROR, ".\n");
  }
  basis->busy = 0;
  ReleaseBasis(basis);
  // The activation was unlinked by Run before the firing, so this gives up the activation without
  // taking it off an agenda again.
  DropActivation(a, false, false);
  // Matches the actions retracted were kept while the firing could still
  // read them; the basis among them goes now that busy is clear.
  FlushGarbageMatches();
  PeriodicCleanup(false, true);
}

// Pushes without checking for a repeated module, tracing or setting focusChanged; Focus does all
// of that. The module's defrule data is looked up once here and kept in the entry for
// NextActivationToFire.
void PushFocus(defmodule *module) {
  auto *entry = PoolGetRecord<focus>();
  entry->theModule = module;
  entry->theDefruleModule = GetDefruleModule(module);
  entry->next = Data().currentFocus;
  Data().currentFocus = entry;
}

}  // namespace

void InitializeRuleRun() { RegisterFunctionRows(kRunRows); }

// Returns the focus entries straight to the pool instead of calling PopFocus, so teardown prints
// no trace and does not touch the current module. Each next pointer is read before its entry is
// returned.
void TeardownRuleRun() {
  RuleRunData &data = Data();
  while (data.currentFocus != nullptr) {
    focus *next = data.currentFocus->next;
    PoolReturnRecord(data.currentFocus);
    data.currentFocus = next;
  }
  DeallocateCallList(data.runHooks);
  data.runHooks = nullptr;
}

// Fires activations until the agenda runs dry, the limit is used up, or a halt or breakpoint stops
// it, and returns the number fired. A negative limit means no limit. A call made while a run is in
// progress, for example from a rule's actions, returns 0 at once.
long Run(long limit) {
  RuleRunData &data = Data();
  if (data.running) return 0;
  data.running = 1;
  bool statistics = Watch().statistics != 0;
  long factSum = 0, factMax = 0, instanceSum = 0, instanceMax = 0, activationSum = 0, activationMax = 0;
  if (statistics) {
    // The state before the first firing counts as a sample of its own, which is why the means
    // below divide by fired + 1.
    factSum = factMax = CountFacts();
    instanceSum = instanceMax = CountInstances();
    activationSum = activationMax = CountActivations();
  }
  // The halt flag is cleared only at the outermost level. Inside another evaluation it may be
  // stopping that evaluation, so it is left alone.
  if (GetEvaluationDepth() == 0) SetHaltExecution(0);
  data.haltRules = 0;

  long fired = 0;
  const EvaluationData &evaluation = CurrentEngine().evaluation;
  ProceduralFunctionData &procedural = CurrentEngine().procedural;
  const FactData &factData = CurrentEngine().facts;
  activation *next = NextActivationToFire();
  while (next != nullptr && limit != 0 && !data.haltRules && !evaluation.haltExecution) {
    // Taken off the agenda before it fires, so the actions see an agenda without it and the next
    // lookup cannot return it again.
    UnlinkActivation(next);
    fired++;
    // Read before the firing, which drops the activation; the rule is needed afterwards for the
    // return check.
    defrule *rule = next->rule;
    FireActivation(next, fired);
    if (statistics) {
      long facts = factData.numberOfFacts;
      long instances = CountInstances();
      long activations = CountActivations();
      factSum += facts;
      instanceSum += instances;
      activationSum += activations;
      if (facts > factMax) factMax = facts;
      if (instances > instanceMax) instanceMax = instances;
      if (activations > activationMax) activationMax = activations;
    }
    // Saliences are refreshed before the next activation is chosen, so the choice already reflects
    // values the last firing changed.
    if (GetSalienceEvaluation() == EVERY_CYCLE) RefreshAgendaSaliences(nullptr);
    CallRunHooks();
    // A return in the actions takes the rule's module off the focus stack. The actions may have
    // focused elsewhere meanwhile, so the module is removed by name wherever it lies, not by
    // popping the top. The flag is cleared so it counts once.
    if (procedural.returnFlag) {
      RemoveFocus(RuleModule(rule));
      procedural.returnFlag = 0;
    }
    next = NextActivationToFire();
    // Only a positive limit counts down. A limit of 2 goes to 1 and then 0, which ends the loop
    // and prints the limit message; -1 never reaches 0.
    if (limit > 0) limit--;
    // Breakpoints are tested on the activation that would come next, never on the first one of a
    // run. A new run therefore fires the rule it stopped at instead of breaking on it again.
    if (next != nullptr && next->rule->hasBreak) {
      data.haltRules = 1;
      RouterPrint(WDIALOG, "Breaking on rule ");
      RouterPrint(WDIALOG, RuleName(next->rule));
      RouterPrint(WDIALOG, ".\n");
    }
  }
  if (fired == 0) CallRunHooks();
  if (limit == 0) RouterPrint(WDIALOG, "rule firing limit reached\n");
  data.executingRule = nullptr;
  data.haltRules = 0;
  if (statistics) {
    char line[128];
    std::snprintf(line, sizeof line, "%ld rules fired\n", fired);
    RouterPrint(WDIALOG, line);
    long samples = fired + 1;
    std::snprintf(line, sizeof line, "%ld mean number of facts (%ld maximum).\n", RoundedMean(factSum, samples),
                  factMax);
    RouterPrint(WDIALOG, line);
    std::snprintf(line, sizeof line, "%ld mean number of instances (%ld maximum).\n",
                  RoundedMean(instanceSum, samples), instanceMax);
    RouterPrint(WDIALOG, line);
    std::snprintf(line, sizeof line, "%ld mean number of activations (%ld maximum).\n",
                  RoundedMean(activationSum, samples), activationMax);
    RouterPrint(WDIALOG, line);
  }
  // The current module is brought in line with the top of the focus stack, since actions or hooks
  // may have changed it. With an empty stack it stays as it is.
  if (data.currentFocus != nullptr && data.currentFocus->theModule != CurrentModule()) {
    SetCurrentModule(data.currentFocus->theModule);
  }
  data.running = 0;
  return fired;
}

// Returns the head of the focused module's agenda without unlinking it, or null when nothing is
// left. It changes the stack on the way: an empty stack first gets MAIN, and modules with no
// activations are popped until one has some.
activation *NextActivationToFire() {
  RuleRunData &data = Data();
  if (data.currentFocus == nullptr) {
    defmodule *main = LookupModule("MAIN");
    if (main == nullptr) return nullptr;
    Focus(main);
  }
  while (data.currentFocus != nullptr &&
         (data.currentFocus->theDefruleModule == nullptr || data.currentFocus->theDefruleModule->agenda == nullptr)) {
    PopFocus();
  }
  return data.currentFocus == nullptr ? nullptr : data.currentFocus->theDefruleModule->agenda;
}

// Makes the module current even when it is already on top of the stack, but pushes nothing in that
// case. Only the top is compared, so a module may appear more than once: A, then B, then A again
// gives three entries.
void Focus(defmodule *module) {
  if (module == nullptr) return;
  RuleRunData &data = Data();
  SetCurrentModule(module);
  if (data.currentFocus != nullptr && data.currentFocus->theModule == module) return;
  if (Watch().focus) {
    RouterPrint(WTRACE, "==> Focus ");
    RouterPrint(WTRACE, ModuleName(module));
    if (data.currentFocus != nullptr) {
      RouterPrint(WTRACE, " from ");
      RouterPrint(WTRACE, ModuleName(data.currentFocus->theModule));
    }
    RouterPrint(WTRACE, "\n");
  }
  PushFocus(module);
  data.focusChanged = 1;
}

// Removes the entry nearest the top that belongs to the module; deeper repeats stay. A module that
// is not on the stack changes nothing, not even focusChanged.
void RemoveFocus(defmodule *module) {
  RuleRunData &data = Data();
  focus *previous = nullptr;
  focus *entry = data.currentFocus;
  while (entry != nullptr && entry->theModule != module) {
    previous = entry;
    entry = entry->next;
  }
  if (entry == nullptr) return;
  bool wasTop = previous == nullptr;
  if (wasTop) {
    data.currentFocus = entry->next;
  } else {
    previous->next = entry->next;
  }
  PoolReturnRecord(entry);
  if (Watch().focus) {
    RouterPrint(WTRACE, "<== Focus ");
    RouterPrint(WTRACE, ModuleName(module));
    if (wasTop && data.currentFocus != nullptr) {
      RouterPrint(WTRACE, " to ");
      RouterPrint(WTRACE, ModuleName(data.currentFocus->theModule));
    }
    RouterPrint(WTRACE, "\n");
  }
  // The current module follows only when the top was removed and another entry remains. Removing a
  // deeper entry, or the last one, leaves it unchanged.
  if (wasTop && data.currentFocus != nullptr) SetCurrentModule(data.currentFocus->theModule);
  data.focusChanged = 1;
}

// RemoveFocus searches from the top, so passing the top's own module removes exactly that entry,
// with the usual trace and module switch.
defmodule *PopFocus() {
  RuleRunData &data = Data();
  if (data.currentFocus == nullptr) return nullptr;
  defmodule *module = data.currentFocus->theModule;
  RemoveFocus(module);
  return module;
}

void ClearFocusStack() {
  while (Data().currentFocus != nullptr) PopFocus();
}

defmodule *CurrentFocus() {
  focus *top = Data().currentFocus;
  return top == nullptr ? nullptr : top->theModule;
}

// The stack is empty when MAIN is focused, so MAIN is always pushed anew and focusChanged is set.
void ResetFocusStack() {
  ClearFocusStack();
  defmodule *main = LookupModule("MAIN");
  if (main != nullptr) Focus(main);
}

// One named rule may be a chain of disjuncts, each with its own flag. Run tests the flag of the
// disjunct about to fire, so all of them must be marked.
void SetBreak(defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) d->hasBreak = 1;
}

// Goes through the whole chain even after finding a flag, so no disjunct keeps one, and reports
// whether any had been set.
bool RemoveBreak(defrule *rule) {
  bool had = false;
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->hasBreak) had = true;
    d->hasBreak = 0;
  }
  return had;
}

void RemoveAllBreaks() {
  constructType *kind = FindConstructType("defrule");
  int index = kind == nullptr ? -1 : ConstructModuleItemIndex(kind);
  // A negative index means the defrule construct is not available, so there are no rules to visit.
  if (index < 0) return;
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = GetNextDefmodule(m)) {
    defmoduleItemHeader *header = ItemHeaderOf(m, index);
    if (header == nullptr) continue;
    // The cast relies on the construct header lying at the start of defrule.
    for (constructBase *c = header->first; c != nullptr; c = c->next) RemoveBreak(reinterpret_cast<defrule *>(c));
  }
}

bool HasBreak(const defrule *rule) {
  for (const defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->hasBreak) return true;
  }
  return false;
}

defrule *GetExecutingRule() { return Data().executingRule; }
joinNode *GetLogicalJoin() { return Data().theLogicalJoin; }
int GetFocusChanged() { return Data().focusChanged; }
void SetFocusChanged(int flag) { Data().focusChanged = flag; }
int GetHaltRules() { return Data().haltRules; }
void SetHaltRules(int flag) { Data().haltRules = flag; }

// Hooks sit in one list under their name and priority; the name is what UnregisterRunHook later
// searches for. The result is always 1.
int RegisterRunHook(const char *name, void (*routine)(), int priority) {
  Data().runHooks = AddToCallList(name, priority, routine, Data().runHooks);
  return 1;
}

bool UnregisterRunHook(const char *name) {
  int found = 0;
  Data().runHooks = RemoveFromCallList(name, Data().runHooks, &found);
  return found != 0;
}

// ----------------------------------------------------------------- commands

void RunCommand() {
  if (CheckArgumentRange("run", 0, 1) < 0) return;
  // Without an argument the limit stays -1, meaning no limit. An argument of 0 fires nothing and
  // prints the limit message.
  long limit = -1;
  if (ArgumentCount() == 1) {
    DATA_VALUE value;
    if (!CheckArgumentType("run", 1, INTEGER, &value)) return;
    limit = ValueToInteger(value.value);
  }
  Run(limit);
}

// Only sets a flag, which Run tests between firings, so the remaining actions of the current rule
// still run. Run clears the flag when it starts, so a halt given outside a run does not affect the
// next one.
void HaltCommand() {
  if (CheckArgumentCount("halt", EXACTLY, 0) < 0) return;
  Data().haltRules = 1;
}

int FocusCommand() {
  if (CheckArgumentCount("focus", AT_LEAST, 1) < 0) return 0;
  // Arguments are pushed last to first so that the first ends on top: focus A B puts B down, then
  // A over it, and A's rules fire first. A bad argument stops the loop, and modules already pushed
  // stay on the stack.
  for (int position = ArgumentCount(); position >= 1; position--) {
    DATA_VALUE value;
    if (!CheckArgumentType("focus", position, SYMBOL, &value)) return 0;
    const char *name = ValueToString(value.value);
    defmodule *module = LookupModule(name);
    if (module == nullptr) {
      ReportItemNotFound("defmodule", name);
      return 0;
    }
    Focus(module);
  }
  return 1;
}

void ClearFocusStackCommand() {
  if (CheckArgumentCount("clear-focus-stack", EXACTLY, 0) < 0) return;
  ClearFocusStack();
}

// Lists module names from the top of the stack down. The entries are counted first because the
// multifield is created at its final size. An empty stack gives begin 0 and end -1, the form of an
// empty range.
void GetFocusStack(DATA_VALUE *result) {
  long count = 0;
  for (focus *f = Data().currentFocus; f != nullptr; f = f->next) count++;
  multifield *list = NewEphemeralMultifield(count);
  long i = 0;
  for (focus *f = Data().currentFocus; f != nullptr; f = f->next, i++) {
    SetMFType(list, i, SYMBOL);
    SetMFValue(list, i, f->theModule->name);
  }
  result->type = MULTIFIELD;
  result->value = list;
  result->begin = 0;
  result->end = static_cast<int32_t>(count - 1);
}

void GetFocusStackCommand(DATA_VALUE *result) {
  if (CheckArgumentCount("get-focus-stack", EXACTLY, 0) < 0) {
    SetEmptyMultifieldResult(result);
    return;
  }
  GetFocusStack(result);
}

symbolHashNode *PopFocusCommand() {
  if (CheckArgumentCount("pop-focus", EXACTLY, 0) < 0) return FalseSymbol();
  defmodule *module = PopFocus();
  return module == nullptr ? FalseSymbol() : module->name;
}

symbolHashNode *GetFocusCommand() {
  if (CheckArgumentCount("get-focus", EXACTLY, 0) < 0) return FalseSymbol();
  defmodule *module = CurrentFocus();
  return module == nullptr ? FalseSymbol() : module->name;
}

void ListFocusStackCommand() {
  if (CheckArgumentCount("list-focus-stack", EXACTLY, 0) < 0) return;
  for (focus *f = Data().currentFocus; f != nullptr; f = f->next) {
    RouterPrint(WDISPLAY, ModuleName(f->theModule));
    RouterPrint(WDISPLAY, "\n");
  }
}

void SetBreakCommand() {
  const char *name = ConstructNameArgument("set-break", "defrule name");
  if (name == nullptr) return;
  defrule *rule = FindRule(name);
  if (rule == nullptr) {
    ReportItemNotFound("defrule", name);
    return;
  }
  SetBreak(rule);
}

void RemoveBreakCommand() {
  if (CheckArgumentRange("remove-break", 0, 1) < 0) return;
  // With no argument the command clears every rule in every module and prints nothing, whether or
  // not any breakpoint was set.
  if (ArgumentCount() == 0) {
    RemoveAllBreaks();
    return;
  }
  const char *name = ConstructNameArgument("remove-break", "defrule name");
  if (name == nullptr) return;
  defrule *rule = FindRule(name);
  if (rule == nullptr) {
    ReportItemNotFound("defrule", name);
    return;
  }
  if (!RemoveBreak(rule)) {
    RouterPrint(WERROR, "Rule ");
    RouterPrint(WERROR, name);
    RouterPrint(WERROR, " does not have a breakpoint set.\n");
  }
}

void ShowBreaksCommand() {
  if (CheckArgumentRange("show-breaks", 0, 1) < 0) return;
  // Without an argument the current module is listed. A value that is no symbol and a symbol that
  // names no module end in the same argument error.
  defmodule *module = CurrentModule();
  if (ArgumentCount() == 1) {
    DATA_VALUE value;
    RtnUnknown(1, &value);
    module = value.type == SYMBOL ? LookupModule(ValueToString(value.value)) : nullptr;
    if (module == nullptr) {
      ReportArgumentType("show-breaks", 1, "defmodule name");
      SetEvaluationError(1);
      return;
    }
  }
  constructType *kind = FindConstructType("defrule");
  int index = kind == nullptr ? -1 : ConstructModuleItemIndex(kind);
  defmoduleItemHeader *header = index < 0 ? nullptr : ItemHeaderOf(module, index);
  if (header == nullptr) return;
  for (constructBase *c = header->first; c != nullptr; c = c->next) {
    // HasBreak looks along the disjunct chain, so a flag on a later disjunct is enough to list the
    // rule.
    if (HasBreak(reinterpret_cast<defrule *>(c))) {
      RouterPrint(WDISPLAY, c->name->contents);
      RouterPrint(WDISPLAY, "\n");
    }
  }
}

namespace {

// The joins that read patterns from the first join of the chain ending at
// join (walking parents until stop), in join order; a join that closes a
// negated group contributes the joins of its group instead.
void CollectPatternJoins(joinNode *join, joinNode *stop, joinNode **out, int *count, int capacity) {
  if (join == nullptr || join == stop) return;
  // The parent is visited first, which puts the joins in pattern order although the walk starts at
  // the last one.
  CollectPatternJoins(join->parent, stop, out, count, capacity);
  if (join->entersFromJoin) {
    // A group's own chain leads back to the join before the group. Stopping there keeps the
    // earlier patterns, collected just above, from being taken twice.
    CollectPatternJoins(static_cast<joinNode *>(join->rightInput), join->parent, out, count, capacity);
  } else if (*count < capacity) {
    out[(*count)++] = join;
  }
}

// Must follow the same path as CollectPatternJoins, because its result sizes the array that one
// fills. Two plain joins followed by one that closes a group of two give 2 + 2 = 4; the closing
// join itself is not counted.
int CountPatternJoins(joinNode *join, joinNode *stop) {
  if (join == nullptr || join == stop) return 0;
  int count = CountPatternJoins(join->parent, stop);
  return count + (join->entersFromJoin ? CountPatternJoins(static_cast<joinNode *>(join->rightInput), join->parent) : 1);
}

// Prints one line per match, or " None" when nothing was printed; false
// when execution is being halted.
template <typename Filter> bool ListMatches(partialMatch *list, Filter accept) {
  bool any = false;
  for (partialMatch *m = list; m != nullptr; m = m->next) {
    // The halt flag is tested before each match, so a long listing can be interrupted. Stopping
    // this way skips the " None" line.
    if (GetHaltExecution()) return false;
    if (!accept(m)) continue;
    WritePartialMatch(WDISPLAY, m);
    RouterPrint(WDISPLAY, "\n");
    any = true;
  }
  if (!any) RouterPrint(WDISPLAY, " None\n");
  return true;
}

// Prints the matches of each pattern, then the partial matches of each join from the second on. A
// disjunct without a last join prints nothing and counts as success; false means the listing was
// halted.
bool ListDisjunctMatches(defrule *disjunct) {
  joinNode *last = disjunct->lastJoin;
  if (last == nullptr) return true;
  int patterns = CountPatternJoins(last, nullptr);
  // At least one slot is requested even with no patterns, and the same size expression has to be
  // used when the block is returned to the pool.
  auto *joins = static_cast<joinNode **>(PoolGet(sizeof(joinNode *) * static_cast<size_t>(patterns > 0 ? patterns : 1)));
  int count = 0;
  CollectPatternJoins(last, nullptr, joins, &count, patterns);
  bool going = true;
  char line[64];
  for (int i = 0; i < count && going; i++) {
    std::snprintf(line, sizeof line, "Matches for Pattern %d\n", i + 1);
    RouterPrint(WDISPLAY, line);
    // The cast holds because the collected joins do not enter from a join, so their right input is
    // a pattern node. A join without one is listed as having no matches.
    auto *node = static_cast<patternNodeHeader *>(joins[i]->rightInput);
    going = ListMatches(node == nullptr ? nullptr : node->alphaMemory, [](partialMatch *) { return true; });
  }
  PoolReturn(joins, sizeof(joinNode *) * static_cast<size_t>(patterns > 0 ? patterns : 1));
  if (!going) return false;
  int depth = last->depth;
  // Indexed directly by join depth, hence one slot more than the depth; slot 0 stays unused. The
  // walk runs from last join to first, and the array lets the listing go the other way.
  auto *chain = static_cast<joinNode **>(PoolGet(sizeof(joinNode *) * static_cast<size_t>(depth + 1)));
  for (joinNode *j = last; j != nullptr; j = j->parent) {
    if (j->depth >= 1 && j->depth <= depth) chain[j->depth] = j;
  }
  // Starts at 2 because a single CE is no combination. Blocked matches are filtered out, and a
  // depth of 1 prints no such section.
  for (int j = 2; j <= depth && going; j++) {
    std::snprintf(line, sizeof line, "Partial matches for CEs 1 - %d\n", j);
    RouterPrint(WDISPLAY, line);
    going = ListMatches(chain[j]->betaMemory, [](partialMatch *m) { return !m->isBlocked; });
  }
  // Reached after a halted listing too, so the array goes back to the pool either way.
  PoolReturn(chain, sizeof(joinNode *) * static_cast<size_t>(depth + 1));
  return going;
}

}  // namespace

void MatchesCommand() {
  const char *name = ConstructNameArgument("matches", "defrule name");
  if (name == nullptr) return;
  defrule *rule = FindRule(name);
  if (rule == nullptr) {
    ReportItemNotFound("defrule", name);
    return;
  }
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (!ListDisjunctMatches(d)) return;
  }
  RouterPrint(WDISPLAY, "Activations\n");
  bool any = false;
  for (activation *a = NextActivation(nullptr); a != nullptr; a = a->next) {
    if (GetHaltExecution()) return;
    // Compares the name nodes and not the rule pointers, so activations of any disjunct sharing
    // the name are listed, not just those of the first.
    if (a->rule->header.name != rule->header.name) continue;
    WritePartialMatch(WDISPLAY, a->basis);
    RouterPrint(WDISPLAY, "\n");
    any = true;
  }
  if (!any) RouterPrint(WDISPLAY, " None\n");
}
