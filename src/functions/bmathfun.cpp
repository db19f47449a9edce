// Basic arithmetic: + - * / div, integer, float, abs, min, max and the
// auto-float-dividend setting.  INTEGER arithmetic wraps at 32 bits.
#include <cmath>
#include <cstdint>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "functions/mathfun.h"
#include "functions/mathutil.h"

using mathutil::AsDouble;
using mathutil::IsZero;
using mathutil::SetFloatValue;
using mathutil::SetIntegerValue;

namespace {

// An accumulator that stays INTEGER until the first FLOAT is met.
struct NumberTotal {
  // Selects which total is live: integerTotal while false, floatTotal once true. The calculations
  // below set it but never reset it, so a result that has become FLOAT stays FLOAT.
  bool useFloat = false;
  int32_t integerTotal = 0;
  double floatTotal = 0.0;

  void Store(DATA_VALUE *result) const {
    if (useFloat)
      SetFloatValue(result, floatTotal);
    else
      SetIntegerValue(result, integerTotal);
  }
};

// Reads the next numeric argument.  A failed argument still counts (as the
// INTEGER 0 left by NumericArgument) but ends the reading: *argument becomes
// null.
void ReadNumber(expr **argument, const char *name, DATA_VALUE *value, bool convertToFloat, int position) {
  // The pointer moves on before the caller uses the value. A loop that tests the pointer therefore
  // still combines the value just read, even when a failure has made the pointer null.
  if (mathutil::NumberArgument(*argument, name, value, convertToFloat, position) == 0)
    *argument = nullptr;
  else
    *argument = (*argument)->nextArg;
}

// Reports the error, halts execution and marks the evaluation as failed. It supplies no result;
// callers still have to set one, 1.0 for / and 1 for div.
void DivideByZero(const char *name) {
  ReportDivideByZero(name);
  SetHaltExecution(1);
  SetEvaluationError(1);
}

// True when a call has exactly two arguments, the common case that the
// arithmetic routines decide without their general loops.
bool TwoArguments(const expr *first) {
  return first != nullptr && first->nextArg != nullptr && first->nextArg->nextArg == nullptr;
}

// Reads the two arguments of a call that has exactly two, as the general
// loops read them: false after a failed first argument (the second is then
// not read); the second is read as a FLOAT when the first is one.
[[gnu::always_inline]] inline bool ReadTwoNumbers(expr *first, const char *name, DATA_VALUE *a, DATA_VALUE *b) {
  if (mathutil::NumberArgument(first, name, a, false, 1) == 0)
    return false;
  // A failed second argument does not make the function return false. Its INTEGER 0 enters the
  // calculation as it would in the general loops, so adding a failed argument to 5 gives 5.
  mathutil::NumberArgument(first->nextArg, name, b, a->type == FLOAT, 2);
  return true;
}

enum class Accumulate { Add, Multiply };

// Shared body of + and *. Two arguments take a shortcut that must give the same result as the
// loop; other counts go through the loop. For (+ 1 2 3.5) the INTEGER total reaches 3, then the
// FLOAT turns it into 3.0 + 3.5 = 6.5.
void AccumulateFunction(DATA_VALUE *result, const char *name, Accumulate kind) {
  NumberTotal total;
  // The neutral element of the operation, 0 for a sum and 1 for a product. It is also the result
  // of a call without arguments.
  total.integerTotal = (kind == Accumulate::Add) ? 0 : 1;
  expr *argument = mathutil::FirstArgument();
  if (TwoArguments(argument)) {
    DATA_VALUE a, b;
    if (!ReadTwoNumbers(argument, name, &a, &b)) {
      // The INTEGER 0 of the failed argument combined with the seed.
      SetIntegerValue(result, 0);
      return;
    }
    if (a.type == INTEGER && b.type == INTEGER) {
      // Two INTEGERs stay INTEGER and wrap: 2147483647 + 1 gives -2147483648.
      int32_t x = ValueToInteger(a.value), y = ValueToInteger(b.value);
      SetIntegerValue(result, (kind == Accumulate::Add) ? mathutil::WrapAdd(x, y) : mathutil::WrapMultiply(x, y));
      return;
    }
    // The first value is combined with the seed as in the loop below (0.0 +
    // -0.0 is 0.0).
    double seed = static_cast<double>(total.integerTotal);
    // Only a FLOAT first value meets the seed. An INTEGER one would have been held as the INTEGER
    // total in the loop and converted when the second value arrived, which is what the plain
    // conversion does.
    double x = (a.type == FLOAT) ? ((kind == Accumulate::Add) ? seed + AsDouble(a) : seed * AsDouble(a)) : AsDouble(a);
    SetFloatValue(result, (kind == Accumulate::Add) ? x + AsDouble(b) : x * AsDouble(b));
    return;
  }
  int position = 1;
  while (argument != nullptr) {
    DATA_VALUE value;
    // After a failure this value is the INTEGER 0 and is still combined before the loop ends. A
    // sum keeps its total, while a product becomes 0: (* 3 4) followed by a failed argument gives
    // 12 * 0.
    ReadNumber(&argument, name, &value, total.useFloat, position);
    if (total.useFloat) {
      double number = AsDouble(value);
      total.floatTotal = (kind == Accumulate::Add) ? total.floatTotal + number : total.floatTotal * number;
    } else if (value.type == INTEGER) {
      int32_t number = ValueToInteger(value.value);
      total.integerTotal = (kind == Accumulate::Add) ? mathutil::WrapAdd(total.integerTotal, number)
                                                     : mathutil::WrapMultiply(total.integerTotal, number);
    } else {
      // The first FLOAT: the INTEGER total is converted once and the calculation goes on in
      // double. INTEGER steps before this point have already wrapped at 32 bits.
      double seed = static_cast<double>(total.integerTotal);
      double number = AsDouble(value);
      total.floatTotal = (kind == Accumulate::Add) ? seed + number : seed * number;
      total.useFloat = true;
    }
    position++;
  }
  total.Store(result);
}

// The single argument of integer, float and abs, checked as a number; false
// after an argument error.
bool SingleNumber(const char *name, DATA_VALUE *value) {
  // The count is checked first, so the type check can rely on argument 1 being there.
  if (CheckArgumentCount(name, EXACTLY, 1) == -1)
    return false;
  return CheckArgumentType(name, 1, INTEGER_OR_FLOAT, value) != 0;
}

enum class Extreme { Minimum, Maximum };

// Shared body of min and max. It keeps the best value so far together with its own type, so (max 3
// 2.5) returns the INTEGER 3 and not 3.0.
void ExtremeFunction(DATA_VALUE *result, const char *name, Extreme kind) {
  // Set in advance, so that a wrong count or a failed first argument leaves the INTEGER 0.
  SetIntegerValue(result, 0);
  if (CheckArgumentCount(name, AT_LEAST, 1) == -1)
    return;
  expr *argument = ArgumentExpression(1);
  DATA_VALUE best;
  if (NumericArgument(argument, name, &best, false, 1) == 0)
    return;
  int position = 2;
  for (argument = argument->nextArg; argument != nullptr; argument = argument->nextArg, position++) {
    DATA_VALUE candidate;
    // A later failure ends the search but keeps what was found: (min 4 2) followed by a failed
    // argument still stores 2.
    if (NumericArgument(argument, name, &candidate, false, position) == 0)
      break;
    bool better;
    // Two INTEGERs are compared as such; as soon as one side is a FLOAT, both are compared as
    // doubles. The comparisons are strict, so the earlier argument wins a tie: (max 2 2.0) gives
    // the INTEGER 2.
    if (best.type == INTEGER && candidate.type == INTEGER) {
      int32_t a = ValueToInteger(candidate.value), b = ValueToInteger(best.value);
      better = (kind == Extreme::Minimum) ? a < b : a > b;
    } else {
      double a = AsDouble(candidate), b = AsDouble(best);
      better = (kind == Extreme::Minimum) ? a < b : a > b;
    }
    if (better)
      best = candidate;
  }
  // Only type and value are copied, which is all a single number needs. The range fields of the
  // result are left alone.
  result->type = best.type;
  result->value = best.value;
}

} // namespace

