// Fact manager tests that a transcript cannot reach: the save/load round
// trip into a fresh engine, defaults computed while loading, the life of a
// retracted fact, duplicate refusal once the hash table has grown, the
// fields of a record kept apart at every length, and the refusal of changes
// while the network is being updated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/router.h"
#include "facts/factcom.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "procedural/globldef.h"
#include "procedural/prcdrfun.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/setup.h"

namespace {

std::string &ErrorText() {
  static std::string text;
  return text;
}
int QueryError(const char *name) { return std::string(name) == WERROR ? 1 : 0; }
int PrintError(const char *, const char *text) {
  ErrorText() += text;
  return 1;
}

class FactTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = StartEngine(); }
  void TearDown() override { DestroyEngine(engine_); }

  static Engine *StartEngine() {
    SetCurrentEngine(nullptr);
    Engine *engine = InitializeEngine();
    ErrorText().clear();
    RegisterRouter("test-errors", 10000, QueryError, PrintError, nullptr, nullptr, nullptr);
    return engine;
  }

  static void Run(const char *text) { ExecuteCommandText(text, false); }

  // The printed form of every fact, without indices, in fact-list order.
  static std::vector<std::string> FactTexts() {
    std::vector<std::string> texts;
    for (fact *f = NextFactAfter(nullptr); f != nullptr; f = NextFactAfter(f)) {
      char buffer[512];
      GetFactPPForm(buffer, sizeof buffer, f);
      std::string text(buffer);
      texts.push_back(text.substr(text.find('(')));
    }
    return texts;
  }

  static std::string TempPath(const char *name) { return std::string(::testing::TempDir()) + name; }

  // Two facts asserted one after the other: the second is refused exactly
  // when it duplicates the first.
  struct DuplicateCase {
    const char *first;
    const char *second;
    bool duplicate;
  };
  template <size_t N>
  static void ExpectDuplicates(const DuplicateCase (&cases)[N]) {
    for (const DuplicateCase &c : cases) {
      SCOPED_TRACE(std::string(c.first) + " then " + c.second);
      Run("(reset)");
      const long before = CountFacts();
      ASSERT_NE(AssertString(c.first), nullptr);
      fact *second = AssertString(c.second);
      EXPECT_EQ(second == nullptr, c.duplicate);
      EXPECT_EQ(CountFacts() - before, c.duplicate ? 1 : 2);
    }
  }

  Engine *engine_ = nullptr;
};

TEST_F(FactTest, SaveThenLoadInFreshEngineGivesSameFactsInSameOrder) {
  const char *templateText = "(deftemplate point (slot x) (multislot tags) (slot label))";
  Run(templateText);
  Run("(reset)");
  Run("(assert (point (x 1) (tags a \"b \\\"c\\\" \\\\d\" 2.5) (label [inst])))");
  Run("(assert (point (x -7)))");
  Run("(assert (pair \"\" 0.1 sym))");
  Run("(assert (empty))");
  Run("(assert (point (x 1) (tags) (label \"semi;colon\")))");
  std::vector<std::string> saved = FactTexts();
  ASSERT_EQ(saved.size(), 6u);
  std::string path = TempPath("facts_round_trip.txt");
  ASSERT_EQ(SaveFacts(path.c_str(), LOCAL_SAVE, nullptr), 1);

  DestroyEngine(engine_);
  engine_ = StartEngine();
  Run(templateText);
  // No reset: the fresh engine holds no facts, so initial-fact is loaded too.
  ASSERT_EQ(CountFacts(), 0);
  EXPECT_EQ(LoadFacts(path.c_str()), 1);
  EXPECT_EQ(FactTexts(), saved);
  EXPECT_EQ(ErrorText(), "");
  std::remove(path.c_str());
}

