// Reading rule left-hand sides: conditional elements, field constraints,
// declare, and the syntax errors of each.
#include "rules/lhs_fixture.h"

#include "core/engine.h"

namespace {

class RuleLhsTest : public LhsTest {
protected:
  // The first line of the error text printed while parsing.
  std::string ErrorOf(const std::string &lhs) {
    // Clearing first leaves only this parse's output. All the captured text is returned, so
    // callers search it for a message instead of comparing it whole.
    ClearCaptured();
    int error = 0;
    lhsNode *tree = ParseLhs(lhs, &error);
    ReleaseLhsTree(tree);
    EXPECT_TRUE(error) << lhs;
    return Captured(WERROR);
  }
};

struct ErrorCase {
  const char *lhs;
  const char *message;
};

// Each row must print the common syntax error heading as well as its own message. A connective
// with nothing after it, as in (a ?x& ), and one after a bare wildcard, as in ?&red, are both
// reported against defrule.
TEST_F(RuleLhsTest, SyntaxErrors) {
  const ErrorCase cases[] = {
      {"(not (a) (b)) =>", "Check appropriate syntax for the not conditional element.\n"},
      {"(forall (a)) =>", "Check appropriate syntax for the forall conditional element.\n"},
      {"(or) =>", "Check appropriate syntax for the or conditional element.\n"},
      {"(exists) =>", "Check appropriate syntax for the exists conditional element.\n"},
      {"(1 a) =>", "Check appropriate syntax for the first field of a pattern.\n"},
      {"(= a) =>", "Check appropriate syntax for the field field of a pattern.\n"},
      {"?p (a) =>", "Check appropriate syntax for binding patterns.\n"},
      {"?p <- a =>", "Check appropriate syntax for binding patterns.\n"},
      {"abc =>", "Check appropriate syntax for defrule.\n"},
      {"(test (> 1 2) 3) =>", "Check appropriate syntax for test conditional element.\n"},
      {"(a ?x& ) =>", "Check appropriate syntax for defrule.\n"},
      {"(a ?&red) =>", "Check appropriate syntax for defrule.\n"},
      {"(declare (priority 3)) =>", "Check appropriate syntax for declare statement.\n"},
      {"(declare (auto-focus yes)) =>", "Check appropriate syntax for auto-focus statement.\n"},
  };
  for (const auto &c : cases) {
    std::string text = ErrorOf(c.lhs);
    EXPECT_NE(text.find("[PRNTUTIL2] Syntax Error:  "), std::string::npos) << c.lhs << "\n" << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.lhs << "\n" << text;
  }
}

// The integer salience rows lie one step outside the limits; 10000 itself is accepted in
// DeclareSetsSalienceAndFocus. The division by zero row checks only the end of the message, where
// r is the rule name ParseLhs passes on.
TEST_F(RuleLhsTest, TaggedErrors) {
  const ErrorCase cases[] = {
      {"(not ?p <- (x)) =>", "[RULELHS2] A pattern CE cannot be bound to a pattern-address within a not CE\n"},
      {"(exists (logical (a))) =>", "[RULELHS1] The logical CE cannot be used within a not/exists/forall CE.\n"},
      {"(a $?x&red) =>", "[PATTERN2] Single and multifield constraints cannot be mixed in a field constraint\n"},
      {"(a ?y|$?x) =>", "[PATTERN2] Single and multifield constraints cannot be mixed in a field constraint\n"},
      {"(declare (salience 10001)) =>", "[PRNTUTIL9] Salience value out of range -10000 to 10000.\n"},
      {"(declare (salience -10001)) =>", "[PRNTUTIL9] Salience value out of range -10000 to 10000.\n"},
      {"(declare (salience 1.5)) =>", "[PRNTUTIL10] Salience value must be an integer value.\n"},
      {"(declare (salience (/ 1 0))) =>", "for defrule r.\n"},
      {"(declare (salience 1) (salience 2)) =>", "[PRNTUTIL5] The salience declaration has already been parsed.\n"},
      {"(declare (auto-focus TRUE) (auto-focus FALSE)) =>",
       "[PRNTUTIL5] The auto-focus declaration has already been parsed.\n"},
  };
  for (const auto &c : cases) {
    std::string text = ErrorOf(c.lhs);
    EXPECT_NE(text.find(c.message), std::string::npos) << c.lhs << "\n" << text;
  }
}

// Declarations end up in the engine's parse data, not in the returned tree. A constant salience
// leaves dynamicSalience null, while (+ 5 5) is evaluated to 10 and its expression is kept as
// well.
TEST_F(RuleLhsTest, DeclareSetsSalienceAndFocus) {
  struct Case {
    const char *lhs;
    int salience;
    bool dynamic;
    int autoFocus;
  };
  const Case cases[] = {
      {"=>", 0, false, 0},
      {"(declare (salience 10)) =>", 10, false, 0},
      {"(declare (salience 10000)) (a) =>", 10000, false, 0},
      {"(declare (salience (+ 5 5))) =>", 10, true, 0},
      {"(declare (auto-focus TRUE) (salience -3)) =>", -3, false, 1},
  };
  for (const auto &c : cases) {
    int error = 0;
    lhsNode *lhs = ParseLhs(c.lhs, &error);
    EXPECT_FALSE(error) << c.lhs;
    RuleParseData &data = CurrentEngine().ruleParse;
    EXPECT_EQ(data.salience, c.salience) << c.lhs;
    EXPECT_EQ(data.dynamicSalience != nullptr, c.dynamic) << c.lhs;
    EXPECT_EQ(data.autoFocus, c.autoFocus) << c.lhs;
    // No rule is built here to take over the expression, so the test deinstalls it and then frees
    // it. Clearing the pointer leaves no freed expression in the engine for the next row.
    if (data.dynamicSalience != nullptr) {
      DeinstallExpression(data.dynamicSalience);
      FreePackedExpression(data.dynamicSalience);
      data.dynamicSalience = nullptr;
    }
    ReleaseLhsTree(lhs);
  }
  EXPECT_EQ(Captured(WERROR), "");
}

// A declare is special only as the first CE. After (a), (declare salience) is an ordinary pattern
// with the relation declare, and (declare (salience 10)) fails because its field starts with a
// parenthesis.
TEST_F(RuleLhsTest, LaterDeclareIsAPattern) {
  EXPECT_EQ(Reordered("(a) (declare salience) =>"), "a[1,1]#1@1 declare[1,1]#2@2");
  EXPECT_NE(ErrorOf("(a) (declare (salience 10)) =>").find("syntax for defrule.\n"), std::string::npos);
}

// After "?p <-" the parentheses must hold a pattern, so not is read as a relation name: (not x)
// parses, with p stored in the pattern's value, while (not (x)) fails without a RULELHS tag.
TEST_F(RuleLhsTest, AddressBindingOutsideGroupsReadsNotAsRelation) {
  int error = 0;
  EXPECT_EQ(ErrorOf("?p <- (not (x)) =>").find("RULELHS"), std::string::npos);
  lhsNode *lhs = ParseLhs("?p <- (not x) =>", &error);
  ASSERT_FALSE(error);
  ASSERT_NE(lhs, nullptr);
  EXPECT_EQ(lhs->kind, PATTERN_CE);
  EXPECT_STREQ(static_cast<symbolHashNode *>(lhs->value)->contents, "p");
  EXPECT_EQ(lhstest::Relation(lhs), "not");
  ReleaseLhsTree(lhs);
}

// ?x&~red|blue: ?x binds and carries the alternatives ~red and blue below.
TEST_F(RuleLhsTest, ConnectedConstraintShape) {
  int error = 0;
  lhsNode *lhs = ParseLhs("(a ?x&~red|blue ~green|?y $?z) =>", &error);
  ASSERT_FALSE(error);
  const lhsNode *container = lhs->below->next;
  ASSERT_TRUE(container->isSlotContainer);
  const lhsNode *x = container->below;
  EXPECT_EQ(x->kind, SF_VARIABLE);
  EXPECT_TRUE(x->bindsVariable);
  ASSERT_NE(x->below, nullptr);
  EXPECT_EQ(x->below->kind, SYMBOL);
  EXPECT_TRUE(x->below->isNegated);
  EXPECT_STREQ(ValueToString(x->below->value), "red");
  // From one alternative, below leads to the next, and ~ covers only the alternative it precedes.
  ASSERT_NE(x->below->below, nullptr);
  EXPECT_STREQ(ValueToString(x->below->below->value), "blue");
  EXPECT_FALSE(x->below->below->isNegated);

  // The field ~green|?y does not begin with a variable, so a wildcard heads it, both alternatives
  // hang below, and the field binds nothing.
  const lhsNode *second = x->next;
  EXPECT_EQ(second->kind, SF_WILDCARD);
  EXPECT_FALSE(second->bindsVariable);
  EXPECT_TRUE(second->below->isNegated);
  EXPECT_EQ(second->below->below->kind, SF_VARIABLE);

  const lhsNode *z = second->next;
  EXPECT_EQ(z->kind, MF_VARIABLE);
  EXPECT_TRUE(z->bindsVariable);
  ASSERT_NE(z->constraints, nullptr);
  EXPECT_TRUE(z->constraints->allowsMultifield);
  EXPECT_FALSE(z->constraints->allowsSingleField);

  // Counts of single and multifield fields around each field of the slot.
  const int expected[3][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 0}};
  // Columns are sfBefore, sfAfter, mfBefore and mfAfter. Row {1, 0, 0, 1} is ~green|?y, with ?x
  // before it and $?z after it. fieldPosition counts from 1 and leaves out the relation.
  int i = 0;
  for (const lhsNode *f = container->below; f != nullptr; f = f->next, ++i) {
    EXPECT_EQ(f->fieldPosition, i + 1);
    EXPECT_EQ(static_cast<int>(f->sfBefore), expected[i][0]) << i;
    EXPECT_EQ(static_cast<int>(f->sfAfter), expected[i][1]) << i;
    EXPECT_EQ(static_cast<int>(f->mfBefore), expected[i][2]) << i;
    EXPECT_EQ(static_cast<int>(f->mfAfter), expected[i][3]) << i;
    EXPECT_TRUE(f->inMultifieldSlot);
  }
  ReleaseLhsTree(lhs);
}

TEST_F(RuleLhsTest, PrettyPrintLayout) {
  // The rule header is appended by hand because ParseLhs starts at the LHS, and the indent of 3
  // matches the three spaces that end it.
  SetPPRecording(1);
  PPFlush();
  PPAppend("(defrule r\n   ");
  int error = 0;
  SetIndent(3);
  lhsNode *lhs = ParseLhs("(a ?x&:(> ?x 1)) (or (b) (c)) (exists (d) (e)) (not (f)) (test (> 1 0)) =>", &error);
  ASSERT_FALSE(error);
  // Elements of the or line up after 8 spaces: the indent of 3 plus the 5 characters of "(or  ".
  // The longer exists puts even its first element on a new line at that depth.
  EXPECT_STREQ(PPText(), "(defrule r\n   (a ?x&:(> ?x 1))\n   (or  (b)\n        (c))\n   (exists\n        (d)\n"
                         "        (e))\n   (not (f))\n   (test (> 1 0))\n   =>");
  SetPPRecording(0);
  PPFlush();
  ReleaseLhsTree(lhs);
}

} // namespace
