// Activations and the agendas of the modules: making, placing, dropping and
// listing activations, salience evaluation and the agenda commands.
#include "engine/agenda.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/crstrtgy.h"
#include "engine/engine.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "functions/miscfun.h"
#include "rules/network.h"
#include "toplevel/constrct.h"
#include "toplevel/watch.h"

namespace {

AgendaData &Data() { return CurrentEngine().agenda; }

// The activation slot follows the binds of a partial match that has one.
activation *BasisActivation(const partialMatch *m) {
  // The slot sits one past the last bind, so the match must have been allocated with room for it.
  // RefreshRuleMatches checks hasActivationSlot before reading it.
  return static_cast<activation *>(m->binds[m->bindCount].theValue);
}
void SetBasisActivation(partialMatch *m, activation *a) { m->binds[m->bindCount].theValue = a; }

const char *const kSalienceModeNames[] = {"when-defined", "when-activated", "every-cycle"};

// The mode is used directly as an index, so the order of the name table must follow the mode
// constants. SetSalienceEvaluationCommand relies on the same order when it turns a name into a
// mode.
const char *SalienceModeName(int mode) {
  return (mode >= WHEN_DEFINED && mode <= EVERY_CYCLE) ? kSalienceModeNames[mode] : "unknown";
}

const char *RuleName(const defrule *rule) { return rule->header.name->contents; }

// Runs as a clear hook, so activations made after a clear are numbered from 0 again.
void ClearAgendaTimetag() { Data().currentTimetag = 0; }

constructType *DefruleKind() { return FindConstructType("defrule"); }

// A rule is a chain of disjuncts with a flag on each. One watched disjunct is enough to report the
// rule as watched, while SetWatchActivations writes the same state to the whole chain.
int GetWatchActivations(void *rule) {
  for (auto *d = static_cast<defrule *>(rule); d != nullptr; d = d->disjunct) {
    if (d->watchActivations) return 1;
  }
  return 0;
}

void SetWatchActivations(int state, void *rule) {
  NetworkShapeChanged(CurrentEngine().network);
  for (auto *d = static_cast<defrule *>(rule); d != nullptr; d = d->disjunct) d->watchActivations = state ? 1 : 0;
}

int ActivationsWatchAccess(int, int state, expr *arguments) {
  constructType *kind = DefruleKind();
  // Without a defrule construct type there are no rules to set, and the call reports 1.
  if (kind == nullptr) return 1;
  return ConstructWatchSet(kind, state, arguments, GetWatchActivations, SetWatchActivations);
}

int ActivationsWatchPrint(const char *logicalName, int, expr *arguments) {
  constructType *kind = DefruleKind();
  if (kind == nullptr) return 1;
  return ConstructWatchList(kind, logicalName, arguments, GetWatchActivations, SetWatchActivations);
}

const FunctionRow kAgendaRows[] = {
    {.name = "agenda", .returns = 'v', .routine = AsRoutine(AgendaCommand), .impl = "AgendaCommand",
     .restrictions = "01w"},
    {.name = "refresh", .returns = 'v', .routine = AsRoutine(RefreshCommand), .impl = "RefreshCommand",
     .restrictions = "11w"},
    {.name = "refresh-agenda", .returns = 'v', .routine = AsRoutine(RefreshAgendaCommand),
     .impl = "RefreshAgendaCommand", .restrictions = "01w"},
    {.name = "get-salience-evaluation", .returns = 'w', .routine = AsRoutine(GetSalienceEvaluationCommand),
     .impl = "GetSalienceEvaluationCommand", .restrictions = "00"},
    {.name = "set-salience-evaluation", .returns = 'w', .routine = AsRoutine(SetSalienceEvaluationCommand),
     .impl = "SetSalienceEvaluationCommand", .restrictions = "11w"},
    {.name = "set-strategy", .returns = 'w', .routine = AsRoutine(SetStrategyCommand), .impl = "SetStrategyCommand",
     .restrictions = "11w"},
    {.name = "get-strategy", .returns = 'w', .routine = AsRoutine(GetStrategyCommand), .impl = "GetStrategyCommand",
     .restrictions = "00"},
};

// The module named by argument 1, or the current module without one; null
// after reporting a name that is no module.
defmodule *OptionalModuleArgument(const char *command) {
  // Callers stop on null. With no argument nothing is evaluated; otherwise a value that is not a
  // symbol takes the same error path as an unknown module name.
  if (ArgumentCount() == 0) return CurrentModule();
  DATA_VALUE value;
  RtnUnknown(1, &value);
  defmodule *module = value.type == SYMBOL ? LookupModule(ValueToString(value.value)) : nullptr;
  if (module == nullptr) {
    ReportArgumentType(command, 1, "defmodule name");
    SetEvaluationError(1);
  }
  return module;
}

// Every module (when null) or the one given.
template <typename F> void ForModules(defmodule *module, F routine) {
  if (module != nullptr) {
    routine(module);
    return;
  }
  // Passing null to GetNextDefmodule starts the walk. The routine must not remove the module it is
  // given, since the walk continues from it.
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = GetNextDefmodule(m)) routine(m);
}

}  // namespace

