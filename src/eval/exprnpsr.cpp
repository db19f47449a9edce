// The expression parser: reads calls and their arguments into expression
// trees, checks calls of registered functions against their restriction
// strings, and rewrites $? arguments into run-time sequence expansion.
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/cstrnops.h"
#include "facts/cstrnutl.h"

namespace {

ExpressionParserData &Data() { return CurrentEngine().expressionParser; }

constexpr const char *kConstantArgumentsSource = "***FNXARGS***";

void PrintError(const char *module, long number, bool newlineFirst, const char *text) {
  PrintErrorTag(module, number, newlineFirst);
  RouterPrint(WERROR, text);
}

// These token types double as expression node types: ParseAtomOrExpression and ParseActionGroup
// pass the token's type and value straight to NewExpression. A type added here must therefore also
// be one the evaluator accepts in a node.
bool IsArgumentToken(int type) {
  switch (type) {
  case SYMBOL:
  case STRING:
  case INTEGER:
  case FLOAT:
  case INSTANCE_NAME:
  case GBL_VARIABLE:
  case MF_GBL_VARIABLE:
  case SF_VARIABLE:
  case MF_VARIABLE:
    return true;
  default:
    return false;
  }
}

// A null function matches nothing, so when a lookup of one of the expansion functions fails, no
// node is mistaken for a call of it.
bool IsCallOf(const expr *node, const void *function) {
  return node != nullptr && function != nullptr && node->type == FCALL && node->value == function;
}

// The node must be an FCALL, since its value is read as a FunctionDefinition; the callers test the
// type first.
const char *CallName(const expr *node) { return FunctionOf(node)->callName->contents; }

// Whether an argument expression can yield a value the restriction letter
// accepts: the intersection of what each side allows must not be empty.
bool ArgumentCanSatisfy(const expr *argument, char letter) {
  CONSTRAINT_RECORD *yields = ConstraintFromExpression(argument);
  CONSTRAINT_RECORD *accepts = ConstraintFromArgumentCode(letter);
  CONSTRAINT_RECORD *common = IntersectConstraint(yields, accepts);
  bool possible = !ConstraintAllowsNothing(common);
  // All three records belong to this function, and the verdict is taken before the intersection is
  // released.
  ReleaseConstraint(common);
  ReleaseConstraint(accepts);
  ReleaseConstraint(yields);
  return possible;
}

// Reads the run-time value of an expand$ argument into a constant chain,
// or null for an empty range.  Returns 0 when the argument failed.
int ExpandArgument(expr *expandCall, expr **chain) {
  DATA_VALUE value;
  *chain = nullptr;
  // A nonzero result means the evaluation failed, and value is then not looked at.
  if (EvaluateExpression(expandCall->argList, &value))
    return 0;
  if (value.type != MULTIFIELD) {
    ReportArgumentType("expand$", 1, "multifield");
    return 0;
  }
  // An empty multifield is a range whose end lies before its begin. It counts as success with a
  // null chain, so the caller drops the argument instead of reporting an error.
  if (value.end < value.begin)
    return 1;
  *chain = ValueToConstantExpression(&value);
  return 1;
}

// Replaces every expand$ call reachable through link by the fields of its
// argument.  Returns 0 when the walk stopped on a failed argument.
int ExpandChain(expr **link, FunctionDefinition *expandFunction, FunctionDefinition *errorFunction) {
  // The walk holds the address of the pointer to the current node, so the first argument and later
  // ones are replaced the same way. For the arguments a (expand$ ?x) b with ?x holding (1 2), link
  // passes a, the expand$ node is swapped for 1 and 2, the 2 is joined to b, and the walk goes on
  // at b.
  while (*link != nullptr) {
    expr *node = *link;
    if (!IsCallOf(node, expandFunction)) {
      // An ordinary argument stays in place, but its own argument list is searched too, so expand$
      // calls in nested calls are replaced in the same pass. A failure at any depth ends the whole
      // walk.
      if (!ExpandChain(&node->argList, expandFunction, errorFunction))
        return 0;
      link = &node->nextArg;
      continue;
    }
    expr *fields = nullptr;
    if (!ExpandArgument(node, &fields)) {
      // The error is raised again when the rebuilt call evaluates this node.
      FreeExpression(node->argList);
      // The node stays linked and becomes a call without arguments to the error function. Its old
      // arguments are freed first, as nothing else points to them.
      node->argList = nullptr;
      node->value = errorFunction;
      // With both flags cleared, evaluation of the rebuilt call can start and reach the replaced
      // node.
      SetEvaluationError(0);
      SetHaltExecution(0);
      return 0;
    }
    expr *after = node->nextArg;
    // Freeing an expression also frees the nodes chained after it, so the node is cut off from the
    // remaining arguments first.
    node->nextArg = nullptr;
    FreeExpression(node);
    if (fields == nullptr) {
      *link = after;
      // The link now holds the following argument and does not move, so that node is examined
      // next. Two empty expansions in a row are handled this way.
      continue;
    }
    *link = fields;
    expr *last = fields;
    while (last->nextArg != nullptr)
      last = last->nextArg;
    last->nextArg = after;
    // Continuing behind the last inserted field keeps the walk from searching the fields it has
    // just put in.
    link = &last->nextArg;
  }
  return 1;
}

// The tail pointer spares a walk to the end for each argument. It must start out null for a top
// node without arguments, and the argument must be a single node, because tail is set to it and
// not to the end of a chain.
void AppendArgument(expr *top, expr **tail, expr *argument) {
  if (*tail == nullptr) {
    top->argList = argument;
  } else {
    (*tail)->nextArg = argument;
  }
  *tail = argument;
}

// Returns nonzero when a sequence argument was refused; top still belongs to the caller, which has
// to free it. On success top may have turned into a call of (expansion-call), with the original
// call as its argument.
int ReplaceSequenceExpansionOfTop(expr *top) {
  ExpressionParserData &data = Data();
  return ReplaceSequenceExpansionOps(top->argList, top, LookupFunctionMemo("(expansion-call)", data.expansionCall),
                                     LookupFunctionMemo("expand$", data.expand));
}

} // namespace

