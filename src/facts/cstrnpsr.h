// Parsing the constraint attributes of a slot (type, range, cardinality and
// the allowed-... value lists) and the final type-versus-values check.
#pragma once

#include "facts/constrnt.h"

struct ParsedAttributeSet {
  bool type = false;
  bool range = false;
  bool allowedSymbols = false;
  bool allowedStrings = false;
  bool allowedLexemes = false;
  bool allowedFloats = false;
  bool allowedIntegers = false;
  bool allowedNumbers = false;
  bool allowedValues = false;
  bool allowedInstanceNames = false;
  bool cardinality = false;
};
typedef ParsedAttributeSet CONSTRAINT_PARSE_RECORD;

// The type code of a type keyword, or -1.  The group words give
// INTEGER_OR_FLOAT, SYMBOL_OR_STRING and INSTANCE_OR_INSTANCE_NAME.
int TypeNameToCode(const char *name);

bool IsConstraintAttribute(const char *name);
void ClearParsedAttributes(ParsedAttributeSet *set);
// Parses the rest of one attribute, through its closing parenthesis.
// Returns 1 on success, 0 after printing the error.
int ParseConstraintAttribute(const char *logicalName, const char *name, CONSTRAINT_RECORD *record,
                             ParsedAttributeSet *set, bool multifieldSlot);
int CheckTypeAgainstRestrictions(CONSTRAINT_RECORD *record);
void InheritConstraintAttributes(const ParsedAttributeSet *set, CONSTRAINT_RECORD *child,
                                 const CONSTRAINT_RECORD *parent);
void MergeParsedAttributes(ParsedAttributeSet *target, const ParsedAttributeSet *source);
