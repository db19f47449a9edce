// Multifields with their ephemeral list, and the operations that install,
// copy, compare, hash and print typed values.
#include "core/values.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"

namespace {

// The state belongs to the current engine, so the ephemeral list and print flags are reached
// through this call rather than a cached pointer.
MultifieldData &Multifields() { return CurrentEngine().multifields; }
int CurrentDepth() { return CurrentEngine().evaluation.evaluationDepth; }

// Returns null for a code outside the primitives table as well as for an empty table entry.
// Callers test for null before reading flags or calling through the record.
entityRecord *RecordFor(int type) {
  if (type < 0 || type >= MAXIMUM_TYPE_CODE) return nullptr;
  return CurrentEngine().evaluation.primitives[type];
}

// This is a bookkeeping figure for ephemeralBytes, not the real block size. Lengths 0 and 1 both
// count as 32, and length 3 counts as 24 + 8 * 3 = 48.
unsigned long MultifieldEstimate(long length) { return 24 + 8 * static_cast<unsigned long>(length > 1 ? length : 1); }

// Pushes the segment on the head of the list and charges it to the engine's ephemeral totals. The
// caller supplies the estimate because the two callers differ for an empty segment:
// NewEphemeralMultifield charges 32 and TrackMultifield charges 24. A segment must be listed once
// at most, since its single next pointer forms the chain.
void ListMultifield(multifield *segment, unsigned long estimate) {
  AtomData &atoms = CurrentEngine().atoms;
  MultifieldData &data = Multifields();
  segment->next = data.ephemeralList;
  data.ephemeralList = segment;
  atoms.ephemeralCount += 1;
  atoms.ephemeralBytes += estimate;
}

// Both bounds are inclusive, so 2 to 4 copies three fields, while a last below first gives an
// empty multifield. The copy is shallow: atom pointers and nested multifields are shared with the
// source. It is neither installed nor put on the ephemeral list, so the caller owns it.
multifield *CopyRange(const multifield *source, long first, long last) {
  long length = last >= first ? last - first + 1 : 0;
  multifield *copy = NewMultifield(length);
  if (length > 0) std::memcpy(copy->fields, source->fields + first, sizeof(field) * static_cast<size_t>(length));
  return copy;
}

// A growable pooled array of fields for callers that do not know the final
// length in advance.
struct FieldBuffer {
  field *items = nullptr;
  long length = 0;
  long capacity = 0;

  // Items may move when the array grows, so a pointer into it must not be kept across a push. The
  // pushed value is not installed.
  void Push(int type, void *value) {
    if (length == capacity) {
      // Capacity goes 8, 16, 32 and so on; the ninth push finds length equal to capacity 8 and
      // grows the array to 16.
      long grown = capacity == 0 ? 8 : capacity * 2;
      items = static_cast<field *>(ResizeBlock(items, sizeof(field) * static_cast<size_t>(capacity),
                                               sizeof(field) * static_cast<size_t>(grown)));
      capacity = grown;
    }
    items[length].type = static_cast<uint16_t>(type);
    items[length].value = value;
    length++;
  }
  // There is no destructor, so the user has to call this on the way out. The block goes back with
  // the size computed from capacity, not length, because that is what was allocated.
  void Release() {
    if (items != nullptr) PoolReturn(items, sizeof(field) * static_cast<size_t>(capacity));
    items = nullptr;
    length = capacity = 0;
  }
};

// An end of -1 with begin 0 makes GetDOLength give -1 - 0 + 1 = 0. The ephemeral choice matches
// what the caller asked for, so ownership is the same for an empty result as for a full one.
void SetEmptyStoreResult(DATA_VALUE *result, bool ephemeral) {
  result->type = MULTIFIELD;
  result->value = ephemeral ? NewEphemeralMultifield(0) : NewMultifield(0);
  result->begin = 0;
  result->end = -1;
}

}  // namespace

// ---------------------------------------------------------------- multifields

multifield *NewMultifield(long length) {
  // Sets the header alone; the fields must be filled before the segment is installed, hashed or
  // printed. The segment is not on the ephemeral list, so FlushMultifields will not reclaim it:
  // the caller either frees it or hands it over with TrackMultifield.
  multifield *segment = static_cast<multifield *>(PoolGet(MultifieldBlockSize(length)));
  segment->installCount = 0;
  segment->depth = static_cast<int16_t>(CurrentDepth());
  segment->length = static_cast<int32_t>(length);
  segment->next = nullptr;
  return segment;
}

