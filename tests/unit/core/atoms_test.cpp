// Unit tests of the atom tables: hash functions, interning, reference
// counting, ephemeral collection, hook lists, numbering and completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/engine.h"
#include "core/values.h"

namespace {

// Exercises the tables that hold equal symbols, floats, integers and bit maps as one shared node,
// and the counts and depths that decide how long a node lives. The typical test sets an evaluation
// depth, interns values, runs a cleanup and looks the values up again, where null means that the
// node was collected. Retaining keeps a node through cleanups, and the release that brings its
// count to zero lists it for collection again. Further groups check hash results, table resizing,
// hook order, numbering and completion, and the death tests expect a misused atom to end the
// process.
class AtomsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = CreateEngine(); }
  void TearDown() override { DestroyEngine(engine_); }

  // Writes the depth directly, which stands in for really nested evaluations.
  static void SetDepth(int depth) { CurrentEngine().evaluation.evaluationDepth = depth; }
  static AtomData &Atoms() { return CurrentEngine().atoms; }

  Engine *engine_ = nullptr;
};

// Shared by all tests that capture errors, so it has to be cleared before use.
std::string errorText;
int AnswersErrorChannel(const char *logicalName) { return std::strcmp(logicalName, "werror") == 0; }
int CaptureError(const char *, const char *text) {
  errorText += text;
  return 1;
}
// Writes to the real stderr, because a death test matches its pattern against what the child
// process prints there.
int PrintToStderr(const char *, const char *text) {
  std::fputs(text, stderr);
  return 1;
}

// Expected values worked by hand: the text's 4-byte little-endian words
// plus the tail bytes packed low-first, modulo the range.
TEST(AtomHashTest, SymbolTextHash) {
  // The range 4294967295 exceeds the sums it is used with, so those rows show the raw sum before
  // any modulo; the small ranges then check the reduction.
  struct Case {
    const char *text;
    unsigned long range;
    unsigned long expected;
  };
  const Case cases[] = {
      {"", 1013, 0},
      {"abc", 4294967295ul, 0x636261},            // tail word only
      {"abc", 1013, 672},                          // 6513249 % 1013
      {"abcd", 4294967295ul, 0x64636261},          // one full word, no tail
      {"abcd", 1013, 789},                         // 1684234849 % 1013
      {"abcdefg", 1013, 240},                      // (0x64636261 + 0x676665) % 1013
      {"FOO", 1013, 948},                          // 0x4F4F46 % 1013
      {"\xff\xff\xff\xff\xff\xff\xff\xff", 1000003, 954412},  // two words wrap to 0xFFFFFFFE
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HashSymbolText(c.text, c.range), c.expected);
  }
}

TEST(AtomHashTest, FloatIntegerAndBitMapHashes) {
  EXPECT_EQ(HashFloatValue(0.1, 503), 215u);  // low word 0x9999999A
  EXPECT_EQ(HashFloatValue(1.5, 503), 0u);    // 0x3FF8000000000000: low word 0
  // The two zeros compare equal and must share a node, so they have to hash alike as well.
  EXPECT_EQ(HashFloatValue(-0.0, 503), HashFloatValue(0.0, 503));

  struct IntCase {
    int32_t value;
    unsigned long expected;
  };
  // The sign is dropped before the modulo: 170 and -170 both give 170 - 167 = 3. The magnitude of
  // INT32_MIN, 2147483648, does not fit an int32_t, so it needs a wider or unsigned type.
  for (IntCase c : {IntCase{5, 5}, IntCase{170, 3}, IntCase{-170, 3}, IntCase{-5, 5}, IntCase{INT32_MIN, 2147483648 % 167}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HashIntegerValue(c.value, 167), c.expected);
  }

  // Six bytes make one full word and two tail bytes. Both tail bytes have their top bit set, so
  // the result shows whether they are added as signed values.
  const char bytes[] = {1, 2, 3, 4, static_cast<char>(0xFF), static_cast<char>(0x80)};
  // 0x04030201 + (-1) + (-128), modulo 167.
  EXPECT_EQ(HashBitMapBytes(bytes, 167, 6), 13u);
  // A lone byte 0xFF is added as -1: 0xFFFFFFFF % 167.
  EXPECT_EQ(HashBitMapBytes(bytes + 4, 167, 1), 6u);
  EXPECT_EQ(HashBitMapBytes(bytes, 167, 0), 0u);
}

