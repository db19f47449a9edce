// Extended mathematics: trigonometric and hyperbolic functions and their
// inverses, exp, the logarithms, sqrt, **, mod, pi, round and the angle
// conversions, with their domain and singularity checks.
#include <cmath>
#include <cstdint>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "functions/mathfun.h"
#include "functions/mathutil.h"

using mathutil::AsDouble;

namespace {

constexpr double kPi = 3.141592653589793;
// The limit of atan(1/x) as x approaches 0 from above, which AcotFunction returns near zero.
constexpr double kHalfPi = 1.5707963267948966;
// cos or sin closer to zero than this counts as the asymptote.
constexpr double kSmallestAllowed = 1e-15;
// Arguments this close to zero overflow csch and coth and give acot pi/2.
constexpr double kOverflowRange = 1e-25;

// Prints one message from three pieces, then halts execution and marks the evaluation as failed.
// The three wrappers below differ only in number and wording.
void MathError(int number, const char *before, const char *name, const char *after) {
  PrintErrorTag(Tag::EMATHFUN, number, false);
  RouterPrint(WERROR, before);
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, after);
  SetHaltExecution(1);
  SetEvaluationError(1);
}

// Returns 0.0 so that a function can report and leave in one return statement. The caller's result
// is then a plain 0.0, and only the flags set by MathError tell it from a real zero.
double DomainError(const char *name) {
  MathError(1, "Domain error for ", name, " function.\n");
  return 0.0;
}

// Used where the argument lies so close to a pole that the result would be out of reach, and for
// the logarithm of zero.
double ArgumentOverflow(const char *name) {
  MathError(2, "Argument overflow for ", name, " function.\n");
  return 0.0;
}

// Used for tan, sec, csc and cot near an asymptote, and for csch and coth at exactly zero.
double Singularity(const char *name) {
  MathError(3, "Singularity at asymptote in ", name, " function.\n");
  return 0.0;
}

// The one argument of an extended function as a FLOAT; false after an
// argument error.
bool SingleFloat(const char *name, double *number) {
  // Writes *number only on success. Callers leave their variable uninitialized and must return
  // without reading it when this gives false.
  if (CheckArgumentCount(name, EXACTLY, 1) == -1)
    return false;
  DATA_VALUE value;
  if (CheckArgumentType(name, 1, FLOAT, &value) == 0)
    return false;
  *number = AsDouble(value);
  return true;
}

// Excludes the limits themselves, while WithinRange includes them. Both are false for NaN, which
// therefore passes on to the calculation.
bool NearZero(double x, double range) { return x > -range && x < range; }
bool WithinRange(double x, double range) { return x >= -range && x <= range; }

} // namespace

// Follows the pattern of the functions below: an argument error gives 0.0, otherwise the library
// result is returned. Angles are in radians.
double CosFunction() {
  double x;
  if (!SingleFloat("cos", &x))
    return 0.0;
  return std::cos(x);
}

double SinFunction() {
  double x;
  if (!SingleFloat("sin", &x))
    return 0.0;
  return std::sin(x);
}

// The double nearest pi/2 has a cosine of about 6e-17, not 0. The range test catches it, where a
// test for exact zero would let a quotient of about 1.6e16 through.
double TanFunction() {
  double x;
  if (!SingleFloat("tan", &x))
    return 0.0;
  double c = std::cos(x);
  if (NearZero(c, kSmallestAllowed))
    return Singularity("tan");
  return std::sin(x) / c;
}

// Shares its asymptotes with tan, since both divide by the cosine.
double SecFunction() {
  double x;
  if (!SingleFloat("sec", &x))
    return 0.0;
  double c = std::cos(x);
  if (NearZero(c, kSmallestAllowed))
    return Singularity("sec");
  return 1.0 / c;
}

// The singular points are the multiples of pi. At 0 the sine is exactly 0, and at the double
// nearest pi it is about 1.2e-16, which the range test also catches.
double CscFunction() {
  double x;
  if (!SingleFloat("csc", &x))
    return 0.0;
  double s = std::sin(x);
  if (NearZero(s, kSmallestAllowed))
    return Singularity("csc");
  return 1.0 / s;
}

// Computed as cosine over sine, so that an argument near pi/2 gives a value near 0 directly. Going
// through the tangent would meet its asymptote there.
double CotFunction() {
  double x;
  if (!SingleFloat("cot", &x))
    return 0.0;
  double s = std::sin(x);
  if (NearZero(s, kSmallestAllowed))
    return Singularity("cot");
  return std::cos(x) / s;
}

