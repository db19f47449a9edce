// Fresh, copied and derived constraint records, and number comparison that
// knows the two infinities.
#include "facts/cstrnutl.h"

#include "core/atoms.h"
#include "core/constant.h"
#include "core/memory.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// Makes, copies and frees constraint records, and derives them from constants, calls and type
// letters. Derived records mostly start in NewTypelessConstraint, which takes the defaults of
// NewConstraint and drops allowsAny, so a case only switches on the flags it needs; variables keep
// the any-type record. New records and copies belong to no bucket and have a use count of 0, and
// FreePrivateConstraint releases them with their expression lists. CompareNumbers orders numbers
// against the same two infinity symbols that serve as the default bounds.
void SetTypeFlags(CONSTRAINT_RECORD *r, unsigned value) {
  r->allowsSymbol = value;
  r->allowsString = value;
  r->allowsFloat = value;
  r->allowsInteger = value;
  r->allowsInstanceName = value;
  r->allowsInstanceAddress = value;
  r->allowsExternalAddress = value;
  r->allowsFactAddress = value;
  r->allowsVoid = value;
}

// Leaves restrictsAll alone, because ExpandAnyRestriction sets that flag opposite to these.
void SetRestrictionFlags(CONSTRAINT_RECORD *r, unsigned value) {
  r->restrictsSymbols = value;
  r->restrictsStrings = value;
  r->restrictsFloats = value;
  r->restrictsIntegers = value;
  r->restrictsInstanceNames = value;
}

// A fresh record that allows no type yet.
CONSTRAINT_RECORD *NewTypelessConstraint() {
  CONSTRAINT_RECORD *r = NewConstraint();
  // With allowsAny still set, the specific flags added by the callers would narrow nothing and
  // ConstraintAllowsNothing could not return true.
  r->allowsAny = 0;
  return r;
}

} // namespace

CONSTRAINT_RECORD *NewConstraint() {
  CONSTRAINT_RECORD *r = PoolGetRecord<CONSTRAINT_RECORD>();
  r->allowsAny = 1;
  // The specific flags stay 0 while allowsAny is 1; ExpandAnyType converts between the two forms.
  SetTypeFlags(r, 0);
  r->restrictsAll = 0;
  SetRestrictionFlags(r, 0);
  r->allowsMultifield = 0;
  r->allowsSingleField = 1;
  r->saveIndex = 0;
  r->allowedValues = nullptr;
  // Open bounds are infinity symbols rather than null, so they can go straight into
  // CompareNumbers.
  r->rangeMin = NewExpression(SYMBOL, NegativeInfinitySymbol());
  r->rangeMax = NewExpression(SYMBOL, PositiveInfinitySymbol());
  r->cardinalityMin = NewExpression(INTEGER, ZeroInteger());
  r->cardinalityMax = NewExpression(SYMBOL, PositiveInfinitySymbol());
  r->fieldConstraint = nullptr;
  r->bucketNext = nullptr;
  r->bucket = -1;
  r->useCount = 0;
  return r;
}

CONSTRAINT_RECORD *CopyConstraint(const CONSTRAINT_RECORD *source) {
  if (source == nullptr)
    return nullptr;
  CONSTRAINT_RECORD *r = PoolGetRecord<CONSTRAINT_RECORD>();
  *r = *source;
  // The struct assignment copied only the pointers. Each list needs its own copy, or freeing one
  // record would leave the other with dangling lists.
  r->allowedValues = CopyExpression(source->allowedValues);
  r->rangeMin = CopyExpression(source->rangeMin);
  r->rangeMax = CopyExpression(source->rangeMax);
  r->cardinalityMin = CopyExpression(source->cardinalityMin);
  r->cardinalityMax = CopyExpression(source->cardinalityMax);
  r->fieldConstraint = CopyConstraint(source->fieldConstraint);
  // The copy is in no bucket and has no users, even if the source had both, so these fields must
  // not carry over.
  r->bucketNext = nullptr;
  r->bucket = -1;
  r->useCount = 0;
  return r;
}

void FreePrivateConstraint(CONSTRAINT_RECORD *record) {
  while (record != nullptr) {
    // Read the link first, since the record is gone once it is back in the pool. The loop also
    // frees nested field constraints and does nothing for null.
    CONSTRAINT_RECORD *inner = record->fieldConstraint;
    FreeExpression(record->allowedValues);
    FreeExpression(record->rangeMin);
    FreeExpression(record->rangeMax);
    FreeExpression(record->cardinalityMin);
    FreeExpression(record->cardinalityMax);
    PoolReturnRecord(record);
    record = inner;
  }
}

