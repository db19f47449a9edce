// The four atom tables, their hash functions, reference counting, the
// ephemeral lists with the periodic cleanup, and symbol completion.
#include "core/atoms.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/values.h"

namespace {

AtomData &Atoms() { return CurrentEngine().atoms; }
int CurrentDepth() { return CurrentEngine().evaluation.evaluationDepth; }

// Estimated bytes of one ephemeral atom: node, average contents, list entry.
// (They steer how often the cleanup runs and stay as they were tuned.)
constexpr unsigned long kSymbolEstimate = 20 + 10 + 8;
constexpr unsigned long kFloatEstimate = 24 + 0 + 8;
constexpr unsigned long kIntegerEstimate = 20 + 0 + 8;
constexpr unsigned long kBitMapEstimate = 24 + 4 + 8;

constexpr unsigned kMaximumBucketIndex = (1u << 30) - 1;

// Builds the word byte by byte, so the result does not depend on the byte order of the host or on
// the alignment of the address: the bytes of "abcd" give 0x64636261.
uint32_t LittleEndianWord(const unsigned char *bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Takes the low half of the bit pattern, copied out with memcpy because reading a double through
// an integer pointer is undefined. For 1.5 the low word is 0, for 0.1 it is 0x9999999A.
uint32_t LowFloatWord(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return static_cast<uint32_t>(bits & 0xFFFFFFFFu);
}

// A zero-length bitmap still owns a block; the pools refuse size 0.
size_t BitMapBlockSize(unsigned size) { return size == 0 ? 1 : size; }

static_assert(offsetof(integerHashNode, contents) == 12 && offsetof(symbolHashNode, bucket) == 12 &&
              offsetof(floatHashNode, bucket) == 12 && offsetof(bitMapHashNode, bucket) == 12,
              "the count word is the third 32-bit word of every node");
using atom_count::kNeededBit;
using atom_count::kOne;
using atom_count::kWholeWord;

// One reference less (the count is known to be positive); true when the
// atom is left unreferenced and not yet listed.
template <typename Node> bool Unretain(Node *node) {
  // With the count, the list mark and the needed bit in one word, a single comparison answers both
  // questions: apart from the needed bit the word is zero just when no reference is left and the
  // atom is not listed.
  if constexpr (kWholeWord) {
    const uint32_t word = atom_count::Word(node) - kOne;
    atom_count::SetWord(node, word);
    return (word & ~kNeededBit) == 0;
  } else {
    node->count = node->count - 1;
    return node->count == 0 && !node->onEphemeralList;
  }
}

// The bucket a node lies in now.
unsigned long BucketOf(const symbolHashNode *node) { return node->bucket; }
unsigned long BucketOf(const floatHashNode *node) { return node->bucket; }
unsigned long BucketOf(const bitMapHashNode *node) { return node->bucket; }
// Integer nodes store no bucket, so it is worked out again from the value. That holds only while
// integerBuckets is the size of the table the node is chained in.
unsigned long BucketOf(const integerHashNode *node) {
  return HashIntegerValue(node->contents, CurrentEngine().atoms.integerBuckets);
}
void SetBucket(symbolHashNode *node, unsigned long bucket) { node->bucket = static_cast<uint32_t>(bucket); }
void SetBucket(floatHashNode *node, unsigned long bucket) { node->bucket = static_cast<uint32_t>(bucket); }
void SetBucket(bitMapHashNode *node, unsigned long bucket) { node->bucket = static_cast<uint32_t>(bucket); }
// Does nothing, as BucketOf recomputes the bucket of an integer; the overload lets the templates
// treat the four node types alike.
void SetBucket(integerHashNode *, unsigned long) {}

// Puts an unreferenced atom on its list of candidates for the sweep. The mark set here makes
// Unretain return false while the entry exists, so an atom that is retained and released again is
// not listed twice. The estimate has to be the one SweepList later takes off for the same type.
void AddEphemeral(genericHashNode *node, ephemeron **list, unsigned long estimate) {
  if (node->count != 0) FatalSystemError(Tag::SYMBOL, 10);
  AtomData &atoms = Atoms();
  node->onEphemeralList = 1;
  ephemeron *entry = PoolGetRecord<ephemeron>();
  entry->associatedValue = node;
  entry->next = *list;
  *list = entry;
  atoms.ephemeralCount += 1;
  atoms.ephemeralBytes += estimate;
}

void LowerEphemeralCounters(unsigned long estimate) {
  AtomData &atoms = Atoms();
  atoms.ephemeralCount -= 1;
  // The byte total is unsigned, so it stops at zero instead of wrapping round to a huge value that
  // would keep the cleanup running.
  atoms.ephemeralBytes = atoms.ephemeralBytes > estimate ? atoms.ephemeralBytes - estimate : 0;
}

// Removes a node from its bucket chain; a node missing from its chain means
// the table is corrupt.
template <typename Node> void UnlinkFromBucket(Node **table, Node *node) {
  Node **head = &table[BucketOf(node)];
  // The first node hangs from a plain pointer in the table, the others from the link inside the
  // node before them, so the two cases are handled apart.
  if (*head == node) {
    *head = node->next;
    return;
  }
  Node *previous = *head;
  while (previous != nullptr && previous->next != node) previous = previous->next;
  if (previous == nullptr) FatalSystemError(Tag::SYMBOL, 9);
  previous->next = node->next;
}

void FreeSymbolNode(symbolHashNode *node) {
  // The pool is given the size with each returned block, so the length is read from the text
  // before it goes back; it matches the strlen + 1 bytes that InternSymbol asked for.
  PoolReturn(const_cast<char *>(node->contents), std::strlen(node->contents) + 1);
  PoolReturnRecord(node);
}
// Number atoms come from slabs: a fact base of distinct numbers holds
// millions of them.
template <typename Node> Node *AllocateNode() { return PoolGetRecord<Node>(); }
// Nodes obtained here have to go back through FreeFloatNode, and integer nodes through
// FreeIntegerNode, since the slabs and the record pool are separate sources.
template <> floatHashNode *AllocateNode<floatHashNode>() {
  return static_cast<floatHashNode *>(SlabGet(sizeof(floatHashNode)));
}
template <> integerHashNode *AllocateNode<integerHashNode>() {
  return static_cast<integerHashNode *>(SlabGet(sizeof(integerHashNode)));
}

void FreeFloatNode(floatHashNode *node) { SlabReturn(node, sizeof(floatHashNode)); }
void FreeIntegerNode(integerHashNode *node) { SlabReturn(node, sizeof(integerHashNode)); }
void FreeBitMapNode(bitMapHashNode *node) {
  // Uses the same size rule as InternBitMap, so a bitmap of length 0 returns the one-byte block it
  // was given.
  PoolReturn(const_cast<char *>(node->contents), BitMapBlockSize(node->size));
  PoolReturnRecord(node);
}

// Walks a list through the address of the link to the current entry, so an entry can be dropped
// without remembering the one before it. An unreferenced atom made deeper than the current depth
// is freed with its entry, an atom in use again only loses its entry, and the rest stay listed for
// a later sweep.
template <typename Node>
void SweepList(ephemeron **list, Node **table, void (*freeNode)(Node *), unsigned long estimate,
               unsigned long *atomCount = nullptr) {
  int depth = CurrentDepth();
  ephemeron **link = list;
  while (*link != nullptr) {
    ephemeron *entry = *link;
    Node *node = reinterpret_cast<Node *>(entry->associatedValue);
    // Values of the current or an outer evaluation may still be in use without being counted. At
    // depth 2 an unreferenced atom made at depth 3 is freed, while one made at depth 2 or 1 stays.
    if (node->count == 0 && AtomDepth(node) > depth) {
      UnlinkFromBucket(table, node);
      freeNode(node);
      if (atomCount != nullptr) --*atomCount;
    } else if (node->count > 0) {
      // Clearing the mark lets a later release to zero list the atom again; without it the atom
      // would never be swept.
      node->onEphemeralList = 0;
    } else {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    // The link already points past the entry, so the entry can go back to the pool while the walk
    // continues from the same link.
    PoolReturnRecord(entry);
    LowerEphemeralCounters(estimate);
  }
}

// A node of the current evaluation depth at the end of its bucket's chain,
// whose last node is given (null: the chain is empty).
template <typename Node> Node *NewNode(Node **table, unsigned long bucket, Node *last) {
  Node *node = AllocateNode<Node>();
  // The link keeps the address in 48 bits.
  if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) >> AtomLink<Node>::kTagShift != 0)
    FatalSystemError(Tag::SYMBOL, 12);
  // The evaluation depth is kept as a tag in the link word. The sweep reads it back through
  // AtomDepth to decide whether the atom may go, so it has to be set before the node is listed.
  node->next.Reset(nullptr, AtomDepthTag(CurrentDepth()));
  if constexpr (kWholeWord) {
    // One write clears the count, the list mark and the needed bit together.
    atom_count::SetWord(node, 0);
  } else {
    node->count = 0;
    node->onEphemeralList = 0;
    node->needed = 0;
  }
  SetBucket(node, bucket);
  if (last == nullptr)
    table[bucket] = node;
  else
    last->next = node;
  return node;
}
// Returns null for an empty chain, which NewNode takes as the sign to store the node in the table
// slot itself.
template <typename Node> Node *LastOfChain(Node *node) {
  while (node != nullptr && node->next != nullptr) node = node->next;
  return node;
}
template <typename Node> Node *NewNode(Node **table, unsigned long bucket) {
  return NewNode(table, bucket, LastOfChain(table[bucket]));
}

// The zeroed block makes each bucket an empty chain.
template <typename Node> Node **NewTable(unsigned long buckets) {
  return static_cast<Node **>(PoolGetZeroed(sizeof(Node *) * static_cast<size_t>(buckets)));
}

// Rehashes a table into `grown` buckets; chains keep the relative order of
// their nodes.  While the new chains are built each is a ring reached
// through its last node (whose link leads back to the first), so a node is
// added at the end without an array of chain ends beside the new table.
template <typename Node, typename Hash>
void RehashTable(Node **&table, unsigned long &buckets, unsigned long grown, Hash hash) {
  Node **fresh = NewTable<Node>(grown);
  // The chains are read in bucket order; their first nodes are fetched a
  // few buckets ahead, as they lie anywhere in memory.
  constexpr unsigned long kAhead = 8;
  for (unsigned long i = 0; i < buckets; i++) {
    if (i + kAhead < buckets && table[i + kAhead] != nullptr) __builtin_prefetch(table[i + kAhead]);
    Node *node = table[i];
    while (node != nullptr) {
      // The successor is read first, because the node's link is about to be overwritten with its
      // place in the new chain.
      Node *next = node->next;
      const unsigned long bucket = hash(node->contents, grown);
      SetBucket(node, bucket);
      // The slot holds the last node of the ring for now. With A, B and C falling into one bucket,
      // A first points to itself, then A to B and B to A, and finally A to B, B to C and C to A,
      // with the slot at C.
      Node *last = fresh[bucket];
      if (last == nullptr) {
        node->next = node;
      } else {
        node->next = last->next;
        last->next = node;
      }
      fresh[bucket] = node;
      node = next;
    }
  }
  // The block is returned with the old bucket count, so this has to come before the count is
  // replaced below.
  PoolReturn(table, sizeof(Node *) * static_cast<size_t>(buckets));
  for (unsigned long i = 0; i < grown; i++) {
    Node *last = fresh[i];
    if (last == nullptr) continue;
    // Opens each ring: the slot moves from the last node to the first, and the last node's link
    // becomes null. In the example above the slot goes from C to A, and the chain reads A, B, C.
    fresh[i] = last->next;
    last->next = nullptr;
  }
  // The table and its bucket count change together, since lookups and the bucket of an integer
  // node are computed from the count.
  table = fresh;
  buckets = grown;
}

// Tables grow into twice as many buckets plus one when they hold more than
// two atoms a bucket.
template <typename Node, typename Hash> void GrowTable(Node **&table, unsigned long &buckets, Hash hash) {
  RehashTable(table, buckets, buckets * 2 + 1, hash);
}

// Once fewer than one atom in two buckets is left, a grown table goes back
// down the sizes it grew through, so that the memory of a burst of numbers
// comes back when they are gone; the gap to the growth threshold keeps a
// table that hovers around one size from resizing back and forth.
template <typename Node, typename Hash>
void ShrinkSparseTable(Node **&table, unsigned long &buckets, unsigned long atomCount, unsigned long initial,
                       Hash hash) {
  // Each step undoes one growth step of twice plus one, so the sizes met are exactly those the
  // table had before. With an initial size of 10 and 43 buckets, 8 atoms lead to 21 and then 10,
  // while 10 atoms stop at 21, because 10 is not below 21 / 2. The nodes are rehashed once,
  // straight into the final size.
  unsigned long target = buckets;
  while (target > initial && atomCount < target / 2) target = (target - 1) / 2;
  if (target != buckets) RehashTable(table, buckets, target, hash);
}

// Frees every node whatever its reference count, then the table. The bucket count must be the one
// the table was allocated with. The pointer is left null, so a second call returns at once.
template <typename Node> void FreeTable(Node **&table, unsigned long buckets, void (*freeNode)(Node *)) {
  if (table == nullptr) return;
  for (unsigned long i = 0; i < buckets; i++) {
    Node *node = table[i];
    while (node != nullptr) {
      Node *next = node->next;
      freeNode(node);
      node = next;
    }
  }
  PoolReturn(table, sizeof(Node *) * static_cast<size_t>(buckets));
  table = nullptr;
}

// Frees only the list entries; the atoms they name belong to the tables and are freed through
// these.
void FreeEphemeralEntries(ephemeron *&list) {
  while (list != nullptr) {
    ephemeron *next = list->next;
    PoolReturnRecord(list);
    list = next;
  }
}

// Overwrites the bucket field with a running index over the whole table, in bucket and chain
// order. Unless setAll is given, only atoms marked as needed get an index and the others keep
// their bucket. While the indices are in place, nothing may use the field to find a chain, as
// UnlinkFromBucket and NextSymbolMatch do.
template <typename Node> bool NumberTable(Node **table, unsigned long buckets, bool setAll, long errorNumber) {
  unsigned index = 0;
  for (unsigned long i = 0; i < buckets; i++) {
    for (Node *node = table[i]; node != nullptr; node = node->next) {
      if (!setAll && !node->needed) continue;
      if (index > kMaximumBucketIndex) {
        ReportSystemError(Tag::SYMBOL, errorNumber);
        return false;
      }
      node->bucket = index++;
    }
  }
  return true;
}

// The chains were not touched by the numbering, so the bucket is simply the slot a node is found
// under and no hash is needed.
template <typename Node> void RestoreBuckets(Node **table, unsigned long buckets) {
  for (unsigned long i = 0; i < buckets; i++) {
    for (Node *node = table[i]; node != nullptr; node = node->next) node->bucket = static_cast<uint32_t>(i);
  }
}

// Counts equal leading characters, 3 for "print" and "private". It needs no test for the end of
// the second text, because its terminator differs from any character the first one still has.
size_t CommonPrefix(const char *a, const char *b) {
  size_t n = 0;
  while (a[n] != '\0' && a[n] == b[n]) n++;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- hashing

// The texts in one bucket mostly differ in their first characters: an
// inline comparison leaves at the first difference without a call.
static bool SameText(const char *a, const char *b) {
  while (*a == *b) {
    if (*a == '\0') return true;
    ++a;
    ++b;
  }
  return false;
}

// Adds up the text as little-endian words modulo 2^32; the last one to three bytes form a word of
// their own. "abcde" gives 0x64636261 + 0x65 = 0x646362C6 before the remainder. The range must not
// be zero.
unsigned long HashSymbolText(const char *text, unsigned long range) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t length = std::strlen(text);
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += LittleEndianWord(bytes + i);
  uint32_t tail = 0;
  for (size_t shift = 0; i < length; i++, shift += 8) tail |= static_cast<uint32_t>(bytes[i]) << shift;
  sum += tail;
  return sum % range;
}

unsigned long HashFloatValue(double value, unsigned long range) { return LowFloatWord(value) % range; }

// The remainder of the magnitude (a 32-bit division: table sizes stay far
// below 2^32).
unsigned long HashIntegerValue(int32_t value, unsigned long range) {
  // Negating in unsigned arithmetic also covers the smallest value, whose magnitude 2147483648
  // does not fit an int32_t. A number and its negative share a bucket: with 10 buckets both 7 and
  // -7 go to bucket 7.
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // A 32-bit magnitude is below such a range, so it is its own remainder; the cast below would cut
  // the range short.
  if (range > UINT32_MAX) return magnitude;
  return magnitude % static_cast<uint32_t>(range);
}

unsigned long HashBitMapBytes(const char *bytes, unsigned long range, unsigned length) {
  const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes);
  uint32_t sum = 0;
  unsigned i = 0;
  for (; i + 4 <= length; i += 4) sum += LittleEndianWord(data + i);
  // Unlike the tail of a symbol, leftover bytes are added one at a time and sign-extended, so 0xFF
  // counts as -1. The five bytes 01 00 00 00 FF give 1 - 1 = 0.
  for (; i < length; i++) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[i])));
  return sum % range;
}

