// String functions: str-cat, sym-cat, str-length, str-compare, upcase,
// lowcase, sub-string, str-index and eval.
#include "functions/strngfun.h"

#include <cstring>
#include <string>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "procedural/prccode.h"
#include "toplevel/constrct.h"

namespace {

// Concatenates the texts of every argument; false after an argument error.
bool ConcatenateArguments(std::string &text) {
  int count = ArgumentCount();
  // Arguments are evaluated left to right and appended as they come. A failure partway leaves the
  // earlier pieces in text, so a caller must look at the return value before it uses the text.
  for (int i = 1; i <= count; i++) {
    DATA_VALUE v;
    RtnUnknown(i, &v);
    if (GetEvaluationError()) return false;
    switch (v.type) {
      case FLOAT:
        text += FloatText(ValueToDouble(v.value));
        break;
      case INTEGER:
        text += IntegerText(ValueToInteger(v.value));
        break;
      case SYMBOL:
      case STRING:
      case INSTANCE_NAME:
        text += ValueToString(v.value);
        break;
      default: {
        // str-cat and sym-cat share this loop, so the name in the message comes from the call
        // being evaluated. The literal serves only when no function definition is found for it.
        FunctionDefinition *self = FunctionOf(GetCurrentExpression());
        ReportArgumentType(self != nullptr ? ValueToString(self->callName) : "str-cat", i,
                           "string, instance name, symbol, float, or integer");
        SetEvaluationError(1);
        return false;
      }
    }
  }
  return true;
}

// Reads a text argument (symbol, string or instance name).
const char *TextArgument(const char *functionName, int position, DATA_VALUE *value) {
  // Null means the argument was rejected. On success the caller's value also holds the type, which
  // ChangeCase uses to give back the same kind of value.
  if (!CheckArgumentType(functionName, position, SYMBOL_OR_STRING, value)) return nullptr;
  return ValueToString(value->value);
}

// Shared body of upcase and lowcase. The result keeps the type of the argument, so a symbol stays
// a symbol; a wrong count or type gives an empty string.
void ChangeCase(const char *functionName, DATA_VALUE *result, bool upper) {
  DATA_VALUE v;
  const char *text;
  if (CheckArgumentCount(functionName, EXACTLY, 1) == -1 || (text = TextArgument(functionName, 1, &v)) == nullptr) {
    result->type = STRING;
    result->value = InternSymbol("");
    return;
  }
  // The letters are changed in a copy, because the argument's text belongs to an interned symbol
  // that other values may share.
  std::string changed(text);
  for (char &c : changed) {
    // Only the 26 unaccented letters of each case change, by their offset: 'c' - 'a' is 2, and 2 +
    // 'A' is 'C'. Other bytes, including those of multibyte characters, pass through, so the
    // length stays the same.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  result->type = v.type;
  result->value = InternSymbol(changed.c_str());
}

// Only the top node decides the message. A multifield variable standing alone gets the expand$
// message; one nested inside a call gets the general one.
void ReportAccessibleVariables(const expr *e) {
  if (e->type == MF_VARIABLE || e->type == MF_GBL_VARIABLE) {
    PrintErrorTag(Tag::MISCFUN, 1, false);
    RouterPrint(WERROR, "expand$ must be used in the argument list of a function call.\n");
  } else {
    PrintErrorTag(Tag::STRNGFUN, 2, false);
    RouterPrint(WERROR, "Some variables could not be accessed by the eval function.\n");
  }
}

}  // namespace

void StrCatFunction(DATA_VALUE *result) {
  std::string text;
  result->type = STRING;
  // The condition runs first and fills text, so c_str() is taken from the finished string. After
  // an argument error the partial text is dropped and the result is empty.
  result->value = InternSymbol(ConcatenateArguments(text) ? text.c_str() : "");
}

void SymCatFunction(DATA_VALUE *result) {
  std::string text;
  result->type = SYMBOL;
  // An argument error gives the symbol nil instead of the pieces joined so far.
  result->value = InternSymbol(ConcatenateArguments(text) ? text.c_str() : "nil");
}

long StrLengthFunction() {
  DATA_VALUE v;
  const char *text;
  if (CheckArgumentCount("str-length", EXACTLY, 1) == -1 || (text = TextArgument("str-length", 1, &v)) == nullptr) {
    // No text has this length, so a caller can tell an error from an empty string, which gives 0.
    return -1;
  }
  // Counts bytes up to the terminator, so a multibyte character counts more than once.
  return static_cast<long>(std::strlen(text));
}

long StrCompareFunction() {
  DATA_VALUE a, b, n;
  int count = CheckArgumentRange("str-compare", 2, 3);
  const char *first, *second;
  // The count is tested first, and the || chain stops at the first failure, so no argument is read
  // after an error. The 0 returned then is the same as for equal texts.
  if (count == -1 || (first = TextArgument("str-compare", 1, &a)) == nullptr ||
      (second = TextArgument("str-compare", 2, &b)) == nullptr) {
    return 0;
  }
  int order;
  if (count == 3) {
    if (!CheckArgumentType("str-compare", 3, INTEGER, &n)) return 0;
    // With a limit, only the leading bytes count: "abc" and "abd" with 2 compare "ab" with "ab"
    // and give 0, while without the limit the result is -1.
    order = std::strncmp(first, second, static_cast<size_t>(ValueToInteger(n.value)));
  } else {
    order = std::strcmp(first, second);
  }
  // strcmp and strncmp promise only the sign of their result, so it is reduced to -1, 0 or 1.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void UpcaseFunction(DATA_VALUE *result) { ChangeCase("upcase", result, true); }

void LowcaseFunction(DATA_VALUE *result) { ChangeCase("lowcase", result, false); }

// Positions start at 1 and both ends are included: 2 and 4 of "abcdef" copy 4 - 2 + 1 = 3 bytes
// from offset 1, "bcd".
symbolHashNode *SubStringFunction() {
  DATA_VALUE start, end, v;
  const char *text;
  if (CheckArgumentCount("sub-string", EXACTLY, 3) == -1 || !CheckArgumentType("sub-string", 1, INTEGER, &start) ||
      !CheckArgumentType("sub-string", 2, INTEGER, &end) || (text = TextArgument("sub-string", 3, &v)) == nullptr) {
    return InternSymbol("");
  }
  long length = static_cast<long>(std::strlen(text));
  long first = ValueToInteger(start.value);
  long last = ValueToInteger(end.value);
  // Positions outside the text are pulled in instead of rejected: 0 to 2 of "abcdef" gives "ab",
  // and 5 to 99 gives "ef".
  if (first < 1) first = 1;
  if (last > length) last = length;
  // Must follow the clamping. For 9 to 12 of "abcdef", last becomes 6, below first, and the result
  // is empty; without this test the negative length would turn into a huge size_t. An empty text
  // ends here too, with last at most 0 and first at least 1.
  if (last < first) return InternSymbol("");
  return InternSymbol(std::string(text + first - 1, static_cast<size_t>(last - first + 1)).c_str());
}

void StrIndexFunction(DATA_VALUE *result) {
  DATA_VALUE a, b;
  const char *needle, *haystack;
  // Set before the checks so that the early return leaves FALSE.
  SetBooleanResult(result, false);
  if (CheckArgumentCount("str-index", EXACTLY, 2) == -1 || (needle = TextArgument("str-index", 1, &a)) == nullptr ||
      (haystack = TextArgument("str-index", 2, &b)) == nullptr) {
    return;
  }
  result->type = INTEGER;
  // An empty needle is placed just past the end of the searched text: in "abc" it gives 4.
  if (needle[0] == '\0') {
    result->value = InternInteger(static_cast<int32_t>(std::strlen(haystack) + 1));
    return;
  }
  const char *found = std::strstr(haystack, needle);
  if (found == nullptr) {
    // The type is already INTEGER by now, so FALSE has to be set again as a whole.
    SetBooleanResult(result, false);
    return;
  }
  // The offset becomes a position counted from 1: "cd" in "abcd" is at offset 2 and gives 3.
  result->value = InternInteger(static_cast<int32_t>(found - haystack + 1));
}

int EvalString(const char *text, DATA_VALUE *result) {
  StringFunctionData &data = CurrentEngine().stringFunctions;
  SetBooleanResult(result, false);
  // The text of an eval may itself call eval. The depth gives each level its own source name,
  // Eval-1 then Eval-2, so an inner call does not disturb the outer one's source. Each way out
  // must count down again.
  data.evalNesting++;
  std::string source = "Eval-" + std::to_string(data.evalNesting);
  if (!OpenStringSource(source.c_str(), text, 0)) {
    data.evalNesting--;
    SetEvaluationError(1);
    return 0;
  }

  // This parse may run while another is under way. Recording is switched off so that the text does
  // not enter that construct's saved source, and its list of bound names is set aside. The names
  // gathered here are cleared before the saved list goes back; the other order would clear the
  // caller's list.
  int recording = GetPPRecording();
  SetPPRecording(0);
  ParsedLocal *saved = DetachParsedBindNames();
  // Reads one atom or expression; whatever follows it in the text is not parsed.
  expr *e = ParseAtomOrExpression(source.c_str(), nullptr);
  ClearParsedBindNames();
  SetParsedBindNames(saved);
  SetPPRecording(recording);

  int ok = 0;
  if (e == nullptr) {
    SetEvaluationError(1);
  } else if (e->type == MF_VARIABLE || e->type == MF_GBL_VARIABLE || ExpressionContainsVariables(e, false)) {
    ReportAccessibleVariables(e);
    SetEvaluationError(1);
    // The expression was never installed, so it is freed without being deinstalled.
    FreeExpression(e);
  } else {
    // Installing counts the atoms of the expression as in use, so cleanup during the evaluation
    // cannot remove them. Deinstalling needs the nodes, so it comes before the free.
    InstallExpression(e);
    EvaluateOnItsOwn(e, result);
    DeinstallExpression(e);
    FreeExpression(e);
    ok = GetEvaluationError() ? 0 : 1;
  }
  // The source stays open until the evaluation is over, for as long as its nesting number is
  // taken.
  CloseStringSource(source.c_str());
  data.evalNesting--;
  return ok;
}

void EvalFunction(DATA_VALUE *result) {
  DATA_VALUE v;
  const char *text;
  if (CheckArgumentCount("eval", EXACTLY, 1) == -1 || (text = TextArgument("eval", 1, &v)) == nullptr) {
    SetBooleanResult(result, false);
    return;
  }
  // The status is not needed: on failure EvalString has left FALSE in the result and the error
  // flag set.
  EvalString(text, result);
}

// Reads the opening parenthesis and the construct's name here, then hands the rest of the source
// to that construct's parser. Each exit after a successful open closes the source.
int BuildString(const char *text) {
  // No construct may change the network while a change propagates through it.
  if (GetNetworkUpdateInProgress()) return 0;
  const char *source = "build";
  if (!OpenStringSource(source, text, 0)) return 0;
  token t;
  ScanToken(source, &t);
  if (t.type != LPAREN) {
    CloseStringSource(source);
    return 0;
  }
  ScanToken(source, &t);
  if (t.type != SYMBOL) {
    CloseStringSource(source);
    return 0;
  }
  int parsed = ParseConstructNamed(ValueToString(t.value), source);
  CloseStringSource(source);
  // Zero means defined and a positive value a parse error, whose text is shown. A negative value
  // also makes the function return 0, but prints nothing here.
  if (parsed > 0) {
    RouterPrint(WERROR, "\nERROR:\n");
    PrintLongText(WERROR, PPText());
    RouterPrint(WERROR, "\n");
  }
  // Must come after the printing above, which still needs the recorded text.
  PPFlush();
  return parsed == 0 ? 1 : 0;
}

int BuildFunction() {
  DATA_VALUE v;
  const char *text;
  if (CheckArgumentCount("build", EXACTLY, 1) == -1 || (text = TextArgument("build", 1, &v)) == nullptr) return 0;
  return BuildString(text);
}

namespace {

// clang-format off
const FunctionRow kStringRows[] = {
  {.name = "str-cat",     .returns = 'k', .routine = AsRoutine(StrCatFunction),     .impl = "StrCatFunction",     .restrictions = "1*"},
  {.name = "sym-cat",     .returns = 'k', .routine = AsRoutine(SymCatFunction),     .impl = "SymCatFunction",     .restrictions = "1*"},
  {.name = "str-length",  .returns = 'l', .routine = AsRoutine(StrLengthFunction),  .impl = "StrLengthFunction",  .restrictions = "11j"},
  {.name = "str-compare", .returns = 'l', .routine = AsRoutine(StrCompareFunction), .impl = "StrCompareFunction", .restrictions = "23*jji"},
  {.name = "upcase",      .returns = 'j', .routine = AsRoutine(UpcaseFunction),     .impl = "UpcaseFunction",     .restrictions = "11j"},
  {.name = "lowcase",     .returns = 'j', .routine = AsRoutine(LowcaseFunction),    .impl = "LowcaseFunction",    .restrictions = "11j"},
  {.name = "sub-string",  .returns = 's', .routine = AsRoutine(SubStringFunction),  .impl = "SubStringFunction",  .restrictions = "33*iij"},
  {.name = "str-index",   .returns = 'u', .routine = AsRoutine(StrIndexFunction),   .impl = "StrIndexFunction",   .restrictions = "22j"},
  {.name = "eval",        .returns = 'u', .routine = AsRoutine(EvalFunction),       .impl = "EvalFunction",       .restrictions = "11k"},
  {.name = "build",       .returns = 'b', .routine = AsRoutine(BuildFunction),      .impl = "BuildFunction",      .restrictions = "11k"},
};
// clang-format on

}  // namespace

void RegisterStringFunctions() { RegisterFunctionRows(kStringRows); }
