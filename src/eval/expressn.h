// Expression trees and the evaluator: the expr node, operations on trees
// (copy, compare, install, pack, share), the registry of entity types that
// other subsystems plug into the evaluator, the evaluation flags and depth.
#pragma once

#include <cstdint>

#include "core/constant.h"
#include "core/values.h"

struct FunctionDefinition;

struct expr {
  int16_t type;
  void *value;
  expr *argList;
  expr *nextArg;
};
typedef expr EXPRESSION;

// Flag-word bits of an entity record.
inline constexpr unsigned ENTITY_COPY_TO_EVALUATE = 1u << 13;
inline constexpr unsigned ENTITY_BITMAP = 1u << 14;
inline constexpr unsigned ENTITY_ADDS_COMPLEXITY = 1u << 15;

struct entityRecord {
  const char *name;
  unsigned flags; // type code in the low bits, then the bits above
  void (*shortPrintFunction)(const char *logicalName, void *value);
  void (*longPrintFunction)(const char *logicalName, void *value);
  int (*deleteFunction)(void *value);
  int (*evaluateFunction)(void *value, DATA_VALUE *result);
  void *(*getNextFunction)(void *value);
  void (*decrementBusyCount)(void *value);
  void (*incrementBusyCount)(void *value);
  void (*propagateDepth)(void *value);
  void (*markNeeded)(void *value);
  void (*install)(void *value);
  void (*deinstall)(void *value);
  void *profileData;
};

inline unsigned EntityTypeCode(const entityRecord *r) { return r->flags & 0x1FFFu; }

struct sharedExpressionHashNode {
  unsigned bucket;
  long count;
  expr *exp;
  sharedExpressionHashNode *next;
  long saveIndex;
};

inline constexpr int EXPRESSION_HASH_SIZE = 503;

// The deepest nesting of calls under evaluation (deffunction recursion,
// eval within eval, ...).
inline constexpr int kMaximumCallNesting = 10000;
// The most stack the nested calls may use: half of the process's stack
// limit, at most this many bytes.
inline constexpr size_t kMaximumStackUse = 4u << 20;
// Calls nested less deeply than this are not measured against the budget.
inline constexpr int kUnmeasuredCallNesting = 16;

struct EvaluationData {
  int evaluationError = 0;
  int haltExecution = 0;
  int evaluationDepth = 0;
  expr *currentExpression = nullptr;
  entityRecord *primitives[MAXIMUM_TYPE_CODE] = {};
  sharedExpressionHashNode **expressionHashTable = nullptr;
  FunctionDefinition *ptrAnd = nullptr;
  FunctionDefinition *ptrOr = nullptr;
  FunctionDefinition *ptrEq = nullptr;
  FunctionDefinition *ptrNeq = nullptr;
  FunctionDefinition *ptrNot = nullptr;
  // Top-level command state (set by the command loop).
  int evaluatingTopLevelCommand = 0;
  int parsingTopLevelCommand = 0;
  // The call that is a whole command, while the command loop evaluates it.
  expr *commandExpression = nullptr;
  // Variable lookup for SF_VARIABLE / MF_VARIABLE nodes evaluated outside a
  // procedure body (top-level bind); returns 1 when bound.
  int (*lookupVariable)(symbolHashNode *name, DATA_VALUE *result) = nullptr;
  // Name resolution of deffunctions and generic functions, installed by
  // those subsystems; null until they exist.
  void *(*lookupDeffunction)(const char *name) = nullptr;
  void *(*lookupGeneric)(const char *name) = nullptr;
  // Argument-count check of a deffunction call with that many arguments,
  // installed with lookupDeffunction; prints its own message and returns 1
  // when the count is acceptable.  Null: every count is accepted.
  int (*checkDeffunctionCall)(void *deffunction, int argumentCount) = nullptr;
  // Calls being evaluated inside one another; bounded by
  // kMaximumCallNesting so that runaway recursion stops with an error
  // instead of exhausting the stack.
  int callNesting = 0;
  // Where the outermost call under evaluation keeps its locals, and how far
  // below that the nested calls may reach: the stack-use guard that stops
  // recursion through routines with large frames before the count does.
  uintptr_t stackBase = 0;
  size_t stackBudget = 0;
  // The addresses within the budget of stackBase, from stackWindowLow to
  // stackWindowLow + stackWindowSpan: the plain nesting check's one
  // comparison.  Empty (span 0) until stackBase is set.
  uintptr_t stackWindowLow = 0;
  size_t stackWindowSpan = 0;
  // Set by the profiler while it times registered functions and entity
  // routines.
  int profileCalls = 0;
};

// Caches and, or, eq, neq, not (system error EXPRESSN 1 when one is missing)
// and creates the shared-expression table.
void InitExpressionData();
void TeardownExpressionData();
// Creates the shared-expression table if it does not exist yet.
void InitializeSharedExpressions();

expr *NewExpression(int type, void *value);
void FreeExpression(expr *list);
void ReturnExpression(expr *list); // same as FreeExpression
expr *CopyExpression(const expr *list);
long CountArguments(const expr *list);
long ExpressionSize(const expr *list);
int IdenticalExpressions(const expr *a, const expr *b);
int ExpressionContainsVariables(const expr *list, bool globals);
int IsConstantExpression(const expr *list);
int IsConstantType(int type);
void InstallExpression(expr *list);
void DeinstallExpression(expr *list);
expr *PackExpression(const expr *list);
void FreePackedExpression(expr *packed);
expr *CombineExpressions(expr *a, expr *b);
expr *AppendExpressions(expr *a, expr *b);
void PrintExpression(const char *logicalName, const expr *list);
expr *ShareExpression(expr *expression);
void UnshareExpression(expr *expression);
// The shared copy equal to an expression, or null when none is shared (or
// the expression is null); no use count changes.  Equal expressions share
// one copy, so a test held shared is equal to the expression exactly when
// it is this copy.
const expr *FindSharedExpression(const expr *expression);
long SharedExpressionIndex(expr *expression);
expr *ValueToConstantExpression(const DATA_VALUE *value);

int EvaluateExpression(expr *node, DATA_VALUE *result);
// Evaluates an expression that the host or a whole command asks for (the
// host's function call, an eval that is itself the command): when nothing
// encloses it, it counts as a command of its own while it runs.
int EvaluateOnItsOwn(expr *node, DATA_VALUE *result);
void RegisterEntityType(entityRecord *record, int typeCode);
entityRecord *EntityRecord(int typeCode);
void SetEvaluationError(int flag);
int GetEvaluationError();
void SetHaltExecution(int flag);
int GetHaltExecution();
int ResolveFunctionName(const char *name, expr *node);
expr *FunctionReferenceNode(const char *name);
int CallFunctionByName(const char *name, const char *argumentText, DATA_VALUE *result);

// True while calls under evaluation have used more stack than their budget
// (see kMaximumStackUse) and the slack; parsers started by a running call
// check it too, with kParserStackSlack, so that a runaway recursion of calls
// through a parser is stopped by the call that first passes the budget.
bool StackBudgetExceeded(size_t slack = 0);
inline constexpr size_t kParserStackSlack = 256u << 10;
int GetEvaluationDepth();
void SetEvaluationDepth(int depth);
void IncrementEvaluationDepth();
void DecrementEvaluationDepth();
expr *GetCurrentExpression();
void SetCurrentExpression(expr *node);

// The cached "and" function (looked up by name when the cache is empty).
FunctionDefinition *AndFunction();

// Function reference of a call node.
inline FunctionDefinition *FunctionOf(const expr *node) { return static_cast<FunctionDefinition *>(node->value); }
