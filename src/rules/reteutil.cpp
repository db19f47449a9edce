// Partial and alpha matches: allocation sized to their binds and slots,
// copies, markers, the activation and dependency slots, and the join
// network's printing helpers.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "engine/ruledef.h"
#include "rules/network.h"

namespace {

// The binds are left for the caller to fill; the slots after them start
// empty.  Inlined into each maker: its flags are mostly constants there.
__attribute__((always_inline)) inline partialMatch *NewMatch(unsigned bindCount, bool activationSlot,
                                                             bool dependencySlot, bool beta = true) {
  // A beta match has its betaLinks in front of it in the same block, so the pointer handed out is
  // not the start of the allocation; an alpha match's pointer is.
  size_t bytes = MatchBytes(bindCount, activationSlot, dependencySlot);
  char *block = static_cast<char *>(SlabGet(bytes + (beta ? sizeof(betaLinks) : 0)));
  auto *m = reinterpret_cast<partialMatch *>(beta ? block + sizeof(betaLinks) : block);
  // Tells later code whether the links exist: MadeAt follows nextLeft for a beta parent and
  // nextRight for an alpha one.
  m->isBeta = beta ? 1 : 0;
  m->busy = 0;
  m->hasActivationSlot = activationSlot ? 1 : 0;
  m->hasDependencySlot = dependencySlot ? 1 : 0;
  m->fromNegatedJoin = 0;
  m->isBlocked = 0;
  m->inMemory = 0;
  m->hashKept = 0;
  m->keyHash = 0;
  m->bindCount = bindCount;
  m->next = nullptr;
  m->prev = nullptr;
  if (beta) m->links() = betaLinks{};
  m->children = nullptr;
  m->memoryOrder = 0;
  // With 3 binds and both slots this gives 5: binds[3] holds the activation and binds[4] the
  // dependency list. With the dependency slot alone, that list is in binds[3]. Null means empty to
  // the getters.
  unsigned slots = bindCount + (activationSlot ? 1u : 0u) + (dependencySlot ? 1u : 0u);
  for (unsigned i = bindCount; i < slots; i++) m->binds[i].theValue = nullptr;
  return m;
}

// Puts the match first in the list of the children of `parent`.
void LinkChild(partialMatch *match, partialMatch *parent, bool left) {
  // A match can be in two child lists at once, chained by the left links under one parent and by
  // the right links under the other. One parent's list must use a single side throughout, since
  // both sides share the children head.
  betaLinks &l = match->links();
  (left ? l.leftParent : l.rightParent) = parent;
  (left ? l.prevLeft : l.prevRight) = nullptr;
  (left ? l.nextLeft : l.nextRight) = parent->children;
  if (parent->children != nullptr)
    (left ? parent->children->links().prevLeft : parent->children->links().prevRight) = match;
  parent->children = match;
}

const char *RuleNameOf(const defrule *rule) { return rule->header.name->contents; }

// Walks siblings in the loop and descendants by recursion. Names are compared by pointer, so joins
// whose rules share one name string add it once.
void CollectRules(joinNode *join, std::vector<const char *> &names, std::vector<joinNode *> &marked) {
  for (; join != nullptr; join = join->nextSibling) {
    // Skips the join with all that is below it, but still goes on to its siblings.
    if (join->scratchMark) continue;
    join->scratchMark = 1;
    marked.push_back(join);
    if (join->terminalRule != nullptr) {
      const char *name = RuleNameOf(join->terminalRule);
      bool seen = false;
      for (const char *n : names) seen = seen || n == name;
      if (!seen) names.push_back(name);
    }
    CollectRules(join->firstChild, names, marked);
  }
}

// Prints depth first, each level indented two more spaces. It sets no marks, so a join reached
// along two paths would be printed each time.
void DumpJoin(const char *logicalName, joinNode *join, int level) {
  for (; join != nullptr; join = join->nextSibling) {
    char line[160];
    // Counted by walking the memory, so the cost of a dump grows with the matches stored.
    long count = 0;
    for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) count++;
    std::snprintf(line, sizeof line, "%*sjoin depth %d%s%s%s%s%s memory %ld", level * 2, "", join->depth,
                  join->isFirstJoin ? " first" : "", join->isNegated ? " negated" : "",
                  join->entersFromJoin ? " from-join" : "", join->isLogical ? " logical" : "",
                  join->test != nullptr ? " test" : "", count);
    RouterPrint(logicalName, line);
    if (join->terminalRule != nullptr) {
      RouterPrint(logicalName, " rule ");
      RouterPrint(logicalName, RuleNameOf(join->terminalRule));
    }
    RouterPrint(logicalName, "\n");
    DumpJoin(logicalName, join->firstChild, level + 1);
  }
}

} // namespace