// ---------------------------------------------------------------- interning

symbolHashNode *InternSymbol(const char *text) {
  if (text == nullptr) FatalSystemError(Tag::SYMBOL, 1);
  AtomData &atoms = Atoms();
  unsigned long bucket = HashSymbolText(text, SYMBOL_HASH_SIZE);
  for (symbolHashNode *node = atoms.symbolTable[bucket]; node != nullptr; node = node->next) {
    if (SameText(text, node->contents)) return node;
  }
  // A new atom starts with no references and goes straight onto the ephemeral list. A caller that
  // keeps it has to retain it, or a sweep at a lower evaluation depth frees it.
  symbolHashNode *node = NewNode(atoms.symbolTable, bucket);
  size_t size = std::strlen(text) + 1;
  // The node owns a copy of the text, so the caller's buffer may change or go away after the call.
  char *copy = static_cast<char *>(PoolGet(size));
  std::memcpy(copy, text, size);
  node->contents = copy;
  AddEphemeral(reinterpret_cast<genericHashNode *>(node), &atoms.ephemeralSymbolList, kSymbolEstimate);
  return node;
}

// Only searches: a text that has no atom yields null and nothing is created, and a null text is
// accepted, where InternSymbol stops with a fatal error.
symbolHashNode *LookupSymbol(const char *text) {
  if (text == nullptr) return nullptr;
  unsigned long bucket = HashSymbolText(text, SYMBOL_HASH_SIZE);
  for (symbolHashNode *node = Atoms().symbolTable[bucket]; node != nullptr; node = node->next) {
    if (SameText(text, node->contents)) return node;
  }
  return nullptr;
}

