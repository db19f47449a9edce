// Slot attribute parsing: the accepted forms and what they build, each
// error message, attribute conflicts, the final type check and inheritance.
#include <gtest/gtest.h>

#include <string>

#include "constraint_fixture.h"
#include "core/scanner.h"
#include "facts/cstrnpsr.h"

namespace {

// Checks the slot attribute parser by feeding it short texts and comparing what it built with what
// it printed. Parse hands the text after an attribute's name to ParseConstraintAttribute, which
// fills record_ with the constraint and marks the attribute in set_; ParseAll chains several
// attributes on that same pair. Table-driven tests start each case from a fresh record_ and a
// cleared set_, and empty the captured output before errors are compared. Results are compared as
// rendered text, and messages have to match to the last newline. The later tests check the type
// against the other restrictions and fill a child record from its parent.
class AttributeTest : public ConstraintTest {
protected:
  // Parses the rest of one attribute (the text after its name) into record_.
  int Parse(const char *name, const char *rest, bool multifield = false) {
    // The source name ties open, parse and close together. Closing before the return, on failure
    // as well as success, lets the next call open the same name with new text.
    OpenStringSource("attribute-input", rest, 0);
    int result = ParseConstraintAttribute("attribute-input", name, record_, &set_, multifield);
    CloseStringSource("attribute-input");
    return result;
  }
  // Parses a sequence of "(name rest..." attributes; the result of the last.
  int ParseAll(std::initializer_list<std::pair<const char *, const char *>> attributes, bool multifield = false) {
    int result = 1;
    // Stops at the first attribute that fails, so later ones are not parsed, while record_ and
    // set_ keep what the earlier ones left. An empty list returns the initial 1.
    for (auto &[name, rest] : attributes) {
      result = Parse(name, rest, multifield);
      if (!result)
        return 0;
    }
    return result;
  }
  void SetUp() override {
    ConstraintTest::SetUp();
    record_ = Fresh();
  }

  CONSTRAINT_RECORD *record_ = nullptr;
  // Remembers the attributes seen so far, across calls of Parse. It has to be cleared whenever
  // record_ is replaced, since an attribute given a second time is refused.
  ParsedAttributeSet set_;
};

const char *const kTypeSyntax = "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for type attribute.\n";

// A type may not be named twice, directly or through a group: INTEGER NUMBER fails because NUMBER
// already covers integers. ?VARIABLE has to stand alone, names are case-sensitive, and a quoted
// "SYMBOL" is a string, not a type name. The rendered types come in a fixed order, so INSTANCE
// FACT-ADDRESS EXTERNAL-ADDRESS reads inn ina ext fct.
TEST_F(AttributeTest, TypeAttribute) {
  struct Case {
    const char *rest;
    const char *types; // empty when parsing fails
    const char *message;
  };
  const Case cases[] = {
      {"SYMBOL)", "sym", ""},
      {"NUMBER LEXEME)", "sym str flt int", ""},
      {"INSTANCE FACT-ADDRESS EXTERNAL-ADDRESS)", "inn ina ext fct", ""},
      {"?VARIABLE)", "any", ""},
      {"INTEGER NUMBER)", "", kTypeSyntax},
      {"SYMBOL SYMBOL)", "", kTypeSyntax},
      {"?VARIABLE SYMBOL)", "", kTypeSyntax},
      {"SYMBOL ?VARIABLE)", "", kTypeSyntax},
      {"?X)", "", kTypeSyntax},
      {"integer)", "", kTypeSyntax},
      {"\"SYMBOL\")", "", kTypeSyntax},
      {")", "", kTypeSyntax},
  };
  for (const Case &c : cases) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    ClearCaptured();
    int result = Parse("type", c.rest);
    EXPECT_EQ(result, *c.types != '\0' ? 1 : 0) << c.rest;
    if (result) {
      EXPECT_EQ(Types(record_), c.types) << c.rest;
    }
    EXPECT_EQ(Errors(), c.message) << c.rest;
    EXPECT_TRUE(set_.type) << c.rest; // recorded even after a failure
  }
}