int GetAutoFloatDividend() { return CurrentEngine().mathFunctions.autoFloatDividend; }

// Stores exactly 0 or 1 whatever non-zero value comes in, and returns the setting before the
// change so a caller can put it back.
int SetAutoFloatDividend(int value) {
  int previous = CurrentEngine().mathFunctions.autoFloatDividend;
  CurrentEngine().mathFunctions.autoFloatDividend = (value != 0) ? 1 : 0;
  return previous;
}

void AdditionFunction(DATA_VALUE *result) { AccumulateFunction(result, "+", Accumulate::Add); }

void MultiplicationFunction(DATA_VALUE *result) { AccumulateFunction(result, "*", Accumulate::Multiply); }

// The first argument is the starting total and the others are subtracted from it. (- 10 3 2.5)
// goes from 10 to the INTEGER 7 and then to the FLOAT 4.5. A single argument is returned
// unchanged, not negated.
void SubtractionFunction(DATA_VALUE *result) {
  NumberTotal total;
  int position = 1;
  expr *argument = mathutil::FirstArgument();
  if (TwoArguments(argument)) {
    DATA_VALUE a, b;
    // Same outcome as in the loops below: the failed first argument counts as INTEGER 0 and the
    // second is not evaluated.
    if (!ReadTwoNumbers(argument, "-", &a, &b))
      SetIntegerValue(result, 0);
    else if (a.type == INTEGER && b.type == INTEGER)
      SetIntegerValue(result, mathutil::WrapSubtract(ValueToInteger(a.value), ValueToInteger(b.value)));
    else
      SetFloatValue(result, AsDouble(a) - AsDouble(b));
    return;
  }
  // The first value is stored instead of being subtracted from a seed. If it fails, ReadNumber
  // clears the pointer, the loop below is skipped and the INTEGER 0 is the result.
  if (argument != nullptr) {
    DATA_VALUE value;
    ReadNumber(&argument, "-", &value, false, position);
    if (value.type == INTEGER) {
      total.integerTotal = ValueToInteger(value.value);
    } else {
      total.floatTotal = AsDouble(value);
      total.useFloat = true;
    }
    position++;
  }
  while (argument != nullptr) {
    DATA_VALUE value;
    // Once the total is a FLOAT, later arguments are requested as FLOATs too, so the first branch
    // has no type to test.
    ReadNumber(&argument, "-", &value, total.useFloat, position);
    if (total.useFloat) {
      total.floatTotal -= AsDouble(value);
    } else if (value.type == INTEGER) {
      total.integerTotal = mathutil::WrapSubtract(total.integerTotal, ValueToInteger(value.value));
    } else {
      total.floatTotal = static_cast<double>(total.integerTotal) - AsDouble(value);
      total.useFloat = true;
    }
    position++;
  }
  total.Store(result);
}

