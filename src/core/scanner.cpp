// Token scanner over logical names, and the pretty-print buffer that keeps
// the text of the construct being parsed.
#include "core/scanner.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"

namespace {

// Turns the characters of a logical name into one typed token per ScanToken call and, while
// recording is on, adds each token's print form to a growing text buffer. ScanInto skips blanks
// and comments, then picks a specialised scanner by the first character. Those scanners gather
// text in a single token buffer held by the engine, intern the result and put back the delimiter
// that ended it, so the next call starts there. The PP functions share a second engine-held
// buffer, which remembers two earlier positions so that recent appends can be undone.
constexpr int END_OF_INPUT = -1;
constexpr size_t TOKEN_BUFFER_STEP = 80;
constexpr size_t PP_GROW_STEP = 512;
constexpr int PP_LINE_LENGTH = 120;

// Characters arrive as ints; anything outside 32..126 (including the
// negative bytes of a string source and end of input) is not printable.
bool IsPrintable(int c) { return c >= 32 && c < 127; }
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// End of input and control characters count as delimiters, so a gathering loop needs no end test
// of its own. '<' is one too although it can begin a symbol: "a<b" scans as "a" and then "<b".
bool IsSymbolDelimiter(int c) {
  if (!IsPrintable(c))
    return true;
  switch (c) {
  case ' ':
  case '"':
  case '&':
  case '(':
  case ')':
  case ';':
  case '<':
  case '|':
  case '~':
    return true;
  default:
    return false;
  }
}

ScannerData &Scanner() { return CurrentEngine().scanner; }
PrettyPrintData &PrettyPrint() { return CurrentEngine().prettyPrint; }

// The token text buffer always exists while a token is scanned, so the
// append helper never sees an empty block.
void StartTokenText() {
  ScannerData &s = Scanner();
  if (s.globalString == nullptr) {
    s.globalString = static_cast<char *>(PoolGet(TOKEN_BUFFER_STEP));
    s.globalMax = TOKEN_BUFFER_STEP;
  }
  s.globalString[0] = '\0';
  s.globalPos = 0;
}

// Zeroing the fields lets this be called again harmlessly, as TeardownScanner may do after a scan
// has already released the text.
void ReleaseTokenText() {
  ScannerData &s = Scanner();
  if (s.globalString != nullptr)
    PoolReturn(s.globalString, s.globalMax);
  s.globalString = nullptr;
  s.globalMax = 0;
  s.globalPos = 0;
}

// The append may hand back a different block, so take a pointer to the token text only after the
// last character is added.
void AddTokenChar(ScannerData &s, int c) {
  s.globalString = AppendChar(c, s.globalString, &s.globalPos, &s.globalMax, s.globalMax + TOKEN_BUFFER_STEP);
}

void AddTokenChar(int c) { AddTokenChar(Scanner(), c); }

const char *TokenText() { return Scanner().globalString; }

void SetToken(token *theToken, int type, void *value, const char *printForm) {
  theToken->type = type;
  theToken->value = value;
  theToken->printForm = printForm;
}

// Gathers symbol characters onto whatever the token text already holds and
// classifies the result as a symbol or an instance name.
void ScanSymbol(RouterReader &in, token *theToken) {
  ScannerData &s = Scanner();
  int c = in.Getc();
  while (!IsSymbolDelimiter(c)) {
    AddTokenChar(s, c);
    c = in.Getc();
  }
  // The delimiter belongs to the next token; "a)" must still yield the parenthesis on the
  // following call.
  in.Ungetc(c);

  const char *text = s.globalString;
  size_t length = s.globalPos;
  // The length test keeps "[]" a plain symbol. For "[a]" both the value and the print form are "a"
  // without brackets; ScanToken restores them when recording.
  if (length > 2 && text[0] == '[' && text[length - 1] == ']') {
    std::string inner(text + 1, length - 2);
    symbolHashNode *name = InternSymbol(inner.c_str());
    SetToken(theToken, INSTANCE_NAME, name, name->contents);
    return;
  }
  symbolHashNode *symbol = InternSymbol(text);
  SetToken(theToken, SYMBOL, symbol, symbol->contents);
}

void ScanString(RouterReader &in, token *theToken) {
  int c = in.Getc();
  while (c != '"' && c != END_OF_INPUT) {
    // The backslash is dropped and the next character kept as it is, so \" does not end the string
    // and \n gives the letter n, not a line end.
    if (c == '\\') {
      c = in.Getc();
      if (c == END_OF_INPUT)
        break;
    }
    AddTokenChar(c);
    c = in.Getc();
  }
  // An unfinished string still becomes a STRING token holding what was gathered; only the message
  // depends on the flag.
  if (c == END_OF_INPUT && !Scanner().ignoreCompletionErrors) {
    RouterPrint(WERROR, "\nEncountered End-Of-File while scanning a string\n");
  }
  symbolHashNode *string = InternSymbol(TokenText());
  SetToken(theToken, STRING, string, QuotedStringForm(string->contents));
}

// The digits of an integer token, gathered as they are scanned: the value
// (clamped to 32 bits as a base-10 conversion of the whole text would be)
// and whether the text is already the value's print form, with no sign but
// a minus, no leading zero, no "-0" and nothing clamped.
class IntegerDigits {
public:
  // A plus sign is never part of the print form, so "+5" clears plain_ while "-5" keeps it.
  void Sign(int c) { negative_ = (c == '-'); plain_ = negative_; }
  void Digit(int c) {
    if (digits_ == 0)
      leadingZero_ = (c == '0');
    // Growth stops once the magnitude exceeds 21474836480. The last multiplication therefore stays
    // far below the 64-bit limit, and the result is still large enough to clamp, however many
    // digits follow.
    ++digits_;
    // Past any 32-bit magnitude the exact value no longer matters.
    if (magnitude_ <= kSaturated)
      magnitude_ = magnitude_ * 10 + static_cast<uint64_t>(c - '0');
  }
  int32_t Value() const {
    // A magnitude of 2147483648 must be caught before the cast, because its positive value does
    // not fit in 32 bits.
    if (negative_)
      return magnitude_ >= kMinimumMagnitude ? INT32_MIN : -static_cast<int32_t>(magnitude_);
    return magnitude_ >= static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(magnitude_);
  }
  // True for "0", "-5" and "-2147483648"; false for "+5", "007", "-0" and "2147483648", whose
  // value is clamped.
  bool IsPrintForm() const {
    if (!plain_)
      return false;
    if (leadingZero_)
      return digits_ == 1 && !negative_;
    return magnitude_ <= (negative_ ? kMinimumMagnitude : static_cast<uint64_t>(INT32_MAX));
  }

private:
  static constexpr uint64_t kMinimumMagnitude = uint64_t{1} << 31;
  static constexpr uint64_t kSaturated = kMinimumMagnitude * 10;
  uint64_t magnitude_ = 0;
  int digits_ = 0;
  bool negative_ = false;
  bool leadingZero_ = false;
  bool plain_ = true;
};

// Numbers are recognised by a small state machine; any character that does
// not fit turns the token into a symbol with everything gathered so far.
[[gnu::noinline]] void ScanNumber(RouterReader &in, token *theToken) {
  // For example, "1.5e3" passes through IntegerPart, Fraction, Exponent and ExponentDigits.
  // digitSeen records digits before the exponent only, which is what makes the text a number.
  enum class State { Start, IntegerPart, Fraction, Exponent, ExponentDigits };
  State state = State::Start;
  bool digitSeen = false;
  bool isFloat = false;
  IntegerDigits integer;
  ScannerData &s = Scanner();

  int c = in.Getc();
  while (!IsSymbolDelimiter(c)) {
    bool toSymbol = false;
    bool sign = (c == '+' || c == '-');
    bool exponentMark = (c == 'e' || c == 'E');
    switch (state) {
    case State::Start:
      if (IsDigit(c)) {
        state = State::IntegerPart;
        digitSeen = true;
        integer.Digit(c);
      } else if (sign) {
        state = State::IntegerPart;
        integer.Sign(c);
      } else if (c == '.') {
        state = State::Fraction;
        isFloat = true;
      } else if (exponentMark) {
        state = State::Exponent;
        isFloat = true;
      } else {
        toSymbol = true;
      }
      break;
    case State::IntegerPart:
      if (IsDigit(c)) {
        digitSeen = true;
        integer.Digit(c);
      } else if (c == '.') {
        state = State::Fraction;
        isFloat = true;
      } else if (exponentMark) {
        state = State::Exponent;
        isFloat = true;
      } else {
        toSymbol = true;
      }
      break;
    case State::Fraction:
      if (IsDigit(c)) {
        digitSeen = true;
      } else if (exponentMark) {
        state = State::Exponent;
      } else {
        toSymbol = true;
      }
      break;
    case State::Exponent:
      if (IsDigit(c) || sign) {
        state = State::ExponentDigits;
      } else {
        toSymbol = true;
      }
      break;
    // These digits leave digitSeen alone, so "+e5" ends as a symbol. A second sign does not fit
    // either: "1e+-5" is a symbol.
    case State::ExponentDigits:
      if (!IsDigit(c))
        toSymbol = true;
      break;
    }
    // The character is stored before the switch to ScanSymbol, which only adds to the text. For
    // "12ab" the buffer holds "12a" when ScanSymbol reads on from "b".
    AddTokenChar(s, c);
    if (toSymbol) {
      ScanSymbol(in, theToken);
      return;
    }
    c = in.Getc();
  }
  in.Ungetc(c);

  const char *text = s.globalString;
  size_t length = s.globalPos;
  // An exponent without digits is no number: "1e" stops in Exponent and "1e+" in ExponentDigits
  // with a trailing sign, and both become symbols.
  if (state == State::Exponent)
    digitSeen = false;
  if (state == State::ExponentDigits && length > 0 && (text[length - 1] == '+' || text[length - 1] == '-')) {
    digitSeen = false;
  }

  if (!digitSeen) {
    symbolHashNode *symbol = InternSymbol(text);
    SetToken(theToken, SYMBOL, symbol, symbol->contents);
  } else if (isFloat) {
    // A point or an exponent is enough to make a float, so "5." is a float and not an integer.
    floatHashNode *number = InternFloat(std::strtod(text, nullptr));
    SetToken(theToken, FLOAT, number, FloatText(number->contents));
  } else {
    // Out-of-range text is clamped rather than refused: 3000000000 becomes 2147483647, with a
    // warning.
    int32_t value = integer.Value();
    if (value == INT32_MAX || value == INT32_MIN) {
      PrintWarningTag(Tag::SCANNER, 1, false);
      RouterPrint(WWARNING, "Over or underflow of long integer.\n");
    }
    integerHashNode *number = InternInteger(value);
    // The print form is the value's text; most integers are written that
    // way already.
    const char *printForm = integer.IsPrintForm() ? InternSymbol(text)->contents : IntegerText(number->contents);
    SetToken(theToken, INTEGER, number, printForm);
  }
}

// After "?" or "$?": a variable name, or a wildcard when no name follows.
void ScanVariable(RouterReader &in, token *theToken, bool multifield) {
  int c = in.Getc();
  const char *prefix = multifield ? "$?" : "?";
  // Only a letter or '*' starts a name. In "?1" the digit is put back, giving a wildcard followed
  // by the integer 1.
  if (!IsLetter(c) && c != '*') {
    in.Ungetc(c);
    symbolHashNode *wildcard = InternSymbol(prefix);
    SetToken(theToken, multifield ? MF_WILDCARD : SF_WILDCARD, wildcard, wildcard->contents);
    return;
  }
  in.Ungetc(c);
  ScanSymbol(in, theToken);

  // ScanSymbol leaves its text in the shared buffer, so the bare name can be taken from there; the
  // token it filled is overwritten below.
  std::string name(TokenText(), Scanner().globalPos);
  std::string printForm = prefix + name;
  symbolHashNode *printSymbol = InternSymbol(printForm.c_str());
  // "?*x*" is a global whose value is "x" and whose print form is "?*x*". The size test stops the
  // single '*' of "?*" from matching as both first and last character.
  if (name.size() > 1 && name.front() == '*' && name.back() == '*') {
    symbolHashNode *global = InternSymbol(name.substr(1, name.size() - 2).c_str());
    SetToken(theToken, multifield ? MF_GBL_VARIABLE : GBL_VARIABLE, global, printSymbol->contents);
  } else {
    // The name begins with a letter or '*': ScanSymbol has interned it as a
    // symbol already.
    symbolHashNode *local = theToken->type == SYMBOL ? static_cast<symbolHashNode *>(theToken->value)
                                                     : InternSymbol(name.c_str());
    SetToken(theToken, multifield ? MF_VARIABLE : SF_VARIABLE, local, printSymbol->contents);
  }
}

void SetPunctuation(token *theToken, int type, const char *text) {
  symbolHashNode *symbol = InternSymbol(text);
  SetToken(theToken, type, symbol, symbol->contents);
}

void ScanInto(RouterReader &in, token *theToken) {
  int c = in.Getc();
  for (;;) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      c = in.Getc();
    } else if (c == ';') {
      // The line end is left in c for the blank branch to skip, and end of input falls out to the
      // switch below.
      while (c != '\n' && c != '\r' && c != END_OF_INPUT)
        c = in.Getc();
    } else {
      break;
    }
  }

  if (IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.') {
    // The character goes back so that the chosen scanner sees the whole token from its start.
    in.Ungetc(c);
    if (IsLetter(c)) {
      ScanSymbol(in, theToken);
    } else {
      ScanNumber(in, theToken);
    }
    return;
  }

  switch (c) {
  case END_OF_INPUT:
  case 0:
  // Characters 0 and 3 stop the scan just as end of input does. The empty print form adds no text
  // when recorded, yet still counts as one append for PPBackup.
  case 3: {
    symbolHashNode *stop = InternSymbol("stop");
    SetToken(theToken, STOP, stop, "");
    return;
  }
  case '"':
    ScanString(in, theToken);
    return;
  case '(':
    SetPunctuation(theToken, LPAREN, "(");
    return;
  case ')':
    SetPunctuation(theToken, RPAREN, ")");
    return;
  case '&':
    SetPunctuation(theToken, AND_CONSTRAINT, "&");
    return;
  case '|':
    SetPunctuation(theToken, OR_CONSTRAINT, "|");
    return;
  case '~':
    SetPunctuation(theToken, NOT_CONSTRAINT, "~");
    return;
  case '?':
    ScanVariable(in, theToken, false);
    return;
  case '$': {
    int next = in.Getc();
    if (next == '?') {
      ScanVariable(in, theToken, true);
      return;
    }
    // A '$' without '?' begins an ordinary symbol such as "$abc".
    in.Ungetc(next);
    AddTokenChar('$');
    ScanSymbol(in, theToken);
    return;
  }
  case '<':
    // '<' is itself a delimiter, so it is stored here; if it were put back, ScanSymbol would stop
    // at once with empty text.
    AddTokenChar('<');
    ScanSymbol(in, theToken);
    return;
  default:
    break;
  }

  // The printable delimiters were all handled above, so ScanSymbol takes at least this one
  // character.
  if (IsPrintable(c)) {
    in.Ungetc(c);
    ScanSymbol(in, theToken);
    return;
  }
  // The character is not put back, so the next call moves past it.
  SetToken(theToken, UNKNOWN_VALUE, nullptr, "<<<unprintable character>>>");
}