floatHashNode *InternFloat(double value) {
  AtomData &atoms = Atoms();
  unsigned long bucket = HashFloatValue(value, atoms.floatBuckets);
  for (floatHashNode *node = atoms.floatTable[bucket]; node != nullptr; node = node->next) {
    if (node->contents == value) return node;
  }
  // The new atom is counted before it is added, so growth comes with the first one over the limit:
  // a table of 10 buckets grows to 21 on its 21st atom. The bucket found earlier belongs to the
  // old size and has to be computed again.
  if (++atoms.floatAtoms > 2 * atoms.floatBuckets) {
    GrowTable(atoms.floatTable, atoms.floatBuckets, HashFloatValue);
    bucket = HashFloatValue(value, atoms.floatBuckets);
  }
  floatHashNode *node = NewNode(atoms.floatTable, bucket);
  node->contents = value;
  AddEphemeral(reinterpret_cast<genericHashNode *>(node), &atoms.ephemeralFloatList, kFloatEstimate);
  return node;
}

namespace {

// A new integer atom at the end of the chain of its bucket, whose last node
// is given (null: the chain is empty).  Kept apart from the lookup, which is
// what most calls need, so that the lookup saves no registers.
[[gnu::noinline]] integerHashNode *NewIntegerAtom(AtomData &atoms, int32_t value, unsigned long bucket,
                                                  integerHashNode *last) {
  if (++atoms.integerAtoms > 2 * atoms.integerBuckets) {
    GrowTable(atoms.integerTable, atoms.integerBuckets, HashIntegerValue);
    bucket = HashIntegerValue(value, atoms.integerBuckets);
    // Growth has relinked the chains, so the last node passed in may now lie in another chain or
    // in the middle of one; both it and the bucket are looked up afresh.
    last = LastOfChain(atoms.integerTable[bucket]);
  }
  integerHashNode *node = NewNode(atoms.integerTable, bucket, last);
  node->contents = value;
  AddEphemeral(reinterpret_cast<genericHashNode *>(node), &atoms.ephemeralIntegerList, kIntegerEstimate);
  return node;
}

}  // namespace

