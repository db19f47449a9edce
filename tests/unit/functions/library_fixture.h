// Shared fixture of the string, multifield and I/O function tests: a fresh
// engine with the library registered, output captured per logical name,
// "stdin" read from a prepared text, and a helper that evaluates call text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/atoms.h"
#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "functions/iofun.h"
#include "functions/mathfun.h"
#include "functions/multifun.h"
#include "functions/strngfun.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"

namespace libtest {

// The text "stdin" delivers, and the read position.
struct Input {
  std::string text;
  size_t position = 0;
};
inline Input &StdinText() {
  static Input input;
  return input;
}
inline int StdinQuery(const char *logicalName) { return std::string(logicalName) == STDIN_NAME; }
inline int StdinGetc(const char *) {
  Input &in = StdinText();
  if (in.position >= in.text.size()) {
    in.position++;
    return -1;
  }
  return static_cast<unsigned char>(in.text[in.position++]);
}
inline int StdinUngetc(int, const char *) {
  if (StdinText().position > 0) StdinText().position--;
  return 1;
}

}  // namespace libtest

class LibraryTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    libtest::StdinText() = libtest::Input{};
    RegisterRouter("test-stdin", 20000, libtest::StdinQuery, nullptr, libtest::StdinGetc, libtest::StdinUngetc,
                   nullptr);
    RegisterPredicateFunctions();
    RegisterBasicMathFunctions();
    RegisterExtendedMathFunctions();
    RegisterProceduralFunctions();
    RegisterExpansionFunctions();
    RegisterIOFunctions();
    RegisterStringFunctions();
    RegisterSortFunctions();
    RegisterMultifieldFunctions();
    InitExpressionData();
    InstallProcedurePrimitives();
    Capture(WERROR);
    Capture("tout");
  }

  // Parses and evaluates one call, constant or variable; returns the print
  // form of the value, or "<parse error>".  The evaluation-error flag of the
  // run is left in error_.
  std::string Eval(const std::string &text) {
    SetEvaluationError(0);
    SetHaltExecution(0);
    OpenStringSource("test-input", text.c_str(), 0);
    expr *e = ParseAtomOrExpression("test-input", nullptr);
    CloseStringSource("test-input");
    if (e == nullptr) return "<parse error>";
    InstallExpression(e);
    DATA_VALUE result;
    EvaluateExpression(e, &result);
    error_ = GetEvaluationError() != 0;
    std::string printed = PrintForm(result);
    DeinstallExpression(e);
    FreeExpression(e);
    SetEvaluationError(0);
    SetHaltExecution(0);
    return printed;
  }

  static std::string PrintForm(const DATA_VALUE &value) {
    capture::Names().insert("tresult");
    capture::Texts()["tresult"].clear();
    PrintValue("tresult", &value);
    return capture::Texts()["tresult"];
  }

  std::string Errors() { return Captured(WERROR); }
  std::string Out() { return Captured("tout"); }

  bool error_ = false;
};

// One call and its expected value, error text and evaluation-error flag.
struct CallCase {
  const char *call;
  const char *value;
  const char *errors = "";
  bool error = false;
};

inline std::ostream &operator<<(std::ostream &os, const CallCase &c) { return os << c.call; }
