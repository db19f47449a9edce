// Building and adjusting constraint records: fresh and copied records,
// records derived from expressions and from type letters, number
// comparison with the infinities.
#pragma once

#include "facts/constrnt.h"

struct FunctionDefinition;

// Results of CompareNumbers.
inline constexpr int NUMBER_LESS = -1;
inline constexpr int NUMBER_EQUAL = 0;
inline constexpr int NUMBER_GREATER = 1;
inline constexpr int NUMBER_INCOMPARABLE = 2;

// Any type, single field, range -oo..+oo, cardinality 0..+oo, private.
CONSTRAINT_RECORD *NewConstraint();
// Deep private copy (null for null).
CONSTRAINT_RECORD *CopyConstraint(const CONSTRAINT_RECORD *record);
// Frees a private record, its lists and its field constraint.
void FreePrivateConstraint(CONSTRAINT_RECORD *record);

int CompareNumbers(int typeA, void *valueA, int typeB, void *valueB);

// Flag 0: replace allowsAny by every specific type flag; flag 1: the reverse.
CONSTRAINT_RECORD *ExpandAnyType(CONSTRAINT_RECORD *record, int flag);
// Flag 0: replace restrictsAll by every specific restriction; 1: the reverse.
CONSTRAINT_RECORD *ExpandAnyRestriction(CONSTRAINT_RECORD *record, int flag);

bool ConstraintAllowsNothing(const CONSTRAINT_RECORD *record);

CONSTRAINT_RECORD *ConstraintFromExpression(const expr *node);
CONSTRAINT_RECORD *ConstraintFromReturnType(const FunctionDefinition *function);
CONSTRAINT_RECORD *ConstraintFromArgumentCode(int letter);
// The same from a bare return letter.
CONSTRAINT_RECORD *ConstraintFromReturnLetter(int letter);
