// I/O functions: printout, read, readline, open, close, remove, rename and
// format.
#include "functions/iofun.h"
#include "toplevel/commline.h"

#include <cstdio>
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
#include "eval/extnfunc.h"
#include "functions/mathutil.h"

namespace {

// Moves text between a program and the routers' logical names, and opens, closes, deletes and
// renames files. The routines check their argument count first, then fetch arguments by position,
// and a failed check ends the call early with a fallback such as 0, an empty atom or the read
// error string. read and readline share the code that resolves the source name and collects a
// line; on stdin, read scans its token from a collected line, not from the router. format walks
// its control string twice with one splitter, first to count directives, then to build the text.
// The halt flag, error flag and input line length outlast a call.
constexpr const char *kReadError = "*** READ ERROR ***";

// Sets both the halt and the evaluation error flag besides printing, so callers have nothing left
// to do but return their failure value.
void ReportIllegalLogicalName(const char *functionName) {
  PrintErrorTag(Tag::IOFUN, 1, false);
  RouterPrint(WERROR, "Illegal logical name used for ");
  RouterPrint(WERROR, functionName);
  RouterPrint(WERROR, " function.\n");
  SetHaltExecution(1);
  SetEvaluationError(1);
}

// Only prints and leaves the flags alone. read and readline set them afterwards, while printout
// and format just return.
void ReportUnrecognizedLogicalName(const char *logicalName) {
  PrintErrorTag(Tag::ROUTER, 1, false);
  RouterPrint(WERROR, "Logical name ");
  RouterPrint(WERROR, logicalName);
  RouterPrint(WERROR, " was not recognized by any routers\n");
}

// The error is delivered as an ordinary STRING, so the caller's result is filled in even when the
// call fails.
void SetReadError(DATA_VALUE *result) {
  result->type = STRING;
  result->value = InternSymbol(kReadError);
}

// The input logical name of read and readline (argument 1, default stdin);
// null after the error is reported.
const char *InputLogicalName(const char *functionName, DATA_VALUE *result) {
  // Every path below that returns null has already filled the result, so the callers return at
  // once without touching it. A count of 0 skips the argument lookup and keeps stdin.
  int count = CheckArgumentCount(functionName, NO_MORE_THAN, 1);
  if (count == -1) {
    SetReadError(result);
    return nullptr;
  }
  const char *name = STDIN_NAME;
  if (count == 1) {
    name = LogicalNameArgument(1, STDIN_NAME);
    if (name == nullptr) {
      ReportIllegalLogicalName(functionName);
      SetReadError(result);
      return nullptr;
    }
  }
  // Asked before any character is read, so an unknown name ends the call here and not in the
  // reading loop.
  if (!AnyRouterAnswers(name)) {
    ReportUnrecognizedLogicalName(name);
    SetHaltExecution(1);
    SetEvaluationError(1);
    SetReadError(result);
    return nullptr;
  }
  return name;
}

// Reads characters up to a line end, end of input or a halt.  Returns the
// last character read (-1 at end of input).
// The characters read are counted as the line being typed, so that a
// dribble file receives the line as edited.
int ReadLineText(const char *logicalName, std::string &line) {
  // An int, so that the -1 for end of input is tested before the value is narrowed to char.
  int c;
  // Counting starts at 0 here; ReadFunction and ReadlineFunction set the length back to -1 once
  // the line is done.
  SetInputLineLength(0);
  while (true) {
    c = RouterGetc(logicalName);
    // The character that ends the loop is consumed but not added to the line, so a caller can tell
    // an empty line from end of input only by the return value.
    if (c == -1 || c == '\n' || c == '\r' || GetHaltExecution()) break;
    line += static_cast<char>(c);
    SetInputLineLength(static_cast<long>(line.size()));
  }
  return c;
}

// The first token of the next line of stdin that holds one.
void ScanStdinToken(token *tkn) {
  // Blank lines scan as STOP and make the loop ask for another line. Whatever follows the first
  // token is dropped with its line: typing "abc def" yields abc, and the next read starts on a new
  // line.
  while (true) {
    std::string line;
    int last = ReadLineText(STDIN_NAME, line);
    if (GetHaltExecution()) {
      // TokenToResult turns this type into the read error string.
      tkn->type = UNKNOWN_VALUE;
      return;
    }
    OpenStringSource("read", line.c_str(), 0);
    ScanToken("read", tkn);
    // Closed on each pass, because the next line is opened under the same source name.
    CloseStringSource("read");
    // At end of input the loop must stop even without a token, or it would never finish. A last
    // line with no line end still gives its token, since the type is tested first.
    if (tkn->type != STOP || last == -1) return;
  }
}

void TokenToResult(const token &tkn, DATA_VALUE *result) {
  switch (tkn.type) {
    case FLOAT:
    case INTEGER:
    case SYMBOL:
    case STRING:
    case INSTANCE_NAME:
      result->type = tkn.type;
      result->value = tkn.value;
      break;
    case STOP:
      // End of input is the symbol EOF, not a string.
      SetSymbolResult(result, InternSymbol("EOF"));
      break;
    case UNKNOWN_VALUE:
      SetReadError(result);
      break;
    default:
      // Tokens that are not values come back as a STRING of their printed form, or an empty one if
      // they have none.
      result->type = STRING;
      result->value = InternSymbol(tkn.printForm != nullptr ? tkn.printForm : "");
      break;
  }
}

// One piece of a format control string: ordinary text, or a conversion
// directive rebuilt from the characters the user wrote.
struct FormatPiece {
  // When false, text is output as it stands and no argument is used up.
  bool directive;
  // Set only for a directive; after ordinary text it still holds what an earlier piece left there.
  char conversion;
  // For a directive, a printf format that takes exactly one argument.
  std::string text;
};

// The test for the terminator is needed because strchr also finds the null that ends its search
// string.
bool IsConversion(char c) { return c != '\0' && std::strchr("doxucsefg", c) != nullptr; }

// Splits the control string at its next piece, starting at position i.
// Returns the position after the piece.
size_t NextFormatPiece(const char *control, size_t i, FormatPiece &piece) {
  // The piece is reused from call to call, so the flag and text are reset first. Each call moves
  // past at least one character as long as i is not at the terminator, which is what lets the
  // callers' loops end.
  piece.directive = false;
  piece.text.clear();
  if (control[i] != '%') {
    while (control[i] != '\0' && control[i] != '%') piece.text += control[i++];
    return i;
  }
  // If the percent sign is the last character, this is the terminator; no case matches, and the
  // code below yields an empty text piece.
  char next = control[i + 1];
  switch (next) {
    case 'n': piece.text.assign(1, '\n'); return i + 2;
    case 'r': piece.text.assign(1, '\r'); return i + 2;
    case 't': piece.text.assign(1, '\t'); return i + 2;
    case 'v': piece.text.assign(1, '\v'); return i + 2;
    case '%': piece.text.assign(1, '%'); return i + 2;
    default: break;
  }
  size_t j = i + 1;
  std::string collected;
  // Stops at another percent sign, so that one starts its own piece, and after 80 characters at
  // the latest.
  while (control[j] != '\0' && control[j] != '%' && !IsConversion(control[j]) && collected.size() < 80) {
    collected += control[j++];
  }
  // Without a conversion letter the characters become ordinary text, less the percent sign: "%5"
  // at the end of the string gives "5".
  if (!IsConversion(control[j])) {
    piece.text = collected;
    return j;
  }
  // Only flags, a width, a precision and the one length letter that the
  // argument's type calls for reach the C library: a "*" or another length
  // letter would make it read arguments that were never passed.
  char conversion = control[j];
  // For example, "%-5ld" collects "-5l", keeps "-5", and ends as "%-5ld" with the l added back
  // below; "%*d" becomes "%ld".
  std::string directive = "%";
  for (char c : collected) {
    if (std::strchr("-+ #0123456789.", c) != nullptr) directive += c;
  }
  // Matches the long that FormatArgument passes for these four letters; the two must change
  // together.
  if (std::strchr("doux", conversion) != nullptr) directive += 'l';
  directive += conversion;
  piece.directive = true;
  piece.conversion = conversion;
  piece.text = directive;
  return j + 1;
}

// T must be the type the directive calls for, since snprintf cannot check it: int for c, long for
// d, o, u and x, double for e, f and g, a character pointer for s.
template <typename T> std::string FormatOne(const std::string &directive, T value) {
  // The first call only measures, so no width or precision can overrun a fixed buffer. An empty
  // result and a failed conversion both give an empty string.
  int size = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (size <= 0) return "";
  // One byte more than the text, for the null that snprintf writes; the resize below cuts it off
  // again.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), directive.c_str(), value);
  out.resize(static_cast<size_t>(size));
  return out;
}

// Formats one argument by its directive; false after an argument error.
bool FormatArgument(const FormatPiece &piece, int position, std::string &out) {
  DATA_VALUE v;
  switch (piece.conversion) {
    case 'c': {
      RtnUnknown(position, &v);
      if (GetEvaluationError()) return false;
      int character;
      if (v.type == SYMBOL || v.type == STRING) {
        // Takes the first byte only, as unsigned char so that bytes above 127 do not turn
        // negative.
        character = static_cast<unsigned char>(ValueToString(v.value)[0]);
      } else if (v.type == INTEGER) {
        character = ValueToInteger(v.value);
      } else {
        ReportArgumentType("format", position, "symbol, string, or integer");
        SetEvaluationError(1);
        return false;
      }
      out += FormatOne(piece.text, character);
      return true;
    }
    case 'd':
    case 'o':
    case 'u':
    case 'x':
      if (!CheckArgumentType("format", position, INTEGER_OR_FLOAT, &v)) return false;
      // A FLOAT is truncated toward zero and saturates at the 32-bit limits: 3.9 prints as 3, and
      // 3e9 as 2147483647.
      out += FormatOne(piece.text, v.type == INTEGER ? static_cast<long>(ValueToInteger(v.value))
                                                     : static_cast<long>(mathutil::FloatToInteger(ValueToDouble(v.value))));
      return true;
    case 'e':
    case 'f':
    case 'g':
      if (!CheckArgumentType("format", position, INTEGER_OR_FLOAT, &v)) return false;
      // An INTEGER is widened first, so 3 under "%.2f" prints as 3.00.
      out += FormatOne(piece.text, v.type == INTEGER ? static_cast<double>(ValueToInteger(v.value))
                                                     : ValueToDouble(v.value));
      return true;
    default:  // s
      if (!CheckArgumentType("format", position, SYMBOL_OR_STRING, &v)) return false;
      out += FormatOne(piece.text, ValueToString(v.value));
      return true;
  }
}

}  // namespace