// The restriction string "11m" asks for exactly one argument, a multifield: the two digits are the
// minimum and maximum count, and the m serves as the default letter for position 1.
const FunctionRow kExpansionRows[] = {
    {.name = "(expansion-call)", .returns = 'u', .routine = AsRoutine(ExpandFuncCall), .impl = "ExpandFuncCall"},
    {.name = "expand$",
     .returns = 'u',
     .routine = AsRoutine(DummyExpandFuncMultifield),
     .impl = "DummyExpandFuncMultifield",
     .restrictions = "11m"},
    {.name = "(set-evaluation-error)",
     .returns = 'w',
     .routine = AsRoutine(CauseEvaluationError),
     .impl = "CauseEvaluationError"},
};

void TeardownExpressionParser() {
  ExpressionParserData &data = Data();
  while (data.svContexts != nullptr) {
    // The link is read before the record goes back to the pool.
    savedContexts *next = data.svContexts->nxt;
    PoolReturnRecord(data.svContexts);
    data.svContexts = next;
  }
}

// Returns the previous setting, so a caller can switch the flag for a while and then put it back.
int SetSequenceOperatorRecognition(int flag) {
  int previous = Data().sequenceOperatorRecognition;
  Data().sequenceOperatorRecognition = flag;
  return previous;
}
int GetSequenceOperatorRecognition() { return Data().sequenceOperatorRecognition; }

void PushReturnBreakContext() {
  ExpressionParserData &data = Data();
  savedContexts *saved = PoolGetRecord<savedContexts>();
  saved->rtn = data.returnContext;
  saved->brk = data.breakContext;
  saved->nxt = data.svContexts;
  // Records are stacked newest first, so nested pushes are undone in reverse order.
  data.svContexts = saved;
  data.returnContext = 0;
  data.breakContext = 0;
}

