// Atom tables: interned, reference-counted symbols (also strings and
// instance names), floats, integers and bitmaps.  Equal values are one node,
// so atoms compare by pointer.  Unreferenced atoms are ephemeral and are
// reclaimed by the periodic cleanup once no running evaluation can see them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int SYMBOL_HASH_SIZE = 1013;
inline constexpr int FLOAT_HASH_SIZE = 503;
inline constexpr int INTEGER_HASH_SIZE = 167;
inline constexpr int BITMAP_HASH_SIZE = 167;

inline constexpr long COUNT_INCREMENT = 1000;
inline constexpr unsigned long SIZE_INCREMENT = 10240;

// The link from an atom to the next atom of its bucket chain.  Node
// addresses fit in the low 48 bits; the upper 16 hold the evaluation depth
// of the atom the link belongs to, so that the depth costs no word of its
// own.  Reading the link yields the plain address.
template <typename Node> class AtomLink {
 public:
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;

  AtomLink() = default;
  AtomLink(const AtomLink &) = delete;
  // Linking to another link's node takes the address only: the tag stays
  // the depth of the atom this link belongs to.
  AtomLink &operator=(const AtomLink &other) { return *this = static_cast<Node *>(other); }

  operator Node *() const { return reinterpret_cast<Node *>(static_cast<uintptr_t>(bits_ & kAddressMask)); }
  Node *operator->() const { return *this; }
  AtomLink &operator=(Node *node) {
    bits_ = (bits_ & ~kAddressMask) | static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
    return *this;
  }
  // The tag is the two high bytes, read and written alone where they are
  // the last two.
  unsigned Tag() const {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t tag;
      std::memcpy(&tag, reinterpret_cast<const unsigned char *>(&bits_) + 6, sizeof tag);
      return tag;
    } else {
      return static_cast<unsigned>(bits_ >> kTagShift);
    }
  }
  void SetTag(unsigned tag) {
    if constexpr (std::endian::native == std::endian::little) {
      const uint16_t high = static_cast<uint16_t>(tag);
      std::memcpy(reinterpret_cast<unsigned char *>(&bits_) + 6, &high, sizeof high);
    } else {
      bits_ = (bits_ & kAddressMask) | (static_cast<uint64_t>(tag) << kTagShift);
    }
  }
  // Both parts at once (a new node).
  void Reset(Node *node, unsigned tag) {
    bits_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) | (static_cast<uint64_t>(tag) << kTagShift);
  }

 private:
  uint64_t bits_;
};

// Every node kind starts with the same two words (see genericHashNode): the
// chain link, which carries the depth, and the reference count, which shares
// its word with the two flags (the count in the upper bits, so that counting
// is a plain addition).
struct symbolHashNode {
  AtomLink<symbolHashNode> next;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  int32_t count : 30;
  uint32_t bucket;
  const char *contents;
};
typedef symbolHashNode SYMBOL_HN;

struct floatHashNode {
  AtomLink<floatHashNode> next;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  int32_t count : 30;
  uint32_t bucket;
  double contents;
};
typedef floatHashNode FLOAT_HN;

// An integer keeps no bucket: it is the hash of the value in the table as
// it is now.
struct integerHashNode {
  AtomLink<integerHashNode> next;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  int32_t count : 30;
  int32_t contents;
};
typedef integerHashNode INTEGER_HN;

struct bitMapHashNode {
  AtomLink<bitMapHashNode> next;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  int32_t count : 30;
  uint32_t bucket;
  const char *contents;
  uint16_t size;
};
typedef bitMapHashNode BITMAP_HN;

// The common header of the four node kinds.
struct genericHashNode {
  AtomLink<genericHashNode> next;
  unsigned int onEphemeralList : 1;
  unsigned int needed : 1;
  int32_t count : 30;
};

static_assert(sizeof(integerHashNode) == 16 && sizeof(genericHashNode) == 16);
static_assert(sizeof(symbolHashNode) == 24 && sizeof(floatHashNode) == 24);