void PrintoutFunction() {
  int count = CheckArgumentCount("printout", AT_LEAST, 1);
  if (count == -1) return;
  const char *name = LogicalNameArgument(1, STDOUT_NAME);
  if (name == nullptr) {
    ReportIllegalLogicalName("printout");
    return;
  }
  if (!AnyRouterAnswers(name)) {
    ReportUnrecognizedLogicalName(name);
    return;
  }
  // The name may be the text of an atom that evaluating the items releases.
  std::string logicalName(name);
  name = logicalName.c_str();
  // Items are evaluated and printed one at a time, so when one of them halts execution, those
  // before it are already out.
  for (int i = 2; i <= count; i++) {
    DATA_VALUE v;
    RtnUnknown(i, &v);
    if (GetHaltExecution()) break;
    // Only symbols have these special meanings; the string "crlf" is printed as its four letters.
    if (v.type == SYMBOL) {
      const char *text = ValueToString(v.value);
      if (std::strcmp(text, "crlf") == 0 || std::strcmp(text, "t") == 0) {
        RouterPrint(name, "\n");
      } else if (std::strcmp(text, "tab") == 0) {
        RouterPrint(name, "\t");
      } else if (std::strcmp(text, "vtab") == 0) {
        RouterPrint(name, "\v");
      } else if (std::strcmp(text, "ff") == 0) {
        RouterPrint(name, "\f");
      } else {
        RouterPrint(name, text);
      }
    } else if (v.type == STRING) {
      RouterPrint(name, ValueToString(v.value));
    } else {
      PrintValue(name, &v);
    }
  }
}

