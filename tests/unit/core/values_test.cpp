// Unit tests of values and multifields: windows, copying, building from
// expressions and text, equality, hashing, installing, collection and
// printing.
#include <gtest/gtest.h>

#include <string>

#include "core/engine.h"
#include "core/values.h"
#include "eval/extnfunc.h"

namespace {

class ValuesTest : public ::testing::Test {
 protected:
  // The cleanup collects what creating the engine may have left behind, so that it does not mix
  // with the test's own values.
  void SetUp() override {
    engine_ = CreateEngine();
    PeriodicCleanup(true, false);
  }
  void TearDown() override { DestroyEngine(engine_); }

  // Sets the depth directly, as if calls were nested that deep. New ephemeral values take this
  // depth, and cleanup compares with it.
  static void SetDepth(int depth) { CurrentEngine().evaluation.evaluationDepth = depth; }

  // Builds an untracked multifield from (type, value) pairs.
  static multifield *Make(std::initializer_list<std::pair<int, void *>> fields) {
    // The length is fixed here, and the loop then sets a type and a value for every field,
    // counting from 0.
    multifield *m = NewMultifield(static_cast<long>(fields.size()));
    long i = 0;
    for (auto [type, value] : fields) {
      SetMFType(m, i, type);
      SetMFValue(m, i, value);
      i++;
    }
    return m;
  }

  // Both bounds are inclusive, so an end one below begin means an empty window: 2 to 1 holds
  // nothing.
  static DATA_VALUE Window(multifield *m, int32_t begin, int32_t end) {
    DATA_VALUE v;
    v.type = MULTIFIELD;
    v.value = m;
    v.begin = begin;
    v.end = end;
    return v;
  }

  // Runs a print callback against a string destination and returns the text, cut at 511
  // characters. Closing frees the name for the next call and detaches the buffer before it goes
  // out of scope.
  template <typename F> static std::string Printed(F print) {
    char buffer[512];
    OpenStringDestination("capture", buffer, sizeof buffer);
    print("capture");
    CloseStringDestination("capture");
    return buffer;
  }

  // Looks for the multifield itself, by address, on the list of those awaiting collection. Being
  // listed is what these tests mean by tracked.
  static bool Listed(multifield *m) {
    for (multifield *e = EphemeralMultifieldList(); e != nullptr; e = e->next) {
      if (e == m) return true;
    }
    return false;
  }

