// Atom tables: interned, reference-counted symbols (also strings and
// instance names), floats, integers and bitmaps.  Equal values are one node,
// so atoms compare by pointer.  Unreferenced atoms are ephemeral and are
// reclaimed by the periodic cleanup once no running evaluation can see them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SYMBOL_HASH_SIZE = 1013;
inline constexpr int FLOAT_HASH_SIZE = 503;
inline constexpr int INTEGER_HASH_SIZE = 167;
inline constexpr int BITMAP_HASH_SIZE = 167;

inline constexpr long COUNT_INCREMENT = 1000;
inline constexpr unsigned long SIZE_INCREMENT = 10240;

struct symbolHashNode {
  symbolHashNode *next;
  int32_t count;
  int32_t depth;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  unsigned int bucket : 30;
  const char *contents;
};
typedef symbolHashNode SYMBOL_HN;

struct floatHashNode {
  floatHashNode *next;
  int32_t count;
  int32_t depth;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  unsigned int bucket : 30;
  double contents;
};
typedef floatHashNode FLOAT_HN;

struct integerHashNode {
  integerHashNode *next;
  int32_t count;
  int32_t depth;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  unsigned int bucket : 30;
  int32_t contents;
};
typedef integerHashNode INTEGER_HN;

struct bitMapHashNode {
  bitMapHashNode *next;
  int32_t count;
  int32_t depth;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  unsigned int bucket : 30;
  const char *contents;
  uint16_t size;
};
typedef bitMapHashNode BITMAP_HN;

// The common header of the four node kinds.
struct genericHashNode {
  genericHashNode *next;
  int32_t count;
  int32_t depth;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  unsigned int bucket : 30;
};

// One entry of an ephemeral list.
struct ephemeron {
  genericHashNode *associatedValue;
  ephemeron *next;
};

// One result of a symbol-completion search.
struct symbolMatch {
  symbolHashNode *match;
  symbolMatch *next;
};

// A priority-ordered call list item (highest priority first, newest first
// among equal priorities).  Used for cleanup, periodic, reset, clear, save
// hooks and others.
struct callFunctionItem {
  const char *name;
  void (*func)();
  int priority;
  callFunctionItem *next;
};

struct AtomData {
  symbolHashNode **symbolTable = nullptr;
  floatHashNode **floatTable = nullptr;
  integerHashNode **integerTable = nullptr;
  bitMapHashNode **bitmapTable = nullptr;
  // The number tables start at their fixed sizes and double (plus one, to
  // stay odd) once they hold twice as many atoms as buckets, so that a fact
  // base of many distinct numbers keeps its chains short.
  unsigned long floatBuckets = FLOAT_HASH_SIZE;
  unsigned long floatAtoms = 0;
  unsigned long integerBuckets = INTEGER_HASH_SIZE;
  unsigned long integerAtoms = 0;
  ephemeron *ephemeralSymbolList = nullptr;
  ephemeron *ephemeralFloatList = nullptr;
  ephemeron *ephemeralIntegerList = nullptr;
  ephemeron *ephemeralBitMapList = nullptr;
  unsigned long ephemeralCount = 0;
  unsigned long ephemeralBytes = 0;
  unsigned long ephemeralCountLimit = COUNT_INCREMENT;
  unsigned long ephemeralBytesLimit = SIZE_INCREMENT;
  int lastCleanupDepth = -1;
  callFunctionItem *cleanupHooks = nullptr;
  callFunctionItem *periodicHooks = nullptr;

  symbolHashNode *trueSymbol = nullptr;
  symbolHashNode *falseSymbol = nullptr;
  symbolHashNode *positiveInfinity = nullptr;
  symbolHashNode *negativeInfinity = nullptr;
  integerHashNode *zeroInteger = nullptr;
};

void InitializeAtomTables();
// Frees every atom and the tables (engine teardown).
void TeardownAtomTables();

// Hash functions; results lie in 0..range-1.
unsigned long HashSymbolText(const char *text, unsigned long range);
unsigned long HashFloatValue(double value, unsigned long range);
unsigned long HashIntegerValue(int32_t value, unsigned long range);
unsigned long HashBitMapBytes(const char *bytes, unsigned long range, unsigned length);

symbolHashNode *InternSymbol(const char *text);
symbolHashNode *LookupSymbol(const char *text);
floatHashNode *InternFloat(double value);
integerHashNode *InternInteger(int32_t value);
integerHashNode *LookupInteger(int32_t value);
bitMapHashNode *InternBitMap(const void *address, unsigned length);
void ClearBitString(void *address, unsigned length);

void RetainSymbol(symbolHashNode *node);
void RetainFloat(floatHashNode *node);
void RetainInteger(integerHashNode *node);
void RetainBitMap(bitMapHashNode *node);
void ReleaseSymbol(symbolHashNode *node);
void ReleaseFloat(floatHashNode *node);
void ReleaseInteger(integerHashNode *node);
void ReleaseBitMap(bitMapHashNode *node);

void CollectEphemeralAtoms();
void PeriodicCleanup(bool cleanupAllDepths, bool useHeuristics);

int RegisterCleanupHook(const char *name, void (*func)(), int priority);
int RegisterPeriodicHook(const char *name, void (*func)(), int priority);
int RemoveCleanupHook(const char *name);
int RemovePeriodicHook(const char *name);

// Priority-ordered list maintenance for lists owned by other subsystems.
// The name is not copied: callers pass texts that outlive the list.
callFunctionItem *AddToCallList(const char *name, int priority, void (*func)(), callFunctionItem *head);
callFunctionItem *RemoveFromCallList(const char *name, callFunctionItem *head, int *found);
void DeallocateCallList(callFunctionItem *head);

void RefreshSpecialSymbols();
symbolHashNode **GetSymbolTable();
void SetSymbolTable(symbolHashNode **table);
floatHashNode **GetFloatTable();
// Installing a table gives it the fixed size FLOAT_HASH_SIZE.
void SetFloatTable(floatHashNode **table);
// The number of buckets of the float table now (it grows).
unsigned long FloatTableSize();
integerHashNode **GetIntegerTable();
// Installing a table gives it the fixed size INTEGER_HASH_SIZE.
void SetIntegerTable(integerHashNode **table);
// The number of buckets of the integer table now (it grows).
unsigned long IntegerTableSize();
bitMapHashNode **GetBitMapTable();
void SetBitMapTable(bitMapHashNode **table);
void NumberAtoms(bool setAll);
void RestoreAtomBuckets();

symbolMatch *CollectSymbolMatches(const char *prefix, unsigned *matchCount, size_t *commonPrefixLength);
symbolHashNode *NextSymbolMatch(const char *text, size_t length, symbolHashNode *previous, bool anywhere,
                                size_t *commonPrefixLength);
void FreeSymbolMatches(symbolMatch *list);

// Hash of any atomic value (type code, value pointer) modulo range.
long AtomHashValue(int type, void *value, unsigned long range);

// The special atoms.
symbolHashNode *TrueSymbol();
symbolHashNode *FalseSymbol();
symbolHashNode *PositiveInfinitySymbol();
symbolHashNode *NegativeInfinitySymbol();
integerHashNode *ZeroInteger();

// Convenience accessors on value pointers.
inline const char *ValueToString(const void *value) { return static_cast<const symbolHashNode *>(value)->contents; }
inline double ValueToDouble(const void *value) { return static_cast<const floatHashNode *>(value)->contents; }
inline int32_t ValueToInteger(const void *value) { return static_cast<const integerHashNode *>(value)->contents; }
inline const char *ValueToBitMap(const void *value) { return static_cast<const bitMapHashNode *>(value)->contents; }
