// Shared fixture of the evaluator and parser tests: a fresh engine with the
// expansion functions and a few small test functions, output captured from
// "werror", and helpers to parse text and render trees.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "core/engine.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"

namespace evaltest {

// Lives outside the fixture because the router callbacks are plain function pointers and get no
// fixture object. Being inline, it is a single object shared by every source that includes this
// header, so SetUp has to empty it for each test.
inline std::string capturedErrors;

// Wrapping the name in a std::string compares the characters, not the pointers.
inline int CaptureQuery(const char *logicalName) { return std::string(logicalName) == WERROR; }
// The logical name can be ignored, since the query function accepts only WERROR. Text is appended,
// so several messages, or one printed in pieces, join in print order until a test clears them.
inline int CapturePrint(const char *, const char *text) {
  capturedErrors += text;
  return 1;
}

// Evaluates every argument; the count of arguments, or FALSE when one failed.
inline void CountArgs(DATA_VALUE *result) {
  int count = 0;
  // The arguments come from the current expression, which is this call while the routine runs. The
  // loop then follows its own pointer, so evaluating nested calls does not disturb the walk.
  for (expr *argument = GetCurrentExpression()->argList; argument != nullptr; argument = argument->nextArg) {
    DATA_VALUE value;
    // A nonzero return means the evaluation failed. The walk stops there, the arguments after it
    // are not evaluated, and FALSE replaces the count.
    if (EvaluateExpression(argument, &value)) {
      SetSymbolResult(result, FalseSymbol());
      return;
    }
    ++count;
  }
  result->type = INTEGER;
  result->value = InternInteger(count);
}
// Shared by the five logical functions. Under the letter b the 1 becomes the symbol TRUE, whatever
// the arguments are; they are neither read nor evaluated.
inline int ReturnTrueInt() { return 1; }
// The sum is 0 for any arguments, so a test must not expect arithmetic from +.
inline void ReturnNumber(DATA_VALUE *result) {
  result->type = INTEGER;
  result->value = InternInteger(0);
}
inline symbolHashNode *ReturnSymbol() { return InternSymbol("sym"); }
inline void ReturnMultifield(DATA_VALUE *result) { SetEmptyMultifieldResult(result); }

class EvalFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The engine has to exist before the router and the functions are registered.
    engine_ = CreateEngine();
    capturedErrors.clear();
    RegisterRouter("test-capture", 40, CaptureQuery, CapturePrint, nullptr, nullptr, nullptr);
    // Members a row does not name, such as the restrictions of most rows, keep their default
    // value.
    const FunctionRow rows[] = {
        {.name = "and", .returns = 'b', .routine = AsRoutine(ReturnTrueInt), .impl = "And"},
        {.name = "or", .returns = 'b', .routine = AsRoutine(ReturnTrueInt), .impl = "Or"},
        {.name = "eq", .returns = 'b', .routine = AsRoutine(ReturnTrueInt), .impl = "Eq"},
        {.name = "neq", .returns = 'b', .routine = AsRoutine(ReturnTrueInt), .impl = "Neq"},
        {.name = "not", .returns = 'b', .routine = AsRoutine(ReturnTrueInt), .impl = "Not"},
        {.name = "progn", .returns = 'u', .routine = AsRoutine(CountArgs), .impl = "Progn"},
        {.name = "create$", .returns = 'm', .routine = AsRoutine(ReturnMultifield), .impl = "Create"},
        {.name = "count-args", .returns = 'u', .routine = AsRoutine(CountArgs), .impl = "CountArgs"},
        {.name = "one-arg", .returns = 'u', .routine = AsRoutine(CountArgs), .impl = "OneArg", .restrictions = "11"},
        {.name = "+", .returns = 'n', .routine = AsRoutine(ReturnNumber), .impl = "Plus", .restrictions = "2*n"},
        {.name = "sym", .returns = 'w', .routine = AsRoutine(ReturnSymbol), .impl = "Sym"},
        {.name = "mf", .returns = 'm', .routine = AsRoutine(ReturnMultifield), .impl = "Mf"},
        {.name = "mf-only", .returns = 'u', .routine = AsRoutine(CountArgs), .impl = "MfOnly", .restrictions = "11m"},
    };
    RegisterFunctionRows(rows);
    // Looks the function up by name, so it has to follow the registration of the rows.
    SetFunctionFlags("progn", 0, 0);
    RegisterExpansionFunctions();
    InitExpressionData();
  }
  void TearDown() override { DestroyEngine(engine_); }

  // Parses one call from the text; null on a parse error.
  expr *Parse(const char *text) {
    // The source is closed before returning, after a parse error too, so the next Parse can open
    // the same name again. The caller owns the returned tree and must free it.
    OpenStringSource("test-input", text, 0);
    expr *parsed = ParseCallFromStart("test-input");
    CloseStringSource("test-input");
    return parsed;
  }

  // A structural rendering that does not depend on the printer under test.
  static std::string Render(const expr *list) {
    std::string out;
    // Siblings are followed through nextArg and nested arguments by recursion, so passing a single
    // call node also renders whatever is linked after it.
    for (const expr *node = list; node != nullptr; node = node->nextArg) {
      if (!out.empty())
        out += ' ';
      // Each type gets its own marks, so equal text stays distinguishable: a, "a", [a], ?a and $?a
      // are five different nodes.
      switch (node->type) {
      case FCALL:
        out += "(" + std::string(FunctionOf(node)->callName->contents);
        if (node->argList != nullptr)
          out += " " + Render(node->argList);
        out += ")";
        break;
      case SYMBOL:
        out += ValueToString(node->value);
        break;
      case STRING:
        out += "\"" + std::string(ValueToString(node->value)) + "\"";
        break;
      case INSTANCE_NAME:
        out += "[" + std::string(ValueToString(node->value)) + "]";
        break;
      case INTEGER:
        out += std::to_string(ValueToInteger(node->value));
        break;
      case FLOAT:
        // The f keeps floats apart from integers, and std::to_string prints six decimals: 2.5
        // renders as f2.500000.
        out += "f" + std::to_string(ValueToDouble(node->value));
        break;
      case SF_VARIABLE:
        out += "?" + std::string(ValueToString(node->value));
        break;
      case MF_VARIABLE:
        out += "$?" + std::string(ValueToString(node->value));
        break;
      case GBL_VARIABLE:
        out += "?*" + std::string(ValueToString(node->value)) + "*";
        break;
      case MF_GBL_VARIABLE:
        out += "$?*" + std::string(ValueToString(node->value)) + "*";
        break;
      default:
        // Types without a case of their own show their numeric code, so an unexpected node is
        // visible in the comparison instead of vanishing.
        out += "<" + std::to_string(node->type) + ">";
        break;
      }
    }
    return out;
  }

  // A reference to the live buffer: text captured later shows through it, so copy it to keep an
  // earlier state.
  static const std::string &Errors() { return capturedErrors; }

  Engine *engine_ = nullptr;
};

} // namespace evaltest
