// The parsed left-hand side of a rule: the lhsNode tree of conditional
// elements, fields and constraint terms, and its rewriting into disjuncts
// (flat sequences of pattern and test CEs with nesting depths, join
// positions and CE numbers, initial patterns inserted where needed).
#pragma once

#include "core/atoms.h"
#include "eval/expressn.h"

struct constraintRecord;
typedef constraintRecord CONSTRAINT_RECORD;
struct patternParser;

// Kinds of CE nodes.  Field and term nodes use the value and expression
// type codes (FLOAT .. INSTANCE_NAME, SF_VARIABLE, MF_VARIABLE,
// SF_WILDCARD, MF_WILDCARD, FCALL, GCALL, PCALL, GBL_VARIABLE,
// MF_GBL_VARIABLE) plus the two constraint-term kinds below.
inline constexpr int LHS_UNSET = 149;
inline constexpr int PATTERN_CE = 150;
inline constexpr int AND_CE = 151;
inline constexpr int OR_CE = 152;
inline constexpr int NOT_CE = 153;
inline constexpr int TEST_CE = 154;
// Term kinds: ":" predicate and "=" return-value constraints.
inline constexpr int PREDICATE_CONSTRAINT = 170;
inline constexpr int RETURN_VALUE_CONSTRAINT = 171;

struct lhsNode {
  int kind;
  void *value;
  unsigned int isNegated : 1;
  unsigned int inLogical : 1;
  unsigned int isSlotContainer : 1;
  unsigned int bindsVariable : 1;
  unsigned int ownsConstraints : 1;
  unsigned int isUserCE : 1;
  unsigned int ceNumber : 7;
  unsigned int mark : 1;
  unsigned int inMultifieldSlot : 1;
  unsigned int mfBefore : 7;
  unsigned int mfAfter : 7;
  unsigned int sfBefore : 7;
  unsigned int sfAfter : 7;
  CONSTRAINT_RECORD *constraints;
  lhsNode *bindingSource;
  patternParser *parser;
  int joinPosition;
  int fieldPosition;
  symbolHashNode *slotName;
  int slotPosition;
  int nandDepthIn;
  int nandDepthOut;
  expr *test;
  lhsNode *expression;
  void *parserData;
  lhsNode *next;
  lhsNode *below;
};

// Largest value the 7-bit counters of a node hold.
inline constexpr int LHS_MAX_FIELD_COUNT = 127;

// A pooled node with the documented defaults: unset kind, isUserCE set,
// positions -1, nand depths 1.
lhsNode *GetLhsNode();
// Frees one node (not its siblings or children), its test, owned
// constraints and parser data.
void ReturnLhsNode(lhsNode *node);
// Frees a node with everything below and after it.
void ReleaseLhsTree(lhsNode *tree);
lhsNode *CopyLhsTree(const lhsNode *tree);
// A copy of one node with its children but not its following siblings.
lhsNode *CopyLhsNode(const lhsNode *node);

// Conversions between expressions and lhsNodes.  Single-field variable
// arguments of a converted call get (owned) the constraint of the called
// function's argument restriction for their position.
lhsNode *CallToLhsNodes(const expr *expression);
expr *LhsNodesToCall(const lhsNode *tree);

// The number of disjuncts the rewriting of a parsed LHS (the list of its
// CEs) makes, counting also the negated CEs that or CEs inside not groups
// split into; any count past limit gives limit + 1.  Reads the tree only.
unsigned long CountLhsDisjuncts(const lhsNode *lhs, unsigned long limit);
// Rewrites the LHS into an and node (one disjunct) or an or node of and
// nodes (one per disjunct).  The tree given is consumed.  Returns null on
// an internal error (already reported).
lhsNode *ReorderLhs(lhsNode *lhs, int *changed);
// A pattern CE built by a parser's initialPattern operation (the "facts"
// parser, or the first one that has such an operation, for null).
lhsNode *BuildInitialPatternCE(patternParser *parser);
