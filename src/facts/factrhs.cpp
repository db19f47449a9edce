// The parser of written facts: turns the facts of an assert action, a
// deffacts body, an assert-string text or a fact file into "assert" calls
// whose arguments are in template slot order.
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/default.h"
#include "facts/factcom.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

// Text tokens become expression trees here, and no fact is made: ParseRhsAssert loops over
// ReadRhsPattern, which resolves the relation name to a template and puts it first in the argument
// list. Explicit templates go through ParseTemplateAssert and OrderSlotValues, implied ones
// through a plain value loop, and both take their values from ReadAssertValue. The token and the
// error flag are shared down the whole chain, so a null result means failure only when the flag is
// set. A caller that gets an error frees what it has built itself, since the callee has already
// dropped its own part.
const char *const kReservedRelationNames[] = {"and", "or", "not", "test", "logical", "exists", "forall", "object"};

bool IsReservedRelationName(const char *name) {
  for (const char *word : kReservedRelationNames) {
    if (std::strcmp(word, name) == 0) return true;
  }
  return false;
}

void PrintErrorText(const char *tag, long number, bool newlineFirst, const char *text) {
  PrintErrorTag(tag, number, newlineFirst);
  RouterPrint(WERROR, text);
}

// Takes over the list as the arguments of one node. A null list is valid and stands for an empty
// multifield.
expr *StoreMultifieldNode(expr *values) {
  expr *node = NewExpression(FACT_STORE_MULTIFIELD, nullptr);
  node->argList = values;
  return node;
}

// Constant expressions for the fields of a value (a multifield gives one
// per field).
expr *ConstantExpressionsOf(const DATA_VALUE &value) {
  if (value.type != MULTIFIELD) return NewExpression(static_cast<int16_t>(value.type), value.value);
  expr *head = nullptr;
  expr *tail = nullptr;
  auto *segment = static_cast<multifield *>(value.value);
  // Both bounds are inclusive: begin 2 and end 4 give three nodes. When end is below begin the
  // loop never runs and the result is null, which OrderSlotValues turns into an empty multifield
  // or nil.
  for (long i = value.begin; i <= value.end; i++) {
    expr *node = NewExpression(GetMFType(segment, i), GetMFValue(segment, i));
    if (tail == nullptr)
      head = node;
    else
      tail->nextArg = node;
    tail = node;
  }
  return head;
}

// A check on the parsed form only: multifield variables and functions declared with return code
// 'm' count. A function with another return code passes as a single value here.
bool ReturnsMultifield(const expr *value) {
  if (value->type == MF_VARIABLE || value->type == MF_GBL_VARIABLE) return true;
  return value->type == FCALL && FunctionOf(value)->returnType == 'm';
}

void ReportInvalidSlot(symbolHashNode *slotName, deftemplate *templatePtr) {
  PrintErrorTag(Tag::TMPLTDEF, 1, true);
  RouterPrint(WERROR, "Invalid slot ");
  RouterPrint(WERROR, slotName->contents);
  RouterPrint(WERROR, " not defined in corresponding deftemplate ");
  RouterPrint(WERROR, templatePtr->header.name->contents);
  RouterPrint(WERROR, ".\n");
}

void ReportSingleFieldSlot(symbolHashNode *slotName) {
  PrintErrorTag(Tag::TMPLTDEF, 2, true);
  RouterPrint(WERROR, "The single field slot ");
  RouterPrint(WERROR, slotName->contents);
  RouterPrint(WERROR, " can only contain a single field value.\n");
}

