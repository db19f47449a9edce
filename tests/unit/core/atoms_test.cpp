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

namespace {

class AtomsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = CreateEngine(); }
  void TearDown() override { DestroyEngine(engine_); }

  static void SetDepth(int depth) { CurrentEngine().evaluation.evaluationDepth = depth; }
  static AtomData &Atoms() { return CurrentEngine().atoms; }

  Engine *engine_ = nullptr;
};

std::string errorText;
int AnswersErrorChannel(const char *logicalName) { return std::strcmp(logicalName, "werror") == 0; }
int CaptureError(const char *, const char *text) {
  errorText += text;
  return 1;
}
int PrintToStderr(const char *, const char *text) {
  std::fputs(text, stderr);
  return 1;
}

// Expected values worked by hand: the text's 4-byte little-endian words
// plus the tail bytes packed low-first, modulo the range.
TEST(AtomHashTest, SymbolTextHash) {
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
  EXPECT_EQ(HashFloatValue(-0.0, 503), HashFloatValue(0.0, 503));

  struct IntCase {
    int32_t value;
    unsigned long expected;
  };
  for (IntCase c : {IntCase{5, 5}, IntCase{170, 3}, IntCase{-170, 3}, IntCase{-5, 5}, IntCase{INT32_MIN, 2147483648 % 167}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HashIntegerValue(c.value, 167), c.expected);
  }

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
  PeriodicCleanup(true, false);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(texts[i]);
    ASSERT_NE(specials[i], nullptr);
    EXPECT_EQ(LookupSymbol(texts[i]), specials[i]);
    EXPECT_GT(specials[i]->count, 0);
  }
  EXPECT_EQ(LookupInteger(0), ZeroInteger());
  EXPECT_EQ(ValueToInteger(ZeroInteger()), 0);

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
  unsigned long listed = Atoms().ephemeralCount;

  PeriodicCleanup(false, false);  // at its own depth: kept
  EXPECT_NE(LookupSymbol("deep-symbol"), nullptr);
  EXPECT_NE(LookupInteger(4242), nullptr);
  EXPECT_EQ(Atoms().ephemeralCount, listed);

  SetDepth(1);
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
    RetainInteger(integers.back());
    floats.push_back(InternFloat(i * 0.5 + 0.25));
    RetainFloat(floats.back());
  }
  EXPECT_GT(IntegerTableSize(), static_cast<unsigned long>(INTEGER_HASH_SIZE));
  EXPECT_GT(FloatTableSize(), static_cast<unsigned long>(FLOAT_HASH_SIZE));
  EXPECT_LE(Atoms().integerAtoms, 2 * IntegerTableSize());
  for (int32_t i = 0; i < kCount; i++) {
    EXPECT_EQ(LookupInteger(i * 7 - 9000), integers[i]);
    EXPECT_EQ(InternFloat(i * 0.5 + 0.25), floats[i]);
  }
  unsigned long walked = 0;
  for (unsigned long b = 0; b < IntegerTableSize(); b++) {
    for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next) {
      EXPECT_EQ(n->bucket, b);
      EXPECT_EQ(HashIntegerValue(n->contents, IntegerTableSize()), b);
      walked++;
    }
  }
  EXPECT_EQ(walked, Atoms().integerAtoms);

  for (integerHashNode *n : integers) ReleaseInteger(n);
  for (floatHashNode *n : floats) ReleaseFloat(n);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupInteger(7 - 9000), nullptr);
  EXPECT_LT(Atoms().integerAtoms, static_cast<unsigned long>(kCount));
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
  auto consistent = [&]() {
    unsigned long walked = 0;
    for (unsigned long b = 0; b < IntegerTableSize(); b++) {
      for (integerHashNode *n = GetIntegerTable()[b]; n != nullptr; n = n->next) {
        EXPECT_EQ(n->bucket, b);
        EXPECT_EQ(HashIntegerValue(n->contents, IntegerTableSize()), b);
        walked++;
      }
    }
    EXPECT_EQ(walked, Atoms().integerAtoms);
    EXPECT_LE(Atoms().integerAtoms, 2 * IntegerTableSize());
  };
  // Keeping every fourth leaves fewer than one atom in two buckets: the
  // table goes down at least one size.
  for (int32_t i = 0; i < kCount; i++) {
    if (i % 4 != 0) ReleaseInteger(integers[i]);
  }
  PeriodicCleanup(true, false);
  consistent();
  EXPECT_LT(IntegerTableSize(), grownIntegers);
  for (int32_t i = 0; i < kCount; i += 4) EXPECT_EQ(LookupInteger(i * 3 + 11), integers[i]);
  // Keeping every thousandth: both tables go back to their first size.
  for (int32_t i = 0; i < kCount; i += 4) {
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
  EXPECT_EQ(LookupInteger(4 * 3 + 11), nullptr);
  // Growing again from there works as from the start.
  for (int32_t i = 0; i < kCount; i++) RetainInteger(InternInteger(-i - 1));
  consistent();
  EXPECT_EQ(IntegerTableSize(), grownIntegers);
}