// Puts the match at the head, so the memory runs newest first. Requires a beta match that is in no
// memory or child list yet, because its links are overwritten.
void StoreBetaMatch(joinNode *join, partialMatch *match, partialMatch *left, partialMatch *right) {
  betaLinks &l = match->links();
  l.owner = join;
  match->inMemory = 1;
  // The counter is shared with MakeAlphaMatch and gives each stored match a higher number than the
  // one before; the retraction code sorts by it to get newest first.
  match->memoryOrder = ++CurrentEngine().network.betaMatchesStored;
  match->prev = nullptr;
  match->next = join->betaMemory;
  if (join->betaMemory != nullptr) join->betaMemory->prev = match;
  join->betaMemory = match;
  l.leftParent = nullptr;
  if (left != nullptr) LinkChild(match, left, true);
  l.rightParent = nullptr;
  if (right != nullptr) LinkChild(match, right, false);
}

// The last bind holds the blocker, so the match needs at least one bind. isBlocked is left to the
// caller, and null takes the blocker away.
void SetBlocker(joinNode *join, partialMatch *match, partialMatch *blocker) {
  // Here the blocker is itself a beta match, whose children are chained by the left links. It is
  // only noted in the bind, and BlockedBy scans the join's whole memory to find it.
  if (join->entersFromJoin) {
    match->binds[match->bindCount - 1].theValue = blocker;
    return;
  }
  // Must come before linking to the new blocker: LinkChild overwrites the right links, which would
  // break the old blocker's list.
  if (match->links().rightParent != nullptr) UnlinkChild(match, false);
  match->binds[match->bindCount - 1].theValue = blocker;
  if (blocker != nullptr) LinkChild(match, blocker, false);
}

multifieldMarker *CopyMarkers(const multifieldMarker *markers) {
  multifieldMarker *head = nullptr, *tail = nullptr;
  for (; markers != nullptr; markers = markers->next) {
    auto *copy = PoolGetRecord<multifieldMarker>();
    *copy = *markers;
    // The assignment also copied the source's next; without this the last copy could lead back
    // into the source list.
    copy->next = nullptr;
    if (tail == nullptr) head = copy;
    else tail->next = copy;
    tail = copy;
  }
  return head;
}

void FreeMarkers(multifieldMarker *markers) {
  while (markers != nullptr) {
    // Read before the record goes back to the pool, after which its contents can't be relied on.
    multifieldMarker *next = markers->next;
    PoolReturnRecord(markers);
    markers = next;
  }
}

// NegativeRetract puts this in the last bind when no blocker is left. That bind thus holds either
// a blocker or this record, and isBlocked tells which; FlushGarbageMatches frees it only when the
// match is not blocked.
alphaMatch *NewEmptyNotMatch() {
  auto *a = static_cast<alphaMatch *>(SlabGet(sizeof(alphaMatch)));
  a->entity = nullptr;
  a->markers = nullptr;
  a->next = nullptr;
  return a;
}

// The match is put in no memory. The markers are copied, so the caller keeps its own list;
// ReleaseMatch frees the copy together with the alphaMatch.
partialMatch *CreateAlphaMatch(patternEntity *entity, multifieldMarker *markers, patternNodeHeader *) {
  partialMatch *m = NewMatch(1, false, false, false);
  auto *a = static_cast<alphaMatch *>(SlabGet(sizeof(alphaMatch)));
  a->entity = entity;
  a->markers = CopyMarkers(markers);
  a->next = nullptr;
  m->binds[0].theMatch = a;
  return m;
}

// Appends at the tail, so alpha memory runs oldest first, the reverse of beta memory. NextBlocker
// relies on this when it starts its search at removed->next.
partialMatch *MakeAlphaMatch(patternEntity *entity, multifieldMarker *markers, patternNodeHeader *terminal) {
  partialMatch *m = CreateAlphaMatch(entity, markers, terminal);
  m->memoryOrder = ++CurrentEngine().network.betaMatchesStored;
  m->prev = terminal->alphaTail;
  if (terminal->alphaTail == nullptr) terminal->alphaMemory = m;
  else terminal->alphaTail->next = m;
  terminal->alphaTail = m;
  IndexAlphaMatchAdded(terminal, m);
  return m;
}

// The alphaMatch is shared, not copied: ReleaseMatch frees it only with the alpha match it was
// made for. A null left gives a match of one bind.
partialMatch *ExtendMatch(partialMatch *left, alphaMatch *right, bool activationSlot, bool dependencySlot) {
  unsigned leftCount = left == nullptr ? 0 : left->bindCount;
  partialMatch *m = NewMatch(leftCount + 1, activationSlot, dependencySlot);
  if (leftCount > 0) std::memcpy(m->binds, left->binds, sizeof(genericMatch) * leftCount);
  m->binds[leftCount].theMatch = right;
  return m;
}

