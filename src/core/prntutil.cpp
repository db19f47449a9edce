// Error and warning tags, the messages shared across the engine, the
// system-error report, number texts and growable text buffers.
#include "core/prntutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/router.h"
#include "eval/expressn.h"

namespace {

// Pieces of a long text are printed this many characters at a time, so that
// a halt can interrupt a huge listing.
constexpr size_t kLongTextPiece = 500;

// The closing text must supply the right bracket itself, which is how errors and warnings share
// this code: module PRNTUTIL, number 2 and closing "] " give "[PRNTUTIL2] ". The line is left open
// for the caller's message.
void PrintTag(const char *logicalName, const char *module, long number, bool newlineFirst, const char *closing) {
  if (newlineFirst)
    RouterPrint(logicalName, "\n");
  // The longest 64-bit value, with its sign, takes 20 characters and a terminator, so 24 bytes are
  // enough.
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", number);
  RouterPrint(logicalName, "[");
  RouterPrint(logicalName, module);
  RouterPrint(logicalName, digits);
  RouterPrint(logicalName, closing);
}

void PrintLong(const char *logicalName, long number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", number);
  RouterPrint(logicalName, digits);
}

} // namespace

void PrintErrorTag(const char *module, long number, bool newlineFirst) {
  PrintTag(WERROR, module, number, newlineFirst, "] ");
}

void PrintWarningTag(const char *module, long number, bool newlineFirst) {
  PrintTag(WWARNING, module, number, newlineFirst, "] WARNING: ");
}

void ReportItemNotFound(const char *kind, const char *name) {
  PrintErrorTag(Tag::PRNTUTIL, 1, false);
  RouterPrint(WERROR, "Unable to find ");
  RouterPrint(WERROR, kind);
  RouterPrint(WERROR, " ");
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, ".\n");
}

// A null argument shortens the message to "Syntax Error." with no hint about the construct. Unlike
// the other reports here, this one also sets the evaluation error, so callers need not do it
// themselves.
void ReportSyntaxError(const char *where) {
  PrintErrorTag(Tag::PRNTUTIL, 2, true);
  RouterPrint(WERROR, "Syntax Error");
  if (where != nullptr) {
    RouterPrint(WERROR, ":  Check appropriate syntax for ");
    RouterPrint(WERROR, where);
  }
  RouterPrint(WERROR, ".\n");
  SetEvaluationError(1);
}

// Only reports and then returns; a caller that must not continue uses FatalSystemError instead.
// Module and number are joined in the ID line, so ROUTER and 3 give "ID = ROUTER3".
void ReportSystemError(const char *module, long number) {
  PrintErrorTag(Tag::PRNTUTIL, 3, true);
  RouterPrint(WERROR, "\n*** ORVEX SYSTEM ERROR ***\n");
  RouterPrint(WERROR, "ID = ");
  RouterPrint(WERROR, module);
  PrintLong(WERROR, number);
  RouterPrint(WERROR, "\n");
  RouterPrint(WERROR, "ORVEX data structures are in an inconsistent or corrupted state.\n");
  RouterPrint(WERROR, "This error may have occurred from errors in user defined code.\n");
  RouterPrint(WERROR, "**************************\n");
}

void FatalSystemError(const char *module, long number) {
  ReportSystemError(module, number);
  RouterExit(1);
  // The exit sequence was cancelled (or the host's way out came back), but
  // the engine's data cannot be trusted any more: end the process anyway.
  std::exit(1);
}

void ReportCannotDelete(const char *kind, const char *name) {
  PrintErrorTag(Tag::PRNTUTIL, 4, false);
  RouterPrint(WERROR, "Unable to delete ");
  RouterPrint(WERROR, kind);
  RouterPrint(WERROR, " ");
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, ".\n");
}

// Either part may be null and is then left out. No space is printed between the two, so a kind
// that is followed by a name has to end in its own space.
void ReportAlreadyParsed(const char *kind, const char *name) {
  PrintErrorTag(Tag::PRNTUTIL, 5, true);
  RouterPrint(WERROR, "The ");
  if (kind != nullptr)
    RouterPrint(WERROR, kind);
  if (name != nullptr)
    RouterPrint(WERROR, name);
  RouterPrint(WERROR, " has already been parsed.\n");
}