void InitializeAgenda() {
  RegisterFunctionRows(kAgendaRows);
  RegisterClearHook("agenda", ClearAgendaTimetag, 0);
  SetWatchItemRoutines("activations", ActivationsWatchAccess, ActivationsWatchPrint);
}

// The agendas go with the module items (FreeDefruleModule).
void TeardownAgenda() {}

// A null agenda and a null index stand for a module without activations.
void *AllocateDefruleModule() {
  auto *module = PoolGetRecord<defruleModule>();
  module->header.module = nullptr;
  module->header.first = nullptr;
  module->header.last = nullptr;
  module->agenda = nullptr;
  module->index = nullptr;
  return module;
}

void FreeDefruleModule(void *header) {
  auto *module = static_cast<defruleModule *>(header);
  if (module == nullptr) return;
  // Each activation is unlinked here and then dropped with unlink false, which skips the watch
  // trace and a second removal. The index and the record go last, because RemoveFromAgenda still
  // works on the module.
  while (module->agenda != nullptr) {
    activation *a = module->agenda;
    // The partial matches belong to the network, which releases them itself.
    RemoveFromAgenda(module, a);
    DropActivation(a, false, false);
  }
  FreeAgendaIndex(module);
  PoolReturnRecord(module);
}

void SetDefruleItemIndex(int index) { Data().defruleItemIndex = index; }

// Null selects the current module. The result may be null, when there is no module or no defrule
// item, so callers check it.
defruleModule *GetDefruleModule(defmodule *module) {
  if (module == nullptr) module = CurrentModule();
  if (module == nullptr) return nullptr;
  AgendaData &data = Data();
  // A negative index means it has not been looked up yet. The first successful lookup is kept, and
  // later calls skip the search by name.
  if (data.defruleItemIndex < 0) {
    moduleItem *item = FindModuleItem("defrule");
    if (item == nullptr) return nullptr;
    data.defruleItemIndex = item->index;
  }
  // The cast relies on the item header being the first member of defruleModule, so that member
  // must stay in front.
  return reinterpret_cast<defruleModule *>(ItemHeaderOf(module, data.defruleItemIndex));
}

defmodule *RuleModule(const defrule *rule) { return rule->header.moduleItem->module; }

// A rule's module item header is the rules part of its module.
defruleModule *RuleAgenda(const defrule *rule) { return reinterpret_cast<defruleModule *>(rule->header.moduleItem); }

// Builds an activation for a partial match and places it on the agenda of the rule's module. The
// match needs an activation slot and should have none stored there, because the slot is
// overwritten.
void MakeActivation(defrule *rule, partialMatch *basis) {
  AgendaData &data = Data();
  if (rule->autoFocus) Focus(RuleModule(rule));
  activation *a = AllocateActivation(basis);
  a->rule = rule;
  // Timetags rise by one per activation and so record the order of creation, which separates
  // activations of equal salience.
  a->timetag = data.currentTimetag++;
  // This may evaluate the rule's salience expression. If that fails, the rule's last stored
  // salience is used and the activation is still made.
  a->salience = ComputeSalience(rule);
  a->placedSalience = a->salience;
  a->randomKey = NextRandom();
  a->prev = nullptr;
  a->next = nullptr;
  a->orderIndexStamp = 0;
  data.numberOfActivations++;
  // The match now points to its activation, which stops RefreshRuleMatches from making another for
  // it.
  SetBasisActivation(basis, a);
  if (rule->watchActivations) {
    RouterPrint(WTRACE, "==> Activation ");
    WriteActivation(WTRACE, a);
    RouterPrint(WTRACE, "\n");
  }
  // Insertion comes last, once salience, timetag and random key are filled in, since the place on
  // the agenda depends on such values.
  InsertActivation(RuleAgenda(rule), a);
}