// Most texts are a token of a few characters: where the buffer surely has
// room for one, it is copied and measured in the same pass.  False when the
// text was left for the general append.
inline bool AppendShortText(PrettyPrintData &pp, const char *text) {
  constexpr size_t kShortText = 32;
  // Room is checked for 32 characters and the terminator before anything is written. Callers must
  // have tested the recording flag already.
  if (pp.buffer == nullptr || pp.position + kShortText + 1 >= pp.size)
    return false;
  char *out = pp.buffer + pp.position;
  size_t n = 0;
  while (n < kShortText && text[n] != '\0') {
    out[n] = text[n];
    ++n;
  }
  // A longer text has by now overwritten the old terminator while position is unchanged. The
  // caller must follow with the general append, which writes the whole text again from position.
  if (text[n] != '\0')
    return false;
  out[n] = '\0';
  pp.backup2 = pp.backup1;
  pp.backup1 = pp.position;
  pp.position += n;
  return true;
}

} // namespace

void TeardownScanner() {
  ReleaseTokenText();
  PPDestroy();
}

// A nonzero flag silences only the message for an unfinished string.
void SetIgnoreCompletionErrors(int flag) { Scanner().ignoreCompletionErrors = flag; }

void ScanToken(const char *logicalName, token *theToken) {
  SetToken(theToken, UNKNOWN_VALUE, nullptr, "unknown");
  StartTokenText();
  RouterReader in(logicalName);
  ScanInto(in, theToken);
  // The text block is gone from here on, so no print form may point into it.
  ReleaseTokenText();

  PrettyPrintData &pp = PrettyPrint();
  if (pp.recording) {
    if (theToken->type == INSTANCE_NAME) {
      std::string bracketed = std::string("[") + theToken->printForm + "]";
      PPAppend(bracketed.c_str());
    } else if (!AppendShortText(pp, theToken->printForm)) {
      PPAppend(theToken->printForm);
    }
  }
}