TEST_F(AtomsTest, RetainedAtomsLeaveTheListAndReturnWhenReleased) {
  symbolHashNode *kept = InternSymbol("kept");
  RetainSymbol(kept);
  RetainSymbol(kept);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("kept"), kept);
  EXPECT_EQ(kept->onEphemeralList, 0u) << "a counted atom is dropped from the list";

  ReleaseSymbol(kept);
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
  RetainFloat(f);
  ReleaseFloat(f);
  EXPECT_EQ(Atoms().ephemeralCount, before);
  PeriodicCleanup(true, false);
  EXPECT_EQ(Atoms().ephemeralCount, before - 1);
}

TEST_F(AtomsTest, HeuristicCleanupWaitsForEnoughGarbage) {
  PeriodicCleanup(true, false);
  SetDepth(1);
  PeriodicCleanup(false, false);  // sets the last cleanup depth to 1
  SetDepth(2);
  InternSymbol("few");
  SetDepth(1);
  PeriodicCleanup(false, true);
  EXPECT_NE(LookupSymbol("few"), nullptr) << "too little garbage for a pass";

  SetDepth(2);
  char text[32];
  for (int i = 0; i < 1000; i++) {
    std::snprintf(text, sizeof text, "garbage-%d", i);
    InternSymbol(text);
  }
  SetDepth(1);
  PeriodicCleanup(false, true);
  EXPECT_EQ(LookupSymbol("few"), nullptr);
  EXPECT_EQ(LookupSymbol("garbage-999"), nullptr);
  EXPECT_EQ(Atoms().lastCleanupDepth, 1);
  EXPECT_GE(Atoms().ephemeralCountLimit, Atoms().ephemeralCount + 1000);
  SetDepth(0);
}

std::vector<std::string> hookLog;
void HookA() { hookLog.push_back("a"); }
void HookB() { hookLog.push_back("b"); }
void HookC() { hookLog.push_back("c"); }

TEST_F(AtomsTest, HookListsRunByPriorityNewestFirstAmongEquals) {
  hookLog.clear();
  EXPECT_EQ(RegisterCleanupHook("a", HookA, 10), 1);
  EXPECT_EQ(RegisterCleanupHook("b", HookB, 20), 1);
  EXPECT_EQ(RegisterCleanupHook("c", HookC, 10), 1);
  EXPECT_EQ(RegisterPeriodicHook("a", HookA, 0), 1);

  PeriodicCleanup(false, false);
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
  a->needed = 1;
  b->needed = 1;
  NumberAtoms(false);
  // Needed symbols are numbered 0, 1, ... in table order.
  std::vector<unsigned> indices;
  for (int i = 0; i < SYMBOL_HASH_SIZE; i++) {
    for (symbolHashNode *n = GetSymbolTable()[i]; n != nullptr; n = n->next) {
      if (n->needed) indices.push_back(n->bucket);
    }
  }
  EXPECT_EQ(indices, (std::vector<unsigned>{0, 1}));

  NumberAtoms(true);
  unsigned expected = 0;
  for (int i = 0; i < SYMBOL_HASH_SIZE; i++) {
    for (symbolHashNode *n = GetSymbolTable()[i]; n != nullptr; n = n->next) EXPECT_EQ(n->bucket, expected++);
  }
  EXPECT_EQ(ZeroInteger()->bucket, 0u) << "each table numbers from 0";

  RestoreAtomBuckets();
  EXPECT_EQ(a->bucket, HashSymbolText("numbered-a", SYMBOL_HASH_SIZE));
  EXPECT_EQ(b->bucket, HashSymbolText("numbered-b", SYMBOL_HASH_SIZE));
  EXPECT_EQ(ZeroInteger()->bucket, 0u);
  EXPECT_EQ(LookupSymbol("numbered-a"), a);
}