TEST_F(AtomsTest, EqualValuesAreOneNode) {
  symbolHashNode *foo = InternSymbol("FOO");
  EXPECT_EQ(InternSymbol("FOO"), foo);
  EXPECT_EQ(LookupSymbol("FOO"), foo);
  EXPECT_NE(InternSymbol("FOo"), foo);
  EXPECT_EQ(LookupSymbol("never-interned"), nullptr);
  EXPECT_STREQ(foo->contents, "FOO");
  EXPECT_EQ(foo->bucket, HashSymbolText("FOO", SYMBOL_HASH_SIZE));

  floatHashNode *zero = InternFloat(0.0);
  // Negative zero finds the node made for positive zero, so the sign of whichever came first is
  // the one that stays.
  EXPECT_EQ(InternFloat(-0.0), zero);
  EXPECT_EQ(ValueToDouble(zero), 0.0);
  EXPECT_FALSE(std::signbit(ValueToDouble(zero))) << "the first zero interned is kept";
  EXPECT_NE(InternFloat(0.1), zero);

  integerHashNode *seven = InternInteger(7);
  EXPECT_EQ(InternInteger(7), seven);
  EXPECT_EQ(LookupInteger(7), seven);
  EXPECT_EQ(LookupInteger(-7), nullptr);
  // 7 and 174 share a bucket (167 buckets) and stay distinct.
  integerHashNode *other = InternInteger(174);
  // 174 is 167 + 7, so both numbers hash to 7 and only a comparison of the contents tells them
  // apart.
  EXPECT_NE(other, seven);
  EXPECT_EQ(ValueToInteger(other), 174);
  EXPECT_EQ(LookupInteger(7), seven);

  const char bits[] = {1, 0, 2};
  bitMapHashNode *map = InternBitMap(bits, 3);
  EXPECT_EQ(InternBitMap(bits, 3), map);
  EXPECT_NE(InternBitMap(bits, 2), map) << "equal prefix, different length";
  EXPECT_EQ(map->size, 3);
  EXPECT_EQ(std::memcmp(ValueToBitMap(map), bits, 3), 0);
  EXPECT_NE(ValueToBitMap(map), bits) << "the bytes are copied";
}

TEST_F(AtomsTest, SpecialAtomsSurviveEveryCollection) {
  symbolHashNode *specials[] = {TrueSymbol(), FalseSymbol(), PositiveInfinitySymbol(), NegativeInfinitySymbol()};
  const char *texts[] = {"TRUE", "FALSE", "+oo", "-oo"};
  // With true as first argument the sweep ignores depth; false as second means that it does not
  // wait for enough garbage.
  PeriodicCleanup(true, false);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(texts[i]);
    ASSERT_NE(specials[i], nullptr);
    EXPECT_EQ(LookupSymbol(texts[i]), specials[i]);
    EXPECT_GT(specials[i]->count, 0);
  }
  EXPECT_EQ(LookupInteger(0), ZeroInteger());
  EXPECT_EQ(ValueToInteger(ZeroInteger()), 0);

  // Only the cached pointers are cleared, not the atoms, so the refresh must find the same nodes
  // again instead of making new ones.
  Atoms().trueSymbol = nullptr;
  Atoms().zeroInteger = nullptr;
  RefreshSpecialSymbols();
  EXPECT_EQ(TrueSymbol(), specials[0]);
  EXPECT_EQ(ZeroInteger(), LookupInteger(0));
}

TEST_F(AtomsTest, NewAtomLivesUntilACleanupBelowItsDepth) {
  PeriodicCleanup(true, false);  // drops the counted start-up atoms from the lists
  SetDepth(2);
  InternSymbol("deep-symbol");
  InternInteger(4242);
  // Taken after interning, so it includes the two new atoms.
  unsigned long listed = Atoms().ephemeralCount;

  PeriodicCleanup(false, false);  // at its own depth: kept
  EXPECT_NE(LookupSymbol("deep-symbol"), nullptr);
  EXPECT_NE(LookupInteger(4242), nullptr);
  EXPECT_EQ(Atoms().ephemeralCount, listed);

  SetDepth(1);
  // Depth 1 lies below the 2 at which both atoms were made, so this sweep frees them and the
  // listed count drops by two.
  PeriodicCleanup(false, false);
  EXPECT_EQ(LookupSymbol("deep-symbol"), nullptr);
  EXPECT_EQ(LookupInteger(4242), nullptr);
  EXPECT_EQ(Atoms().ephemeralCount, listed - 2);
  SetDepth(0);
}

TEST_F(AtomsTest, CleanupOfAllDepthsFreesUnreferencedAtomsOfEveryKind) {
  PeriodicCleanup(true, false);
  unsigned long baseCount = Atoms().ephemeralCount;
  unsigned long baseBytes = Atoms().ephemeralBytes;
  InternSymbol("loose");
  InternFloat(2.75);
  InternInteger(99);
  const char bits[] = {7, 7};
  InternBitMap(bits, 2);
  // symbol 20+10+8, float 24+8, integer 20+8, bitmap 24+4+8
  EXPECT_EQ(Atoms().ephemeralCount, baseCount + 4);
  EXPECT_EQ(Atoms().ephemeralBytes, baseBytes + 38 + 32 + 28 + 36);

  PeriodicCleanup(false, false);  // depth 0 is not below depth 0
  EXPECT_NE(LookupSymbol("loose"), nullptr);

  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("loose"), nullptr);
  EXPECT_EQ(LookupInteger(99), nullptr);
  EXPECT_EQ(Atoms().ephemeralCount, baseCount);
  EXPECT_EQ(Atoms().ephemeralBytes, baseBytes);
  EXPECT_EQ(CurrentEngine().evaluation.evaluationDepth, 0) << "depth restored";
}