// Each pop must pair with one push, on error paths as well, or the flags of an outer call would be
// restored at the wrong level. On an empty stack the flags stay as they are.
void PopReturnBreakContext() {
  ExpressionParserData &data = Data();
  savedContexts *saved = data.svContexts;
  if (saved == nullptr)
    return;
  data.returnContext = saved->rtn;
  data.breakContext = saved->brk;
  data.svContexts = saved->nxt;
  PoolReturnRecord(saved);
}

static expr *ParseCallNamedWithin(const char *logicalName, const char *name);

expr *ParseCallFromStart(const char *logicalName) {
  token theToken;
  ScanToken(logicalName, &theToken);
  if (theToken.type != LPAREN) {
    ReportSyntaxError("function calls");
    return nullptr;
  }
  return ParseCallAfterParen(logicalName);
}

// Expects the opening parenthesis to have been consumed already. The next token must be the
// function name; anything but a symbol is refused before a node is built.
expr *ParseCallAfterParen(const char *logicalName) {
  token theToken;
  ScanToken(logicalName, &theToken);
  if (theToken.type != SYMBOL) {
    PrintError(Tag::EXPRNPSR, 1, true, "A function name must be a symbol\n");
    return nullptr;
  }
  return ParseCallNamed(logicalName, ValueToString(theToken.value));
}

expr *ParseCallNamed(const char *logicalName, const char *name) {
  // Every nested call passes through here, so this bounds the recursion of
  // the parser and of every later walk over the tree.
  ExpressionParserData &parser = Data();
  // The test comes before the increment, so with kMaximumParseNesting at 1000 a call inside 1000
  // calls still being parsed is refused.
  if (parser.callNesting >= kMaximumParseNesting) {
    PrintErrorTag(Tag::EXPRNPSR, 9, true);
    RouterPrint(WERROR, "Function calls nested more than ");
    PrintIntegerValue(WERROR, kMaximumParseNesting);
    RouterPrint(WERROR, " levels deep.\n");
    return nullptr;
  }
  // A parse started by a running call (eval, build) shares its stack.
  if (StackBudgetExceeded(kParserStackSlack)) {
    PrintErrorTag(Tag::EXPRNPSR, 9, true);
    RouterPrint(WERROR, "Function calls used more than ");
    // The shift by ten bits divides by 1024, so a budget of 1048576 is printed as 1024.
    PrintIntegerValue(WERROR, static_cast<int32_t>(CurrentEngine().evaluation.stackBudget >> 10));
    RouterPrint(WERROR, " KB of stack.\n");
    return nullptr;
  }
  // The parsing proper sits in a separate function with many return paths, so this one pair of
  // statements keeps the counter balanced for all of them.
  ++parser.callNesting;
  expr *top = ParseCallNamedWithin(logicalName, name);
  --parser.callNesting;
  return top;
}

