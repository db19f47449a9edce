// Start-up and teardown of the match network: the primitive test kinds,
// the network commands and the fact manager's hand-off hooks.
#include "core/engine.h"
#include "core/memory.h"
#include "engine/agenda.h"
#include "engine/engine.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/factprim.h"
#include "rules/network.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

[[gnu::noinline]] void PushWhileWaiting(fact *theFact) {
  if (Data().assertsMayWait && AssertWaits(theFact)) return;
  // A fact no pattern reads changes nothing in the network, so the waiting
  // ones may go on waiting.
  if (theFact->templatePtr->patternNetwork == nullptr) return;
  MatchWaitingAsserts();
  FactPatternMatch(theFact);
}

void PushFactHook(fact *theFact) {
  const NetworkData &data = Data();
  if ((data.assertsMayWait | data.factsWaiting) != 0) [[unlikely]] {
    PushWhileWaiting(theFact);
    return;
  }
  FactPatternMatch(theFact);
}
int RecordSupportHook(fact *theFact, bool existedBefore) {
  return RecordLogicalSupport(reinterpret_cast<patternEntity *>(theFact), existedBefore);
}
void DropLinksHook(fact *theFact) { DropEntitySupportLinks(reinterpret_cast<patternEntity *>(theFact)); }
int RuleIsFiringHook() { return GetExecutingRule() != nullptr ? 1 : 0; }

const FunctionRow kNetworkRows[] = {
    {.name = "set-incremental-reset",
     .returns = 'b',
     .routine = AsRoutine(SetIncrementalResetCommand),
     .impl = "SetIncrementalResetCommand",
     .restrictions = "11"},
    {.name = "get-incremental-reset",
     .returns = 'b',
     .routine = AsRoutine(GetIncrementalResetCommand),
     .impl = "GetIncrementalResetCommand",
     .restrictions = "00"},
    {.name = "dependencies",
     .returns = 'v',
     .routine = AsRoutine(DependenciesCommand),
     .impl = "DependenciesCommand",
     .restrictions = "11h"},
    {.name = "dependents",
     .returns = 'v',
     .routine = AsRoutine(DependentsCommand),
     .impl = "DependentsCommand",
     .restrictions = "11h"},
};

} // namespace

void InitializeNetwork() {
  RegisterFactPrimitives();
  RegisterFunctionRows(kNetworkRows);
  FactNetworkHooks &hooks = GetFactNetworkHooks();
  hooks.pushFactThroughNetwork = PushFactHook;
  hooks.retractFromNetwork = FactRetractFromNetwork;
  hooks.rematchFact = FactPatternMatch;
  hooks.recordLogicalSupport = RecordSupportHook;
  hooks.dropEntitySupportLinks = DropLinksHook;
  hooks.retractUnsupportedEntities = RetractUnsupportedEntities;
  hooks.flushGarbageMatches = FlushGarbageMatches;
  hooks.ruleIsFiring = RuleIsFiringHook;
}

void TeardownNetwork() {
  NetworkData &data = Data();
  data.waitingAsserts.clear();
  data.assertsMayWait = 0;
  data.factsWaiting = 0;
  CurrentEngine().facts.hooks.settleBeforeRetract = nullptr;
  // Activations point at the partial matches freed below.
  RemoveAllActivations();
  // The entities are still alive here, so the deferred releases may unlink
  // themselves from them as usual.
  FlushGarbageMatches();
  while (data.pendingUnblocks != nullptr) {
    pendingUnblock *next = data.pendingUnblocks->next;
    PoolReturnRecord(data.pendingUnblocks);
    data.pendingUnblocks = next;
  }
  while (data.unsupportedEntities != nullptr) {
    dependency *next = data.unsupportedEntities->next;
    PoolReturnRecord(data.unsupportedEntities);
    data.unsupportedEntities = next;
  }
  ReleaseFactNetworks();
  ReleaseNetworkRoots();
}
