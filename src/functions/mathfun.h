// Predicates, arithmetic and the extended mathematics: the registration
// routines of the three function tables, the engine record that holds the
// auto-float-dividend setting, and the host access to that setting.
#pragma once

struct MathFunctionData {
  // When on, "/" converts its first argument to FLOAT.
  int autoFloatDividend = 1;
};

// and, or, not, eq, neq, the type predicates, the numeric comparisons,
// oddp and evenp.
void RegisterPredicateFunctions();
// + - * / div, integer, float, abs, min, max and the auto-float-dividend
// commands.
void RegisterBasicMathFunctions();
// Trigonometric, hyperbolic, exponential and logarithmic functions, **,
// mod, pi, round and the angle conversions.
void RegisterExtendedMathFunctions();
// The three above, in the library's registration order: basic arithmetic,
// predicates, extended mathematics.
void RegisterMathAndPredicateFunctions();

// Host access to the auto-float-dividend setting; the setter returns the
// previous value.
int GetAutoFloatDividend();
int SetAutoFloatDividend(int value);