static expr *ParseCallNamedWithin(const char *logicalName, const char *name) {
  // A qualified name is refused before any lookup.
  if (std::strstr(name, "::") != nullptr) {
    PrintError(Tag::MODULDEF, 1, true, "Illegal use of the module specifier.\n");
    return nullptr;
  }

  EvaluationData &evaluation = CurrentEngine().evaluation;
  FunctionDefinition *function = LookupFunction(name);
  void *generic = evaluation.lookupGeneric != nullptr ? (*evaluation.lookupGeneric)(name) : nullptr;
  void *deffunction = nullptr;
  // Deffunctions are consulted only if the name is neither a registered nor a generic function. A
  // generic function wins over a registered function of the same name, since it is tested first
  // below.
  if (function == nullptr && generic == nullptr && evaluation.lookupDeffunction != nullptr) {
    deffunction = (*evaluation.lookupDeffunction)(name);
  }

  expr *top;
  if (deffunction != nullptr) {
    top = NewExpression(PCALL, deffunction);
  } else if (generic != nullptr) {
    top = NewExpression(GCALL, generic);
  } else if (function != nullptr) {
    top = NewExpression(FCALL, function);
  } else {
    PrintErrorTag(Tag::EXPRNPSR, 3, true);
    RouterPrint(WERROR, "Missing function declaration for ");
    RouterPrint(WERROR, name);
    RouterPrint(WERROR, ".\n");
    return nullptr;
  }

  // The context is pushed before a special parser runs, so that parser can set the return and
  // break flags for its own body, and the pop throws those changes away. Both paths below pop
  // before they look at the result, which keeps the stack balanced when parsing fails.
  PushReturnBreakContext();
  if (top->type == FCALL && function->parser != nullptr) {
    // The special parser takes over top and may hand back a different node. On null nothing is
    // freed here, so the parser has to dispose of what it was given.
    top = (*function->parser)(top, logicalName);
    PopReturnBreakContext();
    if (top == nullptr)
      return nullptr;
    if (ReplaceSequenceExpansionOfTop(top)) {
      FreeExpression(top);
      return nullptr;
    }
    return top;
  }

  top = ParseArguments(top, logicalName);
  PopReturnBreakContext();
  if (top == nullptr)
    return nullptr;

  if (ReplaceSequenceExpansionOfTop(top)) {
    FreeExpression(top);
    return nullptr;
  }
  // A call rewritten for expansion has an unknown number of arguments until it runs, so the checks
  // below are skipped and ExpandFuncCall counts them at run time.
  if (IsCallOf(top, LookupFunctionMemo("(expansion-call)", Data().expansionCall)))
    return top;

  if (top->type == FCALL && GetStaticConstraintChecking()) {
    if (!CheckExpressionAgainstRestrictions(top, FunctionOf(top)->restrictions, name)) {
      FreeExpression(top);
      return nullptr;
    }
  } else if (top->type == PCALL && evaluation.checkDeffunctionCall != nullptr) {
    // The argument count of a deffunction is checked whether or not static constraint checking is
    // on.
    if (!(*evaluation.checkDeffunctionCall)(top->value, static_cast<int>(CountArguments(top->argList)))) {
      FreeExpression(top);
      return nullptr;
    }
  }
  return top;
}

// Reads up to and including the closing parenthesis. It owns top while it works: an argument that
// fails frees top together with the arguments already attached, and the caller gets null and must
// not use its old pointer.
expr *ParseArguments(expr *top, const char *logicalName) {
  expr *tail = nullptr;
  while (true) {
    PPAppend(" ");
    int errorFlag = 0;
    expr *argument = ParseArgument(logicalName, &errorFlag);
    if (errorFlag) {
      FreeExpression(top);
      return nullptr;
    }
    if (argument == nullptr) {
      // Keep the recorded text free of a blank before the closing parenthesis.
      PPBackup();
      PPBackup();
      PPAppend(")");
      return top;
    }
    AppendArgument(top, &tail, argument);
  }
}

// Null has two meanings that errorFlag tells apart: with 0 the closing parenthesis was read and
// the list is complete, with 1 the argument could not be parsed.
expr *ParseArgument(const char *logicalName, int *errorFlag) {
  *errorFlag = 0;
  token theToken;
  ScanToken(logicalName, &theToken);
  if (theToken.type == RPAREN)
    return nullptr;
  expr *argument = ParseAtomOrExpression(logicalName, &theToken);
  if (argument == nullptr)
    *errorFlag = 1;
  return argument;
}

// With a null useToken the function scans a token itself; otherwise it starts from the one the
// caller has already read. For a left parenthesis the rest of the call is consumed as well.
expr *ParseAtomOrExpression(const char *logicalName, token *useToken) {
  token scanned;
  if (useToken == nullptr) {
    ScanToken(logicalName, &scanned);
    useToken = &scanned;
  }
  if (IsArgumentToken(useToken->type))
    return NewExpression(useToken->type, useToken->value);
  if (useToken->type == LPAREN)
    return ParseCallAfterParen(logicalName);
  PrintError(Tag::EXPRNPSR, 2, true, "Expected a constant, variable, or expression.\n");
  return nullptr;
}

