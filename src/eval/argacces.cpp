// Argument access for built-in routines: counting, fetching and type
// checking the arguments of the call being evaluated, and the messages
// reported when a call's arguments are wrong.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// Serves built-in routines that read their own arguments from the call expression currently being
// evaluated. ArgumentExpression finds an argument by position, EvaluateArgumentFor evaluates it,
// and the typed accessors and checkers then test or convert the result. Nothing is cached, so
// asking for the same position twice evaluates it twice. Failures print a numbered message, and
// many also set the halt and evaluation error flags, but some helpers leave flagging to the
// caller. Return values such as 1 or 1.0 can be either a failure or a real argument, so callers
// must check the error flag.
expr *CurrentCall() { return CurrentEngine().evaluation.currentExpression; }

// The call name of the function whose arguments are being read.
std::string CallerName() {
  expr *call = CurrentCall();
  // Without a current function call the name is simply empty, so the messages that use it can
  // still be printed.
  if (call == nullptr || call->type != FCALL || call->value == nullptr)
    return "";
  const FunctionDefinition *function = FunctionOf(call);
  if (function->callName == nullptr)
    return "";
  return function->callName->contents;
}

void SetBothFlags() {
  SetHaltExecution(1);
  SetEvaluationError(1);
}

void PrintText(const std::string &text) { RouterPrint(WERROR, text.c_str()); }

void ReportNonExistent(const char *accessor, int position) {
  PrintErrorTag(Tag::ARGACCES, 3, false);
  PrintText(std::string("Function ") + accessor + " received a request from function " + CallerName() +
            " for argument #" + std::to_string(position) + " which is non-existent\n");
}

void ReportWrongAccessorType(const char *accessor, int position, const char *typeWords) {
  PrintErrorTag(Tag::ARGACCES, 6, false);
  PrintText(std::string("Function ") + accessor + " received a request from function " + CallerName() +
            " for argument #" + std::to_string(position) + " which is not of type " + typeWords + "\n");
}

// Evaluates the argument at a position for one of the Rtn accessors;
// false (after the message and both flags) when there is no such argument.
bool EvaluateArgumentFor(const char *accessor, int position, DATA_VALUE *value) {
  expr *argument = ArgumentExpression(position);
  if (argument == nullptr) {
    ReportNonExistent(accessor, position);
    SetBothFlags();
    return false;
  }
  // True only means that the argument exists. An error raised while evaluating it shows up in the
  // evaluation error flag, which callers have to test themselves.
  EvaluateExpression(argument, value);
  return true;
}

// Truncation toward zero that stays defined for floats beyond the 32-bit
// range: those saturate, and NaN gives 0.
int32_t TruncateToInteger(double number) {
  // NaN fails both range comparisons and would reach the cast, so it is handled first. The bounds
  // are checked on the double because casting an out-of-range value is undefined: 3e9 gives
  // 2147483647, while -2.9 gives -2.
  if (std::isnan(number))
    return 0;
  if (number >= 2147483647.0)
    return INT32_MAX;
  if (number <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(number);
}

const char *ExpectedTypeWords(int expectedType) {
  switch (expectedType) {
  case FLOAT:
    return "float";
  case INTEGER:
    return "integer";
  case SYMBOL:
    return "symbol";
  case STRING:
    return "string";
  case MULTIFIELD:
    return "multifield";
  case INSTANCE_ADDRESS:
    return "instance address";
  case INSTANCE_NAME:
    return "instance name";
  case INTEGER_OR_FLOAT:
    return "integer or float";
  case SYMBOL_OR_STRING:
    return "symbol or string";
  case INSTANCE_OR_INSTANCE_NAME:
    return "instance address or instance name";
  default:
    // An unlisted type code yields null, and CheckArgumentType then sets the flags without
    // printing a type message.
    return nullptr;
  }
}

bool IsLexeme(int type) { return type == SYMBOL || type == STRING || type == INSTANCE_NAME; }

} // namespace