TEST_F(AtomsTest, AtomHashValueCoversEveryAtomicKind) {
  EXPECT_EQ(AtomHashValue(SYMBOL, InternSymbol("abc"), 1013), 672);
  EXPECT_EQ(AtomHashValue(STRING, InternSymbol("abc"), 1013), 672);
  EXPECT_EQ(AtomHashValue(INTEGER, InternInteger(-170), 167), 3);
  EXPECT_EQ(AtomHashValue(FLOAT, InternFloat(0.1), 503), 215);
  int anchor = 0;
  long address = AtomHashValue(EXTERNAL_ADDRESS, &anchor, 97);
  EXPECT_GE(address, 0);
  EXPECT_LT(address, 97);

  errorText.clear();
  RegisterRouter("capture-werror", 100, AnswersErrorChannel, CaptureError, nullptr, nullptr, nullptr);
  EXPECT_EQ(AtomHashValue(FCALL, nullptr, 10), -1);  // reported, not fatal
  EXPECT_NE(errorText.find("ID = UTILITY1\n"), std::string::npos) << errorText;
  RemoveRouter("capture-werror");
}

// Symbols become visible to completion once they are counted and swept.
void MakeKnown(const char *text) {
  RetainSymbol(InternSymbol(text));
}

TEST_F(AtomsTest, SymbolCompletion) {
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
    unsigned count = 99;
    size_t common = 0;
    symbolMatch *list = CollectSymbolMatches(c.prefix, &count, &common);
    EXPECT_EQ(count, c.matches);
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
  for (symbolHashNode *n = NextSymbolMatch("glob", 4, nullptr, true, nullptr); n != nullptr;
       n = NextSymbolMatch("glob", 4, n, true, nullptr))
    found.push_back(n->contents);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"defglobal", "defglobals"}));
  EXPECT_EQ(NextSymbolMatch("", 0, nullptr, true, nullptr), nullptr);
}

struct FatalCase {
  const char *name;
  void (*action)();
  const char *id;
};

class AtomsDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(AtomsDeathTest, InconsistencyEndsTheProcess) {
  const FatalCase &c = GetParam();
  EXPECT_EXIT(
      {
        CreateEngine();
        RegisterRouter("stderr-capture", 100, AnswersErrorChannel, PrintToStderr, nullptr, nullptr, nullptr);
        c.action();
      },
      testing::ExitedWithCode(1), std::string("ID = ") + c.id + "\n");
}

const char kBits[] = {1};

INSTANTIATE_TEST_SUITE_P(
    Release, AtomsDeathTest,
    testing::Values(FatalCase{"NullText", [] { InternSymbol(nullptr); }, "SYMBOL1"},
                    FatalCase{"NullBitMap", [] { InternBitMap(nullptr, 2); }, "SYMBOL2"},
                    FatalCase{"SymbolBelowZero",
                              [] {
                                symbolHashNode *s = InternSymbol("x");
                                s->count = -1;
                                ReleaseSymbol(s);
                              },
                              "SYMBOL3"},
                    FatalCase{"SymbolAtZero", [] { ReleaseSymbol(InternSymbol("x")); }, "SYMBOL4"},
                    FatalCase{"FloatAtZero", [] { ReleaseFloat(InternFloat(1.25)); }, "SYMBOL5"},
                    FatalCase{"IntegerAtZero", [] { ReleaseInteger(InternInteger(12)); }, "SYMBOL6"},
                    FatalCase{"BitMapAtZero", [] { ReleaseBitMap(InternBitMap(kBits, 1)); }, "SYMBOL8"},
                    FatalCase{"SpecialSymbolOverReleased",
                              [] {
                                ReleaseSymbol(TrueSymbol());
                                ReleaseSymbol(TrueSymbol());
                              },
                              "SYMBOL4"}),
    [](const testing::TestParamInfo<FatalCase> &paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