// Collects actions under one progn node until a token that cannot start an action, or until
// endWord. The ending token stays in theToken, so the caller can check what closed the group. An
// empty group yields a progn without arguments, not null.
expr *ParseActionGroup(const char *logicalName, token *theToken, bool readFirst, const char *endWord,
                       bool functionNameParsed) {
  FunctionDefinition *progn = LookupFunctionMemo("progn", Data().progn);
  if (progn == nullptr) {
    PrintError(Tag::EXPRNPSR, 3, true, "Missing function declaration for progn.\n");
    return nullptr;
  }
  expr *top = NewExpression(FCALL, progn);
  expr *tail = nullptr;
  bool readToken = readFirst;
  while (true) {
    // With readFirst false the first round uses the token the caller already holds, and later
    // rounds scan a new one.
    if (readToken)
      ScanToken(logicalName, theToken);
    readToken = true;

    // With functionNameParsed set, the current symbol is the name of a call whose parenthesis has
    // been consumed, so it is not compared with endWord even if the two are spelled alike.
    if (theToken->type == SYMBOL && endWord != nullptr && !functionNameParsed &&
        std::strcmp(ValueToString(theToken->value), endWord) == 0) {
      break;
    }

    expr *element;
    if (functionNameParsed) {
      element = ParseCallNamed(logicalName, ValueToString(theToken->value));
      // The flag applies to the first element alone; later calls come with their own parenthesis.
      functionNameParsed = false;
    } else if (IsArgumentToken(theToken->type)) {
      element = NewExpression(theToken->type, theToken->value);
    } else if (theToken->type == LPAREN) {
      element = ParseCallAfterParen(logicalName);
    } else {
      break; // the token is left for the caller
    }

    if (element == nullptr) {
      // The token is overwritten so that the caller cannot take a leftover token for a regular end
      // of the group.
      theToken->type = UNKNOWN_VALUE;
      FreeExpression(top);
      return nullptr;
    }
    AppendArgument(top, &tail, element);
    PPNewLineIndent();
  }

  // Sequence variables standing directly in the group are treated as arguments of the progn, so
  // the progn itself may be wrapped for expansion.
  if (ReplaceSequenceExpansionOfTop(top)) {
    FreeExpression(top);
    return nullptr;
  }
  return top;
}

// Turns text into a chain of constant nodes. Null with errorFlag 0 means no arguments, from null
// text or from text without tokens; null with errorFlag 1 means failure.
expr *ParseConstantArguments(const char *argumentText, int *errorFlag) {
  *errorFlag = 0;
  if (argumentText == nullptr)
    return nullptr;
  if (!OpenStringSource(kConstantArgumentsSource, argumentText, 0)) {
    PrintError(Tag::EXPRNPSR, 6, false, "Cannot read arguments for external call.\n");
    *errorFlag = 1;
    return nullptr;
  }
  expr *head = nullptr;
  // Tail is the address of the pointer to fill next, so the first node needs no special case.
  expr **tail = &head;
  while (true) {
    token theToken;
    ScanToken(kConstantArgumentsSource, &theToken);
    if (theToken.type == STOP)
      break;
    switch (theToken.type) {
    case SYMBOL:
    case STRING:
    case FLOAT:
    case INTEGER:
    case INSTANCE_NAME:
      *tail = NewExpression(theToken.type, theToken.value);
      tail = &(*tail)->nextArg;
      continue;
    default:
      PrintError(Tag::EXPRNPSR, 7, false, "Only constant arguments allowed for external function call.\n");
      FreeExpression(head);
      // The source is closed on this path too, since its fixed name is used again by the next
      // call.
      CloseStringSource(kConstantArgumentsSource);
      *errorFlag = 1;
      return nullptr;
    }
  }
  CloseStringSource(kConstantArgumentsSource);
  return head;
}

