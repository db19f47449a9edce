// The evaluator: turns expression nodes into values, calls registered
// routines through the shape of their return letter, keeps the entity-type
// registry, the evaluation flags and depth, and calls functions by name.
#include <sys/resource.h>

#include <cstdint>
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "functions/profile.h"
#include "procedural/dffnxfun.h"
#include "procedural/prccode.h"

namespace {

EvaluationData &Data() { return CurrentEngine().evaluation; }

void ReportUnboundVariable(const symbolHashNode *name) {
  PrintErrorTag(Tag::EVALUATN, 1, false);
  RouterPrint(WERROR, "Variable ");
  RouterPrint(WERROR, name->contents);
  RouterPrint(WERROR, " is unbound\n");
}

// True for the return letters whose routines fill the caller's result
// record themselves (j, k, m, n and u): those are called without the
// conversion switch below.
constexpr uint32_t kResultRecordLetters = (1u << ('j' - 'a')) | (1u << ('k' - 'a')) | (1u << ('m' - 'a')) |
                                          (1u << ('n' - 'a')) | (1u << ('u' - 'a'));
inline bool FillsResultRecord(char letter) {
  auto offset = static_cast<unsigned>(static_cast<unsigned char>(letter)) - 'a';
  return offset < 26 && ((kResultRecordLetters >> offset) & 1u) != 0;
}

// Calls a registered routine and converts its return by the return letter.
// The result record is the caller's: nothing is allocated here.
void CallRoutine(const FunctionDefinition *function, DATA_VALUE *result) {
  GenericRoutine routine = function->function;
  switch (function->returnType) {
  case 'a':
    result->type = EXTERNAL_ADDRESS;
    result->value = reinterpret_cast<void *(*)()>(routine)();
    break;
  case 'b':
    result->type = SYMBOL;
    result->value = reinterpret_cast<int (*)()>(routine)() ? CurrentTrueSymbol() : CurrentFalseSymbol();
    break;
  case 'c': {
    char text[2] = {reinterpret_cast<char (*)()>(routine)(), '\0'};
    result->type = SYMBOL;
    result->value = InternSymbol(text);
    break;
  }
  case 'd':
    result->type = FLOAT;
    result->value = InternFloat(reinterpret_cast<double (*)()>(routine)());
    break;
  case 'f':
    result->type = FLOAT;
    result->value = InternFloat(static_cast<double>(reinterpret_cast<float (*)()>(routine)()));
    break;
  case 'i':
    result->type = INTEGER;
    result->value = InternInteger(reinterpret_cast<int (*)()>(routine)());
    break;
  case 'l':
    // Integer atoms are 32 bits wide.
    result->type = INTEGER;
    result->value = InternInteger(static_cast<int32_t>(reinterpret_cast<long (*)()>(routine)()));
    break;
  case 'j':
  case 'k':
  case 'm':
  case 'n':
  case 'u':
    reinterpret_cast<void (*)(DATA_VALUE *)>(routine)(result);
    break;
  case 'o':
    result->type = INSTANCE_NAME;
    result->value = reinterpret_cast<symbolHashNode *(*)()>(routine)();
    break;
  case 's':
    result->type = STRING;
    result->value = reinterpret_cast<symbolHashNode *(*)()>(routine)();
    break;
  case 'w':
    result->type = SYMBOL;
    result->value = reinterpret_cast<symbolHashNode *(*)()>(routine)();
    break;
  case 'v':
    reinterpret_cast<void (*)()>(routine)();
    result->type = RVOID;
    result->value = FalseSymbol();
    break;
  case 'x':
    result->type = INSTANCE_ADDRESS;
    result->value = reinterpret_cast<void *(*)()>(routine)();
    break;
  default:
    FatalSystemError(Tag::EVALUATN, 2);
  }
}

[[gnu::noinline]] void EvaluateEntity(expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  entityRecord *record = (node->type >= 0 && node->type < MAXIMUM_TYPE_CODE) ? data.primitives[node->type] : nullptr;
  if (record == nullptr && (node->type == GBL_VARIABLE || node->type == MF_GBL_VARIABLE)) {
    // No global variables are defined while their subsystem has not
    // registered how to evaluate one, so every reference is unbound.
    PrintErrorTag(Tag::GLOBLDEF, 1, false);
    RouterPrint(WERROR, "Global variable ?*");
    RouterPrint(WERROR, static_cast<symbolHashNode *>(node->value)->contents);
    RouterPrint(WERROR, "* is unbound.\n");
    SetEvaluationError(1);
    result->type = SYMBOL;
    result->value = FalseSymbol();
    return;
  }
  if (record == nullptr)
    FatalSystemError(Tag::EVALUATN, 3);
  if (record->flags & ENTITY_COPY_TO_EVALUATE) {
    result->type = node->type;
    result->value = node->value;
    return;
  }
  if (record->evaluateFunction == nullptr)
    FatalSystemError(Tag::EVALUATN, 4);
  expr *saved = data.currentExpression;
  data.currentExpression = node;
  if (data.profileCalls) {
    ProfileFrame frame;
    StartProfile(&frame, &record->profileData, true);
    (*record->evaluateFunction)(node->value, result);
    EndProfile(&frame);
  } else {
    (*record->evaluateFunction)(node->value, result);
  }
  data.currentExpression = saved;
}

size_t DefaultStackBudget() {
  size_t budget = kMaximumStackUse;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur / 2 < budget)
    budget = static_cast<size_t>(limit.rlim_cur / 2);
  return budget;
}