  Engine *engine_ = nullptr;
};

TEST_F(ValuesTest, EmptyMultifieldResultHasLengthZero) {
  DATA_VALUE result;
  SetEmptyMultifieldResult(&result);
  EXPECT_EQ(result.type, MULTIFIELD);
  // The length is end minus begin plus 1, so 1 and 0 give zero. An empty result from
  // StoreValuesInMultifield has the bounds 0 and -1 instead, so test the length and not the
  // bounds.
  EXPECT_EQ(result.begin, 1);
  EXPECT_EQ(result.end, 0);
  EXPECT_EQ(GetDOLength(result), 0);
  EXPECT_EQ(static_cast<multifield *>(result.value)->length, 0);
  EXPECT_TRUE(Listed(static_cast<multifield *>(result.value)));
}

TEST_F(ValuesTest, CopiesOfAWindowStartAtZero) {
  void *a = InternSymbol("a");
  void *b = InternSymbol("b");
  void *one = InternInteger(1);
  multifield *m = Make({{SYMBOL, a}, {STRING, b}, {INTEGER, one}, {SYMBOL, b}});
  DATA_VALUE window = Window(m, 1, 2);

  DATA_VALUE copy;
  // Fields 1 and 2 of the source become fields 0 and 1 of a new multifield. The copy holds the
  // same atoms, so its fields compare equal by address.
  CopyMultifieldValue(&copy, &window);
  multifield *c = static_cast<multifield *>(copy.value);
  EXPECT_NE(c, m);
  EXPECT_EQ(copy.begin, 0);
  EXPECT_EQ(copy.end, 1);
  ASSERT_EQ(c->length, 2);
  EXPECT_EQ(GetMFType(c, 0), STRING);
  EXPECT_EQ(GetMFValue(c, 0), b);
  EXPECT_EQ(GetMFValue(c, 1), one);
  EXPECT_FALSE(Listed(c)) << "copies are untracked";
  EXPECT_TRUE(ValuesEqual(&copy, &window));
  // An untracked multifield is not on the collector's list, so whoever made it has to free it.
  FreeMultifield(c);

  // Also makes a new multifield with just the window's two fields, which is freed separately from
  // m.
  multifield *fromValue = ValueToMultifield(&window);
  ASSERT_NE(fromValue, nullptr);
  EXPECT_EQ(fromValue->length, 2);
  FreeMultifield(fromValue);

  DATA_VALUE atom;
  atom.type = SYMBOL;
  atom.value = a;
  // A value that is no multifield gives null, whereas the empty window below gives a real
  // multifield of length 0.
  EXPECT_EQ(ValueToMultifield(&atom), nullptr);

  DATA_VALUE empty = Window(m, 2, 1);
  multifield *none = ValueToMultifield(&empty);
  EXPECT_EQ(none->length, 0);
  FreeMultifield(none);

  multifield *whole = CopyMultifield(m);
  EXPECT_TRUE(MultifieldsEqual(whole, m));
  FreeMultifield(whole);

  DATA_VALUE tracked;
  // With true the copy goes on the ephemeral list and is left to the collector, so the test does
  // not free it.
  CopyValue(&tracked, &window, true);
  EXPECT_TRUE(Listed(static_cast<multifield *>(tracked.value)));
  DATA_VALUE plain;
  CopyValue(&plain, &atom, true);
  EXPECT_EQ(plain.type, SYMBOL);
  // An atom is not duplicated; both values point to the same node.
  EXPECT_EQ(plain.value, a);
  FreeMultifield(m);
}

// Compares type and value field by field inside the two windows. Atoms are shared nodes, so equal
// values have equal addresses, but the type must match as well because a symbol and a string can
// be the same node.
TEST_F(ValuesTest, EqualityComparesFieldsNotMultifields) {
  void *x = InternSymbol("x");
  void *two = InternInteger(2);
  multifield *m1 = Make({{SYMBOL, x}, {INTEGER, two}});
  multifield *m2 = Make({{INTEGER, two}, {SYMBOL, x}, {INTEGER, two}});
  multifield *m3 = Make({{STRING, x}, {INTEGER, two}});

  struct Case {
    DATA_VALUE a, b;
    int equal;
  };
  const Case cases[] = {
      {Window(m1, 0, 1), Window(m2, 1, 2), 1},  // different multifields, equal fields
      {Window(m1, 0, 1), Window(m2, 0, 1), 0},  // same fields, other order
      {Window(m1, 0, 1), Window(m3, 0, 1), 0},  // symbol and string share a node
      {Window(m1, 0, 0), Window(m2, 1, 2), 0},  // lengths differ
      {Window(m1, 1, 0), Window(m2, 3, 2), 1},  // two empty ranges
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.begin << ".." << c.a.end << " vs " << c.b.begin << ".." << c.b.end);
    EXPECT_EQ(ValuesEqual(&c.a, &c.b), c.equal);
  }

  DATA_VALUE sym{nullptr, SYMBOL, x, 0, 0, nullptr};
  DATA_VALUE str{nullptr, STRING, x, 0, 0, nullptr};
  // The bounds 5 and 9 have no meaning for an atom, so they do not make it differ from one with 0
  // and 0.
  DATA_VALUE sym2{nullptr, SYMBOL, x, 5, 9, nullptr};
  EXPECT_EQ(ValuesEqual(&sym, &str), 0);
  EXPECT_EQ(ValuesEqual(&sym, &sym2), 1);

  multifield *copy = CopyMultifield(m2);
  EXPECT_EQ(MultifieldsEqual(copy, m2), 1);
  EXPECT_EQ(MultifieldsEqual(m1, m3), 0);
  // The lengths differ, 2 against 3, and these calls compare whole multifields and not windows.
  EXPECT_EQ(MultifieldsEqual(m1, m2), 0);
  for (multifield *m : {m1, m2, m3, copy}) FreeMultifield(m);
}