// The result is reclaimed by FlushMultifields once evaluation has returned to a shallower depth,
// unless it has been installed by then.
multifield *NewEphemeralMultifield(long length) {
  multifield *segment = NewMultifield(length);
  ListMultifield(segment, MultifieldEstimate(length));
  return segment;
}

// Hands an unlisted segment over to the ephemeral list. The depth is stamped again because the
// segment may have been made at a different evaluation depth, and that stamp decides when the
// flush may take it.
void TrackMultifield(multifield *segment) {
  if (segment == nullptr) return;
  segment->depth = static_cast<int16_t>(CurrentDepth());
  ListMultifield(segment, 24 + 8 * static_cast<unsigned long>(segment->length));
}

// Does not unlink the segment or release its fields. A listed segment must leave the ephemeral
// list first, as FlushMultifields does, or the list would point into returned memory. The length
// must be unchanged since allocation, as it gives the block size.
void FreeMultifield(multifield *segment) {
  if (segment == nullptr) return;
  PoolReturn(segment, MultifieldBlockSize(segment->length));
}

// Installs the fields on each call, not just the first, so the atoms' counts rise in step with
// installCount. Each call therefore needs its own DeinstallMultifield.
void InstallMultifield(multifield *segment) {
  if (segment == nullptr) return;
  segment->installCount++;
  for (long i = 0; i < segment->length; i++) InstallAtom(segment->fields[i].type, segment->fields[i].value);
}

// Dropping to zero does not free the segment. A listed one becomes eligible for the next flush; an
// unlisted one is still its owner's to free.
void DeinstallMultifield(multifield *segment) {
  if (segment == nullptr) return;
  segment->installCount--;
  for (long i = 0; i < segment->length; i++) DeinstallAtom(segment->fields[i].type, segment->fields[i].value);
}

// Frees listed segments that nobody has installed and that were made deeper than the current
// depth. At depth 1, a segment stamped 2 goes while one stamped 1 stays, since the running
// evaluation may still use it.
void FlushMultifields() {
  AtomData &atoms = CurrentEngine().atoms;
  int depth = CurrentDepth();
  // Walking by the address of the link lets the head and later segments be unlinked in the same
  // way, without a trailing pointer. After a removal the link already refers to the next segment,
  // so it advances only when a segment is kept.
  multifield **link = &Multifields().ephemeralList;
  while (*link != nullptr) {
    multifield *segment = *link;
    if (segment->installCount == 0 && segment->depth > depth) {
      *link = segment->next;
      // The length is read here because the segment's memory is gone after FreeMultifield.
      unsigned long estimate = MultifieldEstimate(segment->length);
      atoms.ephemeralCount -= 1;
      // Tracked multifields were counted without the one-field minimum, so
      // the estimate is kept from wrapping below zero.
      atoms.ephemeralBytes = atoms.ephemeralBytes > estimate ? atoms.ephemeralBytes - estimate : 0;
      FreeMultifield(segment);
    } else {
      link = &segment->next;
    }
  }
}

// Ignores install counts and depths, and leaves the ephemeral totals as they are. The next pointer
// is saved before the segment holding it is freed.
void TeardownMultifields() {
  MultifieldData &data = Multifields();
  while (data.ephemeralList != nullptr) {
    multifield *next = data.ephemeralList->next;
    FreeMultifield(data.ephemeralList);
    data.ephemeralList = next;
  }
}

multifield *EphemeralMultifieldList() { return Multifields().ephemeralList; }

multifield *TextToMultifield(const char *text) {
  // Null text gives an empty multifield rather than null, so callers always get a segment they
  // own.
  if (text == nullptr) return NewMultifield(0);
  const char *name = "multifield-str";
  OpenStringSource(name, text, 0);
  FieldBuffer buffer;
  token theToken;
  // Reads tokens from the string source until STOP. The fields are collected in a growable buffer
  // because their number is unknown until the text has been scanned.
  for (ScanToken(name, &theToken); theToken.type != STOP; ScanToken(name, &theToken)) {
    switch (theToken.type) {
    case SYMBOL:
    case STRING:
    case FLOAT:
    case INTEGER:
    case INSTANCE_NAME:
      buffer.Push(theToken.type, theToken.value);
      break;
    // Tokens that are not plain values, such as punctuation, are kept as strings holding their
    // printed form, so no token before STOP is lost from the result.
    default:
      buffer.Push(STRING, InternSymbol(theToken.printForm != nullptr ? theToken.printForm : ""));
      break;
    }
  }
  // The source is closed before the result is built, which leaves the fixed name free for the next
  // call.
  CloseStringSource(name);
  multifield *segment = NewMultifield(buffer.length);
  if (buffer.length > 0) std::memcpy(segment->fields, buffer.items, sizeof(field) * static_cast<size_t>(buffer.length));
  buffer.Release();
  return segment;
}

