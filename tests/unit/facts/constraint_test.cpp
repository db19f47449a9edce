// Constraint records: fresh records, sharing, number comparison, the value
// and expression checks, the violation message, intersection and union.
#include <gtest/gtest.h>

#include "constraint_fixture.h"
#include "core/values.h"
#include "eval/extnfunc.h"
#include "facts/cstrnchk.h"
#include "facts/cstrnops.h"

namespace {

// Builds small constraint records, runs one operation on them and compares the result with a
// violation code or a short text form. The order goes from the life of a record, through the
// checks of values and expressions and the message text, to intersection, union and the commands.
// Many tests loop over a table of cases, and in a few of them the order of the rows matters.
// Results of intersection and union pass through Own for release at teardown, while records given
// to ShareConstraint are released by the test itself, once for each owner.
TEST_F(ConstraintTest, FreshRecordAllowsAnySingleField) {
  CONSTRAINT_RECORD *r = Fresh();
  EXPECT_EQ(Types(r), "any");
  EXPECT_TRUE(r->allowsSingleField);
  EXPECT_FALSE(r->restrictsAll || r->restrictsSymbols || r->restrictsIntegers);
  EXPECT_EQ(Pairs(r->rangeMin, r->rangeMax), "[-oo,+oo]");
  EXPECT_EQ(Pairs(r->cardinalityMin, r->cardinalityMax), "[0,+oo]");
  // A bucket of -1 marks a record that is not in the shared table.
  EXPECT_EQ(r->bucket, -1);
  EXPECT_EQ(r->useCount, 0);
  EXPECT_FALSE(ConstraintAllowsNothing(r));
  // A null record stands for no constraint, so it does not count as one that allows nothing.
  EXPECT_FALSE(ConstraintAllowsNothing(nullptr));
}

TEST_F(ConstraintTest, SharingFindsEqualRecordsAndCountsOwners) {
  // Not passed through Own: ShareConstraint takes the record over, and the releases below must
  // match its owner count exactly.
  CONSTRAINT_RECORD *first = NewConstraint();
  first->allowsAny = 0;
  first->allowsInteger = 1;
  SetRange(first, {{Int(1), Int(10)}});
  CONSTRAINT_RECORD *second = CopyConstraint(first);
  ASSERT_TRUE(ConstraintsEqual(first, second));

  CONSTRAINT_RECORD *shared = ShareConstraint(first);
  // With no equal record in the table, the record itself is entered and gets its first owner.
  ASSERT_EQ(shared, first);
  EXPECT_EQ(shared->useCount, 1);
  EXPECT_EQ(shared->bucket, static_cast<int>(ConstraintHash(shared)));
  EXPECT_EQ(ShareConstraint(second), shared); // second is consumed
  EXPECT_EQ(shared->useCount, 2);

  // A record that differs only in its range is not the same record.
  CONSTRAINT_RECORD *other = NewConstraint();
  // Same types as the first record; only the upper bound differs, 11 instead of 10, so equality
  // has to look into the range lists.
  other->allowsAny = 0;
  other->allowsInteger = 1;
  SetRange(other, {{Int(1), Int(11)}});
  CONSTRAINT_RECORD *otherShared = ShareConstraint(other);
  EXPECT_NE(otherShared, shared);

  // Read now, because the record may no longer be touched after its last release.
  int bucket = shared->bucket;
  // Compares addresses without following r, so it can still be asked about a record that has been
  // released.
  auto inBucket = [bucket](const CONSTRAINT_RECORD *r) {
    for (CONSTRAINT_RECORD *e = ConstraintTable()[bucket]; e != nullptr; e = e->bucketNext)
      if (e == r)
        return true;
    return false;
  };
  // Two owners were counted: this release takes the count from 2 to 1 and leaves the record in its
  // chain, the next one removes it.
  ReleaseConstraint(shared);
  EXPECT_EQ(shared->useCount, 1);
  EXPECT_TRUE(inBucket(shared));
  ReleaseConstraint(shared);
  EXPECT_FALSE(inBucket(shared));
  ReleaseConstraint(otherShared);
  // With both shared records gone, no chain may hold a leftover. This also relies on engine
  // startup leaving the table empty.
  for (int i = 0; i < SIZE_CONSTRAINT_HASH; ++i)
    EXPECT_EQ(ConstraintTable()[i], nullptr) << i;
}

TEST_F(ConstraintTest, CopiesAreDeepAndPrivate) {
  CONSTRAINT_RECORD *original = Fresh();
  AddValue(original, Sym("a"));
  original->restrictsSymbols = 1;
  // Shares a copy, so the original stays private and the fixture can release it as usual.
  CONSTRAINT_RECORD *shared = ShareConstraint(CopyConstraint(original));
  CONSTRAINT_RECORD *copy = Own(CopyConstraint(shared));
  // The copy comes from a record with a bucket and an owner, but must inherit neither.
  EXPECT_EQ(copy->bucket, -1);
  EXPECT_EQ(copy->useCount, 0);
  EXPECT_NE(copy->allowedValues, shared->allowedValues);
  EXPECT_TRUE(ConstraintsEqual(copy, shared));
  // The only owner lets go, so the shared value list is gone; the copy can still print "a" only if
  // it has nodes of its own.
  ReleaseConstraint(shared);
  EXPECT_EQ(Render(copy->allowedValues), "a");
  EXPECT_EQ(CopyConstraint(nullptr), nullptr);
}

TEST_F(ConstraintTest, CompareNumbers) {
  void *plus = PositiveInfinitySymbol();
  void *minus = NegativeInfinitySymbol();
  // The expected code tells how a relates to b: 2 against 3 is NUMBER_LESS.
  struct Case {
    int typeA;
    void *a;
    int typeB;
    void *b;
    int expected;
  };
  // The two infinity symbols take part as numbers, even against 1e300, and integers mix with
  // floats, so 3 equals 3.0. Another symbol or the string "1" has no place in the order, whatever
  // its text looks like.
  const Case cases[] = {
      {SYMBOL, plus, SYMBOL, plus, NUMBER_EQUAL},
      {SYMBOL, minus, SYMBOL, minus, NUMBER_EQUAL},
      {INTEGER, InternInteger(5), SYMBOL, plus, NUMBER_LESS},
      {FLOAT, InternFloat(1e300), SYMBOL, plus, NUMBER_LESS},
      {INTEGER, InternInteger(-5), SYMBOL, minus, NUMBER_GREATER},
      {SYMBOL, plus, INTEGER, InternInteger(5), NUMBER_GREATER},
      {SYMBOL, minus, SYMBOL, plus, NUMBER_LESS},
      {INTEGER, InternInteger(2), INTEGER, InternInteger(3), NUMBER_LESS},
      {INTEGER, InternInteger(3), FLOAT, InternFloat(3.0), NUMBER_EQUAL},
      {FLOAT, InternFloat(2.5), INTEGER, InternInteger(2), NUMBER_GREATER},
      {SYMBOL, InternSymbol("abc"), INTEGER, InternInteger(1), NUMBER_INCOMPARABLE},
      {INTEGER, InternInteger(1), STRING, InternSymbol("1"), NUMBER_INCOMPARABLE},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CompareNumbers(c.typeA, c.a, c.typeB, c.b), c.expected) << c.typeA << " vs " << c.typeB;
  }
}

