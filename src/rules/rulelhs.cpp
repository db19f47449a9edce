// Reading a rule's left-hand side: declare, pattern CEs, pattern-address
// bindings and the and/or/not/exists/forall/logical/test conditional
// elements, with their pretty-print layout.
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "engine/agenda.h"
#include "eval/exprnpsr.h"
#include "rules/pattern.h"
#include "rules/reorder.h"
#include "rules/rulepsr.h"

namespace {

// Reads the left-hand side of a rule from the token stream into a tree of lhsNode records,
// stopping at "=>". ParseRuleLhs hands each item to ReadCE, which chooses the reader for a
// binding, declare, test, group or pattern; groups call ReadCE again for their members. Exists and
// forall are rewritten at once into nested not and and groups, so later steps do not meet them.
// Salience, auto-focus and the nesting state live in the engine's rule parse data. A reader that
// fails reports the problem, and the trees built so far are released on the way out.
RuleParseData &Data() { return CurrentEngine().ruleParse; }

// Words that ReadCE passes to ReadGroupCE before it tries a pattern, so none of them can serve as
// a pattern's first field.
constexpr const char *kGroups[] = {"and", "or", "not", "exists", "forall", "logical"};

// The type is tested first, so a string token with the same text does not count as the keyword.
bool IsSymbol(const token *t, const char *text) {
  return t->type == SYMBOL && std::strcmp(ValueToString(t->value), text) == 0;
}

lhsNode *ReadCE(const char *logicalName, token *theToken, bool declareAllowed, const char *ruleName, int *error);

// declare: (salience <expression>) and (auto-focus TRUE|FALSE).
bool ReadDeclare(const char *logicalName, token *theToken, const char *ruleName) {
  // Entered with the word declare in theToken and left, on success, with its closing parenthesis
  // there. Since the next token must open a declaration, an empty (declare) is a syntax error.
  RuleParseData &data = Data();
  bool salienceParsed = false;
  bool autoFocusParsed = false;
  PPAppend(" ");
  ScanToken(logicalName, theToken);
  while (true) {
    if (theToken->type != LPAREN) {
      ReportSyntaxError("declare statement");
      return false;
    }
    ScanToken(logicalName, theToken);
    if (theToken->type != SYMBOL) {
      ReportSyntaxError("declare statement");
      return false;
    }
    if (IsSymbol(theToken, "salience")) {
      // Each declaration may appear once; the flag is set before the value is read.
      if (salienceParsed) {
        ReportAlreadyParsed("salience declaration", nullptr);
        return false;
      }
      salienceParsed = true;
      PPAppend(" ");
      expr *salience = ParseAtomOrExpression(logicalName, nullptr);
      if (salience == nullptr) return false;
      // Clears an error left by earlier evaluation, which would otherwise be blamed on this
      // salience.
      SetEvaluationError(0);
      DATA_VALUE value;
      // Evaluated while parsing even when it is a call, so that a wrong type or range is reported
      // with the rule.
      EvaluateExpression(salience, &value);
      if (GetEvaluationError()) {
        ReportSalienceEvaluation("defrule", ruleName);
        FreeExpression(salience);
        return false;
      }
      if (value.type != INTEGER) {
        ReportSalienceNotInteger();
        FreeExpression(salience);
        return false;
      }
      int32_t number = ValueToInteger(value.value);
      if (number < MIN_DEFRULE_SALIENCE || number > MAX_DEFRULE_SALIENCE) {
        ReportSalienceRange(MIN_DEFRULE_SALIENCE, MAX_DEFRULE_SALIENCE);
        FreeExpression(salience);
        return false;
      }
      data.salience = number;
      // A literal such as 10 needs nothing beyond data.salience. For (+ 5 5) the value 10 is
      // stored too, and the expression is kept in packed form so that it can be evaluated again.
      if (salience->type == INTEGER) {
        FreeExpression(salience);
      } else {
        data.dynamicSalience = PackExpression(salience);
        FreeExpression(salience);
        // Installed here and released by ReadDefrule if a later step fails, so the error paths in
        // this reader leave it alone.
        InstallExpression(data.dynamicSalience);
      }
    } else if (IsSymbol(theToken, "auto-focus")) {
      if (autoFocusParsed) {
        ReportAlreadyParsed("auto-focus declaration", nullptr);
        return false;
      }
      autoFocusParsed = true;
      PPAppend(" ");
      ScanToken(logicalName, theToken);
      if (IsSymbol(theToken, "TRUE")) {
        data.autoFocus = 1;
      } else if (IsSymbol(theToken, "FALSE")) {
        data.autoFocus = 0;
      } else {
        ReportSyntaxError("auto-focus statement");
        return false;
      }
    } else {
      ReportSyntaxError("declare statement");
      return false;
    }
    ScanToken(logicalName, theToken);
    // This parenthesis closes the single declaration; the one tested next closes the whole
    // declare.
    if (theToken->type != RPAREN) {
      ReportSyntaxError("declare statement");
      return false;
    }
    ScanToken(logicalName, theToken);
    if (theToken->type == RPAREN) return true;
    if (theToken->type != LPAREN) {
      ReportSyntaxError("declare statement");
      return false;
    }
    PPSpaceBeforeLastToken(theToken);
  }
}

void MarkLogical(lhsNode *list) {
  for (; list != nullptr; list = list->next) {
    list->inLogical = 1;
    // Goes down only into groups, as what hangs below a pattern is its fields. Exists and forall
    // need no case, having already become not and and nodes.
    if (list->kind == AND_CE || list->kind == OR_CE || list->kind == NOT_CE) MarkLogical(list->below);
  }
}

lhsNode *NewGroup(int kind, lhsNode *members) {
  lhsNode *node = GetLhsNode();
  node->kind = kind;
  node->below = members;
  return node;
}

// The members of a group up to its ")".
lhsNode *ReadGroupMembers(const char *logicalName, token *theToken, const char *keyword, const char *ruleName,
                          int *count, int *error) {
  // Undone on both ways out, so that an error inside a group does not shift the layout that
  // follows.
  IncrementIndent(5);
  // "(or" with two spaces and "(and" or "(not" with one all take five columns, matching the indent
  // of 5, so the first member lines up with the rest. Longer keywords put their members on a new
  // line.
  if (std::strcmp(keyword, "or") == 0) {
    PPAppend("  ");
  } else if (std::strcmp(keyword, "and") == 0 || std::strcmp(keyword, "not") == 0) {
    PPAppend(" ");
  } else {
    PPNewLineIndent();
  }
  lhsNode *members = nullptr;
  lhsNode **tail = &members;
  *count = 0;
  ScanToken(logicalName, theToken);
  while (theToken->type != RPAREN) {
    lhsNode *ce = ReadCE(logicalName, theToken, false, ruleName, error);
    if (ce == nullptr) {
      DecrementIndent(5);
      // Members already linked belong to this call, and the caller gets null, so they must be
      // released here.
      ReleaseLhsTree(members);
      *error = 1;
      return nullptr;
    }
    ++*count;
    *tail = ce;
    tail = &ce->next;
    PPNewLineIndent();
    ScanToken(logicalName, theToken);
  }
  // Takes back the parenthesis just scanned and then the layout written before it, so that ")"
  // directly follows the last member.
  PPBackup();
  PPBackup();
  PPAppend(")");
  DecrementIndent(5);
  return members;
}

lhsNode *ReadGroupCE(const char *logicalName, token *theToken, const char *keyword, const char *ruleName,
                     int *error) {
  RuleParseData &data = Data();
  bool isNot = std::strcmp(keyword, "not") == 0;
  bool isExists = std::strcmp(keyword, "exists") == 0;
  bool isForall = std::strcmp(keyword, "forall") == 0;
  bool isLogical = std::strcmp(keyword, "logical") == 0;
  // The flag is also set while reading groups nested inside a not, exists or forall, so logical is
  // refused at any depth below them.
  if (isLogical && data.withinNotCE) {
    PrintErrorTag(Tag::RULELHS, 1, true);
    RouterPrint(WERROR, "The logical CE cannot be used within a not/exists/forall CE.\n");
    *error = 1;
    return nullptr;
  }
  // Every CE group passes through here, so this bounds the recursion of
  // the reader and of every later walk over the LHS tree.
  if (data.groupNesting >= kMaximumCENesting) {
    PrintErrorTag(Tag::RULELHS, 3, true);
    RouterPrint(WERROR, "Conditional elements nested more than ");
    PrintIntegerValue(WERROR, kMaximumCENesting);
    RouterPrint(WERROR, " levels deep.\n");
    *error = 1;
    return nullptr;
  }
  // A rule built by a running call (build, eval) shares its stack.
  if (StackBudgetExceeded(kParserStackSlack)) {
    PrintErrorTag(Tag::RULELHS, 3, true);
    RouterPrint(WERROR, "Conditional elements used more than ");
    // Shifting by 10 divides by 1024, so a budget of 65536 prints as 64.
    PrintIntegerValue(WERROR, static_cast<int32_t>(CurrentEngine().evaluation.stackBudget >> 10));
    RouterPrint(WERROR, " KB of stack.\n");
    *error = 1;
    return nullptr;
  }
  // The old value is restored instead of 0, because a not that ends inside another not must leave
  // the flag set for the outer one.
  int savedWithin = data.withinNotCE;
  if (isNot || isExists || isForall) data.withinNotCE = 1;
  int count = 0;
  ++data.groupNesting;
  lhsNode *members = ReadGroupMembers(logicalName, theToken, keyword, ruleName, &count, error);
  --data.groupNesting;
  data.withinNotCE = savedWithin;
  // Nesting count and flag are already restored here, and ReadGroupMembers has released its nodes.
  if (*error) return nullptr;
  // A not takes exactly one member, forall at least two, and the other groups at least one.
  if (count == 0 || (isNot && count > 1) || (isForall && count < 2)) {
    ReleaseLhsTree(members);
    char subject[64];
    std::snprintf(subject, sizeof subject, "the %s conditional element", keyword);
    ReportSyntaxError(subject);
    *error = 1;
    return nullptr;
  }
  if (isLogical) MarkLogical(members);
  if (std::strcmp(keyword, "and") == 0 || std::strcmp(keyword, "or") == 0 || isLogical) {
    if (count == 1) {
      members->inLogical = isLogical ? 1 : 0;
      return members;
    }
    // Logical leaves no node kind of its own: several members become an and group, and what
    // remains of it is the inLogical mark.
    lhsNode *group = NewGroup(std::strcmp(keyword, "or") == 0 ? OR_CE : AND_CE, members);
    group->inLogical = isLogical ? 1 : 0;
    return group;
  }
  if (isNot) return NewGroup(NOT_CE, members);
  if (isExists) {
    // (exists A B) becomes (not (not (and A B))), and (exists A) becomes (not (not A)).
    lhsNode *inner = count == 1 ? members : NewGroup(AND_CE, members);
    return NewGroup(NOT_CE, NewGroup(NOT_CE, inner));
  }
  // forall A B ... = (not (and A (not (and B ...)))).
  lhsNode *first = members;
  lhsNode *rest = members->next;
  first->next = nullptr;
  // With a single CE after the first, no and group is needed: forall A B gives (not (and A (not
  // B))), while forall A B C wraps B and C together.
  lhsNode *restGroup = rest->next == nullptr ? rest : NewGroup(AND_CE, rest);
  first->next = NewGroup(NOT_CE, restGroup);
  return NewGroup(NOT_CE, NewGroup(AND_CE, first));
}

lhsNode *ReadTestCE(const char *logicalName, token *theToken, int *error) {
  PPAppend(" ");
  expr *call = ParseCallFromStart(logicalName);
  if (call == nullptr) {
    *error = 1;
    return nullptr;
  }
  ScanToken(logicalName, theToken);
  if (theToken->type != RPAREN) {
    FreeExpression(call);
    ReportSyntaxError("test conditional element");
    *error = 1;
    return nullptr;
  }
  lhsNode *ce = GetLhsNode();
  ce->kind = TEST_CE;
  // Kept as parse nodes, because the variables have no bindings yet; ConvertCall can replace them
  // once bindingSource is known.
  ce->expression = CallToLhsNodes(call);
  FreeExpression(call);
  return ce;
}

// A pattern whose first field (a symbol) is in theToken.
lhsNode *ReadPatternCE(const char *logicalName, token *theToken, int *error) {
  // Reached both from a plain pattern and from a pattern-address binding, and in the second case
  // the token's type has not been checked yet.
  if (theToken->type != SYMBOL) {
    ReportSyntaxError("the first field of a pattern");
    *error = 1;
    return nullptr;
  }
  auto *first = static_cast<symbolHashNode *>(theToken->value);
  // These two symbols introduce field constraints and cannot name what the pattern matches.
  if (std::strcmp(first->contents, "=") == 0 || std::strcmp(first->contents, ":") == 0) {
    ReportSyntaxError("the field field of a pattern");
    *error = 1;
    return nullptr;
  }
  // The first parser in the list that recognizes the symbol takes the pattern; if its parse fails,
  // no other is tried.
  for (patternParser *parser = PatternParserList(); parser != nullptr; parser = parser->next) {
    if (parser->recognize == nullptr || !parser->recognize(first)) continue;
    lhsNode *fields = parser->parse(logicalName, theToken);
    if (fields == nullptr) {
      *error = 1;
      return nullptr;
    }
    lhsNode *ce = GetLhsNode();
    ce->kind = PATTERN_CE;
    ce->below = fields;
    SetPatternParser(ce, parser);
    return ce;
  }
  ReportSyntaxError("the field field of a pattern");
  *error = 1;
  return nullptr;
}

// Expects the CE's first token in theToken already. A null result comes with *error set, so
// callers treat null as failure.
lhsNode *ReadCE(const char *logicalName, token *theToken, bool declareAllowed, const char *ruleName, int *error) {
  if (theToken->type == SF_VARIABLE) {
    if (Data().withinNotCE) {
      PrintErrorTag(Tag::RULELHS, 2, true);
      RouterPrint(WERROR, "A pattern CE cannot be bound to a pattern-address within a not CE\n");
      *error = 1;
      return nullptr;
    }
    // Taken out now, since the next scan overwrites the token.
    void *name = theToken->value;
    PPAppend(" ");
    ScanToken(logicalName, theToken);
    if (!IsSymbol(theToken, "<-")) {
      ReportSyntaxError("binding patterns");
      *error = 1;
      return nullptr;
    }
    PPAppend(" ");
    ScanToken(logicalName, theToken);
    if (theToken->type != LPAREN) {
      ReportSyntaxError("binding patterns");
      *error = 1;
      return nullptr;
    }
    ScanToken(logicalName, theToken);
    lhsNode *ce = ReadPatternCE(logicalName, theToken, error);
    // The variable's name goes into the pattern's value, where RhsBinding looks for it when the
    // actions refer to the address.
    if (ce != nullptr) ce->value = name;
    return ce;
  }
  if (theToken->type != LPAREN) {
    ReportSyntaxError("defrule");
    *error = 1;
    return nullptr;
  }
  ScanToken(logicalName, theToken);
  if (theToken->type != SYMBOL) {
    ReportSyntaxError("the first field of a pattern");
    *error = 1;
    return nullptr;
  }
  const char *word = ValueToString(theToken->value);
  // Where declare is not allowed, the word goes on to be handled like any other first field.
  if (declareAllowed && std::strcmp(word, "declare") == 0) {
    // The name is needed for the salience error message, so reading a declare without one is an
    // internal error.
    if (ruleName == nullptr) FatalSystemError(Tag::RULELHS, 1);
    if (!ReadDeclare(logicalName, theToken, ruleName)) {
      *error = 1;
      return nullptr;
    }
    // The declare is not a CE; the caller reads on.
    lhsNode *marker = GetLhsNode();
    // A non-null node tells the caller that reading succeeded; null would mean an error.
    marker->kind = LHS_UNSET;
    return marker;
  }
  if (std::strcmp(word, "test") == 0) return ReadTestCE(logicalName, theToken, error);
  for (const char *group : kGroups) {
    if (std::strcmp(word, group) == 0) return ReadGroupCE(logicalName, theToken, group, ruleName, error);
  }
  return ReadPatternCE(logicalName, theToken, error);
}

} // namespace

