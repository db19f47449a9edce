// Shared fixture of the rule-parser tests: a started engine with a plain
// ordered-pattern language registered, and helpers that parse an LHS from
// text and print a reordered LHS back in a compact form.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "core/scanner.h"
#include "rules/pattern.h"
#include "rules/reorder.h"
#include "rules/rulepsr.h"
#include "toplevel/setup.h"

namespace lhstest {

// Ordered patterns only: the relation field, then one multifield slot.
inline lhsNode *RelationField(symbolHashNode *relation) {
  lhsNode *field = GetLhsNode();
  field->kind = SF_WILDCARD;
  field->slotPosition = 1;
  lhsNode *term = GetLhsNode();
  term->kind = SYMBOL;
  term->value = relation;
  field->below = term;
  return field;
}
inline bool Recognize(symbolHashNode *) { return true; }
inline lhsNode *Parse(const char *logicalName, token *theToken) {
  lhsNode *first = RelationField(static_cast<symbolHashNode *>(theToken->value));
  int error = 0;
  first->next = ReadFieldSequence(logicalName, theToken, true, nullptr, 1, nullptr, 1, &error);
  if (first->next == nullptr) {
    ReleaseLhsTree(first);
    return nullptr;
  }
  return first;
}
inline lhsNode *Initial() { return RelationField(InternSymbol("initial-fact")); }

inline std::string Relation(const lhsNode *ce) {
  return static_cast<symbolHashNode *>(ce->below->below->value)->contents;
}

// "~a[2,1]#2@3": negation, relation, nand depths, CE number, join position.
inline std::string Describe(const lhsNode *disjunct) {
  std::string text;
  for (const lhsNode *ce = disjunct->below; ce != nullptr; ce = ce->next) {
    if (!text.empty()) text += " ";
    if (ce->kind == TEST_CE) {
      text += "test";
    } else {
      if (ce->isNegated) text += "~";
      text += Relation(ce);
    }
    text += "[" + std::to_string(ce->nandDepthIn) + "," + std::to_string(ce->nandDepthOut) + "]";
    if (ce->isUserCE) text += "#" + std::to_string(ce->ceNumber);
    if (ce->kind == PATTERN_CE) text += "@" + std::to_string(ce->joinPosition);
    if (ce->inLogical) text += "L";
  }
  return text;
}

inline std::string DescribeAll(const lhsNode *top) {
  if (top->kind == AND_CE) return Describe(top);
  std::string text;
  for (const lhsNode *d = top->below; d != nullptr; d = d->next) {
    if (!text.empty()) text += " | ";
    text += Describe(d);
  }
  return text;
}

} // namespace lhstest

class LhsTest : public CaptureTest {
protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    if (LookupPatternParser("facts") == nullptr) {
      parser_ = patternParser{};
      parser_.name = "facts";
      parser_.recognize = lhstest::Recognize;
      parser_.parse = lhstest::Parse;
      parser_.initialPattern = lhstest::Initial;
      RegisterPatternParser(&parser_);
    }
    Capture(WERROR);
    Capture(WWARNING);
  }

  // Parses the text of an LHS (up to and including "=>"); null on error.
  lhsNode *ParseLhs(const std::string &text, int *error) {
    OpenStringSource("lhs-text", text.c_str(), 0);
    token t;
    ScanToken("lhs-text", &t);
    lhsNode *lhs = ParseRuleLhs("lhs-text", &t, "r", error);
    CloseStringSource("lhs-text");
    return lhs;
  }

  // The reordered form of an LHS, or "error".
  std::string Reordered(const std::string &text) {
    int error = 0;
    lhsNode *lhs = ParseLhs(text, &error);
    if (error) return "error";
    lhsNode *top = ReorderLhs(lhs, nullptr);
    if (top == nullptr) return "error";
    std::string described = lhstest::DescribeAll(top);
    ReleaseLhsTree(top);
    return described;
  }

  patternParser parser_{};
};
