// Removing an entity's matches from the networks: positive retraction down
// the join chains, the blocker search of negated joins, the deferred
// release of partial matches and the garbage lists.
#include <algorithm>
#include <vector>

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

// A list borrowed from the network's reusable lists for the length of a
// scope; the retraction code nests them as it recurses.
class ScratchList {
 public:
  ScratchList() : data_(Data()) {
    if (data_.scratchInUse == data_.scratchLists.size()) data_.scratchLists.emplace_back();
    list_ = &data_.scratchLists[data_.scratchInUse++];
    list_->clear();
  }
  ~ScratchList() { data_.scratchInUse--; }
  ScratchList(const ScratchList &) = delete;
  ScratchList &operator=(const ScratchList &) = delete;
  std::vector<partialMatch *> &operator*() { return *list_; }
  std::vector<partialMatch *> *operator->() { return list_; }

 private:
  NetworkData &data_;
  std::vector<partialMatch *> *list_;
};

// Lets go of a beta match no memory holds any more: ReleaseMatch without
// the alpha match's part.  A negated join's match may still be listed for a
// pending unblock, and a busy one is still read: they wait on the garbage
// list.
inline void ReleaseRemoved(partialMatch *m) {
  m->next = nullptr;
  if (m->hasDependencySlot) RemoveLogicalSupport(m);
  if (m->fromNegatedJoin || m->busy) {
    AddToGarbage(m);
    return;
  }
  if (m->hasDependencySlot) ReleaseDependencyLinks(m);
  FreeMatchBlock(m);
}

// Takes the matches off the join's memory in the order the memory holds
// them, then removes what was made from them in the joins below.
void RemoveFromJoin(joinNode *join, partialMatch **gone, size_t count, bool duringRetract) {
  if (count == 0) return;
  auto newerFirst = [](const partialMatch *a, const partialMatch *b) { return a->memoryOrder > b->memoryOrder; };
  // Matches taken from one parent's list come newest first already.
  if (count > 1 && !std::is_sorted(gone, gone + count, newerFirst)) std::sort(gone, gone + count, newerFirst);
  joinNode *child = join->firstChild;
  if (child != nullptr && child->entersFromJoin) {
    // The negated join below reads this memory: each match is searched for
    // there before any is released.
    partialMatch *head = nullptr, *tail = nullptr;
    for (size_t i = 0; i < count; i++) {
      partialMatch *m = gone[i];
      UnstoreBetaMatch(m);
      IndexBetaMatchRemoved(join, m);
      if (activation *a = GetActivationSlot(m)) DropActivation(a, true, true);
      if (tail == nullptr) head = m;
      else tail->next = m;
      tail = m;
    }
    for (partialMatch *r = head; r != nullptr; r = r->next) NegativeRetract(child, r, duringRetract);
    ReleaseMatches(head, true);
    return;
  }
  // Nothing below reads the matches themselves: each is released as soon
  // as it is out of the memory and its children have forgotten it, in the
  // same order as the activations are dropped and the support is removed.
  ScratchList made;
  for (size_t i = 0; i < count; i++) {
    partialMatch *m = gone[i];
    UnstoreBetaMatch(m);
    IndexBetaMatchRemoved(join, m);
    if (activation *a = GetActivationSlot(m)) DropActivation(a, true, true);
    for (partialMatch *c = m->children; c != nullptr;) {
      partialMatch *next = c->links().nextLeft;
      c->links().leftParent = c->links().nextLeft = c->links().prevLeft = nullptr;
      made->push_back(c);
      c = next;
    }
    m->children = nullptr;
    ReleaseRemoved(m);
  }
  if (made->empty()) return;
  // With one join below, everything made belongs to it.
  if (child->nextSibling == nullptr) {
    RemoveFromJoin(child, made->data(), made->size(), duringRetract);
    return;
  }
  // Sorted out by join, in the order of the joins, before any is released;
  // each join's run then starts where the previous one ended.
  ScratchList byJoin;
  for (joinNode *c = child; c != nullptr; c = c->nextSibling) {
    for (partialMatch *m : *made) {
      if (m->links().owner == c) byJoin->push_back(m);
    }
  }
  size_t start = 0;
  for (joinNode *c = child; c != nullptr && start < byJoin->size(); c = c->nextSibling) {
    size_t end = start;
    while (end < byJoin->size() && (*byJoin)[end]->links().owner == c) end++;
    RemoveFromJoin(c, byJoin->data() + start, end - start, duringRetract);
    start = end;
  }
}

