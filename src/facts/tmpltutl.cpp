// Template utilities: slot lookup, the printed form of template facts and
// the run-time and parse-time checks of slot values.
#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "facts/constrnt.h"
#include "facts/cstrnchk.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"

// A null template is treated as one without slots. For slots x and y, looking up y stores position
// 2 and an unknown name stores -1. Callers that need only the slot may pass null for position.
templateSlot *FindTemplateSlot(deftemplate *templatePtr, symbolHashNode *name, int *position) {
  int index = 1;
  for (templateSlot *slot = templatePtr == nullptr ? nullptr : templatePtr->slots; slot != nullptr;
       slot = slot->next, ++index) {
    if (slot->name == name) {
      if (position != nullptr) *position = index;
      return slot;
    }
  }
  if (position != nullptr) *position = -1;
  return nullptr;
}

// Counts the index down while following the list, so an index past the end runs into null. With
// two slots, index 1 gives the second and index 2 gives null.
templateSlot *NthTemplateSlot(deftemplate *templatePtr, int index) {
  if (templatePtr == nullptr || index < 0) return nullptr;
  templateSlot *slot = templatePtr->slots;
  for (; slot != nullptr && index > 0; --index) slot = slot->next;
  return slot;
}

// Turns the -1 of FindTemplateSlot into 0, so the result can be used directly as a truth value.
int TemplateSlotPosition(deftemplate *templatePtr, symbolHashNode *name) {
  int position = 0;
  return FindTemplateSlot(templatePtr, name, &position) == nullptr ? 0 : position;
}

// Returns 1 when the values are acceptable and 0 after reporting a violation. With static checking
// off it accepts anything without looking.
int CheckSlotValueExpressions(expr *values, templateSlot *slot, const char *commandName) {
  if (!GetStaticConstraintChecking()) return 1;
  int violation = CheckExpressionsAgainstConstraint(values, slot->constraint);
  if (violation == NO_VIOLATION) return 1;
  // A cardinality violation concerns the number of values together, hence the plural wording.
  // Other violations are worded for a single value.
  ReportConstraintViolation(violation == CARDINALITY_VIOLATION ? "Literal slot values" : "A literal slot value",
                            commandName, true, 0, slot->name->contents, 0, violation, slot->constraint, true);
  return 0;
}

// Either pointer may be null, in which case a placeholder is printed. Besides printing, it sets
// the evaluation error, which is how callers up the chain can notice the failure.
void ReportMultifieldInSingleSlot(templateSlot *slot, deftemplate *templatePtr) {
  PrintErrorTag("TMPLTFUN", 2, true);
  RouterPrint(WERROR, "Attempted to assert a multifield value \n");
  RouterPrint(WERROR, "into the single field slot ");
  RouterPrint(WERROR, slot == nullptr ? "<<unknown>>" : slot->name->contents);
  RouterPrint(WERROR, " of deftemplate ");
  RouterPrint(WERROR, templatePtr == nullptr ? "<<unknown>>" : templatePtr->header.name->contents);
  RouterPrint(WERROR, ".\n");
  SetEvaluationError(1);
}

// Walks the slot list and the fact's fields in step, so both must have the same order. A template
// point with slots x and y prints as (point (x 1) (y 2)), and one without slots as (point).
void PrintTemplateFact(const char *logicalName, fact *factPtr) {
  deftemplate *t = factPtr->templatePtr;
  RouterPrint(logicalName, "(");
  RouterPrint(logicalName, t->header.name->contents);
  if (t->slots != nullptr) RouterPrint(logicalName, " ");
  long i = 0;
  for (templateSlot *slot = t->slots; slot != nullptr; slot = slot->next, ++i) {
    RouterPrint(logicalName, "(");
    RouterPrint(logicalName, slot->name->contents);
    const field value = factPtr->fields.at(i);
    if (slot->isMultislot) {
      // The cast happens before the type is known, but the pointer is followed only after the
      // MULTIFIELD test.
      auto *segment = static_cast<multifield *>(value.value);
      // The range below is inclusive, so an empty multifield must be skipped: its last index would
      // be -1. Such a slot prints as its bare name in parentheses.
      if (value.type == MULTIFIELD && segment != nullptr && segment->length > 0) {
        RouterPrint(logicalName, " ");
        PrintMultifieldRange(logicalName, segment, 0, segment->length - 1, false);
      }
    } else {
      RouterPrint(logicalName, " ");
      PrintAtomValue(logicalName, value.type, value.value);
    }
    RouterPrint(logicalName, ")");
    if (slot->next != nullptr) RouterPrint(logicalName, " ");
  }
  RouterPrint(logicalName, ")");
}

// Stops at the first violation, so at most one slot is reported for a fact. Implied templates are
// exempt, as is everything while dynamic checking is off.
void CheckFactSlotValues(fact *factPtr) {
  deftemplate *t = factPtr->templatePtr;
  if (!GetDynamicConstraintChecking() || t->isImplied) return;
  long i = 0;
  for (templateSlot *slot = t->slots; slot != nullptr; slot = slot->next, ++i) {
    const field value = factPtr->fields.at(i);
    DATA_VALUE v{};
    v.type = value.type;
    v.value = value.value;
    // The range is inclusive, so an empty multifield becomes begin 0 and end -1.
    if (slot->isMultislot && value.type == MULTIFIELD) {
      v.begin = 0;
      v.end = static_cast<int32_t>(static_cast<multifield *>(value.value)->length - 1);
    }
    int violation = CheckDataValueAgainstConstraint(&v, slot->constraint);
    if (violation == NO_VIOLATION) continue;
    char location[64];
    std::snprintf(location, sizeof(location), "fact f-%-5ld ", FactIndex(factPtr));
    PrintErrorTag(Tag::CSTRNCHK, 1, true);
    // The offending value is printed here, and the null first argument of
    // ReportConstraintViolation lets the rest of the sentence follow it.
    RouterPrint(WERROR, "Slot value ");
    PrintValue(WERROR, &v);
    RouterPrint(WERROR, " ");
    ReportConstraintViolation(nullptr, location, false, 0, slot->name->contents, 0, violation, slot->constraint, true);
    // The function returns nothing, so halting execution is the signal that the fact broke a
    // constraint.
    SetHaltExecution(1);
    return;
  }
}
