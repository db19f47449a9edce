// The shared constraint table, sharing and release of records, the checking
// switches and their commands.
#include "facts/constrnt.h"

#include <initializer_list>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "facts/cstrnutl.h"

namespace {

// Keeps one shared copy of equal constraint records for the current engine, and the two switches
// that say whether checking is on. ShareConstraint hashes a private record, looks in that bucket
// for an equal one, and either counts another owner or moves the record into the table.
// ReleaseConstraint undoes one such call and frees the record with its last owner. A record's
// content must not change while it is in the table, because its stored bucket and its equality to
// later records depend on it.
ConstraintData &Data() { return CurrentEngine().constraints; }

// The position runs on from one list to the next through the pointer, so a value's hash depends on
// its place across the lists. With two allowed values, the first rangeMin node is hashed at
// position 2.
unsigned long ListHash(const expr *list, int *position) {
  unsigned long sum = 0;
  for (; list != nullptr; list = list->nextArg) {
    sum += ValueHashCode(list->type, list->value, *position);
    ++*position;
  }
  return sum;
}

// Order matters, and values are compared by address, not by content. The final test rejects lists
// of which one is a prefix of the other.
bool ListsEqual(const expr *a, const expr *b) {
  for (; a != nullptr && b != nullptr; a = a->nextArg, b = b->nextArg) {
    if (a->type != b->type || a->value != b->value)
      return false;
  }
  return a == nullptr && b == nullptr;
}

// Compares the flags one by one because bit-fields cannot be addressed as a block. The bookkeeping
// fields saveIndex, bucket and useCount are left out, since they differ between a private record
// and its shared equal.
bool FlagsEqual(const CONSTRAINT_RECORD *a, const CONSTRAINT_RECORD *b) {
  return a->allowsAny == b->allowsAny && a->allowsSymbol == b->allowsSymbol && a->allowsString == b->allowsString &&
         a->allowsFloat == b->allowsFloat && a->allowsInteger == b->allowsInteger &&
         a->allowsInstanceName == b->allowsInstanceName && a->allowsInstanceAddress == b->allowsInstanceAddress &&
         a->allowsExternalAddress == b->allowsExternalAddress && a->allowsFactAddress == b->allowsFactAddress &&
         a->allowsVoid == b->allowsVoid && a->restrictsAll == b->restrictsAll &&
         a->restrictsSymbols == b->restrictsSymbols && a->restrictsStrings == b->restrictsStrings &&
         a->restrictsFloats == b->restrictsFloats && a->restrictsIntegers == b->restrictsIntegers &&
         a->restrictsInstanceNames == b->restrictsInstanceNames && a->allowsMultifield == b->allowsMultifield &&
         a->allowsSingleField == b->allowsSingleField;
}

// Replaces the plain lists of a record (and of its field constraint) by
// their shared forms.
void ShareLists(CONSTRAINT_RECORD *record) {
  for (; record != nullptr; record = record->fieldConstraint) {
    expr **lists[] = {&record->allowedValues, &record->rangeMin, &record->rangeMax, &record->cardinalityMin,
                      &record->cardinalityMax};
    for (expr **list : lists) {
      // The shared form is obtained while the plain list is still alive; freeing first would hand
      // ShareExpression dead nodes.
      expr *shared = ShareExpression(*list);
      FreeExpression(*list);
      *list = shared;
    }
  }
}

// Releases the shared lists of a record and its field constraints and
// returns the records to the pool.
void FreeSharedRecord(CONSTRAINT_RECORD *record) {
  while (record != nullptr) {
    // The inner pointer must be read before the record goes back to the pool.
    CONSTRAINT_RECORD *inner = record->fieldConstraint;
    UnshareExpression(record->allowedValues);
    UnshareExpression(record->rangeMin);
    UnshareExpression(record->rangeMax);
    UnshareExpression(record->cardinalityMin);
    UnshareExpression(record->cardinalityMax);
    PoolReturnRecord(record);
    record = inner;
  }
}

// Returns the setting as it was before the call, also when the argument is missing or cannot be
// read; the flag then stays as it is. Only the symbol FALSE switches checking off, so the integer
// 0 or the string "FALSE" switches it on.
int SetFromArgument(const char *name, int *flag) {
  int previous = *flag;
  if (CheckArgumentCount(name, EXACTLY, 1) == -1)
    return previous;
  DATA_VALUE value;
  value.type = SYMBOL;
  value.value = TrueSymbol();
  if (RtnUnknown(1, &value) == nullptr)
    return previous;
  *flag = (value.type == SYMBOL && value.value == FalseSymbol()) ? 0 : 1;
  return previous;
}

} // namespace

