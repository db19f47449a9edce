// Variable analysis of a disjunct: binding sources, derived constraints of
// fields and variables, the errors of unbound and conflicting variables, and
// the check of RHS calls against the LHS constraints.
#pragma once

struct lhsNode;
struct expr;

// Nonzero on error (reported).
int AnalyzeLhs(lhsNode *ceList);
int CheckRhsConstraints(expr *actions, lhsNode *ceList);
int DeriveFieldConstraints(lhsNode *field, lhsNode *slotContainer, lhsNode *patternCE);