integerHashNode *InternInteger(int32_t value) {
  AtomData &atoms = Atoms();
  unsigned long bucket = HashIntegerValue(value, atoms.integerBuckets);
  // The search reaches the end of the chain anyway, so it remembers the last node and the new atom
  // is appended without a second walk.
  integerHashNode *last = nullptr;
  for (integerHashNode *node = atoms.integerTable[bucket]; node != nullptr; node = node->next) {
    if (node->contents == value) return node;
    last = node;
  }
  return NewIntegerAtom(atoms, value, bucket, last);
}

integerHashNode *LookupInteger(int32_t value) {
  unsigned long bucket = HashIntegerValue(value, Atoms().integerBuckets);
  for (integerHashNode *node = Atoms().integerTable[bucket]; node != nullptr; node = node->next) {
    if (node->contents == value) return node;
  }
  return nullptr;
}

bitMapHashNode *InternBitMap(const void *address, unsigned length) {
  if (address == nullptr) FatalSystemError(Tag::SYMBOL, 2);
  AtomData &atoms = Atoms();
  const char *bytes = static_cast<const char *>(address);
  unsigned long bucket = HashBitMapBytes(bytes, BITMAP_HASH_SIZE, length);
  for (bitMapHashNode *node = atoms.bitmapTable[bucket]; node != nullptr; node = node->next) {
    // Comparing the sizes first keeps memcmp within the stored block and tells apart bitmaps where
    // one is the beginning of the other.
    if (node->size == length && std::memcmp(node->contents, bytes, length) == 0) return node;
  }
  bitMapHashNode *node = NewNode(atoms.bitmapTable, bucket);
  char *copy = static_cast<char *>(PoolGet(BitMapBlockSize(length)));
  if (length != 0) std::memcpy(copy, bytes, length);
  node->contents = copy;
  node->size = static_cast<uint16_t>(length);
  AddEphemeral(reinterpret_cast<genericHashNode *>(node), &atoms.ephemeralBitMapList, kBitMapEstimate);
  return node;
}