// Copies pointers only: both tokens then share the same value and print form.
void CopyToken(token *destination, const token *source) {
  destination->type = source->type;
  destination->value = source->value;
  destination->printForm = source->printForm;
}

void PPAppend(const char *text) {
  PrettyPrintData &pp = PrettyPrint();
  if (!pp.recording || text == nullptr)
    return;
  if (AppendShortText(pp, text))
    return;
  size_t textLength = std::strlen(text);

  if (pp.buffer == nullptr || textLength + pp.position + 1 >= pp.size) {
    size_t step = PP_GROW_STEP;
    // Growth is 512 bytes until position reaches 513, then three times the position. At position
    // 600 with size 1024, a text of 500 gives a block of 1024 + 1800 = 2824 bytes. The division
    // detects a product that wrapped.
    if (pp.position >= 513) {
      step = pp.position * 3;
      if (step / 3 != pp.position)
        step = PP_GROW_STEP;
    }
    // One step is not always enough for a long text; keep the block able to
    // hold the whole append.
    size_t newSize = pp.size + step;
    while (textLength + pp.position + 1 >= newSize)
      newSize += step;
    char *grown = static_cast<char *>(PoolGet(newSize));
    if (pp.buffer != nullptr) {
      // Only the text before position and the byte after it are carried over, and the old block is
      // returned with its old size before that field changes.
      std::memcpy(grown, pp.buffer, pp.position + 1);
      PoolReturn(pp.buffer, pp.size);
    } else {
      grown[0] = '\0';
    }
    pp.buffer = grown;
    pp.size = newSize;
  }

  // Each append shifts the remembered positions, so PPBackup removes whole appends, not
  // characters.
  pp.backup2 = pp.backup1;
  pp.backup1 = pp.position;
  std::memcpy(pp.buffer + pp.position, text, textLength + 1);
  pp.position += textLength;
}

