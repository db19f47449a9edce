// Hashed views of join memories.  A join whose test begins with equality
// comparisons of right-hand slots with slots of earlier patterns keeps, per
// combination of the compared values, the matches of its right input's
// alpha memory and of its left memory in memory order.  The left memory is
// the parent's for a positive join and the join's own for a negated one.
// A pair whose values differ fails one of those leading comparisons before
// anything else of the test is evaluated, so scanning only the bucket of
// equal values gives the same passes, in the same order, as scanning the
// whole list; and within a bucket the leading comparisons are known to
// hold, so only the rest of the test is evaluated.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/engine.h"
#include "eval/expressn.h"
#include "rules/factprim.h"
#include "rules/network.h"

namespace {

constexpr int kMaxKeyParts = 4;

} // namespace

struct joinIndexKey {
  int count;
  int types[kMaxKeyParts];
  void *values[kMaxKeyParts];
  bool operator==(const joinIndexKey &other) const {
    if (count != other.count) return false;
    for (int i = 0; i < count; i++) {
      if (types[i] != other.types[i] || values[i] != other.values[i]) return false;
    }
    return true;
  }
};

namespace {

size_t HashKey(const joinIndexKey &k) {
  size_t h = static_cast<size_t>(k.count);
  for (int i = 0; i < k.count; i++) {
    size_t part = reinterpret_cast<size_t>(k.values[i]) * 0x9E3779B97F4A7C15ull + static_cast<size_t>(k.types[i]);
    h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  }
  return h ^ (h >> 29);
}

constexpr uint32_t kInlineItems = 2;

// The matches of one key in increasing memory order; a few are kept in
// place, more in a block of their own.
struct matchBucket {
  joinIndexKey key;  // count 0: an unused slot of the table
  size_t hash;
  uint32_t size;
  uint32_t capacity;
  partialMatch *inlineItems[kInlineItems];
  partialMatch **heap;

  partialMatch **Items() { return capacity > kInlineItems ? heap : inlineItems; }

  void Grow() {
    uint32_t bigger = capacity * 2;
    auto **block = new partialMatch *[bigger];
    std::copy(Items(), Items() + size, block);
    if (capacity > kInlineItems) delete[] heap;
    heap = block;
    capacity = bigger;
  }

  void Insert(uint32_t at, partialMatch *match) {
    if (size == capacity) Grow();
    partialMatch **items = Items();
    std::copy_backward(items + at, items + size, items + size + 1);
    items[at] = match;
    size++;
  }

  void Erase(uint32_t at) {
    partialMatch **items = Items();
    std::copy(items + at + 1, items + size, items + at);
    size--;
  }

  void Release() {
    if (capacity > kInlineItems) delete[] heap;
    heap = nullptr;
    capacity = kInlineItems;
    size = 0;
  }
};

// An open-addressed table of buckets.  Emptied buckets keep their place
// (and their room) until the table is next rebuilt, so a memory that is
// emptied and refilled allocates nothing.
class matchTable {
 public:
  matchTable() = default;
  matchTable(const matchTable &) = delete;
  matchTable &operator=(const matchTable &) = delete;
  ~matchTable() { Clear(); }

  matchBucket *Find(const joinIndexKey &key) {
    if (slots_.empty()) return nullptr;
    size_t hash = HashKey(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      matchBucket &b = slots_[i];
      if (b.key.count == 0) return nullptr;
      if (b.hash == hash && b.key == key) return &b;
    }
  }

  matchBucket *FindOrAdd(const joinIndexKey &key) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Rebuild();
    size_t hash = HashKey(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      matchBucket &b = slots_[i];
      if (b.key.count == 0) {
        b.key = key;
        b.hash = hash;
        b.size = 0;
        b.capacity = kInlineItems;
        b.heap = nullptr;
        used_++;
        return &b;
      }
      if (b.hash == hash && b.key == key) return &b;
    }
  }

  void Clear() {
    for (matchBucket &b : slots_) {
      if (b.key.count != 0) b.Release();
    }
    slots_.clear();
    used_ = 0;
  }

 private:
  // Drops the empty buckets, growing the table when the rest fill half.
  void Rebuild() {
    size_t live = 0;
    for (matchBucket &b : slots_) {
      if (b.key.count != 0 && b.size > 0) live++;
    }
    size_t size = 16;
    while (size < (live + 1) * 2) size *= 2;
    std::vector<matchBucket> old(size);
    old.swap(slots_);
    for (matchBucket &b : slots_) b.key.count = 0;
    used_ = 0;
    size_t mask = slots_.size() - 1;
    for (matchBucket &b : old) {
      if (b.key.count == 0) continue;
      if (b.size == 0) {
        b.Release();
        continue;
      }
      size_t i = b.hash & mask;
      while (slots_[i].key.count != 0) i = (i + 1) & mask;
      slots_[i] = b;
      used_++;
    }
  }

