// Checks of values and expressions against constraint records, and the
// violation message.
#include "facts/cstrnchk.h"

#include "core/atoms.h"
#include "core/constant.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "facts/cstrnutl.h"

namespace {

// Tests values, run-time data and parsed expressions against a constraint record and words the
// message when one fails. CheckValueAgainstConstraint joins the type, allowed-value, range and
// return-type tests for a single value; the data-value and expression checks add the count of
// fields and call it per field. The checks hand back a bool or a violation code and leave printing
// to ReportConstraintViolation, which the caller invokes with that code. A null record means no
// constraint, though a void type fails CheckTypeConstraint even then.
bool IsInfinity(const expr *node, symbolHashNode *infinity) {
  return node != nullptr && node->type == SYMBOL && node->value == infinity;
}

// Tells whether values of this type must appear in the allowedValues list. Types without a flag of
// their own are bound only by restrictsAll.
bool RestrictsType(const CONSTRAINT_RECORD *r, int type) {
  if (r->restrictsAll)
    return true;
  switch (type) {
  case SYMBOL:
    return r->restrictsSymbols;
  case STRING:
    return r->restrictsStrings;
  case FLOAT:
    return r->restrictsFloats;
  case INTEGER:
    return r->restrictsIntegers;
  case INSTANCE_NAME:
    return r->restrictsInstanceNames;
  default:
    return false;
  }
}

// The infinities are stored as symbols and are recognised by the first node only; other bounds are
// printed as expressions.
void PrintRangeList(const expr *list) {
  if (IsInfinity(list, NegativeInfinitySymbol())) {
    RouterPrint(WERROR, "-oo");
  } else if (IsInfinity(list, PositiveInfinitySymbol())) {
    RouterPrint(WERROR, "+oo");
  } else {
    PrintExpression(WERROR, list);
  }
}

} // namespace

// Both bounds are inclusive: with 2 and 4, counts 2 to 4 pass while 1 and 5 fail. A bound that is
// missing, infinite or not an INTEGER sets no limit.
bool CheckCardinality(long count, const CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return true;
  const expr *minimum = record->cardinalityMin;
  const expr *maximum = record->cardinalityMax;
  if (minimum != nullptr && !IsInfinity(minimum, NegativeInfinitySymbol()) && minimum->type == INTEGER &&
      count < ValueToInteger(minimum->value)) {
    return false;
  }
  if (maximum != nullptr && !IsInfinity(maximum, PositiveInfinitySymbol()) && maximum->type == INTEGER &&
      count > ValueToInteger(maximum->value)) {
    return false;
  }
  return true;
}

bool CheckTypeConstraint(int type, const CONSTRAINT_RECORD *r) {
  // Must come before the next test, which would otherwise let a void value through when there is
  // no record or any type is allowed.
  if (type == RVOID)
    return false;
  if (r == nullptr || r->allowsAny)
    return true;
  switch (type) {
  case SYMBOL:
    return r->allowsSymbol;
  case STRING:
    return r->allowsString;
  case FLOAT:
    return r->allowsFloat;
  case INTEGER:
    return r->allowsInteger;
  case INSTANCE_NAME:
    return r->allowsInstanceName;
  case INSTANCE_ADDRESS:
    return r->allowsInstanceAddress;
  case EXTERNAL_ADDRESS:
    return r->allowsExternalAddress;
  case FACT_ADDRESS:
    return r->allowsFactAddress;
  // Other types pass here. A function call is among them; CheckValueAgainstConstraint judges it
  // later by its return letter.
  default:
    return true;
  }
}

// If only restrictsSymbols is set and the list holds red and green, the symbol blue fails but the
// string "red" passes, as strings are not restricted. With restrictsAll that string fails too,
// because the node's type must match as well as its value pointer.
bool CheckAllowedValuesConstraint(int type, void *value, const CONSTRAINT_RECORD *r) {
  if (r == nullptr)
    return true;
  switch (type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
    break;
  default:
    return true;
  }
  if (!RestrictsType(r, type))
    return true;
  for (const expr *node = r->allowedValues; node != nullptr; node = node->nextArg) {
    if (node->type == type && node->value == value)
      return true;
  }
  return false;
}

