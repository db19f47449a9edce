// Conflict-resolution strategies.  A module's agenda is kept in strategy
// order; an ordered index per module finds the place of a new activation
// without walking the activations in front of it.
#include "engine/crstrtgy.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <type_traits>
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


// An allocator over one of the engine's block routines.  The index's set
// nodes come from the slabs: an activation's node is as cheap to make and
// drop as the activation.  The salience groups grow rarely and by
// doubling: their blocks come from the pools, where a size made once costs
// no slab of its own.
template <typename T, void *(*Get)(size_t), auto Return>
struct EngineAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = EngineAllocator<U, Get, Return>;
  };
  EngineAllocator() = default;
  template <typename U>
  EngineAllocator(const EngineAllocator<U, Get, Return> &) {}
  T *allocate(size_t n) { return static_cast<T *>(Get(n * sizeof(T))); }
  void deallocate(T *block, size_t n) { Return(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const EngineAllocator<U, Get, Return> &) const {
    return true;
  }
};

template <typename T>
using SlabAllocator = EngineAllocator<T, SlabGet, SlabReturn>;
template <typename T>
using GroupAllocator = EngineAllocator<T, PoolGet, PoolReturn>;

// The comparisons an insertion made last (two at most): the set's check
// of the hint it is given repeats them, or asks them the other way round,
// and gets the answers from here (two activations never tie: their time
// tags differ).  They hold only while one insertion lasts.
struct Comparison {
  activation *c = nullptr;
  activation *n = nullptr;
  bool precedes = false;
};

struct RecentComparisons {
  Comparison made[2];
};

// Precedes for activations in an index of that strategy.
inline bool IndexPrecedes(int strategy, activation *c, activation *n) {
  if (strategy == LEX_STRATEGY) return RecencyPrecedes<false>(c, n);
  if (strategy == MEA_STRATEGY) return RecencyPrecedes<true>(c, n);
  return Precedes(strategy, c, n);
}

struct PrecedenceOrder {
  int strategy;
  const RecentComparisons *last;
  bool operator()(activation *a, activation *b) const {
    for (const Comparison &m : last->made) {
      if (a == m.c && b == m.n) return m.precedes;
      if (a == m.n && b == m.c) return !m.precedes;
    }
    return IndexPrecedes(strategy, a, b);
  }
};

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
// list, highest salience first; under the others the set holds the
// activations of the list in the same order, so the set's neighbour of a
// new activation is exactly where a walk from the head would stop.
struct AgendaIndex {
  AgendaIndex(int code, unsigned long number)
      : strategy(code), grouped(IsGrouped(code)), stamp(number), order(PrecedenceOrder{code, &lastComparison}) {}
  int strategy;
  bool grouped;
  // Every index made gets a new stamp; an activation's position is used
  // only under the index that recorded it.
  unsigned long stamp;
  bool valid = true;
  RecentComparisons lastComparison;
  // The activation last placed away from the ends: the next one most often
  // goes just in front of it.  It is in the set while it is not null.
  activation *lastInMiddle = nullptr;
  std::set<activation *, PrecedenceOrder, SlabAllocator<activation *>> order;
  std::vector<SalienceGroup, GroupAllocator<SalienceGroup>> groups;
};

namespace {

using OrderSet = std::set<activation *, PrecedenceOrder, SlabAllocator<activation *>>;
using OrderPosition = OrderSet::iterator;
using GroupList = std::vector<SalienceGroup, GroupAllocator<SalienceGroup>>;
static_assert(sizeof(OrderPosition) == sizeof(void *) && std::is_trivially_copyable_v<OrderPosition>,
              "an activation keeps its index position in one pointer");

void RecordPosition(activation *a, const AgendaIndex *index, OrderPosition position) {
  a->orderPosition = std::bit_cast<void *>(position);
  a->orderIndexStamp = index->stamp;
}

AgendaIndex *NewIndex() {
  return new (PoolGet(sizeof(AgendaIndex))) AgendaIndex(Data().strategy, ++Data().agendaIndexesMade);
}

void DeleteIndex(AgendaIndex *index) {
  if (index == nullptr) return;
  index->~AgendaIndex();
  PoolReturn(index, sizeof(AgendaIndex));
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

void InsertOrdered(defruleModule *module, AgendaIndex *index, activation *n) {
  // A new activation most often goes to one end of the agenda (the
  // newest first under most strategies): those ends are tried first, then
  // the place in front of the one last put in the middle.
  auto &order = index->order;
  RecentComparisons &last = index->lastComparison;
  // The index's comparison reads the sorted recencies without asking for
  // them: every activation in it has its record.
  if (index->strategy == LEX_STRATEGY || index->strategy == MEA_STRATEGY) SortedBasisOf(n);
  int strategy = index->strategy;
  int made = 0;
  auto compare = [strategy, &last, &made](activation *c, activation *x) {
    bool precedes = IndexPrecedes(strategy, c, x);
    last.made[made] = Comparison{c, x, precedes};
    made ^= 1;
    return precedes;
  };
  OrderSet::iterator position;
  activation *previous;
  if (order.empty() || compare(n, *order.begin())) {
    position = order.insert(order.begin(), n);
    previous = nullptr;
  } else if (activation *back = *order.rbegin(); compare(back, n)) {
    position = order.insert(order.end(), n);
    previous = back;
  } else {
    activation *after = index->lastInMiddle;
    OrderPosition hint;
    // after is not the first activation (n follows that one), so it has
    // one in front of it.
    if (after != nullptr && compare(n, after) &&
        compare(previous = *std::prev(hint = std::bit_cast<OrderPosition>(after->orderPosition)), n)) {
      position = order.insert(hint, n);
    } else {
      position = order.insert(n).first;
      previous = *std::prev(position);
    }
    index->lastInMiddle = n;
  }
  last = RecentComparisons{};
  RecordPosition(n, index, position);
  LinkAfter(module, previous, n);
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
        index->order.erase(std::bit_cast<OrderPosition>(a->orderPosition));
      } else {
        index->order.erase(a);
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
  module->index->order.clear();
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