// Divides the first argument by each of the others in turn. There is no shortcut for two
// arguments. With the auto-float setting on, (/ 7 2) starts from 7.0 and gives 3.5; with it off,
// two INTEGERs are divided as INTEGERs.
void DivisionFunction(DATA_VALUE *result) {
  NumberTotal total;
  // Both totals start at 1, but the first argument overwrites the one that will be used. The seed
  // is stored only when there is no argument at all.
  total.integerTotal = 1;
  total.floatTotal = 1.0;
  int position = 1;
  expr *argument = mathutil::FirstArgument();
  if (argument != nullptr) {
    DATA_VALUE value;
    // The setting affects the first argument only. Converting the dividend is enough, because a
    // FLOAT total makes the following divisions FLOAT as well.
    ReadNumber(&argument, "/", &value, GetAutoFloatDividend() != 0, position);
    if (value.type == INTEGER) {
      total.integerTotal = ValueToInteger(value.value);
    } else {
      total.floatTotal = AsDouble(value);
      total.useFloat = true;
    }
    position++;
  }
  while (argument != nullptr) {
    DATA_VALUE value;
    ReadNumber(&argument, "/", &value, total.useFloat, position);
    // Tested before dividing, for INTEGER and FLOAT divisors alike. A failed argument arrives as
    // INTEGER 0 and so ends here too.
    if (IsZero(value)) {
      DivideByZero("/");
      // The result is the FLOAT 1.0 even if the total was an INTEGER so far, and the remaining
      // arguments are not read.
      SetFloatValue(result, 1.0);
      return;
    }
    if (total.useFloat) {
      total.floatTotal /= AsDouble(value);
    } else if (value.type == INTEGER) {
      total.integerTotal = mathutil::WrapDivide(total.integerTotal, ValueToInteger(value.value));
    } else {
      total.floatTotal = static_cast<double>(total.integerTotal) / AsDouble(value);
      total.useFloat = true;
    }
    position++;
  }
  total.Store(result);
}

