// Slot defaults: the (default ...) and (default-dynamic ...) attributes with
// their ?NONE and ?DERIVE forms, and the default derived from a constraint
// when none is written.
#include "facts/default.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "facts/cstrnutl.h"

namespace {

// Turns the written default of a slot into an expression list, or works out a value from the
// slot's constraint. ParseDefaultAttribute collects the arguments, checks them against the slot's
// shape and, for a static default, has EvaluateDefaults replace them with constants.
// DeriveDefaultValue takes one value from DeriveSingleValue and repeats it as often as the minimum
// cardinality of a multifield slot asks. Errors are printed where they are found and passed up
// through the error flag, since a null list can also be a valid result.
void ReportNotSingleField() {
  PrintErrorTag(Tag::DEFAULT, 1, true);
  RouterPrint(WERROR, "The default value for a single field slot must be a single field value\n");
}

void ReportDefaultSyntax(bool dynamic) {
  ReportSyntaxError(dynamic ? "default-dynamic attribute" : "default attribute");
}

bool IsVariable(const expr *node) { return node->type == SF_VARIABLE || node->type == MF_VARIABLE; }

// Reads the node's value as a symbol, so call it only after IsVariable has accepted the node.
bool IsName(const expr *node, const char *name) { return std::strcmp(ValueToString(node->value), name) == 0; }

// Whether an expression can yield a single field at all.
bool CanYieldSingleField(const expr *node) {
  CONSTRAINT_RECORD *r = ConstraintFromExpression(node);
  // Once the multifield flag is gone, a call that returns only multifields has nothing left and is
  // refused, while one with return letter 'u' still has allowsAny and passes.
  r->allowsMultifield = 0;
  bool possible = !ConstraintAllowsNothing(r);
  FreePrivateConstraint(r);
  return possible;
}

// Appends the constant expressions of a value: one per field of a multifield.
void AppendConstants(const DATA_VALUE &value, expr ***tail) {
  // tail points at the link to fill next and is moved on for the caller, so successive values join
  // into one list in order.
  if (value.type != MULTIFIELD) {
    **tail = NewExpression(value.type, value.value);
    *tail = &(**tail)->nextArg;
    return;
  }
  const multifield *segment = static_cast<const multifield *>(value.value);
  // Both bounds are inclusive, so an empty multifield, whose end lies before its begin, adds
  // nothing.
  for (long i = value.begin; i <= value.end; ++i) {
    **tail = NewExpression(GetMFType(segment, i), GetMFValue(segment, i));
    *tail = &(**tail)->nextArg;
  }
}

// Evaluates each default expression now; null with *error set on failure.
expr *EvaluateDefaults(expr *list, bool multifieldSlot, bool *error) {
  // Expects *error to be false on entry, because the check in the loop reads it after every node.
  // The input list stays with the caller, on failure too.
  expr *constants = nullptr;
  expr **tail = &constants;
  for (expr *node = list; node != nullptr; node = node->nextArg) {
    // Clears any earlier error, which the check after the evaluation would otherwise blame on this
    // node.
    SetEvaluationError(0);
    DATA_VALUE value;
    // Evaluate the node alone, not the rest of its list.
    expr *next = node->nextArg;
    node->nextArg = nullptr;
    int failed = EvaluateExpression(node, &value);
    // Relink before any exit, or the caller could no longer walk or free the rest of the list.
    node->nextArg = next;
    if (failed || GetEvaluationError()) {
      *error = true;
    } else if (value.type == MULTIFIELD && !multifieldSlot) {
      ReportNotSingleField();
      *error = true;
    }
    if (*error) {
      // Drops the constants made so far, so a failure never returns a partial list.
      FreeExpression(constants);
      return nullptr;
    }
    AppendConstants(value, &tail);
  }
  return constants;
}

// Clamps before the cast, because converting an out-of-range double to int32_t is undefined. So
// 3e9 gives 2147483647, -2.7 gives -2 and a NaN gives 0.
int32_t TruncateToInteger(double number) {
  if (std::isnan(number))
    return 0;
  if (number >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (number <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(number));
}

const expr *FirstOfType(const expr *list, int type) {
  for (; list != nullptr; list = list->nextArg) {
    if (list->type == type)
      return list;
  }
  return nullptr;
}

// An INTEGER bound as is, a FLOAT bound truncated; false for an infinity.
bool IntegerFromBound(const expr *bound, int32_t *out) {
  if (bound == nullptr)
    return false;
  if (bound->type == INTEGER) {
    *out = ValueToInteger(bound->value);
    return true;
  }
  if (bound->type == FLOAT) {
    *out = TruncateToInteger(ValueToDouble(bound->value));
    return true;
  }
  // Infinities are symbols and end here with *out untouched, so the caller's starting value
  // survives.
  return false;
}

bool FloatFromBound(const expr *bound, double *out) {
  if (bound == nullptr)
    return false;
  if (bound->type == FLOAT) {
    *out = ValueToDouble(bound->value);
    return true;
  }
  if (bound->type == INTEGER) {
    *out = static_cast<double>(ValueToInteger(bound->value));
    return true;
  }
  return false;
}

symbolHashNode *NilSymbol() { return InternSymbol("nil"); }

// The single value a slot of this constraint gets by default.
void DeriveSingleValue(const CONSTRAINT_RECORD *r, int *type, void **value) {
  const ConstraintData &data = CurrentEngine().constraints;
  // The order of these tests decides the default when several types are allowed: a slot taking
  // symbols and integers gets a symbol. Within the chosen type, the first allowed value wins.
  if (r->allowsAny || r->allowsSymbol) {
    const expr *found = FirstOfType(r->allowedValues, SYMBOL);
    *type = SYMBOL;
    *value = found != nullptr ? found->value : NilSymbol();
  } else if (r->allowsString) {
    const expr *found = FirstOfType(r->allowedValues, STRING);
    *type = STRING;
    *value = found != nullptr ? found->value : InternSymbol("");
  } else if (r->allowsInteger) {
    const expr *found = FirstOfType(r->allowedValues, INTEGER);
    int32_t number = 0;
    *type = INTEGER;
    if (found != nullptr) {
      *value = found->value;
      return;
    }
    // The lower bound is preferred, then the upper, then 0: a range of 5 to +oo gives 5, -oo to 10
    // gives 10, and an open range gives 0.
    if (!IntegerFromBound(r->rangeMin, &number))
      IntegerFromBound(r->rangeMax, &number);
    *value = InternInteger(number);
  } else if (r->allowsFloat) {
    const expr *found = FirstOfType(r->allowedValues, FLOAT);
    double number = 0.0;
    *type = FLOAT;
    if (found != nullptr) {
      *value = found->value;
      return;
    }
    // Same order of preference as for integers, with 0.0 when both ends are open.
    if (!FloatFromBound(r->rangeMin, &number))
      FloatFromBound(r->rangeMax, &number);
    *value = InternFloat(number);
  } else if (r->allowsInstanceName) {
    const expr *found = FirstOfType(r->allowedValues, INSTANCE_NAME);
    *type = INSTANCE_NAME;
    *value = found != nullptr ? found->value : NilSymbol();
  } else if (r->allowsInstanceAddress && data.placeholderInstance != nullptr) {
    *type = INSTANCE_ADDRESS;
    *value = data.placeholderInstance;
  } else if (r->allowsFactAddress && data.placeholderFact != nullptr) {
    *type = FACT_ADDRESS;
    *value = data.placeholderFact;
  } else if (r->allowsExternalAddress) {
    *type = EXTERNAL_ADDRESS;
    *value = nullptr;
  } else {
    *type = SYMBOL;
    *value = NilSymbol();
  }
}

} // namespace

expr *ParseDefaultAttribute(const char *logicalName, bool multifieldSlot, bool dynamic, bool evaluateStatic,
                            bool *noneGiven, bool *deriveGiven, bool *error) {
  *noneGiven = false;
  *deriveGiven = false;
  *error = false;
  expr *list = nullptr;
  expr **tail = &list;
  long count = 0;
  while (true) {
    PPAppend(" ");
    int parseError = 0;
    expr *node = ParseArgument(logicalName, &parseError);
    if (parseError) {
      FreeExpression(list);
      *error = true;
      return nullptr;
    }
    // No further argument: the closing parenthesis has been reached.
    if (node == nullptr)
      break;
    if (IsVariable(node)) {
      bool special = IsName(node, "NONE") || IsName(node, "DERIVE");
      // ?NONE and ?DERIVE count only as the first argument of a static default. Anywhere else they
      // fall through to the error for plain variables.
      if (special && !dynamic && node->type == SF_VARIABLE && count == 0) {
        bool none = IsName(node, "NONE");
        FreeExpression(node);
        token closing;
        PPAppend(" ");
        ScanToken(logicalName, &closing);
        // The special forms must stand alone, so anything but the closing parenthesis is an error.
        // No list exists yet at this point, so there is nothing else to free.
        if (closing.type != RPAREN) {
          ReportDefaultSyntax(false);
          *error = true;
          return nullptr;
        }
        PPBackup();
        PPBackup();
        PPAppend(")");
        *(none ? noneGiven : deriveGiven) = true;
        return nullptr;
      }
      FreeExpression(node);
      FreeExpression(list);
      ReportDefaultSyntax(dynamic);
      *error = true;
      return nullptr;
    }
    // The test above sees only a bare variable; this one finds variables nested inside a call.
    if (ExpressionContainsVariables(node, false)) {
      FreeExpression(node);
      FreeExpression(list);
      ReportDefaultSyntax(dynamic);
      *error = true;
      return nullptr;
    }
    *tail = node;
    tail = &node->nextArg;
    ++count;
  }
  // Keep the recorded text free of a blank before the closing parenthesis.
  PPBackup();
  PPBackup();
  PPAppend(")");

  // A single-field slot needs exactly one expression, so an empty default is refused here but
  // accepted for a multifield slot.
  if (!multifieldSlot && (count != 1 || !CanYieldSingleField(list))) {
    ReportNotSingleField();
    FreeExpression(list);
    *error = true;
    return nullptr;
  }
  // Dynamic defaults stay as expressions for later evaluation. An empty list returns null with all
  // three flags false, which means an empty multifield and not a failure.
  if (dynamic || !evaluateStatic || list == nullptr)
    return list;
  // May also be null without an error, when every expression evaluates to an empty multifield; the
  // caller has to look at *error.
  expr *constants = EvaluateDefaults(list, multifieldSlot, error);
  FreeExpression(list);
  return constants;
}

void DeriveDefaultValue(const CONSTRAINT_RECORD *record, DATA_VALUE *result, bool multifieldSlot) {
  if (record == nullptr) {
    if (multifieldSlot) {
      SetEmptyMultifieldResult(result);
    } else {
      SetSymbolResult(result, NilSymbol());
    }
    return;
  }
  int type;
  void *value;
  DeriveSingleValue(record, &type, &value);
  if (!multifieldSlot) {
    result->type = type;
    result->value = value;
    return;
  }
  long count = 0;
  // An infinity or a missing bound leaves the count at 0, which gives an empty multifield.
  if (record->cardinalityMin != nullptr && record->cardinalityMin->type == INTEGER) {
    count = ValueToInteger(record->cardinalityMin->value);
    if (count < 0)
      count = 0;
  }
  if (count == 0) {
    SetEmptyMultifieldResult(result);
    return;
  }
  // Every field gets the same value: a minimum of 3 and a derived integer 5 give (5 5 5), with
  // begin 0 and end 2.
  multifield *segment = NewEphemeralMultifield(count);
  for (long i = 0; i < count; ++i) {
    SetMFType(segment, i, type);
    SetMFValue(segment, i, value);
  }
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  result->end = static_cast<int32_t>(count - 1);
}
