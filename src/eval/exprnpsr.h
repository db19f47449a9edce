// The expression parser: reads function calls and their arguments with the
// scanner and builds expression trees, resolving names to deffunctions,
// generic functions or registered functions, running special per-function
// parsers, checking restriction strings and rewriting sequence expansion.
#pragma once

#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

struct savedContexts {
  int rtn;
  int brk;
  savedContexts *nxt;
};

// The deepest nesting of calls one expression may be written with.
inline constexpr int kMaximumParseNesting = 1000;

struct ExpressionParserData {
  int sequenceOperatorRecognition = 0;
  int returnContext = 0; // "return" allowed here
  int breakContext = 0;  // "break" allowed here
  savedContexts *svContexts = nullptr;
  int callNesting = 0; // calls being parsed inside one another
  // The functions the parser itself writes into expressions.
  FunctionMemo expansionCall;
  FunctionMemo expand;
  FunctionMemo progn;
  FunctionMemo setEvaluationError;
};

void TeardownExpressionParser();

expr *ParseCallFromStart(const char *logicalName);
expr *ParseCallAfterParen(const char *logicalName);
expr *ParseCallNamed(const char *logicalName, const char *name);
expr *ParseArguments(expr *top, const char *logicalName);
expr *ParseArgument(const char *logicalName, int *errorFlag);
expr *ParseAtomOrExpression(const char *logicalName, token *useToken);
expr *ParseActionGroup(const char *logicalName, token *theToken, bool readFirst, const char *endWord,
                       bool functionNameParsed);
expr *ParseConstantArguments(const char *argumentText, int *errorFlag);
// Checks a registered function call node against its restriction string.
// Returns 1 when the call is acceptable.
int CheckExpressionAgainstRestrictions(expr *call, const char *restrictions, const char *functionName);
// Rewrites $? arguments under a call; returns 1 on error.
int ReplaceSequenceExpansionOps(expr *actions, expr *fcallExp, void *expandFcall, void *expandFunction);

// Registers "(expansion-call)", "expand$" and "(set-evaluation-error)".
void RegisterExpansionFunctions();
// Their routines.
void ExpandFuncCall(DATA_VALUE *result);
void DummyExpandFuncMultifield(DATA_VALUE *result);
symbolHashNode *CauseEvaluationError();

// Calls of registered functions are checked against their restriction
// strings while static constraint checking is on (the switch lives with the
// constraint records).
int SetStaticConstraintChecking(int flag);
int GetStaticConstraintChecking();

int SetSequenceOperatorRecognition(int flag);
int GetSequenceOperatorRecognition();

// The return/break context stack: each call being parsed saves both flags
// and clears them; construct parsers push a cleared context around a body.
void PushReturnBreakContext();
void PopReturnBreakContext();