TEST_F(FactTest, LoadStopsAtBadFactKeepingEarlierOnesAndAssertsNoPartOfIt) {
  Run("(deftemplate t (slot a) (slot b))");
  const struct {
    const char *text;
    std::vector<std::string> kept;
  } cases[] = {
      {"(ok 1)\n(bad (+ 1 2))\n(never 3)\n", {"(ok 1)"}},
      {"(ok 1)\n(t (a 1) (b ?x))\n(never 3)\n", {"(ok 1)"}},
      {"(t (a 1) (c 2))\n(never 3)\n", {}},
      {"(ok 1)\n(t (a 1) (b 2)\n", {"(ok 1)"}},
  };
  for (const auto &c : cases) {
    Run("(clear)");
    Run("(deftemplate t (slot a) (slot b))");
    ErrorText().clear();
    EXPECT_EQ(LoadFactsFromString(c.text, -1), 0) << c.text;
    EXPECT_EQ(FactTexts(), c.kept) << c.text;
    EXPECT_NE(ErrorText().find("Function load-facts encountered an error\n"), std::string::npos) << c.text;
  }
}

TEST_F(FactTest, LoadGivesLeftOutSlotItsDynamicDefaultThatReadsAGlobal) {
  Run("(defglobal ?*limit* = 42)");
  Run("(deftemplate limit (slot name) (slot value (default-dynamic ?*limit*)))");
  EXPECT_EQ(LoadFactsFromString("(limit (name a))\n(limit (name b) (value 3))\n(limit (name c))\n", -1), 1);
  EXPECT_EQ(FactTexts(), (std::vector<std::string>{"(limit (name a) (value 42))", "(limit (name b) (value 3))",
                                                   "(limit (name c) (value 42))"}));
  EXPECT_EQ(ErrorText(), "");
}

TEST_F(FactTest, RetractedFactStaysReadableUntilReleased) {
  fact *f = AssertString("(held 1 2)");
  ASSERT_NE(f, nullptr);
  RetainFact(f);
  ASSERT_EQ(Retract(f), 1);
  EXPECT_EQ(Retract(f), 0);  // a second retract fails silently
  PeriodicCleanup(true, false);
  ASSERT_EQ(CurrentEngine().facts.garbageFacts, f);
  EXPECT_TRUE(f->isGarbage);
  EXPECT_EQ(CountFacts(), 0);
  EXPECT_EQ(FindIndexedFact(0), nullptr);
  char buffer[64];
  GetFactPPForm(buffer, sizeof buffer, f);
  EXPECT_STREQ(buffer, "f-0     (held 1 2)");

  ReleaseFact(f);
  PeriodicCleanup(true, false);
  EXPECT_EQ(CurrentEngine().facts.garbageFacts, nullptr);
  // A retracted index is never reused.
  fact *next = AssertString("(held 1 2)");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->factIndex, 1);
}

// A cleanup frees the garbage facts made deeper than it runs and no longer
// busy, whatever it skipped before: a cleanup at a depth may stop early at
// the facts an earlier one found too shallow to free, but not one at a
// shallower depth, and not before a busy fact that has since been let go.
TEST_F(FactTest, CleanupFreesEveryFactMadeDeeperOnceNotBusy) {
  auto retractedAt = [](int depth, const char *text, bool busy) {
    SetEvaluationDepth(depth);
    fact *f = AssertString(text);
    if (f != nullptr && busy) RetainFact(f);
    if (f != nullptr) Retract(f);
    return f;
  };
  fact *old = retractedAt(1, "(old)", false);
  fact *held = retractedAt(3, "(held)", true);
  ASSERT_NE(old, nullptr);
  ASSERT_NE(held, nullptr);
  fact *fresh = nullptr;

  auto garbage = [] {
    std::vector<fact *> list;
    for (fact *f = CurrentEngine().facts.garbageFacts; f != nullptr; f = f->nextFact) list.push_back(f);
    return list;
  };
  const struct Step {
    const char *what;
    int depth;
    std::function<void()> before;
    std::function<std::vector<fact *>()> expected;
  } steps[] = {
      {"both made too shallow or busy", 3, [] {}, [&] { return std::vector<fact *>{held, old}; }},
      {"a shallower cleanup looks again", 2, [] {}, [&] { return std::vector<fact *>{held, old}; }},
      {"a busy fact let go is freed", 2, [&] { ReleaseFact(held); }, [&] { return std::vector<fact *>{old}; }},
      {"a fact retracted since is freed", 2, [&] { fresh = retractedAt(5, "(fresh)", false); },
       [&] { return std::vector<fact *>{old}; }},
      {"the shallowest cleanup frees the rest", 0, [] {}, [] { return std::vector<fact *>{}; }},
  };
  for (const Step &step : steps) {
    step.before();
    SetEvaluationDepth(step.depth);
    PeriodicCleanup(false, false);
    EXPECT_EQ(garbage(), step.expected()) << step.what;
  }
  EXPECT_NE(fresh, nullptr);
  SetEvaluationDepth(0);
}

