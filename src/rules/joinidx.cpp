// Hashed views of join memories.  A join whose test begins with slot
// comparisons, some of them equalities of right-hand slots with slots of
// earlier patterns, keeps per combination of the compared values the
// matches of its right input's alpha memory and of its left memory in
// memory order.  The left memory is the parent's for a positive join and
// the join's own for a negated one.  A pair whose values differ fails one
// of those equalities, so scanning only the bucket of equal values gives
// the same passes, in the same order, as scanning the whole list; and
// within a bucket the equalities are known to hold, so only the rest of the
// test is evaluated.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/engine.h"
#include "eval/expressn.h"
#include "facts/factmngr.h"
#include "rules/factprim.h"
#include "rules/network.h"

namespace {

constexpr int kMaxKeyParts = 4;

// The head word of a key: the part count in the low byte, then the type
// code of each part in a byte of its own.  Type codes fit in a byte (as
// they do in a fact's fields).
constexpr int kHeadBits = 8 * (kMaxKeyParts + 1);
constexpr uint64_t kHeadMask = (uint64_t{1} << kHeadBits) - 1;

} // namespace

// The values a match has for the compared slots.  Parts past the count are
// null, so that two keys compare word by word.
struct joinIndexKey {
  uint64_t head;
  void *values[kMaxKeyParts];
  bool operator==(const joinIndexKey &other) const {
    return head == other.head && SameValues(other.values);
  }
  bool SameValues(void *const *others) const {
    uintptr_t differ = 0;
    for (int i = 0; i < kMaxKeyParts; i++) {
      differ |= reinterpret_cast<uintptr_t>(values[i]) ^ reinterpret_cast<uintptr_t>(others[i]);
    }
    return differ == 0;
  }
};