void InitializeConstraints() {
  // The restriction strings agree with the counts the commands check themselves: none for the two
  // readers, one for the two setters.
  const FunctionRow rows[] = {
      {.name = "get-dynamic-constraint-checking",
       .returns = 'b',
       .routine = AsRoutine(GDCCommand),
       .impl = "GDCCommand",
       .restrictions = "00"},
      {.name = "set-dynamic-constraint-checking",
       .returns = 'b',
       .routine = AsRoutine(SDCCommand),
       .impl = "SDCCommand",
       .restrictions = "11"},
      {.name = "get-static-constraint-checking",
       .returns = 'b',
       .routine = AsRoutine(GSCCommand),
       .impl = "GSCCommand",
       .restrictions = "00"},
      {.name = "set-static-constraint-checking",
       .returns = 'b',
       .routine = AsRoutine(SSCCommand),
       .impl = "SSCCommand",
       .restrictions = "11"},
  };
  RegisterFunctionRows(rows);
}

// Ignores use counts, so a pointer still held by an owner is dead afterwards and must not be
// passed to ReleaseConstraint. The loop variable is a reference to the table slot, which leaves
// each bucket empty.
void TeardownConstraints() {
  ConstraintData &data = Data();
  for (CONSTRAINT_RECORD *&head : data.constraintTable) {
    while (head != nullptr) {
      CONSTRAINT_RECORD *next = head->bucketNext;
      FreeSharedRecord(head);
      head = next;
    }
  }
}

CONSTRAINT_RECORD **ConstraintTable() { return Data().constraintTable; }

// Equal records must get equal results, or ShareConstraint would look in the wrong bucket.
// Different records may collide, and ConstraintsEqual then tells them apart. A record with just
// allowsSymbol and allowsString set and no lists sums to 5 + 23 = 28, which is its bucket; a sum
// of 216 would land in 216 - 167 = 49.
unsigned long ConstraintHash(const CONSTRAINT_RECORD *r) {
  if (r == nullptr)
    return 0;
  uint32_t sum = r->allowsAny * 17u + r->allowsSymbol * 5u + r->allowsString * 23u + r->allowsFloat * 19u +
                 r->allowsInteger * 29u + r->allowsInstanceName * 31u + r->allowsInstanceAddress * 17u +
                 r->allowsExternalAddress * 29u + r->allowsFactAddress * 79u + r->allowsVoid * 29u +
                 r->restrictsAll * 59u + r->restrictsSymbols * 61u + r->restrictsStrings * 3u +
                 r->restrictsFloats * 37u + r->restrictsIntegers * 9u + r->restrictsInstanceNames * 7u +
                 r->allowsMultifield * 29u;
  int position = 0;
  for (const expr *list : {r->allowedValues, r->rangeMin, r->rangeMax, r->cardinalityMin, r->cardinalityMax}) {
    sum += static_cast<uint32_t>(ListHash(list, &position));
  }
  // The nested result is already below SIZE_CONSTRAINT_HASH; it is added and the total reduced
  // once more.
  if (r->fieldConstraint != nullptr)
    sum += static_cast<uint32_t>(ConstraintHash(r->fieldConstraint));
  return sum % SIZE_CONSTRAINT_HASH;
}