void ClearBitString(void *address, unsigned length) {
  if (length != 0) std::memset(address, 0, length);
}

// ---------------------------------------------------------------- counting

void atom_count::Overflow() { FatalSystemError(Tag::SYMBOL, 11); }

// Drops one reference but never frees the atom: at zero it is put on the ephemeral list, where it
// can still be found by its text and retained again until a sweep takes it. Releasing an atom that
// has no reference is a fatal error. The three functions below work the same way for their types.
void ReleaseSymbol(symbolHashNode *node) {
  if (node->count < 0) FatalSystemError(Tag::SYMBOL, 3);
  if (node->count == 0) FatalSystemError(Tag::SYMBOL, 4);
  if (Unretain(node))
    AddEphemeral(reinterpret_cast<genericHashNode *>(node), &Atoms().ephemeralSymbolList, kSymbolEstimate);
}

void ReleaseFloat(floatHashNode *node) {
  if (node->count <= 0) FatalSystemError(Tag::SYMBOL, 5);
  if (Unretain(node))
    AddEphemeral(reinterpret_cast<genericHashNode *>(node), &Atoms().ephemeralFloatList, kFloatEstimate);
}

void ReleaseInteger(integerHashNode *node) {
  if (node->count <= 0) FatalSystemError(Tag::SYMBOL, 6);
  if (Unretain(node))
    AddEphemeral(reinterpret_cast<genericHashNode *>(node), &Atoms().ephemeralIntegerList, kIntegerEstimate);
}

void ReleaseBitMap(bitMapHashNode *node) {
  if (node->count < 0) FatalSystemError(Tag::SYMBOL, 7);
  if (node->count == 0) FatalSystemError(Tag::SYMBOL, 8);
  if (Unretain(node))
    AddEphemeral(reinterpret_cast<genericHashNode *>(node), &Atoms().ephemeralBitMapList, kBitMapEstimate);
}

// ---------------------------------------------------------------- collection

void CollectEphemeralAtoms() {
  AtomData &atoms = Atoms();
  SweepList(&atoms.ephemeralSymbolList, atoms.symbolTable, FreeSymbolNode, kSymbolEstimate);
  SweepList(&atoms.ephemeralFloatList, atoms.floatTable, FreeFloatNode, kFloatEstimate, &atoms.floatAtoms);
  SweepList(&atoms.ephemeralIntegerList, atoms.integerTable, FreeIntegerNode, kIntegerEstimate, &atoms.integerAtoms);
  SweepList(&atoms.ephemeralBitMapList, atoms.bitmapTable, FreeBitMapNode, kBitMapEstimate);
  // The shrinking follows the sweeps because it depends on the atom counts they have just lowered.
  // Only the float and integer tables change size, so only their sweeps are given a counter.
  ShrinkSparseTable(atoms.floatTable, atoms.floatBuckets, atoms.floatAtoms, FLOAT_HASH_SIZE, HashFloatValue);
  ShrinkSparseTable(atoms.integerTable, atoms.integerBuckets, atoms.integerAtoms, INTEGER_HASH_SIZE,
                    HashIntegerValue);
}

