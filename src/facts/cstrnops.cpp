// Intersection and union of constraint records, and removal of a constant
// from a record's allowed values.
#include "facts/cstrnops.h"

#include <algorithm>
#include <vector>

#include "core/constant.h"
#include "eval/expressn.h"
#include "facts/cstrnchk.h"
#include "facts/cstrnutl.h"

namespace {

// Builds new constraint records by intersecting or uniting two inputs, and edits one record's
// allowed values in place. Both set operations follow the same path: arity and type flags first,
// then restriction flags, allowed values, numeric range and cardinality, and finally a recursive
// call for the field constraint of multifields. Ranges and cardinalities are stored as parallel
// lists of minimums and maximums, so they are turned into interval lists, combined, and written
// back over the result's own nodes. An input with a catch-all flag is expanded in place for a
// moment and then restored, so both inputs must be writable during a call.
struct Bound {
  int type;
  void *value;
};
struct Interval {
  Bound minimum;
  Bound maximum;
};

// The type and restriction flags of a record, saved so that a temporary
// expansion of an input can be undone exactly.
struct SavedFlags {
  // A whole-record copy, though Restore writes back just the type and restriction flags; the list
  // pointers inside it are shared with the original and must not be freed through this copy.
  CONSTRAINT_RECORD copy;
  explicit SavedFlags(const CONSTRAINT_RECORD *r) : copy(*r) {}
  void Restore(CONSTRAINT_RECORD *r) const {
    r->allowsAny = copy.allowsAny;
    r->allowsSymbol = copy.allowsSymbol;
    r->allowsString = copy.allowsString;
    r->allowsFloat = copy.allowsFloat;
    r->allowsInteger = copy.allowsInteger;
    r->allowsInstanceName = copy.allowsInstanceName;
    r->allowsInstanceAddress = copy.allowsInstanceAddress;
    r->allowsExternalAddress = copy.allowsExternalAddress;
    r->allowsFactAddress = copy.allowsFactAddress;
    r->allowsVoid = copy.allowsVoid;
    r->restrictsAll = copy.restrictsAll;
    r->restrictsSymbols = copy.restrictsSymbols;
    r->restrictsStrings = copy.restrictsStrings;
    r->restrictsFloats = copy.restrictsFloats;
    r->restrictsIntegers = copy.restrictsIntegers;
    r->restrictsInstanceNames = copy.restrictsInstanceNames;
  }
};

// Matches the value by address, not by content, so it relies on equal atoms being the same object.
bool ListHolds(const expr *list, int type, void *value) {
  for (; list != nullptr; list = list->nextArg) {
    if (list->type == type && list->value == value)
      return true;
  }
  return false;
}

bool ListHoldsType(const expr *list, int type) {
  for (; list != nullptr; list = list->nextArg) {
    if (list->type == type)
      return true;
  }
  return false;
}

// Each push goes to the head, so a list built by repeated pushes ends up in reverse order of
// insertion.
void PushFront(expr **list, int type, void *value) {
  expr *node = NewExpression(type, value);
  node->nextArg = *list;
  *list = node;
}

// A list of intervals; records hold one interval or a few, so the first
// few live in place and only a longer list goes to the heap.
class IntervalList {
public:
  IntervalList() = default;
  IntervalList(const IntervalList &) = delete;
  IntervalList &operator=(const IntervalList &) = delete;

