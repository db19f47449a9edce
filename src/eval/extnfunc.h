// The function registry: every callable function and command, with its
// return-type letter and argument restriction string, and the operations
// by which a routine reads the arguments of the call being evaluated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/atoms.h"
#include "core/values.h"
#include "orvex.h"

struct expr;
struct defmodule;

// Routines are stored as one generic pointer (GenericRoutine, with AsRoutine,
// comes from the public header shared with hosts) and called through the
// shape their return letter names (see CallRoutine in the evaluator).
using FunctionParser = expr *(*)(expr *top, const char *logicalName);

struct FunctionDefinition {
  symbolHashNode *callName;
  const char *implementationName;
  char returnType;
  GenericRoutine function;
  FunctionParser parser;
  const char *restrictions;
  short overloadable;
  short sequenceExpansionAllowed;
  short saveIndex;
  FunctionDefinition *next;
  void *profileData;
};

struct functionHashCell {
  FunctionDefinition *function;
  functionHashCell *next;
};

inline constexpr int FUNCTION_HASH_SIZE = 51;

struct FunctionRegistryData {
  FunctionDefinition *listOfFunctions = nullptr;
  functionHashCell **functionHashtable = nullptr;
  // Set when the list came from InstallFunctionList: its records belong to
  // the image that supplied them, not to the pools.
  int listFromImage = 0;
  // Pooled records set aside when a prepared list was installed; expressions
  // may still point at them, so they are kept until teardown.
  FunctionDefinition *displacedFunctions = nullptr;
  // Moves on whenever a name may come to find another function (or none),
  // so that a remembered lookup knows when it is stale.
  unsigned long generation = 1;
};

// A remembered lookup of one fixed name, for code that looks the same name
// up over and over; it is redone after any change to the registry.
struct FunctionMemo {
  FunctionDefinition *function = nullptr;
  unsigned long generation = 0;
};

// One row of a built-in function table.
struct FunctionRow {
  const char *name;
  char returns;
  GenericRoutine routine;
  const char *impl;
  const char *restrictions = nullptr;
};

void TeardownFunctionRegistry();

int RegisterFunction(const char *name, char returnType, GenericRoutine routine, const char *implementationName);
int RegisterFunctionWithRestrictions(const char *name, char returnType, GenericRoutine routine,
                                     const char *implementationName, const char *restrictions);
// Registers every row of a table, in order.
void RegisterFunctionRows(const FunctionRow *rows, size_t count);
template <size_t N> inline void RegisterFunctionRows(const FunctionRow (&rows)[N]) { RegisterFunctionRows(rows, N); }

int UnregisterFunction(const char *name);
FunctionDefinition *LookupFunction(const char *name);
// The same lookup for a caller that holds the interned name already.
FunctionDefinition *LookupFunctionNamed(const symbolHashNode *callName);
// LookupFunction(name), remembered in memo until the registry changes.
FunctionDefinition *LookupFunctionMemo(const char *name, FunctionMemo &memo);
int SetFunctionParser(const char *name, FunctionParser parser);
int ClearFunctionParser(const char *name);
int SetFunctionFlags(const char *name, int sequenceExpansion, int overloadable);
FunctionDefinition *FunctionListHead();
void InstallFunctionList(FunctionDefinition *list);
int ArgumentRestriction(const FunctionDefinition *function, int position);
const char *RestrictionTypeName(int letter);

// Argument access on the call being evaluated.  Positions count from 1.
int ArgumentCount();
[[nodiscard]] int CheckArgumentCount(const char *functionName, int relation, int n);
[[nodiscard]] int CheckArgumentRange(const char *functionName, int minimum, int maximum);
[[nodiscard]] int CheckArgumentType(const char *functionName, int position, int expectedType, DATA_VALUE *value);
DATA_VALUE *RtnUnknown(int position, DATA_VALUE *value);
const char *RtnLexeme(int position);
double RtnDouble(int position);
int32_t RtnLong(int position);
int NumericArgument(expr *argument, const char *functionName, DATA_VALUE *value, bool convertToFloat, int position);
// The failure of NumericArgument for a value already evaluated: reports the
// type error, sets both flags, leaves the INTEGER 0 and returns 0.
int RejectNumericArgument(const char *functionName, int position, DATA_VALUE *value);
const char *LogicalNameArgument(int position, const char *defaultName);
const char *FileNameArgument(const char *functionName, int position);
void ReportOpenFailure(const char *functionName, const char *fileName);
defmodule *ModuleArgument(const char *functionName, int position, int *error);
const char *ConstructNameArgument(const char *functionName, const char *constructKind);
void *FactOrInstanceArgument(int position, DATA_VALUE *value, const char *functionName);
void ReportArgumentCount(const char *functionName, int relation, int n);
void ReportArgumentType(const char *functionName, int position, const char *typeWords);
void ReportArgumentTypeByRestriction(const char *functionName, int position);
int CheckCountAgainstRestrictions(const char *functionName, const char *restrictions, int count);

// The argument expression at a position (null when missing).
expr *ArgumentExpression(int position);