// Many distinct numbers: the number tables grow, every node stays findable
// in the bucket its hash names, and collected nodes leave the count.
TEST_F(AtomsTest, NumberTablesGrowAndStayConsistent) {
  const int32_t kCount = 5000;
  std::vector<integerHashNode *> integers;
  std::vector<floatHashNode *> floats;
  for (int32_t i = 0; i < kCount; i++) {
    integers.push_back(InternInteger(i * 7 - 9000));
    // The added count holds the node through the checks below, where the pointers stored here are
    // compared with fresh lookups.
    RetainInteger(integers.back());
    floats.push_back(InternFloat(i * 0.5 + 0.25));
    RetainFloat(floats.back());
  }
  EXPECT_GT(IntegerTableSize(), static_cast<unsigned long>(INTEGER_HASH_SIZE));
  EXPECT_GT(FloatTableSize(), static_cast<unsigned long>(FLOAT_HASH_SIZE));
  // Growth keeps the average chain at two nodes or fewer.
  EXPECT_LE(Atoms().integerAtoms, 2 * IntegerTableSize());
  for (int32_t i = 0; i < kCount; i++) {
    EXPECT_EQ(LookupInteger(i * 7 - 9000), integers[i]);
    EXPECT_EQ(InternFloat(i * 0.5 + 0.25), floats[i]);
  }
  // Counts the nodes reachable through the buckets. Equality with the stored total shows that the
  // growth neither lost a node nor linked one twice.
  unsigned long walked = 0;
  for (unsigned long b = 0; b < IntegerTableSize(); b++) {
    for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next) {
      // The bucket is worked out from the contents and the current table size, so a node left in
      // its old chain would fail here.
      EXPECT_EQ(HashIntegerValue(n->contents, IntegerTableSize()), b);
      walked++;
    }
  }
  EXPECT_EQ(walked, Atoms().integerAtoms);
  // Floats keep their bucket in the node: the rehash brought it up to date.
  walked = 0;
  for (unsigned long b = 0; b < FloatTableSize(); b++) {
    for (floatHashNode *n = GetFloatTable()[b]; n != nullptr; n = n->next) {
      EXPECT_EQ(n->bucket, b);
      EXPECT_EQ(HashFloatValue(n->contents, FloatTableSize()), b);
      walked++;
    }
  }
  EXPECT_EQ(walked, Atoms().floatAtoms);

  for (integerHashNode *n : integers) ReleaseInteger(n);
  for (floatHashNode *n : floats) ReleaseFloat(n);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupInteger(7 - 9000), nullptr);
  EXPECT_LT(Atoms().integerAtoms, static_cast<unsigned long>(kCount));
  // Interning must still work after the mass collection has unlinked thousands of nodes.
  EXPECT_EQ(InternInteger(123456)->contents, 123456);
}