  // A non-empty vector is what marks the list as spilled. The fifth push copies the four local
  // items into the vector and adds the new one; from then on data() points there. A push can
  // therefore move the items, so no iterator may be kept across it.
  void push_back(const Interval &item) {
    if (spill_.empty() && count_ < kInPlace) {
      local_[count_++] = item;
      return;
    }
    if (spill_.empty())
      spill_.assign(local_, local_ + count_);
    spill_.push_back(item);
    ++count_;
  }
  void append(const IntervalList &other) {
    for (const Interval &item : other)
      push_back(item);
  }
  bool empty() const { return count_ == 0; }
  // The list must not be empty: with count_ at 0 the index would wrap around.
  Interval &back() { return data()[count_ - 1]; }
  Interval *begin() { return data(); }
  Interval *end() { return data() + count_; }
  const Interval *begin() const { return data(); }
  const Interval *end() const { return data() + count_; }

private:
  static constexpr size_t kInPlace = 4;
  Interval *data() { return spill_.empty() ? local_ : spill_.data(); }
  const Interval *data() const { return spill_.empty() ? local_ : spill_.data(); }
  Interval local_[kInPlace];
  std::vector<Interval> spill_;
  size_t count_ = 0;
};

// Pairs bounds by position, the first minimum with the first maximum and so on, and stops at the
// end of the shorter list.
void Pairs(const expr *minimum, const expr *maximum, IntervalList &pairs) {
  for (; minimum != nullptr && maximum != nullptr; minimum = minimum->nextArg, maximum = maximum->nextArg) {
    pairs.push_back({{minimum->type, minimum->value}, {maximum->type, maximum->value}});
  }
}

// Bounds are mostly the shared infinities and equal atoms, which compare
// equal by address (as CompareNumbers itself first checks).
int Compare(const Bound &a, const Bound &b) {
  if (a.value == b.value)
    return NUMBER_EQUAL;
  return CompareNumbers(a.type, a.value, b.type, b.value);
}

// Writes the intervals over the two lists, reusing their nodes where they
// reach (a fresh record already holds one bound on each side).
void StoreBounds(const IntervalList &pairs, expr **list, bool minimum) {
  // Walks by the address of the link rather than by node, so that a node can be replaced or the
  // list cut off at the head in the same way as further down.
  expr **link = list;
  for (const Interval &pair : pairs) {
    const Bound &bound = minimum ? pair.minimum : pair.maximum;
    expr *node = *link;
    // A node with arguments is replaced instead of overwritten, since changing just its type and
    // value would leave the old arguments attached.
    if (node != nullptr && node->argList == nullptr) {
      node->type = static_cast<int16_t>(bound.type);
      node->value = bound.value;
    } else {
      expr *fresh = NewExpression(bound.type, bound.value);
      if (node != nullptr) {
        fresh->nextArg = node->nextArg;
        // The rest of the list now belongs to the fresh node, so the old one is cut loose before
        // it is freed.
        node->nextArg = nullptr;
        FreeExpression(node);
      }
      *link = fresh;
      node = fresh;
    }
    link = &node->nextArg;
  }
  // Whatever lies beyond the last interval is surplus. With three old nodes and one interval, the
  // first node is reused and the other two go here.
  FreeExpression(*link);
  *link = nullptr;
}

void StoreIntervals(const IntervalList &pairs, expr **minimumList, expr **maximumList) {
  StoreBounds(pairs, minimumList, true);
  StoreBounds(pairs, maximumList, false);
}

// Every overlapping pair of intervals, a's outer; empty when none overlap.
void IntersectIntervals(const IntervalList &a, const IntervalList &b, IntervalList &result) {
  for (const Interval &x : a) {
    for (const Interval &y : b) {
      // Bounds are inclusive, so touching intervals overlap: 1..5 and 5..9 give 5..5, while 1..5
      // and 6..9 are skipped.
      if (Compare(x.maximum, y.minimum) == NUMBER_LESS || Compare(x.minimum, y.maximum) == NUMBER_GREATER)
        continue;
      // The overlap runs from the larger minimum to the smaller maximum. For 1..10 against 0..3
      // and 8..20 this yields 1..3 and then 8..10.
      Bound low = (Compare(x.minimum, y.minimum) == NUMBER_GREATER) ? x.minimum : y.minimum;
      Bound high = (Compare(x.maximum, y.maximum) == NUMBER_LESS) ? x.maximum : y.maximum;
      result.push_back({low, high});
    }
  }
}

// Disjoint ascending intervals covering both inputs.
void UniteIntervals(const IntervalList &a, const IntervalList &b, IntervalList &merged) {
  IntervalList all;
  all.append(a);
  all.append(b);
  // Sorting by minimum means that each interval can only touch or overlap the last merged one, so
  // a single pass is enough.
  std::stable_sort(all.begin(), all.end(),
                   [](const Interval &x, const Interval &y) { return Compare(x.minimum, y.minimum) == NUMBER_LESS; });
  for (const Interval &next : all) {
    // 1..5 and 3..9 merge into 1..9, but 1..5 and 6..9 stay apart because 6 is greater than 5;
    // neighbouring integers are not joined. The inner test keeps a nested interval, such as 2..3
    // within 1..9, from shrinking the maximum.
    if (!merged.empty() && Compare(next.minimum, merged.back().maximum) != NUMBER_GREATER) {
      if (Compare(next.maximum, merged.back().maximum) == NUMBER_GREATER)
        merged.back().maximum = next.maximum;
    } else {
      merged.push_back(next);
    }
  }
}

// The intervals of two records combined by one of the two operations.
void CombineIntervals(void (*combine)(const IntervalList &, const IntervalList &, IntervalList &),
                      const expr *aMinimum, const expr *aMaximum, const expr *bMinimum, const expr *bMaximum,
                      IntervalList &result) {
  IntervalList a;
  IntervalList b;
  Pairs(aMinimum, aMaximum, a);
  Pairs(bMinimum, bMaximum, b);
  combine(a, b, result);
}

// Used when no numeric range is left. A record that allows any type is expanded into separate type
// flags first, as clearing two of those flags would have no effect while allowsAny still covers
// them.
void LoseNumbers(CONSTRAINT_RECORD *r) {
  if (r->allowsAny)
    ExpandAnyType(r, 0);
  r->allowsInteger = 0;
  r->allowsFloat = 0;
}

// Types outside the five listed have no restriction flag of their own, so they count as restricted
// only under restrictsAll.
bool RestrictsType(const CONSTRAINT_RECORD *r, int type) {
  if (r->restrictsAll)
    return true;
  switch (type) {
  case SYMBOL:
    return r->restrictsSymbols;
  case STRING:
    return r->restrictsStrings;
  case FLOAT:
    return r->restrictsFloats;
  case INTEGER:
    return r->restrictsIntegers;
  case INSTANCE_NAME:
    return r->restrictsInstanceNames;
  default:
    return false;
  }
}

} // namespace