// Defined from -1 to 1, both ends included. The test is written as two rejections, so a NaN
// argument is not reported and comes back as NaN.
double AcosFunction() {
  double x;
  if (!SingleFloat("acos", &x))
    return 0.0;
  if (x > 1.0 || x < -1.0)
    return DomainError("acos");
  return std::acos(x);
}

// Same domain as acos; results lie between -pi/2 and pi/2.
double AsinFunction() {
  double x;
  if (!SingleFloat("asin", &x))
    return 0.0;
  if (x > 1.0 || x < -1.0)
    return DomainError("asin");
  return std::asin(x);
}

// Defined for any real number, so there is no domain check.
double AtanFunction() {
  double x;
  if (!SingleFloat("atan", &x))
    return 0.0;
  return std::atan(x);
}

// Uses asec x = acos(1/x). Rejecting everything strictly between -1 and 1 keeps 1/x within the
// domain of acos and also rules out a division by zero. For 2 it computes acos 0.5, about 1.047.
double AsecFunction() {
  double x;
  if (!SingleFloat("asec", &x))
    return 0.0;
  if (x < 1.0 && x > -1.0)
    return DomainError("asec");
  return std::acos(1.0 / x);
}

// Uses acsc x = asin(1/x) with the same domain as asec. For 2 it computes asin 0.5, about 0.524.
double AcscFunction() {
  double x;
  if (!SingleFloat("acsc", &x))
    return 0.0;
  if (x < 1.0 && x > -1.0)
    return DomainError("acsc");
  return std::asin(1.0 / x);
}

// Negative arguments give negative results, so acot of -1 is about -0.785 and not 2.356. Within
// 1e-25 of zero the answer is pi/2 for either sign, which also avoids dividing by zero.
double AcotFunction() {
  double x;
  if (!SingleFloat("acot", &x))
    return 0.0;
  if (WithinRange(x, kOverflowRange))
    return kHalfPi;
  return std::atan(1.0 / x);
}

double CoshFunction() {
  double x;
  if (!SingleFloat("cosh", &x))
    return 0.0;
  return std::cosh(x);
}

double SinhFunction() {
  double x;
  if (!SingleFloat("sinh", &x))
    return 0.0;
  return std::sinh(x);
}

double TanhFunction() {
  double x;
  if (!SingleFloat("tanh", &x))
    return 0.0;
  return std::tanh(x);
}

// cosh is at least 1 for real arguments, so the division needs no check against zero.
double SechFunction() {
  double x;
  if (!SingleFloat("sech", &x))
    return 0.0;
  return 1.0 / std::cosh(x);
}

// The exact zero must be tested first, because the range test would accept it as well. So 0 is
// reported as a singularity and 1e-26 as an argument overflow.
double CschFunction() {
  double x;
  if (!SingleFloat("csch", &x))
    return 0.0;
  if (x == 0.0)
    return Singularity("csch");
  if (WithinRange(x, kOverflowRange))
    return ArgumentOverflow("csch");
  return 1.0 / std::sinh(x);
}

// Same two checks in the same order as csch, since tanh is also zero at 0.
double CothFunction() {
  double x;
  if (!SingleFloat("coth", &x))
    return 0.0;
  if (x == 0.0)
    return Singularity("coth");
  if (WithinRange(x, kOverflowRange))
    return ArgumentOverflow("coth");
  return 1.0 / std::tanh(x);
}

// Uses acosh x = ln(x + sqrt(x*x - 1)). The domain check keeps the root real. For 1.25 the root is
// 0.75, the sum is 2 and the result is about 0.693.
double AcoshFunction() {
  double x;
  if (!SingleFloat("acosh", &x))
    return 0.0;
  if (x < 1.0)
    return DomainError("acosh");
  return std::log(x + std::sqrt(x * x - 1.0));
}

// Uses asinh x = ln(x + sqrt(x*x + 1)). The value under the root is at least 1, so no domain check
// is needed. For 0.75 the root is 1.25 and the result is ln 2, about 0.693.
double AsinhFunction() {
  double x;
  if (!SingleFloat("asinh", &x))
    return 0.0;
  return std::log(x + std::sqrt(x * x + 1.0));
}

// The ends -1 and 1 are excluded, because there the numerator or the denominator of the quotient
// is zero. For 0.5 the quotient is 3 and the result is about 0.549.
double AtanhFunction() {
  double x;
  if (!SingleFloat("atanh", &x))
    return 0.0;
  if (x >= 1.0 || x <= -1.0)
    return DomainError("atanh");
  return 0.5 * std::log((1.0 + x) / (1.0 - x));
}

