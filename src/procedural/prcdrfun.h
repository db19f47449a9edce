// The control-flow and variable functions (if, while, loop-for-count, bind,
// progn, return, break, switch), their run-time flags, the loop counter
// stack and the variables bound with bind at the top level.
#pragma once

#include <cstdint>

#include "core/atoms.h"
#include "core/values.h"

struct expr;

struct LoopCounter {
  int32_t count;
  LoopCounter *next;
};

struct TopLevelBinding {
  symbolHashNode *name;
  DATA_VALUE value;
  TopLevelBinding *next;
};

struct ProceduralFunctionData {
  // Set by return; cleared by the runner of the enclosing body.
  int returnFlag = 0;
  // Set by break; cleared by the loop it leaves.
  int breakFlag = 0;
  LoopCounter *loopCounters = nullptr;
  TopLevelBinding *topLevelBindings = nullptr;
  // Assignment of a defglobal (installed by the defglobal subsystem):
  // reset != 0 restores its initial value, else stores value.
  void (*assignGlobal)(void *defglobal, DATA_VALUE *value, int reset) = nullptr;
};

// Registers the functions and their parsers; installs the top-level
// variable lookup of the evaluator.
void RegisterProceduralFunctions();
void TeardownProceduralFunctions();

// Forgets every top-level bind variable.
void FlushBindList();
// Copies a top-level variable's value; returns 0 when it is not bound.
int GetBoundVariable(symbolHashNode *name, DATA_VALUE *result);

int GetReturnFlag();
void SetReturnFlag(int flag);
int GetBreakFlag();
void SetBreakFlag(int flag);

// Routines of the functions.
void IfFunction(DATA_VALUE *result);
void WhileFunction(DATA_VALUE *result);
void LoopForCountFunction(DATA_VALUE *result);
long GetLoopCount();
void BindFunction(DATA_VALUE *result);
void PrognFunction(DATA_VALUE *result);
void ReturnFunction(DATA_VALUE *result);
void BreakFunction();
void SwitchFunction(DATA_VALUE *result);

// Registers the special parsers (prcdrpsr.cpp).
void ProceduralFunctionParsers();
