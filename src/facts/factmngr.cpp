// The fact manager: fact records, the fact list, the growing fact hash
// table, assert and retract with their traces, the FACT-ADDRESS and
// FACT_STORE_MULTIFIELD value kinds, and the reset, clear and cleanup hooks.
#include "facts/factmngr.h"

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "facts/default.h"
#include "facts/factcom.h"
#include "facts/tmpltdef.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

FactData &Facts() { return CurrentEngine().facts; }

// The table grows when it holds this many entries per bucket on average, so
// a duplicate check looks at a bounded number of entries.
constexpr unsigned long kMaximumLoad = 2;

// Table sizes stay below 2^32, so the bucket is a 32-bit remainder.
inline unsigned long BucketOf(uint32_t hashValue, unsigned long size) {
  return hashValue % static_cast<uint32_t>(size);
}

fact **NewHashTable(unsigned long size) {
  auto **table = static_cast<fact **>(PoolGetLong(sizeof(fact *) * size));
  for (unsigned long i = 0; i < size; i++) table[i] = nullptr;
  return table;
}

void FreeHashTable(fact **table, unsigned long size) {
  if (table != nullptr) PoolReturnLong(table, sizeof(fact *) * size);
}

void GrowHashTable() {
  FactData &data = Facts();
  unsigned long newSize = data.factHashSize * 2 + 1;
  fact **table = NewHashTable(newSize);
  for (unsigned long i = 0; i < data.factHashSize; i++) {
    fact *entry = data.factHashTable[i];
    while (entry != nullptr) {
      fact *next = entry->nextInBucket;
      unsigned long bucket = BucketOf(entry->fields.hashValue, newSize);
      entry->nextInBucket = table[bucket];
      table[bucket] = entry;
      entry = next;
    }
  }
  FreeHashTable(data.factHashTable, data.factHashSize);
  data.factHashTable = table;
  data.factHashSize = newSize;
}

void AddHashedFact(fact *theFact, uint32_t hashValue) {
  FactData &data = Facts();
  if (data.factHashCount >= data.factHashSize * kMaximumLoad) GrowHashTable();
  theFact->fields.hashValue = hashValue;
  fact **bucket = &data.factHashTable[BucketOf(hashValue, data.factHashSize)];
  theFact->nextInBucket = *bucket;
  *bucket = theFact;
  data.factHashCount++;
}

bool RemoveHashedFact(fact *theFact) {
  FactData &data = Facts();
  unsigned long bucket = BucketOf(theFact->fields.hashValue, data.factHashSize);
  for (fact **link = &data.factHashTable[bucket]; *link != nullptr; link = &(*link)->nextInBucket) {
    if (*link == theFact) {
      *link = theFact->nextInBucket;
      theFact->nextInBucket = nullptr;
      data.factHashCount--;
      return true;
    }
  }
  return false;
}

// An empty table goes back to its initial size after a reset or clear.
void ShrinkEmptyHashTable() {
  FactData &data = Facts();
  if (data.factHashCount != 0 || data.factHashSize == SIZE_FACT_HASH) return;
  FreeHashTable(data.factHashTable, data.factHashSize);
  data.factHashTable = NewHashTable(SIZE_FACT_HASH);
  data.factHashSize = SIZE_FACT_HASH;
}

void RetainFactRecord(fact *theFact) {
  Facts().numberOfFacts++;
  IncrementDeftemplateBusyCount(theFact->templatePtr);
  const factFields &fields = theFact->fields;
  for (long i = 0; i < fields.length; i++) InstallAtom(fields.type(i), fields.value(i));
  theFact->busyCount++;
}

// Leaving the fact list: the fact is no longer counted and no longer holds
// its template, but it keeps its values until the record itself is freed,
// because a retracted fact stays readable through the addresses that still
// hold it.
void ReleaseFactRecord(fact *theFact) {
  Facts().numberOfFacts--;
  DecrementDeftemplateBusyCount(theFact->templatePtr);
  theFact->busyCount--;
}

