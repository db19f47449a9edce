// Slot defaults: parsing (default ...) and (default-dynamic ...) with the
// ?NONE and ?DERIVE forms, and deriving a default from a constraint.
#pragma once

#include "core/values.h"
#include "facts/constrnt.h"

// Parses the arguments of the attribute through its closing parenthesis.
// Returns the expressions (constants when evaluated now), or null with
// *error set, or null with *noneGiven / *deriveGiven set for ?NONE / ?DERIVE.
expr *ParseDefaultAttribute(const char *logicalName, bool multifieldSlot, bool dynamic, bool evaluateStatic,
                            bool *noneGiven, bool *deriveGiven, bool *error);
void DeriveDefaultValue(const CONSTRAINT_RECORD *record, DATA_VALUE *result, bool multifieldSlot);