TEST_F(ValuesTest, MultifieldAndValueHashes) {
  // 29 * 5 + 30 * HashSymbolText("abc", 1013), with the latter 672.
  multifield *m = Make({{INTEGER, InternInteger(5)}, {SYMBOL, InternSymbol("abc")}});
  // The field at index i is weighted by 29 plus i: 145 for the integer and 20160 for the symbol
  // make 20305.
  EXPECT_EQ(HashMultifieldValue(m, 1013), 20305u);
  // Codes above 8 contribute nothing; a nested multifield adds its own sum.
  multifield *outer = Make({{FCALL, nullptr}, {MULTIFIELD, m}});
  // The nested sum is added as it is, without the factor 30 that an atom in second place would
  // get.
  EXPECT_EQ(HashMultifieldValue(outer, 1013), 20305u);
  // Reduced to the table size: 20305 less 20 times 1013 leaves 45.
  EXPECT_EQ(AtomHashValue(MULTIFIELD, m, 1013), 20305 % 1013);

  // Position -1 means no weighting, so the result is 7. Position 1 multiplies it by 30, which
  // gives 210.
  EXPECT_EQ(ValueHashCode(INTEGER, InternInteger(7), -1), 7u);
  EXPECT_EQ(ValueHashCode(INTEGER, InternInteger(7), 1), 210u);
  symbolHashNode *abc = InternSymbol("abc");
  EXPECT_EQ(ValueHashCode(SYMBOL, abc, -1), abc->bucket);
  // Here an FCALL does count, unlike as a field in HashMultifieldValue.
  EXPECT_EQ(ValueHashCode(FCALL, nullptr, 0), 10u * 29u);
  // Freeing the outer multifield leaves the nested one alone, so that is freed on its own.
  FreeMultifield(outer);
  FreeMultifield(m);
}

// A routine that fills the caller's record instead of returning a value. Its RVOID result must add
// no field to the multifield being built.
void VoidResult(DATA_VALUE *result) {
  result->type = RVOID;
  result->value = FalseSymbol();
}

TEST_F(ValuesTest, StoreValuesSplicesMultifieldsAndSkipsVoid) {
  multifield *pair = Make({{SYMBOL, InternSymbol("p")}, {SYMBOL, InternSymbol("q")}});
  DATA_VALUE held = Window(pair, 0, 1);
  FunctionDefinition voidFunction{};
  voidFunction.returnType = 'u';
  voidFunction.function = AsRoutine(VoidResult);

  // Built from last to first, because each expression points to the next argument. The call order
  // is 1, the void function, the held pair.
  expr third{MULTIFIELD, &held, nullptr, nullptr};
  expr second{FCALL, &voidFunction, nullptr, &third};
  expr first{INTEGER, InternInteger(1), nullptr, &second};

  // The flag decides who owns the result: a listed one is left to the collector, an unlisted one
  // is freed at the end of the round.
  for (bool ephemeral : {true, false}) {
    SCOPED_TRACE(ephemeral);
    DATA_VALUE result;
    StoreValuesInMultifield(&result, &first, ephemeral);
    ASSERT_EQ(result.type, MULTIFIELD);
    EXPECT_EQ(result.begin, 0);
    // The integer gives one field, the void call none and the pair two, so the bounds are 0 and 2.
    EXPECT_EQ(result.end, 2);
    multifield *m = static_cast<multifield *>(result.value);
    ASSERT_EQ(m->length, 3);
    EXPECT_EQ(GetMFType(m, 0), INTEGER);
    // LookupSymbol only finds a symbol that exists, so this shows that the pair's own atoms were
    // stored.
    EXPECT_EQ(GetMFValue(m, 1), LookupSymbol("p"));
    EXPECT_EQ(GetMFValue(m, 2), LookupSymbol("q"));
    EXPECT_EQ(Listed(m), ephemeral);
    if (!ephemeral) FreeMultifield(m);
  }

  DATA_VALUE none;
  // No expressions still gives a valid multifield of length 0, with the end at -1.
  StoreValuesInMultifield(&none, nullptr, true);
  EXPECT_EQ(none.begin, 0);
  EXPECT_EQ(none.end, -1);
  EXPECT_EQ(static_cast<multifield *>(none.value)->length, 0);
  FreeMultifield(pair);
}

