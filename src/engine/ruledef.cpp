// The defrule construct kind: disjunct records and their module lists,
// deletion with the joins only a rule used, the rule commands, the watch
// routines of "rules", and the reset, clear and save hooks of rules.
#include "engine/ruledef.h"

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/engine.h"
#include "eval/extnfunc.h"
#include "rules/factlhs.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/rulepsr.h"
#include "toplevel/watch.h"

namespace {

// Keeps rules as chains of disjunct records, where the first disjunct sits in the module's list
// and stands for the whole rule. The small adapters cast untyped construct pointers and are handed
// to the generic construct layer by InitializeDefrules, which must run before lookups find
// anything. MakeDisjunct builds a record from the current parse state, AppendRule puts the
// finished chain in its module, and Undefrule or a module release ends in ReleaseRule. Because
// later disjuncts also carry a next pointer, code that changes the list has to refresh those
// pointers too. The construct kind and module index live in the engine's defrules data.
DefruleData &Data() { return CurrentEngine().defrules; }

defrule *AsRule(void *construct) { return static_cast<defrule *>(construct); }

void *FindRoutine(const char *name) { return FindDefrule(name); }
void *NextRoutine(void *construct) { return GetNextDefrule(AsRule(construct)); }
int CanDeleteRoutine(void *construct) { return IsRuleDeletable(AsRule(construct)); }
int UndefineRoutine(void *construct) { return Undefrule(AsRule(construct)); }
void ReleaseRoutine(void *construct) { ReleaseRule(AsRule(construct)); }

// Every disjunct of a rule leads to the next rule, so that a walk from any
// of them goes on with the next rule.
void SetNextRoutine(void *construct, void *next) {
  for (defrule *d = AsRule(construct); d != nullptr; d = d->disjunct) d->header.next = static_cast<constructBase *>(next);
}

// After a rule left a module list its predecessor's later disjuncts still
// point at it; they follow the first disjunct again.
void RelinkDisjuncts(defmoduleItemHeader *header) {
  if (header == nullptr) return;
  for (constructBase *c = header->first; c != nullptr; c = c->next) {
    // Starts at the second disjunct because the first is the list member itself and its next
    // pointer is already right. With rules A, B and C, deleting B leaves A's later disjuncts
    // pointing at B until this sets them to C.
    for (defrule *d = AsRule(c)->disjunct; d != nullptr; d = d->disjunct) d->header.next = c->next;
  }
}

// Deinstalling has to come first, since it works on the expression that the second call frees.
// Null is accepted because a rule may have no actions or no dynamic salience.
void ReleaseActionExpression(expr *actions) {
  if (actions == nullptr) return;
  DeinstallExpression(actions);
  FreePackedExpression(actions);
}

// Module item release (clear, teardown): the rules go, then the agenda part.
void ReleaseModuleItem(void *header) {
  auto *item = static_cast<defruleModule *>(header);
  for (constructBase *c = item->header.first; c != nullptr;) {
    // The successor is read before the release, which returns the record that holds it to the
    // pool.
    constructBase *next = c->next;
    ReleaseRule(AsRule(c));
    c = next;
  }
  // The rules are gone by now, so the list ends are emptied before the header is passed on and no
  // stale pointer can be followed.
  item->header.first = item->header.last = nullptr;
  FreeDefruleModule(item);
}

void ResetDefrules() {
  CurrentEngine().facts.localTimeTag = 0;
  ResetFocusStack();
}

// Answers whether a clear may go ahead, and prepares for it. Both refusals come before the focus
// stack and time tag are touched, so a refused clear leaves them as they were.
int ClearDefrulesReady() {
  if (GetExecutingRule() != nullptr) return 0;
  int ready = 1;
  // The lambda captures nothing, so the result travels through the untyped pointer to ready. It is
  // only ever lowered to 0, which means one executing disjunct in any module is enough to refuse.
  auto check = [](constructBase *c, void *flag) {
    for (defrule *d = AsRule(c); d != nullptr; d = d->disjunct) {
      if (d->isExecuting) *static_cast<int *>(flag) = 0;
    }
  };
  ForAllConstructs(check, Data().moduleIndex, false, &ready);
  if (!ready) return 0;
  ClearFocusStack();
  CurrentEngine().facts.localTimeTag = 0;
  return 1;
}

void ClearDefrules() { ResetFocusStack(); }

void SaveDefrules(const char *logicalName) { SaveConstructsGeneric(logicalName, Data().defruleConstruct); }

int GetFirings(void *construct) { return GetDefruleWatchFirings(AsRule(construct)); }
void SetFirings(int state, void *construct) { SetDefruleWatchFirings(state, AsRule(construct)); }
int RulesWatchAccess(int, int state, expr *arguments) {
  return ConstructWatchSet(Data().defruleConstruct, state, arguments, GetFirings, SetFirings);
}
int RulesWatchPrint(const char *logicalName, int, expr *arguments) {
  return ConstructWatchList(Data().defruleConstruct, logicalName, arguments, GetFirings, SetFirings);
}

// The same listing under its short name.
void RulesCommand() { ListConstructCommand("rules", Data().defruleConstruct); }

// The first two restriction characters are the minimum and maximum argument counts, as
// CheckCountAgainstRestrictions reads them: 11w demands exactly one argument, 01w allows none or
// one.
const FunctionRow kDefruleRows[] = {
    {.name = "undefrule", .returns = 'v', .routine = AsRoutine(UndefruleCommand), .impl = "UndefruleCommand",
     .restrictions = "11w"},
    {.name = "ppdefrule", .returns = 'v', .routine = AsRoutine(PPDefruleCommand), .impl = "PPDefruleCommand",
     .restrictions = "11w"},
    {.name = "list-defrules", .returns = 'v', .routine = AsRoutine(ListDefrulesCommand),
     .impl = "ListDefrulesCommand", .restrictions = "01w"},
    {.name = "rules", .returns = 'v', .routine = AsRoutine(RulesCommand), .impl = "RulesCommand",
     .restrictions = "01w"},
    {.name = "get-defrule-list", .returns = 'm', .routine = AsRoutine(GetDefruleListFunction),
     .impl = "GetDefruleListFunction", .restrictions = "01w"},
    {.name = "defrule-module", .returns = 'w', .routine = AsRoutine(DefruleModuleFunction),
     .impl = "DefruleModuleFunction", .restrictions = "11w"},
};

}  // namespace