// The flags tell what the caller has already dealt with. Pass unlink false when the activation is
// off the agenda already, or the links would be undone twice. Pass clearBasisSlot false when the
// partial match must not be touched.
void DropActivation(activation *a, bool unlink, bool clearBasisSlot) {
  if (a == nullptr) return;
  AgendaData &data = Data();
  if (unlink) {
    RemoveFromAgenda(RuleAgenda(a->rule), a);
    // The trace is written before the release below because WriteActivation reads the rule and the
    // basis through the activation.
    if (a->rule->watchActivations) {
      RouterPrint(WTRACE, "<== Activation ");
      WriteActivation(WTRACE, a);
      RouterPrint(WTRACE, "\n");
    }
    data.agendaChanged = 1;
  }
  // An empty slot lets RefreshRuleMatches create a new activation for this match later.
  if (clearBasisSlot && a->basis != nullptr) SetBasisActivation(a->basis, nullptr);
  data.numberOfActivations--;
  ReleaseActivation(a);
}

namespace {

// The walk goes forward from the given rule, so earlier disjuncts are not found. Pass the first
// disjunct to cover the whole rule.
bool IsDisjunctOf(const defrule *candidate, const defrule *rule) {
  for (const defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d == candidate) return true;
  }
  return false;
}

}  // namespace

void DropRuleActivations(defrule *rule) {
  defruleModule *module = RuleAgenda(rule);
  if (module == nullptr) return;
  activation *a = module->agenda;
  while (a != nullptr) {
    // The next pointer is saved first, since DropActivation releases the record that holds it.
    activation *next = a->next;
    if (IsDisjunctOf(a->rule, rule)) DropActivation(a, true, true);
    a = next;
  }
}

// Works on the current module alone; RemoveAllActivations covers every module.
void DropModuleActivations() {
  defruleModule *module = GetDefruleModule(nullptr);
  if (module == nullptr) return;
  while (module->agenda != nullptr) DropActivation(module->agenda, true, true);
}

// Null is a request to empty the current module's agenda, not a no-op, so a caller must not pass
// an unchecked pointer here.
void DiscardActivation(activation *a) {
  if (a == nullptr) {
    DropModuleActivations();
  } else {
    DropActivation(a, true, true);
  }
}

// Takes the activation off the agenda but neither releases it nor lowers numberOfActivations. The
// caller keeps it and finishes with DropActivation, passing unlink false.
void UnlinkActivation(activation *a) {
  if (a == nullptr) FatalSystemError(Tag::AGENDA, 1);
  RemoveFromAgenda(RuleAgenda(a->rule), a);
  Data().agendaChanged = 1;
}

// Returns false when the activation already heads its agenda and nothing changes.
bool PromoteActivation(activation *a) {
  defruleModule *module = RuleAgenda(a->rule);
  if (module->agenda == a) return false;
  // The moved activation breaks the strategy order, so the index goes.
  InvalidateAgendaIndex(module);
  RemoveFromAgenda(module, a);
  // The links are set by hand because InsertActivation would put the activation back where the
  // ordering wants it. The old head's prev must be updated too, or a later removal would follow a
  // wrong link.
  a->prev = nullptr;
  a->next = module->agenda;
  if (module->agenda != nullptr) module->agenda->prev = a;
  module->agenda = a;
  Data().agendaChanged = 1;
  return true;
}

// Changes the number but not the position: the activation stays where it is until the agenda is
// reordered. Returns the old salience.
int ChangeActivationSalience(activation *a, int value) {
  int old = a->salience;
  // The index is ordered by salience; it cannot hold the changed one.
  InvalidateAgendaIndex(RuleAgenda(a->rule));
  a->salience = value;
  return old;
}

// Null yields the head of the current module's agenda, so a loop can start with null and feed each
// result back in. Fetch the next one before dropping an activation.
activation *NextActivation(activation *a) {
  if (a != nullptr) return a->next;
  defruleModule *module = GetDefruleModule(nullptr);
  return module == nullptr ? nullptr : module->agenda;
}