// Once most numbers are gone a grown table goes back down to the sizes it
// grew through, and whatever is left is still found in its bucket.
TEST_F(AtomsTest, NumberTablesShrinkWhenTheirAtomsAreGone) {
  const int32_t kCount = 20000;
  std::vector<integerHashNode *> integers;
  std::vector<floatHashNode *> floats;
  for (int32_t i = 0; i < kCount; i++) {
    integers.push_back(InternInteger(i * 3 + 11));
    RetainInteger(integers.back());
    floats.push_back(InternFloat(i * 1.37 + 0.1));
    RetainFloat(floats.back());
  }
  const unsigned long grownIntegers = IntegerTableSize();
  const unsigned long grownFloats = FloatTableSize();
  // Checks both tables after each resize: nodes stand in the bucket their hash names, the integer
  // total agrees with the walk, and the average integer chain stays within two.
  auto consistent = [&]() {
    unsigned long walked = 0;
    for (unsigned long b = 0; b < IntegerTableSize(); b++) {
      for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next) {
        EXPECT_EQ(HashIntegerValue(n->contents, IntegerTableSize()), b);
        walked++;
      }
    }
    EXPECT_EQ(walked, Atoms().integerAtoms);
    EXPECT_LE(Atoms().integerAtoms, 2 * IntegerTableSize());
    for (unsigned long b = 0; b < FloatTableSize(); b++) {
      for (floatHashNode *n = GetFloatTable()[b]; n != nullptr; n = n->next) EXPECT_EQ(n->bucket, b);
    }
  };
  // Keeping every fourth leaves fewer than one atom in two buckets: the
  // table goes down at least one size.
  for (int32_t i = 0; i < kCount; i++) {
    // Keeps 5000 of 20000. Growing by 2n+1 from 167 reaches 10751 buckets, so fewer than half as
    // many atoms as buckets remain.
    if (i % 4 != 0) ReleaseInteger(integers[i]);
  }
  PeriodicCleanup(true, false);
  consistent();
  EXPECT_LT(IntegerTableSize(), grownIntegers);
  for (int32_t i = 0; i < kCount; i += 4) EXPECT_EQ(LookupInteger(i * 3 + 11), integers[i]);
  // Keeping every thousandth: both tables go back to their first size.
  for (int32_t i = 0; i < kCount; i += 4) {
    // Only the multiples of 1000 stay, 20 of each kind, which is far too few for anything but the
    // first size.
    if (i % 1000 != 0) ReleaseInteger(integers[i]);
  }
  for (int32_t i = 0; i < kCount; i++) {
    if (i % 1000 != 0) ReleaseFloat(floats[i]);
  }
  PeriodicCleanup(true, false);
  consistent();
  EXPECT_EQ(IntegerTableSize(), static_cast<unsigned long>(INTEGER_HASH_SIZE));
  EXPECT_EQ(FloatTableSize(), static_cast<unsigned long>(FLOAT_HASH_SIZE));
  EXPECT_LT(FloatTableSize(), grownFloats);
  for (int32_t i = 0; i < kCount; i += 1000) {
    EXPECT_EQ(LookupInteger(i * 3 + 11), integers[i]);
    EXPECT_EQ(InternFloat(i * 1.37 + 0.1), floats[i]);
  }
  // The number 23 belongs to index 4, which survived the first thinning but not the second.
  EXPECT_EQ(LookupInteger(4 * 3 + 11), nullptr);
  // Growing again from there works as from the start.
  for (int32_t i = 0; i < kCount; i++) RetainInteger(InternInteger(-i - 1));
  consistent();
  // The 20 kept integers barely add to the 20000 new ones, so the same growth steps lead to the
  // same size.
  EXPECT_EQ(IntegerTableSize(), grownIntegers);
}

TEST_F(AtomsTest, RetainedAtomsLeaveTheListAndReturnWhenReleased) {
  symbolHashNode *kept = InternSymbol("kept");
  // Retained twice so that the first release below leaves a count of one, which must still protect
  // the atom.
  RetainSymbol(kept);
  RetainSymbol(kept);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("kept"), kept);
  EXPECT_EQ(kept->onEphemeralList, 0u) << "a counted atom is dropped from the list";

  ReleaseSymbol(kept);
  // A release that leaves the count above zero does not list the atom; only reaching zero does.
  EXPECT_EQ(kept->onEphemeralList, 0u);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("kept"), kept);

  unsigned long before = Atoms().ephemeralCount;
  ReleaseSymbol(kept);  // count 0: listed again
  EXPECT_EQ(kept->onEphemeralList, 1u);
  EXPECT_EQ(Atoms().ephemeralCount, before + 1);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("kept"), nullptr);

  // A retain/release pair before any sweep does not list the atom twice.
  floatHashNode *f = InternFloat(8.5);
  before = Atoms().ephemeralCount;
  // The float is still listed from its creation, so the release must notice this and not add a
  // second entry.
  RetainFloat(f);
  ReleaseFloat(f);
  EXPECT_EQ(Atoms().ephemeralCount, before);
  PeriodicCleanup(true, false);
  EXPECT_EQ(Atoms().ephemeralCount, before - 1);
}