TEST_F(ConstraintTest, SingleValueChecks) {
  CONSTRAINT_RECORD *intRange = Only({INTEGER, FLOAT});
  // Two intervals, 1 to 5 and 10 upwards. Both ends belong to an interval, so 5 and 10.0 pass,
  // while 6 and 9.99 fall into the gap and 2000000 is covered by the open end.
  SetRange(intRange, {{Int(1), Int(5)}, {Flt(10.0), PosInf()}});
  CONSTRAINT_RECORD *symbols = Only({SYMBOL, INTEGER});
  // Limits symbols to the list but leaves the other allowed types free: blue fails, 99 passes. The
  // string "red" fails on its type, before the list could matter.
  symbols->restrictsSymbols = 1;
  AddValue(symbols, Sym("red"));
  AddValue(symbols, Sym("green"));
  CONSTRAINT_RECORD *all = Fresh();
  // The list now applies across types, so the symbol x is refused because the list holds just 7.
  // An instance address still passes.
  all->restrictsAll = 1;
  AddValue(all, Int(7));
  CONSTRAINT_RECORD *any = Fresh();

  struct Case {
    CONSTRAINT_RECORD *record;
    int type;
    void *value;
    int expected;
  };
  const Case cases[] = {
      {any, RVOID, nullptr, TYPE_VIOLATION}, // void never passes
      {nullptr, RVOID, nullptr, TYPE_VIOLATION},
      {any, FACT_ADDRESS, nullptr, NO_VIOLATION},
      {intRange, SYMBOL, InternSymbol("x"), TYPE_VIOLATION},
      {intRange, INTEGER, InternInteger(1), NO_VIOLATION},
      {intRange, INTEGER, InternInteger(5), NO_VIOLATION},
      {intRange, INTEGER, InternInteger(6), RANGE_VIOLATION},
      {intRange, FLOAT, InternFloat(9.99), RANGE_VIOLATION},
      {intRange, FLOAT, InternFloat(10.0), NO_VIOLATION},
      {intRange, INTEGER, InternInteger(2000000), NO_VIOLATION},
      {intRange, SF_VARIABLE, InternSymbol("x"), NO_VIOLATION}, // unknown kinds pass
      {symbols, SYMBOL, InternSymbol("red"), NO_VIOLATION},
      {symbols, SYMBOL, InternSymbol("blue"), ALLOWED_VALUES_VIOLATION},
      {symbols, INTEGER, InternInteger(99), NO_VIOLATION}, // integers are not restricted
      {symbols, STRING, InternSymbol("red"), TYPE_VIOLATION},
      {all, INTEGER, InternInteger(7), NO_VIOLATION},
      {all, INTEGER, InternInteger(8), ALLOWED_VALUES_VIOLATION},
      {all, SYMBOL, InternSymbol("x"), ALLOWED_VALUES_VIOLATION},
      {all, INSTANCE_ADDRESS, nullptr, NO_VIOLATION},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(CheckValueAgainstConstraint(c.type, c.value, c.record), c.expected) << "case " << i;
  }
}