void WritePartialMatch(const char *logicalName, partialMatch *match) {
  if (match == nullptr) return;
  // The comma depends on position and not on whether something was printed, so an empty middle
  // bind of three leaves two commas in a row.
  for (unsigned i = 0; i < match->bindCount; i++) {
    alphaMatch *bind = match->binds[i].theMatch;
    if (bind != nullptr && bind->entity != nullptr) {
      bind->entity->theInfo->base.shortPrintFunction(logicalName, bind->entity);
    }
    if (i + 1 < match->bindCount) RouterPrint(logicalName, ",");
  }
}

void WriteActivation(const char *logicalName, activation *a) {
  char salience[32];
  // The salience is left-aligned in six columns plus a space, so 10 takes seven characters and
  // rule names line up in a listing.
  std::snprintf(salience, sizeof salience, "%-6d ", a->salience);
  RouterPrint(logicalName, salience);
  RouterPrint(logicalName, RuleName(a->rule));
  RouterPrint(logicalName, ": ");
  WritePartialMatch(logicalName, a->basis);
}

void ActivationText(char *buffer, size_t size, activation *a) {
  // A size of zero has to be turned away here, because size - 1 would wrap round to a huge limit.
  if (buffer == nullptr || size == 0) return;
  OpenStringDestination("ActPPForm", buffer, static_cast<long>(size - 1));
  WriteActivation("ActPPForm", a);
  CloseStringDestination("ActPPForm");
}

// Returns the salience to use now and stores a newly computed one in the rule. On a failed
// evaluation, a non-integer or a number out of range, the rule keeps its previous salience and
// that is returned with the error flag set.
int ComputeSalience(defrule *rule) {
  AgendaData &data = Data();
  if (data.salienceEvaluation == WHEN_DEFINED || rule->dynamicSalience == nullptr) return rule->salience;
  // Cleared first so that an error left from earlier work is not taken for a failure of this
  // expression.
  SetEvaluationError(0);
  DATA_VALUE value;
  EvaluateExpression(rule->dynamicSalience, &value);
  if (GetEvaluationError()) {
    ReportSalienceEvaluation("defrule", RuleName(rule));
  } else if (value.type != INTEGER) {
    ReportSalienceNotInteger();
    ReportSalienceEvaluation("defrule", RuleName(rule));
    SetEvaluationError(1);
  } else {
    int32_t number = ValueToInteger(value.value);
    // Both limits are themselves allowed.
    if (number < MIN_DEFRULE_SALIENCE || number > MAX_DEFRULE_SALIENCE) {
      ReportSalienceRange(MIN_DEFRULE_SALIENCE, MAX_DEFRULE_SALIENCE);
      SetEvaluationError(1);
      ReportSalienceEvaluation("defrule", RuleName(rule));
    } else {
      rule->salience = number;
    }
  }
  return rule->salience;
}

// Makes activations again for matches that are complete but have none, for example after theirs
// was dropped. Matches with an activation are skipped, so refreshing twice adds no duplicates.
void RefreshRuleMatches(defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->lastJoin == nullptr) continue;
    for (partialMatch *m = d->lastJoin->betaMemory; m != nullptr; m = m->next) {
      if (m->hasActivationSlot && !m->isBlocked && BasisActivation(m) == nullptr) MakeActivation(d, m);
    }
  }
}

void RefreshAgendaSaliences(defmodule *module) {
  AgendaData &data = Data();
  int savedMode = data.salienceEvaluation;
  // In when-defined mode ComputeSalience would return the stored number without evaluating, so the
  // mode is switched for the length of this refresh and put back afterwards.
  data.salienceEvaluation = WHEN_ACTIVATED;
  ForModules(module, [](defmodule *m) {
    defruleModule *rules = GetDefruleModule(m);
    if (rules == nullptr) return;
    // The expression is evaluated once per activation, not once per rule. The agenda is out of
    // order while this loop runs, and ResortAgenda puts it right afterwards.
    for (activation *a = rules->agenda; a != nullptr; a = a->next) a->salience = ComputeSalience(a->rule);
    ResortAgenda(m);
  });
  data.salienceEvaluation = savedMode;
}