void ReadFunction(DATA_VALUE *result) {
  const char *name = InputLogicalName("read", result);
  if (name == nullptr) return;
  token tkn;
  if (std::strcmp(name, STDIN_NAME) == 0) {
    ScanStdinToken(&tkn);
  } else {
    // Other sources are scanned directly, so the rest of the line stays there for the next read.
    ScanToken(name, &tkn);
  }
  SetInputLineLength(-1);
  TokenToResult(tkn, result);
}

void ReadlineFunction(DATA_VALUE *result) {
  const char *name = InputLogicalName("readline", result);
  if (name == nullptr) return;
  std::string line;
  int last = ReadLineText(name, line);
  SetInputLineLength(-1);
  if (GetHaltExecution()) {
    SetReadError(result);
  } else if (last == -1 && line.empty()) {
    // An empty line gives an empty STRING; only end of input with nothing collected gives the
    // symbol EOF. Text before end of input is returned as a line first.
    SetSymbolResult(result, InternSymbol("EOF"));
  } else {
    result->type = STRING;
    result->value = InternSymbol(line.c_str());
  }
}

int OpenFunction() {
  int count = CheckArgumentRange("open", 2, 3);
  if (count == -1) return 0;
  const char *fileName = FileNameArgument("open", 1);
  if (fileName == nullptr) return 0;
  const char *logicalName = LogicalNameArgument(2, nullptr);
  if (logicalName == nullptr) {
    ReportIllegalLogicalName("open");
    return 0;
  }
  // Checked before the mode is evaluated or a file is opened, so the stream already held under
  // this name is left untouched.
  if (FindFileRouterStream(logicalName) != nullptr) {
    PrintErrorTag(Tag::IOFUN, 2, false);
    RouterPrint(WERROR, "Logical name ");
    RouterPrint(WERROR, logicalName);
    RouterPrint(WERROR, " already in use.\n");
    SetHaltExecution(1);
    SetEvaluationError(1);
    return 0;
  }
  const char *mode = "r";
  if (count == 3) {
    DATA_VALUE m;
    if (!CheckArgumentType("open", 3, STRING, &m)) return 0;
    mode = ValueToString(m.value);
    bool known = false;
    // The match is exact, so other C modes such as "a+" or "rb" are rejected.
    for (const char *allowed : {"r", "r+", "w", "a", "wb"}) known = known || std::strcmp(mode, allowed) == 0;
    if (!known) {
      ReportArgumentType("open", 3, "string with value \"r\", \"r+\", \"w\", \"wb\", or \"a\"");
      SetHaltExecution(1);
      SetEvaluationError(1);
      return 0;
    }
  }
  return OpenFileRouter(fileName, mode, logicalName) ? 1 : 0;
}