void ReportLocalVariableAccess(const char *who) {
  PrintErrorTag(Tag::PRNTUTIL, 6, true);
  RouterPrint(WERROR, "Local variables can not be accessed by ");
  RouterPrint(WERROR, who);
  RouterPrint(WERROR, ".\n");
}

void ReportDivideByZero(const char *functionName) {
  PrintErrorTag(Tag::PRNTUTIL, 7, false);
  RouterPrint(WERROR, "Attempt to divide by zero in ");
  RouterPrint(WERROR, functionName);
  RouterPrint(WERROR, " function.\n");
}

// Without a construct name the whole "for" part is dropped, and the kind is not read at all.
void ReportSalienceEvaluation(const char *constructKind, const char *constructName) {
  PrintErrorTag(Tag::PRNTUTIL, 8, true);
  RouterPrint(WERROR, "This error occurred while evaluating the salience");
  if (constructName != nullptr) {
    RouterPrint(WERROR, " for ");
    RouterPrint(WERROR, constructKind);
    RouterPrint(WERROR, " ");
    RouterPrint(WERROR, constructName);
  }
  RouterPrint(WERROR, ".\n");
}

void ReportSalienceRange(long minimum, long maximum) {
  PrintErrorTag(Tag::PRNTUTIL, 9, true);
  RouterPrint(WERROR, "Salience value out of range ");
  PrintLong(WERROR, minimum);
  RouterPrint(WERROR, " to ");
  PrintLong(WERROR, maximum);
  RouterPrint(WERROR, ".\n");
}

void ReportSalienceNotInteger() {
  PrintErrorTag(Tag::PRNTUTIL, 10, true);
  RouterPrint(WERROR, "Salience value must be an integer value.\n");
}

// ------------------------------------------------------------ number texts

const char *FloatText(double number) {
  char text[40];
  // Two bytes are held back so that the ".0" added below always fits.
  std::snprintf(text, sizeof text - 2, "%.16g", number);
  // Keeps a whole float from reading as an integer: 3.0 is formatted as "3" and becomes "3.0",
  // while 0.5 and 1e+20 already show a point or an exponent and stay as they are.
  if (std::strchr(text, '.') == nullptr && std::strchr(text, 'e') == nullptr)
    std::strcat(text, ".0");
  // The result points into the interned symbol, not the local array, which ends with this call;
  // the caller must not release it.
  return InternSymbol(text)->contents;
}

const char *IntegerText(int32_t number) {
  // Written from the right: the scanner asks for the text of every integer.
  char text[16];
  char *p = text + sizeof text;
  *--p = '\0';
  // Widened before negating, because -2147483648 has no positive counterpart in 32 bits.
  int64_t wide = number;
  uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
  // The body runs at least once, so 0 yields "0". For -42 it stores 2, then 4 to its left, and the
  // sign goes in front afterwards.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (wide < 0) *--p = '-';
  return InternSymbol(p)->contents;
}

void PrintFloatValue(const char *logicalName, double number) { RouterPrint(logicalName, FloatText(number)); }

// Formats into a local buffer and so creates no symbol, whereas PrintFloatValue interns the text
// of each number it prints.
void PrintIntegerValue(const char *logicalName, int32_t number) { PrintLong(logicalName, number); }

// A count of zero prints nothing at all. A count of 3 with plural "facts" gives "For a total of 3
// facts."
void PrintTotalLine(const char *logicalName, long count, const char *singular, const char *plural) {
  if (count == 0)
    return;
  RouterPrint(logicalName, "For a total of ");
  PrintLong(logicalName, count);
  RouterPrint(logicalName, " ");
  RouterPrint(logicalName, count == 1 ? singular : plural);
  RouterPrint(logicalName, ".\n");
}

void PrintLongText(const char *logicalName, const char *text) {
  if (text == nullptr)
    return;
  size_t remaining = std::strlen(text);
  // A text of 1200 characters goes out as 500, 500 and 200. The halt flag is checked before each
  // full piece but not before the last one, so a text of 500 characters or fewer is printed
  // without a check.
  while (remaining > kLongTextPiece) {
    if (GetHaltExecution())
      return;
    RouterPrintN(logicalName, text, static_cast<long>(kLongTextPiece));
    text += kLongTextPiece;
    remaining -= kLongTextPiece;
  }
  RouterPrint(logicalName, text);
}