void InitializeDefrules() {
  DefruleData &data = Data();
  // The index returned here is needed by the next call and later by the walks over rules, so the
  // module item is registered before the rest.
  data.moduleIndex =
      RegisterModuleItem("defrule", AllocateDefruleModule, ReleaseModuleItem, nullptr, nullptr, FindRoutine);
  SetDefruleItemIndex(data.moduleIndex);
  data.defruleConstruct = RegisterConstructType("defrule", "defrules", ReadDefrule, FindRoutine, ConstructBaseName,
                                                ConstructBasePPForm, ConstructBaseModuleItem, NextRoutine,
                                                SetNextRoutine, CanDeleteRoutine, UndefineRoutine, ReleaseRoutine);
  RegisterResetHook("defrule", ResetDefrules, 70);
  RegisterClearReadyHook("defrule", ClearDefrulesReady, 0);
  RegisterClearHook("defrule", ClearDefrules, 0);
  RegisterSaveHook("defrule", SaveDefrules, 0);
  SetWatchItemRoutines("rules", RulesWatchAccess, RulesWatchPrint);
  RegisterFunctionRows(kDefruleRows);
  for (const char *word : {"and", "not", "or", "test", "logical", "exists", "forall"}) ReservePatternSymbol(word, nullptr);
  RegisterFactPatternParser();
}

void TeardownDefrules() {
  // The rules went with their modules.
  DefruleData &data = Data();
  // With the construct pointer null, FindDefrule and Undefrule return early instead of using a
  // kind that is no longer there.
  data.defruleConstruct = nullptr;
  data.moduleIndex = -1;
}

constructType *DefruleConstruct() { return Data().defruleConstruct; }

defrule *FindDefrule(const char *name) {
  if (Data().defruleConstruct == nullptr) return nullptr;
  return AsRule(FindConstructInModule(name, Data().defruleConstruct));
}

defrule *GetNextDefrule(defrule *rule) { return AsRule(NextConstructOfModuleItem(rule, Data().moduleIndex)); }

const char *DefruleName(const defrule *rule) { return rule->header.name->contents; }
const char *DefrulePPForm(const defrule *rule) { return rule->header.ppText; }
defmodule *DefruleModule(const defrule *rule) { return rule->header.moduleItem->module; }

// Salience, auto-focus and dynamic salience are not parameters but come from the parse state,
// which must still describe this rule when the call is made. Disjuncts made from the same state
// share one dynamicSalience expression, whereas each receives its own actions pointer. The caller
// chains the records through disjunct.
defrule *MakeDisjunct(symbolHashNode *name, int localVarCount, expr *actions, int complexity, int logicalDepth,
                      joinNode *lastJoin) {
  RuleParseData &parse = CurrentEngine().ruleParse;
  auto *rule = PoolGetRecord<defrule>();
  InitializeConstructBase("defrule", &rule->header, name);
  rule->salience = parse.salience;
  rule->localVarCount = localVarCount;
  // The mask matches the 11-bit field: 2047 is the largest value kept, and 2050 would be stored as
  // 2.
  rule->complexity = static_cast<unsigned>(complexity) & MAXIMUM_RULE_COMPLEXITY;
  rule->hasBreak = 0;
  rule->watchActivations = 0;
  rule->watchFirings = 0;
  rule->autoFocus = parse.autoFocus ? 1 : 0;
  rule->isExecuting = 0;
  rule->actionsQuiet = 0;
  rule->dynamicSalience = parse.dynamicSalience;
  rule->actions = actions;
  rule->logicalJoin = nullptr;
  rule->lastJoin = nullptr;
  rule->disjunct = nullptr;
  // Linking comes last, once each field of the record has a defined value.
  LinkJoinsToRule(rule, lastJoin, logicalDepth);
  return rule;
}