TEST_F(ValuesTest, StoreValuesStopsAtAnEvaluationError) {
  // An unbound variable sets the evaluation error.
  expr last{INTEGER, InternInteger(3), nullptr, nullptr};
  expr unbound{SF_VARIABLE, InternSymbol("nowhere"), nullptr, &last};
  expr first{INTEGER, InternInteger(1), nullptr, &unbound};
  DATA_VALUE result;
  char sink[512];
  OpenStringDestination("werror", sink, sizeof sink);  // keep the message off the console
  StoreValuesInMultifield(&result, &first, true);
  CloseStringDestination("werror");
  EXPECT_EQ(CurrentEngine().evaluation.evaluationError, 1);
  ASSERT_EQ(result.type, MULTIFIELD);
  // The 1 evaluated before the error is not kept: the result is empty instead of partial, and the
  // 3 after it does not appear.
  EXPECT_EQ(GetDOLength(result), 0);
  EXPECT_EQ(static_cast<multifield *>(result.value)->length, 0);
  CurrentEngine().evaluation.evaluationError = 0;
  CurrentEngine().evaluation.haltExecution = 0;
}

TEST_F(ValuesTest, TextToMultifieldKeepsTokenKinds) {
  // Parentheses have no atom type of their own and are stored as strings. The brackets round i
  // become the type INSTANCE_NAME and leave the text.
  multifield *m = TextToMultifield("a 1 2.5 \"s\" [i] ( ) FOO \"FOO\"");
  struct Expected {
    int type;
    const char *text;  // symbol-table text, or null for numbers
  };
  const Expected expected[] = {{SYMBOL, "a"},  {INTEGER, nullptr}, {FLOAT, nullptr}, {STRING, "s"}, {INSTANCE_NAME, "i"},
                               {STRING, "("}, {STRING, ")"},       {SYMBOL, "FOO"},  {STRING, "FOO"}};
  ASSERT_EQ(m->length, 9);
  for (long i = 0; i < m->length; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetMFType(m, i), expected[i].type);
    // Number nodes hold no text to compare, so they are checked by value after the loop.
    if (expected[i].text != nullptr) {
      EXPECT_STREQ(ValueToString(GetMFValue(m, i)), expected[i].text);
    }
  }
  EXPECT_EQ(ValueToInteger(GetMFValue(m, 1)), 1);
  EXPECT_EQ(ValueToDouble(GetMFValue(m, 2)), 2.5);
  EXPECT_EQ(GetMFValue(m, 7), GetMFValue(m, 8)) << "the symbol and the string FOO are one atom";
  EXPECT_FALSE(Listed(m));
  FreeMultifield(m);

  multifield *empty = TextToMultifield("   ");
  EXPECT_EQ(empty->length, 0);
  FreeMultifield(empty);
}

