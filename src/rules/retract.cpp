// Removing an entity's matches from the networks: positive retraction down
// the join chains, the blocker search of negated joins, the deferred
// release of partial matches and the garbage lists.
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "rules/network.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

void AddToGarbage(partialMatch *match) {
  NetworkData &data = Data();
  match->next = data.garbagePartialMatches;
  data.garbagePartialMatches = match;
}

// Splits the matches that hold the removed bind at the position off the
// memory, keeping both lists in their order.  The last bind of a blocked
// match is its blocker, not one of its matched entities.
partialMatch *RemoveMatches(alphaMatch *removed, joinNode *join, int position) {
  partialMatch *removedHead = nullptr, *removedTail = nullptr;
  partialMatch **link = &join->betaMemory;
  while (*link != nullptr) {
    partialMatch *m = *link;
    bool hit = position >= 0 && static_cast<unsigned>(position) < m->bindCount &&
               m->binds[position].theMatch == removed &&
               !(m->isBlocked && static_cast<unsigned>(position) == m->bindCount - 1u);
    if (!hit) {
      link = &m->next;
      continue;
    }
    *link = m->next;
    m->next = nullptr;
    IndexBetaMatchRemoved(join, m);
    if (activation *a = GetActivationSlot(m)) DropActivation(a, true, true);
    if (removedTail == nullptr) removedHead = m;
    else removedTail->next = m;
    removedTail = m;
  }
  return removedHead;
}

bool SameLeadingBinds(const partialMatch *a, const partialMatch *b, unsigned count) {
  if (a->bindCount < count || b->bindCount < count) return false;
  for (unsigned i = 0; i < count; i++) {
    if (a->binds[i].theValue != b->binds[i].theValue) return false;
  }
  return true;
}

bool CandidateBlocks(joinNode *join, partialMatch *left, partialMatch *candidate) {
  if (join->test != nullptr) {
    bool pass = EvaluateJoinTest(join->test, left, candidate, join);
    if (GetEvaluationError()) {
      SetEvaluationError(0);
      SetHaltExecution(0);
      return true;
    }
    return pass;
  }
  if (join->entersFromJoin) return SameLeadingBinds(left, candidate, left->bindCount - 1);
  return true;
}

bool StillInMemory(joinNode *join, partialMatch *match) {
  for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) {
    if (m == match) return true;
  }
  return false;
}

void ProcessPendingUnblocks() {
  NetworkData &data = Data();
  while (data.pendingUnblocks != nullptr) {
    // Entries are taken in the order they were made.
    pendingUnblock **link = &data.pendingUnblocks;
    while ((*link)->next != nullptr) link = &(*link)->next;
    pendingUnblock *entry = *link;
    *link = nullptr;
    // A match removed by a later part of the same retraction drives nothing.
    if (entry->join != nullptr && !entry->match->isBlocked && StillInMemory(entry->join, entry->match)) {
      for (joinNode *child = entry->join->firstChild; child != nullptr; child = child->nextSibling) {
        ActivateJoin(entry->match, child, LHS);
      }
    }
    PoolReturnRecord(entry);
  }
}

} // namespace

void RetractFromNetwork(patternMatch *matches) {
  for (patternMatch *rec = matches; rec != nullptr; rec = rec->next) {
    partialMatch *alpha = rec->theMatch;
    for (joinNode *j = rec->matchingPattern->entryJoins; j != nullptr; j = j->nextForPattern) {
      if (!j->isNegated) PositiveRetract(j, alpha->binds[0].theMatch, alpha, j->depth - 1, true);
    }
  }
  while (matches != nullptr) {
    patternMatch *rec = matches;
    matches = rec->next;
    partialMatch *alpha = rec->theMatch;
    patternNodeHeader *terminal = rec->matchingPattern;
    for (joinNode *j = terminal->entryJoins; j != nullptr; j = j->nextForPattern) {
      if (!j->isNegated) continue;
      if (j->isFirstJoin) FatalSystemError(Tag::RETRACT, 3);
      NegativeRetract(j, alpha, true);
    }
    IndexAlphaMatchRemoved(terminal, alpha);
    partialMatch *previous = nullptr;
    for (partialMatch *m = terminal->alphaMemory; m != nullptr; previous = m, m = m->next) {
      if (m != alpha) continue;
      if (previous == nullptr) terminal->alphaMemory = m->next;
      else previous->next = m->next;
      if (terminal->alphaTail == m) terminal->alphaTail = previous;
      break;
    }
    AddToGarbage(alpha);
    PoolReturnRecord(rec);
  }
  ProcessPendingUnblocks();
}