TEST_F(FactTest, DuplicatesAreRefusedAfterTheHashTableGrows) {
  const int count = 5000;
  for (int i = 0; i < count; i++) {
    std::string text = "(n " + std::to_string(i) + " x)";
    ASSERT_NE(AssertString(text.c_str()), nullptr) << text;
  }
  FactData &data = CurrentEngine().facts;
  EXPECT_GT(data.factHashSize, static_cast<unsigned long>(SIZE_FACT_HASH));
  for (int i = 0; i < count; i += 7) {
    std::string text = "(n " + std::to_string(i) + " x)";
    EXPECT_EQ(AssertString(text.c_str()), nullptr) << text;
  }
  EXPECT_EQ(CountFacts(), count);
  // Retracted facts leave the table: the same fact may be entered again.
  ASSERT_EQ(Retract(FindIndexedFact(10)), 1);
  EXPECT_NE(AssertString("(n 10 x)"), nullptr);
  SetFactDuplication(1);
  EXPECT_NE(AssertString("(n 11 x)"), nullptr);
  EXPECT_EQ(CountFacts(), count + 1);
  Run("(reset)");
  EXPECT_EQ(data.factHashSize, static_cast<unsigned long>(SIZE_FACT_HASH));
}

TEST_F(FactTest, DuplicatesAreEqualInTemplateTypeAndEveryValue) {
  const DuplicateCase cases[] = {
      {"(n red \"red\" 1 2.5)", "(n red \"red\" 1 2.5)", true},
      {"(n red)", "(n \"red\")", false},
      {"(n 1)", "(n 1.0)", false},
      {"(n 1 2)", "(n 2 1)", false},
      {"(n 1 2)", "(n 1 2 2)", false},
      {"(n)", "(m)", false},
      {"(t (s 1 2) (x a))", "(t (x a) (s 1 2))", true},
      {"(t (s 1 2) (x a))", "(t (s 1) (x a))", false},
      {"(t (s 1 2) (x a))", "(t (s 1 2) (x b))", false},
      {"(t (s) (x a))", "(t (x a))", true},
      {"(t (s a b) (x c))", "(t (s a) (x b))", false},
  };
  Run("(deftemplate t (multislot s) (slot x))");
  ExpectDuplicates(cases);
}

TEST_F(FactTest, ChangesAreRefusedWhileTheNetworkIsUpdated) {
  fact *f = AssertString("(kept)");
  ASSERT_NE(f, nullptr);
  SetNetworkUpdateInProgress(1);
  EXPECT_EQ(AssertString("(other)"), nullptr);
  EXPECT_EQ(Retract(f), 0);
  SetNetworkUpdateInProgress(0);
  EXPECT_EQ(ErrorText(),
            "\n[FACTMNGR2] Facts may not be asserted during pattern-matching\n"
            "\n[FACTMNGR1] Facts may not be retracted during pattern-matching\n");
  EXPECT_EQ(CountFacts(), 1);
  EXPECT_FALSE(f->isGarbage);
}

// The network hand-off points are called in the documented places.
std::vector<std::string> &HookCalls() {
  static std::vector<std::string> calls;
  return calls;
}