TEST_F(ConstraintTest, IncomparableBoundsNeverCountAsLess) {
  // A symbol bound cannot be compared with a number, so it does not exclude it.
  CONSTRAINT_RECORD *r = Fresh();
  // The lower bound abc gives no order against 3, so it rules nothing out. The upper bound still
  // works: 6 lies above 5.
  SetRange(r, {{Sym("abc"), Int(5)}});
  EXPECT_EQ(CheckValueAgainstConstraint(INTEGER, InternInteger(3), r), NO_VIOLATION);
  EXPECT_EQ(CheckValueAgainstConstraint(INTEGER, InternInteger(6), r), RANGE_VIOLATION);
}

TEST_F(ConstraintTest, FunctionCallsAreCheckedByReturnType) {
  CONSTRAINT_RECORD *numbers = Only({INTEGER, FLOAT});
  FunctionDefinition *plus = LookupFunction("+");
  FunctionDefinition *symCat = LookupFunction("sym-cat");
  ASSERT_NE(plus, nullptr);
  ASSERT_NE(symCat, nullptr);
  EXPECT_EQ(CheckValueAgainstConstraint(FCALL, plus, numbers), NO_VIOLATION);
  // A call has its own violation code, distinct from the TYPE_VIOLATION a constant of the wrong
  // type gets.
  EXPECT_EQ(CheckValueAgainstConstraint(FCALL, symCat, numbers), FUNCTION_RETURN_TYPE_VIOLATION);

  struct Case {
    char letter;
    std::initializer_list<int> types;
    bool expected;
  };
  // One shared type is enough for a match: 'n' passes where just floats are allowed. 'k' fits a
  // string but not an instance name, 'm' fails against a record without multifields, and 'v'
  // passes even against integers.
  const Case cases[] = {
      {'b', {SYMBOL}, true},         {'b', {STRING}, false}, {'j', {INSTANCE_NAME}, true}, {'k', {STRING}, true},
      {'k', {INSTANCE_NAME}, false}, {'n', {FLOAT}, true},   {'i', {FLOAT}, false},        {'d', {FLOAT}, true},
      {'s', {SYMBOL}, false},        {'u', {SYMBOL}, true},  {'v', {INTEGER}, true},       {'m', {SYMBOL}, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ReturnTypeSatisfies(c.letter, Only(c.types)), c.expected) << c.letter;
  }
  // Without a record there is nothing to fail against, so even the multifield letter passes.
  EXPECT_TRUE(ReturnTypeSatisfies('m', nullptr));
  EXPECT_TRUE(ReturnTypeSatisfies('a', Fresh()));
}

TEST_F(ConstraintTest, DataValuesCheckCardinalityBeforeFields) {
  CONSTRAINT_RECORD *r = Only({INTEGER});
  r->allowsMultifield = 1;
  // At most two integer fields. The segment below holds three symbols, so it breaks both the count
  // and the type, and the window decides which one is reported.
  SetCardinality(r, {{Int(0), Int(2)}});
  multifield *segment = NewEphemeralMultifield(3);
  for (long i = 0; i < 3; ++i) {
    SetMFType(segment, i, SYMBOL);
    SetMFValue(segment, i, InternSymbol("x"));
  }
  DATA_VALUE value;
  value.type = MULTIFIELD;
  value.value = segment;
  value.begin = 0;
  // The end index is inclusive: 0 to 2 is three fields, more than the two allowed. The count is
  // judged first, so the wrong field type is not what gets reported.
  value.end = 2;
  EXPECT_EQ(CheckDataValueAgainstConstraint(&value, r), CARDINALITY_VIOLATION);
  value.end = 1; // two symbols: the count is fine, the fields are not
  EXPECT_EQ(CheckDataValueAgainstConstraint(&value, r), TYPE_VIOLATION);
  // An end one below the begin means no fields: 1 - 2 + 1 = 0. That meets the minimum of 0, and
  // there is no field whose type could fail.
  value.begin = 2;
  value.end = 1; // empty window
  EXPECT_EQ(CheckDataValueAgainstConstraint(&value, r), NO_VIOLATION);
  EXPECT_EQ(CheckDataValueAgainstConstraint(&value, nullptr), NO_VIOLATION);

  DATA_VALUE single;
  single.type = INTEGER;
  single.value = InternInteger(4);
  EXPECT_EQ(CheckDataValueAgainstConstraint(&single, r), NO_VIOLATION);
  // A single value counts as one field, so 4 has an allowed type but misses the minimum of 2.
  SetCardinality(r, {{Int(2), PosInf()}});
  EXPECT_EQ(CheckDataValueAgainstConstraint(&single, r), CARDINALITY_VIOLATION);
  EXPECT_TRUE(CheckCardinality(99, nullptr));
}