// Converts each argument to an INTEGER before dividing, unlike /, which divides FLOATs as they
// are. (div 20 5 2) goes from 20 to 4 to 2.
long DivFunction() {
  int32_t total = 1;
  int position = 1;
  expr *argument = mathutil::FirstArgument();
  auto asInteger = [](const DATA_VALUE &value) {
    return (value.type == INTEGER) ? ValueToInteger(value.value) : mathutil::FloatToInteger(AsDouble(value));
  };
  if (TwoArguments(argument)) {
    DATA_VALUE a, b;
    // The second argument is not read after this failure. The general path gives the same 0, since
    // its total becomes 0 and its loop is skipped.
    if (mathutil::NumberArgument(argument, "div", &a, false, 1) == 0)
      return 0;
    // A failed second argument is the INTEGER 0: a division by zero.
    mathutil::NumberArgument(argument->nextArg, "div", &b, false, 2);
    int32_t divisor = asInteger(b);
    // The test comes after the conversion, so a FLOAT divisor that is not zero but converts to 0
    // counts as a division by zero.
    if (divisor == 0) {
      DivideByZero("div");
      return 1;
    }
    // Even division can leave the 32-bit range: -2147483648 divided by -1 would be 2147483648.
    // WrapDivide is used here for that reason in place of a plain division.
    return mathutil::WrapDivide(asInteger(a), divisor);
  }
  if (argument != nullptr) {
    DATA_VALUE value;
    ReadNumber(&argument, "div", &value, false, position);
    // A failed first argument gives a total of 0 and a null pointer, so 0 is returned without
    // reading further.
    total = asInteger(value);
    position++;
  }
  while (argument != nullptr) {
    DATA_VALUE value;
    ReadNumber(&argument, "div", &value, false, position);
    int32_t divisor = asInteger(value);
    if (divisor == 0) {
      DivideByZero("div");
      return 1;
    }
    total = mathutil::WrapDivide(total, divisor);
    position++;
  }
  return total;
}

// Only the symbol FALSE switches the setting off. Any other value switches it on, including the
// number 0.
int SetAutoFloatDividendCommand() {
  // Read before the change, because the old setting is the answer both after a wrong count and
  // after a successful update.
  int previous = GetAutoFloatDividend();
  if (CheckArgumentCount("set-auto-float-dividend", EXACTLY, 1) == -1)
    return previous;
  DATA_VALUE value;
  RtnUnknown(1, &value);
  SetAutoFloatDividend((value.type == SYMBOL && value.value == FalseSymbol()) ? 0 : 1);
  return previous;
}

int GetAutoFloatDividendCommand() {
  // A wrong count is reported; the setting is still the answer.
  static_cast<void>(CheckArgumentCount("get-auto-float-dividend", EXACTLY, 0));
  return GetAutoFloatDividend();
}

