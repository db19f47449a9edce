// Small helpers shared by the predicate and arithmetic routines: the call
// name of the running function, number results, and wrapping 32-bit
// integer operations written without overflow.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace mathutil {

// The name the running function was called by ("wordp" for the routine it
// shares with "symbolp"); the fallback when no call is being evaluated.
inline const char *CallName(const char *fallback) {
  const expr *call = GetCurrentExpression();
  if (call == nullptr || call->type != FCALL || call->value == nullptr)
    return fallback;
  const FunctionDefinition *function = FunctionOf(call);
  if (function->callName == nullptr)
    return fallback;
  return ValueToString(function->callName);
}

// The first argument of the call being evaluated (ArgumentExpression(1)).
inline expr *FirstArgument() {
  const expr *call = CurrentEngine().evaluation.currentExpression;
  return call != nullptr ? call->argList : nullptr;
}

// NumericArgument with its common cases, a constant number and a call or
// variable whose value is a number, decided here.
[[gnu::always_inline]] inline int NumberArgument(expr *argument, const char *functionName, DATA_VALUE *value,
                                                 bool convertToFloat, int position) {
  if (argument == nullptr)
    return NumericArgument(argument, functionName, value, convertToFloat, position);
  if (argument->type == INTEGER || argument->type == FLOAT) {
    value->type = argument->type;
    value->value = argument->value;
  } else {
    EvaluateExpression(argument, value);
    if (value->type != INTEGER && value->type != FLOAT)
      return RejectNumericArgument(functionName, position, value);
  }
  if (convertToFloat && value->type == INTEGER) {
    value->type = FLOAT;
    value->value = InternFloat(static_cast<double>(ValueToInteger(value->value)));
  }
  return 1;
}

inline void SetIntegerValue(DATA_VALUE *result, int32_t number) {
  result->type = INTEGER;
  result->value = InternInteger(number);
}

inline void SetFloatValue(DATA_VALUE *result, double number) {
  result->type = FLOAT;
  result->value = InternFloat(number);
}

// The numeric value of an INTEGER or FLOAT; anything else counts as 0.
inline double AsDouble(const DATA_VALUE &value) {
  if (value.type == FLOAT)
    return ValueToDouble(value.value);
  if (value.type == INTEGER)
    return static_cast<double>(ValueToInteger(value.value));
  return 0.0;
}

inline bool IsZero(const DATA_VALUE &value) {
  if (value.type == INTEGER)
    return ValueToInteger(value.value) == 0;
  if (value.type == FLOAT)
    return ValueToDouble(value.value) == 0.0;
  return false;
}

// Two's-complement wrapping arithmetic on 32-bit integers.
inline int32_t FromBits(uint32_t bits) { return static_cast<int32_t>(bits); }
inline int32_t WrapAdd(int32_t a, int32_t b) { return FromBits(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t WrapSubtract(int32_t a, int32_t b) {
  return FromBits(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMultiply(int32_t a, int32_t b) {
  return FromBits(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapNegate(int32_t a) { return FromBits(0u - static_cast<uint32_t>(a)); }
// Truncating division and remainder; the one overflowing case,
// INT32_MIN / -1, wraps to INT32_MIN with remainder 0.  b must not be 0.
inline int32_t WrapDivide(int32_t a, int32_t b) {
  return FromBits(static_cast<uint32_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b)));
}
inline int32_t WrapRemainder(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) % static_cast<int64_t>(b));
}

// A FLOAT truncated toward zero; values beyond the 32-bit range saturate
// (as the argument-access conversions do) and NaN gives 0.
inline int32_t FloatToInteger(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= 2147483647.0)
    return INT32_MAX;
  if (value <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

} // namespace mathutil