TEST_F(ConstraintTest, ExpressionListsCountSureFields) {
  CONSTRAINT_RECORD *r = Fresh();
  r->allowsMultifield = 1;
  SetCardinality(r, {{Int(2), Int(3)}});
  // Links the nodes through nextArg in the order given and returns the head, or null for no nodes.
  // A node can be in one list only, since the caller frees the whole chain.
  auto list = [](std::initializer_list<expr *> nodes) {
    expr *head = nullptr;
    expr **tail = &head;
    for (expr *n : nodes) {
      *tail = n;
      tail = &n->nextArg;
    }
    return head;
  };
  // The calls have no arguments; for these checks it matters whether the function returns a single
  // field or a multifield.
  auto call = [](const char *name) { return NewExpression(FCALL, LookupFunction(name)); };
  struct Case {
    expr *list;
    int expected;
  };
  // Sure fields are those that must appear. Three constants plus a multifield variable give at
  // least 3, which still fits 2 to 3 if the variable is empty. Four constants are too many even
  // then. A call to + is one sure field and so falls short of 2, while create$ may return enough.
  Case cases[] = {
      {list({Int(1), Int(2)}), NO_VIOLATION},
      {list({Int(1)}), CARDINALITY_VIOLATION},
      {list({Int(1), Int(2), Int(3), Int(4)}), CARDINALITY_VIOLATION},
      // A variable or a multifield function may add any number of fields.
      {list({Int(1), NewExpression(SF_VARIABLE, InternSymbol("x"))}), NO_VIOLATION},
      {list({NewExpression(MF_VARIABLE, InternSymbol("x"))}), NO_VIOLATION},
      {list({call("create$")}), NO_VIOLATION},
      {list({call("+")}), CARDINALITY_VIOLATION},
      {list({Int(1), Int(2), Int(3), NewExpression(MF_VARIABLE, InternSymbol("x"))}), NO_VIOLATION},
      {list({Int(1), Int(2), Int(3), Int(4), NewExpression(MF_VARIABLE, InternSymbol("x"))}), CARDINALITY_VIOLATION},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(CheckExpressionsAgainstConstraint(cases[i].list, r), cases[i].expected) << "case " << i;
    // The check leaves the list with its caller, so it is freed here.
    FreeExpression(cases[i].list);
  }
  CONSTRAINT_RECORD *symbolsOnly = Only({SYMBOL});
  // The fresh cardinality of 0 to +oo accepts two fields, so the failure comes from the integer in
  // second place.
  expr *values = list({Sym("a"), Int(2)});
  EXPECT_EQ(CheckExpressionsAgainstConstraint(values, symbolsOnly), TYPE_VIOLATION);
  FreeExpression(values);
}

TEST_F(ConstraintTest, ViolationMessages) {
  CONSTRAINT_RECORD *r = Fresh();
  SetRange(r, {{Int(1), Flt(5.5)}});
  // The true after "assert" gives the wording for a command. The zeros leave out the pattern
  // number and the field number, so the slot name alone says where. The integer and the float
  // bound each print in their own form.
  ReportConstraintViolation("A literal slot value", "assert", true, 0, "count", 0, RANGE_VIOLATION, r, true);
  EXPECT_EQ(Errors(), "\n[CSTRNCHK1] A literal slot value found in the assert command\n"
                      "does not fall in the allowed range 1 to 5.5 for slot count.\n");
  ClearCaptured();
  // No subject text is given, and the message names the function return value instead. With no
  // slot name, the place is told by pattern 2 and field 3.
  ReportConstraintViolation(nullptr, "rule-1", false, 2, nullptr, 3, FUNCTION_RETURN_TYPE_VIOLATION, r, true);
  EXPECT_EQ(Errors(), "\n[CSTRNCHK1] The function return value found in rule-1found in CE #2\n"
                      "does not match the allowed types for field #3.\n");
  ClearCaptured();
  CONSTRAINT_RECORD *open = Fresh();
  // The last argument is false, so the heading is left out and the subject "x" does not appear.
  ReportConstraintViolation("x", nullptr, false, 0, nullptr, 0, RANGE_VIOLATION, open, false);
  ReportConstraintViolation("x", nullptr, false, 0, nullptr, 0, ALLOWED_VALUES_VIOLATION, open, false);
  ReportConstraintViolation("x", nullptr, false, 0, nullptr, 0, CARDINALITY_VIOLATION, open, false);
  // The buffer was not cleared between the three reports, so they are compared as one string. The
  // open record prints its default range, -oo to +oo.
  EXPECT_EQ(Errors(), "\ndoes not fall in the allowed range -oo to +oo.\n"
                      "\ndoes not match the allowed values.\n"
                      "\ndoes not satisfy the cardinality restrictions.\n");
}

