// The fact commands and functions: assert and its parser hook, retract,
// facts, assert-string, the duplication setting, the fact queries,
// get-fact-list, modify and duplicate.
#include "facts/factcom.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "toplevel/moduldef.h"

namespace {

// Implements the commands that create, copy, remove, list and query facts. Special parsers shape
// the calls of assert, modify and duplicate when they are read, and the routines then walk those
// argument nodes themselves: a template followed by one value node per slot for assert, a fact
// followed by slot nodes for the other two. A new fact is built unentered, filled field by field,
// and then either handed to Assert or freed. Routines that return a value through a result pointer
// set it to a failure value first, so an early return needs no further work.
std::string FactName(long index) { return "f-" + std::to_string(index); }

// Raises the halt flag along with the evaluation error. The argument checks of the facts command
// use it; the other commands here raise the evaluation error alone.
void SetBothFlags() {
  SetHaltExecution(1);
  SetEvaluationError(1);
}

// A null fact becomes the symbol FALSE, so callers can pass on what Assert or AssertString
// returned without testing it.
void SetFactResult(DATA_VALUE *result, fact *theFact) {
  if (theFact == nullptr) {
    SetSymbolResult(result, FalseSymbol());
  } else {
    result->type = FACT_ADDRESS;
    result->value = theFact;
  }
}

// Prints the message and nothing more. Callers that need the evaluation error raise it themselves.
void ReportInvalidSlot(const char *slotName, deftemplate *templatePtr) {
  PrintErrorTag(Tag::TMPLTDEF, 1, true);
  RouterPrint(WERROR, "Invalid slot ");
  RouterPrint(WERROR, slotName);
  RouterPrint(WERROR, " not defined in corresponding deftemplate ");
  RouterPrint(WERROR, templatePtr->header.name->contents);
  RouterPrint(WERROR, ".\n");
}

// Stores a value into a field of an unentered fact that holds no
// multifield; a multifield value is copied unless it is a fresh multifield
// nobody else holds.
void StoreValueInEmptyField(fact *theFact, long index, const DATA_VALUE &value, bool freshMultifield) {
  // A fresh multifield goes into the field as it is, so the fact takes it over and the caller must
  // not free it. Otherwise the copy is made from the whole value, which carries begin and end
  // beside the segment pointer.
  if (value.type == MULTIFIELD)
    theFact->fields.set(index, MULTIFIELD, freshMultifield ? value.value : ValueToMultifield(&value));
  else
    theFact->fields.set(index, value.type, value.value);
}

// The same for any field of an unentered fact: a multifield it held is
// freed first.
void StoreValue(fact *theFact, long index, const DATA_VALUE &value, bool freshMultifield) {
  factFields &fields = theFact->fields;
  // The old multifield has to go first, because setting the field overwrites the pointer to it. A
  // field may have the multifield type and still hold null, hence the second test.
  if (fields.type(index) == MULTIFIELD && fields.value(index) != nullptr)
    FreeMultifield(static_cast<multifield *>(fields.value(index)));
  StoreValueInEmptyField(theFact, index, value, freshMultifield);
}

// Evaluates a multislot's value node into one new multifield.
void EvaluateMultislot(expr *node, DATA_VALUE *result, bool *fresh) {
  // This node type wraps the separate values written for one slot. They are gathered into a new
  // multifield that nobody else holds, so the caller may store it without a copy.
  if (node != nullptr && node->type == FACT_STORE_MULTIFIELD) {
    StoreValuesInMultifield(result, node->argList, false);
    *fresh = true;
    return;
  }
  *fresh = false;
  // Any other node is evaluated as it stands. It may yield a single value, which the caller must
  // wrap, or a multifield held elsewhere, which must be copied.
  EvaluateExpression(node, result);
}

expr *AssertParser(expr *top, const char *logicalName) {
  // The call node passed in is not used: ParseRhsAssert builds its own expression, and that is
  // returned in its place.
  FreeExpression(top);
  PPAppend(" ");
  IncrementIndent(8);
  token theToken;
  int error = 0;
  expr *result = ParseRhsAssert(logicalName, &theToken, &error, true, true, "assert command");
  DecrementIndent(8);
  return result;
}

// Builds the call as a chain: the fact argument first, then one symbol node per slot, with the
// slot's values under that node's own argList. For example (modify ?f (a 1) (b 2 3)) becomes ?f,
// then a holding 1, then b holding 2 and 3. After an error the whole call is freed and null is
// returned.
expr *ModifyDuplicateParser(expr *top, const char *logicalName) {
  const char *functionName = FunctionOf(top)->callName->contents;
  token theToken;
  PPAppend(" ");
  ScanToken(logicalName, &theToken);
  expr *first = nullptr;
  if (theToken.type == SF_VARIABLE || theToken.type == GBL_VARIABLE) {
    first = NewExpression(static_cast<int16_t>(theToken.type), theToken.value);
  } else if (theToken.type == INTEGER) {
    // A literal index is accepted only while a top level command is being parsed. Anywhere else,
    // such as in a rule action, the fact has to come from a variable.
    if (!CurrentEngine().evaluation.parsingTopLevelCommand) {
      PrintErrorTag(Tag::TMPLTFUN, 1, true);
      RouterPrint(WERROR, "Fact-indexes can only be used by ");
      RouterPrint(WERROR, functionName);
      RouterPrint(WERROR, " as a top level command.\n");
      FreeExpression(top);
      return nullptr;
    }
    first = NewExpression(INTEGER, theToken.value);
  } else {
    ReportArgumentTypeByRestriction(functionName, 1);
    FreeExpression(top);
    return nullptr;
  }
  // Linked at once, so that the error exits below release the fact argument and the slots read so
  // far by freeing top.
  top->argList = first;
  expr *tail = first;

  while (true) {
    PPAppend(" ");
    ScanToken(logicalName, &theToken);
    if (theToken.type == RPAREN) {
      // Takes back the last two pieces of text, the blank added above and the parenthesis just
      // scanned, so that the closing parenthesis follows the last slot directly.
      PPBackup();
      PPBackup();
      PPAppend(")");
      return top;
    }
    if (theToken.type != LPAREN) {
      ReportSyntaxError("duplicate/modify function");
      FreeExpression(top);
      return nullptr;
    }
    ScanToken(logicalName, &theToken);
    if (theToken.type != SYMBOL) {
      ReportSyntaxError("duplicate/modify function");
      FreeExpression(top);
      return nullptr;
    }
    // The search starts after the fact argument. Symbols are interned, so equal names share one
    // node and comparing pointers is enough: in (modify ?f (a 1) (a 2)) the second a is refused.
    for (expr *slot = first->nextArg; slot != nullptr; slot = slot->nextArg) {
      if (slot->value == theToken.value) {
        ReportAlreadyParsed("slot ", ValueToString(theToken.value));
        FreeExpression(top);
        return nullptr;
      }
    }
    expr *slotNode = NewExpression(SYMBOL, theToken.value);
    tail->nextArg = slotNode;
    tail = slotNode;
    expr *valueTail = nullptr;
    while (true) {
      int error = 0;
      bool printError = false;
      expr *value = ReadAssertValue(logicalName, &theToken, &error, RPAREN, false, &printError);
      if (error) {
        if (printError) ReportSyntaxError("deftemplate pattern");
        FreeExpression(top);
        return nullptr;
      }
      // Null without an error marks the end of the slot. A slot written without values keeps a
      // null argList, which ModifyOrDuplicate refuses for a single-field slot.
      if (value == nullptr) break;
      if (valueTail == nullptr)
        slotNode->argList = value;
      else
        valueTail->nextArg = value;
      valueTail = value;
    }
    PPBackup();
    PPBackup();
    PPAppend(")");
  }
}

// Builds the changed copy completely before it touches the old fact. If a slot is unknown or its
// value does not fit, the copy is freed, the result stays FALSE, and this routine has retracted
// nothing. The flag retractOld is the whole difference between modify and duplicate.
void ModifyOrDuplicate(DATA_VALUE *result, const char *functionName, bool retractOld) {
  SetSymbolResult(result, FalseSymbol());
  // The nodes are taken from the call itself because the slot nodes are names with values beneath
  // them, not arguments to be evaluated in turn.
  expr *call = GetCurrentExpression();
  if (call == nullptr || call->argList == nullptr) return;
  expr *arguments = call->argList;

  DATA_VALUE value;
  EvaluateExpression(arguments, &value);
  fact *oldFact = nullptr;
  if (value.type == INTEGER) {
    long index = ValueToInteger(value.value);
    if (index < 0) {
      ReportArgumentTypeByRestriction(functionName, 1);
      SetEvaluationError(1);
      return;
    }
    oldFact = FindIndexedFact(index);
    if (oldFact == nullptr) {
      ReportItemNotFound("fact", FactName(index).c_str());
      return;
    }
  } else if (value.type == FACT_ADDRESS) {
    oldFact = static_cast<fact *>(value.value);
    // A retracted fact is gone: changing or copying it would bring it back.
    if (oldFact->isGarbage) {
      ReportItemNotFound("fact", FactName(oldFact->factIndex).c_str());
      return;
    }
  } else {
    ReportArgumentTypeByRestriction(functionName, 1);
    SetEvaluationError(1);
    return;
  }

  deftemplate *templatePtr = oldFact->templatePtr;
  // An implied fact has no named slots to change, so the result stays FALSE.
  if (templatePtr->isImplied) return;

  // The old fact stays referenced while the new values are evaluated: an
  // action among them may retract it.
  RetainFact(oldFact);
  fact *newFact = CreateFact(templatePtr);
  long fieldCount = newFact->fields.length;
  // One byte per field, set to 1 once the call has supplied that slot. The fill loop further down
  // uses it to find the multislots that still need the old value.
  std::string given(static_cast<size_t>(fieldCount), '\0');
  {
    long i = 0;
    for (templateSlot *slot = templatePtr->slots; slot != nullptr && i < fieldCount; slot = slot->next, i++) {
      // Single values can be shared between the two facts, but a multifield is freed along with
      // the fact that holds it, so each fact needs its own. Multislots are therefore left for the
      // later loop, which copies the ones the call does not replace.
      if (slot->isMultislot) continue;
      newFact->fields.set(i, oldFact->fields.type(i), oldFact->fields.value(i));
    }
  }

  for (expr *slotNode = arguments->nextArg; slotNode != nullptr; slotNode = slotNode->nextArg) {
    long position;
    // An integer here is the zero-based position that CheckModifySlots put in place of the name. A
    // name is looked up instead, and FindTemplateSlot counts from 1: for the third slot found is 3
    // and position becomes 2.
    if (slotNode->type == INTEGER) {
      position = ValueToInteger(slotNode->value);
    } else {
      int found = 0;
      FindTemplateSlot(templatePtr, static_cast<symbolHashNode *>(slotNode->value), &found);
      if (found <= 0) {
        ReportInvalidSlot(ValueToString(slotNode->value), templatePtr);
        SetEvaluationError(1);
        // Each exit from this loop has to undo both steps taken above, freeing the unentered copy
        // and dropping the reference held on the old fact.
        FreeFactRecord(newFact);
        ReleaseFact(oldFact);
        return;
      }
      position = found - 1;
    }
    templateSlot *slot = NthTemplateSlot(templatePtr, static_cast<int>(position));
    if (slot == nullptr || position >= fieldCount) {
      FreeFactRecord(newFact);
      ReleaseFact(oldFact);
      return;
    }
    DATA_VALUE slotValue;
    if (slot->isMultislot) {
      StoreValuesInMultifield(&slotValue, slotNode->argList, false);
      // The multifield was just built for this slot, so it is passed as fresh and the new fact
      // takes it over.
      StoreValue(newFact, position, slotValue, true);
    } else {
      // Exactly one value expression is required, so two values or none fail here without being
      // evaluated. One expression may still yield a multifield, which is why the type is tested
      // again after evaluation.
      bool single = slotNode->argList != nullptr && slotNode->argList->nextArg == nullptr;
      if (single) EvaluateExpression(slotNode->argList, &slotValue);
      if (!single || slotValue.type == MULTIFIELD) {
        ReportMultifieldInSingleSlot(slot, templatePtr);
        FreeFactRecord(newFact);
        ReleaseFact(oldFact);
        return;
      }
      StoreValue(newFact, position, slotValue, false);
    }
    given[static_cast<size_t>(position)] = 1;
    // Clears an error raised while the value was evaluated, so it does not carry over to the slots
    // that follow.
    SetEvaluationError(0);
  }

  long i = 0;
  for (templateSlot *slot = templatePtr->slots; slot != nullptr && i < fieldCount; slot = slot->next, i++) {
    // Single fields were filled from the old fact before the loop above, and supplied multislots
    // are already stored. What remains are the multislots the call left out.
    if (!slot->isMultislot || given[static_cast<size_t>(i)]) continue;
    factFields &target = newFact->fields;
    if (target.type(i) == MULTIFIELD && target.value(i) != nullptr)
      FreeMultifield(static_cast<multifield *>(target.value(i)));
    // Reads the old fact's fields, so this must happen before the reference on it is released.
    target.set(i, MULTIFIELD, CopyMultifield(static_cast<const multifield *>(oldFact->fields.value(i))));
  }

  // The slot values may have retracted the old fact; modify then fails
  // rather than entering its changed copy.
  bool gone = oldFact->isGarbage;
  ReleaseFact(oldFact);
  // The gone flag was read before the release and is tested first, so Retract is not called for a
  // fact that is already retracted. For duplicate the whole test is skipped, and the copy is
  // asserted even if its source has disappeared meanwhile.
  if (retractOld && (gone || !Retract(oldFact))) {
    FreeFactRecord(newFact);
    return;
  }
  // For modify the old fact has left the list by now, so the new one does not meet it there. If
  // Assert returns null, the result is FALSE.
  SetFactResult(result, Assert(newFact));
}

// Reads a non-negative integer argument of the facts command.
bool FactsIntegerArgument(int position, long *out) {
  DATA_VALUE value;
  if (!CheckArgumentType("facts", position, INTEGER, &value)) return false;
  long number = ValueToInteger(value.value);
  // Zero is accepted despite the wording of the message. On failure the caller's variable keeps
  // its earlier value.
  if (number < 0) {
    ReportArgumentType("facts", position, "positive number");
    SetBothFlags();
    return false;
  }
  *out = number;
  return true;
}

// Prints nothing despite its name: the slot names are returned as a multifield of symbols in
// template order. An implied template gives the single symbol implied.
void PrintSlotNames(DATA_VALUE *result, deftemplate *templatePtr) {
  if (templatePtr->isImplied) {
    multifield *segment = NewEphemeralMultifield(1);
    SetMFType(segment, 0, SYMBOL);
    SetMFValue(segment, 0, InternSymbol("implied"));
    result->type = MULTIFIELD;
    result->value = segment;
    result->begin = 0;
    result->end = 0;
    return;
  }
  long count = 0;
  // The slots are counted first because the segment has to be created at its full length before it
  // is filled.
  for (templateSlot *slot = templatePtr->slots; slot != nullptr; slot = slot->next) count++;
  multifield *segment = NewEphemeralMultifield(count);
  long i = 0;
  for (templateSlot *slot = templatePtr->slots; slot != nullptr; slot = slot->next, i++) {
    SetMFType(segment, i, SYMBOL);
    SetMFValue(segment, i, slot->name);
  }
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  // The range is inclusive. Three slots give 0 to 2, and a template without slots gives an end of
  // -1, which marks an empty multifield.
  result->end = static_cast<int32_t>(count - 1);
}

// Ties each command name to its routine and its argument restrictions. The rows without
// restrictions are assert, modify and duplicate, whose arguments are shaped by the parsers
// attached below. The names assert-string and str-assert share one routine. Designated
// initializers must keep the order in which FunctionRow declares its members.
const FunctionRow kFactRows[] = {
    {.name = "assert", .returns = 'u', .routine = AsRoutine(AssertCommand), .impl = "AssertCommand"},
    {.name = "retract", .returns = 'v', .routine = AsRoutine(RetractCommand), .impl = "RetractCommand",
     .restrictions = "1*z"},
    {.name = "facts", .returns = 'v', .routine = AsRoutine(FactsCommand), .impl = "FactsCommand",
     .restrictions = "*4iu"},
    {.name = "assert-string", .returns = 'u', .routine = AsRoutine(AssertStringFunction),
     .impl = "AssertStringFunction", .restrictions = "11s"},
    {.name = "str-assert", .returns = 'u', .routine = AsRoutine(AssertStringFunction),
     .impl = "AssertStringFunction", .restrictions = "11s"},
    {.name = "get-fact-duplication", .returns = 'b', .routine = AsRoutine(GetFactDuplicationCommand),
     .impl = "GetFactDuplicationCommand", .restrictions = "00"},
    {.name = "set-fact-duplication", .returns = 'b', .routine = AsRoutine(SetFactDuplicationCommand),
     .impl = "SetFactDuplicationCommand", .restrictions = "11"},
    {.name = "save-facts", .returns = 'b', .routine = AsRoutine(SaveFactsCommand), .impl = "SaveFactsCommand",
     .restrictions = "1*wk"},
    {.name = "load-facts", .returns = 'b', .routine = AsRoutine(LoadFactsCommand), .impl = "LoadFactsCommand",
     .restrictions = "11k"},
    {.name = "fact-index", .returns = 'l', .routine = AsRoutine(FactIndexFunction), .impl = "FactIndexFunction",
     .restrictions = "11y"},
    {.name = "fact-existp", .returns = 'b', .routine = AsRoutine(FactExistpFunction), .impl = "FactExistpFunction",
     .restrictions = "11z"},
    {.name = "fact-relation", .returns = 'w', .routine = AsRoutine(FactRelationFunction),
     .impl = "FactRelationFunction", .restrictions = "11z"},
    {.name = "fact-slot-value", .returns = 'u', .routine = AsRoutine(FactSlotValueFunction),
     .impl = "FactSlotValueFunction", .restrictions = "22*zw"},
    {.name = "fact-slot-names", .returns = 'u', .routine = AsRoutine(FactSlotNamesFunction),
     .impl = "FactSlotNamesFunction", .restrictions = "11z"},
    {.name = "get-fact-list", .returns = 'm', .routine = AsRoutine(GetFactListFunction),
     .impl = "GetFactListFunction", .restrictions = "01w"},
    {.name = "modify", .returns = 'u', .routine = AsRoutine(ModifyCommand), .impl = "ModifyCommand"},
    {.name = "duplicate", .returns = 'u', .routine = AsRoutine(DuplicateCommand), .impl = "DuplicateCommand"},
};

}  // namespace