// Positions count from 1. Asking for position 3 of a two-argument call walks off the list and
// gives null, the same answer as for position 0 or no current call.
expr *ArgumentExpression(int position) {
  expr *call = CurrentCall();
  if (call == nullptr || position < 1)
    return nullptr;
  expr *argument = call->argList;
  for (int i = 1; argument != nullptr && i < position; i++)
    argument = argument->nextArg;
  return argument;
}

int ArgumentCount() {
  expr *call = CurrentCall();
  if (call == nullptr)
    return 0;
  int count = 0;
  for (expr *argument = call->argList; argument != nullptr; argument = argument->nextArg)
    count++;
  return count;
}

// Returns the actual count on success and -1 on failure. Since 0 is a valid count, callers must
// compare with -1 and not test for zero. An unknown relation code fails too.
int CheckArgumentCount(const char *functionName, int relation, int n) {
  int count = ArgumentCount();
  bool ok = false;
  switch (relation) {
  case EXACTLY:
    ok = (count == n);
    break;
  case AT_LEAST:
    ok = (count >= n);
    break;
  case NO_MORE_THAN:
    ok = (count <= n);
    break;
  default:
    ok = false;
    break;
  }
  if (ok)
    return count;
  ReportArgumentCount(functionName, relation, n);
  SetBothFlags();
  return -1;
}

// Both bounds are inclusive: with 1 and 3, a call with three arguments returns 3, and one with
// four reports the range and returns -1.
int CheckArgumentRange(const char *functionName, int minimum, int maximum) {
  int count = ArgumentCount();
  if (count >= minimum && count <= maximum)
    return count;
  PrintErrorTag(Tag::ARGACCES, 1, false);
  PrintText(std::string("Function ") + functionName + " expected at least " + std::to_string(minimum) +
            " and no more than " + std::to_string(maximum) + " arguments.\n");
  SetBothFlags();
  return -1;
}

// Evaluates the argument into value and returns 1 if it fits the expected type, converting numbers
// in place where needed. On 0 the flags are already set, so a caller only has to return.
int CheckArgumentType(const char *functionName, int position, int expectedType, DATA_VALUE *value) {
  if (RtnUnknown(position, value) == nullptr)
    return 0;
  // The failed evaluation has already raised the flag, so no type message is added on top. A flag
  // left set from earlier also ends the check here.
  if (GetEvaluationError())
    return 0;

  int type = value->type;
  if (type == expectedType)
    return 1;
  if (expectedType == INTEGER_OR_FLOAT && (type == INTEGER || type == FLOAT))
    return 1;
  if (expectedType == SYMBOL_OR_STRING && (type == SYMBOL || type == STRING))
    return 1;
  // The value keeps its INSTANCE_NAME type, so a caller that asked for a symbol may still see that
  // type code.
  if ((expectedType == SYMBOL_OR_STRING || expectedType == SYMBOL) && type == INSTANCE_NAME)
    return 1;
  if (expectedType == INSTANCE_NAME && (type == INSTANCE_NAME || type == SYMBOL))
    return 1;
  // A plain symbol passes as well and stays a SYMBOL; the caller has to resolve it to an instance
  // itself.
  if (expectedType == INSTANCE_OR_INSTANCE_NAME &&
      (type == INSTANCE_ADDRESS || type == INSTANCE_NAME || type == SYMBOL)) {
    return 1;
  }
  // Type and atom are replaced together so that they always agree: integer 3 becomes float 3.0
  // here, and below float 3.7 becomes integer 3.
  if (expectedType == FLOAT && type == INTEGER) {
    value->type = FLOAT;
    value->value = InternFloat(static_cast<double>(ValueToInteger(value->value)));
    return 1;
  }
  if (expectedType == INTEGER && type == FLOAT) {
    value->type = INTEGER;
    value->value = InternInteger(TruncateToInteger(ValueToDouble(value->value)));
    return 1;
  }

  const char *words = ExpectedTypeWords(expectedType);
  if (words != nullptr)
    ReportArgumentType(functionName, position, words);
  SetBothFlags();
  return 0;
}