void AppendRule(defrule *rule) {
  defmoduleItemHeader *header = rule->header.moduleItem;
  // The old last rule must be fetched before the add, which changes the end of the list. It is
  // null for the first rule of a module, and the loop over its disjuncts then does nothing.
  auto *previous = AsRule(header->last);
  AddConstructToModule(&rule->header);
  for (defrule *d = previous; d != nullptr; d = d->disjunct) d->header.next = &rule->header;
  for (defrule *d = rule->disjunct; d != nullptr; d = d->disjunct) d->header.next = nullptr;
}

// Deletion is refused while a binary image is loaded, while the network is being updated, or while
// a disjunct is firing. A null rule skips the last test, so only the two engine-wide conditions
// count.
int IsRuleDeletable(defrule *rule) {
  Engine &engine = CurrentEngine();
  if (engine.constructs.binaryImageLoaded) return 0;
  if (engine.facts.networkUpdateInProgress) return 0;
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->isExecuting) return 0;
  }
  return 1;
}

void ReleaseRule(defrule *rule) {
  RuleParseData &parse = CurrentEngine().ruleParse;
  // The name, breakpoint and watch settings are noted in the parse state before the records
  // disappear, so they can still be consulted after the release.
  parse.deletedRuleName = rule->header.name;
  parse.deletedHadBreak = HasBreak(rule) ? 1 : 0;
  parse.deletedWatchedActivations = GetDefruleWatchActivations(rule);
  parse.deletedWatchedFirings = GetDefruleWatchFirings(rule);

  // Activations go first, while the disjuncts they belong to still exist.
  DropRuleActivations(rule);
  for (defrule *d = rule; d != nullptr;) {
    defrule *next = d->disjunct;
    DetachJoins(d);
    // The disjuncts share this expression, so only the first one releases it; doing so for each
    // would free it repeatedly. Actions are released per disjunct below.
    if (d == rule) ReleaseActionExpression(d->dynamicSalience);
    d->dynamicSalience = nullptr;
    FreeConstructBase(&d->header);
    ReleaseActionExpression(d->actions);
    d->actions = nullptr;
    PoolReturnRecord(d);
    d = next;
  }
  // During a firing the garbage matches are left alone, as the executing rule may still depend on
  // them.
  if (GetExecutingRule() == nullptr) FlushGarbageMatches();
}

int Undefrule(defrule *rule) {
  constructType *kind = Data().defruleConstruct;
  if (kind == nullptr) return 0;
  // The header is taken before the deletion because the rule record cannot be read afterwards. For
  // null, meaning every rule of the current module, it is looked up through the module index.
  defmoduleItemHeader *header = rule != nullptr ? rule->header.moduleItem : ItemHeaderOf(nullptr, Data().moduleIndex);
  int result = DeleteConstruct(rule, kind);
  RelinkDisjuncts(header);
  return result;
}

int GetDefruleWatchFirings(defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->watchFirings) return 1;
  }
  return 0;
}

void SetDefruleWatchFirings(int state, defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) d->watchFirings = state ? 1 : 0;
}

int GetDefruleWatchActivations(defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    if (d->watchActivations) return 1;
  }
  return 0;
}

void SetDefruleWatchActivations(int state, defrule *rule) {
  // Unlike the firings flag, this flag is announced to the network, even when the new state equals
  // the old one. Code that writes watchActivations directly would bypass that notice.
  NetworkShapeChanged(CurrentEngine().network);
  for (defrule *d = rule; d != nullptr; d = d->disjunct) d->watchActivations = state ? 1 : 0;
}

void UndefruleCommand() { UndefineConstructCommand("undefrule", Data().defruleConstruct); }
void PPDefruleCommand() { PPConstructCommand("ppdefrule", Data().defruleConstruct); }
void ListDefrulesCommand() { ListConstructCommand("list-defrules", Data().defruleConstruct); }
void GetDefruleListFunction(DATA_VALUE *result) {
  ConstructListCommand("get-defrule-list", result, Data().defruleConstruct);
}
symbolHashNode *DefruleModuleFunction() { return ConstructModuleCommand("defrule-module", Data().defruleConstruct); }