void RegisterFactCommands() {
  // The rows go in first, because the flags and parsers that follow are attached to these entries
  // by name.
  RegisterFunctionRows(kFactRows);
  for (const char *name : {"assert", "modify", "duplicate"}) SetFunctionFlags(name, 0, 0);
  SetFunctionParser("assert", AssertParser);
  SetFunctionParser("modify", ModifyDuplicateParser);
  SetFunctionParser("duplicate", ModifyDuplicateParser);
}

// ------------------------------------------------------------ assert

void AssertCommand(DATA_VALUE *result) {
  Engine &engine = CurrentEngine();
  SetSymbolResult(result, engine.atoms.falseSymbol);
  expr *call = engine.evaluation.currentExpression;
  // The first argument must be the template node. The value nodes follow it, one per slot for a
  // template fact, or a single node for the whole list of an implied fact.
  if (call == nullptr || call->argList == nullptr || call->argList->type != DEFTEMPLATE_PTR) return;
  auto *templatePtr = static_cast<deftemplate *>(call->argList->value);
  expr *values = call->argList->nextArg;

  fact *newFact = CreateFact(templatePtr);
  // A refusal is noted rather than returned at once, so the remaining slot values are still
  // evaluated before the fact is dropped.
  bool refused = false;
  if (templatePtr->isImplied) {
    if (values != nullptr) {
      DATA_VALUE value;
      bool fresh = false;
      // An implied fact keeps all its values in field 0. For (color red blue) that field holds one
      // multifield with red and blue.
      EvaluateMultislot(values, &value, &fresh);
      if (value.type == MULTIFIELD) {
        StoreValue(newFact, 0, value, fresh);
      } else {
        // A lone value of an implied fact still becomes a one-field list.
        multifield *segment = NewMultifield(value.type == RVOID ? 0 : 1);
        // A call that returns nothing leaves the new list empty instead of adding a field to it.
        if (value.type != RVOID) {
          SetMFType(segment, 0, value.type);
          SetMFValue(segment, 0, value.value);
        }
        // CreateFact already placed a multifield in this field, so it is freed before the new one
        // replaces it. Only the value changes, as the field already has the multifield type.
        FreeMultifield(static_cast<multifield *>(newFact->fields.value(0)));
        newFact->fields.setValue(0, segment);
      }
    }
  } else {
    // A template fact starts with every field empty, and each slot is
    // stored once.
    long i = 0;
    templateSlot *slot = templatePtr->slots;
    // Nodes and slots advance together, so the nodes must stand in template order: node i supplies
    // field i.
    for (expr *node = values; node != nullptr && slot != nullptr; node = node->nextArg, slot = slot->next, i++) {
      DATA_VALUE value;
      if (slot->isMultislot) {
        bool fresh = false;
        EvaluateMultislot(node, &value, &fresh);
        if (value.type == MULTIFIELD) {
          StoreValueInEmptyField(newFact, i, value, fresh);
        } else {
          // As with an implied fact, a lone value becomes a list of one field, and a call without
          // a value gives an empty list.
          multifield *segment = NewMultifield(value.type == RVOID ? 0 : 1);
          if (value.type != RVOID) {
            SetMFType(segment, 0, value.type);
            SetMFValue(segment, 0, value.value);
          }
          newFact->fields.set(i, MULTIFIELD, segment);
        }
      } else {
        EvaluateExpression(node, &value);
        if (value.type == MULTIFIELD) {
          ReportMultifieldInSingleSlot(slot, templatePtr);
          // The field receives FALSE so that the unentered fact never holds a multifield in a
          // single-field slot. The fact is freed after the loop.
          value.type = SYMBOL;
          value.value = FalseSymbol();
          refused = true;
        }
        StoreValueInEmptyField(newFact, i, value, false);
      }
    }
  }
  if (refused) {
    FreeFactRecord(newFact);
    return;
  }
  SetFactResult(result, Assert(newFact));
}