// The depth an atom is made at, or lowered to when an evaluation at a
// smaller depth is handed it, is the first depth whose cleanups leave it.
// A lowering while the atom is counted still holds once it is released.
TEST_F(AtomsTest, AtomDepthDecidesTheCleanupThatFreesIt) {
  // One life of an atom. In "handed down" it is made at depth 3 and passed to depth 1, so a
  // cleanup at 1 leaves it and one at 0 frees it. In "counted, then released deeper" the release
  // at depth 4 does not raise the depth of 1. The row with 70000 gives results that fit a stored
  // depth of 32767: a cleanup at 69999 keeps the atom, one at 32766 frees it.
  struct Case {
    const char *name;
    int made;
    int handedTo;  // -2: never handed down
    bool countedMeanwhile;
    int releasedAt;
    int keptAt;
    int freedAt;  // -2: no cleanup frees it
  };
  const Case cases[] = {
      {"made deep", 3, -2, false, 3, 3, 2},
      {"handed down", 3, 1, false, 3, 1, 0},
      {"handed down while counted", 3, 1, true, 4, 1, 0},
      {"counted, then released deeper", 1, -2, true, 4, 1, 0},
      {"made at the top", 0, -2, false, 0, 0, -1},
      {"made during a cleanup of all depths", -1, -2, false, -1, -1, -2},
      {"deeper than a depth can say", 70000, -2, false, 70000, 69999, 32766},
  };
  PeriodicCleanup(true, false);
  int32_t value = 5000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new value for each row, so a lookup cannot find an atom left by an earlier one.
    value++;
    SetDepth(c.made);
    integerHashNode *number = InternInteger(value);
    symbolHashNode *symbol = InternSymbol(("depth-" + std::to_string(value)).c_str());
    if (c.countedMeanwhile) {
      RetainInteger(number);
      RetainSymbol(symbol);
      // This sweep takes the counted atoms off the ephemeral list, so the lowering that follows
      // reaches them while they are unlisted.
      CollectEphemeralAtoms();
      EXPECT_EQ(number->onEphemeralList, 0u);
    }
    if (c.handedTo != -2) {
      SetDepth(c.handedTo);
      // Handing a value to the current, smaller depth lowers the atom's own depth to it.
      PropagateAtom(INTEGER, number);
      PropagateAtom(SYMBOL, symbol);
    }
    if (c.countedMeanwhile) {
      SetDepth(c.releasedAt);
      ReleaseInteger(number);
      ReleaseSymbol(symbol);
    }
    SetDepth(c.keptAt);
    CollectEphemeralAtoms();
    EXPECT_EQ(LookupInteger(value), number);
    EXPECT_EQ(ValueToInteger(number), value) << "the depth leaves the value and the chain alone";
    EXPECT_EQ(LookupSymbol(symbol->contents), symbol);
    if (c.freedAt != -2) {
      SetDepth(c.freedAt);
      CollectEphemeralAtoms();
      EXPECT_EQ(LookupInteger(value), nullptr);
      // The text is built anew because the symbol node has been freed and its contents may no
      // longer be read.
      EXPECT_EQ(LookupSymbol(("depth-" + std::to_string(value)).c_str()), nullptr);
    }
  }
  SetDepth(0);
}

// The depth rides on the node's own link: taking a node out of the middle of
// a chain relinks its neighbour without handing it the node's depth.
TEST_F(AtomsTest, UnlinkingANodeLeavesItsNeighboursDepth) {
  PeriodicCleanup(true, false);
  // The shared bucket holds only for 167 buckets: 174 and 7 would part in a larger table.
  ASSERT_EQ(IntegerTableSize(), static_cast<unsigned long>(INTEGER_HASH_SIZE));
  integerHashNode *shallow = InternInteger(7);  // 7 and 174 share a bucket
  SetDepth(5);
  integerHashNode *deep = InternInteger(174);
  // New nodes go to the end of their chain, so the deep node hangs behind the shallow one.
  ASSERT_EQ(shallow->next, deep);
  SetDepth(1);
  // Depth 1 lies between the two atoms' depths, so the node made at 5 goes while the one made at 0
  // stays.
  PeriodicCleanup(false, false);
  EXPECT_EQ(LookupInteger(174), nullptr);
  EXPECT_EQ(LookupInteger(7), shallow);
  EXPECT_EQ(shallow->next, nullptr);
  SetDepth(0);
  PeriodicCleanup(false, false);
  EXPECT_EQ(LookupInteger(7), shallow) << "made at depth 0: only a cleanup of all depths frees it";
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupInteger(7), nullptr);
}

// A rehash keeps the order of each chain: nodes that meet in a new chain
// stand in the order the old table was read in.
TEST_F(AtomsTest, RehashKeepsTheOrderOfEachChain) {
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    const unsigned long buckets = IntegerTableSize();
    // Twelve values from as many old chains meet in one new chain; others
    // fill the table up to its growth.
    const int32_t grownSize = static_cast<int32_t>(2 * buckets + 1);
    // The step equals the grown size, so all twelve values meet in one new bucket. In the first
    // round the size goes from 167 to 335: 5, 340 and 675 all leave 5 modulo 335, but 5, 6 and 7
    // modulo 167.
    for (int32_t j = 0; j < 12; j++) RetainInteger(InternInteger(5 + round + j * grownSize));
    // Stops at exactly two atoms per bucket, the fullest state that does not yet grow the table.
    for (int32_t filler = 50000000 + round * 1000000; Atoms().integerAtoms < 2 * buckets; filler++)
      RetainInteger(InternInteger(filler));
    // Records the nodes in bucket order, then chain order, just before the growth.
    std::vector<integerHashNode *> readOrder;
    for (unsigned long b = 0; b < buckets; b++) {
      for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next) readOrder.push_back(n);
    }
    // One more atom crosses the limit and starts the growth. It is missing from readOrder, so the
    // walk below treats it apart.
    integerHashNode *trigger = InternInteger(-7 - round);
    RetainInteger(trigger);
    ASSERT_EQ(IntegerTableSize(), 2 * buckets + 1);
    unsigned long walked = 0, longest = 0;
    for (unsigned long b = 0; b < IntegerTableSize(); b++) {
      long last = -1;
      unsigned long length = 0;
      for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next, length++) {
        walked++;
        if (n == trigger) {
          EXPECT_EQ(n->next, nullptr) << "a new node ends its chain";
          continue;
        }
        // The node's place in the old reading order. Places must rise along each new chain; a
        // rehash that pushed nodes on at the front would make them fall.
        long at = std::find(readOrder.begin(), readOrder.end(), n) - readOrder.begin();
        ASSERT_LT(at, static_cast<long>(readOrder.size()));
        EXPECT_GT(at, last) << "bucket " << b;
        last = at;
      }
      longest = std::max(longest, length);
    }
    // The extra one is the trigger, added after readOrder was taken.
    EXPECT_EQ(walked, readOrder.size() + 1);
    EXPECT_GE(longest, 12u) << "the fixture has a chain whose order can go wrong";
  }
}