TEST_F(ConstraintTest, IntersectionOfTypesRangesAndValues) {
  // The two sides have no type in common, so nothing is left to allow.
  CONSTRAINT_RECORD *nothing = Own(IntersectConstraint(Only({INTEGER}), Only({SYMBOL})));
  EXPECT_TRUE(ConstraintAllowsNothing(nothing));

  CONSTRAINT_RECORD *a = Only({INTEGER, FLOAT});
  SetRange(a, {{Int(1), Int(5)}});
  CONSTRAINT_RECORD *b = Fresh();
  SetRange(b, {{Int(3), Int(9)}});
  // The greater minimum and the smaller maximum win: max(1,3) = 3 and min(5,9) = 5. The flag for
  // any type has to be spread over the single types of b before it can be matched against a's two.
  CONSTRAINT_RECORD *overlap = Own(IntersectConstraint(a, b));
  EXPECT_EQ(Pairs(overlap->rangeMin, overlap->rangeMax), "[3,5]");
  EXPECT_EQ(Types(overlap), "flt int");
  EXPECT_EQ(Types(b), "any"); // the expanded input is restored

  CONSTRAINT_RECORD *c = Fresh();
  SetRange(c, {{Int(1), Int(2)}});
  CONSTRAINT_RECORD *d = Fresh();
  SetRange(d, {{Int(3), Int(4)}});
  // 1 to 2 and 3 to 4 share no number, so integer and float are dropped from the result. The other
  // single-field types have no range and survive, and the range goes back to its open default.
  CONSTRAINT_RECORD *apart = Own(IntersectConstraint(c, d));
  EXPECT_EQ(Types(apart), "sym str inn ina ext fct void");
  EXPECT_EQ(Pairs(apart->rangeMin, apart->rangeMax), "[-oo,+oo]");

  // Values: only those both sides accept survive, in reverse order of discovery.
  CONSTRAINT_RECORD *colours = Only({SYMBOL});
  colours->restrictsSymbols = 1;
  for (const char *name : {"red", "green", "blue"})
    AddValue(colours, Sym(name));
  CONSTRAINT_RECORD *warm = Fresh();
  warm->restrictsSymbols = 1;
  for (const char *name : {"orange", "red", "green"})
    AddValue(warm, Sym(name));
  // Red and green are in both lists; blue is unknown to warm and orange to colours. Red is found
  // first and green is then put in front of it. The types come from colours, as warm allows any.
  CONSTRAINT_RECORD *common = Own(IntersectConstraint(colours, warm));
  EXPECT_EQ(Render(common->allowedValues), "green red");
  EXPECT_EQ(Types(common), "sym");
  CONSTRAINT_RECORD *cold = Fresh();
  cold->restrictsSymbols = 1;
  AddValue(cold, Sym("cyan"));
  CONSTRAINT_RECORD *none = Own(IntersectConstraint(colours, cold));
  // No symbol is in both lists, so the symbol type has no permitted value and must go as well.
  EXPECT_EQ(none->allowedValues, nullptr);
  EXPECT_TRUE(ConstraintAllowsNothing(none)); // symbols were the only type

  // One null side gives a copy of the other; two give an open multifield record.
  CONSTRAINT_RECORD *copy = Own(IntersectConstraint(colours, nullptr));
  EXPECT_TRUE(ConstraintsEqual(copy, colours));
  // Differs from a fresh record, which allows a single field only.
  CONSTRAINT_RECORD *open = Own(IntersectConstraint(nullptr, nullptr));
  EXPECT_EQ(Types(open), "any mf");
}