// At most two appends can be undone in a row. After "(", "a" and ")", one call leaves "(a", a
// second leaves "(", and a third changes nothing.
void PPBackup() {
  PrettyPrintData &pp = PrettyPrint();
  if (!pp.recording || pp.buffer == nullptr)
    return;
  pp.position = pp.backup1;
  pp.buffer[pp.position] = '\0';
  pp.backup1 = pp.backup2;
}

// The caller owns the copy, a pool block of the string length plus one, which later appends and
// flushes do not touch. Null when no buffer exists.
char *PPCopy() {
  PrettyPrintData &pp = PrettyPrint();
  if (pp.buffer == nullptr)
    return nullptr;
  size_t length = std::strlen(pp.buffer);
  char *copy = static_cast<char *>(PoolGet(length + 1));
  std::memcpy(copy, pp.buffer, length + 1);
  return copy;
}

// Null until something is recorded. The pointer goes stale when an append enlarges the buffer or
// PPDestroy runs.
const char *PPText() { return PrettyPrint().buffer; }

// Empties the text but keeps the block for reuse; recording and indent depth stay as they are.
void PPFlush() {
  PrettyPrintData &pp = PrettyPrint();
  if (pp.buffer != nullptr)
    pp.buffer[0] = '\0';
  pp.position = 0;
  pp.backup1 = 0;
  pp.backup2 = 0;
}