// The acosh formula applied to 1/x. The allowed range, above 0 up to and including 1, makes r at
// least 1, so the root stays real. For 0.8, r is 1.25 and the result is about 0.693.
double AsechFunction() {
  double x;
  if (!SingleFloat("asech", &x))
    return 0.0;
  if (x > 1.0 || x <= 0.0)
    return DomainError("asech");
  double r = 1.0 / x;
  return std::log(r + std::sqrt(r * r - 1.0));
}

// The asinh formula applied to 1/x, so only zero has to be refused. It is reported as a domain
// error here, while csch reports a singularity.
double AcschFunction() {
  double x;
  if (!SingleFloat("acsch", &x))
    return 0.0;
  if (x == 0.0)
    return DomainError("acsch");
  double r = 1.0 / x;
  return std::log(r + std::sqrt(r * r + 1.0));
}

// The counterpart of atanh for arguments beyond -1 and 1; the ends are refused because a factor of
// the quotient is zero there. For 3 the quotient is 4 / 2 and the result is about 0.347.
double AcothFunction() {
  double x;
  if (!SingleFloat("acoth", &x))
    return 0.0;
  if (x <= 1.0 && x >= -1.0)
    return DomainError("acoth");
  return 0.5 * std::log((x + 1.0) / (x - 1.0));
}

double ExpFunction() {
  double x;
  if (!SingleFloat("exp", &x))
    return 0.0;
  return std::exp(x);
}

// Separates two failures: a negative argument is outside the domain, while zero is reported as an
// overflow because the logarithm falls without limit there.
double LogFunction() {
  double x;
  if (!SingleFloat("log", &x))
    return 0.0;
  if (x < 0.0)
    return DomainError("log");
  if (x == 0.0)
    return ArgumentOverflow("log");
  return std::log(x);
}

// Same checks as log, with base 10: 1000 gives 3.
double Log10Function() {
  double x;
  if (!SingleFloat("log10", &x))
    return 0.0;
  if (x < 0.0)
    return DomainError("log10");
  if (x == 0.0)
    return ArgumentOverflow("log10");
  return std::log10(x);
}

// Zero is allowed and gives 0; only negative arguments are refused.
double SqrtFunction() {
  double x;
  if (!SingleFloat("sqrt", &x))
    return 0.0;
  if (x < 0.0)
    return DomainError("sqrt");
  return std::sqrt(x);
}

// Both arguments are taken as FLOATs, so the result is a FLOAT even for whole numbers: (** 2 3)
// gives 8.0.
double PowFunction() {
  if (CheckArgumentCount("**", EXACTLY, 2) == -1)
    return 0.0;
  DATA_VALUE base, exponent;
  if (CheckArgumentType("**", 1, FLOAT, &base) == 0)
    return 0.0;
  if (CheckArgumentType("**", 2, FLOAT, &exponent) == 0)
    return 0.0;
  double x = AsDouble(base), y = AsDouble(exponent);
  // Zero may only be raised to a positive power, so (** 0 0) is an error although std::pow would
  // return 1. A negative base needs a whole exponent: -8 to the power 2 is 64, while -8 to the
  // power 0.5 is refused.
  if ((x == 0.0 && y <= 0.0) || (x < 0.0 && std::trunc(y) != y))
    return DomainError("**");
  return std::pow(x, y);
}