TEST_F(ConstraintTest, IntersectionOfFieldKindsAndCardinality) {
  CONSTRAINT_RECORD *multi = Fresh();
  multi->allowsMultifield = 1;
  // One side now takes multifields only and the other single fields only, so no kind of field
  // satisfies both, although the types agree.
  multi->allowsSingleField = 0;
  CONSTRAINT_RECORD *single = Fresh();
  EXPECT_TRUE(ConstraintAllowsNothing(Own(IntersectConstraint(multi, single))));

  CONSTRAINT_RECORD *both = Fresh();
  both->allowsMultifield = 1;
  SetCardinality(both, {{Int(0), Int(2)}});
  CONSTRAINT_RECORD *many = Fresh();
  many->allowsMultifield = 1;
  SetCardinality(many, {{Int(1), PosInf()}});
  // The bounds combine as in a numeric range: max(0,1) = 1 and min(2,+oo) = 2.
  CONSTRAINT_RECORD *r = Own(IntersectConstraint(both, many));
  EXPECT_EQ(Pairs(r->cardinalityMin, r->cardinalityMax), "[1,2]");
  EXPECT_EQ(Types(r), "any mf");
  // The result has a separate record for the fields inside a multifield, and that one must remain
  // satisfiable too.
  ASSERT_NE(r->fieldConstraint, nullptr);
  EXPECT_FALSE(ConstraintAllowsNothing(r->fieldConstraint));

  CONSTRAINT_RECORD *three = Fresh();
  three->allowsMultifield = 1;
  SetCardinality(three, {{Int(3), Int(3)}});
  // 0 to 2 and exactly 3 have no count in common. The whole result then allows nothing, including
  // the single field both inputs accepted.
  CONSTRAINT_RECORD *disjoint = Own(IntersectConstraint(both, three));
  EXPECT_TRUE(ConstraintAllowsNothing(disjoint));
  EXPECT_FALSE(disjoint->allowsSingleField);
}

TEST_F(ConstraintTest, UnionOfRanges) {
  struct Case {
    int32_t a1, a2, b1, b2;
    const char *expected;
  };
  // Overlapping intervals merge, and so do those that touch: 1 to 2 and 2 to 4 become 1 to 4. An
  // interval inside another disappears, as 3 to 4 does within 1 to 9.
  const Case cases[] = {
      {1, 5, 10, 20, "[1,5] [10,20]"}, {10, 20, 1, 5, "[1,5] [10,20]"}, // stored in ascending order
      {1, 5, 3, 7, "[1,7]"},           {1, 2, 2, 4, "[1,4]"},           {1, 9, 3, 4, "[1,9]"},
  };
  for (const Case &c : cases) {
    // The sides have different types on purpose: the result has one range list for both number
    // types, so the intervals join regardless of which side allowed them.
    CONSTRAINT_RECORD *a = Only({INTEGER});
    SetRange(a, {{Int(c.a1), Int(c.a2)}});
    CONSTRAINT_RECORD *b = Only({FLOAT});
    SetRange(b, {{Int(c.b1), Int(c.b2)}});
    CONSTRAINT_RECORD *r = Own(UnionConstraint(a, b));
    EXPECT_EQ(Pairs(r->rangeMin, r->rangeMax), c.expected);
    EXPECT_EQ(Types(r), "flt int");
  }
  CONSTRAINT_RECORD *bounded = Fresh();
  SetRange(bounded, {{Int(1), Int(5)}});
  CONSTRAINT_RECORD *below = Fresh();
  // Ends at 0 while the other begins at 1, and the two stay apart, since a float such as 0.5 lies
  // between them. The lower interval comes first although it is the second argument.
  SetRange(below, {{NegInf(), Int(0)}});
  CONSTRAINT_RECORD *r = Own(UnionConstraint(bounded, below));
  EXPECT_EQ(Pairs(r->rangeMin, r->rangeMax), "[-oo,0] [1,5]");
}

