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
#include <unordered_map>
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

struct joinIndexKeyHash {
  size_t operator()(const joinIndexKey &k) const {
    size_t h = static_cast<size_t>(k.count);
    for (int i = 0; i < k.count; i++) {
      size_t part = reinterpret_cast<size_t>(k.values[i]) * 0x9E3779B97F4A7C15ull + static_cast<size_t>(k.types[i]);
      h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return h;
  }
};

using joinIndexBuckets = std::unordered_map<joinIndexKey, std::vector<partialMatch *>, joinIndexKeyHash>;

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
  joinIndexBuckets right;
  joinIndexBuckets left;
  // Emptied buckets stay (with their room) until they outnumber the rest:
  // memories that are emptied and refilled then allocate nothing.
  size_t emptyRight = 0;
  size_t emptyLeft = 0;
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
  index->right.clear();
  index->left.clear();
  index->emptyRight = index->emptyLeft = 0;
  index->rightBuilt = index->leftBuilt = false;
}

bool EarlierInMemory(const partialMatch *a, const partialMatch *b) { return a->memoryOrder < b->memoryOrder; }

void Add(joinIndex *index, int side, partialMatch *match) {
  joinIndexKey key{};
  switch (KeyOf(index, side, match, &key)) {
  case KeyResult::kKey: {
    std::vector<partialMatch *> &bucket = (side == RHS ? index->right : index->left)[key];
    if (bucket.empty() && bucket.capacity() > 0) (side == RHS ? index->emptyRight : index->emptyLeft)--;
    // Matches arrive in memory order; anything else is put in its place.
    if (bucket.empty() || EarlierInMemory(bucket.back(), match)) {
      bucket.push_back(match);
    } else {
      bucket.insert(std::upper_bound(bucket.begin(), bucket.end(), match, EarlierInMemory), match);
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
  joinIndexBuckets &buckets = side == RHS ? index->right : index->left;
  auto it = buckets.find(key);
  if (it == buckets.end()) return;
  std::vector<partialMatch *> &bucket = it->second;
  auto at = std::lower_bound(bucket.begin(), bucket.end(), match, EarlierInMemory);
  if (at == bucket.end() || *at != match) at = std::find(bucket.begin(), bucket.end(), match);
  if (at == bucket.end()) return;
  bucket.erase(at);
  if (!bucket.empty()) return;
  size_t &empty = side == RHS ? index->emptyRight : index->emptyLeft;
  if (++empty <= 64 || empty * 2 <= buckets.size()) return;
  for (auto b = buckets.begin(); b != buckets.end();) {
    if (b->second.empty()) b = buckets.erase(b);
    else ++b;
  }
  empty = 0;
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
bool Lookup(joinNode *join, int side, partialMatch *incoming, std::vector<partialMatch *> **bucket) {
  joinIndex *index = join->index;
  *bucket = nullptr;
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
  joinIndexBuckets &buckets = side == LHS ? index->right : index->left;
  auto it = buckets.find(key);
  if (it != buckets.end()) *bucket = &it->second;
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

bool IndexedCandidates(joinNode *join, int side, partialMatch *incoming, std::vector<partialMatch *> **bucket,
                       expr **rest) {
  if (!Lookup(join, side, incoming, bucket)) return false;
  *rest = join->index->rest;
  return true;
}

bool IndexedBlockers(joinNode *join, partialMatch *left, partialMatch *after, std::vector<partialMatch *> **bucket,
                     size_t *start, expr **rest) {
  if (!join->isNegated || !Lookup(join, LHS, left, bucket)) return false;
  *rest = join->index->rest;
  *start = 0;
  if (*bucket != nullptr) {
    *start = static_cast<size_t>(std::upper_bound((*bucket)->begin(), (*bucket)->end(), after, EarlierInMemory) -
                                 (*bucket)->begin());
  }
  return true;
}