// The type sets below stand in for the constraint records; the verdicts
// are those of intersecting the argument's record with the letter's.
int CheckExpressionAgainstRestrictions(expr *call, const char *restrictions, const char *functionName) {
  if (restrictions == nullptr)
    return 1;
  char first = restrictions[0];
  // The second character is read only if the first is not the terminator, so an empty string is
  // not read past its end.
  char second = (first == '\0') ? '\0' : restrictions[1];
  bool firstValid = (first >= '0' && first <= '9') || first == '*';
  bool secondValid = (second >= '0' && second <= '9') || second == '*';
  if (!firstValid || !secondValid)
    return 1;

  // A missing minimum becomes -1, which no count falls below. It also keeps "**" out of the
  // exact-count branch, as -1 and 10000 differ.
  int minimum = (first == '*') ? -1 : first - '0';
  int maximum = (second == '*') ? 10000 : second - '0';
  long count = CountArguments(call->argList);
  if (minimum == maximum) {
    if (count != minimum) {
      ReportArgumentCount(functionName, EXACTLY, minimum);
      return 0;
    }
  } else if (count < minimum) {
    ReportArgumentCount(functionName, AT_LEAST, minimum);
    return 0;
  } else if (count > maximum) {
    ReportArgumentCount(functionName, NO_MORE_THAN, maximum);
    return 0;
  }

  size_t length = std::strlen(restrictions);
  // The third character is the letter for arguments without one of their own. With "24nni", 2 to 4
  // arguments are allowed: argument 1 reads index 3 and gets n, argument 2 reads index 4 and gets
  // i, and argument 3 would read index 5, past the end, and falls back to the default n.
  char defaultLetter = (length > 2 && restrictions[2] != '*') ? restrictions[2] : 'u';
  int position = 1;
  for (expr *argument = call->argList; argument != nullptr; argument = argument->nextArg, ++position) {
    size_t index = static_cast<size_t>(position) + 2;
    char letter = (index < length) ? restrictions[index] : defaultLetter;
    if (letter == '*')
      letter = defaultLetter;
    if (!ArgumentCanSatisfy(argument, letter)) {
      ReportArgumentType(functionName, position, RestrictionTypeName(letter));
      return 0;
    }
  }
  return 1;
}

// Walks a chain of arguments and everything below it. fcallExp is the call the chain belongs to;
// if it is null, variables still become expand$ calls but nothing is wrapped. On an error the tree
// may already be partly rewritten, so callers discard it.
int ReplaceSequenceExpansionOps(expr *actions, expr *fcallExp, void *expandFcall, void *expandFunction) {
  // Without the expansion functions there is nothing to rewrite into.
  bool canExpand = expandFcall != nullptr && expandFunction != nullptr;
  int recognition = Data().sequenceOperatorRecognition;
  for (; actions != nullptr; actions = actions->nextArg) {
    // With recognition off, a $? variable is turned into a plain one and passed as a single
    // multifield value. Global sequence variables and explicit expand$ calls are expanded
    // regardless of the setting.
    if (!recognition && actions->type == MF_VARIABLE)
      actions->type = SF_VARIABLE;

    if (canExpand &&
        (actions->type == MF_VARIABLE || actions->type == MF_GBL_VARIABLE || IsCallOf(actions, expandFunction))) {
      if (fcallExp != nullptr) {
        if (fcallExp->type == FCALL && !FunctionOf(fcallExp)->sequenceExpansionAllowed) {
          PrintErrorTag(Tag::EXPRNPSR, 4, false);
          RouterPrint(WERROR, "$ Sequence operator not a valid argument for ");
          RouterPrint(WERROR, CallName(fcallExp));
          RouterPrint(WERROR, ".\n");
          return 1;
        }
        if (!IsCallOf(fcallExp, expandFcall)) {
          // The call node is changed in place because its parent already points to it. Its type,
          // value and arguments move to a new node below, so (f ?a $?b) ends as (expansion-call)
          // holding (f ?a (expand$ ?b)). The loop keeps walking the same argument nodes, which now
          // hang under the new node.
          expr *wrapped = NewExpression(fcallExp->type, fcallExp->value);
          wrapped->argList = fcallExp->argList;
          fcallExp->type = FCALL;
          fcallExp->value = expandFcall;
          fcallExp->argList = wrapped;
        }
      }
      if (!IsCallOf(actions, expandFunction)) {
        // The new variable node has the single-value kind, so the descent below does not find a
        // sequence variable in it and expand it again.
        int variableKind = (actions->type == MF_GBL_VARIABLE) ? GBL_VARIABLE : SF_VARIABLE;
        expr *variable = NewExpression(variableKind, actions->value);
        actions->type = FCALL;
        actions->value = expandFunction;
        actions->argList = variable;
      }
    }

    if (actions->argList != nullptr) {
      // An argument that is itself a call becomes the enclosing call for its own arguments, so
      // expansion wraps the innermost call. Nodes of other types pass the current call on.
      bool isCall = actions->type == FCALL || actions->type == GCALL || actions->type == PCALL;
      if (ReplaceSequenceExpansionOps(actions->argList, isCall ? actions : fcallExp, expandFcall, expandFunction)) {
        return 1;
      }
    }
  }
  return 0;
}