// With 2 left and 3 right binds, the right ones land in binds[2] to binds[4]. Only binds are
// copied, so neither side's activation or dependency list is carried over.
partialMatch *ConcatMatches(partialMatch *left, partialMatch *right, bool activationSlot, bool dependencySlot) {
  unsigned leftCount = left == nullptr ? 0 : left->bindCount;
  unsigned rightCount = right == nullptr ? 0 : right->bindCount;
  partialMatch *m = NewMatch(leftCount + rightCount, activationSlot, dependencySlot);
  if (leftCount > 0) std::memcpy(m->binds, left->binds, sizeof(genericMatch) * leftCount);
  if (rightCount > 0) std::memcpy(m->binds + leftCount, right->binds, sizeof(genericMatch) * rightCount);
  return m;
}

// The copy starts with empty slots and links; it joins a memory only through StoreBetaMatch.
partialMatch *DuplicateMatch(partialMatch *match, bool activationSlot, bool dependencySlot) {
  partialMatch *m = NewMatch(match->bindCount, activationSlot, dependencySlot);
  if (match->bindCount > 0) std::memcpy(m->binds, match->binds, sizeof(genericMatch) * match->bindCount);
  return m;
}

// Null means either no slot or an empty one.
activation *GetActivationSlot(const partialMatch *match) {
  if (match == nullptr || !match->hasActivationSlot) return nullptr;
  return static_cast<activation *>(match->binds[match->bindCount].theValue);
}

void SetActivationSlot(partialMatch *match, activation *theActivation) {
  if (match == nullptr || !match->hasActivationSlot) return;
  match->binds[match->bindCount].theValue = theActivation;
}

dependency *GetDependencySlot(const partialMatch *match) {
  if (match == nullptr || !match->hasDependencySlot) return nullptr;
  // The flag is used as 0 or 1: with 3 binds the list is in binds[4] after an activation slot,
  // otherwise in binds[3].
  return static_cast<dependency *>(match->binds[match->bindCount + match->hasActivationSlot].theValue);
}

void SetDependencySlot(partialMatch *match, dependency *list) {
  if (match == nullptr || !match->hasDependencySlot) return;
  match->binds[match->bindCount + match->hasActivationSlot].theValue = list;
}

// Counts the joins from this one up to the top, itself included, so a join without a parent gives
// 1 and null gives 0. At a join entered from another join it goes on through the right input
// instead of the parent.
int JoinPatternNumber(joinNode *join) {
  int count = 0;
  while (join != nullptr) {
    count++;
    join = join->entersFromJoin ? static_cast<joinNode *>(join->rightInput) : join->parent;
  }
  return count;
}

void PrintRulesOfJoin(joinNode *join, const char *indent) {
  // The marks keep a join reached along two paths from being walked twice;
  // they are cleared again before returning.
  std::vector<const char *> names;
  std::vector<joinNode *> marked;
  // The starting join is handled here because CollectRules would also walk its siblings, whose
  // rules don't depend on it.
  if (join != nullptr && !join->scratchMark) {
    join->scratchMark = 1;
    marked.push_back(join);
    if (join->terminalRule != nullptr) names.push_back(RuleNameOf(join->terminalRule));
    CollectRules(join->firstChild, names, marked);
  }
  // A mark left set would make a later call skip that join and everything below it.
  for (joinNode *j : marked) j->scratchMark = 0;
  for (const char *name : names) {
    RouterPrint(WERROR, indent);
    RouterPrint(WERROR, name);
    RouterPrint(WERROR, "\n");
  }
}

void DumpJoinTree(const char *logicalName, joinNode *firstJoin) { DumpJoin(logicalName, firstJoin, 0); }

void DumpRuleJoins(const char *logicalName, defrule *rule) {
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    std::vector<joinNode *> chain;
    // Gathered from the last join upward, then printed in reverse so the first join comes out on
    // top. Only parent links are followed, so joins reached through a right input are not listed.
    for (joinNode *j = d->lastJoin; j != nullptr; j = j->parent) chain.push_back(j);
    int level = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it, ++level) {
      joinNode *j = *it;
      char line[160];
      long count = 0;
      for (partialMatch *m = j->betaMemory; m != nullptr; m = m->next) count++;
      // More than one child shows that the join's matches feed several joins below.
      long children = 0;
      for (joinNode *c = j->firstChild; c != nullptr; c = c->nextSibling) children++;
      std::snprintf(line, sizeof line, "%*sjoin depth %d%s%s%s%s%s memory %ld children %ld", level * 2, "", j->depth,
                    j->isFirstJoin ? " first" : "", j->isNegated ? " negated" : "",
                    j->entersFromJoin ? " from-join" : "", j->isLogical ? " logical" : "",
                    j->test != nullptr ? " test" : "", count, children);
      RouterPrint(logicalName, line);
      if (j->terminalRule != nullptr) {
        RouterPrint(logicalName, " rule ");
        RouterPrint(logicalName, RuleNameOf(j->terminalRule));
      }
      RouterPrint(logicalName, "\n");
    }
  }
}