// Walks both chains of field constraints in step. Two chains that end together meet as null and
// null, which the first test accepts; if one ends sooner, the second test rejects.
bool ConstraintsEqual(const CONSTRAINT_RECORD *a, const CONSTRAINT_RECORD *b) {
  while (true) {
    if (a == b)
      return true;
    if (a == nullptr || b == nullptr)
      return false;
    if (!FlagsEqual(a, b))
      return false;
    if (!ListsEqual(a->allowedValues, b->allowedValues) || !ListsEqual(a->rangeMin, b->rangeMin) ||
        !ListsEqual(a->rangeMax, b->rangeMax) || !ListsEqual(a->cardinalityMin, b->cardinalityMin) ||
        !ListsEqual(a->cardinalityMax, b->cardinalityMax)) {
      return false;
    }
    a = a->fieldConstraint;
    b = b->fieldConstraint;
  }
}

CONSTRAINT_RECORD *ShareConstraint(CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return nullptr;
  ConstraintData &data = Data();
  // The hash is taken while the lists are still plain, the same state in which a later candidate
  // will be hashed.
  unsigned long hash = ConstraintHash(record);
  for (CONSTRAINT_RECORD *e = data.constraintTable[hash]; e != nullptr; e = e->bucketNext) {
    if (ConstraintsEqual(e, record)) {
      ++e->useCount;
      // The caller's record is gone after this, so the caller must go on with the returned
      // pointer.
      FreePrivateConstraint(record);
      return e;
    }
  }
  ShareLists(record);
  // Inner records get a bucket number so that they no longer look private, but they are not linked
  // into the table. ReleaseConstraint on one of them finds nothing in the bucket and leaves it
  // alone; it is freed with its outer record.
  for (CONSTRAINT_RECORD *inner = record->fieldConstraint; inner != nullptr; inner = inner->fieldConstraint) {
    inner->bucket = static_cast<int>(hash);
  }
  record->useCount = 1;
  record->bucket = static_cast<int>(hash);
  record->bucketNext = data.constraintTable[hash];
  data.constraintTable[hash] = record;
  return record;
}

void ReleaseConstraint(CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return;
  // A negative bucket marks a private record, which has no other owners and is in no chain.
  if (record->bucket < 0) {
    FreePrivateConstraint(record);
    return;
  }
  // Walking by the address of the link lets the head of the bucket and a later record be unlinked
  // by the same assignment.
  CONSTRAINT_RECORD **link = &Data().constraintTable[record->bucket];
  while (*link != nullptr && *link != record)
    link = &(*link)->bucketNext;
  // A record that is not in its bucket is not ours to free.
  if (*link == nullptr)
    return;
  if (--record->useCount > 0)
    return;
  *link = record->bucketNext;
  FreeSharedRecord(record);
}

// Stores the number as given, while the command stores only 0 or 1.
int SetDynamicConstraintChecking(int flag) {
  int previous = Data().dynamicChecking;
  Data().dynamicChecking = flag;
  return previous;
}
int GetDynamicConstraintChecking() { return Data().dynamicChecking; }
int SetStaticConstraintChecking(int flag) {
  int previous = Data().staticChecking;
  Data().staticChecking = flag;
  return previous;
}
int GetStaticConstraintChecking() { return Data().staticChecking; }

int SDCCommand() { return SetFromArgument("set-dynamic-constraint-checking", &Data().dynamicChecking); }
int SSCCommand() { return SetFromArgument("set-static-constraint-checking", &Data().staticChecking); }
int GDCCommand() {
  // The count check is made for its error report only; the setting is returned even when it fails.
  static_cast<void>(CheckArgumentCount("get-dynamic-constraint-checking", EXACTLY, 0));
  return Data().dynamicChecking;
}
int GSCCommand() {
  static_cast<void>(CheckArgumentCount("get-static-constraint-checking", EXACTLY, 0));
  return Data().staticChecking;
}