// Puts the parsed slot values in template order, filling left-out slots
// from their defaults.  Takes ownership of the parsed lists.
expr *OrderSlotValues(deftemplate *templatePtr, std::vector<expr *> &values, std::vector<bool> &given, int *error) {
  expr *head = nullptr;
  expr *tail = nullptr;
  size_t i = 0;
  for (templateSlot *slot = templatePtr->slots; slot != nullptr; slot = slot->next, i++) {
    expr *slotValue;
    if (given[i]) {
      slotValue = values[i];
      // The list now belongs to the result. Clearing the entry keeps the caller's FreeValueLists
      // from freeing it a second time.
      values[i] = nullptr;
    } else if (slot->noDefault) {
      PrintErrorTag(Tag::TMPLTRHS, 1, true);
      RouterPrint(WERROR, "Slot ");
      RouterPrint(WERROR, slot->name->contents);
      RouterPrint(WERROR, " requires a value because of its (default ?NONE) attribute.\n");
      *error = 1;
      // Only the part already ordered is freed here; parsed values of later slots are still in the
      // vector and are freed by the caller.
      FreeExpression(head);
      return nullptr;
    } else if (!slot->hasStaticDefault && !slot->hasDynamicDefault) {
      DATA_VALUE derived;
      DeriveDefaultValue(slot->constraint, &derived, slot->isMultislot);
      slotValue = ConstantExpressionsOf(derived);
    } else {
      // The template keeps its own default expressions, so the call needs a copy that it can link
      // through nextArg and free by itself. The copy is not evaluated here.
      slotValue = CopyExpression(slot->defaultExpressions);
    }
    if (slot->isMultislot) {
      // Wrapping makes the slot exactly one argument, whatever the number of its values, so the
      // n-th argument after the template belongs to the n-th slot.
      slotValue = StoreMultifieldNode(slotValue);
    } else if (slotValue == nullptr) {
      slotValue = NewExpression(SYMBOL, InternSymbol("nil"));
    } else if (slotValue->nextArg != nullptr) {
      // A single-field slot keeps just the first expression of its default: a list a b c leaves a.
      // Leftover nodes would otherwise shift the arguments of the slots after it or add extra ones
      // at the end.
      FreeExpression(slotValue->nextArg);
      slotValue->nextArg = nullptr;
    }
    if (tail == nullptr)
      head = slotValue;
    else
      tail->nextArg = slotValue;
    tail = slotValue;
  }
  // Null for a template without slots, which is no error, so callers must test the error flag and
  // not the result.
  return head;
}

void FreeValueLists(std::vector<expr *> &values) {
  for (expr *&list : values) {
    FreeExpression(list);
    list = nullptr;
  }
}

}  // namespace

// Reads one value and returns null both at the end token and on failure; the error flag tells them
// apart. printError asks the caller for the syntax message, because only the caller knows which
// construct to name. It stays false when a nested function call fails to parse.
expr *ReadAssertValue(const char *logicalName, token *theToken, int *error, int endType, bool constantsOnly,
                      bool *printError) {
  *error = 0;
  *printError = false;
  // The blank goes in before it is known whether a value or the end token follows, which is why
  // callers back up the pretty-print text twice at the end.
  PPAppend(" ");
  ScanToken(logicalName, theToken);
  if (theToken->type == endType) return nullptr;

  // Both =(+ 1 2) and (+ 1 2) are accepted as a function call; after the equals sign nothing but
  // an opening parenthesis will do.
  bool callWithEquals = theToken->type == SYMBOL && std::strcmp(ValueToString(theToken->value), "=") == 0;
  if (callWithEquals || theToken->type == LPAREN) {
    if (constantsOnly) {
      *error = 1;
      *printError = true;
      return nullptr;
    }
    if (callWithEquals) {
      ScanToken(logicalName, theToken);
      if (theToken->type != LPAREN) {
        *error = 1;
        *printError = true;
        return nullptr;
      }
    }
    expr *call = ParseCallAfterParen(logicalName);
    if (call == nullptr) *error = 1;
    return call;
  }

  switch (theToken->type) {
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
  case FLOAT:
  case INTEGER:
    return NewExpression(static_cast<int16_t>(theToken->type), theToken->value);
  case SF_VARIABLE:
  case MF_VARIABLE:
  case GBL_VARIABLE:
  case MF_GBL_VARIABLE:
    // Variables are refused when only constants are allowed, and then fall through to the common
    // error exit below.
    if (!constantsOnly) return NewExpression(static_cast<int16_t>(theToken->type), theToken->value);
    break;
  default:
    break;
  }
  *error = 1;
  *printError = true;
  return nullptr;
}