namespace {

// Atom addresses share their low bits, so the parts are spread through all
// the bits and the sum mixed again before the table takes the low ones.
// Tables keep the low 32 bits.
uint32_t HashKey(const joinIndexKey &k) {
  uint64_t h = k.head * 0x9E3779B97F4A7C15ull;
  int count = static_cast<int>(k.head & 0xFF);
  for (int i = 0; i < count; i++) {
    h = (((h << 31) | (h >> 33)) ^ reinterpret_cast<uint64_t>(k.values[i])) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

bool EarlierInMemory(const partialMatch *a, const partialMatch *b) { return a->memoryOrder < b->memoryOrder; }

constexpr uint32_t kInlineItems = 2;
constexpr int kCapacityShift = 56;  // where a bucket's head keeps log2 of its capacity

// The matches of one key in increasing memory order; a few are kept in
// place, more in a block of their own.  A slot is one cache line: the key
// (its head also holding the capacity), the hash, the size and the items.
struct matchBucket {
  uint64_t head;  // key head (0: an unused slot of the table) | log2(capacity) << kCapacityShift
  void *values[kMaxKeyParts];
  uint32_t hash;
  uint32_t size;
  union {
    partialMatch *inlineItems[kInlineItems];
    partialMatch **heap;
  };

  bool Unused() const { return head == 0; }
  bool Holds(const joinIndexKey &key, uint32_t keyHash) const {
    return hash == keyHash && (head & kHeadMask) == key.head && key.SameValues(values);
  }
  uint32_t Capacity() const { return uint32_t{1} << (head >> kCapacityShift); }
  bool OnHeap() const { return Capacity() > kInlineItems; }
  partialMatch **Items() { return OnHeap() ? heap : inlineItems; }

  void Start(const joinIndexKey &key, uint32_t keyHash) {
    head = key.head | (uint64_t{1} << kCapacityShift);  // room for kInlineItems
    std::copy(key.values, key.values + kMaxKeyParts, values);
    hash = keyHash;
    size = 0;
  }

  void Grow() {
    uint32_t bigger = Capacity() * 2;
    auto **block = new partialMatch *[bigger];
    std::copy(Items(), Items() + size, block);
    if (OnHeap()) delete[] heap;
    heap = block;
    head += uint64_t{1} << kCapacityShift;
  }

  void Append(partialMatch *match) {
    if (size == Capacity()) Grow();
    Items()[size++] = match;
  }

  void Insert(uint32_t at, partialMatch *match) {
    if (size == Capacity()) Grow();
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

  // Where the match is among the items, or size when it is not there.
  // Matches mostly leave from the newest end.
  uint32_t Position(partialMatch *match) {
    partialMatch **items = Items();
    if (size == 0) return 0;
    if (items[size - 1] == match) return size - 1;
    partialMatch **end = items + size;
    partialMatch **at = std::lower_bound(items, end, match, EarlierInMemory);
    return at != end && *at == match ? static_cast<uint32_t>(at - items) : size;
  }

  void Release() {
    if (OnHeap()) delete[] heap;
    head = (head & kHeadMask) | (uint64_t{1} << kCapacityShift);
    size = 0;
  }
};

static_assert(sizeof(matchBucket) == 64, "a table slot fills a cache line");

// An open-addressed table of buckets.  Emptied buckets keep their place
// (and their room) until the table is next rebuilt, so a memory that is
// emptied and refilled allocates nothing.
class matchTable {
 public:
  matchTable() = default;
  matchTable(const matchTable &) = delete;
  matchTable &operator=(const matchTable &) = delete;
  ~matchTable() { Clear(); }

  matchBucket *Find(const joinIndexKey &key, uint32_t hash) {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      matchBucket &b = slots_[i];
      if (b.Unused()) return nullptr;
      if (b.Holds(key, hash)) return &b;
    }
  }

  // Takes the match out of the bucket it is in among those whose hash has
  // these low bits, without reading its values; false when none holds it.
  bool EraseByHash(uint32_t lowBits, partialMatch *match) {
    if (slots_.empty()) return false;
    size_t mask = slots_.size() - 1;
    for (size_t i = lowBits & mask;; i = (i + 1) & mask) {
      matchBucket &b = slots_[i];
      if (b.Unused()) return false;
      if (b.hash != lowBits || b.size == 0) continue;
      uint32_t at = b.Position(match);
      if (at != b.size) {
        b.Erase(at);
        return true;
      }
    }
  }

  matchBucket *FindOrAdd(const joinIndexKey &key, uint32_t hash) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Rebuild();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      matchBucket &b = slots_[i];
      if (b.Unused()) {
        b.Start(key, hash);
        used_++;
        return &b;
      }
      if (b.Holds(key, hash)) return &b;
    }
  }

  void Clear() {
    for (matchBucket &b : slots_) {
      if (!b.Unused()) b.Release();
    }
    slots_.clear();
    used_ = 0;
  }

 private:
  // Drops the empty buckets, growing the table when the rest fill half.
  void Rebuild() {
    size_t live = 0;
    for (matchBucket &b : slots_) {
      if (!b.Unused() && b.size > 0) live++;
    }
    size_t size = 16;
    while (size < (live + 1) * 2) size *= 2;
    std::vector<matchBucket> old(size);
    old.swap(slots_);
    for (matchBucket &b : slots_) b.head = 0;
    used_ = 0;
    size_t mask = slots_.size() - 1;
    for (matchBucket &b : old) {
      if (b.Unused()) continue;
      if (b.size == 0) {
        b.Release();
        continue;
      }
      size_t i = b.hash & mask;
      while (!slots_[i].Unused()) i = (i + 1) & mask;
      slots_[i] = b;
      used_++;
    }
  }

  std::vector<matchBucket> slots_;
  size_t used_ = 0;  // slots holding a key, emptied buckets included
};

enum class KeyResult { kKey, kNone, kUnhashable };

// A match's key on one side of a join, with its hash.
struct keyedMatch {
  KeyResult result;
  uint32_t hash;
  joinIndexKey key;
};

// Where the parts of a key are read on one side when every part is a
// whole slot: the pattern whose fact holds it (always the first on the
// right) and the slot.  Most keys are of this kind, and reading them needs
// none of the general readers' cases.
struct keyPlaces {
  bool direct = false;
  unsigned pattern[kMaxKeyParts]{};
  long slot[kMaxKeyParts]{};
};

// The key last read from a match for a table.  A match that is added to a
// table is usually looked up with the same readers straight after (and the
// other way round), so the second read is saved.  The memory order, unique
// to each match stored in a memory and fixed while it stays there, tells a
// recorded match from a later one in the same block.
struct keyMemo {
  const partialMatch *match = nullptr;
  unsigned long long order = 0;
  keyedMatch keyed{};
};

} // namespace