// Infinities are recognised by pointer, before the types are looked at, which relies on each being
// a single interned symbol. NUMBER_INCOMPARABLE is 2, so a caller testing for a result above 0
// would mistake it for greater.
int CompareNumbers(int typeA, void *valueA, int typeB, void *valueB) {
  // Settles +oo against +oo first, so the infinity tests below may assume that the other value
  // differs.
  if (valueA == valueB)
    return NUMBER_EQUAL;
  if (valueA == PositiveInfinitySymbol())
    return NUMBER_GREATER;
  if (valueA == NegativeInfinitySymbol())
    return NUMBER_LESS;
  if (valueB == PositiveInfinitySymbol())
    return NUMBER_LESS;
  if (valueB == NegativeInfinitySymbol())
    return NUMBER_GREATER;
  double a;
  double b;
  if (typeA == INTEGER && typeB == INTEGER) {
    int32_t x = ValueToInteger(valueA);
    int32_t y = ValueToInteger(valueB);
    return x < y ? NUMBER_LESS : (x > y ? NUMBER_GREATER : NUMBER_EQUAL);
  }
  // Any symbol other than the infinities ends here, as does a string.
  if ((typeA != INTEGER && typeA != FLOAT) || (typeB != INTEGER && typeB != FLOAT))
    return NUMBER_INCOMPARABLE;
  // Mixed types compare as doubles, which hold every int32_t exactly: INTEGER 3 against FLOAT 3.5
  // becomes 3.0 < 3.5 and gives NUMBER_LESS.
  a = (typeA == INTEGER) ? static_cast<double>(ValueToInteger(valueA)) : ValueToDouble(valueA);
  b = (typeB == INTEGER) ? static_cast<double>(ValueToInteger(valueB)) : ValueToDouble(valueB);
  if (a < b)
    return NUMBER_LESS;
  if (a > b)
    return NUMBER_GREATER;
  if (a == b)
    return NUMBER_EQUAL;
  return NUMBER_INCOMPARABLE; // a NaN
}

// Overwrites all the specific type flags whatever they held, so flag 0 suits a record that still
// has allowsAny set, for example before one type is taken away. The single-field and multifield
// flags are not touched.
CONSTRAINT_RECORD *ExpandAnyType(CONSTRAINT_RECORD *record, int flag) {
  record->allowsAny = flag ? 1 : 0;
  SetTypeFlags(record, flag ? 0 : 1);
  return record;
}

CONSTRAINT_RECORD *ExpandAnyRestriction(CONSTRAINT_RECORD *record, int flag) {
  record->restrictsAll = flag ? 1 : 0;
  SetRestrictionFlags(record, flag ? 0 : 1);
  return record;
}

// A null record means no constraint, so it does not count as allowing nothing. allowsMultifield
// alone is enough to return false, while allowsSingleField is not consulted.
bool ConstraintAllowsNothing(const CONSTRAINT_RECORD *r) {
  if (r == nullptr)
    return false;
  return !(r->allowsAny || r->allowsSymbol || r->allowsString || r->allowsFloat || r->allowsInteger ||
           r->allowsInstanceName || r->allowsInstanceAddress || r->allowsExternalAddress || r->allowsFactAddress ||
           r->allowsVoid || r->allowsMultifield);
}

// An unknown letter leaves the record without a type, which ConstraintAllowsNothing then reports
// as true.
CONSTRAINT_RECORD *ConstraintFromReturnLetter(int letter) {
  CONSTRAINT_RECORD *r = NewTypelessConstraint();
  switch (letter) {
  case 'a':
    r->allowsExternalAddress = 1;
    break;
  case 'b':
  case 'c':
  case 'w':
    r->allowsSymbol = 1;
    break;
  case 'd':
  case 'f':
    r->allowsFloat = 1;
    break;
  case 'i':
  case 'l':
    r->allowsInteger = 1;
    break;
  case 'j':
    r->allowsInstanceName = r->allowsSymbol = r->allowsString = 1;
    break;
  case 'k':
    r->allowsSymbol = r->allowsString = 1;
    break;
  case 'm':
    r->allowsMultifield = 1;
    // NewConstraint set this flag, so a multifield-only result has to clear it.
    r->allowsSingleField = 0;
    break;
  case 'n':
    r->allowsFloat = r->allowsInteger = 1;
    break;
  case 'o':
    r->allowsInstanceName = 1;
    break;
  case 's':
    r->allowsString = 1;
    break;
  case 'u':
    r->allowsAny = 1;
    // allowsAny does not imply a multifield, so that is set separately; allowsSingleField stays 1
    // and both shapes are accepted.
    r->allowsMultifield = 1;
    break;
  case 'v':
    r->allowsVoid = 1;
    break;
  case 'x':
    r->allowsInstanceAddress = 1;
    break;
  default:
    break;
  }
  return r;
}

