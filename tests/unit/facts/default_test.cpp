// Slot defaults: parsing (default ...) and (default-dynamic ...), their
// special forms and messages, and the defaults derived from constraints.
#include <gtest/gtest.h>

#include <string>

#include "constraint_fixture.h"
#include "core/values.h"
#include "facts/cstrnpsr.h"
#include "facts/default.h"

namespace {

// Checks how slot defaults are parsed and how a default is derived from constraints. ParseDefault
// runs the text after the attribute's name through ParseDefaultAttribute and collects its
// expression list and three flags. FromAttributes builds constraint records through the attribute
// parser, and DeriveDefaultValue turns such a record into a value that Show renders with marks for
// its type. A test that gets a list back frees it with FreeExpression; a failed parse returns no
// list.
class DefaultTest : public ConstraintTest {
protected:
  struct Parsed {
    expr *list = nullptr;
    bool none = false;
    bool derive = false;
    bool error = false;
  };
  // With dynamic set, the text is read as default-dynamic, which also changes the attribute named
  // in syntax messages. With evaluate off, the expressions of a static default are kept instead of
  // being replaced by their values.
  Parsed ParseDefault(const char *rest, bool multifield, bool dynamic, bool evaluate = true) {
    Parsed p;
    OpenStringSource("default-input", rest, 0);
    p.list = ParseDefaultAttribute("default-input", multifield, dynamic, evaluate, &p.none, &p.derive, &p.error);
    CloseStringSource("default-input");
    return p;
  }
  // A record built by parsing attributes, as a slot parser would.
  CONSTRAINT_RECORD *FromAttributes(std::initializer_list<std::pair<const char *, const char *>> attributes,
                                    bool multifield = false) {
    CONSTRAINT_RECORD *r = Fresh();
    ParsedAttributeSet set;
    for (auto &[name, rest] : attributes) {
      OpenStringSource("attribute-input", rest, 0);
      // A non-fatal check, since GoogleTest's ASSERT macros can't be used in a function that
      // returns a value.
      EXPECT_EQ(ParseConstraintAttribute("attribute-input", name, r, &set, multifield), 1) << name;
      CloseStringSource("attribute-input");
    }
    return r;
  }
  // The marks keep equal-looking values of different types apart: nil is a symbol, [nil] an
  // instance name, "nil" a string, 3 an integer and f3.000000 a float.
  static std::string Show(const DATA_VALUE &v) {
    switch (v.type) {
    case SYMBOL:
      return ValueToString(v.value);
    case STRING:
      return "\"" + std::string(ValueToString(v.value)) + "\"";
    case INSTANCE_NAME:
      return "[" + std::string(ValueToString(v.value)) + "]";
    case INTEGER:
      return std::to_string(ValueToInteger(v.value));
    case FLOAT:
      return "f" + std::to_string(ValueToDouble(v.value));
    case EXTERNAL_ADDRESS:
      return v.value == nullptr ? "<null address>" : "<address>";
    case MULTIFIELD: {
      std::string out = "(";
      const multifield *m = static_cast<const multifield *>(v.value);
      // Both ends belong to the range, so an empty multifield, whose end lies before its begin,
      // skips the loop and shows as ().
      for (long i = v.begin; i <= v.end; ++i) {
        DATA_VALUE field;
        field.type = GetMFType(m, i);
        field.value = GetMFValue(m, i);
        if (i != v.begin)
          out += ' ';
        out += Show(field);
      }
      return out + ")";
    }
    default:
      return "<" + std::to_string(v.type) + ">";
    }
  }
};

const char *const kNotSingle = "\n[DEFAULT1] The default value for a single field slot must be a single field value\n";
const char *const kDefaultSyntax = "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for default attribute.\n";
const char *const kDynamicSyntax =
    "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for default-dynamic attribute.\n";

// ?NONE and ?DERIVE are answered through a flag and are refused in a dynamic default; ?NONE also
// has to stand alone. Other variables are refused even inside a call. A single-field slot needs
// exactly one value, so both an empty default and 1 2 fail.
TEST_F(DefaultTest, SpecialForms) {
  Parsed none = ParseDefault("?NONE)", false, false);
  EXPECT_TRUE(none.none);
  EXPECT_FALSE(none.derive || none.error);
  EXPECT_EQ(none.list, nullptr);
  Parsed derive = ParseDefault("?DERIVE)", true, false);
  EXPECT_TRUE(derive.derive);
  EXPECT_FALSE(derive.none || derive.error);
  EXPECT_EQ(Errors(), "");

  struct Case {
    const char *rest;
    bool multifield;
    bool dynamic;
    const char *message;
  };
  const Case cases[] = {
      {"?NONE)", false, true, kDynamicSyntax},
      {"?DERIVE)", false, true, kDynamicSyntax},
      {"1 ?NONE)", true, false, kDefaultSyntax},
      {"?NONE 1)", true, false, kDefaultSyntax},
      {"$?NONE)", true, false, kDefaultSyntax},
      {"?x)", false, false, kDefaultSyntax},
      {"(+ ?x 1))", false, false, kDefaultSyntax},
      {"(+ ?x 1))", false, true, kDynamicSyntax},
      {")", false, false, kNotSingle},
      {"1 2)", false, false, kNotSingle},
      {"(create$ a b))", false, true, kNotSingle},
  };
  for (const Case &c : cases) {
    ClearCaptured();
    Parsed p = ParseDefault(c.rest, c.multifield, c.dynamic);
    EXPECT_TRUE(p.error) << c.rest;
    // No flag survives a failure, even where ?NONE was read first, as in ?NONE 1.
    EXPECT_FALSE(p.none || p.derive) << c.rest;
    EXPECT_EQ(p.list, nullptr) << c.rest;
    EXPECT_EQ(Errors(), c.message) << c.rest;
  }
}

TEST_F(DefaultTest, StaticDefaultsAreEvaluatedNow) {
  // The first closing parenthesis ends the call and the second ends the attribute. The call is
  // replaced by its value, so the list holds the constant 3.
  Parsed sum = ParseDefault("(+ 1 2))", false, false);
  ASSERT_FALSE(sum.error);
  EXPECT_EQ(Render(sum.list), "3");
  FreeExpression(sum.list);

  // A multifield result becomes one constant per field; empty ones vanish.
  Parsed fields = ParseDefault("a (create$ b c) (create$) 4)", true, false);
  ASSERT_FALSE(fields.error);
  EXPECT_EQ(Render(fields.list), "a b c 4");
  FreeExpression(fields.list);

  // A null list is a valid result here, so the error flag, not the list, tells an empty default
  // from a failed one.
  Parsed empty = ParseDefault(")", true, false);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(empty.list, nullptr);

  // A function that may return anything passes the parse but not the value.
  ClearCaptured();
  Parsed multi = ParseDefault("(create$ a b))", false, false);
  EXPECT_TRUE(multi.error);
  EXPECT_EQ(multi.list, nullptr);
  EXPECT_EQ(Errors(), kNotSingle);

  ClearCaptured();
  Parsed failing = ParseDefault("(/ 1 0))", false, false);
  EXPECT_TRUE(failing.error);
  EXPECT_EQ(failing.list, nullptr);
  EXPECT_NE(Errors(), "");
}

TEST_F(DefaultTest, DynamicAndUnevaluatedDefaultsKeepExpressions) {
  Parsed dynamic = ParseDefault("(+ 1 2))", false, true);
  ASSERT_FALSE(dynamic.error);
  ASSERT_NE(dynamic.list, nullptr);
  EXPECT_EQ(dynamic.list->type, FCALL);
  FreeExpression(dynamic.list);
  // Turning evaluate off keeps the call in a static default too: the list is the call followed by
  // x, with nothing computed yet.
  Parsed kept = ParseDefault("(+ 1 2) x)", true, false, false);
  ASSERT_FALSE(kept.error);
  EXPECT_EQ(kept.list->type, FCALL);
  EXPECT_EQ(Render(kept.list->nextArg), "x");
  FreeExpression(kept.list);
}

TEST_F(DefaultTest, RecordedText) {
  SetPPRecording(1);
  PPFlush();
  PPAppend("(default");
  Parsed p = ParseDefault("  a   (+ 1  2) )", true, false, false);
  EXPECT_STREQ(PPText(), "(default a (+ 1 2))");
  FreeExpression(p.list);
  PPFlush();
  PPAppend("(default");
  ParseDefault(" ?NONE )", false, false);
  EXPECT_STREQ(PPText(), "(default ?NONE)");
  SetPPRecording(0);
  PPFlush();
}

// A single value is the first allowed value of the chosen type; without a list, a number takes the
// lower bound of its range, then the upper one, and otherwise zero. Symbols are tried before
// integers, so 5 red gives red. An integer taken from a float bound is cut towards zero: 2.7 gives
// 2 and -2.7 gives -2. In a multifield slot the minimum cardinality sets the number of fields: 2
// gives (nil nil), 3 gives (0 0 0), and no minimum gives ().
TEST_F(DefaultTest, DerivedDefaults) {
  struct Case {
    CONSTRAINT_RECORD *record;
    bool multifield;
    const char *expected;
  };
  CONSTRAINT_RECORD *mfTwo = FromAttributes({{"cardinality", "2 4)"}}, true);
  CONSTRAINT_RECORD *anyInts = FromAttributes({{"type", "INTEGER)"}, {"cardinality", "3 ?VARIABLE)"}}, true);
  const Case cases[] = {
      {nullptr, false, "nil"},
      {nullptr, true, "()"},
      {Fresh(), false, "nil"},
      {FromAttributes({{"type", "INTEGER)"}, {"range", "3 10)"}}), false, "3"},
      {FromAttributes({{"type", "INTEGER)"}, {"range", "2.7 10)"}}), false, "2"},
      {FromAttributes({{"type", "INTEGER)"}, {"range", "-2.7 10)"}}), false, "-2"},
      {FromAttributes({{"type", "INTEGER)"}, {"range", "?VARIABLE 10)"}}), false, "10"},
      {FromAttributes({{"type", "INTEGER)"}}), false, "0"},
      {FromAttributes({{"type", "INTEGER)"}, {"allowed-integers", "7 8)"}}), false, "7"},
      {FromAttributes({{"type", "FLOAT)"}}), false, "f0.000000"},
      {FromAttributes({{"type", "FLOAT)"}, {"range", "4 ?VARIABLE)"}}), false, "f4.000000"},
      {FromAttributes({{"type", "STRING)"}}), false, "\"\""},
      {FromAttributes({{"type", "STRING)"}, {"allowed-strings", "\"x\" \"y\")"}}), false, "\"x\""},
      {FromAttributes({{"allowed-symbols", "red green)"}}), false, "red"},
      {FromAttributes({{"allowed-values", "5 red)"}}), false, "red"},
      {FromAttributes({{"type", "NUMBER)"}}), false, "0"}, // integer before float
      {FromAttributes({{"type", "LEXEME)"}}), false, "nil"},
      {FromAttributes({{"type", "INSTANCE-NAME)"}}), false, "[nil]"},
      {FromAttributes({{"type", "EXTERNAL-ADDRESS)"}}), false, "<null address>"},
      {mfTwo, true, "(nil nil)"},
      {anyInts, true, "(0 0 0)"},
      {FromAttributes({{"type", "SYMBOL)"}}, true), true, "()"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    DATA_VALUE value;
    DeriveDefaultValue(cases[i].record, &value, cases[i].multifield);
    EXPECT_EQ(value.type == MULTIFIELD, cases[i].multifield) << "case " << i;
    EXPECT_EQ(Show(value), cases[i].expected) << "case " << i;
  }
}

} // namespace