void FactRetractFromNetwork(fact *theFact) {
  patternMatch *matches = theFact->patternMatches;
  theFact->patternMatches = nullptr;
  RetractFromNetwork(matches);
}

void PositiveRetract(joinNode *join, alphaMatch *removed, partialMatch *alpha, int position, bool duringRetract) {
  (void)alpha;
  while (join != nullptr && join->betaMemory != nullptr) {
    partialMatch *gone = RemoveMatches(removed, join, position);
    if (gone == nullptr) return;
    joinNode *child = join->firstChild;
    if (child != nullptr && child->entersFromJoin) {
      for (partialMatch *r = gone; r != nullptr; r = r->next) NegativeRetract(child, r, duringRetract);
      ReleaseMatches(gone, true);
      return;
    }
    ReleaseMatches(gone, true);
    if (child == nullptr) return;
    while (child->nextSibling != nullptr) {
      PositiveRetract(child, removed, alpha, position, duringRetract);
      child = child->nextSibling;
    }
    join = child;
  }
}

void NegativeRetract(joinNode *join, partialMatch *removed, bool duringRetract) {
  NetworkData &data = Data();
  for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) {
    if (!m->isBlocked) continue;
    genericMatch &slot = m->binds[m->bindCount - 1];
    if (slot.theValue != removed) continue;
    slot.theValue = nullptr;

    partialMatch *candidate = join->entersFromJoin ? static_cast<joinNode *>(join->rightInput)->betaMemory
                                                   : removed->next;
    for (; candidate != nullptr; candidate = candidate->next) {
      if (candidate == removed || candidate->isBlocked) continue;
      if (CandidateBlocks(join, m, candidate)) {
        slot.theValue = candidate;
        break;
      }
    }
    if (slot.theValue != nullptr) continue;

    m->isBlocked = 0;
    slot.theMatch = NewEmptyNotMatch();
    if (join->terminalRule != nullptr) MakeActivation(join->terminalRule, m);
    joinNode *child = join->firstChild;
    if (child != nullptr && child->entersFromJoin) {
      ActivateJoin(m, child, RHS);
    } else if (duringRetract) {
      if (child != nullptr) {
        auto *entry = PoolGetRecord<pendingUnblock>();
        entry->match = m;
        entry->join = join;
        entry->next = data.pendingUnblocks;
        data.pendingUnblocks = entry;
      }
    } else {
      for (; child != nullptr; child = child->nextSibling) ActivateJoin(m, child, LHS);
    }
  }
}

void ReleaseMatches(partialMatch *list, bool freeNow) {
  while (list != nullptr) {
    partialMatch *m = list;
    list = m->next;
    m->next = nullptr;
    if (m->hasDependencySlot) RemoveLogicalSupport(m);
    if (!freeNow || (m->fromNegatedJoin && !m->isBlocked)) AddToGarbage(m);
    else ReleaseMatch(m);
  }
}

void ReleaseMatchList(partialMatch *list) { ReleaseMatches(list, true); }

void ReleaseMatch(partialMatch *match) {
  if (match->busy) {
    AddToGarbage(match);
    return;
  }
  if (!match->isBeta) {
    alphaMatch *a = match->binds[0].theMatch;
    if (a != nullptr) {
      FreeMarkers(a->markers);
      PoolReturnRecord(a);
    }
  }
  if (match->hasDependencySlot) ReleaseDependencyLinks(match);
  PoolReturn(match, PartialMatchSize(match));
}

void FlushGarbageMatches() {
  NetworkData &data = Data();
  while (data.garbageAlphaMatches != nullptr) {
    alphaMatch *a = data.garbageAlphaMatches;
    data.garbageAlphaMatches = a->next;
    PoolReturnRecord(a);
  }
  // Releasing may not add to the list again: busy is cleared first.
  while (data.garbagePartialMatches != nullptr) {
    partialMatch *m = data.garbagePartialMatches;
    data.garbagePartialMatches = m->next;
    if (m->fromNegatedJoin && !m->isBlocked && m->bindCount > 0) {
      alphaMatch *notMatch = m->binds[m->bindCount - 1].theMatch;
      if (notMatch != nullptr) PoolReturnRecord(notMatch);
      m->binds[m->bindCount - 1].theMatch = nullptr;
    }
    m->busy = 0;
    ReleaseMatch(m);
  }
}