CONSTRAINT_RECORD *ConstraintFromReturnType(const FunctionDefinition *function) {
  return ConstraintFromReturnLetter(function->returnType);
}

// Not interchangeable with the return letters: 'b' and 'c' give a symbol there but no type here,
// and 'e', 'g', 'h', 'p', 'q', 'y' and 'z' are known only here.
CONSTRAINT_RECORD *ConstraintFromArgumentCode(int letter) {
  CONSTRAINT_RECORD *r = NewTypelessConstraint();
  switch (letter) {
  case 'a':
    r->allowsExternalAddress = 1;
    break;
  case 'd':
  case 'f':
    r->allowsFloat = 1;
    break;
  case 'e':
    r->allowsSymbol = r->allowsInstanceName = r->allowsInstanceAddress = 1;
    break;
  case 'g':
    r->allowsInteger = r->allowsFloat = r->allowsSymbol = 1;
    break;
  case 'h':
    r->allowsFactAddress = r->allowsInteger = r->allowsSymbol = 1;
    r->allowsInstanceName = r->allowsInstanceAddress = 1;
    break;
  case 'i':
  case 'l':
    r->allowsInteger = 1;
    break;
  case 'j':
    r->allowsSymbol = r->allowsString = r->allowsInstanceName = 1;
    break;
  case 'k':
    r->allowsSymbol = r->allowsString = 1;
    break;
  case 'm':
    r->allowsMultifield = 1;
    r->allowsSingleField = 0;
    break;
  case 'n':
    r->allowsFloat = r->allowsInteger = 1;
    break;
  case 'o':
    r->allowsInstanceName = 1;
    break;
  case 'p':
    r->allowsInstanceName = r->allowsSymbol = 1;
    break;
  case 'q':
    r->allowsSymbol = r->allowsString = r->allowsMultifield = 1;
    break;
  case 's':
    r->allowsString = 1;
    break;
  case 'u':
    r->allowsAny = 1;
    r->allowsMultifield = 1;
    break;
  case 'v':
    r->allowsVoid = 1;
    break;
  case 'w':
    r->allowsSymbol = 1;
    break;
  case 'x':
    r->allowsInstanceAddress = 1;
    break;
  case 'y':
    r->allowsFactAddress = 1;
    break;
  case 'z':
    r->allowsSymbol = r->allowsFactAddress = r->allowsInteger = 1;
    break;
  default:
    break;
  }
  return r;
}

CONSTRAINT_RECORD *ConstraintFromExpression(const expr *node) {
  if (node == nullptr)
    return NewTypelessConstraint();
  switch (node->type) {
  case GCALL:
  case PCALL:
  case GBL_VARIABLE:
  case MF_GBL_VARIABLE:
  case SF_VARIABLE:
  case MF_VARIABLE: {
    // The value is not known before run time, so any type is allowed, as a single field or a
    // multifield.
    CONSTRAINT_RECORD *r = NewConstraint();
    r->allowsMultifield = 1;
    return r;
  }
  case FCALL:
    return ConstraintFromReturnType(FunctionOf(node));
  default:
    break;
  }
  CONSTRAINT_RECORD *r = NewTypelessConstraint();
  // Tells whether the constant also becomes the only allowed value, beyond setting its type.
  bool listed = true;
  switch (node->type) {
  case FLOAT:
    r->restrictsFloats = r->allowsFloat = 1;
    break;
  case INTEGER:
    r->restrictsIntegers = r->allowsInteger = 1;
    break;
  case SYMBOL:
    r->restrictsSymbols = r->allowsSymbol = 1;
    break;
  case STRING:
    r->restrictsStrings = r->allowsString = 1;
    break;
  case INSTANCE_NAME:
    r->restrictsInstanceNames = r->allowsInstanceName = 1;
    break;
  case INSTANCE_ADDRESS:
    r->allowsInstanceAddress = 1;
    // An address has no restricts... flag, so only its type is recorded.
    listed = false;
    break;
  default:
    listed = false;
    break;
  }
  // INTEGER 7, for example, ends with allowsInteger and restrictsIntegers set and a one-entry list
  // holding 7.
  if (listed)
    r->allowedValues = NewExpression(node->type, node->value);
  return r;
}