// Works only downwards: a type flag that is already off is never turned on. If the list holds only
// the string "a" and restrictsSymbols is set, allowsSymbol is cleared. The allowed values must be
// final before the call, or a type could be dropped too early. With restrictsAll and an empty list
// no value can match, so all types go.
void RestrictionsTightenTypes(CONSTRAINT_RECORD *r) {
  if (r->restrictsAll && r->allowedValues == nullptr) {
    ExpandAnyType(r, 1);
    r->allowsAny = 0;
  }
  if (r->restrictsSymbols && r->allowsSymbol)
    r->allowsSymbol = ListHoldsType(r->allowedValues, SYMBOL);
  if (r->restrictsStrings && r->allowsString)
    r->allowsString = ListHoldsType(r->allowedValues, STRING);
  if (r->restrictsFloats && r->allowsFloat)
    r->allowsFloat = ListHoldsType(r->allowedValues, FLOAT);
  if (r->restrictsIntegers && r->allowsInteger)
    r->allowsInteger = ListHoldsType(r->allowedValues, INTEGER);
  if (r->restrictsInstanceNames && r->allowsInstanceName) {
    r->allowsInstanceName = ListHoldsType(r->allowedValues, INSTANCE_NAME);
  }
}

// A null record means no constraint, so the other input is copied; with both null the result also
// admits multifields. The caller gets a record of its own in every case.
CONSTRAINT_RECORD *IntersectConstraint(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b) {
  if (a == nullptr && b == nullptr) {
    CONSTRAINT_RECORD *r = NewConstraint();
    r->allowsMultifield = 1;
    return r;
  }
  if (a == nullptr)
    return CopyConstraint(b);
  if (b == nullptr)
    return CopyConstraint(a);

  CONSTRAINT_RECORD *r = NewConstraint();
  // When both arity flags differ, one input takes just single fields and the other just
  // multifields, so nothing can satisfy both. If one input takes both kinds, only one flag differs
  // and the AND below settles it.
  if (a->allowsMultifield != b->allowsMultifield && a->allowsSingleField != b->allowsSingleField) {
    r->allowsAny = 0;
    return r;
  }
  r->allowsMultifield = a->allowsMultifield & b->allowsMultifield;
  r->allowsSingleField = a->allowsSingleField & b->allowsSingleField;

  // If just one input allows any type, it is expanded into separate flags so that the AND yields
  // the other's types: any type against SYMBOL leaves SYMBOL. If both allow any type, the new
  // record's type flags are left as they are.
  if (!(a->allowsAny && b->allowsAny)) {
    CONSTRAINT_RECORD *expanded = a->allowsAny ? a : (b->allowsAny ? b : nullptr);
    SavedFlags saved(expanded != nullptr ? expanded : a);
    if (expanded != nullptr)
      ExpandAnyType(expanded, 0);
    r->allowsAny = 0;
    r->allowsSymbol = a->allowsSymbol & b->allowsSymbol;
    r->allowsString = a->allowsString & b->allowsString;
    r->allowsFloat = a->allowsFloat & b->allowsFloat;
    r->allowsInteger = a->allowsInteger & b->allowsInteger;
    r->allowsInstanceName = a->allowsInstanceName & b->allowsInstanceName;
    r->allowsInstanceAddress = a->allowsInstanceAddress & b->allowsInstanceAddress;
    r->allowsExternalAddress = a->allowsExternalAddress & b->allowsExternalAddress;
    r->allowsFactAddress = a->allowsFactAddress & b->allowsFactAddress;
    r->allowsVoid = a->allowsVoid & b->allowsVoid;
    // The input must be back in its original state before the value checks below, which read its
    // flags again.
    if (expanded != nullptr)
      saved.Restore(expanded);
  }

  if (a->restrictsAll || b->restrictsAll) {
    r->restrictsAll = 1;
  } else {
    r->restrictsSymbols = a->restrictsSymbols | b->restrictsSymbols;
    r->restrictsStrings = a->restrictsStrings | b->restrictsStrings;
    r->restrictsFloats = a->restrictsFloats | b->restrictsFloats;
    r->restrictsIntegers = a->restrictsIntegers | b->restrictsIntegers;
    r->restrictsInstanceNames = a->restrictsInstanceNames | b->restrictsInstanceNames;
  }

  // A value survives only if both records accept it. With symbols restricted to (red green) in a
  // and (green blue) in b, this loop keeps green; the next rejects blue because of a and skips
  // green as a duplicate.
  for (const expr *node = a->allowedValues; node != nullptr; node = node->nextArg) {
    if (CheckAllowedValuesConstraint(node->type, node->value, a) &&
        CheckAllowedValuesConstraint(node->type, node->value, b)) {
      PushFront(&r->allowedValues, node->type, node->value);
    }
  }
  // b's list needs its own pass, because a may carry no list at all: the values of b would then
  // never be seen in the loop above.
  for (const expr *node = b->allowedValues; node != nullptr; node = node->nextArg) {
    if (CheckAllowedValuesConstraint(node->type, node->value, a) &&
        CheckAllowedValuesConstraint(node->type, node->value, b) &&
        !ListHolds(r->allowedValues, node->type, node->value)) {
      PushFront(&r->allowedValues, node->type, node->value);
    }
  }

  IntervalList range;
  CombineIntervals(IntersectIntervals, a->rangeMin, a->rangeMax, b->rangeMin, b->rangeMax, range);
  // Disjoint ranges such as 1..5 and 7..9 rule out numbers but say nothing about symbols or
  // strings, so only the numeric types are lost.
  if (range.empty()) {
    LoseNumbers(r);
  } else {
    StoreIntervals(range, &r->rangeMin, &r->rangeMax);
  }

  IntervalList cardinality;
  CombineIntervals(IntersectIntervals, a->cardinalityMin, a->cardinalityMax, b->cardinalityMin, b->cardinalityMax,
                   cardinality);
  // Without a common cardinality the result is emptied completely, single fields included.
  if (cardinality.empty()) {
    ExpandAnyType(r, 1);
    r->allowsAny = 0;
    r->allowsMultifield = 0;
    r->allowsSingleField = 0;
  } else {
    StoreIntervals(cardinality, &r->cardinalityMin, &r->cardinalityMax);
  }

  // Runs after the value lists are intersected, so that a type whose values have all dropped out
  // is no longer allowed.
  RestrictionsTightenTypes(r);

  // Two null field constraints still give a real record here, so the check below has something to
  // inspect. If no element type remains, multifields are ruled out too.
  if (r->allowsMultifield) {
    r->fieldConstraint = IntersectConstraint(a->fieldConstraint, b->fieldConstraint);
    if (ConstraintAllowsNothing(r->fieldConstraint))
      r->allowsMultifield = 0;
  }
  return r;
}