// Counts share their word with the flags; the largest count is reached
// without touching them.
TEST_F(AtomsTest, CountsReachTheirLargestValue) {
  integerHashNode *n = InternInteger(77);
  // Set directly, since reaching the limit through real retains would take too many calls.
  n->count = kMaximumAtomCount - 1;
  RetainInteger(n);
  EXPECT_EQ(n->count, kMaximumAtomCount);
  // The atom was never swept, so it is still listed; a count spilling into the neighbouring bits
  // would change this flag or needed.
  EXPECT_EQ(n->onEphemeralList, 1u);
  EXPECT_EQ(n->needed, 0u);
  ReleaseInteger(n);
  EXPECT_EQ(n->count, kMaximumAtomCount - 1);
  // Brought back to a count that the release can take to zero, so the cleanup can free the atom
  // normally.
  n->count = 1;
  ReleaseInteger(n);
  EXPECT_EQ(n->count, 0);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupInteger(77), nullptr);
}

TEST_F(AtomsTest, HeuristicCleanupWaitsForEnoughGarbage) {
  PeriodicCleanup(true, false);
  SetDepth(1);
  PeriodicCleanup(false, false);  // sets the last cleanup depth to 1
  SetDepth(2);
  InternSymbol("few");
  SetDepth(1);
  // With true as second argument the sweep is skipped while little is listed, although the symbol
  // made at depth 2 could be freed from depth 1.
  PeriodicCleanup(false, true);
  EXPECT_NE(LookupSymbol("few"), nullptr) << "too little garbage for a pass";

  SetDepth(2);
  char text[32];
  // A thousand more symbols carry the listed atoms past the limit, so the next call of the same
  // kind does sweep and takes "few" with it.
  for (int i = 0; i < 1000; i++) {
    std::snprintf(text, sizeof text, "garbage-%d", i);
    InternSymbol(text);
  }
  SetDepth(1);
  PeriodicCleanup(false, true);
  EXPECT_EQ(LookupSymbol("few"), nullptr);
  EXPECT_EQ(LookupSymbol("garbage-999"), nullptr);
  EXPECT_EQ(Atoms().lastCleanupDepth, 1);
  // The sweep moves the limit to at least 1000 above what is left, so the next one waits for new
  // garbage.
  EXPECT_GE(Atoms().ephemeralCountLimit, Atoms().ephemeralCount + 1000);
  SetDepth(0);
}

// A global, because the hooks take no arguments and have no other place to leave their trace.
std::vector<std::string> hookLog;
void HookA() { hookLog.push_back("a"); }
void HookB() { hookLog.push_back("b"); }
void HookC() { hookLog.push_back("c"); }

TEST_F(AtomsTest, HookListsRunByPriorityNewestFirstAmongEquals) {
  hookLog.clear();
  EXPECT_EQ(RegisterCleanupHook("a", HookA, 10), 1);
  EXPECT_EQ(RegisterCleanupHook("b", HookB, 20), 1);
  EXPECT_EQ(RegisterCleanupHook("c", HookC, 10), 1);
  // The periodic hooks form a list of their own, so the name "a" can be used again.
  EXPECT_EQ(RegisterPeriodicHook("a", HookA, 0), 1);

  PeriodicCleanup(false, false);
  // The periodic hook comes first. Then the cleanup hooks follow by priority: b with 20, then c
  // before a, both with 10, since c was added later.
  EXPECT_EQ(hookLog, (std::vector<std::string>{"a", "b", "c", "a"}));

  hookLog.clear();
  PeriodicCleanup(false, true);  // no collecting pass: only the periodic hook
  EXPECT_EQ(hookLog, (std::vector<std::string>{"a"}));

  EXPECT_EQ(RemoveCleanupHook("c"), 1);
  EXPECT_EQ(RemoveCleanupHook("c"), 0);
  EXPECT_EQ(RemovePeriodicHook("a"), 1);
  EXPECT_EQ(RemovePeriodicHook("zz"), 0);
  hookLog.clear();
  PeriodicCleanup(false, false);
  EXPECT_EQ(hookLog, (std::vector<std::string>{"b", "a"}));
}