// ------------------------------------------------------------ retract

void RetractCommand() {
  // Arguments are handled from left to right, and facts already retracted stay retracted when a
  // later argument turns out to be bad.
  int count = ArgumentCount();
  for (int position = 1; position <= count; position++) {
    DATA_VALUE value;
    EvaluateExpression(ArgumentExpression(position), &value);
    if (value.type == INTEGER) {
      long index = ValueToInteger(value.value);
      // A negative index ends the command, whereas an index with no fact behind it is reported and
      // the loop goes on.
      if (index < 0) {
        ReportArgumentType("retract", position, "fact-address, fact-index, or the symbol *");
        return;
      }
      fact *theFact = FindIndexedFact(index);
      if (theFact == nullptr)
        ReportItemNotFound("fact", FactName(index).c_str());
      else
        Retract(theFact);
    } else if (value.type == FACT_ADDRESS) {
      Retract(static_cast<fact *>(value.value));
    } else if (value.type == SYMBOL && std::strcmp(ValueToString(value.value), "*") == 0) {
      // Null stands for all facts. Nothing is left to retract afterwards, so the remaining
      // arguments are not evaluated.
      Retract(nullptr);
      return;
    } else {
      ReportArgumentType("retract", position, "fact-address, fact-index, or the symbol *");
      SetEvaluationError(1);
    }
  }
}

