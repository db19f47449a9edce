// The defrule construct: one record per disjunct, the per-module rule lists,
// the rule commands and the reset, clear and watch hooks of rules.
#pragma once

#include "core/atoms.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "toplevel/constrct.h"

struct joinNode;
struct lhsNode;

struct defrule {
  constructBase header;
  int salience;
  int localVarCount;
  unsigned int complexity : 11;
  unsigned int hasBreak : 1;
  unsigned int watchActivations : 1;
  unsigned int watchFirings : 1;
  unsigned int autoFocus : 1;
  unsigned int isExecuting : 1;
  // Whether the actions call only functions that leave the network alone:
  // 0 not decided yet, 1 they do, 2 they do not, 3 it depends on the
  // bodies of the deffunctions they call (see waitasrt).
  unsigned int actionsQuiet : 2;
  expr *dynamicSalience;
  expr *actions;
  joinNode *logicalJoin;
  joinNode *lastJoin;
  defrule *disjunct;
};

inline constexpr int MAXIMUM_RULE_COMPLEXITY = 2047;

struct DefruleData {
  constructType *defruleConstruct = nullptr;
  int moduleIndex = -1;
};

// Registers the construct kind, module item, hooks, watch routines, reserved
// pattern symbols, the fact pattern parser and the rule commands.
void InitializeDefrules();
void TeardownDefrules();

constructType *DefruleConstruct();
defrule *FindDefrule(const char *name);
// The next rule (first disjunct) of the current module; the first for null.
defrule *GetNextDefrule(defrule *rule);
const char *DefruleName(const defrule *rule);
const char *DefrulePPForm(const defrule *rule);
defmodule *DefruleModule(const defrule *rule);

defrule *MakeDisjunct(symbolHashNode *name, int localVarCount, expr *actions, int complexity, int logicalDepth,
                      joinNode *lastJoin);
void AppendRule(defrule *rule);
int IsRuleDeletable(defrule *rule);
void ReleaseRule(defrule *rule);
// Deletes one rule (null: every rule of the current module); 1 on success.
int Undefrule(defrule *rule);

// Per-rule watch settings (true when any disjunct has the flag).
int GetDefruleWatchFirings(defrule *rule);
void SetDefruleWatchFirings(int state, defrule *rule);
int GetDefruleWatchActivations(defrule *rule);
void SetDefruleWatchActivations(int state, defrule *rule);

// Commands.
void UndefruleCommand();
void PPDefruleCommand();
void ListDefrulesCommand();
void GetDefruleListFunction(DATA_VALUE *result);
symbolHashNode *DefruleModuleFunction();