// Both list functions return the head, which may have changed, so the caller must store the result
// each time.
TEST_F(AtomsTest, CallListInsertionAndRemoval) {
  callFunctionItem *list = nullptr;
  list = AddToCallList("low", -5, HookA, list);
  list = AddToCallList("high", 50, HookB, list);
  list = AddToCallList("mid1", 0, HookA, list);
  list = AddToCallList("mid2", 0, HookC, list);
  std::vector<std::string> names;
  for (callFunctionItem *i = list; i != nullptr; i = i->next) names.push_back(i->name);
  EXPECT_EQ(names, (std::vector<std::string>{"high", "mid2", "mid1", "low"}));

  int found = -1;
  // Removing the first entry is the case in which the returned head differs from the one passed
  // in.
  list = RemoveFromCallList("high", list, &found);
  EXPECT_EQ(found, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "mid2");
  list = RemoveFromCallList("absent", list, &found);
  EXPECT_EQ(found, 0);
  DeallocateCallList(list);
}

TEST_F(AtomsTest, NumberingAndRestoringBuckets) {
  symbolHashNode *a = InternSymbol("numbered-a");
  symbolHashNode *b = InternSymbol("numbered-b");
  InternFloat(6.5);
  // Marks the two symbols for numbering; atoms without the mark are passed over when NumberAtoms
  // receives false.
  a->needed = 1;
  b->needed = 1;
  NumberAtoms(false);
  // Needed symbols are numbered 0, 1, ... in table order.
  std::vector<unsigned> indices;
  for (int i = 0; i < SYMBOL_HASH_SIZE; i++) {
    for (symbolHashNode *n = GetSymbolTable()[i]; n != nullptr; n = n->next) {
      // Numbering overwrites the bucket field, so until the restore it holds an index and not the
      // node's place in the table.
      if (n->needed) indices.push_back(n->bucket);
    }
  }
  EXPECT_EQ(indices, (std::vector<unsigned>{0, 1}));

  NumberAtoms(true);
  unsigned expected = 0;
  for (int i = 0; i < SYMBOL_HASH_SIZE; i++) {
    // With true every symbol gets a number, marked or not, and the numbers rise without gaps in
    // table order.
    for (symbolHashNode *n = GetSymbolTable()[i]; n != nullptr; n = n->next) EXPECT_EQ(n->bucket, expected++);
  }
  floatHashNode *firstFloat = nullptr;
  for (unsigned long i = 0; firstFloat == nullptr && i < FloatTableSize(); i++) firstFloat = GetFloatTable()[i];
  ASSERT_NE(firstFloat, nullptr);
  EXPECT_EQ(firstFloat->bucket, 0u) << "each table numbers from 0";

  RestoreAtomBuckets();
  // The restore works the bucket out again from the contents, undoing the numbering.
  EXPECT_EQ(a->bucket, HashSymbolText("numbered-a", SYMBOL_HASH_SIZE));
  EXPECT_EQ(b->bucket, HashSymbolText("numbered-b", SYMBOL_HASH_SIZE));
  EXPECT_EQ(firstFloat->bucket, HashFloatValue(firstFloat->contents, FloatTableSize()));
  EXPECT_EQ(LookupSymbol("numbered-a"), a);
}

TEST_F(AtomsTest, AtomHashValueCoversEveryAtomicKind) {
  EXPECT_EQ(AtomHashValue(SYMBOL, InternSymbol("abc"), 1013), 672);
  EXPECT_EQ(AtomHashValue(STRING, InternSymbol("abc"), 1013), 672);
  EXPECT_EQ(AtomHashValue(INTEGER, InternInteger(-170), 167), 3);
  EXPECT_EQ(AtomHashValue(FLOAT, InternFloat(0.1), 503), 215);
  int anchor = 0;
  // The address of a local variable differs between runs, so only the range of the result can be
  // checked.
  long address = AtomHashValue(EXTERNAL_ADDRESS, &anchor, 97);
  EXPECT_GE(address, 0);
  EXPECT_LT(address, 97);

  errorText.clear();
  RegisterRouter("capture-werror", 100, AnswersErrorChannel, CaptureError, nullptr, nullptr, nullptr);
  // A function call is no atomic kind: the answer is -1 and the error text goes to the captured
  // channel.
  EXPECT_EQ(AtomHashValue(FCALL, nullptr, 10), -1);  // reported, not fatal
  EXPECT_NE(errorText.find("ID = UTILITY1\n"), std::string::npos) << errorText;
  RemoveRouter("capture-werror");
}

// Symbols become visible to completion once they are counted and swept.
void MakeKnown(const char *text) {
  RetainSymbol(InternSymbol(text));
}