// Refuses a call nested deeper than kMaximumCallNesting or reaching past the
// stack budget: past either point the recursion is runaway and would
// exhaust the stack.
[[gnu::noinline]] bool CallNestingChecked(EvaluationData &data, DATA_VALUE *result) {
  char here = 0;
  if (data.callNesting == 0) {
    data.stackBase = reinterpret_cast<uintptr_t>(&here);
    if (data.stackBudget == 0)
      data.stackBudget = DefaultStackBudget();
    data.stackWindowLow = data.stackBase - data.stackBudget;
    data.stackWindowSpan = 2 * data.stackBudget;
    return true;
  }
  // A few nested calls cannot use up the budget; past them the stack is
  // measured at every call (as StackBudgetExceeded does, without its
  // lookups: this runs for most calls of a deep recursion).
  if (data.callNesting < kUnmeasuredCallNesting)
    return true;
  if (data.callNesting < kMaximumCallNesting) {
    uintptr_t base = data.stackBase;
    auto now = reinterpret_cast<uintptr_t>(&here);
    size_t used = base > now ? base - now : now - base;
    if (base == 0 || used <= data.stackBudget)
      return true;
  }
  PrintErrorTag(Tag::EVALUATN, 9, true);
  if (data.callNesting < kMaximumCallNesting) {
    RouterPrint(WERROR, "Function calls used more than ");
    PrintIntegerValue(WERROR, static_cast<int32_t>(data.stackBudget >> 10));
    RouterPrint(WERROR, " KB of stack.\n");
  } else {
    RouterPrint(WERROR, "Function calls nested more than ");
    PrintIntegerValue(WERROR, kMaximumCallNesting);
    RouterPrint(WERROR, " levels deep.\n");
  }
  SetEvaluationError(1);
  result->type = SYMBOL;
  result->value = FalseSymbol();
  return false;
}

// The common cases, a call nested 1 to kUnmeasuredCallNesting - 1 deep and
// a deeper one within both limits; false leaves the decision (and any
// message) to CallNestingChecked.
inline bool CallNestingPlainlyAllowed(const EvaluationData &data) {
  auto nesting = static_cast<unsigned>(data.callNesting);
  if (nesting - 1 < static_cast<unsigned>(kUnmeasuredCallNesting - 1)) return true;
  if (nesting - kUnmeasuredCallNesting < static_cast<unsigned>(kMaximumCallNesting - kUnmeasuredCallNesting)) {
    char here = 0;
    auto now = reinterpret_cast<uintptr_t>(&here);
    if (now - data.stackWindowLow <= data.stackWindowSpan) return true;
  }
  return false;
}

// The common cases are decided without a call.
inline bool CallNestingAllowed(EvaluationData &data, DATA_VALUE *result) {
  return CallNestingPlainlyAllowed(data) || CallNestingChecked(data, result);
}

