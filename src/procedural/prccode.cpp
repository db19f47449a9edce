// Procedure frames: parameter-list and body parsing, the rewriting of
// variable references into indexed accesses, the frame stack and the four
// expression kinds that read parameters and locals of the running body.
#include "procedural/prccode.h"

#include <cstring>
#include <new>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"

namespace {

ProceduralPrimitiveData &Data() { return CurrentEngine().procedurePrimitives; }

void *WordAtom(uint32_t word) { return InternBitMap(&word, sizeof(word)); }

// PackGetBindWord lays the word out this way: bits 1 to 15 hold the local index, bit 16 the
// wildcard bit and bits 17 to 31 the parameter index. Local 2 with parameter 3 packs to 4 + 393216
// = 393220; shifting right by 1 and masking gives 2 back, shifting right by 17 gives 3. A
// parameter index of 0 means that the name is no parameter.
uint32_t LocalIndexOf(uint32_t word) { return (word >> 1) & 0x7FFFu; }
bool WildcardBitOf(uint32_t word) { return (word & (1u << 16)) != 0; }
uint32_t ParamIndexOf(uint32_t word) { return (word >> 17) & 0x7FFFu; }

// A count of zero or less gives null, so a body without locals takes nothing from the pool. Pool
// memory is raw, hence the construction in place.
DATA_VALUE *NewValueArray(int count) {
  if (count <= 0) return nullptr;
  auto *array = static_cast<DATA_VALUE *>(PoolGet(sizeof(DATA_VALUE) * static_cast<size_t>(count)));
  for (int i = 0; i < count; i++) new (&array[i]) DATA_VALUE();
  return array;
}

// The count must be the one given to NewValueArray, because the pool is told the block size again.
// Values installed in the slots are not released here; RunProcBody does that first.
void FreeValueArray(DATA_VALUE *array, int count) {
  if (array != nullptr) PoolReturn(array, sizeof(DATA_VALUE) * static_cast<size_t>(count));
}

// Lets go of a cached wildcard multifield: it becomes garbage unless it is
// the shared empty one.
void ReleaseWildcardValue(DATA_VALUE *cache) {
  if (cache == nullptr) return;
  auto *segment = static_cast<multifield *>(cache->value);
  // The shared empty segment keeps its own install until teardown, so it must be neither
  // deinstalled nor tracked here. Any other segment was installed by CollectWildArgs; that install
  // is undone, and tracking instead of freeing lets results that still point to it be used for
  // now.
  if (segment != Data().noParamValue) {
    DeinstallMultifield(segment);
    TrackMultifield(segment);
  }
}

void FreeWildcardCache(DATA_VALUE *cache) {
  if (cache == nullptr) return;
  ReleaseWildcardValue(cache);
  PoolReturnRecord(cache);
}

// The marker is needed because the value cannot tell: an unbound slot holds the symbol FALSE,
// which is also a legal bound value.
bool IsBound(const DATA_VALUE &slot) { return slot.extraInfo == CurrentTrueSymbol(); }

// Leaves extraInfo alone, so a copy into a local slot does not mark it bound; EvaluateBind sets
// the marker itself. The value pointer is shared and no install is made.
void CopySlot(DATA_VALUE *result, const DATA_VALUE &slot) {
  result->type = slot.type;
  result->value = slot.value;
  result->begin = slot.begin;
  result->end = slot.end;
}

// Reads a parameter by its 1-based index, so index 2 takes paramArray[1]. Index 0, or one above
// the frame's argument count, gives FALSE and a return of 0.
int EvaluateParam(void *value, DATA_VALUE *result) {
  ProceduralPrimitiveData &d = Data();
  uint32_t index = 0;
  std::memcpy(&index, ValueToBitMap(value), sizeof(index));
  if (index == 0 || static_cast<int>(index) > d.paramCount) {
    SetSymbolResult(result, CurrentFalseSymbol());
    return 0;
  }
  CopySlot(result, d.paramArray[index - 1]);
  return 1;
}

int EvaluateWildParam(void *value, DATA_VALUE *result) {
  uint32_t index = 0;
  std::memcpy(&index, ValueToBitMap(value), sizeof(index));
  CollectWildArgs(result, static_cast<int>(index));
  return 1;
}

// Reads a name that is bound somewhere in the body. The sources are tried in a fixed order: the
// local if it is bound right now, the fallback expression, the wildcard or parameter of the same
// name, and last the unbound error. A parameter without a fallback therefore shows its argument
// until the first bind of that name runs, and again after an unbind.
int EvaluateGetBind(void *value, DATA_VALUE *result) {
  ProceduralPrimitiveData &d = Data();
  uint32_t word = 0;
  std::memcpy(&word, ValueToBitMap(value), sizeof(word));
  expr *node = GetCurrentExpression();
  uint32_t local = LocalIndexOf(word);
  if (local != 0 && static_cast<int>(local) <= d.localCount && IsBound(d.localArray[local - 1])) {
    CopySlot(result, d.localArray[local - 1]);
    return 1;
  }
  expr *fallback = (node != nullptr && node->argList != nullptr) ? node->argList->nextArg : nullptr;
  // EvaluateExpression answers nonzero on failure, while the evaluators here return 1 for success,
  // hence the comparison.
  if (fallback != nullptr) return EvaluateExpression(fallback, result) == 0;
  uint32_t param = ParamIndexOf(word);
  if (param != 0) {
    // The wildcard is handled ahead of the range check on purpose: when no arguments are left for
    // it, its position is paramCount + 1, and the value is then the empty multifield, not an
    // error.
    if (WildcardBitOf(word)) {
      CollectWildArgs(result, static_cast<int>(param));
      return 1;
    }
    if (static_cast<int>(param) <= d.paramCount) {
      CopySlot(result, d.paramArray[param - 1]);
      return 1;
    }
  }
  PrintErrorTag(Tag::PRCCODE, 5, false);
  RouterPrint(WERROR, "Variable ");
  if (node != nullptr && node->argList != nullptr) RouterPrint(WERROR, ValueToString(node->argList->value));
  if (d.unboundReporter != nullptr) {
    RouterPrint(WERROR, " unbound in ");
    d.unboundReporter();
  } else {
    RouterPrint(WERROR, " unbound.\n");
  }
  SetEvaluationError(1);
  SetSymbolResult(result, CurrentFalseSymbol());
  return 0;
}

// Stores a value in a local slot, or unbinds the slot when the node has no arguments.
// ResolveProcVariables has cut off the name argument, so the whole argument list consists of
// values.
int EvaluateBind(void *value, DATA_VALUE *result) {
  ProceduralPrimitiveData &d = Data();
  uint32_t local = 0;
  std::memcpy(&local, ValueToBitMap(value), sizeof(local));
  expr *node = GetCurrentExpression();
  if (local == 0 || static_cast<int>(local) > d.localCount || node == nullptr) {
    SetSymbolResult(result, CurrentFalseSymbol());
    return 0;
  }
  // The reference outlasts calls made while the values are evaluated: RunProcBody gives a nested
  // body its own array and puts this one back afterwards.
  DATA_VALUE &slot = d.localArray[local - 1];
  expr *values = node->argList;
  if (values == nullptr) {
    // Only a bound slot holds an install to undo. Afterwards the slot is in the same state as a
    // fresh local in RunProcBody.
    if (IsBound(slot)) DeinstallValue(&slot);
    slot.extraInfo = CurrentFalseSymbol();
    slot.type = SYMBOL;
    slot.value = CurrentFalseSymbol();
    SetSymbolResult(result, CurrentFalseSymbol());
    return 1;
  }
  DATA_VALUE fresh;
  if (values->nextArg == nullptr) {
    EvaluateExpression(values, &fresh);
  } else {
    StoreValuesInMultifield(&fresh, values, true);
  }
  // Install the new value before letting go of the old one: both may be
  // the same multifield.
  InstallValue(&fresh);
  if (IsBound(slot)) DeinstallValue(&slot);
  CopySlot(&slot, fresh);
  slot.extraInfo = CurrentTrueSymbol();
  CopySlot(result, fresh);
  return 1;
}

void InitEntity(entityRecord &record, const char *name, int code, int (*evaluate)(void *, DATA_VALUE *)) {
  record = entityRecord{};
  record.name = name;
  record.flags = static_cast<unsigned>(code) | ENTITY_BITMAP;
  record.evaluateFunction = evaluate;
}

bool IsBindCall(const expr *node) {
  if (node->type != FCALL) return false;
  FunctionDefinition *bind = LookupFunction("bind");
  return bind != nullptr && FunctionOf(node) == bind;
}

// Offers every bind call with a local name to the caller's bind hook.
int OfferBindsToHook(expr *actions, ProcBindHook hook, void *userData) {
  // Arguments come before the call itself, so nested binds reach the hook first. An answer of 1
  // takes the name off the parsed-local list, and it gets no slot; -1 ends the walk as an error.
  for (expr *node = actions; node != nullptr; node = node->nextArg) {
    if (node->argList != nullptr && OfferBindsToHook(node->argList, hook, userData) != 0) return 1;
    if (IsBindCall(node) && node->argList != nullptr && node->argList->type == SYMBOL) {
      int answer = hook(node, userData);
      if (answer == -1) return 1;
      if (answer == 1) RemoveParsedBindName(static_cast<symbolHashNode *>(node->argList->value));
    }
  }
  return 0;
}

void ReportUndefinedVariable(symbolHashNode *name, const char *bodyKind) {
  PrintErrorTag(Tag::PRCCODE, 3, true);
  RouterPrint(WERROR, "Undefined variable ");
  RouterPrint(WERROR, ValueToString(name));
  RouterPrint(WERROR, " referenced in ");
  RouterPrint(WERROR, bodyKind);
  RouterPrint(WERROR, ".\n");
}

// A return of 0 comes after the message is printed; ResolveProcVariables passes it up as -1.
int ResolveGlobalNode(expr *node) {
  ProceduralPrimitiveData &d = Data();
  if (d.resolveGlobalReference != nullptr) return d.resolveGlobalReference(node);
  // Without defglobals no global variable is defined.
  PrintErrorTag(Tag::GLOBLPSR, 1, true);
  RouterPrint(WERROR, "\nGlobal variable ?*");
  RouterPrint(WERROR, ValueToString(node->value));
  RouterPrint(WERROR, "* was referenced, but is not defined.\n");
  return 0;
}

}  // namespace

