// Predicates: the boolean connectives, identity equality, the type
// predicates, the numeric comparisons, oddp and evenp.
#include <cstdint>

#include "core/engine.h"
#include "functions/mathfun.h"
#include "functions/mathutil.h"

using mathutil::AsDouble;
using mathutil::CallName;

namespace {

// FALSE is recognised by type and by the identity of its value pointer, so a STRING containing the
// text FALSE, the number 0 and an empty multifield are not false to the connectives.
bool IsFalseSymbol(const DATA_VALUE &value) { return value.type == SYMBOL && value.value == CurrentFalseSymbol(); }

// Identity of two values: the same type and the same atom, or equal
// multifield ranges.
bool SameValue(const DATA_VALUE &a, const DATA_VALUE &b) {
  // The type is tested before the value, so the INTEGER 3 and the FLOAT 3.0 are different to eq
  // although the = comparison finds them equal.
  if (a.type != b.type)
    return false;
  // A multifield value is a range within a segment, so comparing the value pointers would not do;
  // the fields of both ranges have to be compared.
  if (a.type == MULTIFIELD)
    return RangesEqual(&a, &b) != 0;
  // For the other types this is a pointer comparison, not a comparison of contents. It relies on
  // equal values sharing one atom.
  return a.value == b.value;
}

// Selects which answer of SameValue lets IdentityTest go on to the next argument.
enum class Identity { Eq, Neq };

// Shared by eq and neq: the first argument is evaluated once and each later one is compared with
// it, never with its neighbour. Hence (neq 1 2 2) holds, because neither 2 equals the 1, and the
// two equal later arguments do not matter. Without arguments the result is false.
int IdentityTest(Identity kind) {
  expr *argument = ArgumentExpression(1);
  if (argument == nullptr)
    return 0;
  DATA_VALUE first;
  EvaluateExpression(argument, &first);
  for (argument = argument->nextArg; argument != nullptr; argument = argument->nextArg) {
    DATA_VALUE other;
    EvaluateExpression(argument, &other);
    // Both sides are booleans. For Eq the right side is true, so the first different value ends
    // the test; for Neq it is false, so the first identical value ends it. With (eq a a b) the
    // second a passes and b returns 0. Arguments after the deciding one are not evaluated.
    if (SameValue(first, other) != (kind == Identity::Eq))
      return 0;
  }
  return 1;
}

// The one argument of a type predicate; false after a count error.
bool TypePredicateArgument(const char *fallbackName, DATA_VALUE *value) {
  // CallName is consulted because some of these routines are registered under two names, such as
  // symbolp and wordp, and the count error should be able to name the one in use.
  if (CheckArgumentCount(CallName(fallbackName), EXACTLY, 1) == -1)
    return false;
  // The value is fetched without a type requirement, since a predicate has to answer false for a
  // wrong type and not report it as an error.
  RtnUnknown(1, value);
  return true;
}

// The relation ChainComparison requires between each argument and the one after it.
enum class Order { Less, LessOrEqual, Greater, GreaterOrEqual };

// One template serves integer and floating operands, so PairHolds can pick the operand type
// without repeating the switch.
template <typename T> bool Holds(Order relation, T a, T b) {
  switch (relation) {
  case Order::Less:
    return a < b;
  case Order::LessOrEqual:
    return a <= b;
  case Order::Greater:
    return a > b;
  case Order::GreaterOrEqual:
    return a >= b;
  }
  // Reached only if the relation holds a value outside the four enumerators.
  return false;
}

// Two INTEGER operands are compared as integers; as soon as one is a FLOAT, both are compared as
// doubles. So 2 against 2.5 becomes 2.0 < 2.5. A NaN operand makes each of the four relations
// false.
bool PairHolds(Order relation, const DATA_VALUE &a, const DATA_VALUE &b) {
  if (a.type == INTEGER && b.type == INTEGER)
    return Holds(relation, ValueToInteger(a.value), ValueToInteger(b.value));
  return Holds(relation, AsDouble(a), AsDouble(b));
}

// Follows the same promotion rule as PairHolds, so 3 and 3.0 are equal here, unlike in SameValue.
// The floating comparison is exact and applies no tolerance.
bool NumbersEqual(const DATA_VALUE &a, const DATA_VALUE &b) {
  if (a.type == INTEGER && b.type == INTEGER)
    return ValueToInteger(a.value) == ValueToInteger(b.value);
  return AsDouble(a) == AsDouble(b);
}

// Every adjacent pair must satisfy the relation.
[[gnu::always_inline]] inline int ChainComparison(const char *name, Order relation) {
  expr *argument = mathutil::FirstArgument();
  // With no arguments there is no pair that could break the relation, so the result is true. A
  // single numeric argument also gives true, because the loop below never runs.
  if (argument == nullptr)
    return 1;
  int position = 1;
  DATA_VALUE previous;
  // An argument that fails the number check makes the whole comparison false, just as a relation
  // that does not hold; callers cannot tell the two apart from the returned value.
  if (mathutil::NumberArgument(argument, name, &previous, false, position) == 0)
    return 0;
  for (argument = argument->nextArg; argument != nullptr; argument = argument->nextArg) {
    position++;
    DATA_VALUE current;
    if (mathutil::NumberArgument(argument, name, &current, false, position) == 0)
      return 0;
    // The first failing pair decides. In (< 1 5 3 x) the pair 1, 5 passes, 5, 3 fails, and x is
    // never fetched, so neither its side effects nor its type errors occur.
    if (!PairHolds(relation, previous, current))
      return 0;
    // The window moves on by one argument. Without this step each argument would be compared with
    // the first, and (< 1 5 3) would wrongly hold.
    previous = current;
  }
  return 1;
}

// Every argument after the first compared with the first: all equal (=)
// or none equal (<>).
[[gnu::always_inline]] inline int EqualityComparison(const char *name, bool wantEqual) {
  expr *argument = mathutil::FirstArgument();
  if (argument == nullptr)
    return 1;
  int position = 1;
  // This value stays fixed for the whole loop, in contrast to the moving previous value of
  // ChainComparison.
  DATA_VALUE first;
  if (mathutil::NumberArgument(argument, name, &first, false, position) == 0)
    return 0;
  for (argument = argument->nextArg; argument != nullptr; argument = argument->nextArg) {
    position++;
    DATA_VALUE current;
    if (mathutil::NumberArgument(argument, name, &current, false, position) == 0)
      return 0;
    // With wantEqual true the first unequal number ends the test, with false the first equal one
    // does. (<> 1 2 2) is therefore true: both later numbers differ from 1, and they are not
    // compared with each other.
    if (NumbersEqual(first, current) != wantEqual)
      return 0;
  }
  return 1;
}

// The argument of oddp and evenp as an INTEGER (a FLOAT is truncated by the
// type check); false after an argument error.
bool ParityArgument(const char *name, int32_t *number) {
  // The count is checked before the argument is fetched, and on either failure the number is left
  // unset, so callers must not read it after a false return.
  if (CheckArgumentCount(name, EXACTLY, 1) == -1)
    return false;
  DATA_VALUE value;
  if (CheckArgumentType(name, 1, INTEGER, &value) == 0)
    return false;
  *number = (value.type == INTEGER) ? ValueToInteger(value.value) : mathutil::FloatToInteger(AsDouble(value));
  return true;
}

} // namespace