// A parameter of the running procedure, read as its entity routine reads
// it; false when it is not there.
inline bool ReadParam(const Engine &engine, const expr *node, DATA_VALUE *result) {
  const ProceduralPrimitiveData &frames = engine.procedurePrimitives;
  uint32_t index = 0;
  std::memcpy(&index, ValueToBitMap(node->value), sizeof(index));
  if (index == 0 || static_cast<int>(index) > frames.paramCount)
    return false;
  const DATA_VALUE &slot = frames.paramArray[index - 1];
  result->type = slot.type;
  result->value = slot.value;
  result->begin = slot.begin;
  result->end = slot.end;
  return true;
}

// EvaluateExpression itself only reads a constant; every other kind of
// node has its own routine, entered by a tail jump, so that a constant saves
// no registers and a call saves only the ones its kind needs.

[[gnu::noinline]] int EvaluateMissingNode(DATA_VALUE *result) {
  result->type = SYMBOL;
  result->value = FalseSymbol();
  return Data().evaluationError;
}

[[gnu::noinline]] int EvaluateMultifieldNode(const expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  const DATA_VALUE *held = static_cast<const DATA_VALUE *>(node->value);
  result->type = MULTIFIELD;
  result->value = held->value;
  result->begin = held->begin;
  result->end = held->end;
  PropagateResult(result, data.evaluationDepth);
  return data.evaluationError;
}

[[gnu::noinline]] int EvaluateVariableNode(const expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  symbolHashNode *name = static_cast<symbolHashNode *>(node->value);
  if (data.lookupVariable == nullptr || !(*data.lookupVariable)(name, result)) {
    ReportUnboundVariable(name);
    result->type = SYMBOL;
    result->value = FalseSymbol();
    SetEvaluationError(1);
  }
  PropagateResult(result, data.evaluationDepth);
  return data.evaluationError;
}

[[gnu::noinline]] int EvaluateEntityNode(expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  if (!CallNestingAllowed(data, result))
    return data.evaluationError;
  ++data.callNesting;
  // The usual entity, one with a routine and not profiled, is called here;
  // EvaluateEntity decides the others.
  auto code = static_cast<uint16_t>(node->type);
  entityRecord *record = code < MAXIMUM_TYPE_CODE ? data.primitives[code] : nullptr;
  if (record != nullptr && !(record->flags & ENTITY_COPY_TO_EVALUATE) && record->evaluateFunction != nullptr &&
      !data.profileCalls) {
    expr *saved = data.currentExpression;
    data.currentExpression = node;
    (*record->evaluateFunction)(node->value, result);
    data.currentExpression = saved;
  } else {
    EvaluateEntity(node, result);
  }
  --data.callNesting;
  PropagateResult(result, data.evaluationDepth);
  return data.evaluationError;
}

// A deffunction call: as EvaluateEntityNode, but the deffunction entity's
// routine is called directly, with the node's arguments.
[[gnu::noinline]] int EvaluateDeffunctionNode(expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  entityRecord *record = data.primitives[PCALL];
  if (record == nullptr || record->evaluateFunction != EvaluateDeffunctionCall || data.profileCalls)
    return EvaluateEntityNode(node, result);
  if (!CallNestingAllowed(data, result))
    return data.evaluationError;
  ++data.callNesting;
  expr *saved = data.currentExpression;
  data.currentExpression = node;
  // CallDeffunction leaves its result propagated to this depth.
  CallDeffunction(static_cast<DEFFUNCTION *>(node->value), node->argList, result);
  data.currentExpression = saved;
  --data.callNesting;
  return data.evaluationError;
}

// A parameter of the running procedure: the parameter entity's routine
// without the call (but with it while routines are profiled, so that it is
// timed).
// The read once the nesting is known to be allowed.
inline int ReadParamNode(Engine &engine, const expr *node, DATA_VALUE *result) {
  EvaluationData &data = engine.evaluation;
  if (!ReadParam(engine, node, result)) {
    result->type = SYMBOL;
    result->value = engine.atoms.falseSymbol;
  }
  PropagateResult(result, data.evaluationDepth);
  return data.evaluationError;
}