// The matches the parent was made into at the join.
void MadeAt(partialMatch *parent, joinNode *join, std::vector<partialMatch *> &made) {
  bool left = parent->isBeta;
  for (partialMatch *c = parent->children; c != nullptr; c = left ? c->links().nextLeft : c->links().nextRight) {
    if (c->links().owner == join) made.push_back(c);
  }
}

// The first match after removed that blocks m now, or none.
partialMatch *NextBlocker(joinNode *join, partialMatch *m, partialMatch *removed) {
  matchRun run{};
  const joinRest *rest = nullptr;
  if (!join->entersFromJoin && IndexedBlockers(join, m, removed, &run, &rest)) {
    for (size_t i = 0; i < run.count; i++) {
      partialMatch *candidate = run.items[i];
      if (candidate == removed || candidate->isBlocked) continue;
      if (JoinPairPassesRest(join, rest, m, candidate)) return candidate;
    }
    return nullptr;
  }
  partialMatch *candidate = join->entersFromJoin ? static_cast<joinNode *>(join->rightInput)->betaMemory
                                                 : removed->next;
  for (; candidate != nullptr; candidate = candidate->next) {
    if (candidate == removed || candidate->isBlocked) continue;
    if (JoinPairMatches(join, m, candidate)) return candidate;
  }
  return nullptr;
}

// The matches of the join's memory that removed blocks, newest first.
void BlockedBy(joinNode *join, partialMatch *removed, std::vector<partialMatch *> &blocked) {
  auto blockedHere = [&](partialMatch *m) {
    return m->isBlocked && m->binds[m->bindCount - 1].theValue == removed;
  };
  if (join->entersFromJoin) {
    for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) {
      if (blockedHere(m)) blocked.push_back(m);
    }
    return;
  }
  for (partialMatch *c = removed->children; c != nullptr; c = c->links().nextRight) {
    if (c->links().owner == join && blockedHere(c)) blocked.push_back(c);
  }
  if (blocked.size() > 1) {
    std::sort(blocked.begin(), blocked.end(),
              [](const partialMatch *a, const partialMatch *b) { return a->memoryOrder > b->memoryOrder; });
  }
}

void ProcessPendingUnblocks() {
  NetworkData &data = Data();
  while (data.pendingUnblocks != nullptr) {
    // Entries are taken in the order they were made.
    pendingUnblock *entry = nullptr;
    while (data.pendingUnblocks != nullptr) {
      pendingUnblock *next = data.pendingUnblocks->next;
      data.pendingUnblocks->next = entry;
      entry = data.pendingUnblocks;
      data.pendingUnblocks = next;
    }
    while (entry != nullptr) {
      pendingUnblock *next = entry->next;
      // A match removed by a later part of the same retraction drives nothing.
      if (entry->join != nullptr && !entry->match->isBlocked && entry->match->inMemory &&
          entry->match->links().owner == entry->join) {
        for (joinNode *child = entry->join->firstChild; child != nullptr; child = child->nextSibling) {
          ActivateJoin(entry->match, child, LHS);
        }
      }
      PoolReturnRecord(entry);
      entry = next;
    }
  }
}

// The positive joins that hold matches made from alpha, up to `room` of
// them; false when there are more.
bool JoinsHolding(const partialMatch *alpha, joinNode **joins, int room, int *count) {
  *count = 0;
  for (const partialMatch *c = alpha->children; c != nullptr; c = c->links().nextRight) {
    joinNode *owner = c->links().owner;
    if (owner->isNegated || std::find(joins, joins + *count, owner) != joins + *count) continue;
    if (*count == room) return false;
    joins[(*count)++] = owner;
  }
  return true;
}

} // namespace