  std::vector<matchBucket> slots_;
  size_t used_ = 0;  // slots holding a key, emptied buckets included
};

} // namespace

struct joinIndex {
  // The leading comparisons of the join's test, and what follows them in
  // the conjunction (none when the comparisons are the whole test).
  joinKeyReader keys[kMaxKeyParts];
  int keyCount = 0;
  expr *rest = nullptr;
  // A negated join keys the matches of its own memory.
  bool ownLeft = false;
  // A value that cannot be hashed (a multifield) turns the index off for
  // good: the join then scans its lists.
  bool disabled = false;
  bool rightBuilt = false;
  bool leftBuilt = false;
  // Both sides keep their buckets in increasing memory order, which is the
  // alpha memory's order (oldest first) and the reverse of a beta memory's
  // (newest first).
  matchTable right;
  matchTable left;
};

namespace {

EvaluationData &Evaluation() { return CurrentEngine().evaluation; }

// A comparison can key the join when it reads a pattern before the join's
// own: the left match then always holds that pattern's fact.
bool UsableKeyTest(const joinNode *join, const expr *node) {
  if (!IsJoinKeyTest(node)) return false;
  int pattern = DecodeJoinKeyTest(node).leftPattern;
  return pattern >= 0 && pattern < static_cast<int>(join->depth) - 1;
}

enum class KeyResult { kKey, kNone, kUnhashable };

// The key of a match on its side: kNone when the match has no value there
// (the comparisons then fail for every partner), kUnhashable when a value
// cannot be hashed.
KeyResult KeyOf(joinIndex *index, int side, partialMatch *match, joinIndexKey *key) {
  key->count = index->keyCount;
  for (int i = 0; i < index->keyCount; i++) {
    DATA_VALUE value;
    bool found = side == RHS ? ReadRightKey(index->keys[i], match, &value) : ReadLeftKey(index->keys[i], match, &value);
    if (!found) return KeyResult::kNone;
    if (value.type == MULTIFIELD) return KeyResult::kUnhashable;
    key->types[i] = value.type;
    key->values[i] = value.value;
  }
  return KeyResult::kKey;
}

void Disable(joinIndex *index) {
  index->disabled = true;
  index->right.Clear();
  index->left.Clear();
  index->rightBuilt = index->leftBuilt = false;
}

bool EarlierInMemory(const partialMatch *a, const partialMatch *b) { return a->memoryOrder < b->memoryOrder; }

void Add(joinIndex *index, int side, partialMatch *match) {
  joinIndexKey key{};
  switch (KeyOf(index, side, match, &key)) {
  case KeyResult::kKey: {
    matchBucket *bucket = (side == RHS ? index->right : index->left).FindOrAdd(key);
    partialMatch **items = bucket->Items();
    // Matches arrive in memory order; anything else is put in its place.
    if (bucket->size == 0 || EarlierInMemory(items[bucket->size - 1], match)) {
      bucket->Insert(bucket->size, match);
    } else {
      auto at = std::upper_bound(items, items + bucket->size, match, EarlierInMemory);
      bucket->Insert(static_cast<uint32_t>(at - items), match);
    }
    break;
  }
  case KeyResult::kNone:
    break;
  case KeyResult::kUnhashable:
    Disable(index);
    break;
  }
}

void Remove(joinIndex *index, int side, partialMatch *match) {
  joinIndexKey key{};
  if (KeyOf(index, side, match, &key) != KeyResult::kKey) return;
  matchBucket *bucket = (side == RHS ? index->right : index->left).Find(key);
  if (bucket == nullptr) return;
  partialMatch **items = bucket->Items();
  partialMatch **end = items + bucket->size;
  partialMatch **at = std::lower_bound(items, end, match, EarlierInMemory);
  if (at == end || *at != match) at = std::find(items, end, match);
  if (at != end) bucket->Erase(static_cast<uint32_t>(at - items));
}

void BuildRight(joinNode *join) {
  joinIndex *index = join->index;
  index->rightBuilt = true;
  auto *header = static_cast<patternNodeHeader *>(join->rightInput);
  for (partialMatch *m = header->alphaMemory; m != nullptr && !index->disabled; m = m->next) Add(index, RHS, m);
}

void BuildLeft(joinNode *join) {
  joinIndex *index = join->index;
  index->leftBuilt = true;
  std::vector<partialMatch *> newestFirst;
  partialMatch *memory = index->ownLeft ? join->betaMemory : join->parent->betaMemory;
  for (partialMatch *m = memory; m != nullptr; m = m->next) newestFirst.push_back(m);
  for (size_t i = newestFirst.size(); i-- > 0 && !index->disabled;) Add(index, LHS, newestFirst[i]);
}

bool Live(const joinIndex *index) { return index != nullptr && !index->disabled; }

// The bucket of the other side for a match of this side.
bool Lookup(joinNode *join, int side, partialMatch *incoming, matchRun *run) {
  joinIndex *index = join->index;
  run->items = nullptr;
  run->count = 0;
  if (!Live(index)) return false;
  if (side == LHS && !index->rightBuilt) BuildRight(join);
  if (side == RHS && !index->leftBuilt) BuildLeft(join);
  if (index->disabled) return false;
  joinIndexKey key{};
  KeyResult result = KeyOf(index, side, incoming, &key);
  if (result == KeyResult::kUnhashable) {
    Disable(index);
    return false;
  }
  if (result == KeyResult::kNone) return true;
  if (matchBucket *bucket = (side == LHS ? index->right : index->left).Find(key)) {
    run->items = bucket->Items();
    run->count = bucket->size;
  }
  return true;
}

} // namespace