// Profiled reads and those whose nesting needs the full check.
[[gnu::noinline]] int EvaluateParamNodeChecked(expr *node, DATA_VALUE *result) {
  Engine &engine = CurrentEngine();
  EvaluationData &data = engine.evaluation;
  if (data.profileCalls)
    return EvaluateEntityNode(node, result);
  if (!CallNestingChecked(data, result))
    return data.evaluationError;
  return ReadParamNode(engine, node, result);
}

// The usual read calls nothing, so that it saves no registers.
[[gnu::noinline]] int EvaluateParamNode(expr *node, DATA_VALUE *result) {
  Engine &engine = CurrentEngine();
  EvaluationData &data = engine.evaluation;
  if (data.profileCalls || !CallNestingPlainlyAllowed(data))
    return EvaluateParamNodeChecked(node, result);
  return ReadParamNode(engine, node, result);
}

[[gnu::noinline]] void CallProfiledRoutine(FunctionDefinition *function, DATA_VALUE *result) {
  ProfileFrame frame;
  StartProfile(&frame, &function->profileData, true);
  CallRoutine(function, result);
  EndProfile(&frame);
}

[[gnu::noinline]] int EvaluateFunctionCall(expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  if (!CallNestingAllowed(data, result))
    return data.evaluationError;
  ++data.callNesting;
  expr *saved = data.currentExpression;
  data.currentExpression = node;
  const FunctionDefinition *function = FunctionOf(node);
  if (data.profileCalls)
    CallProfiledRoutine(FunctionOf(node), result);
  else if (FillsResultRecord(function->returnType))
    reinterpret_cast<void (*)(DATA_VALUE *)>(function->function)(result);
  else if (function->returnType == 'b') {
    SetSymbolResult(result, reinterpret_cast<int (*)()>(function->function)() ? CurrentTrueSymbol()
                                                                               : CurrentFalseSymbol());
    // TRUE and FALSE are held for the engine's life: there is no depth to
    // propagate them to.
    data.currentExpression = saved;
    --data.callNesting;
    return data.evaluationError;
  } else
    CallRoutine(function, result);
  data.currentExpression = saved;
  --data.callNesting;
  PropagateResult(result, data.evaluationDepth);
  return data.evaluationError;
}

} // namespace

int EvaluateExpression(expr *node, DATA_VALUE *result) {
  if (node == nullptr)
    return EvaluateMissingNode(result);
  // The two most frequent kinds are tested before the table jump.
  if (node->type == FCALL)
    return EvaluateFunctionCall(node, result);
  if (node->type == PROC_PARAM)
    return EvaluateParamNode(node, result);
  switch (node->type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case EXTERNAL_ADDRESS:
  case INSTANCE_ADDRESS:
  case INSTANCE_NAME: {
    result->type = node->type;
    result->value = node->value;
    const EvaluationData &data = Data();
    PropagateResult(result, data.evaluationDepth);
    return data.evaluationError;
  }
  case MULTIFIELD:
    return EvaluateMultifieldNode(node, result);
  case SF_VARIABLE:
  case MF_VARIABLE:
    return EvaluateVariableNode(node, result);
  case PROC_PARAM:
    return EvaluateParamNode(node, result);
  case FCALL:
    return EvaluateFunctionCall(node, result);
  case PCALL:
    return EvaluateDeffunctionNode(node, result);
  default:
    return EvaluateEntityNode(node, result);
  }
}

void RegisterEntityType(entityRecord *record, int typeCode) {
  EvaluationData &data = Data();
  if (typeCode < 0 || typeCode >= MAXIMUM_TYPE_CODE || data.primitives[typeCode] != nullptr) {
    FatalSystemError(Tag::EVALUATN, 5);
  }
  data.primitives[typeCode] = record;
}

entityRecord *EntityRecord(int typeCode) {
  if (typeCode < 0 || typeCode >= MAXIMUM_TYPE_CODE)
    return nullptr;
  return Data().primitives[typeCode];
}

void SetEvaluationError(int flag) {
  EvaluationData &data = Data();
  data.evaluationError = flag;
  if (flag)
    data.haltExecution = 1;
}
int GetEvaluationError() { return Data().evaluationError; }
void SetHaltExecution(int flag) { Data().haltExecution = flag; }
int GetHaltExecution() { return Data().haltExecution; }