// Ranges made of several intervals, some longer than the one interval of a
// fresh record and than the few a record usually holds.
TEST_F(ConstraintTest, RangesOfSeveralIntervals) {
  using Spans = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    Spans a, b;
    const char *intersection;
    const char *both;
  };
  // In the first row 2 to 10 trims the outer intervals: 1 to 3 becomes 2 to 3, and 9 to 11 becomes
  // 9 to 10. In the third, 3 to 7 bridges the gap between 4 and 6, so the union is one interval.
  // The last row gives its intervals out of order, and the union must still come out ascending.
  const Case cases[] = {
      {{{1, 3}, {5, 7}, {9, 11}}, {{2, 10}}, "[2,3] [5,7] [9,10]", "[1,11]"},
      {{{0, 10}}, {{2, 3}, {5, 6}}, "[2,3] [5,6]", "[0,10]"},
      {{{1, 4}, {6, 9}}, {{3, 7}}, "[3,4] [6,7]", "[1,9]"},
      {{{1, 2}, {4, 5}, {7, 8}, {10, 11}, {13, 14}}, {{0, 20}}, "[1,2] [4,5] [7,8] [10,11] [13,14]", "[0,20]"},
      {{{13, 14}, {1, 2}, {7, 8}}, {{16, 17}, {4, 5}, {10, 11}}, "", "[1,2] [4,5] [7,8] [10,11] [13,14] [16,17]"},
  };
  // Stores the intervals in the order given, without sorting, so the operations see unsorted input
  // where a row has it.
  auto ranged = [this](const Spans &spans) {
    CONSTRAINT_RECORD *r = Only({INTEGER});
    std::vector<std::pair<expr *, expr *>> pairs;
    for (auto [low, high] : spans)
      pairs.push_back({Int(low), Int(high)});
    SetRange(r, std::move(pairs));
    return r;
  };
  for (const Case &c : cases) {
    // Names the row by its expected union if a check below fails.
    SCOPED_TRACE(c.both);
    CONSTRAINT_RECORD *a = ranged(c.a);
    CONSTRAINT_RECORD *b = ranged(c.b);
    // The same two inputs serve the union further down, so the intersection must not alter their
    // lists.
    CONSTRAINT_RECORD *common = Own(IntersectConstraint(a, b));
    if (c.intersection[0] == '\0') {
      // No overlap: the numbers go, the range stays open.
      EXPECT_EQ(Pairs(common->rangeMin, common->rangeMax), "[-oo,+oo]");
      // Integer was the only type allowed, so losing the numbers leaves nothing.
      EXPECT_TRUE(ConstraintAllowsNothing(common));
    } else {
      EXPECT_EQ(Pairs(common->rangeMin, common->rangeMax), c.intersection);
      EXPECT_EQ(Types(common), "int");
    }
    CONSTRAINT_RECORD *united = Own(UnionConstraint(a, b));
    EXPECT_EQ(Pairs(united->rangeMin, united->rangeMax), c.both);
    // The inputs are left as they were.
    EXPECT_EQ(CountArguments(a->rangeMin), static_cast<long>(c.a.size()));
    EXPECT_EQ(CountArguments(b->rangeMax), static_cast<long>(c.b.size()));
  }
}

TEST_F(ConstraintTest, UnionOfTypesAndRestrictions) {
  CONSTRAINT_RECORD *all = Fresh();
  all->restrictsAll = 1;
  AddValue(all, Sym("a"));
  AddValue(all, Int(1));
  CONSTRAINT_RECORD *symbols = Only({SYMBOL, STRING});
  symbols->restrictsSymbols = 1;
  AddValue(symbols, Sym("b"));
  // A type stays restricted only if both sides restrict it. The first side restricts everything,
  // the second just symbols, so a and b remain as the permitted symbols and strings become free.
  CONSTRAINT_RECORD *r = Own(UnionConstraint(all, symbols));
  // Only symbols stay restricted; the integer value no longer matters.
  EXPECT_FALSE(r->restrictsAll);
  EXPECT_TRUE(r->restrictsSymbols);
  EXPECT_FALSE(r->restrictsIntegers);
  EXPECT_EQ(Render(r->allowedValues), "b a");
  // The first side limits values but not types, so the union still allows any type.
  EXPECT_EQ(Types(r), "any");
  // The input with restrictsAll has its flags as they were.
  EXPECT_TRUE(all->restrictsAll);
  // None of the per-type flags may be left behind on the input, or its restriction would differ
  // for the next user of the record.
  EXPECT_FALSE(all->restrictsSymbols || all->restrictsStrings || all->restrictsIntegers || all->restrictsFloats ||
               all->restrictsInstanceNames);

  CONSTRAINT_RECORD *u = Own(UnionConstraint(Only({INTEGER}), Only({SYMBOL})));
  EXPECT_EQ(Types(u), "sym int");
  CONSTRAINT_RECORD *multi = Fresh();
  multi->allowsMultifield = 1;
  multi->allowsSingleField = 0;
  // Each side brings one kind of field, and the union accepts both.
  CONSTRAINT_RECORD *mixed = Own(UnionConstraint(multi, Only({SYMBOL})));
  EXPECT_TRUE(mixed->allowsMultifield);
  EXPECT_TRUE(mixed->allowsSingleField);
  EXPECT_NE(mixed->fieldConstraint, nullptr);
  // Unlike the intersection of two nulls, this gives no multifield.
  EXPECT_EQ(Types(Own(UnionConstraint(nullptr, nullptr))), "any");
}

TEST_F(ConstraintTest, RemovingAConstantTightensTypes) {
  CONSTRAINT_RECORD *r = Only({SYMBOL, INTEGER});
  r->restrictsSymbols = 1;
  AddValue(r, Sym("a"));
  AddValue(r, Int(1));
  AddValue(r, Sym("b"));
  // The symbol b is still listed, so symbols stay allowed and the rest of the list keeps its
  // order.
  RemoveConstantFromConstraint(SYMBOL, InternSymbol("a"), r);
  EXPECT_EQ(Render(r->allowedValues), "1 b");
  EXPECT_EQ(Types(r), "sym int");
  RemoveConstantFromConstraint(SYMBOL, InternSymbol("b"), r);
  // Symbols were limited to the list and the last one is gone, so the type is dropped. Integers
  // are not restricted by a flag and stay.
  EXPECT_EQ(Types(r), "int"); // no symbol left to allow
  // A null record is accepted and ignored.
  RemoveConstantFromConstraint(SYMBOL, InternSymbol("b"), nullptr);
}

