// Conflict-resolution strategies.  A module's agenda is kept in strategy
// order; an ordered index per module finds the place of a new activation
// without walking the activations in front of it.
#include "engine/crstrtgy.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <type_traits>

#include "core/engine.h"
#include "core/memory.h"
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

// The recencies of the binds, newest first; an empty "not" bind keeps its
// place, so the recencies between two of them are sorted on their own.
sortedBasisRecord *SortedBasisOf(activation *a) {
  if (a->sortedBasis != nullptr) return a->sortedBasis;
  unsigned count = a->basis == nullptr ? 0 : a->basis->bindCount;
  size_t bytes = sizeof(sortedBasisRecord) + sizeof(long) * (count > 1 ? count - 1 : 0);
  auto *sorted = static_cast<sortedBasisRecord *>(PoolGet(bytes));
  sorted->count = count;
  sorted->firstRecency = count > 0 ? BindRecency(a->basis, 0) : -1;
  for (unsigned i = 0; i < count; i++) sorted->recency[i] = BindRecency(a->basis, i);
  long *recency = sorted->recency;
  for (unsigned start = 0; start < count;) {
    if (recency[start] < 0) {
      start++;
      continue;
    }
    unsigned end = start;
    while (end < count && recency[end] >= 0) end++;
    // Insertion sort: a rule has few patterns.
    for (unsigned i = start + 1; i < end; i++) {
      long value = recency[i];
      unsigned j = i;
      for (; j > start && recency[j - 1] < value; j--) recency[j] = recency[j - 1];
      recency[j] = value;
    }
    start = end;
  }
  a->sortedBasis = sorted;
  return sorted;
}

// +1 when n is the more recent activation, -1 when c is, 0 for a tie.
int CompareRecency(activation *n, activation *c) {
  sortedBasisRecord *ns = SortedBasisOf(n);
  sortedBasisRecord *cs = SortedBasisOf(c);
  unsigned shorter = ns->count < cs->count ? ns->count : cs->count;
  for (unsigned i = 0; i < shorter; i++) {
    long nr = ns->recency[i];
    long cr = cs->recency[i];
    if (nr >= 0 && cr >= 0) {
      if (nr > cr) return 1;
      if (cr > nr) return -1;
    } else if (nr >= 0) {
      return 1;
    } else if (cr >= 0) {
      return -1;
    }
  }
  if (ns->count > cs->count) return 1;
  if (cs->count > ns->count) return -1;
  if (n->rule->complexity > c->rule->complexity) return 1;
  if (c->rule->complexity > n->rule->complexity) return -1;
  return 0;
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
  case MEA_STRATEGY: {
    long nf = SortedBasisOf(n)->firstRecency;
    long cf = SortedBasisOf(c)->firstRecency;
    if (nf != cf) return cf > nf;
    [[fallthrough]];
  }
  case LEX_STRATEGY: {
    int result = CompareRecency(n, c);
    if (result != 0) return result < 0;
    return c->timetag < n->timetag;
  }
  case DEPTH_STRATEGY:
  default:
    return c->timetag > n->timetag;
  }
}

// The index's nodes come from the engine's pools: an activation's node is
// as cheap to make and drop as the activation.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U> &) {}
  T *allocate(size_t n) { return static_cast<T *>(SlabGet(n * sizeof(T))); }
  void deallocate(T *block, size_t n) { SlabReturn(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PoolAllocator<U> &) const {
    return true;
  }
};

struct PrecedenceOrder {
  int strategy;
  bool operator()(activation *a, activation *b) const { return Precedes(strategy, a, b); }
};

}  // namespace

// The agenda in strategy order.  While valid, the list and the set hold the
// same activations in the same order, so the set's neighbour of a new
// activation is exactly where a walk from the head would stop.
struct AgendaIndex {
  AgendaIndex(int code, unsigned long number) : strategy(code), stamp(number), order(PrecedenceOrder{code}) {}
  int strategy;
  // Every index made gets a new stamp; an activation's position is used
  // only under the index that recorded it.
  unsigned long stamp;
  bool valid = true;
  std::set<activation *, PrecedenceOrder, PoolAllocator<activation *>> order;
};

namespace {

using OrderSet = std::set<activation *, PrecedenceOrder, PoolAllocator<activation *>>;
using OrderPosition = OrderSet::iterator;
static_assert(sizeof(OrderPosition) == sizeof(void *) && std::is_trivially_copyable_v<OrderPosition>,
              "an activation keeps its index position in one pointer");

void RecordPosition(activation *a, const AgendaIndex *index, OrderPosition position) {
  a->orderPosition = std::bit_cast<void *>(position);
  a->orderIndexStamp = index->stamp;
}

}  // namespace

namespace {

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

}  // namespace

bool ActivationPrecedes(activation *c, activation *n) { return Precedes(Data().strategy, c, n); }

void InsertActivation(defruleModule *module, activation *n) {
  Data().agendaChanged = 1;
  AgendaIndex *index = module->index;
  if (index == nullptr || index->strategy != Data().strategy) {
    // An index made under another strategy (or none) cannot place the new
    // activation; until the agenda is reordered the list is walked.
    DeleteIndex(index);
    index = module->index = NewIndex();
    if (module->agenda != nullptr) index->valid = false;
  }
  if (index->valid) {
    // A new activation most often goes to one end of the agenda (the
    // newest first under most strategies): those ends are tried first.
    auto &order = index->order;
    OrderSet::iterator position;
    if (order.empty() || Precedes(index->strategy, n, *order.begin())) {
      position = order.insert(order.begin(), n);
    } else if (Precedes(index->strategy, *order.rbegin(), n)) {
      position = order.insert(order.end(), n);
    } else {
      position = order.insert(n).first;
    }
    RecordPosition(n, index, position);
    activation *previous = position == index->order.begin() ? nullptr : *std::prev(position);
    LinkAfter(module, previous, n);
    return;
  }
  activation *previous = nullptr;
  for (activation *c = module->agenda; c != nullptr && Precedes(Data().strategy, c, n); c = c->next) previous = c;
  LinkAfter(module, previous, n);
}

void RemoveFromAgenda(defruleModule *module, activation *a) {
  AgendaIndex *index = module->index;
  if (index != nullptr && index->valid) {
    if (a->orderIndexStamp == index->stamp) {
      index->order.erase(std::bit_cast<OrderPosition>(a->orderPosition));
    } else {
      index->order.erase(a);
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

void InvalidateAgendaIndex(defruleModule *module) {
  if (module->index == nullptr) return;
  module->index->valid = false;
  module->index->order.clear();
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
  if (a->sortedBasis == nullptr) return;
  unsigned count = a->sortedBasis->count;
  PoolReturn(a->sortedBasis, sizeof(sortedBasisRecord) + sizeof(long) * (count > 1 ? count - 1 : 0));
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