// The field values the fact list held for a fact, released when the garbage
// fact is freed.
void ReleaseFactContents(fact *theFact) {
  const factFields &fields = theFact->fields;
  for (long i = 0; i < fields.length; i++) DeinstallAtom(fields.type(i), fields.value(i));
}

unsigned long FactEphemeralBytes(const fact *theFact) {
  return 64UL + 8UL * static_cast<unsigned long>(theFact->fields.length);
}

void CleanupIfIdle() {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  if (evaluation.evaluationDepth == 0 && !evaluation.evaluatingTopLevelCommand &&
      evaluation.currentExpression == nullptr)
    PeriodicCleanup(true, false);
}

bool RuleIsFiring() {
  FactNetworkHooks &hooks = Facts().hooks;
  return hooks.ruleIsFiring != nullptr && hooks.ruleIsFiring();
}

void CleanupGarbageFacts() {
  FactData &data = Facts();
  AtomData &atoms = CurrentEngine().atoms;
  int depth = GetEvaluationDepth();
  // Where the scan may stop, and the link after the last fact seen that a
  // later cleanup at this depth might still free.
  fact *stop = (data.garbageTail != nullptr && depth >= data.garbageTailDepth) ? data.garbageTail : nullptr;
  fact **settled = &data.garbageFacts;
  fact **link = &data.garbageFacts;
  while (*link != stop) {
    fact *theFact = *link;
    if (static_cast<int>(theFact->depth) <= depth) {
      link = &theFact->nextFact;
    } else if (theFact->busyCount == 0) {
      *link = theFact->nextFact;
      unsigned long bytes = FactEphemeralBytes(theFact);
      atoms.ephemeralCount = atoms.ephemeralCount > 0 ? atoms.ephemeralCount - 1 : 0;
      atoms.ephemeralBytes = atoms.ephemeralBytes > bytes ? atoms.ephemeralBytes - bytes : 0;
      ReleaseFactContents(theFact);
      FreeFactRecord(theFact);
    } else {
      link = &theFact->nextFact;
      settled = link;
    }
  }
  if (stop == nullptr || depth < data.garbageTailDepth) {
    data.garbageTail = *settled;
    data.garbageTailDepth = depth;
  } else if (*settled != stop) {
    // Every fact from *settled on was made at this depth or shallower, or
    // lies in the known tail, made at a depth no deeper than this one.
    data.garbageTail = *settled;
    data.garbageTailDepth = depth;
  }
}

void ResetFacts() {
  FactData &data = Facts();
  data.nextFactIndex = 0;
  if (data.hooks.nextTimeTag == nullptr) data.localTimeTag = 0;
  RemoveAllFacts();
  ShrinkEmptyHashTable();
}

// Facts never stand in the way of a clear, except while a change is being
// propagated (no fact can be retracted then).  They are removed by the
// "facts" clear hook, which runs before every other clear hook, so that a
// clear that another construct refuses leaves the facts in place.
int ClearFactsReady() { return Facts().networkUpdateInProgress == 0; }

void ClearFacts() { ResetFacts(); }

// ------------------------------------------------------------ entity routines

void ShortPrintFact(const char *logicalName, void *value) {
  char text[40];
  std::snprintf(text, sizeof text, "f-%ld", FactIndex(static_cast<fact *>(value)));
  RouterPrint(logicalName, text);
}

void LongPrintFact(const char *logicalName, void *value) {
  const char *quote = GetQuoteAddressesFlag() ? "\"" : "";
  char text[48];
  if (value == Facts().dummyFact)
    std::snprintf(text, sizeof text, "%s<Dummy Fact>%s", quote, quote);
  else
    std::snprintf(text, sizeof text, "%s<Fact-%ld>%s", quote, FactIndex(static_cast<fact *>(value)), quote);
  RouterPrint(logicalName, text);
}