// The caller supplies the first token after the rule's name and gets back the CEs chained through
// next. An empty left-hand side also returns null, so success must be judged by *error and not by
// the pointer.
lhsNode *ParseRuleLhs(const char *logicalName, token *theToken, const char *ruleName, int *error) {
  RuleParseData &data = Data();
  *error = 0;
  // Values of the rule read before must not carry over to one that has no declare.
  data.salience = 0;
  data.autoFocus = 0;
  data.dynamicSalience = nullptr;
  data.withinNotCE = 0;
  lhsNode *ces = nullptr;
  lhsNode **tail = &ces;
  bool first = true;
  // A token that cannot start a CE makes ReadCE fail, so the loop also ends when the arrow is
  // missing.
  while (!IsSymbol(theToken, "=>")) {
    lhsNode *ce = ReadCE(logicalName, theToken, first, ruleName, error);
    // Cleared after the first item of any kind, so a declare is accepted only in front of all CEs.
    first = false;
    if (ce == nullptr) {
      ReleaseLhsTree(ces);
      *error = 1;
      return nullptr;
    }
    if (ce->kind == LHS_UNSET) {
      // The marker has done its work and must not enter the list, where later steps expect real
      // CEs.
      ReturnLhsNode(ce);
    } else {
      *tail = ce;
      tail = &ce->next;
    }
    PPNewLineIndent();
    ScanToken(logicalName, theToken);
  }
  // Counted on the tree as read, before the rewriting copies anything.
  if (CountLhsDisjuncts(ces, kMaximumDisjuncts) > kMaximumDisjuncts) {
    // Counts multiply across CEs: three or groups of two members each expand into 8 disjuncts. A
    // packed salience may exist by now, and ReadDefrule releases it after the error.
    ReleaseLhsTree(ces);
    PrintErrorTag(Tag::RULELHS, 4, true);
    RouterPrint(WERROR, "Or conditional elements expand into more than ");
    PrintIntegerValue(WERROR, static_cast<int32_t>(kMaximumDisjuncts));
    RouterPrint(WERROR, " disjuncts.\n");
    *error = 1;
    return nullptr;
  }
  return ces;
}