void PeriodicCleanup(bool cleanupAllDepths, bool useHeuristics) {
  Engine &engine = CurrentEngine();
  AtomData &atoms = engine.atoms;
  // The periodic hooks run on every call, even when the limits below put the cleanup itself off.
  for (callFunctionItem *item = atoms.periodicHooks; item != nullptr; item = item->next) item->func();

  int &depth = engine.evaluation.evaluationDepth;
  // Evaluation has returned to a shallower level than that of the last cleanup, so limits raised
  // by the deeper work are dropped to their starting values.
  if (atoms.lastCleanupDepth > depth) {
    atoms.lastCleanupDepth = depth;
    atoms.ephemeralCountLimit = COUNT_INCREMENT;
    atoms.ephemeralBytesLimit = SIZE_INCREMENT;
  }
  // The cleanup is put off only while both the number and the estimated bytes of ephemeral atoms
  // are under their limits; reaching either one is enough to run it.
  if (useHeuristics && atoms.ephemeralCount < atoms.ephemeralCountLimit &&
      atoms.ephemeralBytes < atoms.ephemeralBytesLimit)
    return;

  int savedDepth = depth;
  // Depths of live evaluations start at 0, so with -1 every unreferenced atom counts as deeper
  // than the current one and is swept. The depth is a reference into the engine, so the cleanup
  // hooks see -1 as well, until it is restored below.
  if (cleanupAllDepths) depth = -1;
  // The multifields and the hooks come before the sweep, so that atoms losing their last reference
  // in these steps are already listed and can go in the same pass.
  FlushMultifields();
  for (callFunctionItem *item = atoms.cleanupHooks; item != nullptr; item = item->next) item->func();
  CollectEphemeralAtoms();
  if (cleanupAllDepths) depth = savedDepth;

  // Moves the limit to at least one increment above what survived. If 300 atoms had to stay, the
  // next cleanup waits for COUNT_INCREMENT more, instead of walking the same 300 again on each
  // call.
  if (atoms.ephemeralCount + COUNT_INCREMENT > atoms.ephemeralCountLimit)
    atoms.ephemeralCountLimit = atoms.ephemeralCount + COUNT_INCREMENT;
  if (atoms.ephemeralBytes + SIZE_INCREMENT > atoms.ephemeralBytesLimit)
    atoms.ephemeralBytesLimit = atoms.ephemeralBytes + SIZE_INCREMENT;
  atoms.lastCleanupDepth = depth;
}

// ---------------------------------------------------------------- hook lists

callFunctionItem *AddToCallList(const char *name, int priority, void (*func)(), callFunctionItem *head) {
  // Keeps the list in falling order of priority, with a new item ahead of those of equal priority:
  // adding a 5 to 10, 5, 0 puts it right after the 10. The name is stored as a pointer, so the
  // text has to outlive the item. The head may change, so the caller must keep the returned one.
  callFunctionItem *item = PoolGetRecord<callFunctionItem>();
  item->name = name;
  item->func = func;
  item->priority = priority;
  callFunctionItem **link = &head;
  while (*link != nullptr && (*link)->priority > priority) link = &(*link)->next;
  item->next = *link;
  *link = item;
  return head;
}

callFunctionItem *RemoveFromCallList(const char *name, callFunctionItem *head, int *found) {
  if (found != nullptr) *found = 0;
  // Walking by the address of each link lets the first item be removed like any other, since the
  // head is just the first link. Only the first item with the name goes; if there is none, the
  // list comes back unchanged and found stays 0.
  for (callFunctionItem **link = &head; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) == 0) {
      callFunctionItem *item = *link;
      *link = item->next;
      PoolReturnRecord(item);
      if (found != nullptr) *found = 1;
      break;
    }
  }
  return head;
}

void DeallocateCallList(callFunctionItem *head) {
  while (head != nullptr) {
    callFunctionItem *next = head->next;
    PoolReturnRecord(head);
    head = next;
  }
}

int RegisterCleanupHook(const char *name, void (*func)(), int priority) {
  AtomData &atoms = Atoms();
  atoms.cleanupHooks = AddToCallList(name, priority, func, atoms.cleanupHooks);
  return 1;
}

int RegisterPeriodicHook(const char *name, void (*func)(), int priority) {
  AtomData &atoms = Atoms();
  atoms.periodicHooks = AddToCallList(name, priority, func, atoms.periodicHooks);
  return 1;
}

int RemoveCleanupHook(const char *name) {
  int found;
  AtomData &atoms = Atoms();
  atoms.cleanupHooks = RemoveFromCallList(name, atoms.cleanupHooks, &found);
  return found;
}

int RemovePeriodicHook(const char *name) {
  int found;
  AtomData &atoms = Atoms();
  atoms.periodicHooks = RemoveFromCallList(name, atoms.periodicHooks, &found);
  return found;
}

// ---------------------------------------------------------------- life cycle