int DeleteFactEntity(void *value) { return Retract(static_cast<fact *>(value)); }
void *NextFactEntity(void *value) { return NextFactAfter(static_cast<fact *>(value)); }
void IncrementFactBusy(void *value) { static_cast<fact *>(value)->busyCount++; }
void DecrementFactBusy(void *value) { static_cast<fact *>(value)->busyCount--; }

// A fact in the basis of a firing rule is kept by its busy count alone: a
// record holds its values until it is freed, and a busy record is never
// freed, so the values need no references of their own.
void IncrementFactBasis(void *value) { static_cast<fact *>(value)->busyCount++; }
void DecrementFactBasis(void *value) { static_cast<fact *>(value)->busyCount--; }

void RematchFact(void *value) {
  FactNetworkHooks &hooks = Facts().hooks;
  if (hooks.rematchFact != nullptr) hooks.rematchFact(static_cast<fact *>(value));
}

int EvaluateStoreMultifield(void *, DATA_VALUE *result) {
  expr *node = GetCurrentExpression();
  StoreValuesInMultifield(result, node == nullptr ? nullptr : node->argList, false);
  return 1;
}

void RegisterFactEntities() {
  FactData &data = Facts();
  patternEntityRecord &info = data.factInfo;
  info = patternEntityRecord{};
  info.base.name = "FACT_ADDRESS";
  info.base.flags = static_cast<unsigned>(FACT_ADDRESS) | ENTITY_COPY_TO_EVALUATE;
  info.base.shortPrintFunction = ShortPrintFact;
  info.base.longPrintFunction = LongPrintFact;
  info.base.deleteFunction = DeleteFactEntity;
  info.base.getNextFunction = NextFactEntity;
  info.base.decrementBusyCount = DecrementFactBusy;
  info.base.incrementBusyCount = IncrementFactBusy;
  info.base.install = IncrementFactBusy;
  info.base.deinstall = DecrementFactBusy;
  info.decrementBasisCount = DecrementFactBasis;
  info.incrementBasisCount = IncrementFactBasis;
  info.matchFunction = RematchFact;
  RegisterEntityType(&info.base, FACT_ADDRESS);

  entityRecord &store = data.storeMultifieldInfo;
  store = entityRecord{};
  store.name = "FACT_STORE_MULTIFIELD";
  store.flags = static_cast<unsigned>(FACT_STORE_MULTIFIELD);
  store.evaluateFunction = EvaluateStoreMultifield;
  RegisterEntityType(&store, FACT_STORE_MULTIFIELD);
}

// Stores a value into a field, multifield values as a fresh copy of the
// range; a multifield the field held before is freed.
void StoreField(fact *theFact, long index, const DATA_VALUE *value) {
  factFields &fields = theFact->fields;
  if (fields.type(index) == MULTIFIELD) FreeMultifield(static_cast<multifield *>(fields.value(index)));
  if (value->type == MULTIFIELD)
    fields.set(index, MULTIFIELD, ValueToMultifield(value));
  else
    fields.set(index, value->type, value->value);
}

}  // namespace

// ------------------------------------------------------------ initialization

void InitializeFacts() {
  FactData &data = Facts();
  data.factHashTable = NewHashTable(SIZE_FACT_HASH);
  data.factHashSize = SIZE_FACT_HASH;
  data.factHashCount = 0;
  RegisterFactEntities();
  data.dummyFact = NewFactOfLength(0);
  data.dummyFact->entityType = &data.factInfo;
  data.dummyFact->busyCount = 1;
  // The derived default of a FACT-ADDRESS slot is this placeholder.
  CurrentEngine().constraints.placeholderFact = data.dummyFact;
  RegisterResetHook("facts", ResetFacts, 60);
  RegisterClearReadyHook("facts", ClearFactsReady, 0);
  RegisterClearHook("facts", ClearFacts, 3000);
  RegisterCleanupHook("facts", CleanupGarbageFacts, 0);
  RegisterFactCommands();
}