// The largest reference count an atom holds; one more is a fatal error.
inline constexpr int32_t kMaximumAtomCount = (1 << 29) - 1;

// The evaluation depth of an atom: the shallowest evaluation that may still
// hold it uncounted.  The tag holds it as a 16-bit signed number; a depth
// past 32767 is kept as 32767, which only keeps the atom through more
// cleanups.
inline constexpr int kMaximumAtomDepth = INT16_MAX;
// (Evaluation depths never go below -1, the depth of a cleanup of all
// depths.)
inline unsigned AtomDepthTag(int depth) { return static_cast<uint16_t>(depth > kMaximumAtomDepth ? kMaximumAtomDepth : depth); }
template <typename Node> int AtomDepth(const Node *node) { return static_cast<int16_t>(node->next.Tag()); }
// Lowers the depth of an atom handed to an evaluation at the given depth
// (a depth below one the tag holds, so it is stored as it is).
template <typename Node> void LowerAtomDepth(Node *node, int depth) {
  if (AtomDepth(node) > depth) node->next.SetTag(static_cast<uint16_t>(depth));
}

// Counting.  The word after the link holds the two flags in its low bits and
// the count above them (the bit-field order on little-endian targets), so a
// reference is one addition to the whole word, and one past the largest
// count overflows the word as a signed number.
namespace atom_count {
inline constexpr uint32_t kListedBit = 1;
inline constexpr uint32_t kNeededBit = 2;
inline constexpr unsigned kShift = 2;
inline constexpr uint32_t kOne = 1u << kShift;
inline constexpr bool kWholeWord = std::endian::native == std::endian::little;

template <typename Node> uint32_t Word(const Node *node) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char *>(node) + sizeof node->next, sizeof word);
  return word;
}
template <typename Node> void SetWord(Node *node, uint32_t word) {
  std::memcpy(reinterpret_cast<unsigned char *>(node) + sizeof node->next, &word, sizeof word);
}
// Ends the process: a count past kMaximumAtomCount.
[[noreturn]] void Overflow();

template <typename Node> void Retain(Node *node) {
  if constexpr (kWholeWord) {
    int32_t word;
    if (__builtin_add_overflow(static_cast<int32_t>(Word(node)), static_cast<int32_t>(kOne), &word)) Overflow();
    SetWord(node, static_cast<uint32_t>(word));
  } else {
    if (node->count >= kMaximumAtomCount) Overflow();
    node->count = node->count + 1;
  }
}
}  // namespace atom_count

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

inline void RetainSymbol(symbolHashNode *node) { atom_count::Retain(node); }
inline void RetainFloat(floatHashNode *node) { atom_count::Retain(node); }
inline void RetainInteger(integerHashNode *node) { atom_count::Retain(node); }
inline void RetainBitMap(bitMapHashNode *node) { atom_count::Retain(node); }
void ReleaseSymbol(symbolHashNode *node);
void ReleaseFloat(floatHashNode *node);
void ReleaseInteger(integerHashNode *node);
void ReleaseBitMap(bitMapHashNode *node);

void CollectEphemeralAtoms();
void PeriodicCleanup(bool cleanupAllDepths, bool useHeuristics);
// True when PeriodicCleanup(false, true) at the given (current) depth would
// do nothing at all: no periodic hook to run, no shallower depth than the
// last cleanup's, and less garbage than the limits.  Callers that clean up
// after every call test this first and skip the call.
inline bool PeriodicCleanupIdle(const AtomData &atoms, int depth) {
  return atoms.periodicHooks == nullptr && atoms.lastCleanupDepth <= depth &&
         atoms.ephemeralCount < atoms.ephemeralCountLimit && atoms.ephemeralBytes < atoms.ephemeralBytesLimit;
}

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
// Numbers the symbols, floats and bitmaps (all, or those marked needed) 0,
// 1, ... in table order through their bucket fields, for writing an image;
// RestoreAtomBuckets puts the buckets back.  Integers are named by value.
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