// ------------------------------------------------------------ facts

void ListFacts(const char *logicalName, defmodule *module, long start, long end, long maximum) {
  defmodule *saved = nullptr;
  // GetNextFactInScope takes no module argument and goes by the current one, so the module is
  // switched for the walk and restored at the end. With a null module the walk covers the whole
  // fact list and no switch is needed.
  if (module != nullptr) saved = SetCurrentModule(module);
  long count = 0;
  fact *theFact = module != nullptr ? GetNextFactInScope(nullptr) : NextFactAfter(nullptr);
  bool completed = true;
  while (theFact != nullptr) {
    // A halted listing skips the total line, since the count would cover just part of the facts.
    if (GetHaltExecution()) {
      completed = false;
      break;
    }
    // Stopping at the first index beyond end relies on the list being in ascending index order. A
    // negative end or maximum means no limit. With facts 1 to 9, start 2, end 9 and maximum 3,
    // facts 2, 3 and 4 are printed and the walk stops at 5.
    if ((end >= 0 && theFact->factIndex > end) || maximum == 0) break;
    if (theFact->factIndex >= start) {
      PrintFactWithIndex(logicalName, theFact);
      RouterPrint(logicalName, "\n");
      count++;
      if (maximum > 0) maximum--;
    }
    theFact = module != nullptr ? GetNextFactInScope(theFact) : NextFactAfter(theFact);
  }
  if (completed) PrintTotalLine(logicalName, count, "fact", "facts");
  if (module != nullptr) SetCurrentModule(saved);
}