void TeardownFacts() {
  FactData &data = Facts();
  for (fact *theFact = data.factList; theFact != nullptr;) {
    fact *next = theFact->nextFact;
    FreeFactRecord(theFact);
    theFact = next;
  }
  for (fact *theFact = data.garbageFacts; theFact != nullptr;) {
    fact *next = theFact->nextFact;
    FreeFactRecord(theFact);
    theFact = next;
  }
  data.factList = data.lastFact = data.garbageFacts = data.garbageTail = nullptr;
  FreeHashTable(data.factHashTable, data.factHashSize);
  data.factHashTable = nullptr;
  data.factHashSize = data.factHashCount = 0;
  if (data.dummyFact != nullptr) FreeFactRecord(data.dummyFact);
  data.dummyFact = nullptr;
  CurrentEngine().constraints.placeholderFact = nullptr;
}

// ------------------------------------------------------------ fact records

// The record of an ordered fact comes from the pools rather than a slab:
// its multifield is made just after it and so lies next to it, and a
// duplicate check in a large fact base finds both in one place.  The
// records of template facts come from slabs, where a record costs its size
// and no heap header.  The record notes which, and goes back there.
fact *NewFactOfLength(long fieldCount, bool fromSlab) {
  if (fieldCount < 0) fieldCount = 0;
  const size_t size = FactBlockSize(fieldCount);
  auto *theFact = static_cast<fact *>(fromSlab ? SlabGet(size) : PoolGet(size));
  Engine &engine = CurrentEngine();
  theFact->entityType = &engine.facts.factInfo;
  theFact->dependencies = nullptr;
  theFact->busyCount = 0;
  theFact->timeTag = 0;
  theFact->templatePtr = nullptr;
  theFact->patternMatches = nullptr;
  theFact->factIndex = 0;
  theFact->depth = static_cast<unsigned>(engine.evaluation.evaluationDepth) & 0x7FFFu;
  theFact->isGarbage = 0;
  theFact->inSlab = fromSlab ? 1 : 0;
  theFact->previousFact = nullptr;
  theFact->nextFact = nullptr;
  theFact->nextInBucket = nullptr;
  theFact->fields.length = static_cast<int32_t>(fieldCount);
  theFact->fields.hashValue = 0;
  return theFact;
}

fact *CreateFact(deftemplate *templatePtr) {
  if (templatePtr == nullptr) return nullptr;
  fact *theFact;
  if (templatePtr->isImplied) {
    theFact = NewFactOfLength(1, false);
    theFact->fields.set(0, MULTIFIELD, NewMultifield(0));
  } else {
    theFact = NewFactOfLength(templatePtr->slotCount);
    for (long i = 0; i < theFact->fields.length; i++) theFact->fields.set(i, RVOID, nullptr);
  }
  theFact->templatePtr = templatePtr;
  return theFact;
}

void FreeFactRecord(fact *theFact) {
  if (theFact == nullptr) return;
  const factFields &fields = theFact->fields;
  for (long i = 0; i < fields.length; i++) {
    if (fields.type(i) == MULTIFIELD && fields.value(i) != nullptr)
      FreeMultifield(static_cast<multifield *>(fields.value(i)));
  }
  if (theFact->inSlab)
    SlabReturn(theFact, FactBlockSize(fields.length));
  else
    PoolReturn(theFact, FactBlockSize(fields.length));
}

// ------------------------------------------------------------ hashing