TEST_F(ValuesTest, PrintingAtoms) {
  int anchor = 0;
  char address[64];
  // An address differs from run to run, so the expected text is formed here from the same pointer.
  std::snprintf(address, sizeof address, "<Pointer-%p>", static_cast<void *>(&anchor));
  struct Case {
    int type;
    void *value;
    std::string text;
  };
  // A whole float keeps its .0, which tells it from an integer. Quotes inside a string are printed
  // unescaped by default, and a void value prints nothing.
  const Case cases[] = {
      {FLOAT, InternFloat(3.0), "3.0"},
      {FLOAT, InternFloat(1.5), "1.5"},
      {INTEGER, InternInteger(-7), "-7"},
      {SYMBOL, InternSymbol("sym"), "sym"},
      {STRING, InternSymbol("say \"hi\""), "\"say \"hi\"\""},
      {INSTANCE_NAME, InternSymbol("i1"), "[i1]"},
      {EXTERNAL_ADDRESS, &anchor, address},
      {RVOID, FalseSymbol(), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DATA_VALUE v{nullptr, c.type, c.value, 0, 0, nullptr};
    EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &v); }), c.text);
    // For these types both printers give the same text; they part for registered entity types.
    EXPECT_EQ(Printed([&](const char *name) { PrintAtomValue(name, c.type, c.value); }), c.text);
  }

  // The setters return the previous setting, so 0 shows that escaping was off.
  EXPECT_EQ(SetEscapeStringsFlag(1), 0);
  // With escaping on, a backslash goes before each inner quote and backslash but not before the
  // outer quotes.
  EXPECT_EQ(Printed([](const char *name) { PrintAtomValue(name, STRING, InternSymbol("a\"b\\c")); }),
            "\"a\\\"b\\\\c\"");
  SetEscapeStringsFlag(0);
  EXPECT_EQ(SetQuoteAddressesFlag(1), 0);
  EXPECT_EQ(Printed([&](const char *name) { PrintAtomValue(name, EXTERNAL_ADDRESS, &anchor); }),
            std::string("\"") + address + "\"");
  EXPECT_EQ(GetQuoteAddressesFlag(), 1);
  SetQuoteAddressesFlag(0);
}

TEST_F(ValuesTest, PrintingMultifieldWindows) {
  multifield *m = Make({{SYMBOL, InternSymbol("a")}, {INTEGER, InternInteger(1)}, {STRING, InternSymbol("s")}});
  DATA_VALUE all = Window(m, 0, 2);
  DATA_VALUE tail = Window(m, 1, 2);
  DATA_VALUE none = Window(m, 1, 0);
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &all); }), "(a 1 \"s\")");
  // Only the window is printed, so fields outside it do not appear.
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &tail); }), "(1 \"s\")");
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &none); }), "()");
  // Both indexes are inclusive, and false leaves out the parentheses.
  EXPECT_EQ(Printed([&](const char *name) { PrintMultifieldRange(name, m, 0, 1, false); }), "a 1");
  FreeMultifield(m);
}

void ShortPrint(const char *logicalName, void *) { RouterPrint(logicalName, "<short>"); }
void LongPrint(const char *logicalName, void *) { RouterPrint(logicalName, "<long>"); }

// PrintValue uses the long function and falls back to the short one. PrintAtomValue has no such
// fallback: it prints a fixed text for a record without a long function, and nothing for a code
// that was never registered.
TEST_F(ValuesTest, PrintingEntityAndUnknownCodes) {
  entityRecord withLong{};
  withLong.name = "with-long";
  withLong.shortPrintFunction = ShortPrint;
  withLong.longPrintFunction = LongPrint;
  entityRecord shortOnly{};
  shortOnly.name = "short-only";
  shortOnly.shortPrintFunction = ShortPrint;
  RegisterEntityType(&withLong, 70);
  RegisterEntityType(&shortOnly, 71);

  DATA_VALUE v{nullptr, 70, nullptr, 0, 0, nullptr};
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &v); }), "<long>");
  v.type = 71;
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &v); }), "<short>");
  EXPECT_EQ(Printed([&](const char *name) { PrintAtomValue(name, 71, nullptr); }), "<unknown atom type>");
  EXPECT_EQ(Printed([&](const char *name) { PrintAtomValue(name, 72, nullptr); }), "");
  EXPECT_EQ(CurrentEngine().evaluation.evaluationError, 0);

  v.type = 72;
  EXPECT_EQ(Printed([&](const char *name) { PrintValue(name, &v); }), "<UnknownPrintType72>");
  // An unknown code in PrintValue is an evaluation error and also halts execution, unlike the
  // silent PrintAtomValue above.
  EXPECT_EQ(CurrentEngine().evaluation.evaluationError, 1);
  EXPECT_EQ(CurrentEngine().evaluation.haltExecution, 1);
  // The table holds pointers, and the two records are locals that are gone when TearDown destroys
  // the engine, so their entries are emptied first.
  CurrentEngine().evaluation.primitives[70] = nullptr;
  CurrentEngine().evaluation.primitives[71] = nullptr;
}