TEST_F(FactTest, NetworkHooksSeeEachEnteredAndRetractedFact) {
  HookCalls().clear();
  FactNetworkHooks &hooks = GetFactNetworkHooks();
  hooks.pushFactThroughNetwork = [](fact *f) {
    EXPECT_EQ(GetNetworkUpdateInProgress(), 1);
    HookCalls().push_back("push f-" + std::to_string(f->factIndex));
  };
  hooks.retractFromNetwork = [](fact *f) { HookCalls().push_back("retract f-" + std::to_string(f->factIndex)); };
  hooks.recordLogicalSupport = [](fact *f, bool existed) {
    HookCalls().push_back(std::string(existed ? "support old " : "support new ") + std::to_string(f->fields.length));
    return 1;
  };
  fact *f = AssertString("(h 1)");
  AssertString("(h 1)");
  Retract(f);
  EXPECT_EQ(HookCalls(), (std::vector<std::string>{"support new 1", "push f-0", "support old 1", "retract f-0"}));
  hooks = FactNetworkHooks{};
}

TEST_F(FactTest, DummyFactPrintsItsNameQuotedWhenAsked) {
  DATA_VALUE value;
  value.type = FACT_ADDRESS;
  value.value = DummyFact();
  ErrorText().clear();
  PrintValue(WERROR, &value);
  int old = SetQuoteAddressesFlag(1);
  PrintValue(WERROR, &value);
  SetQuoteAddressesFlag(old);
  EXPECT_EQ(ErrorText(), "<Dummy Fact>\"<Dummy Fact>\"");
}

TEST_F(FactTest, TwoEnginesKeepTheirOwnFacts) {
  ASSERT_NE(AssertString("(only here)"), nullptr);
  Engine *first = engine_;
  Engine *second = StartEngine();
  EXPECT_EQ(CountFacts(), 0);
  fact *f = AssertString("(other place)");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->factIndex, 0);
  DestroyEngine(second);
  SetCurrentEngine(first);
  EXPECT_EQ(CountFacts(), 1);
}

// Values kept across commands (a defglobal, a top-level variable) hold the
// facts they name busy, and let go of them before the engine frees its
// facts; the sanitizer build checks the destruction itself.
TEST_F(FactTest, KeptValuesLetGoOfTheirFactsBeforeTheEngineGoes) {
  Run("(defglobal ?*kept* = (assert (kept 1)))");
  Run("(bind ?held (create$ x (assert (held 2))))");
  ASSERT_EQ(ErrorText(), "");
  ASSERT_EQ(FactTexts(), (std::vector<std::string>{"(kept 1)", "(held 2)"}));
  fact *kept = NextFactAfter(nullptr);
  fact *held = NextFactAfter(kept);
  long keptBusy = kept->busyCount, heldBusy = held->busyCount;
  Run("(assert (free 3))");
  long freeBusy = NextFactAfter(held)->busyCount;
  EXPECT_EQ(keptBusy, freeBusy + 1);
  EXPECT_EQ(heldBusy, freeBusy + 1);

  ReleaseDefglobalValues();
  EXPECT_EQ(kept->busyCount, freeBusy);
  EXPECT_EQ(held->busyCount, heldBusy);
  FlushBindList();
  EXPECT_EQ(held->busyCount, freeBusy);

  // Taken again, and left for the engine's destruction to release.
  Run("(bind ?*kept* (create$ (assert (again 4)) y))");
  Run("(bind ?held (assert (again 5)))");
  Run("(retract 3)");
  EXPECT_EQ(ErrorText(), "");
}