void InitializeAtomTables() {
  AtomData &atoms = Atoms();
  atoms.symbolTable = NewTable<symbolHashNode>(SYMBOL_HASH_SIZE);
  atoms.floatBuckets = FLOAT_HASH_SIZE;
  atoms.floatAtoms = 0;
  atoms.floatTable = NewTable<floatHashNode>(atoms.floatBuckets);
  atoms.integerBuckets = INTEGER_HASH_SIZE;
  atoms.integerAtoms = 0;
  atoms.integerTable = NewTable<integerHashNode>(atoms.integerBuckets);
  atoms.bitmapTable = NewTable<bitMapHashNode>(BITMAP_HASH_SIZE);

  // The tables must exist before the first atom is interned. Each special atom is retained at
  // once, and this reference keeps the sweeps from freeing it while the engine holds its pointer.
  atoms.trueSymbol = InternSymbol("TRUE");
  RetainSymbol(atoms.trueSymbol);
  atoms.falseSymbol = InternSymbol("FALSE");
  RetainSymbol(atoms.falseSymbol);
  atoms.positiveInfinity = InternSymbol("+oo");
  RetainSymbol(atoms.positiveInfinity);
  atoms.negativeInfinity = InternSymbol("-oo");
  RetainSymbol(atoms.negativeInfinity);
  atoms.zeroInteger = InternInteger(0);
  RetainInteger(atoms.zeroInteger);
}

void TeardownAtomTables() {
  AtomData &atoms = Atoms();
  // The lists go first and the atoms after them with their tables, without regard to reference
  // counts, so no atom pointer may be used after this call.
  FreeEphemeralEntries(atoms.ephemeralSymbolList);
  FreeEphemeralEntries(atoms.ephemeralFloatList);
  FreeEphemeralEntries(atoms.ephemeralIntegerList);
  FreeEphemeralEntries(atoms.ephemeralBitMapList);
  atoms.ephemeralCount = 0;
  atoms.ephemeralBytes = 0;
  FreeTable(atoms.symbolTable, SYMBOL_HASH_SIZE, FreeSymbolNode);
  FreeTable(atoms.floatTable, atoms.floatBuckets, FreeFloatNode);
  FreeTable(atoms.integerTable, atoms.integerBuckets, FreeIntegerNode);
  FreeTable(atoms.bitmapTable, BITMAP_HASH_SIZE, FreeBitMapNode);
  DeallocateCallList(atoms.cleanupHooks);
  atoms.cleanupHooks = nullptr;
  DeallocateCallList(atoms.periodicHooks);
  atoms.periodicHooks = nullptr;
  atoms.trueSymbol = atoms.falseSymbol = atoms.positiveInfinity = atoms.negativeInfinity = nullptr;
  atoms.zeroInteger = nullptr;
}

// Finds the special atoms again in the tables now installed, for use after the tables were
// replaced. It only looks them up: nothing is created or retained, and a pointer becomes null if
// its table has no such atom.
void RefreshSpecialSymbols() {
  AtomData &atoms = Atoms();
  atoms.trueSymbol = LookupSymbol("TRUE");
  atoms.falseSymbol = LookupSymbol("FALSE");
  atoms.positiveInfinity = LookupSymbol("+oo");
  atoms.negativeInfinity = LookupSymbol("-oo");
  atoms.zeroInteger = LookupInteger(0);
}

symbolHashNode **GetSymbolTable() { return Atoms().symbolTable; }
// Replaces only the pointer: the previous table is not freed, and the cached special symbols keep
// pointing at its atoms until RefreshSpecialSymbols is called.
void SetSymbolTable(symbolHashNode **table) { Atoms().symbolTable = table; }
floatHashNode **GetFloatTable() { return Atoms().floatTable; }
// A table installed from outside has the fixed size.
template <typename Node> unsigned long CountAtoms(Node **table, unsigned long buckets) {
  // A null table counts as empty.
  unsigned long count = 0;
  for (unsigned long i = 0; table != nullptr && i < buckets; i++) {
    for (Node *node = table[i]; node != nullptr; node = node->next) count++;
  }
  return count;
}
void SetFloatTable(floatHashNode **table) {
  AtomData &atoms = Atoms();
  atoms.floatTable = table;
  atoms.floatBuckets = FLOAT_HASH_SIZE;
  // The count is needed for the growth test in InternFloat and the shrinking after a sweep; a
  // stale one would resize the new table at the wrong time.
  atoms.floatAtoms = CountAtoms(table, atoms.floatBuckets);
}
// The size changes when the table grows or shrinks, so a value read earlier must not be used after
// interning a float or after a cleanup.
unsigned long FloatTableSize() { return Atoms().floatBuckets; }
integerHashNode **GetIntegerTable() { return Atoms().integerTable; }
void SetIntegerTable(integerHashNode **table) {
  AtomData &atoms = Atoms();
  atoms.integerTable = table;
  atoms.integerBuckets = INTEGER_HASH_SIZE;
  atoms.integerAtoms = CountAtoms(table, atoms.integerBuckets);
}
unsigned long IntegerTableSize() { return Atoms().integerBuckets; }
bitMapHashNode **GetBitMapTable() { return Atoms().bitmapTable; }
void SetBitMapTable(bitMapHashNode **table) { Atoms().bitmapTable = table; }