bool CheckRangeConstraint(int type, void *value, const CONSTRAINT_RECORD *r) {
  if (r == nullptr || (type != INTEGER && type != FLOAT))
    return true;
  const expr *minimum = r->rangeMin;
  const expr *maximum = r->rangeMax;
  // The two lists are read in pairs, each pair being one inclusive range, and one match is enough.
  // With minimums 1 and 10 and maximums 5 and 20, 12 fits the second pair, while 7 is above 5 and
  // below 10 and fails. If either list is empty, no number passes.
  for (; minimum != nullptr && maximum != nullptr; minimum = minimum->nextArg, maximum = maximum->nextArg) {
    if (CompareNumbers(type, value, minimum->type, minimum->value) != NUMBER_LESS &&
        CompareNumbers(type, value, maximum->type, maximum->value) != NUMBER_GREATER) {
      return true;
    }
  }
  return false;
}

// The order of the tests decides which code is returned when several rules are broken. For an
// FCALL the value must point to a FunctionDefinition; the first three tests let it through, so
// only its return letter counts.
int CheckValueAgainstConstraint(int type, void *value, const CONSTRAINT_RECORD *record) {
  if (!CheckTypeConstraint(type, record))
    return TYPE_VIOLATION;
  if (!CheckAllowedValuesConstraint(type, value, record))
    return ALLOWED_VALUES_VIOLATION;
  if (!CheckRangeConstraint(type, value, record))
    return RANGE_VIOLATION;
  if (type == FCALL && !ReturnTypeSatisfies(static_cast<const FunctionDefinition *>(value)->returnType, record)) {
    return FUNCTION_RETURN_TYPE_VIOLATION;
  }
  return NO_VIOLATION;
}

int CheckDataValueAgainstConstraint(const DATA_VALUE *value, const CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return NO_VIOLATION;
  if (value->type == MULTIFIELD) {
    // Both ends are inclusive, so begin 3 and end 5 make three fields, and an empty segment has
    // its end one below its begin. For an empty one the count is the only test.
    if (!CheckCardinality(value->end - value->begin + 1, record))
      return CARDINALITY_VIOLATION;
    const multifield *segment = static_cast<const multifield *>(value->value);
    for (long i = value->begin; i <= value->end; ++i) {
      int code = CheckValueAgainstConstraint(GetMFType(segment, i), GetMFValue(segment, i), record);
      if (code != NO_VIOLATION)
        return code;
    }
    return NO_VIOLATION;
  }
  // A single value counts as one field, so it fails a record that demands at least two.
  if (!CheckCardinality(1, record))
    return CARDINALITY_VIOLATION;
  return CheckValueAgainstConstraint(value->type, value->value, record);
}

int CheckExpressionsAgainstConstraint(const expr *list, const CONSTRAINT_RECORD *record) {
  if (record == nullptr)
    return NO_VIOLATION;
  // Counts the fields the list is sure to produce; unbounded records that some node may add an
  // unknown number more. Two symbols and a call returning 'm' give a minimum of 2 and unbounded.
  long minimum = 0;
  bool unbounded = false;
  for (const expr *node = list; node != nullptr; node = node->nextArg) {
    switch (node->type) {
    case FLOAT:
    case INTEGER:
    case SYMBOL:
    case STRING:
    case INSTANCE_NAME:
    case INSTANCE_ADDRESS:
      ++minimum;
      break;
    case FCALL: {
      char letter = FunctionOf(node)->returnType;
      if (letter == 'm' || letter == 'u') {
        unbounded = true;
      } else {
        ++minimum;
      }
      break;
    }
    default:
      // The number of fields such a node yields is not known here, so it adds nothing to the sure
      // count.
      unbounded = true;
      break;
    }
  }
  const expr *cardinalityMax = record->cardinalityMax;
  const expr *cardinalityMin = record->cardinalityMin;
  // The sure count alone can break the maximum, whatever the other nodes yield. An infinite bound
  // is a symbol and so fails the INTEGER test.
  if (cardinalityMax != nullptr && cardinalityMax->type == INTEGER && ValueToInteger(cardinalityMax->value) < minimum) {
    return CARDINALITY_VIOLATION;
  }
  // Too few fields can be claimed only when the count is exact, since an unbounded node might
  // supply the rest.
  if (!unbounded && cardinalityMin != nullptr && cardinalityMin->type == INTEGER &&
      minimum < ValueToInteger(cardinalityMin->value)) {
    return CARDINALITY_VIOLATION;
  }
  for (const expr *node = list; node != nullptr; node = node->nextArg) {
    int code = CheckValueAgainstConstraint(node->type, node->value, record);
    if (code != NO_VIOLATION)
      return code;
  }
  return NO_VIOLATION;
}

