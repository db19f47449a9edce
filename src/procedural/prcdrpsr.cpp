// Special parsers of the control-flow and variable functions: each reads
// its own form up to the closing parenthesis, decides where return and
// break may stand and records the names bound with bind.
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"

namespace {

// Parses the forms of the control-flow functions. A parser receives the call node as top, scans
// the rest of the form, hangs the arguments on top->argList and returns top; on failure it frees
// the tree, usually through Fail, and returns null. Permission for return and break comes from the
// enclosing call in svContexts and is copied into returnContext and breakContext just before a
// body is read, so those assignments must stay ahead of ReadGroup. Names recorded by BindParse go
// into a shared list that LoopForCountParse detaches while its body is read and joins up again
// afterwards.
ExpressionParserData &ParserData() { return CurrentEngine().expressionParser; }

// The context flags of the call that encloses the one being parsed.
bool OuterReturnAllowed() { return ParserData().svContexts != nullptr && ParserData().svContexts->rtn; }
bool OuterBreakAllowed() { return ParserData().svContexts != nullptr && ParserData().svContexts->brk; }

bool IsSymbolWord(const token &t, const char *word) {
  return t.type == SYMBOL && std::strcmp(ValueToString(t.value), word) == 0;
}

// Frees what already hangs on top, so a piece must be attached to top before failing or else be
// freed separately by the caller. The null result lets callers fail in one return statement.
expr *Fail(expr *top) {
  FreeExpression(top);
  return nullptr;
}

expr *FailWithSyntaxError(expr *top, const char *where) {
  ReportSyntaxError(where);
  return Fail(top);
}

// Walks to the end of the list for each append, which keeps the arguments in source order.
void AppendArgument(expr *top, expr *argument) {
  if (top->argList == nullptr) {
    top->argList = argument;
    return;
  }
  expr *last = top->argList;
  while (last->nextArg != nullptr) last = last->nextArg;
  last->nextArg = argument;
}

// Replaces the closing ")" recorded after the last line break of a group
// with a ")" right after the last action.
void CloseGroupInPrettyPrint(const token &closing) {
  // The first backup drops the ")" and the second the line break before it; with one backup the
  // ")" would land on a line of its own.
  PPBackup();
  PPBackup();
  PPAppend(closing.printForm);
}

// Whether a range expression can give an integer.
bool CanYieldInteger(const expr *node) {
  // Rejects what can be ruled out while parsing: a literal such as 2.5 fails, whereas a variable
  // reaches the default case and passes, because its type is known only at run time.
  switch (node->type) {
    case INTEGER:
      return true;
    case FLOAT:
    case SYMBOL:
    case STRING:
    case INSTANCE_NAME:
    case INSTANCE_ADDRESS:
    case EXTERNAL_ADDRESS:
    case FACT_ADDRESS:
      return false;
    case FCALL: {
      char letter = FunctionOf(node)->returnType;
      // A call is judged by the return code of its function alone; its arguments are not looked
      // at.
      return letter == 'i' || letter == 'l' || letter == 'n' || letter == 'u';
    }
    default:
      return true;
  }
}

// Turns every reference to the loop variable into a (get-loop-count) call
// that counts the loop-for-count calls between it and its own loop.
void ReplaceLoopVariable(symbolHashNode *variable, expr *list, int depth) {
  // Inner loops finish parsing first, so their own variables are already calls when an outer loop
  // gets here. With ?j in a loop inside the loop of ?i, ?j became depth 0 earlier and ?i in that
  // inner loop now becomes depth 1. An inner loop that reuses the name ?i therefore keeps its own
  // references.
  FunctionDefinition *loop = LookupFunction("loop-for-count");
  FunctionDefinition *getCount = LookupFunction("(get-loop-count)");
  for (expr *node = list; node != nullptr; node = node->nextArg) {
    if (node->type == SF_VARIABLE && node->value == variable) {
      // The node is rewritten in place; nextArg is left alone, so the reference keeps its position
      // among its sibling arguments.
      node->type = FCALL;
      node->value = getCount;
      node->argList = NewExpression(INTEGER, InternInteger(depth));
    } else if (node->argList != nullptr) {
      // The depth grows for the whole argument list of a nested loop, which includes its range
      // expressions as well as its body.
      bool nested = node->type == FCALL && FunctionOf(node) == loop;
      ReplaceLoopVariable(variable, node->argList, nested ? depth + 1 : depth);
    }
  }
}

// Reads the first token of a loop body: an optional "do", else the "(" of
// the first action.  Returns 0 on a token that is neither.
int ReadBodyStart(const char *logicalName, token *theToken, bool *readFirst) {
  // readFirst tells ReadGroup whether it must scan a token itself: after "do" the first action is
  // still unread, while a "(" has already been consumed. Both successful branches raise the
  // indentation by 3, which the caller has to undo after the body; a result of 0 leaves it
  // unchanged.
  ScanToken(logicalName, theToken);
  if (IsSymbolWord(*theToken, "do")) {
    *readFirst = true;
    PPBackup();
    PPAppend(" ");
    PPAppend(theToken->printForm);
    IncrementIndent(3);
    PPNewLineIndent();
    return 1;
  }
  if (theToken->type == LPAREN) {
    *readFirst = false;
    PPBackup();
    IncrementIndent(3);
    PPNewLineIndent();
    PPAppend(theToken->printForm);
    return 1;
  }
  return 0;
}

// A group of actions as the single argument list of a fresh progn node;
// the group must end at ")".
expr *ReadGroup(const char *logicalName, token *theToken, bool readFirst, const char *endWord) {
  // On return theToken holds the token that ended the group, and callers test it to tell ")" from
  // an end word such as "else".
  return ParseActionGroup(logicalName, theToken, readFirst, endWord, false);
}

// Passes the outer permissions through unchanged, so a break inside a progn inside a loop stays
// valid.
expr *PrognParse(expr *top, const char *logicalName) {
  ParserData().returnContext = OuterReturnAllowed();
  ParserData().breakContext = OuterBreakAllowed();
  token theToken;
  IncrementIndent(3);
  PPNewLineIndent();
  expr *group = ReadGroup(logicalName, &theToken, true, nullptr);
  DecrementIndent(3);
  if (group == nullptr) return Fail(top);
  if (theToken.type != RPAREN) {
    // The group is not yet attached to top, so Fail would not reach it.
    FreeExpression(group);
    return FailWithSyntaxError(top, "progn function");
  }
  CloseGroupInPrettyPrint(theToken);
  top->argList = group->argList;
  // The actions now belong to top; without this detachment, freeing the wrapper node would free
  // them too.
  group->argList = nullptr;
  FreeExpression(group);
  return top;
}

// Builds the argument list as condition, then-group and an optional else-group, the groups being
// progn nodes. Without an else the list simply has two entries.
expr *IfParse(expr *top, const char *logicalName) {
  token theToken;
  PPAppend(" ");
  top->argList = ParseAtomOrExpression(logicalName, nullptr);
  if (top->argList == nullptr) return Fail(top);
  PPAppend(" ");
  ScanToken(logicalName, &theToken);
  if (!IsSymbolWord(theToken, "then")) return FailWithSyntaxError(top, "if function");
  ParserData().returnContext = OuterReturnAllowed();
  ParserData().breakContext = OuterBreakAllowed();
  IncrementIndent(3);
  PPNewLineIndent();
  expr *thenGroup = ReadGroup(logicalName, &theToken, true, "else");
  if (thenGroup == nullptr) {
    DecrementIndent(3);
    return Fail(top);
  }
  // Attached before the end token is examined, so that the failure paths below free the group
  // together with top.
  top->argList->nextArg = thenGroup;
  if (theToken.type == RPAREN) {
    DecrementIndent(3);
    CloseGroupInPrettyPrint(theToken);
    return top;
  }
  if (!IsSymbolWord(theToken, "else")) {
    DecrementIndent(3);
    return FailWithSyntaxError(top, "if function");
  }
  // Takes back "else" and the line break before it, then writes the word after a single space
  // behind the last action of the then-group.
  PPBackup();
  PPBackup();
  PPAppend(" ");
  PPAppend(theToken.printForm);
  PPNewLineIndent();
  expr *elseGroup = ReadGroup(logicalName, &theToken, true, nullptr);
  DecrementIndent(3);
  if (elseGroup == nullptr) return Fail(top);
  thenGroup->nextArg = elseGroup;
  if (theToken.type != RPAREN) return FailWithSyntaxError(top, "if function");
  CloseGroupInPrettyPrint(theToken);
  return top;
}

// Builds condition and body. The condition is parsed before the permissions are set, so they are
// granted for the body.
expr *WhileParse(expr *top, const char *logicalName) {
  token theToken;
  PPAppend(" ");
  top->argList = ParseAtomOrExpression(logicalName, nullptr);
  if (top->argList == nullptr) return Fail(top);
  bool readFirst = true;
  if (!ReadBodyStart(logicalName, &theToken, &readFirst)) return FailWithSyntaxError(top, "while function");
  ParserData().returnContext = OuterReturnAllowed();
  // A loop permits break whatever encloses it, whereas return still depends on the outer context.
  ParserData().breakContext = 1;
  expr *body = ReadGroup(logicalName, &theToken, readFirst, nullptr);
  DecrementIndent(3);
  if (body == nullptr) return Fail(top);
  top->argList->nextArg = body;
  if (theToken.type != RPAREN) return FailWithSyntaxError(top, "while function");
  CloseGroupInPrettyPrint(theToken);
  return top;
}

// Decides which tokens may stand as a loop count without parentheses, as 5 or ?n in a loop with no
// loop variable.
bool IsConstantOrVariableToken(int type) {
  switch (type) {
    case SYMBOL:
    case STRING:
    case INTEGER:
    case FLOAT:
    case INSTANCE_NAME:
    case SF_VARIABLE:
    case MF_VARIABLE:
    case GBL_VARIABLE:
    case MF_GBL_VARIABLE:
      return true;
    default:
      return false;
  }
}

// Reduces the range forms to one argument list of start, end and body: a bare 5 gives 1 and 5, (?i
// 3) gives 1 and 3, and (?i 2 4) gives 2 and 4.
expr *LoopForCountParse(expr *top, const char *logicalName) {
  const char *const kWords = "loop-for-count function";
  token theToken;
  symbolHashNode *loopVariable = nullptr;
  PPAppend(" ");
  ScanToken(logicalName, &theToken);
  if (theToken.type != LPAREN) {
    if (!IsConstantOrVariableToken(theToken.type)) return FailWithSyntaxError(top, kWords);
    top->argList = NewExpression(INTEGER, InternInteger(1));
    top->argList->nextArg = ParseAtomOrExpression(logicalName, &theToken);
    if (top->argList->nextArg == nullptr) return Fail(top);
  } else {
    ScanToken(logicalName, &theToken);
    // After "(" a symbol is the name of a function whose result is the end of the range; a
    // variable instead names the loop variable.
    if (theToken.type == SYMBOL) {
      top->argList = NewExpression(INTEGER, InternInteger(1));
      top->argList->nextArg = ParseCallNamed(logicalName, ValueToString(theToken.value));
      if (top->argList->nextArg == nullptr) return Fail(top);
    } else if (theToken.type == SF_VARIABLE) {
      loopVariable = static_cast<symbolHashNode *>(theToken.value);
      PPAppend(" ");
      expr *first = ParseAtomOrExpression(logicalName, nullptr);
      if (first == nullptr) return Fail(top);
      // Attached at once so that a failed check or a failed parse of the end value frees it with
      // top.
      top->argList = first;
      if (!CanYieldInteger(first)) return FailWithSyntaxError(top, kWords);
      PPAppend(" ");
      ScanToken(logicalName, &theToken);
      if (theToken.type == RPAREN) {
        // Only the end was given.
        PPBackup();
        PPBackup();
        PPAppend(theToken.printForm);
        // The single value moves from the start to the end position behind a literal 1. It is
        // linked again on the next line, so overwriting argList loses nothing.
        top->argList = NewExpression(INTEGER, InternInteger(1));
        top->argList->nextArg = first;
      } else {
        first->nextArg = ParseAtomOrExpression(logicalName, &theToken);
        if (first->nextArg == nullptr) return Fail(top);
        ScanToken(logicalName, &theToken);
        if (theToken.type != RPAREN) return FailWithSyntaxError(top, kWords);
      }
    } else {
      return FailWithSyntaxError(top, kWords);
    }
  }
  // Checks the end of the range for all the forms; a start given explicitly was checked when it
  // was read.
  if (!CanYieldInteger(top->argList->nextArg)) return FailWithSyntaxError(top, kWords);

  bool readFirst = true;
  if (!ReadBodyStart(logicalName, &theToken, &readFirst)) return FailWithSyntaxError(top, kWords);
  ParserData().returnContext = OuterReturnAllowed();
  ParserData().breakContext = 1;
  // The body collects its locals in a list of its own.
  ParsedLocal *saved = DetachParsedBindNames();
  expr *body = ReadGroup(logicalName, &theToken, readFirst, nullptr);
  DecrementIndent(3);
  if (body == nullptr || theToken.type != RPAREN) {
    // Both failure exits after the detachment put the saved list back, since the enclosing body
    // would otherwise lose the names it has bound so far.
    SetParsedBindNames(saved);
    if (body != nullptr) {
      FreeExpression(body);
      return FailWithSyntaxError(top, kWords);
    }
    return Fail(top);
  }
  CloseGroupInPrettyPrint(theToken);
  top->argList->nextArg->nextArg = body;
  // The list holds just the names bound in this body, so a bind of the same name before the loop
  // is no conflict. The body is already attached to top, so Fail frees it.
  if (loopVariable != nullptr && ParsedBindNamePosition(loopVariable) != 0) {
    PrintErrorTag(Tag::PRCDRPSR, 1, true);
    RouterPrint(WERROR, "Cannot rebind loop variable in function loop-for-count.\n");
    SetParsedBindNames(saved);
    return Fail(top);
  }
  // The enclosing body's names follow the loop body's.
  ParsedLocal *list = DetachParsedBindNames();
  if (list == nullptr) {
    list = saved;
  } else {
    ParsedLocal *last = list;
    while (last->next != nullptr) last = last->next;
    last->next = saved;
  }
  SetParsedBindNames(list);
  // The replacement covers the body and not the range, so a use of the loop variable's name inside
  // its own range stays an ordinary variable reference.
  if (loopVariable != nullptr) ReplaceLoopVariable(loopVariable, body, 0);
  return top;
}

// Puts the target first in the argument list and any values behind it; no value at all is accepted
// too. A local name is recorded after its values have been parsed, while a global is not recorded.
expr *BindParse(expr *top, const char *logicalName) {
  token theToken;
  PPAppend(" ");
  ScanToken(logicalName, &theToken);
  symbolHashNode *localName = nullptr;
  if (theToken.type == SF_VARIABLE || (theToken.type == MF_VARIABLE && !GetSequenceOperatorRecognition())) {
    localName = static_cast<symbolHashNode *>(theToken.value);
    // The name is stored as a SYMBOL constant, so it stands in the argument list as a name and not
    // as a reference to the variable's value.
    top->argList = NewExpression(SYMBOL, localName);
  } else if (theToken.type == GBL_VARIABLE) {
    expr *reference = NewExpression(GBL_VARIABLE, theToken.value);
    top->argList = reference;
    auto resolve = CurrentEngine().procedurePrimitives.resolveGlobalReference;
    // With no resolver installed a global cannot be looked up, so the target is reported as
    // undefined.
    if (resolve == nullptr) {
      PrintErrorTag(Tag::GLOBLPSR, 1, true);
      RouterPrint(WERROR, "\nGlobal variable ?*");
      RouterPrint(WERROR, ValueToString(theToken.value));
      RouterPrint(WERROR, "* was referenced, but is not defined.\n");
      return Fail(top);
    }
    if (!resolve(reference)) return Fail(top);
  } else {
    return FailWithSyntaxError(top, "bind function");
  }
  expr *firstValue = nullptr;
  for (;;) {
    PPAppend(" ");
    int error = 0;
    expr *value = ParseArgument(logicalName, &error);
    // The error flag must be tested before the null check, because a null value without an error
    // means the end of the arguments.
    if (error) return Fail(top);
    if (value == nullptr) break;
    if (firstValue == nullptr) firstValue = value;
    AppendArgument(top, value);
  }
  // Drops the ")" and the space that was appended in expectation of another value.
  PPBackup();
  PPBackup();
  PPAppend(")");
  // The static constraint of the first value belongs to the constraint
  // records; until they exist the slot stays empty.
  if (localName != nullptr) AddParsedBindName(localName, nullptr);
  return top;
}

expr *ReturnParse(expr *top, const char *logicalName) {
  if (!OuterReturnAllowed()) {
    PrintErrorTag(Tag::PRCDRPSR, 2, true);
    RouterPrint(WERROR, "The return function is not valid in this context.\n");
    return Fail(top);
  }
  // Withdraws the permission while the argument is parsed, so (return (return 1)) is refused.
  ParserData().returnContext = 0;
  token theToken;
  PPAppend(" ");
  ScanToken(logicalName, &theToken);
  // A return without a value is valid and leaves argList null.
  if (theToken.type == RPAREN) {
    PPBackup();
    PPBackup();
    PPAppend(theToken.printForm);
    return top;
  }
  top->argList = ParseAtomOrExpression(logicalName, &theToken);
  if (top->argList == nullptr) return Fail(top);
  ScanToken(logicalName, &theToken);
  if (theToken.type != RPAREN) return FailWithSyntaxError(top, "return function");
  return top;
}

// The permission starts at a while or loop-for-count body and reaches here through progn, if and
// switch, which copy it onward.
expr *BreakParse(expr *top, const char *logicalName) {
  if (!OuterBreakAllowed()) {
    PrintErrorTag(Tag::PRCDRPSR, 2, true);
    RouterPrint(WERROR, "The break function not valid in this context.\n");
    return Fail(top);
  }
  token theToken;
  ScanToken(logicalName, &theToken);
  if (theToken.type != RPAREN) return FailWithSyntaxError(top, "break function");
  return top;
}

// Builds the switch value followed by pairs: case value, actions, case value, actions, and so on.
// At least two cases are required, and a default has to come last.
expr *SwitchParse(expr *top, const char *logicalName) {
  const char *const kWords = "switch function";
  token theToken;
  int caseCount = 0;
  bool sawDefault = false;
  IncrementIndent(3);
  auto failSyntax = [&]() {
    DecrementIndent(3);
    return FailWithSyntaxError(top, kWords);
  };
  auto fail = [&]() {
    DecrementIndent(3);
    return Fail(top);
  };
  PPAppend(" ");
  expr *last = ParseAtomOrExpression(logicalName, nullptr);
  if (last == nullptr) return fail();
  top->argList = last;
  ScanToken(logicalName, &theToken);
  while (theToken.type != RPAREN) {
    PPBackup();
    PPNewLineIndent();
    PPAppend(theToken.printForm);
    if (theToken.type != LPAREN) return failSyntax();
    ScanToken(logicalName, &theToken);
    PPAppend(" ");
    if (IsSymbolWord(theToken, "case")) {
      if (sawDefault) return failSyntax();
      expr *value = ParseAtomOrExpression(logicalName, nullptr);
      if (value == nullptr) return fail();
      PPAppend(" ");
      // Steps over value and actions together. Earlier entries are complete pairs here, and no
      // default can be among them because sawDefault was rejected above.
      for (expr *earlier = top->argList->nextArg; earlier != nullptr; earlier = earlier->nextArg->nextArg) {
        // The type takes part in the comparison, so the cases 1 and 1.0 are not duplicates.
        if (earlier->type == value->type && earlier->value == value->value &&
            IdenticalExpressions(earlier->argList, value->argList)) {
          // The value has not been linked into top yet and must be freed on its own.
          FreeExpression(value);
          PrintErrorTag(Tag::PRCDRPSR, 3, true);
          RouterPrint(WERROR, "Duplicate case found in switch function.\n");
          return fail();
        }
      }
      // Linked only after the duplicate search, which would otherwise meet the new value itself.
      last->nextArg = value;
      last = value;
      ScanToken(logicalName, &theToken);
      if (!IsSymbolWord(theToken, "then")) return failSyntax();
      caseCount++;
    } else if (IsSymbolWord(theToken, "default")) {
      if (caseCount < 2 || sawDefault) return failSyntax();
      // The RVOID node takes the place of a case value, which keeps the pair layout intact for the
      // default.
      last->nextArg = NewExpression(RVOID, nullptr);
      last = last->nextArg;
      sawDefault = true;
    } else {
      return failSyntax();
    }
    ParserData().returnContext = OuterReturnAllowed();
    ParserData().breakContext = OuterBreakAllowed();
    IncrementIndent(3);
    PPNewLineIndent();
    expr *actions = ReadGroup(logicalName, &theToken, true, nullptr);
    DecrementIndent(3);
    // Cleared again so that the value of the next case is not parsed with the permissions meant
    // for actions.
    ParserData().returnContext = 0;
    ParserData().breakContext = 0;
    if (actions == nullptr) return fail();
    last->nextArg = actions;
    last = actions;
    if (theToken.type != RPAREN) return failSyntax();
    CloseGroupInPrettyPrint(theToken);
    ScanToken(logicalName, &theToken);
  }
  DecrementIndent(3);
  // The indentation has already been restored, so the failSyntax helper, which lowers it once
  // more, must not be used here.
  if (caseCount < 2) return FailWithSyntaxError(top, kWords);
  return top;
}

}  // namespace

void ProceduralFunctionParsers() {
  SetFunctionParser("progn", PrognParse);
  SetFunctionParser("if", IfParse);
  SetFunctionParser("while", WhileParse);
  // ReplaceLoopVariable looks this function up by the same name to count nesting, so the two
  // strings must agree.
  SetFunctionParser("loop-for-count", LoopForCountParse);
  SetFunctionParser("bind", BindParse);
  SetFunctionParser("return", ReturnParse);
  SetFunctionParser("break", BreakParse);
  SetFunctionParser("switch", SwitchParse);
}