// Integers keep no bucket to number: an image names them by value.
void NumberAtoms(bool setAll) {
  // From here until RestoreAtomBuckets the bucket fields may hold indices, so no sweep and no
  // symbol completion may run in between.
  AtomData &atoms = Atoms();
  NumberTable(atoms.symbolTable, SYMBOL_HASH_SIZE, setAll, 667);
  NumberTable(atoms.floatTable, atoms.floatBuckets, setAll, 668);
  NumberTable(atoms.bitmapTable, BITMAP_HASH_SIZE, setAll, 670);
}

void RestoreAtomBuckets() {
  AtomData &atoms = Atoms();
  RestoreBuckets(atoms.symbolTable, SYMBOL_HASH_SIZE);
  RestoreBuckets(atoms.floatTable, atoms.floatBuckets);
  RestoreBuckets(atoms.bitmapTable, BITMAP_HASH_SIZE);
}

// ---------------------------------------------------------------- completion

symbolHashNode *NextSymbolMatch(const char *text, size_t length, symbolHashNode *previous, bool anywhere,
                                size_t *commonPrefixLength) {
  symbolHashNode **table = Atoms().symbolTable;
  // The search keeps no state of its own: it goes on from the previous match, through the bucket
  // stored in it and then its link. The bucket fields must therefore hold real buckets, not the
  // indices of NumberAtoms.
  unsigned long bucket = previous != nullptr ? previous->bucket : 0;
  symbolHashNode *node = previous != nullptr ? previous->next : table[0];
  for (;;) {
    for (; node != nullptr; node = node->next) {
      // Symbols that start with a parenthesis and those still on the ephemeral list are not
      // offered as completions.
      if (node->contents[0] == '(' || node->onEphemeralList) continue;
      if (anywhere) {
        // An empty text matches nothing in this mode, and the common prefix length is left alone.
        if (text[0] != '\0' && std::strstr(node->contents, text) != nullptr) return node;
        continue;
      }
      // Comparing with the previous match is as good as comparing with the text, as that match
      // already begins with it. The smallest agreement between neighbours is also the prefix
      // common to all: for "de" the matches "defrule", "deffacts" and "delete" set the length to
      // 7, then 3, then 2. The caller has to pass the same length variable each time.
      size_t agreed = CommonPrefix(previous != nullptr ? previous->contents : text, node->contents);
      if (agreed >= length) {
        if (commonPrefixLength != nullptr) {
          if (previous == nullptr)
            *commonPrefixLength = std::strlen(node->contents);
          else if (agreed < *commonPrefixLength)
            *commonPrefixLength = agreed;
        }
        return node;
      }
    }
    if (++bucket >= static_cast<unsigned long>(SYMBOL_HASH_SIZE)) return nullptr;
    node = table[bucket];
  }
}

symbolMatch *CollectSymbolMatches(const char *prefix, unsigned *matchCount, size_t *commonPrefixLength) {
  symbolMatch *list = nullptr;
  unsigned count = 0;
  size_t length = std::strlen(prefix);
  // Each match is passed back in as the starting point for the next. New entries go to the front,
  // so the list is in reverse table order; callers may take the shared prefix from any entry.
  // Without a match the list is null and the common length is not written.
  for (symbolHashNode *node = NextSymbolMatch(prefix, length, nullptr, false, commonPrefixLength); node != nullptr;
       node = NextSymbolMatch(prefix, length, node, false, commonPrefixLength)) {
    symbolMatch *entry = PoolGetRecord<symbolMatch>();
    entry->match = node;
    entry->next = list;
    list = entry;
    count++;
  }
  if (matchCount != nullptr) *matchCount = count;
  return list;
}

// Returns only the entries; the symbols belong to the symbol table.
void FreeSymbolMatches(symbolMatch *list) {
  while (list != nullptr) {
    symbolMatch *next = list->next;
    PoolReturnRecord(list);
    list = next;
  }
}

// ---------------------------------------------------------------- misc

long AtomHashValue(int type, void *value, unsigned long range) {
  // Symbols, strings and instance names go through one hash, so equal texts give equal results
  // whatever their type. An unknown type is reported and gives -1, which a caller must not use as
  // a bucket.
  switch (type) {
  case FLOAT:
    return static_cast<long>(HashFloatValue(ValueToDouble(value), range));
  case INTEGER:
    return static_cast<long>(HashIntegerValue(ValueToInteger(value), range));
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
    return static_cast<long>(HashSymbolText(ValueToString(value), range));
  case MULTIFIELD:
    return static_cast<long>(HashMultifieldValue(static_cast<multifield *>(value), range) % range);
  case EXTERNAL_ADDRESS:
  case FACT_ADDRESS:
  case INSTANCE_ADDRESS:
    // Addresses are taken unsigned so that the result always lies in range.
    return static_cast<long>(reinterpret_cast<uintptr_t>(value) % range);
  default:
    ReportSystemError(Tag::UTILITY, 1);
    return -1;
  }
}

symbolHashNode *TrueSymbol() { return Atoms().trueSymbol; }
symbolHashNode *FalseSymbol() { return Atoms().falseSymbol; }
symbolHashNode *PositiveInfinitySymbol() { return Atoms().positiveInfinity; }
symbolHashNode *NegativeInfinitySymbol() { return Atoms().negativeInfinity; }
integerHashNode *ZeroInteger() { return Atoms().zeroInteger; }