// Globals, because the callbacks receive only the value's address. The test sets both to 0 before
// it uses them.
int busy = 0;
int propagated = 0;
void IncrementBusy(void *) { busy++; }
void DecrementBusy(void *) { busy--; }
void PropagateDepth(void *) { propagated++; }

TEST_F(ValuesTest, InstallingCountsAtomsAndEntities) {
  symbolHashNode *s = InternSymbol("held");
  floatHashNode *f = InternFloat(4.5);
  multifield *m = Make({{SYMBOL, s}, {FLOAT, f}, {STRING, s}});
  DATA_VALUE v = Window(m, 0, 0);  // the whole multifield is installed, not the window
  InstallValue(&v);
  EXPECT_EQ(m->installCount, 1u);
  // The symbol stands in two fields, once as a symbol and once as a string, so its count rises by
  // 2 while the multifield's own rises by 1.
  EXPECT_EQ(s->count, 2);
  EXPECT_EQ(f->count, 1);
  DeinstallValue(&v);
  EXPECT_EQ(m->installCount, 0u);
  EXPECT_EQ(s->count, 0);
  EXPECT_EQ(f->count, 0);

  // A global variable is named by a symbol, so installing it counts that symbol.
  InstallAtom(GBL_VARIABLE, s);
  EXPECT_EQ(s->count, 1);
  DeinstallAtom(GBL_VARIABLE, s);
  EXPECT_EQ(s->count, 0);

  busy = propagated = 0;
  entityRecord fact{};
  fact.name = "fact";
  fact.incrementBusyCount = IncrementBusy;
  fact.decrementBusyCount = DecrementBusy;
  fact.propagateDepth = PropagateDepth;
  RegisterEntityType(&fact, FACT_ADDRESS);
  // Only its address is used; the callbacks do not read it.
  int record = 0;
  InstallAtom(FACT_ADDRESS, &record);
  EXPECT_EQ(busy, 1);
  DATA_VALUE factValue{nullptr, FACT_ADDRESS, &record, 0, 0, nullptr};
  PropagateReturnValue(&factValue);
  EXPECT_EQ(propagated, 1);
  DeinstallAtom(FACT_ADDRESS, &record);
  EXPECT_EQ(busy, 0);
  CurrentEngine().evaluation.primitives[FACT_ADDRESS] = nullptr;

  entityRecord bitmapKind{};
  bitmapKind.name = "bitmap";
  // The flag takes the place of busy-count callbacks: the count is kept in the bitmap node itself.
  bitmapKind.flags = ENTITY_BITMAP;
  RegisterEntityType(&bitmapKind, 73);
  const char bits[] = {3};
  bitMapHashNode *map = InternBitMap(bits, 1);
  InstallAtom(73, map);
  EXPECT_EQ(map->count, 1);
  DeinstallAtom(73, map);
  EXPECT_EQ(map->count, 0);
  CurrentEngine().evaluation.primitives[73] = nullptr;

  InstallAtom(RVOID, FalseSymbol());  // nothing to count
  FreeMultifield(m);
}