// The routines live in their own namespace: the evaluator's accessor of the
// cached "and" definition already holds the global name AndFunction.
namespace predicates {

// Only the symbol FALSE gives true; any other value counts as true and gives false. An evaluation
// error also gives false, so a false result does not prove that the argument was true.
int NotFunction() {
  expr *argument = ArgumentExpression(1);
  if (argument == nullptr)
    return 0;
  DATA_VALUE value;
  if (EvaluateExpression(argument, &value) != 0)
    return 0;
  return IsFalseSymbol(value) ? 1 : 0;
}

// Arguments are evaluated from left to right and the first FALSE stops the loop, so later
// arguments can rely on conditions tested by earlier ones. An evaluation error stops it as well
// and gives false. With no arguments the result is true.
int AndFunction() {
  for (expr *argument = ArgumentExpression(1); argument != nullptr; argument = argument->nextArg) {
    DATA_VALUE value;
    if (EvaluateExpression(argument, &value) != 0)
      return 0;
    if (IsFalseSymbol(value))
      return 0;
  }
  return 1;
}

// The counterpart of AndFunction: the first value other than FALSE stops the evaluation with true,
// and no arguments give false. An evaluation error returns false at once, even if a later argument
// would have been true.
int OrFunction() {
  for (expr *argument = ArgumentExpression(1); argument != nullptr; argument = argument->nextArg) {
    DATA_VALUE value;
    if (EvaluateExpression(argument, &value) != 0)
      return 0;
    if (!IsFalseSymbol(value))
      return 1;
  }
  return 0;
}

int EqFunction() { return IdentityTest(Identity::Eq); }

int NeqFunction() { return IdentityTest(Identity::Neq); }

int StringpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("stringp", &value))
    return 0;
  return value.type == STRING;
}