// ------------------------------------------------------------ text buffers

const char *QuotedStringForm(const char *text) {
  if (text == nullptr)
    text = "";
  char *buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  // The starting size covers two quotes and the terminator, so a text with nothing to escape never
  // grows the buffer: abc gets 6 bytes and fills them exactly. Each escaped character needs one
  // byte more, which the later calls supply by growing in steps of 80.
  buffer = AppendChar('"', buffer, &length, &size, std::strlen(text) + 3);
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '"' || *p == '\\')
      buffer = AppendChar('\\', buffer, &length, &size, size + 80);
    buffer = AppendChar(static_cast<unsigned char>(*p), buffer, &length, &size, size + 80);
  }
  buffer = AppendChar('"', buffer, &length, &size, size + 80);
  const char *result = InternSymbol(buffer)->contents;
  // The pools need the exact block size back, and the append calls have kept it current in size.
  // The buffer can go only after InternSymbol has read it.
  PoolReturn(buffer, size);
  return result;
}

const char *ConcatenateToSymbol(const char *first, const char *second) {
  char *buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  // Appending even an empty text allocates the buffer and terminates it, so two null arguments
  // intern "" rather than pass a null pointer on.
  buffer = AppendText(first != nullptr ? first : "", buffer, &length, &size);
  buffer = AppendText(second != nullptr ? second : "", buffer, &length, &size);
  const char *result = InternSymbol(buffer)->contents;
  PoolReturn(buffer, size);
  return result;
}

size_t GrownBufferSize(size_t size, size_t wanted) {
  // Small buffers grow by the step their owner asks for; past a few pages
  // each growth adds half the size, so that a text appended a character at
  // a time is copied a bounded number of times in all.
  constexpr size_t kProportionalFrom = 4096;
  // At 8192 bytes a request for 8272 is raised to 12288, while at 200 bytes a request for 280 is
  // granted as it stands. A request already above one and a half times the size is kept.
  if (size >= kProportionalFrom && wanted < size + size / 2) wanted = size + size / 2;
  return wanted;
}

char *AppendText(const char *text, char *buffer, size_t *length, size_t *size) {
  if (text == nullptr)
    text = "";
  return AppendTextN(text, buffer, std::strlen(text), length, size);
}

// Start with a null buffer and both counters at zero. The caller must store the returned pointer,
// since growth may move the block. The text must not lie inside the buffer, as it is read after
// that move.
char *AppendTextN(const char *text, char *buffer, size_t count, size_t *length, size_t *size) {
  if (text == nullptr)
    text = "";
  // A text shorter than the count is appended whole, never read past its end.
  count = strnlen(text, count);
  // The length leaves out the terminator but the size includes it, hence the extra byte.
  size_t needed = *length + count + 1;
  if (buffer == nullptr || needed > *size) {
    needed = GrownBufferSize(*size, needed);
    // ResizeBlock needs the old size to identify the old block, so the stored size is updated only
    // afterwards.
    buffer = static_cast<char *>(ResizeBlock(buffer, *size, needed));
    *size = needed;
  }
  std::memcpy(buffer + *length, text, count);
  *length += count;
  buffer[*length] = '\0';
  return buffer;
}

char *GrowAndAppendChar(int character, char *buffer, size_t *length, size_t *size, size_t newSize) {
  // Written as length + 1 >= size so that an empty buffer of size 0 grows
  // instead of wrapping around in unsigned arithmetic.
  if (buffer == nullptr || *length + 1 >= *size) {
    // Guarantees room for the new character and the terminator whatever the caller asked for: with
    // length 9 and size 10, a request for 10 becomes 11.
    if (newSize < *length + 2)
      newSize = *length + 2;
    newSize = GrownBufferSize(*size, newSize);
    buffer = static_cast<char *>(ResizeBlock(buffer, *size, newSize));
    *size = newSize;
  }
  // A backspace shortens the text by one, so "abc" becomes "ab", and on an empty text it does
  // nothing. The inline AppendChar sends every backspace here because its own path can only store
  // characters.
  if (character == '\b') {
    if (*length > 0)
      (*length)--;
  } else {
    buffer[(*length)++] = static_cast<char>(character);
  }
  buffer[*length] = '\0';
  return buffer;
}