void ResortAgenda(defmodule *module) {
  ForModules(module, [](defmodule *m) {
    defruleModule *rules = GetDefruleModule(m);
    if (rules != nullptr) ReorderAgenda(rules);
  });
  // Set even when the order came out the same, so the flag means the agenda may have changed.
  Data().agendaChanged = 1;
}

// Unlinks each head and then drops it with unlink false, so no watch trace appears. The partial
// matches' slots are left untouched.
void RemoveAllActivations() {
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = GetNextDefmodule(m)) {
    defruleModule *rules = GetDefruleModule(m);
    if (rules == nullptr) continue;
    while (rules->agenda != nullptr) {
      activation *a = rules->agenda;
      RemoveFromAgenda(rules, a);
      DropActivation(a, false, false);
    }
  }
}

long CountActivations() { return Data().numberOfActivations; }
int GetAgendaChanged() { return Data().agendaChanged; }
void SetAgendaChanged(int flag) { Data().agendaChanged = flag; }
int GetSalienceEvaluation() { return Data().salienceEvaluation; }

// Returns the previous mode. The value is stored unchecked, so callers pass one of the mode
// constants.
int SetSalienceEvaluation(int mode) {
  int previous = Data().salienceEvaluation;
  Data().salienceEvaluation = mode;
  return previous;
}

void AgendaCommand() {
  if (CheckArgumentRange("agenda", 0, 1) < 0) return;
  defmodule *module = OptionalModuleArgument("agenda");
  if (module == nullptr) return;
  defruleModule *rules = GetDefruleModule(module);
  if (rules == nullptr) return;
  long count = 0;
  for (activation *a = rules->agenda; a != nullptr; a = a->next) {
    // A halt ends the listing at once, without the total line.
    if (GetHaltExecution()) return;
    WriteActivation(WDISPLAY, a);
    RouterPrint(WDISPLAY, "\n");
    count++;
  }
  PrintTotalLine(WDISPLAY, count, "activation", "activations");
}

void RefreshCommand() {
  const char *name = ConstructNameArgument("refresh", "defrule name");
  if (name == nullptr) return;
  constructType *kind = DefruleKind();
  // A missing construct type and an unknown name both end up as null and are reported in the same
  // way.
  auto *rule = kind == nullptr ? nullptr : static_cast<defrule *>(kind->find(name));
  if (rule == nullptr) {
    ReportItemNotFound("defrule", name);
    return;
  }
  RefreshRuleMatches(rule);
}

void RefreshAgendaCommand() {
  if (CheckArgumentRange("refresh-agenda", 0, 1) < 0) return;
  defmodule *module = OptionalModuleArgument("refresh-agenda");
  if (module == nullptr) return;
  // OptionalModuleArgument has already turned a missing argument into the current module, so the
  // command refreshes one module, not all of them.
  RefreshAgendaSaliences(module);
}

symbolHashNode *GetSalienceEvaluationCommand() {
  (void)CheckArgumentCount("get-salience-evaluation", EXACTLY, 0);
  // The mode is returned even if the argument count was wrong, so the caller gets a symbol in
  // either case.
  return InternSymbol(SalienceModeName(Data().salienceEvaluation));
}

symbolHashNode *SetSalienceEvaluationCommand() {
  int current = Data().salienceEvaluation;
  if (CheckArgumentCount("set-salience-evaluation", EXACTLY, 1) < 0) return InternSymbol(SalienceModeName(current));
  DATA_VALUE value;
  RtnUnknown(1, &value);
  // Stays -1 unless a name matches exactly. A non-symbol argument skips the search and takes the
  // same error path.
  int mode = -1;
  if (value.type == SYMBOL) {
    for (int i = WHEN_DEFINED; i <= EVERY_CYCLE; i++) {
      if (std::strcmp(ValueToString(value.value), kSalienceModeNames[i]) == 0) mode = i;
    }
  }
  if (mode < 0) {
    ReportArgumentType("set-salience-evaluation", 1, "symbol with value when-defined, when-activated, or every-cycle");
    SetEvaluationError(1);
    return InternSymbol(SalienceModeName(current));
  }
  // The result names the old mode: changing when-defined to every-cycle returns when-defined. On
  // the error paths above, the mode is unchanged and its current name is returned.
  return InternSymbol(SalienceModeName(SetSalienceEvaluation(mode)));
}