// Accepts a function if at least one type its letter can stand for is allowed, so 'n' passes a
// record that takes only integers. The value actually returned may still break the constraint.
// Letters not listed pass.
bool ReturnTypeSatisfies(int letter, const CONSTRAINT_RECORD *r) {
  if (r == nullptr || r->allowsAny)
    return true;
  switch (letter) {
  case 'a':
    return r->allowsExternalAddress;
  case 'b':
  case 'c':
  case 'w':
    return r->allowsSymbol;
  case 'd':
  case 'f':
    return r->allowsFloat;
  case 'i':
  case 'l':
    return r->allowsInteger;
  case 'j':
    return r->allowsSymbol || r->allowsString || r->allowsInstanceName;
  case 'k':
    return r->allowsSymbol || r->allowsString;
  case 'm':
    return r->allowsMultifield;
  case 'n':
    return r->allowsInteger || r->allowsFloat;
  case 'o':
    return r->allowsInstanceName;
  case 's':
    return r->allowsString;
  case 'x':
    return r->allowsInstanceAddress;
  default:
    return true;
  }
}

void ReportConstraintViolation(const char *leadingText, const char *location, bool locationIsCommand, int patternNumber,
                               const char *slotName, int fieldNumber, int violation, const CONSTRAINT_RECORD *record,
                               bool printHeader) {
  // Without the header the text starts at the line break before "does not", so the caller must
  // have printed the subject already.
  if (printHeader) {
    // This violation brings its own subject, so leadingText is ignored.
    if (violation == FUNCTION_RETURN_TYPE_VIOLATION) {
      PrintErrorTag(Tag::CSTRNCHK, 1, true);
      RouterPrint(WERROR, "The function return value ");
    } else if (leadingText != nullptr) {
      PrintErrorTag(Tag::CSTRNCHK, 1, true);
      RouterPrint(WERROR, leadingText);
      RouterPrint(WERROR, " ");
    }
    // With the leading text "A value", the location assert as a command and the slot color, a type
    // violation reads "A value found in the assert command", then on the next line "does not match
    // the allowed types for slot color."
    if (location != nullptr) {
      RouterPrint(WERROR, "found in ");
      if (locationIsCommand)
        RouterPrint(WERROR, "the ");
      RouterPrint(WERROR, location);
      if (locationIsCommand)
        RouterPrint(WERROR, " command");
    }
    if (patternNumber > 0) {
      RouterPrint(WERROR, "found in CE #");
      RouterPrint(WERROR, IntegerText(patternNumber));
    }
  }
  switch (violation) {
  case TYPE_VIOLATION:
  case FUNCTION_RETURN_TYPE_VIOLATION:
    RouterPrint(WERROR, "\ndoes not match the allowed types");
    break;
  case RANGE_VIOLATION:
    RouterPrint(WERROR, "\ndoes not fall in the allowed range ");
    PrintRangeList(record != nullptr ? record->rangeMin : nullptr);
    RouterPrint(WERROR, " to ");
    PrintRangeList(record != nullptr ? record->rangeMax : nullptr);
    break;
  case ALLOWED_VALUES_VIOLATION:
    RouterPrint(WERROR, "\ndoes not match the allowed values");
    break;
  case CARDINALITY_VIOLATION:
    RouterPrint(WERROR, "\ndoes not satisfy the cardinality restrictions");
    break;
  default:
    break;
  }
  // A slot name takes precedence over a field number, and a field number of 0 or less prints
  // nothing.
  if (slotName != nullptr) {
    RouterPrint(WERROR, " for slot ");
    RouterPrint(WERROR, slotName);
  } else if (fieldNumber > 0) {
    RouterPrint(WERROR, " for field #");
    RouterPrint(WERROR, IntegerText(fieldNumber));
  }
  RouterPrint(WERROR, ".\n");
}
