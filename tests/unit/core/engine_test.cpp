// Two engines in one process: separate atom tables and pools, and switching
// the current engine back and forth.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "functions/miscfun.h"

namespace {

#ifdef ORVEX_POOL_PASSTHROUGH
constexpr bool kPooled = false;  // sanitizer builds bypass the free lists
#else
constexpr bool kPooled = true;
#endif

TEST(EngineTest, EnginesKeepTheirOwnAtomsAndPools) {
  Engine *first = CreateEngine();
  EXPECT_EQ(CurrentEnginePointer(), first);
  symbolHashNode *onlyInFirst = InternSymbol("only-in-first");
  RetainSymbol(onlyInFirst);
  symbolHashNode *firstTrue = TrueSymbol();
  void *parked = PoolGet(123);
  PoolReturn(parked, 123);

  Engine *second = CreateEngine();
  EXPECT_EQ(CurrentEnginePointer(), second) << "a new engine becomes current";
  EXPECT_EQ(LookupSymbol("only-in-first"), nullptr);
  EXPECT_NE(TrueSymbol(), firstTrue) << "each engine has its own special atoms";
  EXPECT_EQ(LookupSymbol("TRUE"), TrueSymbol());
  symbolHashNode *onlyInSecond = InternSymbol("only-in-second");
  void *fresh = PoolGet(123);
  if (kPooled) {
    EXPECT_NE(fresh, parked) << "the parked block belongs to the first engine's pool";
  }
  PoolReturn(fresh, 123);

  {
    EngineScope scope(first);
    EXPECT_EQ(CurrentEnginePointer(), first);
    EXPECT_EQ(LookupSymbol("only-in-first"), onlyInFirst);
    EXPECT_EQ(LookupSymbol("only-in-second"), nullptr);
    EXPECT_EQ(TrueSymbol(), firstTrue);
    EXPECT_EQ(onlyInFirst->count, 1);
    void *again = PoolGet(123);
    if (kPooled) {
      EXPECT_EQ(again, parked);
    }
    PoolReturn(again, 123);
    {
      EngineScope inner(second);
      EXPECT_EQ(LookupSymbol("only-in-second"), onlyInSecond);
    }
    EXPECT_EQ(CurrentEnginePointer(), first) << "scopes nest";
  }
  EXPECT_EQ(CurrentEnginePointer(), second) << "the scope restores the previous engine";

  EXPECT_EQ(SetCurrentEngine(first), second);
  EXPECT_EQ(LookupSymbol("only-in-first"), onlyInFirst);
  PeriodicCleanup(true, false);
  EXPECT_EQ(LookupSymbol("only-in-first"), onlyInFirst) << "retained in the first engine";

  // Destroying the engine that is not current leaves the current one alone.
  DestroyEngine(second);
  EXPECT_EQ(CurrentEnginePointer(), first);
  EXPECT_EQ(LookupSymbol("only-in-first"), onlyInFirst);

  DestroyEngine(first);
  EXPECT_EQ(CurrentEnginePointer(), nullptr);
}

// Each engine draws from its own generator: seeding one leaves the other's
// sequence where it was.
TEST(EngineTest, EnginesKeepTheirOwnRandomSequence) {
  Engine *first = CreateEngine();
  SeedRandom(5);
  int a1 = NextRandom();
  Engine *second = CreateEngine();
  SeedRandom(5);
  int b1 = NextRandom();
  SeedRandom(9);
  NextRandom();
  SetCurrentEngine(first);
  int a2 = NextRandom();
  SeedRandom(5);
  EXPECT_EQ(NextRandom(), a1);
  EXPECT_EQ(NextRandom(), a2) << "the other engine's draws and seed did not touch this sequence";
  EXPECT_EQ(a1, b1);
  EXPECT_GE(a1, 0);
  EXPECT_NE(a1, a2);
  DestroyEngine(second);
  DestroyEngine(first);
}

TEST(EngineTest, DestroyingReturnsEveryBlock) {
  // Under the leak checker this shows that teardown frees the atoms, the
  // multifields and the pools even when garbage is left behind.
  for (int round = 0; round < 3; round++) {
    Engine *engine = CreateEngine();
    CurrentEngine().evaluation.evaluationDepth = 1;
    for (int i = 0; i < 50; i++) {
      InternInteger(i * 1000);
      InternFloat(i + 0.5);
      multifield *m = NewEphemeralMultifield(i);
      for (int j = 0; j < i; j++) {
        SetMFType(m, j, INTEGER);
        SetMFValue(m, j, InternInteger(j));
      }
    }
    RetainSymbol(InternSymbol("never-released"));
    const char bits[] = {1, 2, 3, 4, 5};
    InternBitMap(bits, 5);
    PoolReturn(PoolGet(600), 600);
    EXPECT_GT(AllocationCount(), 0);
    DestroyEngine(engine);
  }
}

}  // namespace