int CloseFunction() {
  int count = CheckArgumentCount("close", NO_MORE_THAN, 1);
  if (count == -1) return 0;
  // Without an argument, close applies to all files opened through file routers.
  if (count == 0) return CloseAllFileRouters() ? 1 : 0;
  const char *logicalName = LogicalNameArgument(1, nullptr);
  if (logicalName == nullptr) {
    ReportIllegalLogicalName("close");
    return 0;
  }
  return CloseFileRouter(logicalName) ? 1 : 0;
}

int RemoveFunction() {
  if (CheckArgumentCount("remove", EXACTLY, 1) == -1) return 0;
  const char *fileName = FileNameArgument("remove", 1);
  if (fileName == nullptr) return 0;
  // The C library returns 0 for success, so the result is turned round to make 1 mean success.
  return std::remove(fileName) == 0 ? 1 : 0;
}

int RenameFunction() {
  if (CheckArgumentCount("rename", EXACTLY, 2) == -1) return 0;
  const char *oldName = FileNameArgument("rename", 1);
  if (oldName == nullptr) return 0;
  const char *newName = FileNameArgument("rename", 2);
  if (newName == nullptr) return 0;
  // Whether an existing file under the new name is replaced depends on the platform.
  return std::rename(oldName, newName) == 0 ? 1 : 0;
}