void ModFunction(DATA_VALUE *result) {
  // Every early return leaves the INTEGER 0.
  expr *first = mathutil::FirstArgument();
  // The argument chain is inspected directly, and CheckArgumentCount is called only when there are
  // not exactly two. With two arguments, first and its successor are known to be non-null for the
  // reads below.
  if ((first == nullptr || first->nextArg == nullptr || first->nextArg->nextArg != nullptr) &&
      CheckArgumentCount("mod", EXACTLY, 2) == -1) {
    mathutil::SetIntegerValue(result, 0);
    return;
  }
  DATA_VALUE a, b;
  // The second argument is not read after the first has failed. Unlike in the loops of + and *, a
  // failed argument is not used as a 0.
  if (mathutil::NumberArgument(first, "mod", &a, false, 1) == 0 ||
      mathutil::NumberArgument(first->nextArg, "mod", &b, false, 2) == 0) {
    mathutil::SetIntegerValue(result, 0);
    return;
  }
  // Must come before both remainder branches, since each of them divides by b.
  if (mathutil::IsZero(b)) {
    ReportDivideByZero("mod");
    SetEvaluationError(1);
    mathutil::SetIntegerValue(result, 0);
    return;
  }
  // The result is an INTEGER only if both arguments are. One FLOAT is enough to take the path
  // below.
  if (a.type == INTEGER && b.type == INTEGER) {
    mathutil::SetIntegerValue(result, mathutil::WrapRemainder(ValueToInteger(a.value), ValueToInteger(b.value)));
    return;
  }
  // The quotient is cut toward zero, so the result has the sign of the dividend. For 7.5 and 2 it
  // is 3.75, cut to 3, leaving 7.5 - 6 = 1.5; for -7.5 and 2 the result is -1.5.
  double x = AsDouble(a), y = AsDouble(b);
  // a - trunc(a/b)*b; when the product overflows (a huge quotient) or is not a number (an infinite divisor)
  // that formula yields an infinity or NaN for finite operands, so the exact remainder is taken instead.
  double product = std::trunc(x / y) * y;
  // With 5.0 and an infinite divisor the quotient is 0 and the product 0 times infinity is NaN, so
  // fmod is used and returns 5.0.
  mathutil::SetFloatValue(result, std::isfinite(product) ? x - product : std::fmod(x, y));
}

double PiFunction() {
  // A wrong count is reported; the constant is still the answer.
  static_cast<void>(CheckArgumentCount("pi", EXACTLY, 0));
  return std::acos(-1.0);
}

// Multiplies by pi before dividing by 180: 90 degrees give about 1.5708.
double DegRadFunction() {
  double x;
  if (!SingleFloat("deg-rad", &x))
    return 0.0;
  return x * kPi / 180.0;
}

// The reverse of deg-rad: pi radians give 180 degrees.
double RadDegFunction() {
  double x;
  if (!SingleFloat("rad-deg", &x))
    return 0.0;
  return x * 180.0 / kPi;
}

// A full circle has 400 grads or 360 degrees, so one grad is 0.9 degrees and 90 degrees become 100
// grads.
double DegGradFunction() {
  double x;
  if (!SingleFloat("deg-grad", &x))
    return 0.0;
  return x / 0.9;
}

// The reverse of deg-grad: 100 grads become 90 degrees.
double GradDegFunction() {
  double x;
  if (!SingleFloat("grad-deg", &x))
    return 0.0;
  return x * 0.9;
}

// An INTEGER is returned as it is. For a FLOAT, one half is subtracted and the result rounded up:
// 2.6 gives ceil(2.1) = 3, 2.5 gives ceil(2.0) = 2 and -2.5 gives ceil(-3.0) = -3. An argument
// error gives 0.
long RoundFunction() {
  if (CheckArgumentCount("round", EXACTLY, 1) == -1)
    return 0;
  DATA_VALUE value;
  if (CheckArgumentType("round", 1, INTEGER_OR_FLOAT, &value) == 0)
    return 0;
  if (value.type == INTEGER)
    return ValueToInteger(value.value);
  // Halves go toward negative infinity.
  return mathutil::FloatToInteger(std::ceil(ValueToDouble(value.value) - 0.5));
}