TEST_F(ValuesTest, EphemeralMultifieldsAreCollectedByDepth) {
  SetDepth(2);
  multifield *deep = NewEphemeralMultifield(2);
  SetMFType(deep, 0, SYMBOL);
  SetMFValue(deep, 0, InternSymbol("inside"));
  SetMFType(deep, 1, INTEGER);
  SetMFValue(deep, 1, InternInteger(77));
  multifield *kept = NewEphemeralMultifield(0);
  // Installed means in use: it stays on the list through every flush until it is deinstalled.
  InstallMultifield(kept);

  FlushMultifields();  // at depth 2: nothing is deeper
  EXPECT_TRUE(Listed(deep));

  // Flushing frees uninstalled multifields made deeper than the current depth. One made at 2 stays
  // at depth 2 and goes at depth 1.
  SetDepth(1);
  FlushMultifields();
  EXPECT_FALSE(Listed(deep));
  EXPECT_TRUE(Listed(kept)) << "installed multifields stay listed";

  DeinstallMultifield(kept);
  // With nothing installed any more, this cleanup empties the list and also removes the atoms that
  // only the freed multifield used.
  PeriodicCleanup(true, false);
  EXPECT_EQ(EphemeralMultifieldList(), nullptr);
  EXPECT_EQ(LookupSymbol("inside"), nullptr);
  EXPECT_EQ(CurrentEngine().atoms.ephemeralCount, 0u);
  SetDepth(0);
}

// A value made at depth 3 would be collected by its caller at depth 2. PropagateReturnValue moves
// it to the caller's depth, so it survives, while dropped keeps depth 3 and is freed with its
// symbol.
TEST_F(ValuesTest, PropagatedResultsSurviveTheCallersCleanup) {
  SetDepth(3);
  multifield *result = NewEphemeralMultifield(1);
  SetMFType(result, 0, SYMBOL);
  SetMFValue(result, 0, InternSymbol("returned"));
  multifield *dropped = NewEphemeralMultifield(1);
  SetMFType(dropped, 0, SYMBOL);
  SetMFValue(dropped, 0, InternSymbol("dropped"));
  floatHashNode *number = InternFloat(6.25);

  SetDepth(2);  // back in the caller
  DATA_VALUE v = Window(result, 0, 0);
  PropagateReturnValue(&v);
  DATA_VALUE n{nullptr, FLOAT, number, 0, 0, nullptr};
  // A plain atom needs the same step, as its node carries a depth too.
  PropagateReturnValue(&n);
  PeriodicCleanup(false, false);

  EXPECT_TRUE(Listed(result));
  EXPECT_EQ(result->depth, 2);
  EXPECT_NE(LookupSymbol("returned"), nullptr);
  EXPECT_EQ(AtomDepth(number), 2);
  EXPECT_FALSE(Listed(dropped));
  EXPECT_EQ(LookupSymbol("dropped"), nullptr);
  SetDepth(0);
}

TEST_F(ValuesTest, FreeValueListDeinstallsEveryValue) {
  symbolHashNode *s = InternSymbol("listed-value");
  // The records come from the pool, and the test does not return them itself. After FreeValueList,
  // first is used only as an address to compare.
  DATA_VALUE *first = PoolGetRecord<DATA_VALUE>();
  DATA_VALUE *second = PoolGetRecord<DATA_VALUE>();
  *first = DATA_VALUE{nullptr, SYMBOL, s, 0, 0, second};
  multifield *m = Make({{STRING, s}});
  *second = Window(m, 0, 0);
  InstallValue(first);
  InstallValue(second);
  // One use comes from the first value and one from the field of m, which the second value
  // installs.
  EXPECT_EQ(s->count, 2);
  FreeValueList(first);
  EXPECT_EQ(s->count, 0);
  // The list's values are deinstalled, but m itself is not freed with them, so the test still does
  // that.
  EXPECT_EQ(m->installCount, 0u);
  FreeMultifield(m);

  DATA_VALUE all{};
  // The address 0x10 is made up and is only copied, not followed. The checks show that the extra
  // information, both bounds and the next link are carried over.
  DATA_VALUE source{reinterpret_cast<void *>(0x10), STRING, s, 4, 6, first};
  CopyValueFields(&all, &source);
  EXPECT_EQ(all.extraInfo, source.extraInfo);
  EXPECT_EQ(all.begin, 4);
  EXPECT_EQ(all.end, 6);
  EXPECT_EQ(all.next, first);

  DATA_VALUE boolean;
  SetBooleanResult(&boolean, true);
  EXPECT_EQ(boolean.value, TrueSymbol());
  SetBooleanResult(&boolean, false);
  EXPECT_EQ(boolean.value, FalseSymbol());
}

}  // namespace
