// The fact manager: the fact record, the fact list in assert order, the
// fact hash table that refuses duplicates, assert and retract, the
// FACT-ADDRESS value kind, the facts watch trace, and the hand-off points
// where the match network plugs in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/values.h"
#include "eval/expressn.h"

struct deftemplate;
struct patternMatch;
struct dependency;

// The expression kind that builds one multifield from its arguments; the
// assert actions use it for implied facts and multislots.
inline constexpr int FACT_STORE_MULTIFIELD = 27;

inline constexpr int SIZE_FACT_HASH = 1013;

// The entity description of a kind of pattern entity: the plain entity
// record plus the operations the match network needs.
struct patternEntityRecord {
  entityRecord base;
  void (*decrementBasisCount)(void *entity);
  void (*incrementBasisCount)(void *entity);
  void (*matchFunction)(void *entity);
};

// The values of a fact, one per slot (an implied fact has one, the
// multifield of its values).  Unlike a multifield value it is never
// installed, put on the ephemeral list or handed out, so it carries only
// its length and, once the fact is entered, the hash the duplicate check
// filed it under.  The value words come first and the type codes follow
// them, one byte per field, so a field costs 9 bytes instead of the 16 of
// a padded field record and every value keeps its 8-byte alignment.
// Fields are read and written through the accessors only.
// A type code as a fact field keeps it.  It is a byte but not a character
// type, so storing one does not force the compiler to assume every other
// object may have changed.
enum class fieldTypeByte : uint8_t {};

struct factFields {
  int32_t length;
  uint32_t hashValue;
  void *values[1]; // room for max(length, 1) values, then length type codes

  unsigned short type(long i) const { return static_cast<unsigned short>(TypeCodes()[i]); }
  void *value(long i) const { return values[i]; }
  field at(long i) const { return field{type(i), values[i]}; }
  void setType(long i, int typeCode) { TypeCodes()[i] = static_cast<fieldTypeByte>(typeCode); }
  void setValue(long i, void *theValue) { values[i] = theValue; }
  void set(long i, int typeCode, void *theValue) {
    setType(i, typeCode);
    values[i] = theValue;
  }

 private:
  const fieldTypeByte *TypeCodes() const { return reinterpret_cast<const fieldTypeByte *>(values + length); }
  fieldTypeByte *TypeCodes() { return reinterpret_cast<fieldTypeByte *>(values + length); }
};

// Every type code a field can hold fits in its byte.
static_assert(MAXIMUM_TYPE_CODE <= 256, "a fact field keeps its type code in one byte");

// The record starts like every pattern entity (type, dependencies, busy
// count, time tag).  The fact index shares its word with the creation depth
// and the garbage mark, and the duplicate-check table chains the facts of a
// bucket through the records themselves.
struct fact {
  patternEntityRecord *entityType;
  dependency *dependencies;
  long busyCount;
  long timeTag;
  deftemplate *templatePtr; // the fact's template
  patternMatch *patternMatches;
  long factIndex : 47;
  unsigned long depth : 15;
  unsigned long isGarbage : 1;
  unsigned long inSlab : 1;  // the record is a slab block, not a pool block
  fact *previousFact;
  fact *nextFact;
  fact *nextInBucket; // the next fact of the same hash bucket
  factFields fields;  // must stay last: its field array grows past the record
};

// Bytes of the pooled block of a fact with that many fields.
inline size_t FactBlockSize(long fieldCount) {
  const auto count = static_cast<size_t>(fieldCount > 0 ? fieldCount : 0);
  return offsetof(fact, fields.values) + sizeof(void *) * (count > 0 ? count : 1) + count;
}