bool StackBudgetExceeded(size_t slack) {
  const EvaluationData &data = Data();
  if (data.callNesting == 0 || data.stackBase == 0)
    return false;
  char here = 0;
  uintptr_t base = data.stackBase;
  auto now = reinterpret_cast<uintptr_t>(&here);
  size_t used = base > now ? base - now : now - base;
  return used > data.stackBudget + slack;
}

int GetEvaluationDepth() { return Data().evaluationDepth; }
void SetEvaluationDepth(int depth) { Data().evaluationDepth = depth; }
void IncrementEvaluationDepth() { ++Data().evaluationDepth; }
void DecrementEvaluationDepth() { --Data().evaluationDepth; }
expr *GetCurrentExpression() { return Data().currentExpression; }
void SetCurrentExpression(expr *node) { Data().currentExpression = node; }

int ResolveFunctionName(const char *name, expr *node) {
  EvaluationData &data = Data();
  node->argList = nullptr;
  node->nextArg = nullptr;
  if (data.lookupDeffunction != nullptr) {
    if (void *deffunction = (*data.lookupDeffunction)(name)) {
      node->type = PCALL;
      node->value = deffunction;
      return 1;
    }
  }
  if (data.lookupGeneric != nullptr) {
    if (void *generic = (*data.lookupGeneric)(name)) {
      node->type = GCALL;
      node->value = generic;
      return 1;
    }
  }
  if (FunctionDefinition *function = LookupFunction(name)) {
    node->type = FCALL;
    node->value = function;
    return 1;
  }
  node->type = RVOID;
  node->value = nullptr;
  return 0;
}

expr *FunctionReferenceNode(const char *name) {
  expr found{};
  if (!ResolveFunctionName(name, &found))
    return nullptr;
  return NewExpression(found.type, found.value);
}

int EvaluateOnItsOwn(expr *node, DATA_VALUE *result) {
  EvaluationData &data = Data();
  if (data.currentExpression != nullptr && data.currentExpression != data.commandExpression)
    return EvaluateExpression(node, result);
  expr *enclosing = data.commandExpression;
  data.commandExpression = node;
  int error = EvaluateExpression(node, result);
  data.commandExpression = enclosing;
  return error;
}

int CallFunctionByName(const char *name, const char *argumentText, DATA_VALUE *result) {
  EvaluationData &data = Data();
  // A caller may print the result even on failure, so it always holds a value.
  result->type = SYMBOL;
  result->value = FalseSymbol();

  expr call{};
  if (name == nullptr || !ResolveFunctionName(name, &call)) {
    PrintErrorTag(Tag::EVALUATN, 2, false);
    RouterPrint(WERROR, "No function, generic function or deffunction of name ");
    RouterPrint(WERROR, name == nullptr ? "" : name);
    RouterPrint(WERROR, " exists for external call.\n");
    return 1;
  }

  if (data.evaluationDepth == 0 && !data.evaluatingTopLevelCommand && data.currentExpression == nullptr) {
    PeriodicCleanup(true, false);
  }
  if (data.evaluationDepth == 0)
    data.haltExecution = 0;
  data.evaluationError = 0;

  int errorFlag = 0;
  expr *arguments = ParseConstantArguments(argumentText, &errorFlag);
  if (errorFlag)
    return 1;

  call.argList = arguments;
  EvaluateOnItsOwn(&call, result);
  call.argList = nullptr;
  FreeExpression(arguments);
  return data.evaluationError;
}

FunctionDefinition *AndFunction() {
  EvaluationData &data = Data();
  if (data.ptrAnd == nullptr)
    data.ptrAnd = LookupFunction("and");
  return data.ptrAnd;
}

void InitExpressionData() {
  EvaluationData &data = Data();
  data.ptrAnd = LookupFunction("and");
  data.ptrOr = LookupFunction("or");
  data.ptrEq = LookupFunction("eq");
  data.ptrNeq = LookupFunction("neq");
  data.ptrNot = LookupFunction("not");
  if (data.ptrAnd == nullptr || data.ptrOr == nullptr || data.ptrEq == nullptr || data.ptrNeq == nullptr ||
      data.ptrNot == nullptr) {
    FatalSystemError(Tag::EXPRESSN, 1);
  }
  InitializeSharedExpressions();
}