// Copies just the begin to end range, not the whole underlying segment. The result is unlisted and
// belongs to the caller; a value of another type gives null.
multifield *ValueToMultifield(const DATA_VALUE *value) {
  if (value->type != MULTIFIELD) return nullptr;
  return CopyRange(static_cast<const multifield *>(value->value), value->begin, value->end);
}

void CopyMultifieldValue(DATA_VALUE *destination, const DATA_VALUE *source) {
  multifield *copy = CopyRange(static_cast<const multifield *>(source->value), source->begin, source->end);
  destination->type = MULTIFIELD;
  destination->value = copy;
  destination->begin = 0;
  // The copy starts at 0, so the end is shifted down: a source range of 2 to 4 becomes 0 to 2. An
  // empty range of 1 to 0 becomes 0 to -1, which still has length 0.
  destination->end = source->end - source->begin;
}

multifield *CopyMultifield(const multifield *source) { return CopyRange(source, 0, source->length - 1); }

// Evaluates the expressions in order and joins the values into one flat multifield. It works in
// two passes, because the segment's size is known only after the last value is in. For the values
// 1, (a b) and a void, total is 3 and the result range is 0 to 2.
void StoreValuesInMultifield(DATA_VALUE *result, expr *expressions, bool ephemeral) {
  long count = 0;
  for (expr *e = expressions; e != nullptr; e = e->nextArg) count++;
  if (count == 0) {
    SetEmptyStoreResult(result, ephemeral);
    return;
  }

  Engine &engine = CurrentEngine();
  size_t bytes = sizeof(DATA_VALUE) * static_cast<size_t>(count);
  // The block is raw pool memory, so the member initialisers of DATA_VALUE do not run; zeroing
  // gives the records a defined start.
  DATA_VALUE *values = static_cast<DATA_VALUE *>(PoolGetZeroed(bytes));
  long total = 0;
  long i = 0;
  for (expr *e = expressions; e != nullptr; e = e->nextArg, i++) {
    EvaluateExpression(e, &values[i]);
    // The first error stops the evaluation: later expressions are not run, the values so far are
    // dropped, and the caller receives an empty multifield with the error flag still set.
    if (engine.evaluation.evaluationError) {
      PoolReturn(values, bytes);
      SetEmptyStoreResult(result, ephemeral);
      return;
    }
    // Multifields add the length of their range and voids add nothing. The copying loop below must
    // follow the same rules, or position would not end at total.
    if (values[i].type == MULTIFIELD)
      total += GetDOLength(values[i]);
    else if (values[i].type != RVOID)
      total++;
  }

  multifield *segment = ephemeral ? NewEphemeralMultifield(total) : NewMultifield(total);
  long position = 0;
  for (i = 0; i < count; i++) {
    const DATA_VALUE &v = values[i];
    if (v.type == MULTIFIELD) {
      const multifield *source = static_cast<const multifield *>(v.value);
      for (long j = v.begin; j <= v.end; j++) segment->fields[position++] = source->fields[j];
    } else if (v.type != RVOID) {
      SetMFType(segment, position, v.type);
      SetMFValue(segment, position, v.value);
      position++;
    }
  }
  PoolReturn(values, bytes);
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  result->end = static_cast<int32_t>(total - 1);
}

// The bounds are inclusive and the separator goes between fields, so an empty range prints as "()"
// when parentheses are wanted.
void PrintMultifieldRange(const char *logicalName, multifield *segment, long first, long last, bool parentheses) {
  if (parentheses) RouterPrint(logicalName, "(");
  if (segment != nullptr) {
    for (long i = first; i <= last; i++) {
      PrintAtomValue(logicalName, segment->fields[i].type, segment->fields[i].value);
      if (i < last) RouterPrint(logicalName, " ");
    }
  }
  if (parentheses) RouterPrint(logicalName, ")");
}