// An open lower bound depends on the attribute: ?VARIABLE gives -oo for a range but 0 for a
// cardinality, while an open upper bound is +oo for both. Equal bounds pass, as -5 -5 shows, and a
// range may mix a float with an integer, but 1.5 is refused as a cardinality.
TEST_F(AttributeTest, RangeAndCardinality) {
  struct Case {
    const char *name;
    const char *rest;
    bool multifield;
    const char *pairs; // null when parsing fails
    const char *message;
  };
  const Case cases[] = {
      {"range", "1 10)", false, "[1,10]", ""},
      {"range", "1 ?VARIABLE)", false, "[1,+oo]", ""},
      {"range", "?VARIABLE ?VARIABLE)", false, "[-oo,+oo]", ""},
      {"range", "1.5 3)", false, "[f1.500000,3]", ""},
      {"range", "-5 -5)", false, "[-5,-5]", ""},
      {"cardinality", "2 ?VARIABLE)", true, "[2,+oo]", ""},
      {"cardinality", "?VARIABLE 4)", true, "[0,4]", ""},
      {"range", "5 1)", false, nullptr,
       "\n[CSTRNPSR2] Minimum range value must be less than\nor equal to the maximum range value\n"},
      {"cardinality", "4 2)", true, nullptr,
       "\n[CSTRNPSR2] Minimum cardinality value must be less than\nor equal to the maximum cardinality value\n"},
      {"cardinality", "1.5 3)", true, nullptr,
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for cardinality attribute.\n"},
      {"range", "a 3)", false, nullptr, "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for range attribute.\n"},
      {"range", "1 ?X)", false, nullptr,
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for range attribute.\n"},
      // A missing closing parenthesis names the range attribute for both.
      {"cardinality", "1 2 3)", true, nullptr,
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for range attribute.\n"},
      {"cardinality", "1 2)", false, nullptr,
       "\n[CSTRNPSR5] The cardinality attribute can only be used with multifield slots.\n"},
  };
  for (const Case &c : cases) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    ClearCaptured();
    int result = Parse(c.name, c.rest, c.multifield);
    EXPECT_EQ(result, c.pairs != nullptr ? 1 : 0) << c.name << " " << c.rest;
    bool range = std::string(c.name) == "range";
    if (result) {
      EXPECT_EQ(range ? Pairs(record_->rangeMin, record_->rangeMax)
                      : Pairs(record_->cardinalityMin, record_->cardinalityMax),
                c.pairs)
          << c.rest;
    }
    EXPECT_EQ(Errors(), c.message) << c.name << " " << c.rest;
    // Holds for the failing rows too: even the cardinality refused on a single-field slot is
    // marked as seen.
    EXPECT_TRUE(range ? set_.range : set_.cardinality);
  }
}

TEST_F(AttributeTest, ValueLists) {
  ASSERT_EQ(ParseAll({{"allowed-symbols", "a b)"}, {"allowed-strings", "\"x\")"}, {"allowed-integers", "1 2)"}}), 1);
  // Several lists share one list of values, in the order written.
  EXPECT_EQ(Render(record_->allowedValues), "a b \"x\" 1 2");
  EXPECT_TRUE(record_->restrictsSymbols && record_->restrictsStrings && record_->restrictsIntegers);
  EXPECT_FALSE(record_->restrictsFloats || record_->restrictsAll);
  EXPECT_EQ(Errors(), "");

  record_ = Fresh();
  ClearParsedAttributes(&set_);
  // ?VARIABLE is accepted as the whole list. It stays in allowedValues as an entry, so a non-empty
  // list doesn't prove that a type is restricted; the flag decides that.
  ASSERT_EQ(Parse("allowed-symbols", "?VARIABLE)"), 1);
  EXPECT_FALSE(record_->restrictsSymbols); // restricts nothing
  EXPECT_EQ(Render(record_->allowedValues), "?VARIABLE");

  record_ = Fresh();
  ClearParsedAttributes(&set_);
  ASSERT_EQ(Parse("allowed-values", "a 1 2.5 \"s\" [i])"), 1);
  EXPECT_TRUE(record_->restrictsAll);
  EXPECT_EQ(record_->allowedValues->nextArg->nextArg->type, FLOAT);
}

// Two kinds of failure are told apart. A constant of the wrong type, such as 2.5 among
// allowed-integers, gives CSTRNPSR4. The general syntax message covers an empty list, an opening
// parenthesis, a named variable, and ?VARIABLE mixed with values in either order.
TEST_F(AttributeTest, ValueListErrors) {
  struct Case {
    const char *name;
    const char *rest;
    const char *message;
  };
  const Case cases[] = {
      {"allowed-integers", "1 2.5)",
       "\n[CSTRNPSR4] Value does not match the expected type for the allowed-integers attribute\n"},
      {"allowed-symbols", "a \"b\")",
       "\n[CSTRNPSR4] Value does not match the expected type for the allowed-symbols attribute\n"},
      {"allowed-instance-names", "a)",
       "\n[CSTRNPSR4] Value does not match the expected type for the allowed-instance-names attribute\n"},
      {"allowed-symbols", "a ?VARIABLE)",
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for allowed-symbols attribute.\n"},
      {"allowed-symbols", "?VARIABLE a)",
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for allowed-symbols attribute.\n"},
      {"allowed-values", "?x)",
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for allowed-values attribute.\n"},
      {"allowed-numbers", ")",
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for allowed-numbers attribute.\n"},
      {"allowed-lexemes", "(a))",
       "\n[PRNTUTIL2] Syntax Error:  Check appropriate syntax for allowed-lexemes attribute.\n"},
  };
  for (const Case &c : cases) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    ClearCaptured();
    EXPECT_EQ(Parse(c.name, c.rest), 0) << c.name << " " << c.rest;
    EXPECT_EQ(Errors(), c.message) << c.name << " " << c.rest;
  }
}

TEST_F(AttributeTest, Conflicts) {
  struct Case {
    const char *firstName;
    const char *firstRest;
    const char *secondName;
    // Holds two attribute names split by a bar, first the one being parsed and then the one it
    // clashes with; the full message is built from them.
    const char *message;
  };
  auto conflict = [](const char *a, const char *b) {
    return "\n[CSTRNPSR3] The " + std::string(a) + " attribute cannot be used\nin conjunction with the " + b +
           " attribute.\n";
  };
  const Case cases[] = {
      {"allowed-symbols", "a)", "allowed-values", "allowed-values|allowed-symbols"},
      {"allowed-instance-names", "[a])", "allowed-values", "allowed-values|allowed-instance-names"},
      {"range", "1 2)", "allowed-values", "allowed-values|range"},
      {"range", "1 2)", "allowed-integers", "allowed-integers|range"},
      {"range", "1 2)", "allowed-numbers", "allowed-numbers|range"},
      {"allowed-values", "a)", "allowed-symbols", "allowed-symbols|allowed-values"},
      {"allowed-values", "1)", "range", "range|allowed-values"},
      {"allowed-floats", "1.0)", "range", "range|allowed-floats"},
      {"allowed-integers", "1)", "allowed-numbers", "allowed-numbers|allowed-integers"},
      {"allowed-floats", "1.0)", "allowed-numbers", "allowed-numbers|allowed-floats"},
      {"allowed-numbers", "1 2)", "allowed-integers", "allowed-integers|allowed-number"},
      {"allowed-numbers", "1 2)", "allowed-floats", "allowed-floats|allowed-number"},
      {"allowed-strings", "\"a\")", "allowed-lexemes", "allowed-lexemes|allowed-strings"},
      {"allowed-lexemes", "a)", "allowed-symbols", "allowed-symbols|allowed-lexemes"},
  };
  for (const Case &c : cases) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    ASSERT_EQ(Parse(c.firstName, c.firstRest), 1) << c.firstName;
    ClearCaptured();
    // The same text serves every second attribute, even allowed-symbols, for which 1 and 2 have
    // the wrong type. Only the conflict message is expected, so the conflict has to be found
    // before the values are judged.
    EXPECT_EQ(Parse(c.secondName, "1 2)"), 0) << c.firstName << " then " << c.secondName;
    std::string names = c.message;
    size_t bar = names.find('|');
    EXPECT_EQ(Errors(), conflict(names.substr(0, bar).c_str(), names.substr(bar + 1).c_str()))
        << c.firstName << " then " << c.secondName;
  }
  // Lists of different types combine freely, and range goes with symbols.
  record_ = Fresh();
  ClearParsedAttributes(&set_);
  EXPECT_EQ(ParseAll({{"allowed-symbols", "a)"}, {"allowed-strings", "\"s\")"}, {"range", "1 5)"}}), 1);
  EXPECT_EQ(Parse("allowed-integers", "1)"), 0);
}

TEST_F(AttributeTest, AttributesGivenTwice) {
  for (const char *name : {"allowed-instance-names", "type", "range"}) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    // Each attribute gets text it accepts, so the second parse of that same text can fail only
    // because of the repetition.
    const char *rest = std::string(name) == "type" ? "SYMBOL)" : (std::string(name) == "range" ? "1 2)" : "[a])");
    ASSERT_EQ(Parse(name, rest), 1) << name;
    ClearCaptured();
    EXPECT_EQ(Parse(name, rest), 0) << name;
    EXPECT_EQ(Errors(), "\n[PRNTUTIL5] The " + std::string(name) + " attribute has already been parsed.\n");
  }
}

TEST_F(AttributeTest, RecordedTextHasSingleBlanks) {
  SetPPRecording(1);
  PPFlush();
  PPAppend("(allowed-symbols");
  // The line break and each run of blanks shrink to a single blank, and the blanks before the
  // closing parenthesis disappear.
  ASSERT_EQ(Parse("allowed-symbols", "  a\n  b   c  )"), 1);
  EXPECT_STREQ(PPText(), "(allowed-symbols a b c)");
  PPFlush();
  PPAppend("(range");
  ASSERT_EQ(Parse("range", " 1    ?VARIABLE )"), 1);
  EXPECT_STREQ(PPText(), "(range 1 ?VARIABLE)");
  SetPPRecording(0);
  PPFlush();
}

// The attributes here all parse without complaint; a clash with the type appears only when
// CheckTypeAgainstRestrictions looks at the finished record. One value that doesn't fit is enough
// for a conflict, such as 1 in allowed-values under SYMBOL. INTEGER refuses a range with the float
// bound 1.5, and SYMBOL refuses even 1 10 because it admits no numbers.
TEST_F(AttributeTest, TypeAgainstRestrictions) {
  struct Case {
    std::initializer_list<std::pair<const char *, const char *>> attributes;
    const char *conflict; // null when the record is consistent
  };
  const Case cases[] = {
      {{{"type", "SYMBOL)"}, {"range", "1 10)"}}, "range"},
      {{{"type", "SYMBOL)"}, {"allowed-values", "a 1)"}}, "allowed-values"},
      {{{"type", "SYMBOL)"}, {"allowed-values", "a b)"}}, nullptr},
      {{{"type", "STRING)"}, {"allowed-symbols", "a)"}}, "allowed-symbols"},
      {{{"type", "SYMBOL)"}, {"allowed-strings", "\"a\")"}}, "allowed-strings"},
      {{{"type", "FLOAT)"}, {"allowed-numbers", "1)"}}, "allowed-integers/numbers"},
      {{{"type", "INTEGER)"}, {"allowed-floats", "1.0)"}}, "allowed-floats/numbers"},
      {{{"type", "SYMBOL)"}, {"allowed-instance-names", "[a])"}}, "allowed-instance-names"},
      {{{"type", "INTEGER)"}, {"range", "1.5 10)"}}, "range"},
      {{{"type", "INTEGER)"}, {"range", "1 10)"}}, nullptr},
      {{{"type", "?VARIABLE)"}, {"range", "1 10)"}}, nullptr},
      {{{"range", "1 10)"}}, nullptr},
  };
  for (const Case &c : cases) {
    record_ = Fresh();
    ClearParsedAttributes(&set_);
    ASSERT_EQ(ParseAll(c.attributes), 1);
    ClearCaptured();
    // The label on failure is the second attribute's name; with a single attribute 1 % 1 is 0,
    // which keeps the index inside the list.
    EXPECT_EQ(CheckTypeAgainstRestrictions(record_), c.conflict == nullptr ? 1 : 0)
        << c.attributes.begin()[1 % c.attributes.size()].first;
    EXPECT_EQ(Errors(), c.conflict == nullptr ? std::string()
                                              : "\n[CSTRNPSR1] The type attribute conflicts with the " +
                                                    std::string(c.conflict) + " attribute.\n");
  }
}

TEST_F(AttributeTest, AttributeNamesAndSets) {
  for (const char *name :
       {"type", "range", "cardinality", "allowed-symbols", "allowed-strings", "allowed-lexemes", "allowed-integers",
        "allowed-floats", "allowed-numbers", "allowed-instance-names", "allowed-values"}) {
    EXPECT_TRUE(IsConstraintAttribute(name)) << name;
  }
  for (const char *name : {"default", "allowed-classes", "Type", ""})
    EXPECT_FALSE(IsConstraintAttribute(name));
  // NUMBER has one code that stands for both numeric types, and -1 marks an unknown name, here one
  // in lower case.
  EXPECT_EQ(TypeNameToCode("NUMBER"), INTEGER_OR_FLOAT);
  EXPECT_EQ(TypeNameToCode("symbol"), -1);

  ParsedAttributeSet a;
  ParsedAttributeSet b;
  a.type = true;
  b.range = true;
  b.allowedValues = true;
  MergeParsedAttributes(&a, &b);
  EXPECT_TRUE(a.type && a.range && a.allowedValues);
  EXPECT_FALSE(a.cardinality || a.allowedSymbols);
}

TEST_F(AttributeTest, InheritWhatWasNotParsed) {
  CONSTRAINT_RECORD *parent = Fresh();
  // The parent is built by hand, so its flags and its list have to be kept in step: p and q go
  // with restrictsSymbols, 1 goes with restrictsIntegers, and allowsAny is off so that only the
  // two types set next are allowed.
  parent->allowsAny = 0;
  parent->allowsSymbol = parent->allowsInteger = 1;
  parent->restrictsSymbols = parent->restrictsIntegers = 1;
  AddValue(parent, Sym("p"));
  AddValue(parent, Int(1));
  AddValue(parent, Sym("q"));
  SetRange(parent, {{Int(0), Int(9)}});
  SetCardinality(parent, {{Int(1), Int(3)}});

  // Nothing parsed: everything comes from the parent.
  CONSTRAINT_RECORD *child = Fresh();
  ParsedAttributeSet none;
  InheritConstraintAttributes(&none, child, parent);
  EXPECT_EQ(Types(child), "sym int");
  EXPECT_EQ(Render(child->allowedValues), "p 1 q");
  EXPECT_EQ(Pairs(child->rangeMin, child->rangeMax), "[0,9]");
  EXPECT_EQ(Pairs(child->cardinalityMin, child->cardinalityMax), "[1,3]");

  // The child's own integer list stays; the parent's symbols go to its head.
  record_ = Fresh();
  ClearParsedAttributes(&set_);
  ASSERT_EQ(ParseAll({{"type", "INTEGER SYMBOL STRING)"}, {"allowed-integers", "7)"}}), 1);
  InheritConstraintAttributes(&set_, record_, parent);
  // The type was parsed, so the child's three types stand and STRING isn't removed, although the
  // parent doesn't allow strings.
  EXPECT_EQ(Types(record_), "sym str int");
  // Going through p 1 q, p is put in front of 7, 1 is left out because the child has its own
  // integers, and q is put in front of p, which gives q p 7.
  EXPECT_EQ(Render(record_->allowedValues), "q p 7");
  EXPECT_TRUE(record_->restrictsSymbols && record_->restrictsIntegers);
  EXPECT_FALSE(record_->restrictsStrings);
}

} // namespace
