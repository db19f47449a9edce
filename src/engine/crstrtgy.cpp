// Conflict-resolution strategies.  A module's agenda is kept in strategy
// order; an ordered index per module finds the place of a new activation
// without walking the activations in front of it.
#include "engine/crstrtgy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/network.h"

namespace {

AgendaData &Data() { return CurrentEngine().agenda; }

const char *const kStrategyNames[] = {"depth", "breadth", "lex", "mea", "complexity", "simplicity", "random"};
constexpr int kStrategyCount = 7;

long BindRecency(partialMatch *basis, unsigned i) {
  alphaMatch *bind = basis->binds[i].theMatch;
  if (bind == nullptr || bind->entity == nullptr) return -1;
  return bind->entity->timeTag;
}

// Sorted recencies of up to this many binds are made with the activation
// under lex and mea; longer ones, and those asked for under the other
// strategies, get a record of their own.
constexpr unsigned kInlineRecencies = 16;

size_t RecordBytes(unsigned count) { return sizeof(sortedBasisRecord) + sizeof(long) * (count > 1 ? count - 1 : 0); }

static_assert(sizeof(activation) % alignof(sortedBasisRecord) == 0, "the recencies can follow an activation");

sortedBasisRecord *InlineRecord(activation *a) { return reinterpret_cast<sortedBasisRecord *>(a + 1); }

// The prefix words of a record: its first recencies, two to a word, each
// in 32 bits as its value plus 2, so that a recency past the end of the
// list reads 0 and an empty bind 1.  A list that ends before another with
// the same recencies then has the smaller word, as it has the smaller
// list.  A recency too large for its field reads as the largest field
// value, and every field after it as 0: two lists that reach such a field
// together have equal words and are told apart by their recencies.  So
// where the words of two records differ they order the records as the
// lists do; where all are equal the lists decide.
constexpr unsigned kPrefixWords = sizeof(sortedBasisRecord::prefix) / sizeof(std::uint64_t);
constexpr unsigned kPackedRecencies = 2 * kPrefixWords;
constexpr std::uint64_t kFullField = 0xFFFFFFFF;
// Recencies up to this one fit their field.
constexpr long kLargestPacked = static_cast<long>(kFullField) - 3;

// newest is the largest recency of the list.
void PackPrefix(sortedBasisRecord *sorted, long newest) {
  const long *recency = sorted->recency;
  auto field = [](long value) { return static_cast<std::uint64_t>(value + 2); };
  if (newest <= kLargestPacked && sorted->count >= kPackedRecencies) {
    // Most often every field holds a recency, and each fits.
    for (unsigned w = 0; w < kPrefixWords; w++) {
      sorted->prefix[w] = field(recency[2 * w]) << 32 | field(recency[2 * w + 1]);
    }
    return;
  }
  std::uint64_t fields[kPackedRecencies] = {};
  unsigned packed = sorted->count < kPackedRecencies ? sorted->count : kPackedRecencies;
  for (unsigned i = 0; i < packed; i++) {
    if (recency[i] > kLargestPacked) {
      fields[i] = kFullField;
      break;
    }
    fields[i] = field(recency[i]);
  }
  for (unsigned w = 0; w < kPrefixWords; w++) sorted->prefix[w] = fields[2 * w] << 32 | fields[2 * w + 1];
}

// One step of a sorting network: the newer of the two goes first.
struct Exchange {
  unsigned char first;
  unsigned char second;
};

// Networks that sort 2 to 6 recencies (a rule most often has few
// patterns); their steps have no branches to mispredict.
constexpr Exchange kSort2[] = {{0, 1}};
constexpr Exchange kSort3[] = {{0, 2}, {0, 1}, {1, 2}};
constexpr Exchange kSort4[] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
constexpr Exchange kSort5[] = {{0, 3}, {1, 4}, {0, 2}, {1, 3}, {0, 1}, {2, 4}, {1, 2}, {3, 4}, {2, 3}};
constexpr Exchange kSort6[] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                               {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};

template <const auto &Network, size_t... Step>
inline void RunNetwork(long *value, std::index_sequence<Step...>) {
  auto order = [value](unsigned first, unsigned second) {
    long a = value[first];
    long b = value[second];
    value[first] = a > b ? a : b;
    value[second] = a > b ? b : a;
  };
  (order(Network[Step].first, Network[Step].second), ...);
}

// The run is sorted in locals, which the unrolled steps keep in registers.
template <unsigned N, const auto &Network>
inline void SortByNetwork(long *run) {
  long value[N];
  for (unsigned i = 0; i < N; i++) value[i] = run[i];
  RunNetwork<Network>(value, std::make_index_sequence<std::size(Network)>());
  for (unsigned i = 0; i < N; i++) run[i] = value[i];
}

// Sorts a run of recencies newest first.
void SortNewestFirst(long *run, unsigned length) {
  switch (length) {
  case 0:
  case 1:
    return;
  case 2:
    return SortByNetwork<2, kSort2>(run);
  case 3:
    return SortByNetwork<3, kSort3>(run);
  case 4:
    return SortByNetwork<4, kSort4>(run);
  case 5:
    return SortByNetwork<5, kSort5>(run);
  case 6:
    return SortByNetwork<6, kSort6>(run);
  default:
    // Longer runs: each recency goes into its place among those before it.
    for (unsigned i = 1; i < length; i++) {
      long value = run[i];
      unsigned j = i;
      for (; j > 0 && run[j - 1] < value; j--) run[j] = run[j - 1];
      run[j] = value;
    }
  }
}

// The recencies of the binds, newest first; an empty "not" bind keeps its
// place, so the recencies between two of them are sorted on their own.
// Every recency below zero reads as -1, so two lists compare element by
// element as plain numbers.
void FillSortedBasis(sortedBasisRecord *sorted, partialMatch *basis) {
  unsigned count = basis == nullptr ? 0 : basis->bindCount;
  sorted->count = count;
  sorted->firstRecency = count > 0 ? BindRecency(basis, 0) : -1;
  long *recency = sorted->recency;
  long newest = -1;
  unsigned runStart = 0;
  for (unsigned i = 0; i < count; i++) {
    long value = BindRecency(basis, i);
    if (value < 0) {
      recency[i] = -1;
      if (i - runStart > 1) SortNewestFirst(recency + runStart, i - runStart);
      runStart = i + 1;
      continue;
    }
    recency[i] = value;
    if (value > newest) newest = value;
  }
  if (count - runStart > 1) SortNewestFirst(recency + runStart, count - runStart);
  PackPrefix(sorted, newest);
}

sortedBasisRecord *SortedBasisOf(activation *a) {
  if (a->sortedBasis != nullptr) return a->sortedBasis;
  unsigned count = a->basis == nullptr ? 0 : a->basis->bindCount;
  auto *sorted = static_cast<sortedBasisRecord *>(PoolGet(RecordBytes(count)));
  FillSortedBasis(sorted, a->basis);
  a->sortedBasis = sorted;
  return sorted;
}

// Precedes under lex (and mea when Mea) for two activations whose sorted
// recencies are already made: Precedes makes them first, the index before
// its activations go in.
template <bool Mea>
inline bool RecencyPrecedes(const activation *c, const activation *n) {
  if (c->salience != n->salience) return c->salience > n->salience;
  const sortedBasisRecord *cs = c->sortedBasis;
  const sortedBasisRecord *ns = n->sortedBasis;
  if constexpr (Mea) {
    if (cs->firstRecency != ns->firstRecency) return cs->firstRecency > ns->firstRecency;
  }
  for (unsigned w = 0; w < kPrefixWords; w++) {
    if (cs->prefix[w] != ns->prefix[w]) return cs->prefix[w] > ns->prefix[w];
  }
  unsigned shorter = cs->count < ns->count ? cs->count : ns->count;
  const long *cr = cs->recency;
  const long *nr = ns->recency;
  for (unsigned i = 0; i < shorter; i++) {
    if (cr[i] != nr[i]) return cr[i] > nr[i];
  }
  if (cs->count != ns->count) return cs->count > ns->count;
  if (c->rule->complexity != n->rule->complexity) return c->rule->complexity > n->rule->complexity;
  return c->timetag < n->timetag;
}

bool Precedes(int strategy, activation *c, activation *n) {
  if (c->salience != n->salience) return c->salience > n->salience;
  switch (strategy) {
  case BREADTH_STRATEGY:
    return c->timetag < n->timetag;
  case RANDOM_STRATEGY:
    if (c->randomKey != n->randomKey) return c->randomKey < n->randomKey;
    return c->timetag < n->timetag;
  case COMPLEXITY_STRATEGY:
    if (c->rule->complexity != n->rule->complexity) return c->rule->complexity > n->rule->complexity;
    return c->timetag < n->timetag;
  case SIMPLICITY_STRATEGY:
    if (c->rule->complexity != n->rule->complexity) return c->rule->complexity < n->rule->complexity;
    return c->timetag < n->timetag;
  case MEA_STRATEGY:
  case LEX_STRATEGY:
    SortedBasisOf(c);
    SortedBasisOf(n);
    return strategy == MEA_STRATEGY ? RecencyPrecedes<true>(c, n) : RecencyPrecedes<false>(c, n);
  case DEPTH_STRATEGY:
  default:
    return c->timetag > n->timetag;
  }
}

// The salience groups grow rarely and by doubling: their blocks come from
// the engine's pools, where a size made once costs no slab of its own.
template <typename T>
struct GroupAllocator {
  using value_type = T;
  GroupAllocator() = default;
  template <typename U>
  GroupAllocator(const GroupAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(PoolGet(n * sizeof(T))); }
  void deallocate(T *block, size_t n) { PoolReturn(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const GroupAllocator<U> &) const {
    return true;
  }
};

// Precedes for activations in an index of that strategy.
inline bool IndexPrecedes(int strategy, activation *c, activation *n) {
  if (strategy == LEX_STRATEGY) return RecencyPrecedes<false>(c, n);
  if (strategy == MEA_STRATEGY) return RecencyPrecedes<true>(c, n);
  return Precedes(strategy, c, n);
}

// Under depth and breadth the activations of one salience are in time tag
// order, so a new one goes to the front (depth) or the back (breadth) of
// the run of its salience.  The index keeps, for every salience present,
// the first and last activation of that run.
struct SalienceGroup {
  int salience;
  activation *first;
  activation *last;
};

bool IsGrouped(int strategy) { return strategy == DEPTH_STRATEGY || strategy == BREADTH_STRATEGY; }

}  // namespace

// The agenda in strategy order.  While valid, the list and the index agree:
// under depth and breadth the groups hold the runs of equal salience of the
// list, highest salience first; under the others a red-black tree, linked
// through the activations, holds the activations of the list in the same
// order, so the tree's neighbour of a new activation is exactly where a
// walk from the head would stop.  The list is the tree's in-order thread:
// an activation's neighbours in the tree are its neighbours in the list.
struct AgendaIndex {
  AgendaIndex(int code, unsigned long number) : strategy(code), grouped(IsGrouped(code)), stamp(number) {}
  int strategy;
  bool grouped;
  // Every index made gets a new stamp; an activation's links are used
  // only under the index that recorded them.
  unsigned long stamp;
  bool valid = true;
  activation *root = nullptr;
  // The last activation of the tree (the first is the head of the list).
  activation *last = nullptr;
  // The activation last placed away from the ends: the next one most often
  // goes just in front of it.  It is in the tree while it is not null.
  activation *lastInMiddle = nullptr;
  std::vector<SalienceGroup, GroupAllocator<SalienceGroup>> groups;
};

namespace {

using GroupList = std::vector<SalienceGroup, GroupAllocator<SalienceGroup>>;

AgendaIndex *NewIndex() {
  return new (PoolGet(sizeof(AgendaIndex))) AgendaIndex(Data().strategy, ++Data().agendaIndexesMade);
}

void DeleteIndex(AgendaIndex *index) {
  if (index == nullptr) return;
  index->~AgendaIndex();
  PoolReturn(index, sizeof(AgendaIndex));
}

// The ordering tree.  A missing child counts as black; the root is black,
// no red node has a red child, and every path from a node down to a
// missing child passes the same number of black nodes, so the tree is at
// most twice as deep as a perfectly balanced one.

bool IsRed(const activation *a) { return a != nullptr && a->orderRed; }

// Puts replacement where child hangs under parent (at the root when parent
// is null).
void ReplaceChild(AgendaIndex *index, activation *parent, activation *child, activation *replacement) {
  if (parent == nullptr) {
    index->root = replacement;
  } else if (parent->orderLeft == child) {
    parent->orderLeft = replacement;
  } else {
    parent->orderRight = replacement;
  }
}

// x's right child takes x's place, with x as its left child.
void RotateLeft(AgendaIndex *index, activation *x) {
  activation *y = x->orderRight;
  x->orderRight = y->orderLeft;
  if (y->orderLeft != nullptr) y->orderLeft->orderParent = x;
  y->orderParent = x->orderParent;
  ReplaceChild(index, x->orderParent, x, y);
  y->orderLeft = x;
  x->orderParent = y;
}

// x's left child takes x's place, with x as its right child.
void RotateRight(AgendaIndex *index, activation *x) {
  activation *y = x->orderLeft;
  x->orderLeft = y->orderRight;
  if (y->orderRight != nullptr) y->orderRight->orderParent = x;
  y->orderParent = x->orderParent;
  ReplaceChild(index, x->orderParent, x, y);
  y->orderRight = x;
  x->orderParent = y;
}

// Hangs n, red, under parent on the side given (as the root when parent
// is null; that side must be free) and restores the colour rules.
void LinkIntoTree(AgendaIndex *index, activation *parent, bool onLeft, activation *n) {
  n->orderParent = parent;
  n->orderLeft = nullptr;
  n->orderRight = nullptr;
  n->orderRed = true;
  if (parent == nullptr) {
    index->root = n;
  } else if (onLeft) {
    parent->orderLeft = n;
  } else {
    parent->orderRight = n;
  }
  activation *x = n;
  // x is red; while its parent is red too, the red is pushed up or
  // settled by rotations.  A red parent is not the root, so it has one.
  for (activation *p; (p = x->orderParent) != nullptr && p->orderRed;) {
    activation *g = p->orderParent;
    if (p == g->orderLeft) {
      activation *uncle = g->orderRight;
      if (IsRed(uncle)) {
        p->orderRed = false;
        uncle->orderRed = false;
        g->orderRed = true;
        x = g;
        continue;
      }
      if (x == p->orderRight) {
        RotateLeft(index, p);
        p = x;
      }
      p->orderRed = false;
      g->orderRed = true;
      RotateRight(index, g);
    } else {
      activation *uncle = g->orderLeft;
      if (IsRed(uncle)) {
        p->orderRed = false;
        uncle->orderRed = false;
        g->orderRed = true;
        x = g;
        continue;
      }
      if (x == p->orderLeft) {
        RotateRight(index, p);
        p = x;
      }
      p->orderRed = false;
      g->orderRed = true;
      RotateLeft(index, g);
    }
    break;
  }
  index->root->orderRed = false;
}

// Takes a out of the tree and restores the colour rules.  a's successor
// is the next activation of the list, which must still hold a.
void UnlinkFromTree(AgendaIndex *index, activation *a) {
  activation *parent = a->orderParent;
  // child takes the place of the node that leaves its place (a, or a's
  // successor when a has two children); childParent is where it hangs.
  activation *child;
  activation *childParent;
  bool removedRed;
  if (a->orderLeft == nullptr || a->orderRight == nullptr) {
    child = a->orderLeft != nullptr ? a->orderLeft : a->orderRight;
    childParent = parent;
    if (child != nullptr) child->orderParent = parent;
    ReplaceChild(index, parent, a, child);
    removedRed = a->orderRed;
  } else {
    // The successor has no left child; it leaves its place and takes a's,
    // with a's colour.
    activation *s = a->next;
    child = s->orderRight;
    if (s == a->orderRight) {
      childParent = s;
    } else {
      childParent = s->orderParent;
      if (child != nullptr) child->orderParent = childParent;
      childParent->orderLeft = child;
      s->orderRight = a->orderRight;
      a->orderRight->orderParent = s;
    }
    s->orderLeft = a->orderLeft;
    a->orderLeft->orderParent = s;
    s->orderParent = parent;
    ReplaceChild(index, parent, a, s);
    removedRed = s->orderRed;
    s->orderRed = a->orderRed;
  }
  if (removedRed) return;
  // A black node left: the paths through child are one black short.
  while (child != index->root && !IsRed(child)) {
    if (child == childParent->orderLeft) {
      activation *sibling = childParent->orderRight;
      if (sibling->orderRed) {
        sibling->orderRed = false;
        childParent->orderRed = true;
        RotateLeft(index, childParent);
        sibling = childParent->orderRight;
      }
      if (!IsRed(sibling->orderLeft) && !IsRed(sibling->orderRight)) {
        sibling->orderRed = true;
        child = childParent;
        childParent = child->orderParent;
        continue;
      }
      if (!IsRed(sibling->orderRight)) {
        sibling->orderLeft->orderRed = false;
        sibling->orderRed = true;
        RotateRight(index, sibling);
        sibling = childParent->orderRight;
      }
      sibling->orderRed = childParent->orderRed;
      childParent->orderRed = false;
      sibling->orderRight->orderRed = false;
      RotateLeft(index, childParent);
    } else {
      activation *sibling = childParent->orderLeft;
      if (sibling->orderRed) {
        sibling->orderRed = false;
        childParent->orderRed = true;
        RotateRight(index, childParent);
        sibling = childParent->orderLeft;
      }
      if (!IsRed(sibling->orderLeft) && !IsRed(sibling->orderRight)) {
        sibling->orderRed = true;
        child = childParent;
        childParent = child->orderParent;
        continue;
      }
      if (!IsRed(sibling->orderLeft)) {
        sibling->orderRight->orderRed = false;
        sibling->orderRed = true;
        RotateLeft(index, sibling);
        sibling = childParent->orderLeft;
      }
      sibling->orderRed = childParent->orderRed;
      childParent->orderRed = false;
      sibling->orderLeft->orderRed = false;
      RotateRight(index, childParent);
    }
    child = index->root;
  }
  if (child != nullptr) child->orderRed = false;
}

void LinkAfter(defruleModule *module, activation *previous, activation *a) {
  if (previous == nullptr) {
    a->prev = nullptr;
    a->next = module->agenda;
    if (module->agenda != nullptr) module->agenda->prev = a;
    module->agenda = a;
  } else {
    a->prev = previous;
    a->next = previous->next;
    if (previous->next != nullptr) previous->next->prev = a;
    previous->next = a;
  }
}

// The group of that salience or, when there is none, where it would go.
GroupList::iterator FindGroup(GroupList &groups, int salience) {
  auto group = groups.begin();
  if (groups.size() <= 8) {
    while (group != groups.end() && group->salience > salience) ++group;
    return group;
  }
  return std::lower_bound(groups.begin(), groups.end(), salience,
                          [](const SalienceGroup &g, int value) { return g.salience > value; });
}

void InsertGrouped(defruleModule *module, AgendaIndex *index, activation *n) {
  GroupList &groups = index->groups;
  int salience = n->salience;
  n->placedSalience = salience;
  n->orderIndexStamp = index->stamp;
  auto group = FindGroup(groups, salience);
  if (group == groups.end() || group->salience != salience) {
    activation *previous = group == groups.begin() ? nullptr : std::prev(group)->last;
    LinkAfter(module, previous, n);
    groups.insert(group, SalienceGroup{salience, n, n});
    return;
  }
  if (index->strategy == DEPTH_STRATEGY) {
    if (n->timetag > group->first->timetag) {
      LinkAfter(module, group->first->prev, n);
      group->first = n;
      return;
    }
  } else if (n->timetag > group->last->timetag) {
    LinkAfter(module, group->last, n);
    group->last = n;
    return;
  }
  // Older than the newest of its run (not made just now): its place is
  // found in the run.
  activation *previous = group->first->prev;
  for (activation *c = group->first; Precedes(index->strategy, c, n); c = c->next) {
    previous = c;
    if (c == group->last) break;
  }
  LinkAfter(module, previous, n);
  if (previous == group->last) group->last = n;
  if (n->next == group->first) group->first = n;
}

void RemoveGrouped(AgendaIndex *index, activation *a) {
  GroupList &groups = index->groups;
  int salience = a->orderIndexStamp == index->stamp ? a->placedSalience : a->salience;
  auto group = FindGroup(groups, salience);
  if (group == groups.end() || group->salience != salience) FatalSystemError(Tag::AGENDA, 2);
  if (group->first == a) {
    if (group->last == a) {
      groups.erase(group);
      return;
    }
    group->first = a->next;
  } else if (group->last == a) {
    group->last = a->prev;
  }
}

// Where n goes in a tree that is not empty: under the node found, on the
// side found.
activation *FindParent(const AgendaIndex *index, activation *n, bool *onLeft) {
  activation *x = index->root;
  for (;;) {
    bool left = IndexPrecedes(index->strategy, n, x);
    activation *child = left ? x->orderLeft : x->orderRight;
    if (child == nullptr) {
      *onLeft = left;
      return x;
    }
    x = child;
  }
}

void InsertOrdered(defruleModule *module, AgendaIndex *index, activation *n) {
  // The index's comparison reads the sorted recencies without asking for
  // them: every activation in it has its record.
  if (index->strategy == LEX_STRATEGY || index->strategy == MEA_STRATEGY) SortedBasisOf(n);
  int strategy = index->strategy;
  activation *first = module->agenda;
  // n goes after previous in the list and under parent in the tree.
  activation *previous = nullptr;
  activation *parent;
  bool onLeft;
  // A new activation most often goes to one end of the agenda (the
  // newest first under most strategies): those ends are tried first, then
  // the place in front of the one last put in the middle, then the tree
  // is searched from its root.
  if (first == nullptr || IndexPrecedes(strategy, n, first)) {
    // The first has no left child.
    parent = first;
    onLeft = true;
  } else if (IndexPrecedes(strategy, index->last, n)) {
    // The last has no right child.
    parent = previous = index->last;
    onLeft = false;
  } else {
    activation *after = index->lastInMiddle;
    // after is not the first activation (n follows that one), so it has
    // one in front of it.
    if (after != nullptr && IndexPrecedes(strategy, n, after) && IndexPrecedes(strategy, after->prev, n)) {
      // Between two neighbours: under the later one when it has no left
      // child, else under the earlier one, the last of that left subtree.
      previous = after->prev;
      onLeft = after->orderLeft == nullptr;
      parent = onLeft ? after : previous;
    } else {
      parent = FindParent(index, n, &onLeft);
      previous = onLeft ? parent->prev : parent;
    }
    index->lastInMiddle = n;
  }
  LinkIntoTree(index, parent, onLeft, n);
  n->orderIndexStamp = index->stamp;
  LinkAfter(module, previous, n);
  if (n->next == nullptr) index->last = n;
}

}  // namespace

bool ActivationPrecedes(activation *c, activation *n) { return Precedes(Data().strategy, c, n); }

activation *AllocateActivation(partialMatch *basis) {
  int strategy = Data().strategy;
  activation *a;
  if ((strategy == LEX_STRATEGY || strategy == MEA_STRATEGY) && basis != nullptr &&
      basis->bindCount <= kInlineRecencies) {
    a = static_cast<activation *>(SlabGet(sizeof(activation) + RecordBytes(basis->bindCount)));
    a->sortedBasis = InlineRecord(a);
    FillSortedBasis(a->sortedBasis, basis);
  } else {
    a = static_cast<activation *>(SlabGet(sizeof(activation)));
    a->sortedBasis = nullptr;
  }
  a->basis = basis;
  return a;
}

void ReleaseActivation(activation *a) {
  size_t bytes = sizeof(activation);
  if (a->sortedBasis == InlineRecord(a)) {
    bytes += RecordBytes(a->sortedBasis->count);
  } else {
    FreeSortedBasis(a);
  }
  SlabReturn(a, bytes);
}

void InsertActivation(defruleModule *module, activation *n) {
  Data().agendaChanged = 1;
  AgendaIndex *index = module->index;
  if (index == nullptr || index->strategy != Data().strategy) {
    // An index made under another strategy (or none) cannot place the new
    // activation; until the agenda is reordered the list is walked.
    DeleteIndex(index);
    index = module->index = NewIndex();
    if (module->agenda != nullptr) index->valid = false;
  } else if (!index->valid && module->agenda == nullptr) {
    // An empty agenda is in order again.
    index->valid = true;
  }
  if (index->valid) {
    if (index->grouped) {
      InsertGrouped(module, index, n);
    } else {
      InsertOrdered(module, index, n);
    }
    return;
  }
  activation *previous = nullptr;
  for (activation *c = module->agenda; c != nullptr && Precedes(Data().strategy, c, n); c = c->next) previous = c;
  LinkAfter(module, previous, n);
}

void RemoveFromAgenda(defruleModule *module, activation *a) {
  AgendaIndex *index = module->index;
  if (index != nullptr && index->valid) {
    if (index->grouped) {
      RemoveGrouped(index, a);
    } else {
      if (a == index->lastInMiddle) index->lastInMiddle = nullptr;
      if (a->orderIndexStamp == index->stamp) {
        if (a == index->last) index->last = a->prev;
        UnlinkFromTree(index, a);
      }
    }
  }
  a->orderIndexStamp = 0;
  if (a->prev == nullptr) {
    if (module->agenda == a) module->agenda = a->next;
  } else {
    a->prev->next = a->next;
  }
  if (a->next != nullptr) a->next->prev = a->prev;
  a->prev = nullptr;
  a->next = nullptr;
}

void ReorderAgenda(defruleModule *module) {
  activation *list = module->agenda;
  module->agenda = nullptr;
  RenewAgendaIndex(module);
  AgendaIndex *index = module->index;
  if (!index->grouped) {
    while (list != nullptr) {
      activation *next = list->next;
      list->prev = nullptr;
      list->next = nullptr;
      InsertActivation(module, list);
      list = next;
    }
    return;
  }
  // The runs are rebuilt from the list sorted in strategy order.
  std::vector<activation *> sorted;
  for (activation *a = list; a != nullptr; a = a->next) sorted.push_back(a);
  int strategy = index->strategy;
  auto order = [strategy](activation *x, activation *y) { return Precedes(strategy, x, y); };
  // Under every-cycle evaluation the saliences most often stay as they were.
  if (!std::is_sorted(sorted.begin(), sorted.end(), order)) std::stable_sort(sorted.begin(), sorted.end(), order);
  activation *previous = nullptr;
  GroupList &groups = index->groups;
  for (activation *a : sorted) {
    a->prev = previous;
    a->next = nullptr;
    if (previous == nullptr) {
      module->agenda = a;
    } else {
      previous->next = a;
    }
    a->placedSalience = a->salience;
    a->orderIndexStamp = index->stamp;
    if (groups.empty() || groups.back().salience != a->salience) {
      groups.push_back(SalienceGroup{a->salience, a, a});
    } else {
      groups.back().last = a;
    }
    previous = a;
  }
  Data().agendaChanged = 1;
}

void InvalidateAgendaIndex(defruleModule *module) {
  if (module->index == nullptr) return;
  module->index->valid = false;
  module->index->root = nullptr;
  module->index->last = nullptr;
  module->index->lastInMiddle = nullptr;
  module->index->groups.clear();
}

void FreeAgendaIndex(defruleModule *module) {
  DeleteIndex(module->index);
  module->index = nullptr;
}

// A fresh, valid index for an agenda that is about to be refilled.
void RenewAgendaIndex(defruleModule *module) {
  DeleteIndex(module->index);
  module->index = NewIndex();
}

void FreeSortedBasis(activation *a) {
  if (a->sortedBasis == nullptr || a->sortedBasis == InlineRecord(a)) return;
  PoolReturn(a->sortedBasis, RecordBytes(a->sortedBasis->count));
  a->sortedBasis = nullptr;
}

int ChangeStrategy(int code) {
  int previous = Data().strategy;
  if (code == previous) return previous;
  Data().strategy = code;
  ResortAgenda(nullptr);
  return previous;
}

int CurrentStrategy() { return Data().strategy; }

const char *StrategyName(int code) {
  return (code >= 0 && code < kStrategyCount) ? kStrategyNames[code] : "unknown";
}

symbolHashNode *SetStrategyCommand() {
  int current = Data().strategy;
  DATA_VALUE value;
  if (CheckArgumentCount("set-strategy", EXACTLY, 1) < 0) return InternSymbol(StrategyName(current));
  RtnUnknown(1, &value);
  int code = -1;
  if (value.type == SYMBOL) {
    for (int i = 0; i < kStrategyCount; i++) {
      if (std::strcmp(ValueToString(value.value), kStrategyNames[i]) == 0) code = i;
    }
  }
  if (code < 0) {
    ReportArgumentType("set-strategy", 1,
                       "symbol with value depth, breadth, lex, mea, complexity, simplicity, or random");
    SetEvaluationError(1);
    return InternSymbol(StrategyName(current));
  }
  return InternSymbol(StrategyName(ChangeStrategy(code)));
}

symbolHashNode *GetStrategyCommand() {
  if (CheckArgumentCount("get-strategy", EXACTLY, 0) < 0) return InternSymbol(StrategyName(Data().strategy));
  return InternSymbol(StrategyName(Data().strategy));
}