// The ranges may start at different offsets: fields 2 to 3 of one segment can equal fields 0 to 1
// of another. Values are compared by pointer, nested multifields included, whereas
// MultifieldsEqual descends into them.
int RangesEqual(const DATA_VALUE *a, const DATA_VALUE *b) {
  if (GetDOLength(*a) != GetDOLength(*b)) return 0;
  const multifield *ma = static_cast<const multifield *>(a->value);
  const multifield *mb = static_cast<const multifield *>(b->value);
  for (long i = a->begin, j = b->begin; i <= a->end; i++, j++) {
    if (ma->fields[i].type != mb->fields[j].type || ma->fields[i].value != mb->fields[j].value) return 0;
  }
  return 1;
}

// Compares whole segments, ignoring any DATA_VALUE range. Types must match too, so a symbol and a
// string with the same text differ.
int MultifieldsEqual(const multifield *a, const multifield *b) {
  if (a->length != b->length) return 0;
  for (long i = 0; i < a->length; i++) {
    if (a->fields[i].type != b->fields[i].type) return 0;
    if (a->fields[i].type == MULTIFIELD) {
      if (!MultifieldsEqual(static_cast<const multifield *>(a->fields[i].value),
                            static_cast<const multifield *>(b->fields[i].value)))
        return 0;
    } else if (a->fields[i].value != b->fields[i].value) {
      return 0;
    }
  }
  return 1;
}

// Weights a field by its position plus 29, so order matters: integers 5 and 7 give 29 * 5 + 30 * 7
// = 355, but 7 and 5 give 353. The sum wraps at 32 bits. Types are not mixed in, so equal hashes
// still need MultifieldsEqual.
unsigned long HashMultifieldValue(const multifield *segment, unsigned long range) {
  uint32_t sum = 0;
  for (long i = 0; i < segment->length; i++) {
    uint32_t factor = static_cast<uint32_t>(i + 29);
    void *value = segment->fields[i].value;
    switch (segment->fields[i].type) {
    case FLOAT: {
      double number = ValueToDouble(value);
      uint64_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      sum += factor * static_cast<uint32_t>(bits);
      break;
    }
    case INTEGER:
      sum += factor * static_cast<uint32_t>(ValueToInteger(value));
      break;
    case SYMBOL:
    case STRING:
    case INSTANCE_NAME:
      sum += factor * static_cast<uint32_t>(HashSymbolText(ValueToString(value), range));
      break;
    case MULTIFIELD:
      // A nested multifield adds its own sum without the position factor.
      sum += static_cast<uint32_t>(HashMultifieldValue(static_cast<const multifield *>(value), range));
      break;
    case EXTERNAL_ADDRESS:
    case FACT_ADDRESS:
    case INSTANCE_ADDRESS:
      sum += factor * static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
      break;
    default:
      break;
    }
  }
  return sum;
}

// ---------------------------------------------------------------- values

void InstallAtom(int type, void *value) {
  // Common types are handled directly and the rest through their entity record. DeinstallAtom has
  // to mirror these cases exactly, or a count would rise without falling again.
  switch (type) {
  case FLOAT:
    RetainFloat(static_cast<floatHashNode *>(value));
    return;
  case INTEGER:
    RetainInteger(static_cast<integerHashNode *>(value));
    return;
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
  case GBL_VARIABLE:
    RetainSymbol(static_cast<symbolHashNode *>(value));
    return;
  case MULTIFIELD:
    InstallMultifield(static_cast<multifield *>(value));
    return;
  case RVOID:
    return;
  default:
    break;
  }
  entityRecord *record = RecordFor(type);
  if (record == nullptr) return;
  // The bitmap flag is tested first, so a bitmap type goes to RetainBitMap even if its record has
  // a busy-count routine.
  if (record->flags & ENTITY_BITMAP)
    RetainBitMap(static_cast<bitMapHashNode *>(value));
  else if (record->incrementBusyCount != nullptr)
    record->incrementBusyCount(value);
}