// Registered as both symbolp and wordp; the literal passed here is only the fallback for CallName.
int SymbolpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("symbolp", &value))
    return 0;
  return value.type == SYMBOL;
}

int LexemepFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("lexemep", &value))
    return 0;
  return value.type == SYMBOL || value.type == STRING;
}

// Tests the type of the value only: a STRING with the text 12 is not converted and gives false.
int NumberpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("numberp", &value))
    return 0;
  return value.type == INTEGER || value.type == FLOAT;
}

int FloatpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("floatp", &value))
    return 0;
  return value.type == FLOAT;
}

int IntegerpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("integerp", &value))
    return 0;
  return value.type == INTEGER;
}

// Serves multifieldp and sequencep. An empty multifield still has the type MULTIFIELD and gives
// true.
int MultifieldpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("multifieldp", &value))
    return 0;
  return value.type == MULTIFIELD;
}

int PointerpFunction() {
  DATA_VALUE value;
  if (!TypePredicateArgument("pointerp", &value))
    return 0;
  return value.type == EXTERNAL_ADDRESS;
}

int LessThanOrEqualFunction() { return ChainComparison("<=", Order::LessOrEqual); }

int GreaterThanOrEqualFunction() { return ChainComparison(">=", Order::GreaterOrEqual); }

int LessThanFunction() { return ChainComparison("<", Order::Less); }

int GreaterThanFunction() { return ChainComparison(">", Order::Greater); }

int NumericEqualFunction() { return EqualityComparison("=", true); }

// This routine is registered under <> and !=, so the name for messages goes through CallName,
// while the other comparisons have a single name and pass it directly.
int NumericNotEqualFunction() { return EqualityComparison(CallName("<>"), false); }

int OddpFunction() {
  int32_t number;
  if (!ParityArgument("oddp", &number))
    return 0;
  // The remainder takes the sign of the number: -3 % 2 is -1. Comparing with 0 and not with 1
  // keeps negative odd numbers odd.
  return (number % 2) != 0;
}

// Not written as the negation of OddpFunction, because both have to return false after an argument
// error.
int EvenpFunction() {
  int32_t number;
  if (!ParityArgument("evenp", &number))
    return 0;
  return (number % 2) == 0;
}

} // namespace predicates

using namespace predicates;