symbolHashNode *FormatFunction() {
  int count = CheckArgumentCount("format", AT_LEAST, 2);
  if (count == -1) return InternSymbol("");
  const char *name = LogicalNameArgument(1, STDOUT_NAME);
  if (name == nullptr) {
    ReportIllegalLogicalName("format");
    return InternSymbol("");
  }
  // The name nil suppresses printing and needs no router; the text is still built and returned.
  bool silent = std::strcmp(name, "nil") == 0;
  if (!silent && !AnyRouterAnswers(name)) {
    ReportUnrecognizedLogicalName(name);
    return InternSymbol("");
  }
  DATA_VALUE c;
  if (!CheckArgumentType("format", 2, STRING, &c)) return InternSymbol("");
  // The name's text may belong to an atom that a later argument's evaluation
  // could release; keep a copy.
  std::string logicalName(name);
  const char *control = ValueToString(c.value);

  FormatPiece piece;
  int directives = 0;
  for (size_t i = 0; control[i] != '\0';) {
    i = NextFormatPiece(control, i, piece);
    if (piece.directive) directives++;
  }
  // The logical name and control string account for the 2. With "%d of %d%n" and two values, count
  // is 4 and directives is 2; "%n" is plain text and takes no argument. A mismatch is reported
  // before any value is evaluated.
  if (directives != count - 2) {
    ReportArgumentCount("format", EXACTLY, directives + 2);
    SetEvaluationError(1);
    return InternSymbol("");
  }

  std::string out;
  // The values start at argument 3, and only directives advance the position.
  int position = 3;
  for (size_t i = 0; control[i] != '\0';) {
    i = NextFormatPiece(control, i, piece);
    if (!piece.directive) {
      out += piece.text;
    } else if (!FormatArgument(piece, position++, out)) {
      return InternSymbol("");
    }
  }
  // Printed in one go after the last argument has succeeded, so a failed call leaves no partial
  // output.
  if (!silent) RouterPrint(logicalName.c_str(), out.c_str());
  return InternSymbol(out.c_str());
}

namespace {

// clang-format off
const FunctionRow kIORows[] = {
  {.name = "printout", .returns = 'v', .routine = AsRoutine(PrintoutFunction), .impl = "PrintoutFunction", .restrictions = "1*"},
  {.name = "read",     .returns = 'u', .routine = AsRoutine(ReadFunction),     .impl = "ReadFunction",     .restrictions = "*1"},
  {.name = "open",     .returns = 'b', .routine = AsRoutine(OpenFunction),     .impl = "OpenFunction",     .restrictions = "23*k"},
  {.name = "close",    .returns = 'b', .routine = AsRoutine(CloseFunction),    .impl = "CloseFunction",    .restrictions = "*1"},
  {.name = "remove",   .returns = 'b', .routine = AsRoutine(RemoveFunction),   .impl = "RemoveFunction",   .restrictions = "11k"},
  {.name = "rename",   .returns = 'b', .routine = AsRoutine(RenameFunction),   .impl = "RenameFunction",   .restrictions = "22k"},
  {.name = "format",   .returns = 's', .routine = AsRoutine(FormatFunction),   .impl = "FormatFunction",   .restrictions = "2**us"},
  {.name = "readline", .returns = 'k', .routine = AsRoutine(ReadlineFunction), .impl = "ReadlineFunction", .restrictions = "*1"},
};
// clang-format on

}  // namespace

// Hands over the whole table, so a new function needs a row there and no change here.
void RegisterIOFunctions() { RegisterFunctionRows(kIORows); }