TEST_F(ConstraintTest, RecordsFromLettersAndExpressions) {
  struct Case {
    char letter;
    const char *returns;
    const char *argument;
  };
  // Return letters and argument codes are separate sets: the same letter can have a meaning on one
  // side only, as 'h' does for arguments, and the other side then gives a record that allows
  // nothing. The '?' is unknown to both.
  const Case cases[] = {
      {'a', "ext", "ext"},
      {'b', "sym", ""},
      {'e', "", "sym inn ina"},
      {'g', "", "sym flt int"},
      {'h', "", "sym int inn ina fct"},
      {'j', "sym str inn", "sym str inn"},
      {'m', "mf", "mf"},
      {'n', "flt int", "flt int"},
      {'q', "", "sym str mf"},
      {'u', "any mf", "any mf"},
      {'v', "void", "void"},
      {'y', "", "fct"},
      {'z', "", "sym int fct"},
      {'?', "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Types(Own(ConstraintFromReturnLetter(c.letter))), c.returns) << c.letter;
    EXPECT_EQ(Types(Own(ConstraintFromArgumentCode(c.letter))), c.argument) << c.letter;
  }
  // A multifield argument excludes a plain single field, which the Types text alone would not
  // show.
  EXPECT_FALSE(Own(ConstraintFromArgumentCode('m'))->allowsSingleField);

  expr *symbol = Sym("abc");
  // A constant gives the narrowest record: its own type, limited to its own value.
  CONSTRAINT_RECORD *fromSymbol = Own(ConstraintFromExpression(symbol));
  EXPECT_EQ(Types(fromSymbol), "sym");
  EXPECT_TRUE(fromSymbol->restrictsSymbols);
  EXPECT_EQ(Render(fromSymbol->allowedValues), "abc");
  // The record lives until teardown and releases its values then, so it must hold its own copy of
  // the node freed here.
  FreeExpression(symbol);
  expr *variable = NewExpression(SF_VARIABLE, InternSymbol("x"));
  // The content of a variable is not known in advance, so neither type nor field count may be
  // narrowed.
  EXPECT_EQ(Types(Own(ConstraintFromExpression(variable))), "any mf");
  FreeExpression(variable);
  // No expression at all gives a record that allows nothing, not an open one.
  EXPECT_EQ(Types(Own(ConstraintFromExpression(nullptr))), "");
}

TEST_F(ConstraintTest, CheckingCommands) {
  struct Case {
    const char *function;
    const char *arguments;
    const char *expected;
  };
  // The rows run in order and build on each other. A set command returns the setting it replaces:
  // dynamic checking starts off, so setting it to lower-case false answers FALSE but turns it on,
  // and the next get answers TRUE. The last row answers FALSE and leaves static checking on.
  const Case cases[] = {
      {"get-dynamic-constraint-checking", "", "FALSE"},      {"get-static-constraint-checking", "", "TRUE"},
      {"set-dynamic-constraint-checking", "false", "FALSE"}, // any word but FALSE turns it on
      {"get-dynamic-constraint-checking", "", "TRUE"},       {"set-dynamic-constraint-checking", "FALSE", "TRUE"},
      {"get-dynamic-constraint-checking", "", "FALSE"},      {"set-static-constraint-checking", "FALSE", "TRUE"},
      {"get-static-constraint-checking", "", "FALSE"},       {"set-static-constraint-checking", "1", "FALSE"},
  };
  for (const Case &c : cases) {
    DATA_VALUE result;
    // The result is filled in by the call, so the test stops here if the call fails.
    ASSERT_EQ(CallFunctionByName(c.function, c.arguments, &result), 0) << c.function;
    ASSERT_EQ(result.type, SYMBOL);
    EXPECT_STREQ(ValueToString(result.value), c.expected) << c.function << " " << c.arguments;
  }
  // The functions share their state with the commands: the last row left static checking on.
  EXPECT_EQ(GetStaticConstraintChecking(), 1);
  // Dynamic checking was turned off by the table, so the old value returned is 0.
  EXPECT_EQ(SetDynamicConstraintChecking(1), 0);
  EXPECT_EQ(GetDynamicConstraintChecking(), 1);
  // None of the calls, even with the odd words false and 1, may write an error message.
  EXPECT_EQ(Errors(), "");
}

} // namespace