uint32_t ProcNodeWord(const expr *node) {
  uint32_t word = 0;
  std::memcpy(&word, ValueToBitMap(node->value), sizeof(word));
  return word;
}

void InstallProcedurePrimitives() {
  ProceduralPrimitiveData &d = Data();
  // The shared segment doubles as the installed mark: a second call does nothing, and teardown
  // sets it back to null so that a later install runs in full.
  if (d.noParamValue != nullptr) return;
  InitEntity(d.paramEntity, "PROC_PARAM", PROC_PARAM, EvaluateParam);
  InitEntity(d.wildParamEntity, "PROC_WILD_PARAM", PROC_WILD_PARAM, EvaluateWildParam);
  InitEntity(d.getBindEntity, "PROC_GET_BIND", PROC_GET_BIND, EvaluateGetBind);
  InitEntity(d.bindEntity, "PROC_BIND", PROC_BIND, EvaluateBind);
  RegisterEntityType(&d.paramEntity, PROC_PARAM);
  RegisterEntityType(&d.wildParamEntity, PROC_WILD_PARAM);
  RegisterEntityType(&d.getBindEntity, PROC_GET_BIND);
  RegisterEntityType(&d.bindEntity, PROC_BIND);
  d.noParamValue = NewMultifield(0);
  InstallMultifield(d.noParamValue);
}

