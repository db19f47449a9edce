// Set operations on constraint records used by rule analysis.
#pragma once

#include "facts/constrnt.h"

// Both return a new private record; the inputs are left as they were.
CONSTRAINT_RECORD *IntersectConstraint(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b);
CONSTRAINT_RECORD *UnionConstraint(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b);
// Removes (type, value) from the allowed values of a private record and
// tightens the types.
void RemoveConstantFromConstraint(int type, void *value, CONSTRAINT_RECORD *record);
// Clears a type allowance that a restriction leaves without any value.
void RestrictionsTightenTypes(CONSTRAINT_RECORD *record);
