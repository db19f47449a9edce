// Reordering of parsed left-hand sides into disjuncts: or distribution,
// negated groups and their depths, initial patterns, CE numbers and join
// positions.
#include "rules/lhs_fixture.h"

namespace {

// One LHS, ending in "=>", and the text Reordered must give for it, with the disjuncts joined by "
// | ".
struct ReorderCase {
  const char *lhs;
  const char *expected;
};

class ReorderTest : public LhsTest {};

// CEs added by the reordering have no "#", and tests have no "@". A negated group counts as one
// join for what follows it: in (a) (not (and (b) (c))) (d), b and c take positions 2 and 3 at
// depth 2, and d takes 3 again. An exists becomes a doubled negation, so (exists (a)) puts ~a in a
// group at depth 2, opened by an initial pattern because the group would otherwise begin with a
// negated CE.
TEST_F(ReorderTest, DisjunctShapes) {
  const ReorderCase cases[] = {
      {"=>", "initial-fact[1,1]@1"},
      {"(a) =>", "a[1,1]#1@1"},
      {"(or (a) (b)) (c) =>", "a[1,1]#1@1 c[1,1]#2@2 | b[1,1]#1@1 c[1,1]#2@2"},
      {"(a) (or (b) (or (c) (d))) =>",
       "a[1,1]#1@1 b[1,1]#2@2 | a[1,1]#1@1 c[1,1]#2@2 | a[1,1]#1@1 d[1,1]#2@2"},
      {"(or (a)) =>", "a[1,1]#1@1"},
      {"(not (or (a) (b))) =>", "initial-fact[1,1]@1 ~a[1,1]#1@2 ~b[1,1]#2@3"},
      {"(test (> 1 0)) =>", "initial-fact[1,1]@1 test[1,1]#1"},
      {"(a) (not (test (> 1 2))) =>", "a[1,1]#1@1 test[1,1]#2"},
      {"(a) (test (> 1 2)) (test (< 1 2)) =>", "a[1,1]#1@1 test[1,1]#2"},
      {"(exists (a)) =>", "initial-fact[1,1]@1 initial-fact[2,2]@2 ~a[2,1]#1@3"},
      {"(b) (exists (a)) (c) =>", "b[1,1]#1@1 initial-fact[2,2]@2 ~a[2,1]#2@3 c[1,1]#3@3"},
      {"(a) (not (and (b) (c))) (d) =>", "a[1,1]#1@1 b[2,2]#2@2 c[2,1]#3@3 d[1,1]#4@3"},
      {"(forall (a) (b)) =>", "initial-fact[1,1]@1 a[2,2]#1@2 ~b[2,1]#2@3"},
      {"(a) (not (and (not (b)) (c))) =>", "a[1,1]#1@1 initial-fact[2,2]@2 ~b[2,2]#2@3 c[2,1]#3@4"},
      {"(logical (a) (b)) (c) =>", "a[1,1]#1@1L b[1,1]#2@2L c[1,1]#3@3"},
      {"(a) (not (b)) (test (> 1 0)) =>", "a[1,1]#1@1 ~b[1,1]#2@2 test[1,1]#3"},
  };
  for (const auto &c : cases) EXPECT_EQ(Reordered(c.lhs), c.expected) << c.lhs;
  EXPECT_EQ(Captured(WERROR), "");
}

// Describe prints "test" whether or not the test was negated, so the negation is checked here in
// the expression: (not (test (> 1 2))) must become the call (not (> 1 2)).
TEST_F(ReorderTest, NegatedTestBecomesNotCall) {
  int error = 0;
  lhsNode *top = ReorderLhs(ParseLhs("(a) (not (test (> 1 2))) =>", &error), nullptr);
  ASSERT_NE(top, nullptr);
  const lhsNode *test = top->below->next;
  ASSERT_EQ(test->kind, TEST_CE);
  // The call is built apart from the tree, so it needs its own release besides ReleaseLhsTree.
  expr *call = LhsNodesToCall(test->expression);
  EXPECT_STREQ(static_cast<FunctionDefinition *>(call->value)->callName->contents, "not");
  EXPECT_STREQ(static_cast<FunctionDefinition *>(call->argList->value)->callName->contents, ">");
  FreeExpression(call);
  ReleaseLhsTree(top);
}

TEST_F(ReorderTest, AdjacentTestsMergeIntoOneAnd) {
  int error = 0;
  lhsNode *top = ReorderLhs(ParseLhs("(a) (test (> 1 2)) (test (< 1 2)) (test (= 1 1)) =>", &error), nullptr);
  ASSERT_NE(top, nullptr);
  const lhsNode *test = top->below->next;
  ASSERT_EQ(test->kind, TEST_CE);
  ASSERT_EQ(test->next, nullptr);
  const lhsNode *call = test->expression;
  EXPECT_STREQ(static_cast<FunctionDefinition *>(call->value)->callName->contents, "and");
  int arguments = 0;
  // A flat "and" has three arguments here; merging the tests pairwise into nested calls would give
  // two.
  for (const lhsNode *a = call->below; a != nullptr; a = a->next) ++arguments;
  EXPECT_EQ(arguments, 3);
  ReleaseLhsTree(top);
}

TEST_F(ReorderTest, CopiesAreIndependent) {
  int error = 0;
  lhsNode *top = ReorderLhs(ParseLhs("(or (a ?x) (b ?x)) (c ?x) =>", &error), nullptr);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->kind, OR_CE);
  lhsNode *first = top->below;
  lhsNode *second = first->next;
  // The shared trailing CE is copied, not shared, between disjuncts.
  EXPECT_NE(first->below->next, second->below->next);
  // The copy and the original are each released below, so a node held by both would be released
  // twice.
  lhsNode *copy = CopyLhsTree(top);
  EXPECT_EQ(lhstest::DescribeAll(copy), lhstest::DescribeAll(top));
  ReleaseLhsTree(copy);
  ReleaseLhsTree(top);
}

} // namespace
