// Error and warning tags, the messages shared by many subsystems, the
// system-error report, number texts and growable text buffers.
#pragma once

#include <cstddef>
#include <cstdint>

void PrintErrorTag(const char *module, long number, bool newlineFirst);
void PrintWarningTag(const char *module, long number, bool newlineFirst);

void ReportItemNotFound(const char *kind, const char *name);
void ReportSyntaxError(const char *where);
void ReportSystemError(const char *module, long number);
// A system error that ends the process: the report, then the router exit
// sequence with status 1.
[[noreturn]] void FatalSystemError(const char *module, long number);
void ReportCannotDelete(const char *kind, const char *name);
void ReportAlreadyParsed(const char *kind, const char *name);
void ReportLocalVariableAccess(const char *who);
void ReportDivideByZero(const char *functionName);
void ReportSalienceEvaluation(const char *constructKind, const char *constructName);
void ReportSalienceRange(long minimum, long maximum);
void ReportSalienceNotInteger();

const char *FloatText(double number);
const char *IntegerText(int32_t number);
void PrintFloatValue(const char *logicalName, double number);
void PrintIntegerValue(const char *logicalName, int32_t number);
void PrintTotalLine(const char *logicalName, long count, const char *singular, const char *plural);
void PrintLongText(const char *logicalName, const char *text);

const char *QuotedStringForm(const char *text);
const char *ConcatenateToSymbol(const char *first, const char *second);
// The size a growing text buffer of `size` bytes takes when it needs
// `wanted`: at least wanted, and half as large again once it is large.
size_t GrownBufferSize(size_t size, size_t wanted);
char *AppendText(const char *text, char *buffer, size_t *length, size_t *size);
char *AppendTextN(const char *text, char *buffer, size_t count, size_t *length, size_t *size);
// Appends a character (a backspace removes the last one), growing the
// buffer to newSize or more when it is full.
char *GrowAndAppendChar(int character, char *buffer, size_t *length, size_t *size, size_t newSize);
inline char *AppendChar(int character, char *buffer, size_t *length, size_t *size, size_t newSize) {
  if (buffer == nullptr || *length + 1 >= *size || character == '\b')
    return GrowAndAppendChar(character, buffer, length, size, newSize);
  buffer[(*length)++] = static_cast<char>(character);
  buffer[*length] = '\0';
  return buffer;
}