// Collects the slots in the order they are written, indexed by their place in the template, and
// leaves the reordering to OrderSlotValues. Expects the relation name to have been read already.
expr *ParseTemplateAssert(const char *logicalName, token *theToken, int *error, int endType, bool constantsOnly,
                          deftemplate *templatePtr) {
  *error = 0;
  size_t slotCount = 0;
  for (templateSlot *slot = templatePtr->slots; slot != nullptr; slot = slot->next) slotCount++;
  std::vector<expr *> values(slotCount, nullptr);
  std::vector<bool> given(slotCount, false);

  // Every failure before the ordering step leaves through here, so the lists parsed so far are
  // freed once and the flag is set even if the failed check did not set it.
  auto fail = [&]() -> expr * {
    *error = 1;
    FreeValueLists(values);
    return nullptr;
  };

  while (true) {
    PPAppend(" ");
    ScanToken(logicalName, theToken);
    if (theToken->type == endType) {
      // Drops the end token and the blank before it, then puts the token back, so that the text
      // closes without a gap.
      PPBackup();
      PPBackup();
      PPAppend(theToken->printForm);
      break;
    }
    if (theToken->type != LPAREN) {
      ReportSyntaxError("deftemplate pattern");
      return fail();
    }
    ScanToken(logicalName, theToken);
    if (theToken->type != SYMBOL) {
      ReportSyntaxError("deftemplate pattern");
      return fail();
    }
    auto *slotName = static_cast<symbolHashNode *>(theToken->value);
    int position = 0;
    templateSlot *slot = FindTemplateSlot(templatePtr, slotName, &position);
    if (slot == nullptr) {
      ReportInvalidSlot(slotName, templatePtr);
      return fail();
    }
    // FindTemplateSlot counts positions from 1, the vectors from 0: the third slot is index 2.
    size_t index = static_cast<size_t>(position - 1);
    if (given[index]) {
      ReportAlreadyParsed("slot ", slotName->contents);
      return fail();
    }
    // Set before any value is read, so a multislot written with no values counts as given and
    // becomes an empty multifield instead of taking its default.
    given[index] = true;

    expr *tail = nullptr;
    int count = 0;
    bool singleViolation = false;
    while (true) {
      bool printError = false;
      // A slot ends at its own closing parenthesis, whatever token type ends the whole fact.
      expr *value = ReadAssertValue(logicalName, theToken, error, RPAREN, constantsOnly, &printError);
      if (*error) {
        if (printError) ReportSyntaxError("deftemplate pattern");
        return fail();
      }
      if (value == nullptr) break;
      if (tail == nullptr)
        values[index] = value;
      else
        tail->nextArg = value;
      tail = value;
      count++;
      // Stops at the first value that breaks the single-field rule. With (s 1 2) that is the
      // second value, with (s $?x) the first; the value is already linked into the list, so the
      // failure path frees it.
      if (!slot->isMultislot && (count > 1 || ReturnsMultifield(value))) {
        singleViolation = true;
        break;
      }
    }
    if (theToken->type == RPAREN) {
      PPBackup();
      PPBackup();
      PPAppend(")");
    }
    // The count test also catches a single-field slot written with no value, where the loop ends
    // normally with a count of 0.
    if (!slot->isMultislot && (singleViolation || count != 1)) {
      ReportSingleFieldSlot(slotName);
      return fail();
    }
    if (!CheckSlotValueExpressions(values[index], slot, "assert")) return fail();
  }

  expr *ordered = OrderSlotValues(templatePtr, values, given, error);
  // Entries moved into the ordered list are null by now, so this frees only what a failed ordering
  // left behind.
  FreeValueLists(values);
  if (*error) return nullptr;
  return ordered;
}