// clang-format off
const FunctionRow kExtendedMathRows[] = {
  {.name = "cos",      .returns = 'd', .routine = AsRoutine(CosFunction),     .impl = "CosFunction",     .restrictions = "11n"},
  {.name = "sin",      .returns = 'd', .routine = AsRoutine(SinFunction),     .impl = "SinFunction",     .restrictions = "11n"},
  {.name = "tan",      .returns = 'd', .routine = AsRoutine(TanFunction),     .impl = "TanFunction",     .restrictions = "11n"},
  {.name = "sec",      .returns = 'd', .routine = AsRoutine(SecFunction),     .impl = "SecFunction",     .restrictions = "11n"},
  {.name = "csc",      .returns = 'd', .routine = AsRoutine(CscFunction),     .impl = "CscFunction",     .restrictions = "11n"},
  {.name = "cot",      .returns = 'd', .routine = AsRoutine(CotFunction),     .impl = "CotFunction",     .restrictions = "11n"},
  {.name = "acos",     .returns = 'd', .routine = AsRoutine(AcosFunction),    .impl = "AcosFunction",    .restrictions = "11n"},
  {.name = "asin",     .returns = 'd', .routine = AsRoutine(AsinFunction),    .impl = "AsinFunction",    .restrictions = "11n"},
  {.name = "atan",     .returns = 'd', .routine = AsRoutine(AtanFunction),    .impl = "AtanFunction",    .restrictions = "11n"},
  {.name = "asec",     .returns = 'd', .routine = AsRoutine(AsecFunction),    .impl = "AsecFunction",    .restrictions = "11n"},
  {.name = "acsc",     .returns = 'd', .routine = AsRoutine(AcscFunction),    .impl = "AcscFunction",    .restrictions = "11n"},
  {.name = "acot",     .returns = 'd', .routine = AsRoutine(AcotFunction),    .impl = "AcotFunction",    .restrictions = "11n"},
  {.name = "cosh",     .returns = 'd', .routine = AsRoutine(CoshFunction),    .impl = "CoshFunction",    .restrictions = "11n"},
  {.name = "sinh",     .returns = 'd', .routine = AsRoutine(SinhFunction),    .impl = "SinhFunction",    .restrictions = "11n"},
  {.name = "tanh",     .returns = 'd', .routine = AsRoutine(TanhFunction),    .impl = "TanhFunction",    .restrictions = "11n"},
  {.name = "sech",     .returns = 'd', .routine = AsRoutine(SechFunction),    .impl = "SechFunction",    .restrictions = "11n"},
  {.name = "csch",     .returns = 'd', .routine = AsRoutine(CschFunction),    .impl = "CschFunction",    .restrictions = "11n"},
  {.name = "coth",     .returns = 'd', .routine = AsRoutine(CothFunction),    .impl = "CothFunction",    .restrictions = "11n"},
  {.name = "acosh",    .returns = 'd', .routine = AsRoutine(AcoshFunction),   .impl = "AcoshFunction",   .restrictions = "11n"},
  {.name = "asinh",    .returns = 'd', .routine = AsRoutine(AsinhFunction),   .impl = "AsinhFunction",   .restrictions = "11n"},
  {.name = "atanh",    .returns = 'd', .routine = AsRoutine(AtanhFunction),   .impl = "AtanhFunction",   .restrictions = "11n"},
  {.name = "asech",    .returns = 'd', .routine = AsRoutine(AsechFunction),   .impl = "AsechFunction",   .restrictions = "11n"},
  {.name = "acsch",    .returns = 'd', .routine = AsRoutine(AcschFunction),   .impl = "AcschFunction",   .restrictions = "11n"},
  {.name = "acoth",    .returns = 'd', .routine = AsRoutine(AcothFunction),   .impl = "AcothFunction",   .restrictions = "11n"},
  {.name = "exp",      .returns = 'd', .routine = AsRoutine(ExpFunction),     .impl = "ExpFunction",     .restrictions = "11n"},
  {.name = "log",      .returns = 'd', .routine = AsRoutine(LogFunction),     .impl = "LogFunction",     .restrictions = "11n"},
  {.name = "log10",    .returns = 'd', .routine = AsRoutine(Log10Function),   .impl = "Log10Function",   .restrictions = "11n"},
  {.name = "sqrt",     .returns = 'd', .routine = AsRoutine(SqrtFunction),    .impl = "SqrtFunction",    .restrictions = "11n"},
  {.name = "**",       .returns = 'd', .routine = AsRoutine(PowFunction),     .impl = "PowFunction",     .restrictions = "22n"},
  {.name = "mod",      .returns = 'n', .routine = AsRoutine(ModFunction),     .impl = "ModFunction",     .restrictions = "22n"},
  {.name = "pi",       .returns = 'd', .routine = AsRoutine(PiFunction),      .impl = "PiFunction",      .restrictions = "00"},
  {.name = "deg-rad",  .returns = 'd', .routine = AsRoutine(DegRadFunction),  .impl = "DegRadFunction",  .restrictions = "11n"},
  {.name = "rad-deg",  .returns = 'd', .routine = AsRoutine(RadDegFunction),  .impl = "RadDegFunction",  .restrictions = "11n"},
  {.name = "deg-grad", .returns = 'd', .routine = AsRoutine(DegGradFunction), .impl = "DegGradFunction", .restrictions = "11n"},
  {.name = "grad-deg", .returns = 'd', .routine = AsRoutine(GradDegFunction), .impl = "GradDegFunction", .restrictions = "11n"},
  {.name = "round",    .returns = 'l', .routine = AsRoutine(RoundFunction),   .impl = "RoundFunction",   .restrictions = "11n"},
};
// clang-format on

void RegisterExtendedMathFunctions() { RegisterFunctionRows(kExtendedMathRows); }
