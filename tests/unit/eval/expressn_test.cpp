// Expression trees: combination, copying and comparison, packing, sharing,
// printing and conversion of values to constant expressions.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "core/values.h"
#include "eval_fixture.h"

namespace {

using evaltest::EvalFixture;

// Trees made by these helpers belong to the test that asked for them, so each one must be freed or
// handed to a call that takes it over.
class ExpressionTest : public EvalFixture {
protected:
  expr *Sym(const char *name) { return NewExpression(SYMBOL, InternSymbol(name)); }
  // An "and" call over the given argument chain (may be null).
  expr *And(expr *arguments) {
    // The call node refers to the registry's record for "and", so that function has to be
    // registered before the helper is used.
    expr *call = NewExpression(FCALL, LookupFunction("and"));
    call->argList = arguments;
    return call;
  }
  // AppendExpressions returns the head of the list, so the result is assigned back on each pass.
  // The first append to a null head makes the new node the head, and an empty name list yields
  // null, the same as an empty argument chain.
  expr *Chain(std::initializer_list<const char *> names) {
    expr *head = nullptr;
    for (const char *name : names)
      head = AppendExpressions(head, Sym(name));
    return head;
  }
};

// Each row renders the combined tree, which checks structure and order at once. For "plain into
// and", symbol a goes in front of the arguments y and z of the existing call, giving (and a y z)
// and not a nested call. An "and" without arguments contributes nothing, so a lone partner comes
// back without any wrapper.
TEST_F(ExpressionTest, CombineExpressionsFlattensAndCalls) {
  struct Case {
    const char *label;
    int aKind; // 0 null, 1 plain symbol a, 2 empty and, 3 and over (x)
    int bKind; // 0 null, 1 plain symbol b, 2 empty and, 3 and over (y z)
    const char *expected;
  };
  const Case cases[] = {
      {"null and plain", 0, 1, "b"},
      {"plain and null", 1, 0, "a"},
      {"two plain", 1, 1, "(and a b)"},
      {"plain into and", 1, 3, "(and a y z)"},
      {"plain with empty and", 1, 2, "a"},
      {"and takes plain", 3, 1, "(and x b)"},
      {"empty and with plain", 2, 1, "b"},
      {"two ands", 3, 3, "(and x y z)"},
      {"empty and with and", 2, 3, "(and y z)"},
  };
  for (const Case &c : cases) {
    // Every row needs freshly built trees because combining consumes both inputs; a tree kept from
    // an earlier row could not be passed in again.
    auto make = [&](int kind, const char *plain, std::initializer_list<const char *> inner) -> expr * {
      switch (kind) {
      case 1:
        return Sym(plain);
      case 2:
        return And(nullptr);
      case 3:
        return And(Chain(inner));
      default:
        return nullptr;
      }
    };
    expr *a = make(c.aKind, "a", {"x"});
    expr *b = make(c.bKind, "b", {"y", "z"});
    // Only the combined result is freed below, so a and b count as given away here and must not be
    // touched or freed afterwards.
    expr *combined = CombineExpressions(a, b);
    EXPECT_EQ(Render(combined), c.expected) << c.label;
    FreeExpression(combined);
  }
}

TEST_F(ExpressionTest, CopyCompareAndCount) {
  expr *original = Parse("(count-args a (count-args 1 2) ?v)");
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(CountArguments(original->argList), 3);
  // CountArguments looks at the top-level siblings only: a, the inner call and ?v make 3.
  // ExpressionSize counts every node in the tree: the outer call, a, the inner call, 1, 2 and ?v
  // make 6.
  EXPECT_EQ(ExpressionSize(original), 6);

  expr *copy = CopyExpression(original);
  EXPECT_NE(copy, original);
  // The second argument is the nested call, so differing pointers here show that the copy goes
  // below the top node. The write into the copy further down depends on this: with shared nodes it
  // would change the original too.
  EXPECT_NE(copy->argList->nextArg, original->argList->nextArg);
  EXPECT_TRUE(IdenticalExpressions(original, copy));

  // A changed nested value, or a shorter chain, makes them differ.
  copy->argList->nextArg->argList->value = InternInteger(7);
  // The inner argument 1 is now 7 in the copy only, two levels down, so the comparison has to
  // descend into argument lists to notice it.
  EXPECT_FALSE(IdenticalExpressions(original, copy));
  expr *shorter = Parse("(count-args a (count-args 1 2))");
  EXPECT_FALSE(IdenticalExpressions(original, shorter));
  // Both orders are tried because a walk that stops at the end of its first chain would miss the
  // extra ?v left over in the other one.
  EXPECT_FALSE(IdenticalExpressions(shorter, original));

  FreeExpression(original);
  FreeExpression(copy);
  FreeExpression(shorter);
}

TEST_F(ExpressionTest, VariableAndConstantClassification) {
  struct Case {
    const char *text;
    int withoutGlobals;
    int withGlobals;
  };
  const Case cases[] = {
      {"(count-args a 1 \"s\")", 0, 0},
      {"(count-args a (count-args ?x))", 1, 1},
      {"(count-args (count-args (count-args $?x)))", 1, 1},
      {"(count-args ?*g*)", 0, 1},
  };
  for (const Case &c : cases) {
    expr *parsed = Parse(c.text);
    ASSERT_NE(parsed, nullptr) << c.text;
    // The second argument decides whether a global such as ?*g* counts as a variable. Local
    // variables count either way and at any depth, as the row with $?x three calls down shows.
    EXPECT_EQ(ExpressionContainsVariables(parsed, false), c.withoutGlobals) << c.text;
    EXPECT_EQ(ExpressionContainsVariables(parsed, true), c.withGlobals) << c.text;
    FreeExpression(parsed);
  }

  expr *constants = Parse("(count-args a 1 2.5 \"s\" [i])");
  EXPECT_TRUE(IsConstantExpression(constants->argList));
  // The argument chain holds only constants, but the node that owns it is a function call, so the
  // same tree fails the test when it is entered from the top.
  EXPECT_FALSE(IsConstantExpression(constants));
  FreeExpression(constants);
  EXPECT_TRUE(IsConstantType(INSTANCE_ADDRESS));
  EXPECT_FALSE(IsConstantType(MULTIFIELD));
  EXPECT_FALSE(IsConstantType(FCALL));
}

TEST_F(ExpressionTest, PackedCopyIsContiguousDepthFirst) {
  expr *loose = Parse("(count-args (count-args a b) c)");
  // The nodes land in one array as 0 outer call, 1 inner call, 2 a, 3 b, 4 c. The inner call's
  // sibling is therefore at index 4, after its two arguments.
  expr *packed = PackExpression(loose);
  ASSERT_NE(packed, nullptr);
  EXPECT_TRUE(IdenticalExpressions(loose, packed));
  // Node, its argument subtree, then the sibling.
  EXPECT_EQ(packed->argList, packed + 1);
  EXPECT_EQ(packed[1].argList, packed + 2);
  EXPECT_EQ(packed[2].nextArg, packed + 3);
  EXPECT_EQ(packed[1].nextArg, packed + 4);
  EXPECT_EQ(Render(packed + 4), "c");
  // The two trees are released by different calls: the packed one is a single array, while the
  // loose one is made of separate nodes.
  FreePackedExpression(packed);
  FreeExpression(loose);
}

TEST_F(ExpressionTest, SharingCountsUses) {
  expr *first = Parse("(count-args a 1)");
  expr *second = Parse("(count-args a 1)");
  expr *other = Parse("(count-args a 2)");

  // An index of -1 means that no shared expression equals the argument. The search goes by
  // structure, not by pointer, which is why second can later be looked up through the entry made
  // for first.
  EXPECT_EQ(SharedExpressionIndex(first), -1);
  expr *sharedA = ShareExpression(first);
  expr *sharedB = ShareExpression(second);
  EXPECT_EQ(sharedA, sharedB);
  EXPECT_NE(sharedA, first);
  EXPECT_NE(ShareExpression(other), sharedA);
  // The shared copy holds its own reference to the atoms.
  EXPECT_GE(static_cast<symbolHashNode *>(sharedA->argList->value)->count, 1);

  // Two uses were recorded for the equal pair. Dropping one leaves the entry findable through
  // second, and dropping the other removes it.
  UnshareExpression(first);
  EXPECT_NE(SharedExpressionIndex(second), -1);
  UnshareExpression(second);
  EXPECT_EQ(SharedExpressionIndex(second), -1);
  EXPECT_NE(SharedExpressionIndex(other), -1);
  // Unsharing an expression nobody shares changes nothing.
  UnshareExpression(first);
  EXPECT_NE(SharedExpressionIndex(other), -1);

  // The use taken for other is still open and is returned here. The three originals were copied
  // rather than absorbed by sharing, so the test still has to free them.
  UnshareExpression(other);
  FreeExpression(first);
  FreeExpression(second);
  FreeExpression(other);
}

TEST_F(ExpressionTest, InstallRaisesAtomCounts) {
  expr *parsed = Parse("(count-args unusual-atom-name)");
  symbolHashNode *atom = static_cast<symbolHashNode *>(parsed->argList->value);
  // The count is compared with its own starting value, so the test doesn't depend on what parsing
  // has already added to it.
  int before = atom->count;
  InstallExpression(parsed);
  EXPECT_EQ(atom->count, before + 1);
  DeinstallExpression(parsed);
  EXPECT_EQ(atom->count, before);
  FreeExpression(parsed);
}

TEST_F(ExpressionTest, ValueToConstantExpression) {
  DATA_VALUE symbol;
  symbol.type = SYMBOL;
  symbol.value = InternSymbol("k");
  expr *single = ValueToConstantExpression(&symbol);
  EXPECT_EQ(Render(single), "k");
  FreeExpression(single);

  multifield *segment = NewMultifield(4);
  for (int i = 0; i < 4; ++i) {
    SetMFType(segment, i, INTEGER);
    SetMFValue(segment, i, InternInteger(10 + i));
  }
  DATA_VALUE window;
  window.type = MULTIFIELD;
  window.value = segment;
  // Both bounds are inclusive and count from 0. The segment holds 10, 11, 12 and 13, so 1 to 2
  // selects 11 and 12.
  window.begin = 1;
  window.end = 2;
  expr *chain = ValueToConstantExpression(&window);
  EXPECT_EQ(Render(chain), "11 12");
  FreeExpression(chain);

  // An end one below the begin describes an empty range, which has no fields to chain and becomes
  // a create$ call instead.
  window.begin = 2;
  window.end = 1;
  expr *empty = ValueToConstantExpression(&window);
  EXPECT_EQ(Render(empty), "(create$)");
  FreeExpression(empty);
  // Without create$ there is no call to build.
  ASSERT_TRUE(UnregisterFunction("create$"));
  EXPECT_EQ(ValueToConstantExpression(&window), nullptr);
  // The window points into this segment without owning it, so the segment is released only after
  // the last conversion.
  FreeMultifield(segment);
}

class PrintCapture : public ExpressionTest {
protected:
  // Runs the printer against a string destination and returns what it wrote. The text must fit in
  // 256 bytes, and the destination is closed before the buffer goes out of scope because it writes
  // into that local array.
  std::string Printed(const expr *list) {
    char buffer[256] = {};
    OpenStringDestination("test-output", buffer, sizeof buffer);
    PrintExpression("test-output", list);
    CloseStringDestination("test-output");
    return buffer;
  }
};

TEST_F(PrintCapture, PrintsCallsAndVariables) {
  expr *parsed = Parse("(count-args a (count-args) ?x ?*g* 7 (count-args b))");
  ASSERT_NE(parsed, nullptr);
  // The global is written ?*g* in the source but printed as ?g, so printed text isn't always the
  // text that was parsed.
  EXPECT_EQ(Printed(parsed), "(count-args a (count-args) ?x ?g 7 (count-args b))");
  FreeExpression(parsed);

  expr *variable = NewExpression(MF_VARIABLE, InternSymbol("rest"));
  // A sibling at the top level shows that PrintExpression writes a whole chain, separated by
  // blanks, and not just its first node.
  variable->nextArg = NewExpression(SYMBOL, InternSymbol("z"));
  EXPECT_EQ(Printed(variable), "$?rest z");
  FreeExpression(variable);
}

} // namespace