void CreateJoinIndex(joinNode *join) {
  join->index = nullptr;
  if (join->isFirstJoin || join->entersFromJoin || join->test == nullptr) return;
  expr *first = join->test;
  bool conjunction = first->type == FCALL && first->value == Evaluation().ptrAnd;
  if (conjunction) first = first->argList;
  int count = 0;
  expr *rest = first;
  while (rest != nullptr && count < kMaxKeyParts && UsableKeyTest(join, rest)) {
    count++;
    rest = conjunction ? rest->nextArg : nullptr;
  }
  if (count == 0) return;
  auto *index = new joinIndex();
  for (int i = 0; i < count; i++, first = first->nextArg) index->keys[i] = DecodeJoinKeyTest(first);
  index->keyCount = count;
  index->rest = rest;
  index->ownLeft = join->isNegated;
  join->index = index;
}

void FreeJoinIndex(joinNode *join) {
  delete join->index;
  join->index = nullptr;
}

void IndexAlphaMatchAdded(patternNodeHeader *terminal, partialMatch *alpha) {
  for (joinNode *j = terminal->entryJoins; j != nullptr; j = j->nextForPattern) {
    if (Live(j->index) && j->index->rightBuilt) Add(j->index, RHS, alpha);
  }
}

void IndexAlphaMatchRemoved(patternNodeHeader *terminal, partialMatch *alpha) {
  for (joinNode *j = terminal->entryJoins; j != nullptr; j = j->nextForPattern) {
    if (Live(j->index) && j->index->rightBuilt) Remove(j->index, RHS, alpha);
  }
}

void IndexBetaMatchAdded(joinNode *join, partialMatch *match) {
  if (Live(join->index) && join->index->ownLeft && join->index->leftBuilt) Add(join->index, LHS, match);
  for (joinNode *c = join->firstChild; c != nullptr; c = c->nextSibling) {
    if (Live(c->index) && !c->index->ownLeft && c->index->leftBuilt) Add(c->index, LHS, match);
  }
}

void IndexBetaMatchRemoved(joinNode *join, partialMatch *match) {
  if (Live(join->index) && join->index->ownLeft && join->index->leftBuilt) Remove(join->index, LHS, match);
  for (joinNode *c = join->firstChild; c != nullptr; c = c->nextSibling) {
    if (Live(c->index) && !c->index->ownLeft && c->index->leftBuilt) Remove(c->index, LHS, match);
  }
}

bool IndexedCandidates(joinNode *join, int side, partialMatch *incoming, matchRun *run, expr **rest) {
  if (!Lookup(join, side, incoming, run)) return false;
  *rest = join->index->rest;
  return true;
}

bool IndexedBlockers(joinNode *join, partialMatch *left, partialMatch *after, matchRun *run, expr **rest) {
  if (!join->isNegated || !Lookup(join, LHS, left, run)) return false;
  *rest = join->index->rest;
  partialMatch **from = std::upper_bound(run->items, run->items + run->count, after, EarlierInMemory);
  run->count -= static_cast<size_t>(from - run->items);
  run->items = from;
  return true;
}
