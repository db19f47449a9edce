// String functions and sort: building, measuring, converting and searching
// texts, evaluating an expression written in a string, and ordering values
// with a comparison function written in the language.
#pragma once

#include "core/atoms.h"
#include "core/values.h"

struct StringFunctionData {
  // Nesting of eval calls; names the string source of each call.
  int evalNesting = 0;
};

// Registers the string functions.
void RegisterStringFunctions();
// Registers sort (sortfun.cpp).
void RegisterSortFunctions();

// Evaluates one constant, variable or call written in a text.  Returns 1
// unless the evaluation-error flag was set; the result is FALSE on errors.
int EvalString(const char *text, DATA_VALUE *result);

// Defines the one construct written in a text.  Returns 1 when it was
// defined; a parse error also prints the text parsed so far.
int BuildString(const char *text);

// Routines of the functions.
void StrCatFunction(DATA_VALUE *result);
void SymCatFunction(DATA_VALUE *result);
long StrLengthFunction();
long StrCompareFunction();
void UpcaseFunction(DATA_VALUE *result);
void LowcaseFunction(DATA_VALUE *result);
symbolHashNode *SubStringFunction();
void StrIndexFunction(DATA_VALUE *result);
void EvalFunction(DATA_VALUE *result);
int BuildFunction();
void SortFunction(DATA_VALUE *result);