// Runs a call that has sequence arguments: copies the arguments, expands the copy, checks the
// count and evaluates a temporary call node. The result is preset to FALSE, which remains if the
// count check refuses the call.
void ExpandFuncCall(DATA_VALUE *result) {
  result->type = SYMBOL;
  result->value = FalseSymbol();
  expr *wrapped = GetCurrentExpression()->argList;
  if (wrapped == nullptr)
    return;

  // Expansion changes the chain, so it works on a copy; the stored expression keeps its expand$
  // nodes and can run again with other values.
  expr *arguments = CopyExpression(wrapped->argList);
  ExpressionParserData &data = Data();
  // The return value is not needed, because a failed argument has been replaced by a node that
  // raises the error during evaluation.
  ExpandChain(&arguments, LookupFunctionMemo("expand$", data.expand),
              LookupFunctionMemo("(set-evaluation-error)", data.setEvaluationError));
  // The fields may be the only references to their atoms while the call runs.
  InstallExpression(arguments);

  // The call node lives on the stack and borrows the argument chain, so only the chain is freed at
  // the end.
  expr call{wrapped->type, wrapped->value, arguments, nullptr};
  int count = static_cast<int>(CountArguments(arguments));
  bool countOk = true;
  if (call.type == FCALL) {
    countOk = CheckCountAgainstRestrictions(CallName(&call), FunctionOf(&call)->restrictions, count) != 0;
  } else if (call.type == PCALL) {
    EvaluationData &evaluation = CurrentEngine().evaluation;
    if (evaluation.checkDeffunctionCall != nullptr && !(*evaluation.checkDeffunctionCall)(call.value, count)) {
      SetEvaluationError(1);
      countOk = false;
    }
  }
  if (countOk)
    EvaluateExpression(&call, result);
  // The atoms are given up while the nodes naming them still exist, then the nodes are freed.
  DeinstallExpression(arguments);
  FreeExpression(arguments);
}

// Reached when an expand$ node is evaluated itself instead of being replaced by ExpandChain.
void DummyExpandFuncMultifield(DATA_VALUE *result) {
  result->type = SYMBOL;
  result->value = FalseSymbol();
  PrintError(Tag::MISCFUN, 1, false, "expand$ must be used in the argument list of a function call.\n");
  SetEvaluationError(1);
}

symbolHashNode *CauseEvaluationError() {
  SetEvaluationError(1);
  return FalseSymbol();
}

void RegisterExpansionFunctions() {
  RegisterFunctionRows(kExpansionRows);
  // The flags are looked up by name, so the rows must be registered first. A zero sequence flag
  // makes a $? argument directly inside expand$ an error while recognition is on.
  SetFunctionFlags("expand$", 0, 0);
}