void RetractFromNetwork(patternMatch *matches) {
  for (patternMatch *rec = matches; rec != nullptr; rec = rec->next) {
    partialMatch *alpha = rec->theMatch;
    // What is made from the match (and what it blocks) is listed on it: once
    // the list is empty no join holds anything of it.  A pattern may enter
    // many joins and its match be held by a few: those are found in one walk
    // of the list and visited in the pattern's order.  Removing what was
    // made makes nothing new from this match, so no other join comes to
    // hold it meanwhile.
    constexpr int kRoom = 16;
    joinNode *holders[kRoom];
    int count = 0;
    joinNode *first = rec->matchingPattern->entryJoins;
    bool known = first != nullptr && first->nextForPattern != nullptr && JoinsHolding(alpha, holders, kRoom, &count);
    for (joinNode *j = first; j != nullptr && alpha->children != nullptr; j = j->nextForPattern) {
      if (j->isNegated) continue;
      if (known && std::find(holders, holders + count, j) == holders + count) continue;
      PositiveRetract(j, alpha, true);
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
      if (alpha->children != nullptr) NegativeRetract(j, alpha, true);
    }
    IndexAlphaMatchRemoved(terminal, alpha);
    if (alpha->prev != nullptr) alpha->prev->next = alpha->next;
    else if (terminal->alphaMemory == alpha) terminal->alphaMemory = alpha->next;
    if (alpha->next != nullptr) alpha->next->prev = alpha->prev;
    else if (terminal->alphaTail == alpha) terminal->alphaTail = alpha->prev;
    alpha->prev = nullptr;
    AddToGarbage(alpha);
    SlabReturn(rec, sizeof(patternMatch));
  }
  ProcessPendingUnblocks();
}

void FactRetractFromNetwork(fact *theFact) {
  patternMatch *matches = theFact->patternMatches;
  theFact->patternMatches = nullptr;
  RetractFromNetwork(matches);
}

void PositiveRetract(joinNode *join, partialMatch *parent, bool duringRetract) {
  ScratchList gone;
  MadeAt(parent, join, *gone);
  RemoveFromJoin(join, gone->data(), gone->size(), duringRetract);
}

void NegativeRetract(joinNode *join, partialMatch *removed, bool duringRetract) {
  NetworkData &data = Data();
  ScratchList blocked;
  BlockedBy(join, removed, *blocked);
  for (partialMatch *m : *blocked) {
    SetBlocker(join, m, nullptr);
    if (partialMatch *blocker = NextBlocker(join, m, removed)) {
      SetBlocker(join, m, blocker);
      continue;
    }

    genericMatch &slot = m->binds[m->bindCount - 1];
    m->isBlocked = 0;
    slot.theMatch = NewEmptyNotMatch();
    IndexMatchUnblocked(join, m);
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
    // A negated join's match may still be listed for a pending unblock.
    if (!freeNow || m->fromNegatedJoin) AddToGarbage(m);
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
      SlabReturn(a, sizeof(alphaMatch));
    }
  }
  if (match->hasDependencySlot) ReleaseDependencyLinks(match);
  FreeMatchBlock(match);
}

void FlushGarbageMatches() {
  NetworkData &data = Data();
  while (data.garbageAlphaMatches != nullptr) {
    alphaMatch *a = data.garbageAlphaMatches;
    data.garbageAlphaMatches = a->next;
    SlabReturn(a, sizeof(alphaMatch));
  }
  // Releasing may not add to the list again: busy is cleared first.
  while (data.garbagePartialMatches != nullptr) {
    partialMatch *m = data.garbagePartialMatches;
    data.garbagePartialMatches = m->next;
    if (m->fromNegatedJoin && !m->isBlocked && m->bindCount > 0) {
      alphaMatch *notMatch = m->binds[m->bindCount - 1].theMatch;
      if (notMatch != nullptr) SlabReturn(notMatch, sizeof(alphaMatch));
      m->binds[m->bindCount - 1].theMatch = nullptr;
    }
    m->busy = 0;
    ReleaseMatch(m);
  }
}