// Returns the template node followed by the slot arguments, ready to be the argument list of an
// assert call. With checkForEnd set, null and a zero error flag mean that there are no more facts.
// If readFirstToken is false, the caller must have the opening token in theToken already.
expr *ReadRhsPattern(const char *logicalName, token *theToken, int *error, bool constantsOnly, bool readFirstToken,
                     bool checkForEnd, int endType) {
  *error = 0;
  if (readFirstToken) ScanToken(logicalName, theToken);
  if (checkForEnd && theToken->type == endType) return nullptr;
  if (theToken->type != LPAREN) {
    ReportSyntaxError("RHS patterns");
    *error = 1;
    return nullptr;
  }

  ScanToken(logicalName, theToken);
  // The equals sign and the colon scan as symbols, so a test of the token type alone would let
  // them through as relation names.
  if (theToken->type != SYMBOL || std::strcmp(ValueToString(theToken->value), "=") == 0 ||
      std::strcmp(ValueToString(theToken->value), ":") == 0) {
    ReportSyntaxError("first field of a RHS pattern");
    *error = 1;
    return nullptr;
  }
  auto *relation = static_cast<symbolHashNode *>(theToken->value);
  if (IsReservedRelationName(relation->contents)) {
    PrintErrorTag(Tag::PATTERN, 1, true);
    RouterPrint(WERROR, "The symbol ");
    RouterPrint(WERROR, relation->contents);
    RouterPrint(WERROR, " has special meaning\n");
    RouterPrint(WERROR, "and may not be used as ");
    RouterPrint(WERROR, "a relation name");
    RouterPrint(WERROR, ".\n");
    *error = 1;
    return nullptr;
  }
  if (ModuleSeparatorPosition(relation->contents) != 0) {
    PrintErrorText(Tag::MODULDEF, 1, true, "Illegal use of the module specifier.\n");
    *error = 1;
    return nullptr;
  }

  int count = 0;
  auto *templatePtr = static_cast<deftemplate *>(
      FindVisibleConstruct("deftemplate", nullptr, relation->contents, &count, true, nullptr));
  if (count > 1) {
    ReportAmbiguousReference("deftemplate", relation->contents);
    *error = 1;
    return nullptr;
  }
  if (templatePtr == nullptr) {
    ConstructData &constructs = CurrentEngine().constructs;
    // With a binary image loaded no template may be added, so an unknown relation is an error
    // here, except during a syntax check, which creates nothing.
    if (constructs.binaryImageLoaded && !constructs.checkSyntaxMode) {
      PrintErrorTag(Tag::FACTRHS, 1, false);
      RouterPrint(WERROR, "Template ");
      RouterPrint(WERROR, relation->contents);
      RouterPrint(WERROR, " does not exist for assert.\n");
      *error = 1;
      return nullptr;
    }
    if (DefinitionConflictsWithImports("deftemplate", relation->contents)) {
      PrintErrorTag(Tag::CSTRCPSR, 3, true);
      RouterPrint(WERROR, "Cannot define implied deftemplate ");
      RouterPrint(WERROR, relation->contents);
      RouterPrint(WERROR, " because of an import/export conflict.\n");
      *error = 1;
      return nullptr;
    }
    // The template is made as soon as the name is known, before the values are read. The error
    // exits below free expressions only, so it stays defined even if the rest of the fact does not
    // parse.
    if (!constructs.checkSyntaxMode) templatePtr = CreateImpliedDeftemplate(relation, 1);
  }

  // In syntax-check mode no implied template is made; the relation name
  // stands in and the call is never evaluated.
  expr *head = templatePtr != nullptr ? NewExpression(DEFTEMPLATE_PTR, templatePtr) : NewExpression(SYMBOL, relation);

  if (templatePtr != nullptr && !templatePtr->isImplied) {
    expr *values = ParseTemplateAssert(logicalName, theToken, error, endType, constantsOnly, templatePtr);
    // ParseTemplateAssert has freed its slot values by now, which leaves only the template node to
    // free.
    if (*error) {
      FreeExpression(head);
      return nullptr;
    }
    head->nextArg = values;
    return head;
  }

  expr *valuesHead = nullptr;
  expr *tail = nullptr;
  while (true) {
    bool printError = false;
    expr *value = ReadAssertValue(logicalName, theToken, error, endType, constantsOnly, &printError);
    if (*error) {
      if (printError) ReportSyntaxError("RHS patterns");
      FreeExpression(valuesHead);
      FreeExpression(head);
      return nullptr;
    }
    if (value == nullptr) break;
    if (tail == nullptr)
      valuesHead = value;
    else
      tail->nextArg = value;
    tail = value;
  }
  PPBackup();
  PPBackup();
  PPAppend(theToken->printForm);
  // An implied fact has one slot that holds all its fields: (color red blue) becomes the template
  // color and one multifield node over red and blue, and (color) gets an empty multifield.
  head->nextArg = StoreMultifieldNode(valuesHead);
  return head;
}

// Builds one assert call per fact. An empty list gives null, and is an error only if errorIfEmpty
// is set.
expr *ParseRhsAssert(const char *logicalName, token *theToken, int *error, bool errorIfEmpty, bool readFirstParen,
                     const char *where) {
  *error = 0;
  FunctionDefinition *assertFunction = LookupFunction("assert");
  expr *calls = nullptr;
  expr *tail = nullptr;
  int factCount = 0;
  bool readFirst = readFirstParen;
  while (true) {
    // From the second round on the next token has not been read yet, whatever the caller asked for
    // with readFirstParen, which applies to the first fact alone.
    if (factCount > 0) {
      PPNewLineIndent();
      readFirst = true;
    }
    expr *pattern = ReadRhsPattern(logicalName, theToken, error, false, readFirst, true, RPAREN);
    if (*error) {
      FreeExpression(calls);
      return nullptr;
    }
    if (pattern == nullptr) break;
    expr *call = NewExpression(FCALL, assertFunction);
    call->argList = pattern;
    if (tail == nullptr)
      calls = call;
    else
      tail->nextArg = call;
    tail = call;
    factCount++;
  }
  if (factCount > 0) {
    // The last round added a new line before it met the closing parenthesis; both are taken back
    // and the parenthesis is put right after the last fact.
    PPBackup();
    PPBackup();
    PPAppend(")");
  }
  if (factCount == 0) {
    if (errorIfEmpty) {
      ReportSyntaxError(where);
      *error = 1;
    }
    return nullptr;
  }
  if (factCount == 1) return calls;
  // Several facts must fit where one expression is expected, so progn holds the calls in written
  // order; a single call is returned as it is.
  expr *progn = NewExpression(FCALL, LookupFunction("progn"));
  progn->argList = calls;
  return progn;
}