void PPDestroy() {
  PrettyPrintData &pp = PrettyPrint();
  if (pp.buffer != nullptr)
    PoolReturn(pp.buffer, pp.size);
  pp.buffer = nullptr;
  // With a null buffer and zero size, the next recorded append allocates afresh.
  pp.size = 0;
  pp.position = 0;
  pp.backup1 = 0;
  pp.backup2 = 0;
}

void PPNewLineIndent() {
  char line[PP_LINE_LENGTH];
  int depth = PrettyPrint().indentDepth;
  if (depth < 0)
    depth = 0;
  // At most 118 spaces fit beside the newline and the terminator in the 120 bytes. Only the local
  // copy is limited, so the stored depth still balances.
  if (depth > PP_LINE_LENGTH - 2)
    depth = PP_LINE_LENGTH - 2;
  line[0] = '\n';
  std::memset(line + 1, ' ', static_cast<size_t>(depth));
  line[depth + 1] = '\0';
  // This counts as one append, so a single PPBackup takes the line break and its indent away
  // together.
  PPAppend(line);
}

// No limit is applied to the stored depth, which may even go negative; PPNewLineIndent limits it
// on use.
void IncrementIndent(int amount) { PrettyPrint().indentDepth += amount; }
void DecrementIndent(int amount) { PrettyPrint().indentDepth -= amount; }
void SetIndent(int depth) { PrettyPrint().indentDepth = depth; }
int GetIndent() { return PrettyPrint().indentDepth; }
// Turning recording off keeps the text: appends and PPBackup then do nothing, while PPCopy, PPText
// and PPFlush still work.
void SetPPRecording(int flag) { PrettyPrint().recording = flag; }
int GetPPRecording() { return PrettyPrint().recording; }