DATA_VALUE *RtnUnknown(int position, DATA_VALUE *value) {
  if (!EvaluateArgumentFor("RtnUnknown", position, value))
    return nullptr;
  return value;
}

// Returns the text of a symbol, string or instance name without converting other types. Null means
// failure, with both flags set.
const char *RtnLexeme(int position) {
  DATA_VALUE value;
  if (!EvaluateArgumentFor("RtnLexeme", position, &value))
    return nullptr;
  if (IsLexeme(value.type))
    return ValueToString(value.value);
  ReportWrongAccessorType("RtnLexeme", position, "symbol, string, or instance name");
  SetBothFlags();
  return nullptr;
}

// Integers are widened to double. The 1.0 returned on failure is an ordinary number, so only the
// error flag tells it apart from a real argument of 1.0.
double RtnDouble(int position) {
  DATA_VALUE value;
  if (!EvaluateArgumentFor("RtnDouble", position, &value))
    return 1.0;
  if (value.type == FLOAT)
    return ValueToDouble(value.value);
  if (value.type == INTEGER)
    return static_cast<double>(ValueToInteger(value.value));
  ReportWrongAccessorType("RtnDouble", position, "number");
  SetBothFlags();
  return 1.0;
}

// Floats are truncated toward zero and saturate at the 32-bit limits. As in RtnDouble, a result of
// 1 may also mean failure.
int32_t RtnLong(int position) {
  DATA_VALUE value;
  if (!EvaluateArgumentFor("RtnLong", position, &value))
    return 1;
  if (value.type == INTEGER)
    return ValueToInteger(value.value);
  if (value.type == FLOAT)
    return TruncateToInteger(ValueToDouble(value.value));
  ReportWrongAccessorType("RtnLong", position, "number");
  SetBothFlags();
  return 1;
}

// Leaves a valid integer 0 in value, so a caller that goes on after the failure does not read an
// unset result. The constant return lets NumericArgument pass it straight on.
int RejectNumericArgument(const char *functionName, int position, DATA_VALUE *value) {
  ReportArgumentType(functionName, position, "integer or float");
  SetBothFlags();
  value->type = INTEGER;
  value->value = InternInteger(0);
  return 0;
}

int NumericArgument(expr *argument, const char *functionName, DATA_VALUE *value, bool convertToFloat, int position) {
  // Numeric constants are copied directly, which avoids a call to the evaluator for the commonest
  // simple arguments.
  if (argument != nullptr && (argument->type == FLOAT || argument->type == INTEGER)) {
    value->type = argument->type;
    value->value = argument->value;
  } else if (argument != nullptr) {
    EvaluateExpression(argument, value);
  }

  // The null test has to precede the type test, because value was never filled in for a missing
  // argument.
  if (argument == nullptr || (value->type != FLOAT && value->type != INTEGER))
    return RejectNumericArgument(functionName, position, value);
  if (convertToFloat && value->type == INTEGER) {
    value->type = FLOAT;
    value->value = InternFloat(static_cast<double>(ValueToInteger(value->value)));
  }
  return 1;
}

// The symbols t and T stand for the caller's default name, and numbers are turned into text, so 5
// can serve as a logical name. Other types give null without a message, leaving the report to the
// caller.
const char *LogicalNameArgument(int position, const char *defaultName) {
  DATA_VALUE value;
  if (RtnUnknown(position, &value) == nullptr)
    return nullptr;
  if (IsLexeme(value.type)) {
    const char *text = ValueToString(value.value);
    if (std::strcmp(text, "t") == 0 || std::strcmp(text, "T") == 0)
      return defaultName;
    return text;
  }
  if (value.type == FLOAT)
    return FloatText(ValueToDouble(value.value));
  if (value.type == INTEGER)
    return IntegerText(ValueToInteger(value.value));
  return nullptr;
}