void FactsCommand() {
  int count = ArgumentCount();
  if (CheckArgumentRange("facts", 0, 4) < 0) return;
  defmodule *module = CurrentModule();
  // The value -1 means not given, for all three limits.
  long start = -1;
  long end = -1;
  long maximum = -1;
  int position = 1;
  if (count >= 1) {
    DATA_VALUE value;
    EvaluateExpression(ArgumentExpression(1), &value);
    // A leading symbol names the module, with * for all modules, and up to three numbers may
    // follow. A leading number is already the start index, and the current module is used.
    if (value.type == SYMBOL) {
      const char *name = ValueToString(value.value);
      if (std::strcmp(name, "*") == 0) {
        module = nullptr;
      } else {
        module = LookupModule(name);
        if (module == nullptr) {
          ReportItemNotFound("defmodule", name);
          SetEvaluationError(1);
          return;
        }
      }
      position = 2;
    } else if (value.type == INTEGER && ValueToInteger(value.value) >= 0) {
      start = ValueToInteger(value.value);
      position = 2;
    } else {
      ReportArgumentType("facts", 1, "symbol or positive number");
      SetBothFlags();
      return;
    }
  }
  long *targets[] = {&start, &end, &maximum};
  // Picks the first limit still to be read. For (facts 5 10) start is already 5, so 10 goes to
  // end. After a module name, as in (facts MAIN 5 10 3), the numbers fill start, end and maximum
  // in turn.
  int next = start >= 0 ? 1 : 0;
  for (; position <= count && next < 3; position++, next++) {
    if (!FactsIntegerArgument(position, targets[next])) return;
  }
  ListFacts(WDISPLAY, module, start < 0 ? 0 : start, end, maximum);
}