// A null input adds nothing and the other is copied. Flags that allow something are combined with
// OR, while restrictions are combined with AND, because a type left open by one input stays open
// in the union.
CONSTRAINT_RECORD *UnionConstraint(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b) {
  if (a == nullptr && b == nullptr)
    return NewConstraint();
  if (a == nullptr)
    return CopyConstraint(b);
  if (b == nullptr)
    return CopyConstraint(a);

  CONSTRAINT_RECORD *r = NewConstraint();
  r->allowsMultifield = a->allowsMultifield | b->allowsMultifield;
  r->allowsSingleField = a->allowsSingleField | b->allowsSingleField;

  if (!(a->allowsAny || b->allowsAny)) {
    r->allowsAny = 0;
    r->allowsSymbol = a->allowsSymbol | b->allowsSymbol;
    r->allowsString = a->allowsString | b->allowsString;
    r->allowsFloat = a->allowsFloat | b->allowsFloat;
    r->allowsInteger = a->allowsInteger | b->allowsInteger;
    r->allowsInstanceName = a->allowsInstanceName | b->allowsInstanceName;
    r->allowsInstanceAddress = a->allowsInstanceAddress | b->allowsInstanceAddress;
    r->allowsExternalAddress = a->allowsExternalAddress | b->allowsExternalAddress;
    r->allowsFactAddress = a->allowsFactAddress | b->allowsFactAddress;
    r->allowsVoid = a->allowsVoid | b->allowsVoid;
  }

  if (a->restrictsAll && b->restrictsAll) {
    r->restrictsAll = 1;
  } else {
    // The input with restrictsAll is expanded into the separate restriction flags for the AND,
    // then restored. If a restricts all and b only symbols, the result restricts only symbols.
    CONSTRAINT_RECORD *expanded = a->restrictsAll ? a : (b->restrictsAll ? b : nullptr);
    SavedFlags saved(expanded != nullptr ? expanded : a);
    if (expanded != nullptr)
      ExpandAnyRestriction(expanded, 0);
    r->restrictsAll = 0;
    r->restrictsSymbols = a->restrictsSymbols & b->restrictsSymbols;
    r->restrictsStrings = a->restrictsStrings & b->restrictsStrings;
    r->restrictsFloats = a->restrictsFloats & b->restrictsFloats;
    r->restrictsIntegers = a->restrictsIntegers & b->restrictsIntegers;
    r->restrictsInstanceNames = a->restrictsInstanceNames & b->restrictsInstanceNames;
    if (expanded != nullptr)
      saved.Restore(expanded);
  }

  for (const CONSTRAINT_RECORD *source : {a, b}) {
    for (const expr *node = source->allowedValues; node != nullptr; node = node->nextArg) {
      // Values of a type the union leaves open are dropped as meaningless. If a restricts
      // everything to (red 3) and b restricts symbols to (blue), 3 is skipped and the list becomes
      // (blue red).
      if (RestrictsType(r, node->type) && !ListHolds(r->allowedValues, node->type, node->value)) {
        PushFront(&r->allowedValues, node->type, node->value);
      }
    }
  }

  IntervalList range;
  CombineIntervals(UniteIntervals, a->rangeMin, a->rangeMax, b->rangeMin, b->rangeMax, range);
  if (range.empty()) {
    LoseNumbers(r);
  } else {
    StoreIntervals(range, &r->rangeMin, &r->rangeMax);
  }

  IntervalList cardinality;
  CombineIntervals(UniteIntervals, a->cardinalityMin, a->cardinalityMax, b->cardinalityMin, b->cardinalityMax,
                   cardinality);
  if (cardinality.empty()) {
    ExpandAnyType(r, 1);
  } else {
    StoreIntervals(cardinality, &r->cardinalityMin, &r->cardinalityMax);
  }

  if (r->allowsMultifield)
    r->fieldConstraint = UnionConstraint(a->fieldConstraint, b->fieldConstraint);
  return r;
}

// Edits the record in place, so it must not be shared with other users. The value is matched by
// address, as in ListHolds.
void RemoveConstantFromConstraint(int type, void *value, CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return;
  expr **link = &record->allowedValues;
  while (*link != nullptr) {
    expr *node = *link;
    if (node->type == type && node->value == value) {
      *link = node->nextArg;
      // Detached first so that freeing the node does not reach the rest of the list. The link is
      // not advanced after a removal, so a second match right behind it is found as well.
      node->nextArg = nullptr;
      FreeExpression(node);
    } else {
      link = &node->nextArg;
    }
  }
  // Removing the last value of a restricted type also takes away the type: if red was the only
  // symbol left and symbols are restricted, allowsSymbol is cleared.
  RestrictionsTightenTypes(record);
}