// The alpha matches of one alpha memory keyed on the same right-hand
// slots: shared by every join that reads the memory with those keys.
struct rightKeyTable {
  patternNodeHeader *memory;
  joinKeyReader keys[kMaxKeyParts];
  int keyCount = 0;
  keyPlaces places;
  int users = 0;
  bool built = false;
  // A right-hand value that cannot be hashed (a multifield) turns the
  // table off for good, and with it every join that uses it.
  bool disabled = false;
  keyMemo memo;
  matchTable table;
  rightKeyTable *next = nullptr;
};

struct joinIndex {
  // The equality comparisons of the join's test that key it, and the rest
  // of the test (none when the comparisons are the whole test).
  joinKeyReader keys[kMaxKeyParts];
  int keyCount = 0;
  keyPlaces leftPlaces;
  joinRest rest{};
  bool hasRest = false;
  // A negated join keys the matches of its own memory.
  bool ownLeft = false;
  // A left-hand value that cannot be hashed turns the join's index off for
  // good: the join then scans its lists.
  bool disabled = false;
  bool leftBuilt = false;
  // Both sides keep their buckets in increasing memory order, which is the
  // alpha memory's order (oldest first) and the reverse of a beta memory's
  // (newest first).
  rightKeyTable *right = nullptr;
  keyMemo leftMemo;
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

bool SameRightReaders(const joinKeyReader *a, const joinKeyReader *b, int count) {
  for (int i = 0; i < count; i++) {
    if (a[i].offsetField != b[i].offsetField || a[i].rightSlot != b[i].rightSlot) return false;
    if (a[i].offsetField && (a[i].rightFromStart != b[i].rightFromStart || a[i].rightOffset != b[i].rightOffset)) {
      return false;
    }
  }
  return true;
}

// The key of a match on its side: kNone when the match has no value there
// (the comparisons then fail for every partner), kUnhashable when a value
// cannot be hashed.
keyPlaces PlacesOf(const joinKeyReader *keys, int keyCount, int side) {
  keyPlaces places;
  places.direct = true;
  for (int i = 0; i < keyCount; i++) {
    if (keys[i].offsetField) places.direct = false;
    places.pattern[i] = side == RHS ? 0u : static_cast<unsigned>(keys[i].leftPattern);
    places.slot[i] = side == RHS ? keys[i].rightSlot : keys[i].leftSlot;
  }
  return places;
}

// KeyOf for keys of whole slots only.
__attribute__((always_inline)) inline KeyResult DirectKeyOf(const keyPlaces &places, int keyCount, partialMatch *match,
                                                             joinIndexKey *key) {
  uint64_t head = static_cast<uint64_t>(keyCount);
  for (int i = 0; i < kMaxKeyParts; i++) key->values[i] = nullptr;
  if (match == nullptr) return KeyResult::kNone;
  unsigned bound = match->bindCount;
  for (int i = 0; i < keyCount; i++) {
    unsigned pattern = places.pattern[i];
    if (pattern >= bound) return KeyResult::kNone;
    alphaMatch *a = match->binds[pattern].theMatch;
    if (a == nullptr || a->entity == nullptr) return KeyResult::kNone;
    const factFields &fields = reinterpret_cast<fact *>(a->entity)->fields;
    int type = fields.type(places.slot[i]);
    if (type == MULTIFIELD) return KeyResult::kUnhashable;
    head |= static_cast<uint64_t>(type & 0xFF) << (8 * (i + 1));
    key->values[i] = fields.value(places.slot[i]);
  }
  key->head = head;
  return KeyResult::kKey;
}

KeyResult KeyOf(const joinKeyReader *keys, int keyCount, int side, partialMatch *match, joinIndexKey *key) {
  key->head = static_cast<uint64_t>(keyCount);
  for (int i = 0; i < kMaxKeyParts; i++) key->values[i] = nullptr;
  for (int i = 0; i < keyCount; i++) {
    const joinKeyReader &reader = keys[i];
    int type;
    void *value;
    if (!reader.offsetField) {
      // A whole slot, read in place.
      unsigned pattern = side == RHS ? 0u : static_cast<unsigned>(reader.leftPattern);
      if (match == nullptr || pattern >= match->bindCount) return KeyResult::kNone;
      alphaMatch *a = match->binds[pattern].theMatch;
      if (a == nullptr || a->entity == nullptr) return KeyResult::kNone;
      const factFields &fields = reinterpret_cast<fact *>(a->entity)->fields;
      long slot = side == RHS ? reader.rightSlot : reader.leftSlot;
      type = fields.type(slot);
      value = fields.value(slot);
    } else {
      DATA_VALUE read;
      bool found = side == RHS ? ReadRightKey(reader, match, &read) : ReadLeftKey(reader, match, &read);
      if (!found) return KeyResult::kNone;
      type = read.type;
      value = read.value;
    }
    if (type == MULTIFIELD) return KeyResult::kUnhashable;
    key->head |= static_cast<uint64_t>(type & 0xFF) << (8 * (i + 1));
    key->values[i] = value;
  }
  return KeyResult::kKey;
}

// Inlined into each caller: every join activation and table change reads a
// key, and the call itself was a good part of the cost.
__attribute__((always_inline)) inline const keyedMatch &KeyFor(keyMemo &memo, const joinKeyReader *keys,
                                                               const keyPlaces &places, int keyCount, int side,
                                                               partialMatch *match) {
  if (match != nullptr && match->memoryOrder != 0 && memo.match == match && memo.order == match->memoryOrder) {
    return memo.keyed;
  }
  keyedMatch &keyed = memo.keyed;
  keyed.result = places.direct ? DirectKeyOf(places, keyCount, match, &keyed.key)
                               : KeyOf(keys, keyCount, side, match, &keyed.key);
  keyed.hash = keyed.result == KeyResult::kKey ? HashKey(keyed.key) : 0;
  bool lasting = match != nullptr && match->memoryOrder != 0;
  memo.match = lasting ? match : nullptr;
  memo.order = lasting ? match->memoryOrder : 0;
  return keyed;
}

// False when the match's key cannot be hashed.
bool AddTo(matchTable &table, const keyedMatch &keyed, partialMatch *match) {
  switch (keyed.result) {
  case KeyResult::kKey: {
    matchBucket *bucket = table.FindOrAdd(keyed.key, keyed.hash);
    // The first table a match enters keeps its hash on the match, so that
    // taking it out needs none of its values.
    if (!match->hashKept) {
      match->keyHash = keyed.hash;
      match->hashKept = 1;
    }
    // Matches arrive in memory order; anything else is put in its place.
    partialMatch **items = bucket->Items();
    if (bucket->size == 0 || EarlierInMemory(items[bucket->size - 1], match)) {
      bucket->Append(match);
    } else {
      auto at = std::upper_bound(items, items + bucket->size, match, EarlierInMemory);
      bucket->Insert(static_cast<uint32_t>(at - items), match);
    }
    return true;
  }
  case KeyResult::kNone:
    return true;
  case KeyResult::kUnhashable:
    return false;
  }
  return true;
}

void RemoveFrom(matchTable &table, keyMemo &memo, const joinKeyReader *keys, const keyPlaces &places, int keyCount,
                int side, partialMatch *match) {
  if (match->hashKept && table.EraseByHash(match->keyHash, match)) return;
  const keyedMatch &keyed = KeyFor(memo, keys, places, keyCount, side, match);
  if (keyed.result != KeyResult::kKey) return;
  matchBucket *bucket = table.Find(keyed.key, keyed.hash);
  if (bucket == nullptr) return;
  uint32_t at = bucket->Position(match);
  if (at == bucket->size) {
    partialMatch **items = bucket->Items();
    at = static_cast<uint32_t>(std::find(items, items + bucket->size, match) - items);
  }
  if (at != bucket->size) bucket->Erase(at);
}

void DisableRight(rightKeyTable *t) {
  t->disabled = true;
  t->built = false;
  t->table.Clear();
}

void DisableLeft(joinIndex *index) {
  index->disabled = true;
  index->leftBuilt = false;
  index->left.Clear();
}

void AddRight(rightKeyTable *t, partialMatch *alpha) {
  const keyedMatch &keyed = KeyFor(t->memo, t->keys, t->places, t->keyCount, RHS, alpha);
  if (!AddTo(t->table, keyed, alpha)) DisableRight(t);
}

void AddLeft(joinIndex *index, partialMatch *match) {
  const keyedMatch &keyed = KeyFor(index->leftMemo, index->keys, index->leftPlaces, index->keyCount, LHS, match);
  if (!AddTo(index->left, keyed, match)) DisableLeft(index);
}

void BuildRight(rightKeyTable *t) {
  t->built = true;
  for (partialMatch *m = t->memory->alphaMemory; m != nullptr && !t->disabled; m = m->next) AddRight(t, m);
}

void BuildLeft(joinNode *join) {
  joinIndex *index = join->index;
  index->leftBuilt = true;
  joinNode *owner = index->ownLeft ? join : join->parent;
  owner->memoryTabled = 1;
  std::vector<partialMatch *> newestFirst;
  partialMatch *memory = owner->betaMemory;
  for (partialMatch *m = memory; m != nullptr; m = m->next) {
    if (!index->ownLeft || !m->isBlocked) newestFirst.push_back(m);
  }
  for (size_t i = newestFirst.size(); i-- > 0 && !index->disabled;) AddLeft(index, newestFirst[i]);
}

bool Live(const joinIndex *index) { return index != nullptr && !index->disabled && !index->right->disabled; }

// The bucket of the other side for a match of this side.
bool Lookup(joinNode *join, int side, partialMatch *incoming, matchRun *run) {
  joinIndex *index = join->index;
  run->items = nullptr;
  run->count = 0;
  if (!Live(index)) return false;
  if (side == LHS && !index->right->built) BuildRight(index->right);
  if (side == RHS && !index->leftBuilt) BuildLeft(join);
  if (!Live(index)) return false;
  const keyedMatch &keyed = side == LHS
                                ? KeyFor(index->leftMemo, index->keys, index->leftPlaces, index->keyCount, LHS, incoming)
                                : KeyFor(index->right->memo, index->right->keys, index->right->places,
                                         index->right->keyCount, RHS, incoming);
  if (keyed.result == KeyResult::kUnhashable) {
    if (side == LHS) DisableLeft(index);
    else DisableRight(index->right);
    return false;
  }
  if (keyed.result == KeyResult::kNone) return true;
  if (matchBucket *bucket = (side == LHS ? index->right->table : index->left).Find(keyed.key, keyed.hash)) {
    run->items = bucket->Items();
    run->count = bucket->size;
  }
  return true;
}

rightKeyTable *ShareRightTable(patternNodeHeader *memory, const joinKeyReader *keys, int keyCount) {
  for (rightKeyTable *t = memory->keyTables; t != nullptr; t = t->next) {
    if (t->keyCount == keyCount && SameRightReaders(t->keys, keys, keyCount)) {
      t->users++;
      return t;
    }
  }
  auto *t = new rightKeyTable();
  t->memory = memory;
  for (int i = 0; i < keyCount; i++) t->keys[i] = keys[i];
  t->keyCount = keyCount;
  t->places = PlacesOf(keys, keyCount, RHS);
  t->users = 1;
  t->next = memory->keyTables;
  memory->keyTables = t;
  return t;
}

void UnshareRightTable(rightKeyTable *t) {
  if (--t->users > 0) return;
  rightKeyTable **link = &t->memory->keyTables;
  while (*link != nullptr && *link != t) link = &(*link)->next;
  if (*link != nullptr) *link = t->next;
  delete t;
}

} // namespace