// Where the match network, retraction and logical support plug in.  Every
// hook may be null; a null hook means the feature is absent (no rules).
struct FactNetworkHooks {
  // Runs an entered fact through its template's pattern network.
  void (*pushFactThroughNetwork)(fact *theFact) = nullptr;
  // Takes a retracted fact's matches (theFact->patternMatches) out of the
  // network.
  void (*retractFromNetwork)(fact *theFact) = nullptr;
  // Called before a fact leaves the fact list, while it is still matched.
  void (*settleBeforeRetract)(fact *theFact) = nullptr;
  // Runs a fact through its template's network again (incremental reset).
  void (*rematchFact)(fact *theFact) = nullptr;
  // Attaches the support of the firing rule; 0 refuses the assert.
  int (*recordLogicalSupport)(fact *theFact, bool existedBefore) = nullptr;
  // Clears a retracted fact's dependency list.
  void (*dropEntitySupportLinks)(fact *theFact) = nullptr;
  void (*retractUnsupportedEntities)() = nullptr;
  void (*flushGarbageMatches)() = nullptr;
  // Nonzero while a rule's actions are being executed.
  int (*ruleIsFiring)() = nullptr;
  // The next value of the time-tag counter shared by facts and instances.
  long (*nextTimeTag)() = nullptr;
};

struct FactData {
  fact **factHashTable = nullptr;
  unsigned long factHashSize = 0;
  unsigned long factHashCount = 0;
  fact *factList = nullptr;
  fact *lastFact = nullptr;
  fact *garbageFacts = nullptr;
  // The first fact of a tail of the garbage list in which every fact was
  // made at garbageTailDepth or shallower (null: no such tail is known).  A
  // fact's depth never changes, so no cleanup at that depth or deeper can
  // free one of them and such a cleanup stops there.
  fact *garbageTail = nullptr;
  int garbageTailDepth = 0;
  long nextFactIndex = 0;
  long numberOfFacts = 0;
  int factDuplication = 0;
  int factsChangedFlag = 0;
  // The join-operation flag: set while a change propagates through the
  // network; asserting and retracting are refused meanwhile.
  int networkUpdateInProgress = 0;
  long lastModuleIndex = -1;
  // Time tags when no rule subsystem supplies the shared counter.
  long localTimeTag = 0;
  patternEntityRecord factInfo{};
  entityRecord storeMultifieldInfo{};
  fact *dummyFact = nullptr;
  FactNetworkHooks hooks;
};

// Creates the hash table and the dummy fact, registers the FACT-ADDRESS
// and FACT_STORE_MULTIFIELD kinds, the hooks, the watch routines and the
// fact commands.
void InitializeFacts();
void TeardownFacts();

fact *CreateFact(deftemplate *templatePtr);
// The record of an ordered fact comes from the pools (fromSlab false):
// its multifield is made just after it and lies next to it.
fact *NewFactOfLength(long fieldCount, bool fromSlab = true);
void FreeFactRecord(fact *theFact);
fact *Assert(fact *theFact);
int Retract(fact *theFact);
void RemoveAllFacts();
int GetFactSlot(fact *theFact, const char *slotName, DATA_VALUE *result);
int PutFactSlot(fact *theFact, const char *slotName, const DATA_VALUE *value);
int AssignFactSlotDefaults(fact *theFact);
int CopySlotValuesOfFact(fact *target, fact *source);
fact *NextFactAfter(fact *theFact);
fact *GetNextFactInScope(fact *theFact);
fact *FindIndexedFact(long index);
void PrintFactWithIndex(const char *logicalName, fact *theFact);
void PrintFact(const char *logicalName, fact *theFact);
void GetFactPPForm(char *buffer, size_t bufferSize, fact *theFact);
long FactIndex(const fact *theFact);
long CountFacts();
int GetFactsChangedFlag();
int SetFactsChangedFlag(int value);
int GetFactDuplication();
int SetFactDuplication(int value);
int GetNetworkUpdateInProgress();
int SetNetworkUpdateInProgress(int value);
fact *DummyFact();
FactNetworkHooks &GetFactNetworkHooks();

// Reference counts of a fact record held outside the fact list.
void RetainFact(fact *theFact);
void ReleaseFact(fact *theFact);

// The bucket-independent hash of a fact's template and fields (32 bits).
unsigned long FactHashValue(const fact *theFact);
// An entered fact equal to the given one, or null.
fact *FindDuplicateFact(const fact *theFact, unsigned long hashValue);
