// Variable analysis and the fact pattern language, through whole defrule
// constructs: the errors of unbound, mixed and conflicting variables, the
// constraints carried from slots and functions to later occurrences, the
// template pattern checks, and which occurrence a variable is compared with.
#include <gtest/gtest.h>

#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "engine/ruledef.h"
#include "facts/constrnt.h"
#include "facts/factmngr.h"
#include "rules/pattern.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

class RuleAnalysisTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(WERROR);
    Capture(WWARNING);
    Capture("stdout");
    Run("(deftemplate t (slot n (type INTEGER)) (multislot s (cardinality 0 2)) (slot k))");
  }

  static void Run(const char *text) { ExecuteCommandText(text, false); }

  // Defines a rule and answers the error text ("" when it was defined).
  std::string Define(const std::string &text) {
    ClearCaptured();
    Run(text.c_str());
    std::string errors = Captured(WERROR);
    bool defined = FindDefrule("r") != nullptr;
    EXPECT_EQ(defined, errors.empty()) << text << "\n" << errors;
    if (defined) Run("(undefrule r)");
    return errors;
  }
};

struct Case {
  const char *rule;
  const char *message;  // expected part of the error text; "" for none
};

TEST_F(RuleAnalysisTest, ErrorsOfVariablesAndConstraints) {
  const Case cases[] = {
      {"(defrule r (a ?x) (b $?x) =>)",
       "[ANALYSIS3] Variable ?x is used as both a single and multifield variable in the LHS\n"},
      {"(defrule r (a ?x) (test (> ?x 1)) =>)", ""},
      {"(defrule r (a ?x&:(> ?y 1)) =>)",
       "[ANALYSIS4] Variable ?y found in the expression (> ?y 1)\nwas referenced in CE #1 field #1 before being "
       "defined.\n"},
      // A field's own variable is bound inside its predicate.
      {"(defrule r (a ?x&:(> ?x 1)) (b ?y&=(+ ?y 0)) =>)", ""},
      {"(defrule r (a ?x&?y) =>)", "[ANALYSIS4] Variable ?y was referenced in CE #1 field #1 before being defined.\n"},
      {"(defrule r (test (> ?z 1)) =>)",
       "[ANALYSIS4] Variable ?z found in the expression (> ?z 1)\nwas referenced in CE #1 before being defined.\n"},
      {"(defrule r (a) (t (k ?q&~?w)) =>)",
       "[ANALYSIS4] Variable ?w was referenced in CE #2 slot k before being defined.\n"},
      {"(defrule r ?f <- (a) ?f <- (b) =>)", "[ANALYSIS1] Duplicate pattern-address ?f found in CE #2.\n"},
      {"(defrule r (a ?f) ?f <- (b) =>)",
       "[ANALYSIS2] Pattern-address ?f used in CE #2 was previously bound within a pattern CE.\n"},
      // A binding inside a not is not seen after it.
      {"(defrule r (not (a ?x)) (b ?x) =>)", ""},
      {"(defrule r (a ?x) (not (b ?x)) (c ?x) =>)", ""},
      {"(defrule r (not (a ?x)) (test (> ?x 1)) =>)", "[ANALYSIS4] Variable ?x found in the expression"},
      // The slot's integer type travels with ?x to its later occurrences.
      {"(defrule r (t (n ?x)) (a ?x&abc) =>)",
       "[CSTRNCHK1] A literal restriction value found in CE #2\ndoes not match the allowed types for field #1.\n"},
      {"(defrule r (t (n ?x&3&~3)) =>)",
       "[RULECSTR1] Variable ?x in CE #1 slot n\nhas constraint conflicts which make the pattern unmatchable.\n"},
      {"(defrule r (t (n ?x)) (test (str-length ?x)) =>)",
       "[RULECSTR2] Previous variable bindings of ?x caused the type restrictions\nfor argument #1 of the expression "
       "(str-length ?x)\nfound in CE #2 to be violated.\n"},
      {"(defrule r (t (n ?x)) => (str-length ?x))",
       "[RULECSTR3] Previous variable bindings of ?x caused the type restrictions\nfor argument #1 of the expression "
       "(str-length ?x)\nfound in the rule's RHS to be violated.\n"},
      // A function's argument type travels from a test to later patterns.
      {"(defrule r (a ?x) (test (> ?x 1)) (b ?x&abc) =>)",
       "[CSTRNCHK1] A literal restriction value found in CE #3\ndoes not match the allowed types for field #1.\n"},
      {"(defrule r (t (n abc)) =>)", "A literal restriction value"},
      {"(defrule r (t (s ?a ?b ?c)) =>)", "The group of restrictions"},
      {"(defrule r (t (s ?a $?b)) =>)", ""},
      {"(defrule r (a ?x) => (bind ?x (+ ?x 1)) (printout t ?x crlf))", ""},
      {"(defrule r (a) => (printout t ?z crlf))", "[PRCCODE3] Undefined variable z referenced in RHS of defrule.\n"},
  };
  for (const Case &c : cases) {
    std::string errors = Define(c.rule);
    if (*c.message == '\0') {
      EXPECT_EQ(errors, "") << c.rule;
    } else {
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.rule << "\n" << errors;
    }
  }
}