// clang-format off
const FunctionRow kPredicateRows[] = {
  {.name = "eq",          .returns = 'b', .routine = AsRoutine(EqFunction),                 .impl = "EqFunction",                 .restrictions = "2*"},
  {.name = "neq",         .returns = 'b', .routine = AsRoutine(NeqFunction),                .impl = "NeqFunction",                .restrictions = "2*"},
  {.name = "stringp",     .returns = 'b', .routine = AsRoutine(StringpFunction),            .impl = "StringpFunction",            .restrictions = "11"},
  {.name = "symbolp",     .returns = 'b', .routine = AsRoutine(SymbolpFunction),            .impl = "SymbolpFunction",            .restrictions = "11"},
  {.name = "wordp",       .returns = 'b', .routine = AsRoutine(SymbolpFunction),            .impl = "SymbolpFunction",            .restrictions = "11"},
  {.name = "lexemep",     .returns = 'b', .routine = AsRoutine(LexemepFunction),            .impl = "LexemepFunction",            .restrictions = "11"},
  {.name = "numberp",     .returns = 'b', .routine = AsRoutine(NumberpFunction),            .impl = "NumberpFunction",            .restrictions = "11"},
  {.name = "floatp",      .returns = 'b', .routine = AsRoutine(FloatpFunction),             .impl = "FloatpFunction",             .restrictions = "11"},
  {.name = "integerp",    .returns = 'b', .routine = AsRoutine(IntegerpFunction),           .impl = "IntegerpFunction",           .restrictions = "11"},
  {.name = "multifieldp", .returns = 'b', .routine = AsRoutine(MultifieldpFunction),        .impl = "MultifieldpFunction",        .restrictions = "11"},
  {.name = "sequencep",   .returns = 'b', .routine = AsRoutine(MultifieldpFunction),        .impl = "MultifieldpFunction",        .restrictions = "11"},
  {.name = "pointerp",    .returns = 'b', .routine = AsRoutine(PointerpFunction),           .impl = "PointerpFunction",           .restrictions = "11"},
  {.name = "not",         .returns = 'b', .routine = AsRoutine(NotFunction),                .impl = "NotFunction",                .restrictions = "11"},
  {.name = "and",         .returns = 'b', .routine = AsRoutine(predicates::AndFunction),                .impl = "AndFunction",                .restrictions = "2*"},
  {.name = "or",          .returns = 'b', .routine = AsRoutine(OrFunction),                 .impl = "OrFunction",                 .restrictions = "2*"},
  {.name = "<=",          .returns = 'b', .routine = AsRoutine(LessThanOrEqualFunction),    .impl = "LessThanOrEqualFunction",    .restrictions = "2*n"},
  {.name = ">=",          .returns = 'b', .routine = AsRoutine(GreaterThanOrEqualFunction), .impl = "GreaterThanOrEqualFunction", .restrictions = "2*n"},
  {.name = "<",           .returns = 'b', .routine = AsRoutine(LessThanFunction),           .impl = "LessThanFunction",           .restrictions = "2*n"},
  {.name = ">",           .returns = 'b', .routine = AsRoutine(GreaterThanFunction),        .impl = "GreaterThanFunction",        .restrictions = "2*n"},
  {.name = "=",           .returns = 'b', .routine = AsRoutine(NumericEqualFunction),       .impl = "NumericEqualFunction",       .restrictions = "2*n"},
  {.name = "<>",          .returns = 'b', .routine = AsRoutine(NumericNotEqualFunction),    .impl = "NumericNotEqualFunction",    .restrictions = "2*n"},
  {.name = "!=",          .returns = 'b', .routine = AsRoutine(NumericNotEqualFunction),    .impl = "NumericNotEqualFunction",    .restrictions = "2*n"},
  {.name = "oddp",        .returns = 'b', .routine = AsRoutine(OddpFunction),               .impl = "OddpFunction",               .restrictions = "11i"},
  {.name = "evenp",       .returns = 'b', .routine = AsRoutine(EvenpFunction),              .impl = "EvenpFunction",              .restrictions = "11i"},
};
// clang-format on

void RegisterPredicateFunctions() { RegisterFunctionRows(kPredicateRows); }