TEST_F(FactTest, FieldsKeepTheirOwnTypeAndValueAtEveryLength) {
  // Every value kind, the empty one and the largest code a field may hold;
  // no multifield, so freeing the record frees no value.
  const int codes[] = {FLOAT,         INTEGER,          SYMBOL, STRING, EXTERNAL_ADDRESS,
                       FACT_ADDRESS,  INSTANCE_ADDRESS, INSTANCE_NAME, RVOID, MAXIMUM_TYPE_CODE - 1};
  const int codeCount = static_cast<int>(sizeof codes / sizeof codes[0]);
  int targets[31];
  for (long length : {0L, 1L, 2L, 5L, 7L, 8L, 9L, 16L, 31L}) {
    SCOPED_TRACE("length " + std::to_string(length));
    fact *f = NewFactOfLength(length);
    ASSERT_EQ(f->fields.length, length);
    const char *blockEnd = reinterpret_cast<const char *>(f) + FactBlockSize(length);
    // Written in one order and read in another: a type code stored over a
    // value, or past the block, shows up as a wrong field.
    for (long i = length - 1; i >= 0; i--) f->fields.set(i, codes[i % codeCount], &targets[i]);
    for (long i = 0; i < length; i++) {
      EXPECT_EQ(f->fields.type(i), codes[i % codeCount]) << "field " << i;
      EXPECT_EQ(f->fields.value(i), &targets[i]) << "field " << i;
      const field both = f->fields.at(i);
      EXPECT_EQ(both.type, codes[i % codeCount]) << "field " << i;
      EXPECT_EQ(both.value, &targets[i]) << "field " << i;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&f->fields.values[i]) % alignof(void *), 0u) << "field " << i;
    }
    if (length > 0) {
      // The last type code lies inside the block.
      f->fields.setType(length - 1, SYMBOL);
      EXPECT_EQ(f->fields.type(length - 1), SYMBOL);
      EXPECT_EQ(f->fields.value(length - 1), &targets[length - 1]);
      const char *lastValueEnd = reinterpret_cast<const char *>(&f->fields.values[length - 1]) + sizeof(void *);
      EXPECT_LE(lastValueEnd + length, blockEnd);
    }
    FreeFactRecord(f);
  }
}

TEST_F(FactTest, TemplateFactDuplicatesCompareEachSlotsTypeAndValue) {
  const DuplicateCase cases[] = {
      {"(p (a red) (b 1))", "(p (a red) (b 1))", true},
      {"(p (a red) (b 1))", "(p (a \"red\") (b 1))", false},
      {"(p (a red) (b \"red\"))", "(p (a \"red\") (b red))", false},
      {"(p (a 1) (b 2.5))", "(p (a 1.0) (b 2.5))", false},
      {"(p (a 1) (b 2))", "(p (a 2) (b 1))", false},
      {"(p (a 1))", "(p (a 1) (b nil))", true},
      {"(p (a 1))", "(p (b 1))", false},
  };
  Run("(deftemplate p (slot a) (slot b))");
  ExpectDuplicates(cases);
}

TEST_F(FactTest, SlotLeftEmptyThroughTheInterfaceIsEnteredAsNil) {
  Run("(deftemplate p (slot a) (slot b))");
  deftemplate *templatePtr = FindDeftemplate("p");
  ASSERT_NE(templatePtr, nullptr);
  fact *f = CreateFact(templatePtr);
  DATA_VALUE one;
  one.type = INTEGER;
  one.value = InternInteger(1);
  ASSERT_EQ(PutFactSlot(f, "a", &one), 1);
  ASSERT_EQ(f->fields.type(1), RVOID);
  fact *entered = Assert(f);
  ASSERT_NE(entered, nullptr);
  EXPECT_EQ(entered->fields.type(1), SYMBOL);
  EXPECT_EQ(FactTexts(), (std::vector<std::string>{"(p (a 1) (b nil))"}));
  // Filed under the hash of its final values: the same fact typed out is a
  // duplicate, and retracting it empties its bucket.
  EXPECT_EQ(AssertString("(p (a 1) (b nil))"), nullptr);
  EXPECT_EQ(entered->fields.hashValue, static_cast<uint32_t>(FactHashValue(entered)));
  ASSERT_EQ(Retract(entered), 1);
  EXPECT_NE(AssertString("(p (a 1) (b nil))"), nullptr);
  EXPECT_EQ(CountFacts(), 1);
}

}  // namespace