TEST_F(RuleAnalysisTest, StaticCheckingOffAcceptsWhatOnlyStaticChecksRefuse) {
  SetStaticConstraintChecking(0);
  for (const char *rule : {"(defrule r (t (n abc)) =>)", "(defrule r (t (s ?a ?b ?c)) =>)",
                           "(defrule r (t (n ?x)) (test (str-length ?x)) =>)"}) {
    EXPECT_EQ(Define(rule), "") << rule;
  }
  // An unbound variable is an error whatever the setting.
  EXPECT_NE(Define("(defrule r (a ?x&?y) =>)"), "");
}

TEST_F(RuleAnalysisTest, TemplatePatternErrors) {
  const Case cases[] = {
      {"(defrule r (t (zz 1)) =>)", "[TMPLTDEF1] Invalid slot zz not defined in corresponding deftemplate t.\n"},
      {"(defrule r (t (n 1) (n 2)) =>)", "[PRNTUTIL5] The slot n has already been parsed.\n"},
      {"(defrule r (t (k $?x)) =>)", "[TMPLTDEF2] The single field slot k can only contain a single field value.\n"},
      {"(defrule r (t (k)) =>)", "Check appropriate syntax for defrule.\n"},
      {"(defrule r (t (k 1 2)) =>)", "Check appropriate syntax for deftemplate patterns.\n"},
      {"(defrule r (t | x) =>)", "Check appropriate syntax for deftemplate patterns.\n"},
      {"(defrule r (a | b) =>)", "Check appropriate syntax for the first field of a pattern.\n"},
      {"(defrule r (MAIN::a) =>)", "[MODULDEF1] Illegal use of the module specifier.\n"},
      {"(defrule r (a $?x&red) =>)",
       "[PATTERN2] Single and multifield constraints cannot be mixed in a field constraint\n"},
      {"(defrule r (t (s)) (t (k ?)) =>)", ""},
  };
  for (const Case &c : cases) {
    std::string errors = Define(c.rule);
    if (*c.message == '\0') {
      EXPECT_EQ(errors, "") << c.rule;
    } else {
      EXPECT_NE(errors.find(c.message), std::string::npos) << c.rule << "\n" << errors;
    }
  }
}

// A variable is compared with its earlier occurrence: the rule matches only
// equal values, inside one fact and across facts.
TEST_F(RuleAnalysisTest, RepeatedVariablesCompareValues) {
  Run("(defrule same (a ?x ?x) => (printout t \"same \" ?x crlf))");
  Run("(defrule across (a ?x ?) (b ?x) => (printout t \"across \" ?x crlf))");
  Run("(defrule apart (b ?y) (not (c ?y)) => (printout t \"apart \" ?y crlf))");
  Run("(reset)");
  Run("(assert (a 1 1) (a 1 2) (b 2) (b 1) (c 2))");
  ClearCaptured();
  Run("(run)");
  std::string out = Captured("stdout");
  EXPECT_NE(out.find("same 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("same 2"), std::string::npos) << out;
  EXPECT_NE(out.find("across 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("across 2"), std::string::npos) << out;
  EXPECT_NE(out.find("apart 1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("apart 2"), std::string::npos) << out;
  EXPECT_EQ(Captured(WERROR), "");
}

// The RHS reads the last LHS binding of a name, and a rebound LHS variable
// reads the LHS value until the bind.
TEST_F(RuleAnalysisTest, RhsReadsLhsValuesAndRebindings) {
  Run("(defrule r ?f <- (a ?x $?rest) => (printout t ?x \" \" (length$ ?rest) \" \" (fact-index ?f) crlf) "
      "(bind ?x (+ ?x 10)) (printout t ?x crlf))");
  Run("(reset)");
  Run("(assert (a 5 p q r))");
  ClearCaptured();
  Run("(run)");
  EXPECT_EQ(Captured("stdout"), "5 3 1\n15\n");
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(RuleAnalysisTest, InitialFactTemplateMadeInAModuleThatLacksIt) {
  Run("(defmodule B)");
  ClearCaptured();
  Run("(defrule B::r (not (x)) =>)");
  EXPECT_EQ(Captured(WWARNING),
            "\n[FACTLHS1] WARNING: Creating implied initial-fact deftemplate in module B.\n"
            "  You probably want to import this deftemplate from the MAIN module.\n");
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(RuleAnalysisTest, ConditionalElementWordsAreReserved) {
  for (const char *word : {"and", "not", "or", "test", "logical", "exists", "forall"}) {
    EXPECT_TRUE(IsReservedPatternSymbol(word, nullptr)) << word;
  }
  EXPECT_FALSE(IsReservedPatternSymbol("item", nullptr));
}

}  // namespace