const char *FileNameArgument(const char *functionName, int position) {
  DATA_VALUE value;
  if (RtnUnknown(position, &value) == nullptr)
    return nullptr;
  if (value.type == STRING || value.type == SYMBOL)
    return ValueToString(value.value);
  // A wrong type is reported but sets no flags here; the null result is the caller's only sign of
  // it. A missing argument, by contrast, has set both flags in RtnUnknown.
  ReportArgumentType(functionName, position, "file name");
  return nullptr;
}

void ReportOpenFailure(const char *functionName, const char *fileName) {
  PrintErrorTag(Tag::ARGACCES, 2, false);
  PrintText(std::string("Function ") + functionName + " was unable to open file " + fileName + ".\n");
}

const char *ConstructNameArgument(const char *functionName, const char *constructKind) {
  if (ArgumentCount() != 1) {
    ReportArgumentCount(functionName, EXACTLY, 1);
    return nullptr;
  }
  DATA_VALUE value;
  if (RtnUnknown(1, &value) == nullptr)
    return nullptr;
  // Only a symbol will do: a quoted string is rejected even if its text names a construct. The
  // construct kind doubles as the type words of the message.
  if (value.type != SYMBOL) {
    ReportArgumentType(functionName, 1, constructKind);
    return nullptr;
  }
  return ValueToString(value.value);
}

void ReportArgumentCount(const char *functionName, int relation, int n) {
  const char *relationText;
  switch (relation) {
  case EXACTLY:
    relationText = " expected exactly ";
    break;
  case AT_LEAST:
    relationText = " expected at least ";
    break;
  case NO_MORE_THAN:
    relationText = " expected no more than ";
    break;
  default:
    relationText = " generated an illegal argument check for ";
    break;
  }
  PrintErrorTag(Tag::ARGACCES, 4, false);
  PrintText(std::string("Function ") + functionName + relationText + std::to_string(n) + " argument(s)\n");
}

void ReportArgumentType(const char *functionName, int position, const char *typeWords) {
  PrintErrorTag(Tag::ARGACCES, 5, false);
  PrintText(std::string("Function ") + functionName + " expected argument #" + std::to_string(position) +
            " to be of type " + typeWords + "\n");
}

void ReportArgumentTypeByRestriction(const char *functionName, int position) {
  FunctionDefinition *function = LookupFunction(functionName);
  // With an unknown function name there is no restriction to describe, so nothing is printed.
  if (function == nullptr)
    return;
  ReportArgumentType(functionName, position, RestrictionTypeName(ArgumentRestriction(function, position)));
}

// Tests a count against the leading digits of a restriction string and returns 1 if it fits. A
// null or empty string accepts any count.
int CheckCountAgainstRestrictions(const char *functionName, const char *restrictions, int count) {
  if (restrictions == nullptr || restrictions[0] == '\0')
    return 1;
  // A non-digit means no limit on that side: -1 is below any count, and 10000 serves as the open
  // maximum. So 2* gives 2 to 10000. Reading the second character is valid for a one-character
  // string, where it is the terminator.
  int minimum = (restrictions[0] >= '0' && restrictions[0] <= '9') ? restrictions[0] - '0' : -1;
  int maximum = (restrictions[1] >= '0' && restrictions[1] <= '9') ? restrictions[1] - '0' : 10000;

  // Equal bounds are split off only for the wording, so 11 reports "exactly 1" and not "at least
  // 1".
  if (minimum == maximum) {
    if (count == minimum)
      return 1;
    ReportArgumentCount(functionName, EXACTLY, minimum);
  } else if (count < minimum) {
    ReportArgumentCount(functionName, AT_LEAST, minimum);
  } else if (count > maximum) {
    ReportArgumentCount(functionName, NO_MORE_THAN, maximum);
  } else {
    return 1;
  }
  // Only the error flag: the caller decides whether the failure halts.
  CurrentEngine().evaluation.evaluationError = 1;
  return 0;
}
