// Hashed views of join memories.  A positive join whose test begins with an
// equality comparison of a right-hand slot with a slot of an earlier
// pattern keeps, per value of that comparison, the matches of its right
// input's alpha memory and of its parent's beta memory in list order.  A
// pair whose values differ fails that first comparison before anything else
// of the test is evaluated, so scanning only the bucket of equal values
// gives the same passes, in the same order, as scanning the whole list.
#include <unordered_map>
#include <vector>

#include "core/engine.h"
#include "eval/expressn.h"
#include "rules/factprim.h"
#include "rules/network.h"

struct joinIndexKey {
  int type;
  void *value;
  bool operator==(const joinIndexKey &other) const { return type == other.type && value == other.value; }
};

struct joinIndexKeyHash {
  size_t operator()(const joinIndexKey &k) const {
    return std::hash<void *>()(k.value) * 31u + static_cast<size_t>(k.type);
  }
};

using joinIndexBuckets = std::unordered_map<joinIndexKey, std::vector<partialMatch *>, joinIndexKeyHash>;

struct joinIndex {
  expr *keyTest;  // the leading comparison of the join's test
  // A value that cannot be hashed (a multifield) turns the index off for
  // good: the join then scans its lists.
  bool disabled = false;
  bool rightBuilt = false;
  bool leftBuilt = false;
  // Alpha matches of the right input, oldest first (the alpha memory order).
  joinIndexBuckets right;
  // Partial matches of the parent's memory, oldest first: the memory keeps
  // its newest match at the head, so a bucket is read backwards.
  joinIndexBuckets left;
};

namespace {

EvaluationData &Evaluation() { return CurrentEngine().evaluation; }

expr *LeadingTest(expr *test) {
  if (test == nullptr) return nullptr;
  if (test->type == FCALL && test->value == Evaluation().ptrAnd) return test->argList;
  return test;
}

bool ToKey(const DATA_VALUE &value, joinIndexKey *key) {
  if (value.type == MULTIFIELD) return false;
  key->type = value.type;
  key->value = value.value;
  return true;
}

// The key of a match on its side; false when the match has no value there
// (the comparison then fails for every partner) or the value is not
// hashable (disables the index).
enum class KeyResult { kKey, kNone, kUnhashable };

KeyResult KeyOf(joinIndex *index, int side, partialMatch *match, joinIndexKey *key) {
  DATA_VALUE value;
  bool found = side == RHS ? RightJoinKey(index->keyTest, match, &value) : LeftJoinKey(index->keyTest, match, &value);
  if (!found) return KeyResult::kNone;
  return ToKey(value, key) ? KeyResult::kKey : KeyResult::kUnhashable;
}

void Disable(joinIndex *index) {
  index->disabled = true;
  index->right.clear();
  index->left.clear();
  index->rightBuilt = index->leftBuilt = false;
}

void Add(joinIndex *index, int side, partialMatch *match) {
  joinIndexKey key{};
  switch (KeyOf(index, side, match, &key)) {
  case KeyResult::kKey:
    (side == RHS ? index->right : index->left)[key].push_back(match);
    break;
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
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i] == match) {
      bucket.erase(bucket.begin() + static_cast<long>(i));
      break;
    }
  }
  if (bucket.empty()) buckets.erase(it);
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
  for (partialMatch *m = join->parent->betaMemory; m != nullptr; m = m->next) newestFirst.push_back(m);
  for (size_t i = newestFirst.size(); i-- > 0 && !index->disabled;) Add(index, LHS, newestFirst[i]);
}

} // namespace

void CreateJoinIndex(joinNode *join) {
  join->index = nullptr;
  if (join->isFirstJoin || join->isNegated || join->entersFromJoin) return;
  expr *leading = LeadingTest(join->test);
  if (leading == nullptr || !IsJoinKeyTest(leading)) return;
  join->index = new joinIndex();
  join->index->keyTest = leading;
}

void FreeJoinIndex(joinNode *join) {
  delete join->index;
  join->index = nullptr;
}

void IndexAlphaMatchAdded(patternNodeHeader *terminal, partialMatch *alpha) {
  for (joinNode *j = terminal->entryJoins; j != nullptr; j = j->nextForPattern) {
    if (j->index != nullptr && j->index->rightBuilt && !j->index->disabled) Add(j->index, RHS, alpha);
  }
}

void IndexAlphaMatchRemoved(patternNodeHeader *terminal, partialMatch *alpha) {
  for (joinNode *j = terminal->entryJoins; j != nullptr; j = j->nextForPattern) {
    if (j->index != nullptr && j->index->rightBuilt && !j->index->disabled) Remove(j->index, RHS, alpha);
  }
}

void IndexBetaMatchAdded(joinNode *join, partialMatch *match) {
  for (joinNode *c = join->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index != nullptr && c->index->leftBuilt && !c->index->disabled) Add(c->index, LHS, match);
  }
}

void IndexBetaMatchRemoved(joinNode *join, partialMatch *match) {
  for (joinNode *c = join->firstChild; c != nullptr; c = c->nextSibling) {
    if (c->index != nullptr && c->index->leftBuilt && !c->index->disabled) Remove(c->index, LHS, match);
  }
}

bool IndexedCandidates(joinNode *join, int side, partialMatch *incoming, std::vector<partialMatch *> **bucket) {
  joinIndex *index = join->index;
  *bucket = nullptr;
  if (index == nullptr || index->disabled) return false;
  // The incoming match is keyed by its own side; the bucket holds the other.
  if (side == LHS && !index->rightBuilt) BuildRight(join);
  if (side == RHS && !index->leftBuilt) BuildLeft(join);
  if (index->disabled) return false;
  joinIndexKey key{};
  KeyResult result = KeyOf(index, side == LHS ? LHS : RHS, incoming, &key);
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