// An INTEGER passes through unchanged and a FLOAT is converted by FloatToInteger. After an
// argument error the answer is 0.
long IntegerFunction() {
  DATA_VALUE value;
  if (!SingleNumber("integer", &value))
    return 0;
  if (value.type == INTEGER)
    return ValueToInteger(value.value);
  return mathutil::FloatToInteger(ValueToDouble(value.value));
}

double FloatFunction() {
  DATA_VALUE value;
  if (!SingleNumber("float", &value))
    return 0.0;
  return AsDouble(value);
}

// Keeps the type of its argument: an INTEGER gives an INTEGER and a FLOAT gives a FLOAT. The
// INTEGER 0 stored first is what remains after an argument error.
void AbsFunction(DATA_VALUE *result) {
  SetIntegerValue(result, 0);
  DATA_VALUE value;
  if (!SingleNumber("abs", &value))
    return;
  if (value.type == INTEGER) {
    int32_t number = ValueToInteger(value.value);
    // Negation goes through WrapNegate because -2147483648 has no positive counterpart in 32 bits.
    SetIntegerValue(result, number < 0 ? mathutil::WrapNegate(number) : number);
  } else {
    SetFloatValue(result, std::fabs(ValueToDouble(value.value)));
  }
}

void MinFunction(DATA_VALUE *result) { ExtremeFunction(result, "min", Extreme::Minimum); }

void MaxFunction(DATA_VALUE *result) { ExtremeFunction(result, "max", Extreme::Maximum); }

// clang-format off
const FunctionRow kBasicMathRows[] = {
  {.name = "+",                       .returns = 'n', .routine = AsRoutine(AdditionFunction),            .impl = "AdditionFunction",            .restrictions = "2*n"},
  {.name = "*",                       .returns = 'n', .routine = AsRoutine(MultiplicationFunction),      .impl = "MultiplicationFunction",      .restrictions = "2*n"},
  {.name = "-",                       .returns = 'n', .routine = AsRoutine(SubtractionFunction),         .impl = "SubtractionFunction",         .restrictions = "2*n"},
  {.name = "/",                       .returns = 'n', .routine = AsRoutine(DivisionFunction),            .impl = "DivisionFunction",            .restrictions = "2*n"},
  {.name = "div",                     .returns = 'l', .routine = AsRoutine(DivFunction),                 .impl = "DivFunction",                 .restrictions = "2*n"},
  {.name = "set-auto-float-dividend", .returns = 'b', .routine = AsRoutine(SetAutoFloatDividendCommand), .impl = "SetAutoFloatDividendCommand", .restrictions = "11"},
  {.name = "get-auto-float-dividend", .returns = 'b', .routine = AsRoutine(GetAutoFloatDividendCommand), .impl = "GetAutoFloatDividendCommand", .restrictions = "00"},
  {.name = "integer",                 .returns = 'l', .routine = AsRoutine(IntegerFunction),             .impl = "IntegerFunction",             .restrictions = "11n"},
  {.name = "float",                   .returns = 'd', .routine = AsRoutine(FloatFunction),               .impl = "FloatFunction",               .restrictions = "11n"},
  {.name = "abs",                     .returns = 'n', .routine = AsRoutine(AbsFunction),                 .impl = "AbsFunction",                 .restrictions = "11n"},
  {.name = "min",                     .returns = 'n', .routine = AsRoutine(MinFunction),                 .impl = "MinFunction",                 .restrictions = "2*n"},
  {.name = "max",                     .returns = 'n', .routine = AsRoutine(MaxFunction),                 .impl = "MaxFunction",                 .restrictions = "2*n"},
};
// clang-format on

void RegisterBasicMathFunctions() { RegisterFunctionRows(kBasicMathRows); }

// One entry point for the three function tables. The basic and extended rows come from this
// program's math files, and the predicates are registered between them.
void RegisterMathAndPredicateFunctions() {
  RegisterBasicMathFunctions();
  RegisterPredicateFunctions();
  RegisterExtendedMathFunctions();
}