void TeardownProcedurePrimitives() {
  ProceduralPrimitiveData &d = Data();
  while (d.frames != nullptr) LeaveProcFrame(d.frames);
  // This must happen while noParamValue is still set, because ReleaseWildcardValue recognises the
  // shared segment by that pointer and would otherwise hand it to the garbage tracking.
  FreeWildcardCache(d.wildcardValue);
  d.wildcardValue = nullptr;
  ClearParsedBindNames();
  if (d.noParamValue != nullptr) {
    DeinstallMultifield(d.noParamValue);
    FreeMultifield(d.noParamValue);
    d.noParamValue = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Parsing

expr *ReadParamList(const char *logicalName, token *theToken, expr *parameterList, symbolHashNode **wildcard,
                    int *minimum, int *maximum, int *error, ProcParamNameCheck nameCheck) {
  *wildcard = nullptr;
  *minimum = static_cast<int>(CountArguments(parameterList));
  *error = 1;
  // Frees the whole list, including the nodes the caller passed in, so the caller must not use its
  // parameterList after an error.
  auto fail = [&]() -> expr * {
    FreeExpression(parameterList);
    return nullptr;
  };
  ScanToken(logicalName, theToken);
  if (theToken->type != LPAREN) {
    ReportSyntaxError("parameter list");
    return fail();
  }
  expr *last = parameterList;
  while (last != nullptr && last->nextArg != nullptr) last = last->nextArg;
  bool readAny = false;
  ScanToken(logicalName, theToken);
  while (theToken->type == SF_VARIABLE || theToken->type == MF_VARIABLE) {
    // Names are interned symbols, so comparing pointers is enough. Parameters passed in by the
    // caller are in the list and count as duplicates too.
    for (expr *p = parameterList; p != nullptr; p = p->nextArg) {
      if (p->value == theToken->value) {
        PrintErrorTag(Tag::PRCCODE, 7, false);
        RouterPrint(WERROR, "Duplicate parameter names not allowed.\n");
        return fail();
      }
    }
    if (*wildcard != nullptr) {
      PrintErrorTag(Tag::PRCCODE, 8, false);
      RouterPrint(WERROR, "No parameters allowed after wildcard parameter.\n");
      return fail();
    }
    if (nameCheck != nullptr && nameCheck(ValueToString(theToken->value)) != 0) return fail();
    expr *node = NewExpression(theToken->type, theToken->value);
    if (last == nullptr) {
      parameterList = node;
    } else {
      last->nextArg = node;
    }
    last = node;
    // A wildcard may match nothing, so it does not raise the minimum: (?a ?b $?rest) gives minimum
    // 2 and maximum -1, which stands for no upper limit, while (?a ?b) gives 2 and 2.
    if (theToken->type == MF_VARIABLE) {
      *wildcard = static_cast<symbolHashNode *>(theToken->value);
    } else {
      (*minimum)++;
    }
    readAny = true;
    PPAppend(" ");
    ScanToken(logicalName, theToken);
  }
  if (theToken->type != RPAREN) {
    ReportSyntaxError("parameter list");
    return fail();
  }
  // The loop added a space after the last name and the scan then added the closing parenthesis.
  // Both are taken back so that the parenthesis follows the name directly. An empty list has no
  // such space.
  if (readAny) {
    PPBackup();
    PPBackup();
    PPAppend(")");
  }
  *error = 0;
  *maximum = (*wildcard != nullptr) ? -1 : *minimum;
  return parameterList;
}

expr *ReadProcBody(const char *bodyKind, const char *logicalName, token *theToken, expr *parameters,
                   symbolHashNode *wildcard, ProcVariableHook variableHook, ProcBindHook bindHook, int *localCount,
                   void *userData) {
  // Names left from an earlier body would take up local indexes in this one.
  ClearParsedBindNames();
  expr *actions = ParseActionGroup(logicalName, theToken, true, nullptr, false);
  if (actions == nullptr) {
    ClearParsedBindNames();
    return nullptr;
  }
  auto fail = [&]() -> expr * {
    FreeExpression(actions);
    ClearParsedBindNames();
    return nullptr;
  };
  // The order from here on matters. The hook may remove names, which moves later ones up: without
  // the second of three names, local 3 becomes local 2. The count and the indexes written into
  // nodes are therefore taken only when the hook is done.
  if (bindHook != nullptr && OfferBindsToHook(actions, bindHook, userData) != 0) return fail();
  *localCount = CountParsedBindNames();
  if (ResolveProcVariables(bodyKind, actions, parameters, wildcard, variableHook, userData) != 0) return fail();
  // The group node is dropped where it is not needed: an empty body becomes the constant FALSE and
  // a single action stands alone, while two or more stay under the group.
  if (actions->argList == nullptr) {
    FreeExpression(actions);
    actions = NewExpression(SYMBOL, CurrentFalseSymbol());
  } else if (actions->argList->nextArg == nullptr) {
    expr *group = actions;
    actions = actions->argList;
    // Cut loose first, since freeing the group would free the kept action with it.
    group->argList = nullptr;
    FreeExpression(group);
  }
  expr *packed = PackExpression(actions);
  FreeExpression(actions);
  ClearParsedBindNames();
  return packed;
}

int ResolveProcVariables(const char *bodyKind, expr *actions, expr *parameters, symbolHashNode *wildcard,
                         ProcVariableHook variableHook, void *userData) {
  for (expr *node = actions; node != nullptr; node = node->nextArg) {
    if (node->type == SF_VARIABLE) {
      auto *name = static_cast<symbolHashNode *>(node->value);
      int position = 0;
      int count = 0;
      for (expr *p = parameters; p != nullptr; p = p->nextArg) {
        count++;
        if (position == 0 && p->value == name) position = count;
      }
      // ReadParamList puts the wildcard in the list, where the loop finds it. For a list without
      // it, the position is one past the last parameter, so 3 after two.
      if (position == 0 && wildcard != nullptr && name == wildcard) position = count + 1;
      int local = ParsedBindNamePosition(name);
      if (position == 0 && local == 0) {
        if (variableHook == nullptr || variableHook(node, userData) != 1) {
          ReportUndefinedVariable(name, bodyKind);
          return 1;
        }
      } else if (local != 0) {
        // A name can be a local and also belong to the hook. The hook gets a separate node to work
        // on, because the original becomes the PROC_GET_BIND; if claimed, that node is what
        // EvaluateGetBind evaluates while the local is unbound.
        expr *fallback = nullptr;
        if (variableHook != nullptr) {
          fallback = NewExpression(node->type, node->value);
          int answer = variableHook(fallback, userData);
          if (answer != 1) {
            FreeExpression(fallback);
            fallback = nullptr;
            if (answer == -1) return 1;
          }
        }
        node->type = PROC_GET_BIND;
        node->value = WordAtom(PackGetBindWord(static_cast<uint32_t>(local), wildcard != nullptr && name == wildcard,
                                               static_cast<uint32_t>(position)));
        node->argList = NewExpression(SYMBOL, name);
        node->argList->nextArg = fallback;
      } else {
        // The name is not bound in the body, so there is nothing to choose at run time and the
        // plain position is enough.
        bool isWildcard = (wildcard != nullptr && name == wildcard);
        node->type = static_cast<int16_t>(isWildcard ? PROC_WILD_PARAM : PROC_PARAM);
        node->value = WordAtom(static_cast<uint32_t>(position));
      }
    } else if (node->type == GBL_VARIABLE) {
      if (!ResolveGlobalNode(node)) return -1;
    }
    // The hook is also offered nodes that are not variables and ones just rewritten. Here only -1
    // counts; other answers let the walk go on.
    if (variableHook != nullptr && variableHook(node, userData) == -1) return 1;
    if (node->argList != nullptr) {
      int rv = ResolveProcVariables(bodyKind, node->argList, parameters, wildcard, variableHook, userData);
      if (rv != 0) return rv;
      // The arguments are resolved by now, so in (bind ?x (+ ?x 1)) the inner ?x is already a
      // PROC_GET_BIND. The name node is cut from the chain before it is freed, or the value
      // expressions behind it would go too.
      if (IsBindCall(node) && node->argList->type == SYMBOL) {
        int local = ParsedBindNamePosition(static_cast<symbolHashNode *>(node->argList->value));
        expr *nameNode = node->argList;
        node->type = PROC_BIND;
        node->value = WordAtom(static_cast<uint32_t>(local));
        node->argList = nameNode->nextArg;
        nameNode->nextArg = nullptr;
        FreeExpression(nameNode);
      }
    }
  }
  return 0;
}

expr *MakeWildArgsRef(int index) { return NewExpression(PROC_WILD_PARAM, WordAtom(static_cast<uint32_t>(index))); }

// ---------------------------------------------------------------------------
// Frames

bool EnterProcFrame(ProcFrame *frame, expr *arguments, int argumentCount, const char *calleeName,
                    const char *bodyKind, ProcReporter unboundReporter) {
  ProceduralPrimitiveData &d = Data();
  if (argumentCount < 0) argumentCount = 0;
  DATA_VALUE *array = nullptr;
  // Up to four arguments live inside the frame record, so paramArray then points into the record,
  // which is why it must not move. A fifth argument puts them all in a pool block.
  if (argumentCount > kInlineProcArguments) {
    array = static_cast<DATA_VALUE *>(PoolGet(sizeof(DATA_VALUE) * static_cast<size_t>(argumentCount)));
  } else if (argumentCount > 0) {
    array = reinterpret_cast<DATA_VALUE *>(frame->inlineArguments);
  }

  // The arguments are evaluated in the caller's frame: they may read its
  // parameters and locals (and make its wildcard or parameter-expression
  // caches, which are saved below).
  int i = 0;
  // This function changes no frame state until all arguments have values, so a failure only has to
  // return the block and the caller's frame simply stays current.
  for (expr *argument = arguments; argument != nullptr && i < argumentCount; argument = argument->nextArg, i++) {
    DATA_VALUE *slot = new (&array[i]) DATA_VALUE();
    bool failed = EvaluateExpression(argument, slot) != 0;
    if (failed || slot->type == RVOID) {
      // An argument can lack a value although its evaluation did not fail, so the evaluation error
      // has to be set here.
      if (slot->type == RVOID) {
        PrintErrorTag(Tag::PRCCODE, 2, false);
        RouterPrint(WERROR, "Functions without a return value are illegal as ");
        RouterPrint(WERROR, bodyKind);
        RouterPrint(WERROR, " arguments.\n");
        SetEvaluationError(1);
      }
      PrintErrorTag(Tag::PRCCODE, 6, false);
      RouterPrint(WERROR, "This error occurred while evaluating arguments ");
      RouterPrint(WERROR, "for the ");
      RouterPrint(WERROR, bodyKind);
      RouterPrint(WERROR, " ");
      RouterPrint(WERROR, calleeName);
      RouterPrint(WERROR, ".\n");
      if (argumentCount > kInlineProcArguments)
        PoolReturn(array, sizeof(DATA_VALUE) * static_cast<size_t>(argumentCount));
      return false;
    }
  }
  // With fewer expressions than argumentCount the remaining slots still need constructing, since
  // paramCount will cover them.
  for (; i < argumentCount; i++) new (&array[i]) DATA_VALUE();
  frame->arguments = array;
  frame->argumentCount = argumentCount;
  // Nothing below can fail. The caller's fields are saved before they are overwritten, and both
  // caches start empty because they describe the caller's parameters.
  frame->paramArray = d.paramArray;
  frame->paramCount = d.paramCount;
  frame->paramExpressions = d.paramExpressions;
  frame->wildcardValue = d.wildcardValue;
  frame->wildcardStart = d.wildcardStart;
  frame->unboundReporter = d.unboundReporter;
  frame->next = d.frames;
  d.frames = frame;
  d.paramArray = array;
  d.paramCount = argumentCount;
  d.paramExpressions = nullptr;
  d.wildcardValue = nullptr;
  d.wildcardStart = 0;
  d.unboundReporter = unboundReporter;
  return true;
}

void LeaveProcFrame(ProcFrame *frame) {
  ProceduralPrimitiveData &d = Data();
  // Must come before paramCount is restored, because the block was sized by the count of the frame
  // being left. The wildcard cache belongs to that frame as well.
  if (d.paramExpressions != nullptr) PoolReturn(d.paramExpressions, sizeof(expr) * static_cast<size_t>(d.paramCount));
  FreeWildcardCache(d.wildcardValue);
  d.paramArray = frame->paramArray;
  d.paramCount = frame->paramCount;
  d.paramExpressions = frame->paramExpressions;
  d.wildcardValue = frame->wildcardValue;
  d.wildcardStart = frame->wildcardStart;
  d.unboundReporter = frame->unboundReporter;
  // Only the top frame may be left; restoring from a deeper one would skip the frames above it
  // along with their saved caches.
  d.frames = frame->next;
  if (frame->argumentCount > kInlineProcArguments)
    PoolReturn(frame->arguments, sizeof(DATA_VALUE) * static_cast<size_t>(frame->argumentCount));
}

void RunProcBody(defmodule *module, expr *body, int localCount, DATA_VALUE *result, ProcReporter haltReporter) {
  ProceduralPrimitiveData &d = Data();
  // The caller's locals are kept in C++ locals and not in ProcFrame, so each nested run restores
  // its own caller's array.
  DATA_VALUE *savedLocals = d.localArray;
  int savedLocalCount = d.localCount;
  d.localArray = NewValueArray(localCount);
  d.localCount = localCount;
  // Locals start unbound: the marker makes EvaluateGetBind look further, and the FALSE value is a
  // placeholder without an install.
  for (int i = 0; i < localCount; i++) {
    d.localArray[i].extraInfo = CurrentFalseSymbol();
    d.localArray[i].type = SYMBOL;
    d.localArray[i].value = CurrentFalseSymbol();
  }
  // Switching to the body's module joins here once modules exist.
  (void)module;
  expr *savedBody = d.currentBody;
  d.currentBody = body;
  if (EvaluateExpression(body, result) != 0) SetSymbolResult(result, CurrentFalseSymbol());
  d.currentBody = savedBody;

  if (haltReporter != nullptr && CurrentEngine().evaluation.haltExecution) {
    PrintErrorTag(Tag::PRCCODE, 4, false);
    RouterPrint(WERROR, "Execution halted during the actions of ");
    haltReporter();
  }
  // A result that is the wildcard multifield itself must outlive the frame.
  if (d.wildcardValue != nullptr && result->value == d.wildcardValue->value) {
    FreeWildcardCache(d.wildcardValue);
    d.wildcardValue = nullptr;
    d.wildcardStart = 0;
  }
  for (int i = 0; i < localCount; i++) {
    if (IsBound(d.localArray[i])) DeinstallValue(&d.localArray[i]);
  }
  FreeValueArray(d.localArray, localCount);
  d.localArray = savedLocals;
  d.localCount = savedLocalCount;
}

// Builds one multifield of all arguments from a 1-based start on. Multifield arguments are spliced
// in, not nested: with arguments a, (b c) and d, start 2 gives (b c d), size 2 + 1 = 3 and end 2.
// The cache holds the segment's install and each result shares it, so callers must not alter it.
void CollectWildArgs(DATA_VALUE *result, int start) {
  ProceduralPrimitiveData &d = Data();
  result->type = MULTIFIELD;
  result->begin = 0;
  if (d.wildcardValue != nullptr) {
    // The start alone is the key, which is enough as long as the frame's parameters stay unchanged
    // while it runs. Another start replaces the cached segment; there is only one per frame.
    if (d.wildcardStart == start) {
      result->value = d.wildcardValue->value;
      result->end = d.wildcardValue->end;
      return;
    }
    ReleaseWildcardValue(d.wildcardValue);
  } else {
    d.wildcardValue = PoolGetRecord<DATA_VALUE>();
    new (d.wildcardValue) DATA_VALUE();
  }
  DATA_VALUE *cache = d.wildcardValue;
  d.wildcardStart = start;
  cache->type = MULTIFIELD;
  cache->begin = 0;
  // A wildcard that got no arguments ends up here, such as start 3 with two parameters. Begin 0
  // with end -1 is a range of length zero.
  if (start > d.paramCount || start < 1) {
    cache->value = d.noParamValue;
    cache->end = -1;
    result->value = d.noParamValue;
    result->end = -1;
    return;
  }
  long size = 0;
  for (int i = start - 1; i < d.paramCount; i++) {
    size += (d.paramArray[i].type == MULTIFIELD) ? GetDOLength(d.paramArray[i]) : 1;
  }
  multifield *segment = NewMultifield(size);
  long position = 0;
  for (int i = start - 1; i < d.paramCount; i++) {
    const DATA_VALUE &param = d.paramArray[i];
    if (param.type == MULTIFIELD) {
      auto *source = static_cast<multifield *>(param.value);
      // The range is inclusive and may cover only part of the source segment, so the copy follows
      // the range. An empty range copies nothing, matching its length of 0 above.
      for (long j = param.begin; j <= param.end; j++, position++) {
        SetMFType(segment, position, GetMFType(source, j));
        SetMFValue(segment, position, GetMFValue(source, j));
      }
    } else {
      SetMFType(segment, position, param.type);
      SetMFValue(segment, position, param.value);
      position++;
    }
  }
  InstallMultifield(segment);
  cache->value = segment;
  cache->end = static_cast<int32_t>(size - 1);
  result->value = segment;
  result->end = cache->end;
}

expr *ParamsAsExpressions() {
  ProceduralPrimitiveData &d = Data();
  if (d.paramCount == 0) return nullptr;
  // The array belongs to the frame and LeaveProcFrame returns it, so callers must not free the
  // nodes.
  if (d.paramExpressions != nullptr) return d.paramExpressions;
  auto *nodes = static_cast<expr *>(PoolGet(sizeof(expr) * static_cast<size_t>(d.paramCount)));
  for (int i = 0; i < d.paramCount; i++) {
    DATA_VALUE &param = d.paramArray[i];
    nodes[i].type = static_cast<int16_t>(param.type);
    // A multifield needs its range as well as its segment, so the node points to the parameter
    // slot itself. This ties the nodes to the frame's argument array.
    nodes[i].value = (param.type == MULTIFIELD) ? static_cast<void *>(&param) : param.value;
    nodes[i].argList = nullptr;
    nodes[i].nextArg = (i + 1 < d.paramCount) ? &nodes[i + 1] : nullptr;
  }
  d.paramExpressions = nodes;
  return nodes;
}

void PrintProcArgs(const char *logicalName) {
  ProceduralPrimitiveData &d = Data();
  RouterPrint(logicalName, " (");
  for (int i = 0; i < d.paramCount; i++) {
    if (i > 0) RouterPrint(logicalName, " ");
    PrintValue(logicalName, &d.paramArray[i]);
  }
  RouterPrint(logicalName, ")\n");
}

// ---------------------------------------------------------------------------
// The parsed-local list

void ClearParsedBindNames() {
  ProceduralPrimitiveData &d = Data();
  while (d.parsedLocals != nullptr) {
    ParsedLocal *next = d.parsedLocals->next;
    PoolReturnRecord(d.parsedLocals);
    d.parsedLocals = next;
  }
}

// The list position is the local index: position 1 belongs to localArray[0].
int ParsedBindNamePosition(symbolHashNode *name) {
  int position = 1;
  for (ParsedLocal *p = Data().parsedLocals; p != nullptr; p = p->next, position++) {
    if (p->name == name) return position;
  }
  return 0;
}

// Null has two meanings: the name is absent, or it is listed without a constraint.
void *ParsedBindNameConstraints(symbolHashNode *name) {
  for (ParsedLocal *p = Data().parsedLocals; p != nullptr; p = p->next) {
    if (p->name == name) return p->constraints;
  }
  return nullptr;
}

int CountParsedBindNames() {
  int count = 0;
  for (ParsedLocal *p = Data().parsedLocals; p != nullptr; p = p->next) count++;
  return count;
}

// New names go to the end, so positions of earlier names do not shift, and a name bound several
// times keeps one entry and one slot.
void AddParsedBindName(symbolHashNode *name, void *constraints) {
  ParsedLocal **link = &Data().parsedLocals;
  for (; *link != nullptr; link = &(*link)->next) {
    if ((*link)->name == name) {
      // The union of constraints belongs to the constraint records; until
      // they exist a listed name keeps whatever it had.
      if ((*link)->constraints == nullptr) (*link)->constraints = constraints;
      return;
    }
  }
  auto *entry = PoolGetRecord<ParsedLocal>();
  entry->name = name;
  entry->constraints = constraints;
  entry->next = nullptr;
  *link = entry;
}

// Names behind the removed one move up a position, so this must not happen once indexes have been
// written into nodes.
int RemoveParsedBindName(symbolHashNode *name) {
  for (ParsedLocal **link = &Data().parsedLocals; *link != nullptr; link = &(*link)->next) {
    if ((*link)->name == name) {
      ParsedLocal *entry = *link;
      *link = entry->next;
      PoolReturnRecord(entry);
      return 1;
    }
  }
  return 0;
}

ParsedLocal *DetachParsedBindNames() {
  ParsedLocal *list = Data().parsedLocals;
  Data().parsedLocals = nullptr;
  return list;
}

// Frees the present list and takes ownership of the given one; null leaves it empty.
void SetParsedBindNames(ParsedLocal *list) {
  ClearParsedBindNames();
  Data().parsedLocals = list;
}