// ------------------------------------------------------------ assert-string

fact *AssertString(const char *text) {
  const char *source = "assert_str";
  if (text == nullptr || !OpenStringSource(source, text, 0)) return nullptr;
  token theToken;
  int error = 0;
  expr *pattern = ReadRhsPattern(source, &theToken, &error, false, true, true, RPAREN);
  // Closed before the outcome is examined, so none of the returns below leaves the string source
  // open.
  CloseStringSource(source);
  if (error || pattern == nullptr) return nullptr;
  // The text is asserted on its own, with no surrounding construct to bind a variable, so a
  // pattern containing one is refused.
  if (ExpressionContainsVariables(pattern, false)) {
    ReportLocalVariableAccess("the assert-string function");
    SetEvaluationError(1);
    FreeExpression(pattern);
    return nullptr;
  }
  // Wraps the parsed pattern in a call to assert, so AssertCommand stores the values just as it
  // does for a written command. The pattern then belongs to the call and is freed along with it.
  expr *call = NewExpression(FCALL, LookupFunction("assert"));
  call->argList = pattern;
  DATA_VALUE result;
  EvaluateExpression(call, &result);
  FreeExpression(call);
  // A refused assert leaves the symbol FALSE in the result, which is turned into null for the
  // caller.
  return result.type == FACT_ADDRESS ? static_cast<fact *>(result.value) : nullptr;
}

void AssertStringFunction(DATA_VALUE *result) {
  SetSymbolResult(result, FalseSymbol());
  DATA_VALUE value;
  if (!CheckArgumentType("assert-string", 1, STRING, &value)) return;
  SetFactResult(result, AssertString(ValueToString(value.value)));
}

// ------------------------------------------------------------ duplication

int GetFactDuplicationCommand() {
  if (CheckArgumentCount("get-fact-duplication", EXACTLY, 0) < 0) return GetFactDuplication();
  return GetFactDuplication();
}

int SetFactDuplicationCommand() {
  // Read before the change, because the command returns the earlier setting. A wrong argument
  // count leaves the setting as it was.
  int previous = GetFactDuplication();
  if (CheckArgumentCount("set-fact-duplication", EXACTLY, 1) < 0) return previous;
  DATA_VALUE value;
  EvaluateExpression(ArgumentExpression(1), &value);
  // Anything except the symbol FALSE switches duplication on, including the number 0. Interned
  // symbols make the pointer comparison sufficient.
  SetFactDuplication(!(value.type == SYMBOL && value.value == FalseSymbol()));
  return previous;
}

