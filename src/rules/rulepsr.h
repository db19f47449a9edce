// The defrule parser: declare, the LHS with every conditional element, the
// RHS as a procedure body, and the building of one defrule per disjunct.
#pragma once

#include "core/atoms.h"
#include "core/scanner.h"
#include "eval/expressn.h"

struct lhsNode;
struct defrule;

// Parse-time state, reset at the start of every LHS.
// The deepest and/or/not/exists/forall/logical nesting a rule may write.
// Each exists or forall level becomes two nested negated groups, and the
// network keeps group depths in 7-bit fields, so the bound stays well
// below 64 levels of exists or forall.
inline constexpr int kMaximumCENesting = 60;

// The most disjuncts the or CEs of one rule may expand into, counting the
// negated CEs an or inside a not, exists or forall splits into.  Each
// disjunct is a copy of the LHS, so n two-way ors would otherwise make 2^n.
inline constexpr unsigned long kMaximumDisjuncts = 10000;

struct RuleParseData {
  int salience = 0;
  int autoFocus = 0;
  expr *dynamicSalience = nullptr;
  int withinNotCE = 0;
  // and/or/not/exists/forall/logical CEs being read inside one another.
  int groupNesting = 0;
  // The disjunct whose actions are being checked (modify/duplicate slots).
  lhsNode *currentDisjunct = nullptr;
  // Debug settings of a rule deleted by its redefinition.
  symbolHashNode *deletedRuleName = nullptr;
  int deletedHadBreak = 0;
  int deletedWatchedActivations = 0;
  int deletedWatchedFirings = 0;
};

// The construct parser; returns 0 on success, 1 on error.
int ReadDefrule(const char *logicalName);
// Reads an LHS up to and including "=>"; null with *error set on error, an
// empty LHS gives null without error.
lhsNode *ParseRuleLhs(const char *logicalName, token *theToken, const char *ruleName, int *error);
// The logical depth of a disjunct (RULEPSR 1/2 reported, -1 on error).
int LogicalDepthOf(lhsNode *ceList);
// The rule complexity of a disjunct's CE list.
int RuleComplexity(lhsNode *ceList);
// Complexity of an expression list.
int ExpressionComplexity(const expr *list);
