// Logical dependencies: the two-way links between supporting partial
// matches and supported entities and the retraction of entities whose
// support is gone.
#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/engine.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/network.h"
#include "rules/pattern.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

// The new record becomes the head of the list, so the caller has to store the result back where
// the list is kept.
dependency *NewDependency(void *target, dependency *next) {
  auto *d = PoolGetRecord<dependency>();
  d->dPtr = target;
  d->next = next;
  return d;
}

// Removes every entry for the target from a list; returns the new head.
dependency *RemoveEntries(dependency *list, void *target) {
  // Pointing at the link instead of the record lets the head be removed like any other entry.
  // After a removal the link stays put, so adjacent duplicates go too.
  dependency **link = &list;
  while (*link != nullptr) {
    dependency *d = *link;
    if (d->dPtr == target) {
      *link = d->next;
      PoolReturnRecord(d);
    } else {
      link = &d->next;
    }
  }
  return list;
}

// Values are compared by pointer. A match with fewer than count binds fails before any bind is
// read.
bool SameLeadingBinds(const partialMatch *a, const partialMatch *b, unsigned count) {
  if (a->bindCount < count || b->bindCount < count) return false;
  for (unsigned i = 0; i < count; i++) {
    if (a->binds[i].theValue != b->binds[i].theValue) return false;
  }
  return true;
}

} // namespace

// Returns 1 when the entity may stand and 0 when no supporting match is found. Without a logical
// join, an existing entity loses its links and so no longer depends on any match.
int RecordLogicalSupport(patternEntity *entity, bool existedBefore) {
  joinNode *logical = GetLogicalJoin();
  if (logical == nullptr) {
    if (existedBefore) DropEntitySupportLinks(entity);
    return 1;
  }
  // An existing entity with no dependencies already stands unconditionally, and a logical support
  // must not make it conditional.
  if (existedBefore && entity->dependencies == nullptr) return 1;
  partialMatch *basis = Data().globalLHSBinds;
  if (basis == nullptr) return 0;
  for (partialMatch *p = logical->betaMemory; p != nullptr; p = p->next) {
    if (!p->hasDependencySlot || p->isBlocked) continue;
    // The support is the match whose binds all open the current one: a match of 2 binds fits a
    // basis of 5 when binds 0 and 1 agree.
    if (!SameLeadingBinds(p, basis, p->bindCount)) continue;
    // Each link takes two records, one in the match's list and one in the entity's, so that either
    // side can find and remove the other.
    SetDependencySlot(p, NewDependency(entity, GetDependencySlot(p)));
    entity->dependencies = NewDependency(p, entity->dependencies);
    return 1;
  }
  return 0;
}

void DropEntitySupportLinks(patternEntity *entity) {
  dependency *d = entity->dependencies;
  while (d != nullptr) {
    // Read before the record goes back to the pool.
    dependency *next = d->next;
    auto *p = static_cast<partialMatch *>(d->dPtr);
    SetDependencySlot(p, RemoveEntries(GetDependencySlot(p), entity));
    PoolReturnRecord(d);
    d = next;
  }
  entity->dependencies = nullptr;
}

// Entities with another supporting match left just lose this link; those left with none are queued
// for RetractUnsupportedEntities, not deleted here.
void RemoveLogicalSupport(partialMatch *match) {
  if (!match->hasDependencySlot) return;
  NetworkData &data = Data();
  dependency *d = GetDependencySlot(match);
  SetDependencySlot(match, nullptr);
  while (d != nullptr) {
    dependency *next = d->next;
    auto *entity = static_cast<patternEntity *>(d->dPtr);
    entity->dependencies = RemoveEntries(entity->dependencies, match);
    if (entity->dependencies != nullptr) {
      PoolReturnRecord(d);
    } else {
      // The busy count is held while the entity waits in the queue, and the match's own record is
      // reused as the queue entry instead of being returned to the pool.
      entity->theInfo->base.incrementBusyCount(entity);
      // Pending entities are retracted in the order they lost support.
      d->next = nullptr;
      dependency **link = &data.unsupportedEntities;
      while (*link != nullptr) link = &(*link)->next;
      *link = d;
    }
    d = next;
  }
}

// Unlinks both sides as RemoveLogicalSupport does, but an entity left without support is not
// queued for retraction.
void ReleaseDependencyLinks(partialMatch *match) {
  if (!match->hasDependencySlot) return;
  dependency *d = GetDependencySlot(match);
  SetDependencySlot(match, nullptr);
  while (d != nullptr) {
    dependency *next = d->next;
    auto *entity = static_cast<patternEntity *>(d->dPtr);
    entity->dependencies = RemoveEntries(entity->dependencies, match);
    PoolReturnRecord(d);
    d = next;
  }
}

void RetractUnsupportedEntities() {
  NetworkData &data = Data();
  // A nested call returns at once; whatever was queued meanwhile is taken by the outer loop, which
  // rereads the head on each pass.
  if (data.retractingUnsupported) return;
  data.retractingUnsupported = 1;
  while (data.unsupportedEntities != nullptr) {
    dependency *d = data.unsupportedEntities;
    // Unlinked before the delete function runs, so entries queued during the deletion join a
    // consistent list.
    data.unsupportedEntities = d->next;
    auto *entity = static_cast<patternEntity *>(d->dPtr);
    PoolReturnRecord(d);
    // Gives back the count taken when the entity was queued.
    entity->theInfo->base.decrementBusyCount(entity);
    entity->theInfo->base.deleteFunction(entity);
  }
  data.retractingUnsupported = 0;
}