// ------------------------------------------------------------ queries

fact *GetFactArgument(const char *functionName, int position, bool reportMissing) {
  // Accepts an address or a non-negative index. A retracted fact gives null without a message, and
  // a missing index is reported only when reportMissing is set. Other values, negative numbers
  // among them, are reported in either case.
  DATA_VALUE value;
  EvaluateExpression(ArgumentExpression(position), &value);
  if (value.type == FACT_ADDRESS) {
    auto *theFact = static_cast<fact *>(value.value);
    return theFact->isGarbage ? nullptr : theFact;
  }
  if (value.type == INTEGER && ValueToInteger(value.value) >= 0) {
    long index = ValueToInteger(value.value);
    fact *theFact = FindIndexedFact(index);
    if (theFact == nullptr && reportMissing) ReportItemNotFound("fact", FactName(index).c_str());
    return theFact;
  }
  ReportArgumentType(functionName, position, "fact-address or fact-index");
  return nullptr;
}

void *FactOrInstanceArgument(int position, DATA_VALUE *value, const char *functionName) {
  EvaluateExpression(ArgumentExpression(position), value);
  // An address is returned as found, and isGarbage is not looked at here, unlike in
  // GetFactArgument.
  if (value->type == FACT_ADDRESS || value->type == INSTANCE_ADDRESS) return value->value;
  if (value->type == INTEGER) {
    long index = ValueToInteger(value->value);
    fact *theFact = FindIndexedFact(index);
    if (theFact == nullptr) ReportItemNotFound("fact", FactName(index).c_str());
    // The value keeps its INTEGER type although the pointer returned is a fact, so a caller must
    // not judge the pointer by requiring FACT_ADDRESS.
    return theFact;
  }
  if (value->type == INSTANCE_NAME || value->type == SYMBOL) {
    // No instances exist in this engine yet.
    ReportItemNotFound("instance", ValueToString(value->value));
    return nullptr;
  }
  ReportArgumentTypeByRestriction(functionName, position);
  return nullptr;
}

long FactIndexFunction() {
  if (CheckArgumentCount("fact-index", EXACTLY, 1) < 0) return -1;
  DATA_VALUE value;
  EvaluateExpression(ArgumentExpression(1), &value);
  if (value.type != FACT_ADDRESS) {
    ReportArgumentType("fact-index", 1, "fact-address");
    return -1;
  }
  auto *theFact = static_cast<fact *>(value.value);
  // A retracted fact has no valid index any more and gives -1, the same answer as a bad argument.
  return theFact->isGarbage ? -1 : theFact->factIndex;
}

int FactExistpFunction() {
  if (CheckArgumentCount("fact-existp", EXACTLY, 1) < 0) return 0;
  // A missing fact is a normal answer to this question, so no message is asked for.
  fact *theFact = GetFactArgument("fact-existp", 1, false);
  return theFact != nullptr && !theFact->isGarbage;
}

symbolHashNode *FactRelationFunction() {
  if (CheckArgumentCount("fact-relation", EXACTLY, 1) < 0) return FalseSymbol();
  fact *theFact = GetFactArgument("fact-relation", 1, false);
  if (theFact == nullptr) return FalseSymbol();
  return theFact->templatePtr->header.name;
}

void FactSlotValueFunction(DATA_VALUE *result) {
  SetSymbolResult(result, FalseSymbol());
  if (CheckArgumentCount("fact-slot-value", EXACTLY, 2) < 0) return;
  fact *theFact = GetFactArgument("fact-slot-value", 1, true);
  if (theFact == nullptr) return;
  DATA_VALUE name;
  if (!CheckArgumentType("fact-slot-value", 2, SYMBOL, &name)) return;
  const char *slotName = ValueToString(name.value);
  deftemplate *templatePtr = theFact->templatePtr;
  long index = 0;
  if (templatePtr->isImplied) {
    // An implied fact has a single field at index 0, reachable under the slot name implied.
    if (std::strcmp(slotName, "implied") != 0) {
      ReportInvalidSlot(slotName, templatePtr);
      SetEvaluationError(1);
      return;
    }
  } else {
    int position = 0;
    if (FindTemplateSlot(templatePtr, static_cast<symbolHashNode *>(name.value), &position) == nullptr) {
      ReportInvalidSlot(slotName, templatePtr);
      SetEvaluationError(1);
      return;
    }
    // FindTemplateSlot counts from 1 and fields from 0, so the second slot is read from field 1.
    index = position - 1;
  }
  const field value = theFact->fields.at(index);
  result->type = value.type;
  result->value = value.value;
  // The result refers to the fact's own segment, not to a copy. The range covers all of it, and an
  // empty multislot gives an end of -1.
  if (value.type == MULTIFIELD) {
    result->begin = 0;
    result->end = static_cast<multifield *>(value.value)->length - 1;
  }
}