// The keys come from the comparisons at the head of the conjunction: slot
// comparisons cannot fail with an error or act on anything, so taking the
// equalities among them first decides every pair as the whole test would,
// and stops a pair that fails before anything after them is evaluated.
void CreateJoinIndex(joinNode *join) {
  join->index = nullptr;
  if (join->isFirstJoin || join->entersFromJoin || join->test == nullptr) return;
  expr *first = join->test;
  bool conjunction = first->type == FCALL && first->value == Evaluation().ptrAnd;
  if (conjunction) first = first->argList;
  expr *keyTests[kMaxKeyParts];
  joinRest rest{};
  int count = 0;
  expr *node = first;
  for (; node != nullptr; node = conjunction ? node->nextArg : nullptr) {
    if (node->type != FACT_JN_CMP1 && node->type != FACT_JN_CMP2) break;
    if (count < kMaxKeyParts && UsableKeyTest(join, node)) {
      keyTests[count++] = node;
    } else if (rest.count < joinRest::kMaxTests) {
      rest.tests[rest.count++] = node;
    } else {
      break;
    }
  }
  if (count == 0) return;
  rest.tail = node;
  rest.decoded = rest.tail == nullptr && rest.count > 0;
  for (int i = 0; i < rest.count && rest.decoded; i++) {
    joinSlotComparison &c = rest.comparisons[i];
    rest.decoded = DecodeSlotComparison(rest.tests[i], &c) && c.leftPattern >= 0 &&
                   c.leftPattern < static_cast<int>(join->depth) - 1;
  }
  auto *index = new joinIndex();
  for (int i = 0; i < count; i++) index->keys[i] = DecodeJoinKeyTest(keyTests[i]);
  index->keyCount = count;
  index->leftPlaces = PlacesOf(index->keys, count, LHS);
  index->rest = rest;
  index->hasRest = rest.count > 0 || rest.tail != nullptr;
  index->ownLeft = join->isNegated;
  index->right = ShareRightTable(static_cast<patternNodeHeader *>(join->rightInput), index->keys, count);
  join->index = index;
}

