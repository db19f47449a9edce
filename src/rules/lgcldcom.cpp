// The dependencies and dependents commands: the partial matches that
// support an entity, and the entities an entity helps to support.
#include "core/engine.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/network.h"
#include "rules/pattern.h"

namespace {

void WriteEntity(const char *logicalName, patternEntity *entity) {
  entity->theInfo->base.shortPrintFunction(logicalName, entity);
}

// Compares by address: true when one of the compared binds refers to this very entity. Binds with
// no alpha match are passed over.
bool MatchHasEntity(const partialMatch *match, const patternEntity *entity) {
  for (unsigned i = 0; i < match->bindCount; i++) {
    // A blocked match leaves its last bind out of the search: with bindCount 3, only binds 0 and 1
    // are compared.
    if (match->isBlocked && i + 1 == match->bindCount) break;
    const alphaMatch *a = match->binds[i].theMatch;
    if (a != nullptr && a->entity == entity) return true;
  }
  return false;
}

// A null result makes both commands return without printing anything, not even None.
patternEntity *EntityArgument(const char *functionName) {
  DATA_VALUE value;
  void *entity = FactOrInstanceArgument(1, &value, functionName);
  return static_cast<patternEntity *>(entity);
}

} // namespace

void DependenciesCommand() {
  patternEntity *entity = EntityArgument("dependencies");
  if (entity == nullptr) return;
  if (entity->dependencies == nullptr) {
    RouterPrint(WDISPLAY, "None\n");
    return;
  }
  for (dependency *d = entity->dependencies; d != nullptr; d = d->next) {
    if (GetHaltExecution()) return;
    WritePartialMatch(WDISPLAY, static_cast<partialMatch *>(d->dPtr));
    RouterPrint(WDISPLAY, "\n");
  }
}

void DependentsCommand() {
  patternEntity *entity = EntityArgument("dependents");
  if (entity == nullptr) return;
  bool any = false;
  // The cursor carries the walk's position among entity kinds between calls, so it must start null
  // and be passed unchanged along with the previous entity.
  patternParser *parserCursor = nullptr;
  for (void *e = NextEntityOfAnyKind(&parserCursor, nullptr); e != nullptr;
       e = NextEntityOfAnyKind(&parserCursor, e)) {
    // A halt ends the listing where it stands, without the closing newline.
    if (GetHaltExecution()) return;
    auto *candidate = static_cast<patternEntity *>(e);
    for (dependency *d = candidate->dependencies; d != nullptr; d = d->next) {
      if (!MatchHasEntity(static_cast<partialMatch *>(d->dPtr), entity)) continue;
      if (any) RouterPrint(WDISPLAY, ",");
      WriteEntity(WDISPLAY, candidate);
      any = true;
      // One matching support is enough; going on would list a candidate again for each further
      // match that contains the entity.
      break;
    }
  }
  RouterPrint(WDISPLAY, any ? "\n" : "None\n");
}