void DeinstallAtom(int type, void *value) {
  switch (type) {
  case FLOAT:
    ReleaseFloat(static_cast<floatHashNode *>(value));
    return;
  case INTEGER:
    ReleaseInteger(static_cast<integerHashNode *>(value));
    return;
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
  case GBL_VARIABLE:
    ReleaseSymbol(static_cast<symbolHashNode *>(value));
    return;
  case MULTIFIELD:
    DeinstallMultifield(static_cast<multifield *>(value));
    return;
  case RVOID:
    return;
  default:
    break;
  }
  entityRecord *record = RecordFor(type);
  if (record == nullptr) return;
  if (record->flags & ENTITY_BITMAP)
    ReleaseBitMap(static_cast<bitMapHashNode *>(value));
  else if (record->decrementBusyCount != nullptr)
    record->decrementBusyCount(value);
}

void InstallValue(const DATA_VALUE *value) {
  if (value->type == MULTIFIELD)
    InstallMultifield(static_cast<multifield *>(value->value));
  else
    InstallAtom(value->type, value->value);
}

void DeinstallValue(const DATA_VALUE *value) {
  if (value->type == MULTIFIELD)
    DeinstallMultifield(static_cast<multifield *>(value->value));
  else
    DeinstallAtom(value->type, value->value);
}

// Lowers the value's depth to the current one so that it outlives the deeper evaluation that made
// it. Facts and instances do this through their record, if it has a routine; other types are left
// alone.
void PropagateAtom(int type, void *value) {
  int depth = CurrentDepth();
  switch (type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME: {
    LowerAtomDepth(static_cast<genericHashNode *>(value), depth);
    return;
  }
  case FACT_ADDRESS:
  case INSTANCE_ADDRESS: {
    entityRecord *record = RecordFor(type);
    if (record != nullptr && record->propagateDepth != nullptr) record->propagateDepth(value);
    return;
  }
  default:
    return;
  }
}

void PropagateReturnValue(DATA_VALUE *value) {
  if (value->type != MULTIFIELD) {
    PropagateAtom(value->type, value->value);
    return;
  }
  multifield *segment = static_cast<multifield *>(value->value);
  int depth = CurrentDepth();
  // The depth is only ever lowered. Without this, FlushMultifields at the current depth would see
  // a deeper stamp and free the returned segment.
  if (segment->depth > depth) segment->depth = static_cast<int16_t>(depth);
  for (long i = 0; i < segment->length; i++) PropagateAtom(segment->fields[i].type, segment->fields[i].value);
}

// A multifield is duplicated, and the ephemeral flag decides whether the flush or the caller
// disposes of the copy. Other values share their pointer, and the destination's begin and end keep
// their old contents.
void CopyValue(DATA_VALUE *destination, const DATA_VALUE *source, bool ephemeral) {
  if (source->type == MULTIFIELD) {
    CopyMultifieldValue(destination, source);
    if (ephemeral) TrackMultifield(static_cast<multifield *>(destination->value));
    return;
  }
  destination->type = source->type;
  destination->value = source->value;
}

// A shallow copy: a multifield segment is shared with the source, and next is copied too, so the
// destination points into the source's chain.
void CopyValueFields(DATA_VALUE *destination, const DATA_VALUE *source) {
  destination->extraInfo = source->extraInfo;
  destination->type = source->type;
  destination->value = source->value;
  destination->begin = source->begin;
  destination->end = source->end;
  destination->next = source->next;
}

// Outside multifields this is pointer identity, so two atoms are equal when they are the same
// node.
int ValuesEqual(const DATA_VALUE *a, const DATA_VALUE *b) {
  if (a->type != b->type) return 0;
  if (a->type == MULTIFIELD) return RangesEqual(a, b);
  return a->value == b->value ? 1 : 0;
}

unsigned long ValueHashCode(int type, void *value, int position) {
  uint32_t base;
  switch (type) {
  case FLOAT: {
    double number = ValueToDouble(value);
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    base = static_cast<uint32_t>(bits);
    break;
  }
  case INTEGER:
    base = static_cast<uint32_t>(ValueToInteger(value));
    break;
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
    base = static_cast<symbolHashNode *>(value)->bucket;
    break;
  case EXTERNAL_ADDRESS:
  case FACT_ADDRESS:
  case INSTANCE_ADDRESS:
    base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    break;
  default:
    base = static_cast<uint32_t>(type);
    break;
  }
  // A negative position leaves the hash unscaled. Otherwise it is multiplied by position + 29:
  // integer 4 at position 2 gives 4 * 31 = 124.
  if (position < 0) return base;
  return static_cast<uint32_t>(base * static_cast<uint32_t>(position + 29));
}