void FreeJoinIndex(joinNode *join) {
  if (join->index == nullptr) return;
  UnshareRightTable(join->index->right);
  delete join->index;
  join->index = nullptr;
}

void IndexAlphaMatchAdded(patternNodeHeader *terminal, partialMatch *alpha) {
  for (rightKeyTable *t = terminal->keyTables; t != nullptr; t = t->next) {
    if (t->built && !t->disabled) AddRight(t, alpha);
  }
}

void IndexAlphaMatchRemoved(patternNodeHeader *terminal, partialMatch *alpha) {
  for (rightKeyTable *t = terminal->keyTables; t != nullptr; t = t->next) {
    if (t->built && !t->disabled) RemoveFrom(t->table, t->memo, t->keys, t->places, t->keyCount, RHS, alpha);
  }
}

namespace {

// The first of the joins that read this join's memory as their left input.
// A join that ends a group has none: its one child is the closing join,
// which it enters from the right, and the siblings listed after that child
// read the closing join's parent.
joinNode *FirstLeftReader(const joinNode *join) {
  joinNode *child = join->firstChild;
  if (child != nullptr && child->entersFromJoin && child->rightInput == join) return nullptr;
  return child;
}

// The join's own table (a negated join's), or its table of the parent's
// memory (a positive join's), when it is being kept.
joinIndex *OwnTable(joinNode *join) {
  joinIndex *index = join->index;
  return index != nullptr && index->ownLeft && index->leftBuilt && !index->disabled ? index : nullptr;
}

joinIndex *ParentTable(joinNode *join) {
  joinIndex *index = join->index;
  return index != nullptr && !index->ownLeft && index->leftBuilt && !index->disabled ? index : nullptr;
}

void RemoveLeft(joinIndex *index, partialMatch *match) {
  RemoveFrom(index->left, index->leftMemo, index->keys, index->leftPlaces, index->keyCount, LHS, match);
}

} // namespace

