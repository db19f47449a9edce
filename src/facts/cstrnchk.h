// Checking values and expressions against constraint records, and the
// message that reports a violation.  The checks never print.
#pragma once

#include "core/values.h"
#include "facts/constrnt.h"

// Violation codes.
inline constexpr int NO_VIOLATION = 0;
// CheckValueAgainstConstraint tests the type first, so this code hides other faults of the same
// value.
inline constexpr int TYPE_VIOLATION = 1;
inline constexpr int RANGE_VIOLATION = 2;
inline constexpr int ALLOWED_VALUES_VIOLATION = 3;
// Arises only for a function call, judged by its declared return letter and not by a result.
inline constexpr int FUNCTION_RETURN_TYPE_VIOLATION = 4;
// Concerns the number of fields, so CheckValueAgainstConstraint, which sees one value, does not
// return it.
inline constexpr int CARDINALITY_VIOLATION = 5;

bool CheckCardinality(long count, const CONSTRAINT_RECORD *record);
bool CheckAllowedValuesConstraint(int type, void *value, const CONSTRAINT_RECORD *record);
bool CheckRangeConstraint(int type, void *value, const CONSTRAINT_RECORD *record);
bool CheckTypeConstraint(int type, const CONSTRAINT_RECORD *record);
int CheckValueAgainstConstraint(int type, void *value, const CONSTRAINT_RECORD *record);
int CheckDataValueAgainstConstraint(const DATA_VALUE *value, const CONSTRAINT_RECORD *record);
// The list is the chain linked through nextArg, and an empty list counts as zero fields.
int CheckExpressionsAgainstConstraint(const expr *list, const CONSTRAINT_RECORD *record);
bool ReturnTypeSatisfies(int letter, const CONSTRAINT_RECORD *record);

// The record is read only for a range violation, to print its bounds.
void ReportConstraintViolation(const char *leadingText, const char *location, bool locationIsCommand, int patternNumber,
                               const char *slotName, int fieldNumber, int violation, const CONSTRAINT_RECORD *record,
                               bool printHeader);