void SetEmptyMultifieldResult(DATA_VALUE *result) {
  result->type = MULTIFIELD;
  result->value = NewEphemeralMultifield(0);
  // Begin 1 with end 0 is the empty range in this form, giving length 0 - 1 + 1 = 0.
  result->begin = 1;
  result->end = 0;
}

void SetBooleanResult(DATA_VALUE *result, bool flag) { SetSymbolResult(result, flag ? TrueSymbol() : FalseSymbol()); }

void PrintAtomValue(const char *logicalName, int type, void *value) {
  switch (type) {
  case FLOAT:
    RouterPrint(logicalName, FloatText(ValueToDouble(value)));
    return;
  case INTEGER: {
    // The longest 64-bit number takes 20 characters with its sign, so it fits. The conversion may
    // use all but the last byte, which leaves room for the terminator it does not write itself.
    char text[24];
    *std::to_chars(text, text + sizeof text - 1, static_cast<long>(ValueToInteger(value))).ptr = '\0';
    RouterPrint(logicalName, text);
    return;
  }
  case SYMBOL:
    RouterPrint(logicalName, ValueToString(value));
    return;
  case STRING:
    if (Multifields().escapeStringsFlag) {
      RouterPrint(logicalName, QuotedStringForm(ValueToString(value)));
    } else {
      RouterPrint(logicalName, "\"");
      RouterPrint(logicalName, ValueToString(value));
      RouterPrint(logicalName, "\"");
    }
    return;
  case EXTERNAL_ADDRESS: {
    char text[64];
    const char *quote = Multifields().quoteAddressesFlag ? "\"" : "";
    std::snprintf(text, sizeof text, "%s<Pointer-%p>%s", quote, value, quote);
    RouterPrint(logicalName, text);
    return;
  }
  case INSTANCE_NAME:
    RouterPrint(logicalName, "[");
    RouterPrint(logicalName, ValueToString(value));
    RouterPrint(logicalName, "]");
    return;
  case RVOID:
    return;
  default:
    break;
  }
  entityRecord *record = RecordFor(type);
  if (record == nullptr) return;
  if (record->longPrintFunction != nullptr)
    record->longPrintFunction(logicalName, value);
  else
    RouterPrint(logicalName, "<unknown atom type>");
}

// Unlike PrintAtomValue, this honours a multifield's range. It also tries the short print routine
// when there is no long one, and treats a type with neither as an evaluation error that halts
// execution.
void PrintValue(const char *logicalName, const DATA_VALUE *value) {
  switch (value->type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case EXTERNAL_ADDRESS:
  case FACT_ADDRESS:
  case INSTANCE_ADDRESS:
  case INSTANCE_NAME:
  case RVOID:
    PrintAtomValue(logicalName, value->type, value->value);
    return;
  case MULTIFIELD:
    PrintMultifieldRange(logicalName, static_cast<multifield *>(value->value), value->begin, value->end, true);
    return;
  default:
    break;
  }
  entityRecord *record = RecordFor(value->type);
  if (record != nullptr && record->longPrintFunction != nullptr) {
    record->longPrintFunction(logicalName, value->value);
  } else if (record != nullptr && record->shortPrintFunction != nullptr) {
    record->shortPrintFunction(logicalName, value->value);
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "<UnknownPrintType%d>", value->type);
    RouterPrint(logicalName, text);
    Engine &engine = CurrentEngine();
    engine.evaluation.haltExecution = 1;
    engine.evaluation.evaluationError = 1;
  }
}

// Takes over the list: records go back to the pool, so next is read first. The values must have
// been installed, because each is deinstalled here.
void FreeValueList(DATA_VALUE *list) {
  while (list != nullptr) {
    DATA_VALUE *next = list->next;
    DeinstallValue(list);
    PoolReturnRecord(list);
    list = next;
  }
}

// Returns the old setting so that a caller can restore it after printing.
int SetEscapeStringsFlag(int flag) {
  int previous = Multifields().escapeStringsFlag;
  Multifields().escapeStringsFlag = flag;
  return previous;
}
int GetEscapeStringsFlag() { return Multifields().escapeStringsFlag; }

int SetQuoteAddressesFlag(int flag) {
  int previous = Multifields().quoteAddressesFlag;
  Multifields().quoteAddressesFlag = flag;
  return previous;
}
int GetQuoteAddressesFlag() { return Multifields().quoteAddressesFlag; }