// A negated join's own table holds only its unblocked matches: a blocked
// match neither blocks nor passes anything a new right match could change,
// and its blocker finds it when it goes.
void IndexBetaMatchAdded(joinNode *join, partialMatch *match) {
  if (!join->memoryTabled) return;
  if (!match->isBlocked) IndexMatchUnblocked(join, match);
  for (joinNode *c = FirstLeftReader(join); c != nullptr; c = c->nextSibling) {
    if (joinIndex *index = ParentTable(c)) AddLeft(index, match);
  }
}

void IndexBetaMatchRemoved(joinNode *join, partialMatch *match) {
  if (!join->memoryTabled) return;
  if (!match->isBlocked) IndexMatchBlocked(join, match);
  for (joinNode *c = FirstLeftReader(join); c != nullptr; c = c->nextSibling) {
    if (joinIndex *index = ParentTable(c)) RemoveLeft(index, match);
  }
}

void IndexMatchUnblocked(joinNode *join, partialMatch *match) {
  if (!join->memoryTabled) return;
  if (joinIndex *own = OwnTable(join)) AddLeft(own, match);
}

void IndexMatchBlocked(joinNode *join, partialMatch *match) {
  if (!join->memoryTabled) return;
  if (joinIndex *own = OwnTable(join)) RemoveLeft(own, match);
}

bool IndexedCandidates(joinNode *join, int side, partialMatch *incoming, matchRun *run, const joinRest **rest) {
  if (!Lookup(join, side, incoming, run)) return false;
  *rest = join->index->hasRest ? &join->index->rest : nullptr;
  return true;
}

bool IndexedBlockers(joinNode *join, partialMatch *left, partialMatch *after, matchRun *run,
                     const joinRest **rest) {
  if (!join->isNegated || !Lookup(join, LHS, left, run)) return false;
  *rest = join->index->hasRest ? &join->index->rest : nullptr;
  partialMatch **from = std::upper_bound(run->items, run->items + run->count, after, EarlierInMemory);
  run->count -= static_cast<size_t>(from - run->items);
  run->items = from;
  return true;
}