namespace {

// A fact is hashed on its template and on each value: integers and floats
// by their number, every other atom by its node (atoms are interned, so
// equal values are one node), a multifield by its fields in turn.  The
// parts are summed with a weight per position, so facts whose numbers
// step through a range land in buckets that step through the table, and
// the facts a duplicate check visits lie close to each other in memory.
// An atom: any value but a multifield.
inline uint32_t HashAtom(unsigned type, const void *value) {
  if (type == INTEGER) return static_cast<uint32_t>(ValueToInteger(value));
  if (type == FLOAT) {
    double number = ValueToDouble(value);
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return static_cast<uint32_t>(bits ^ (bits >> 32));
  }
  const auto address = reinterpret_cast<uintptr_t>(value);
  return static_cast<uint32_t>((address >> 4) ^ (address >> 32) ^ type);
}

inline uint32_t Weight(long position) { return static_cast<uint32_t>(position + 29); }

uint32_t HashSegment(const multifield *segment) {
  uint32_t sum = 0;
  for (long i = 0; i < segment->length; i++) {
    const field &f = segment->fields[i];
    sum += Weight(i) * (f.type == MULTIFIELD ? HashSegment(static_cast<const multifield *>(f.value))
                                             : HashAtom(f.type, f.value));
  }
  return sum + static_cast<uint32_t>(segment->length);
}

uint32_t HashFields(const factFields &fields) {
  uint32_t sum = 0;
  for (long i = 0; i < fields.length; i++) {
    const unsigned type = fields.type(i);
    const void *value = fields.value(i);
    sum += Weight(i) * (type == MULTIFIELD ? HashSegment(static_cast<const multifield *>(value)) : HashAtom(type, value));
  }
  return sum;
}

// The same for a fact being entered, whose empty fields become nil first
// (one pass over the fields instead of two).
uint32_t FillEmptyAndHashFields(factFields &fields) {
  uint32_t sum = 0;
  for (long i = 0; i < fields.length; i++) {
    unsigned type = fields.type(i);
    void *value = fields.value(i);
    if (type == MULTIFIELD) {
      sum += Weight(i) * HashSegment(static_cast<const multifield *>(value));
      continue;
    }
    if (type == RVOID) {
      type = SYMBOL;
      value = InternSymbol("nil");
      fields.set(i, SYMBOL, value);
    }
    sum += Weight(i) * HashAtom(type, value);
  }
  return sum;
}

uint32_t TemplateHash(const deftemplate *templatePtr) {
  const auto address = reinterpret_cast<uintptr_t>(templatePtr);
  return static_cast<uint32_t>((address >> 4) ^ (address >> 32));
}

bool SameFields(const fact *a, const fact *b) {
  if (a->templatePtr != b->templatePtr || a->fields.length != b->fields.length) return false;
  for (long i = 0; i < a->fields.length; i++) {
    const unsigned short type = a->fields.type(i);
    const void *x = a->fields.value(i);
    const void *y = b->fields.value(i);
    if (type != b->fields.type(i)) return false;
    if (type == MULTIFIELD) {
      if (!MultifieldsEqual(static_cast<const multifield *>(x), static_cast<const multifield *>(y))) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned long FactHashValue(const fact *theFact) {
  return TemplateHash(theFact->templatePtr) + HashFields(theFact->fields);
}

fact *FindDuplicateFact(const fact *theFact, unsigned long hashValue) {
  FactData &data = Facts();
  const auto hash32 = static_cast<uint32_t>(hashValue);
  for (fact *other = data.factHashTable[BucketOf(hash32, data.factHashSize)]; other != nullptr;
       other = other->nextInBucket) {
    if (other->fields.hashValue == hash32 && SameFields(other, theFact)) return other;
  }
  return nullptr;
}

// ------------------------------------------------------------ assert, retract

fact *Assert(fact *theFact) {
  if (theFact == nullptr) return nullptr;
  FactData &data = Facts();
  FactNetworkHooks &hooks = data.hooks;
  if (data.networkUpdateInProgress) {
    FreeFactRecord(theFact);
    PrintErrorTag(Tag::FACTMNGR, 2, true);
    RouterPrint(WERROR, "Facts may not be asserted during pattern-matching\n");
    return nullptr;
  }

  // The same value as FactHashValue, taken once the empty fields hold nil.
  unsigned long hashValue =
      static_cast<uint32_t>(TemplateHash(theFact->templatePtr) + FillEmptyAndHashFields(theFact->fields));
  if (!data.factDuplication) {
    fact *existing = FindDuplicateFact(theFact, hashValue);
    if (existing != nullptr) {
      FreeFactRecord(theFact);
      if (hooks.recordLogicalSupport != nullptr) hooks.recordLogicalSupport(existing, true);
      return nullptr;
    }
  }

  if (hooks.recordLogicalSupport != nullptr && !hooks.recordLogicalSupport(theFact, false)) {
    FreeFactRecord(theFact);
    return nullptr;
  }

  AddHashedFact(theFact, static_cast<uint32_t>(hashValue));

  theFact->nextFact = nullptr;
  theFact->patternMatches = nullptr;
  theFact->previousFact = data.lastFact;
  if (data.lastFact == nullptr)
    data.factList = theFact;
  else
    data.lastFact->nextFact = theFact;
  data.lastFact = theFact;

  theFact->factIndex = data.nextFactIndex++;
  theFact->timeTag = hooks.nextTimeTag != nullptr ? hooks.nextTimeTag() : data.localTimeTag++;

  RetainFactRecord(theFact);

  if (theFact->templatePtr->isWatched) {
    RouterPrint(WTRACE, "==> ");
    PrintFactWithIndex(WTRACE, theFact);
    RouterPrint(WTRACE, "\n");
  }
  data.factsChangedFlag = 1;

  CheckFactSlotValues(theFact);

  SetEvaluationError(0);
  data.networkUpdateInProgress = 1;
  if (hooks.pushFactThroughNetwork != nullptr) hooks.pushFactThroughNetwork(theFact);
  data.networkUpdateInProgress = 0;

  if (hooks.retractUnsupportedEntities != nullptr) hooks.retractUnsupportedEntities();
  if (!RuleIsFiring() && hooks.flushGarbageMatches != nullptr) hooks.flushGarbageMatches();
  CleanupIfIdle();
  return theFact;
}

int Retract(fact *theFact) {
  FactData &data = Facts();
  FactNetworkHooks &hooks = data.hooks;
  if (data.networkUpdateInProgress) {
    PrintErrorTag(Tag::FACTMNGR, 1, true);
    RouterPrint(WERROR, "Facts may not be retracted during pattern-matching\n");
    return 0;
  }
  if (theFact == nullptr) {
    RemoveAllFacts();
    return 1;
  }
  if (theFact->isGarbage || theFact == data.dummyFact) return 0;
  if (hooks.settleBeforeRetract != nullptr) hooks.settleBeforeRetract(theFact);

  if (theFact->templatePtr->isWatched) {
    RouterPrint(WTRACE, "<== ");
    PrintFactWithIndex(WTRACE, theFact);
    RouterPrint(WTRACE, "\n");
  }
  data.factsChangedFlag = 1;

  if (hooks.dropEntitySupportLinks != nullptr) hooks.dropEntitySupportLinks(theFact);
  RemoveHashedFact(theFact);

  if (theFact->previousFact == nullptr)
    data.factList = theFact->nextFact;
  else
    theFact->previousFact->nextFact = theFact->nextFact;
  if (theFact->nextFact == nullptr)
    data.lastFact = theFact->previousFact;
  else
    theFact->nextFact->previousFact = theFact->previousFact;

  ReleaseFactRecord(theFact);

  AtomData &atoms = CurrentEngine().atoms;
  atoms.ephemeralCount += 1;
  atoms.ephemeralBytes += FactEphemeralBytes(theFact);

  theFact->nextFact = data.garbageFacts;
  data.garbageFacts = theFact;
  theFact->isGarbage = 1;

  SetEvaluationError(0);
  data.networkUpdateInProgress = 1;
  if (hooks.retractFromNetwork != nullptr) hooks.retractFromNetwork(theFact);
  data.networkUpdateInProgress = 0;

  if (!RuleIsFiring() && hooks.flushGarbageMatches != nullptr) hooks.flushGarbageMatches();
  if (hooks.retractUnsupportedEntities != nullptr) hooks.retractUnsupportedEntities();
  CleanupIfIdle();
  return 1;
}

void RemoveAllFacts() {
  // A refused retract (pattern matching in progress) must not loop forever.
  while (Facts().factList != nullptr) {
    if (!Retract(Facts().factList)) return;
  }
}

// ------------------------------------------------------------ slot access

int GetFactSlot(fact *theFact, const char *slotName, DATA_VALUE *result) {
  if (theFact == nullptr || theFact->templatePtr == nullptr) return 0;
  deftemplate *templatePtr = theFact->templatePtr;
  long index;
  if (templatePtr->isImplied) {
    if (slotName != nullptr) return 0;
    index = 0;
  } else {
    if (slotName == nullptr) return 0;
    symbolHashNode *name = LookupSymbol(slotName);
    int position = 0;
    if (name == nullptr || FindTemplateSlot(templatePtr, name, &position) == nullptr) return 0;
    index = position - 1;
  }
  const field target = theFact->fields.at(index);
  if (target.type == RVOID) return 0;
  result->type = target.type;
  result->value = target.value;
  if (target.type == MULTIFIELD) {
    result->begin = 0;
    result->end = static_cast<multifield *>(target.value)->length - 1;
  }
  return 1;
}

int PutFactSlot(fact *theFact, const char *slotName, const DATA_VALUE *value) {
  // Only a record that was never entered: entered ones hold a reference.
  if (theFact == nullptr || theFact->templatePtr == nullptr || theFact->busyCount > 0 || theFact->isGarbage)
    return 0;
  deftemplate *templatePtr = theFact->templatePtr;
  if (templatePtr->isImplied) {
    if (slotName != nullptr || value->type != MULTIFIELD) return 0;
    StoreField(theFact, 0, value);
    return 1;
  }
  if (slotName == nullptr) return 0;
  symbolHashNode *name = LookupSymbol(slotName);
  int position = 0;
  templateSlot *slot = name == nullptr ? nullptr : FindTemplateSlot(templatePtr, name, &position);
  if (slot == nullptr) return 0;
  if (slot->isMultislot != (value->type == MULTIFIELD)) return 0;
  StoreField(theFact, position - 1, value);
  return 1;
}

int AssignFactSlotDefaults(fact *theFact) {
  if (theFact == nullptr || theFact->templatePtr == nullptr) return 0;
  deftemplate *templatePtr = theFact->templatePtr;
  if (templatePtr->isImplied) return 1;
  long i = 0;
  for (templateSlot *slot = templatePtr->slots; slot != nullptr; slot = slot->next, i++) {
    if (theFact->fields.type(i) != RVOID) continue;
    if (slot->noDefault) return 0;
    DATA_VALUE value;
    if (slot->hasStaticDefault) {
      if (slot->isMultislot) {
        StoreValuesInMultifield(&value, slot->defaultExpressions, true);
      } else if (slot->defaultExpressions != nullptr) {
        EvaluateExpression(slot->defaultExpressions, &value);
      } else {
        DeriveDefaultValue(slot->constraint, &value, false);
      }
    } else if (slot->hasDynamicDefault) {
      SetEvaluationError(0);
      if (slot->isMultislot)
        StoreValuesInMultifield(&value, slot->defaultExpressions, true);
      else
        EvaluateExpression(slot->defaultExpressions, &value);
      if (GetEvaluationError()) return 0;
    } else {
      DeriveDefaultValue(slot->constraint, &value, slot->isMultislot);
    }
    StoreField(theFact, i, &value);
  }
  return 1;
}

int CopySlotValuesOfFact(fact *target, fact *source) {
  if (target == nullptr || source == nullptr || target->templatePtr != source->templatePtr) return 0;
  if (target->fields.length != source->fields.length) return 0;
  for (long i = 0; i < source->fields.length; i++) {
    const field from = source->fields.at(i);
    if (target->fields.type(i) == MULTIFIELD) FreeMultifield(static_cast<multifield *>(target->fields.value(i)));
    target->fields.set(i, from.type,
                       from.type == MULTIFIELD ? CopyMultifield(static_cast<const multifield *>(from.value)) : from.value);
  }
  return 1;
}

// ------------------------------------------------------------ fact list

fact *NextFactAfter(fact *theFact) {
  if (theFact == nullptr) return Facts().factList;
  if (theFact->isGarbage) return nullptr;
  return theFact->nextFact;
}

fact *GetNextFactInScope(fact *theFact) {
  FactData &data = Facts();
  if (theFact == nullptr) {
    long index = ModuleChangeIndex();
    if (index != data.lastModuleIndex) {
      UpdateTemplateVisibility();
      data.lastModuleIndex = index;
    }
    theFact = data.factList;
  } else if (theFact->isGarbage) {
    return nullptr;
  } else {
    theFact = theFact->nextFact;
  }
  while (theFact != nullptr && !theFact->templatePtr->isVisible) theFact = theFact->nextFact;
  return theFact;
}

fact *FindIndexedFact(long index) {
  for (fact *theFact = Facts().factList; theFact != nullptr; theFact = theFact->nextFact) {
    if (theFact->factIndex == index) return theFact;
  }
  return nullptr;
}

// ------------------------------------------------------------ printing

void PrintFactWithIndex(const char *logicalName, fact *theFact) {
  char text[40];
  std::snprintf(text, sizeof text, "f-%-5ld ", FactIndex(theFact));
  RouterPrint(logicalName, text);
  PrintFact(logicalName, theFact);
}

void PrintFact(const char *logicalName, fact *theFact) {
  deftemplate *templatePtr = theFact->templatePtr;
  if (!templatePtr->isImplied) {
    PrintTemplateFact(logicalName, theFact);
    return;
  }
  RouterPrint(logicalName, "(");
  RouterPrint(logicalName, templatePtr->header.name->contents);
  auto *values = static_cast<multifield *>(theFact->fields.value(0));
  if (values != nullptr && values->length > 0) {
    RouterPrint(logicalName, " ");
    PrintMultifieldRange(logicalName, values, 0, values->length - 1, false);
  }
  RouterPrint(logicalName, ")");
}

void GetFactPPForm(char *buffer, size_t bufferSize, fact *theFact) {
  if (buffer == nullptr || bufferSize == 0) return;
  OpenStringDestination("FactPPForm", buffer, static_cast<long>(bufferSize - 1));
  PrintFactWithIndex("FactPPForm", theFact);
  CloseStringDestination("FactPPForm");
}

// ------------------------------------------------------------ small accessors

long FactIndex(const fact *theFact) { return theFact->factIndex; }
long CountFacts() { return Facts().numberOfFacts; }
int GetFactsChangedFlag() { return Facts().factsChangedFlag; }
int SetFactsChangedFlag(int value) {
  int previous = Facts().factsChangedFlag;
  Facts().factsChangedFlag = value;
  return previous;
}
int GetFactDuplication() { return Facts().factDuplication; }
int SetFactDuplication(int value) {
  int previous = Facts().factDuplication;
  Facts().factDuplication = value ? 1 : 0;
  return previous;
}
int GetNetworkUpdateInProgress() { return Facts().networkUpdateInProgress; }
int SetNetworkUpdateInProgress(int value) {
  int previous = Facts().networkUpdateInProgress;
  Facts().networkUpdateInProgress = value;
  return previous;
}
fact *DummyFact() { return Facts().dummyFact; }
FactNetworkHooks &GetFactNetworkHooks() { return Facts().hooks; }

void RetainFact(fact *theFact) {
  if (theFact != nullptr) theFact->busyCount++;
}
void ReleaseFact(fact *theFact) {
  if (theFact != nullptr) theFact->busyCount--;
}