TEST_F(AtomsTest, SymbolCompletion) {
  // The symbol that begins with a parenthesis is there to show that it is never offered, even for
  // a prefix that matches it.
  for (const char *text : {"defrule", "deffacts", "defglobal", "defglobals", "(defhidden"}) MakeKnown(text);
  InternSymbol("defephemeral");  // still listed as ephemeral: not offered
  CollectEphemeralAtoms();

  struct Case {
    const char *prefix;
    unsigned matches;
    size_t common;
  };
  const Case cases[] = {
      {"def", 4, 3},          // defrule, deffacts, defglobal, defglobals
      {"defr", 1, 7},         // the whole of "defrule"
      {"defg", 2, 9},         // "defglobal"
      {"(def", 0, 0},
      {"zzz", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix);
    // Starts at a wrong value, so a search without matches must write the zero itself.
    unsigned count = 99;
    size_t common = 0;
    symbolMatch *list = CollectSymbolMatches(c.prefix, &count, &common);
    EXPECT_EQ(count, c.matches);
    // Without matches the common length has no meaning. With "defg" the candidates defglobal and
    // defglobals agree on nine characters.
    if (c.matches > 0) {
      EXPECT_EQ(common, c.common);
    }
    unsigned listed = 0;
    for (symbolMatch *m = list; m != nullptr; m = m->next, listed++) {
      EXPECT_EQ(std::strncmp(m->match->contents, c.prefix, std::strlen(c.prefix)), 0);
    }
    EXPECT_EQ(listed, c.matches);
    FreeSymbolMatches(list);
  }

  // Anywhere: the text may occur inside the symbol.
  std::vector<std::string> found;
  // Each call continues after the symbol passed in, and null starts the search; the order is that
  // of the table, so the results are sorted before comparing.
  for (symbolHashNode *n = NextSymbolMatch("glob", 4, nullptr, true, nullptr); n != nullptr;
       n = NextSymbolMatch("glob", 4, n, true, nullptr))
    found.push_back(n->contents);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"defglobal", "defglobals"}));
  // Empty text matches nothing, although it occurs inside every symbol.
  EXPECT_EQ(NextSymbolMatch("", 0, nullptr, true, nullptr), nullptr);
}

// The action is a plain function pointer, so the lambdas in the table below cannot capture
// anything.
struct FatalCase {
  const char *name;
  void (*action)();
  const char *id;
};

class AtomsDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(AtomsDeathTest, InconsistencyEndsTheProcess) {
  const FatalCase &c = GetParam();
  // The block runs in a child process, so ending that process does not end the test run. The
  // engine is made inside it, and its error text is routed to stderr, where the expected ID is
  // looked for.
  EXPECT_EXIT(
      {
        CreateEngine();
        RegisterRouter("stderr-capture", 100, AnswersErrorChannel, PrintToStderr, nullptr, nullptr, nullptr);
        c.action();
      },
      testing::ExitedWithCode(1), std::string("ID = ") + c.id + "\n");
}

// Stands at namespace scope so that a lambda without captures can use it.
const char kBits[] = {1};

INSTANTIATE_TEST_SUITE_P(
    Release, AtomsDeathTest,
    testing::Values(FatalCase{"NullText", [] { InternSymbol(nullptr); }, "SYMBOL1"},
                    FatalCase{"NullBitMap", [] { InternBitMap(nullptr, 2); }, "SYMBOL2"},
                    FatalCase{"SymbolBelowZero",
                              [] {
                                symbolHashNode *s = InternSymbol("x");
                                // A negative count is reported under a different ID than a release
                                // at zero, so it has to be forced by hand.
                                s->count = -1;
                                ReleaseSymbol(s);
                              },
                              "SYMBOL3"},
                    FatalCase{"SymbolAtZero", [] { ReleaseSymbol(InternSymbol("x")); }, "SYMBOL4"},
                    FatalCase{"SymbolCountPastItsWidth",
                              [] {
                                symbolHashNode *s = InternSymbol("x");
                                // One retain beyond the largest count must end the process,
                                // because a wrapped count would let a used atom be collected.
                                s->count = kMaximumAtomCount;
                                RetainSymbol(s);
                              },
                              "SYMBOL11"},
                    FatalCase{"IntegerCountPastItsWidth",
                              [] {
                                integerHashNode *n = InternInteger(31);
                                n->count = kMaximumAtomCount;
                                RetainInteger(n);
                              },
                              "SYMBOL11"},
                    FatalCase{"FloatAtZero", [] { ReleaseFloat(InternFloat(1.25)); }, "SYMBOL5"},
                    FatalCase{"IntegerAtZero", [] { ReleaseInteger(InternInteger(12)); }, "SYMBOL6"},
                    FatalCase{"BitMapAtZero", [] { ReleaseBitMap(InternBitMap(kBits, 1)); }, "SYMBOL8"},
                    FatalCase{"SpecialSymbolOverReleased",
                              [] {
                                // The engine itself holds the one count that this release takes
                                // away; the next release then finds zero and is fatal.
                                ReleaseSymbol(TrueSymbol());
                                ReleaseSymbol(TrueSymbol());
                              },
                              "SYMBOL4"}),
    [](const testing::TestParamInfo<FatalCase> &paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