void FactSlotNamesFunction(DATA_VALUE *result) {
  SetSymbolResult(result, FalseSymbol());
  if (CheckArgumentCount("fact-slot-names", EXACTLY, 1) < 0) return;
  fact *theFact = GetFactArgument("fact-slot-names", 1, true);
  if (theFact == nullptr) return;
  PrintSlotNames(result, theFact->templatePtr);
}

void GetFactListFunction(DATA_VALUE *result) {
  // The error returns below leave this empty list as the answer.
  SetEmptyMultifieldResult(result);
  int count = ArgumentCount();
  if (count > 1) return;
  defmodule *module = CurrentModule();
  if (count == 1) {
    DATA_VALUE value;
    EvaluateExpression(ArgumentExpression(1), &value);
    if (value.type != SYMBOL) {
      ReportArgumentType("get-fact-list", 1, "defmodule name");
      return;
    }
    const char *name = ValueToString(value.value);
    if (std::strcmp(name, "*") == 0) {
      module = nullptr;
    } else {
      module = LookupModule(name);
      if (module == nullptr) {
        ReportArgumentType("get-fact-list", 1, "defmodule name");
        return;
      }
    }
  }

  defmodule *saved = CurrentModule();
  if (module != nullptr) SetCurrentModule(module);
  // Visibility is brought up to date after the module switch and again after the module is
  // restored, so that it matches the current module both times.
  UpdateTemplateVisibility();
  auto next = [module](fact *theFact) {
    return module != nullptr ? GetNextFactInScope(theFact) : NextFactAfter(theFact);
  };
  // Two passes over the same walk: the first finds the length the segment needs, the second fills
  // it. The module must stay the same between them.
  long total = 0;
  for (fact *theFact = next(nullptr); theFact != nullptr; theFact = next(theFact)) total++;
  multifield *segment = NewEphemeralMultifield(total);
  long i = 0;
  for (fact *theFact = next(nullptr); theFact != nullptr && i < total; theFact = next(theFact), i++) {
    SetMFType(segment, i, FACT_ADDRESS);
    SetMFValue(segment, i, theFact);
  }
  if (module != nullptr) SetCurrentModule(saved);
  UpdateTemplateVisibility();
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  // With no facts the end is -1, which leaves the result an empty multifield.
  result->end = static_cast<int32_t>(total - 1);
}

// ------------------------------------------------------------ modify, duplicate

void ModifyCommand(DATA_VALUE *result) { ModifyOrDuplicate(result, "modify", true); }
// Passing false keeps the source fact in the list.
void DuplicateCommand(DATA_VALUE *result) { ModifyOrDuplicate(result, "duplicate", false); }

// Returns 0 after reporting an error, and 1 when the slots pass or the template cannot be
// determined. Checked slot names are replaced by positions, which saves ModifyOrDuplicate the
// lookup when the call runs.
int CheckModifySlots(expr *call, const char *functionName, deftemplate *(*templateOfVariable)(symbolHashNode *name)) {
  if (call == nullptr || call->argList == nullptr) return 1;
  expr *first = call->argList;
  if (first->type != SF_VARIABLE || templateOfVariable == nullptr) return 1;
  deftemplate *templatePtr = templateOfVariable(static_cast<symbolHashNode *>(first->value));
  if (templatePtr == nullptr || templatePtr->isImplied) return 1;
  for (expr *slotNode = first->nextArg; slotNode != nullptr; slotNode = slotNode->nextArg) {
    // A slot whose name was already replaced by a position is passed over, so running the check
    // again on the same call does no harm.
    if (slotNode->type != SYMBOL) continue;
    auto *slotName = static_cast<symbolHashNode *>(slotNode->value);
    int position = 0;
    templateSlot *slot = FindTemplateSlot(templatePtr, slotName, &position);
    if (slot == nullptr) {
      ReportInvalidSlot(slotName->contents, templatePtr);
      return 0;
    }
    if (!slot->isMultislot) {
      expr *value = slotNode->argList;
      // Catches what is certain to be a multifield from the expression alone: a multifield
      // variable, or a function with return code m. Other calls pass here and are tested by
      // ModifyOrDuplicate once their value is known.
      bool multi = value != nullptr && (value->type == MF_VARIABLE || value->type == MF_GBL_VARIABLE ||
                                        (value->type == FCALL && FunctionOf(value)->returnType == 'm'));
      if (value == nullptr || value->nextArg != nullptr || multi) {
        PrintErrorTag(Tag::TMPLTDEF, 2, true);
        RouterPrint(WERROR, "The single field slot ");
        RouterPrint(WERROR, slotName->contents);
        RouterPrint(WERROR, " can only contain a single field value.\n");
        return 0;
      }
    }
    if (!CheckSlotValueExpressions(slotNode->argList, slot, functionName)) return 0;
    // Done only after this slot has passed its checks. The second slot of a template has position
    // 2 and is stored as 1.
    slotNode->type = INTEGER;
    slotNode->value = InternInteger(position - 1);
  }
  return 1;
}
