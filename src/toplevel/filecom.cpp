// File commands (load, save, batch, dribble), the batch and dribble routers
// behind them, and check-syntax.
#include "toplevel/filecom.h"

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "procedural/prcdrfun.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"

namespace {

FileCommandData &Files() { return CurrentEngine().files; }

constexpr const char *kBatchRouter = "batch";
constexpr const char *kDribbleRouter = "dribble";
constexpr const char *kCaptureRouter = "error-capture";

const FunctionRow kFileRows[] = {
    {.name = "batch", .returns = 'b', .routine = AsRoutine(BatchCommand), .impl = "BatchCommand",
     .restrictions = "11k"},
    {.name = "batch*", .returns = 'b', .routine = AsRoutine(BatchStarCommand), .impl = "BatchStarCommand",
     .restrictions = "11k"},
    {.name = "dribble-on", .returns = 'b', .routine = AsRoutine(DribbleOnCommand), .impl = "DribbleOnCommand",
     .restrictions = "11k"},
    {.name = "dribble-off", .returns = 'b', .routine = AsRoutine(DribbleOffCommand), .impl = "DribbleOffCommand",
     .restrictions = "00"},
    {.name = "save", .returns = 'b', .routine = AsRoutine(SaveCommand), .impl = "SaveCommand",
     .restrictions = "11k"},
    {.name = "load", .returns = 'b', .routine = AsRoutine(LoadCommand), .impl = "LoadCommand",
     .restrictions = "11k"},
    {.name = "load*", .returns = 'b', .routine = AsRoutine(LoadStarCommand), .impl = "LoadStarCommand",
     .restrictions = "11k"},
};

const FunctionRow kSyntaxRows[] = {
    {.name = "check-syntax", .returns = 'u', .routine = AsRoutine(CheckSyntaxFunction),
     .impl = "CheckSyntaxFunction", .restrictions = "11s"},
};

// The size must be the one the block was allocated with, since the pool takes it back by size. The
// caller's three variables are reset through the references, so a second call does nothing.
void ReleaseBuffer(char *&buffer, size_t &length, size_t &size) {
  if (buffer != nullptr) PoolReturn(buffer, size);
  buffer = nullptr;
  length = 0;
  size = 0;
}

// ---- batch -------------------------------------------------------------

void FlushEcho() {
  // Prints the part of a batch line that has not been echoed yet, such as a last line without a
  // newline, and keeps the buffer for reuse.
  FileCommandData &d = Files();
  if (d.batchLength > 0) RouterPrint(STDOUT_NAME, d.batchBuffer);
  if (d.batchBuffer != nullptr) d.batchBuffer[0] = '\0';
  d.batchLength = 0;
}

void PopBatchEntry() {
  FileCommandData &d = Files();
  batchEntry *entry = d.topOfBatch;
  if (entry == nullptr) return;
  d.topOfBatch = entry->next;
  // Both ends become null together; AddBatchEntry depends on this when it follows bottomOfBatch
  // without a null test.
  if (d.topOfBatch == nullptr) d.bottomOfBatch = nullptr;
  if (entry->kind == 0) {
    std::fclose(entry->file);
  } else {
    // The string source reads from entry->text and is found by entry->logicalName, so it is closed
    // before either block goes back to the pool.
    CloseStringSource(entry->logicalName);
    PoolReturn(entry->logicalName, std::strlen(entry->logicalName) + 1);
    PoolReturn(entry->text, entry->textSize);
  }
  PoolReturnRecord(entry);
}

int ReadBatchEntry(batchEntry *entry) {
  if (entry->kind == 0) return std::getc(entry->file);
  return RouterGetc(entry->logicalName);
}

int BatchQuery(const char *logicalName) { return std::strcmp(logicalName, STDIN_NAME) == 0; }
int BatchGetc(const char *logicalName) { return BatchCharacter(logicalName, false); }

int BatchUngetc(int character, const char *) {
  FileCommandData &d = Files();
  // Takes the character out of the pending echo as well, so that reading it again does not echo it
  // twice.
  if (d.batchLength > 0) d.batchBuffer[--d.batchLength] = '\0';
  batchEntry *entry = d.topOfBatch;
  if (entry == nullptr) return -1;
  if (entry->kind == 0) return std::ungetc(character, entry->file);
  return RouterUngetc(character, entry->logicalName);
}

int BatchExit(int) {
  CloseAllBatches();
  return 1;
}

void AddBatchEntry(batchEntry *entry, bool atEnd) {
  FileCommandData &d = Files();
  // The router is registered when the list goes from empty to nonempty; BatchCharacter and
  // CloseAllBatches remove it again. With A being read, adding B at the end runs it after A, while
  // adding it on top reads B first and then resumes A where it stopped.
  if (d.topOfBatch == nullptr) {
    RegisterSteadyRouter(kBatchRouter, 20, BatchQuery, nullptr, BatchGetc, BatchUngetc, BatchExit);
    entry->next = nullptr;
    d.topOfBatch = entry;
    d.bottomOfBatch = entry;
  } else if (atEnd) {
    entry->next = nullptr;
    d.bottomOfBatch->next = entry;
    d.bottomOfBatch = entry;
  } else {
    entry->next = d.topOfBatch;
    d.topOfBatch = entry;
  }
}

// ---- dribble -----------------------------------------------------------

void WriteDribbleBuffer() {
  FileCommandData &d = Files();
  if (d.dribbleFile != nullptr && d.dribbleLength > 0) std::fputs(d.dribbleBuffer, d.dribbleFile);
  if (d.dribbleBuffer != nullptr) d.dribbleBuffer[0] = '\0';
  d.dribbleLength = 0;
}

void DribbleCharacter(int character) {
  FileCommandData &d = Files();
  // End of input brings no character to log, but it pushes the held text out to the file.
  if (character == EOF) {
    WriteDribbleBuffer();
    return;
  }
  // With a negative command length the character goes straight to the file, after the held text so
  // that the order is kept. Otherwise it stays in the buffer, where DribbleUngetc can still take
  // it back.
  if (CommandLength() < 0) {
    WriteDribbleBuffer();
    std::fputc(character, d.dribbleFile);
    return;
  }
  d.dribbleBuffer = AppendChar(character, d.dribbleBuffer, &d.dribbleLength, &d.dribbleSize, d.dribbleSize + 120);
}

int DribbleQuery(const char *logicalName) {
  // Standard input is in the list so that typed commands reach the log through DribbleGetc, next
  // to the output logged by DribblePrint.
  static constexpr const char *kNames[] = {STDOUT_NAME, STDIN_NAME, WORVEX, WTRACE, WERROR, WWARNING, WDISPLAY, WDIALOG};
  for (const char *name : kNames) {
    if (std::strcmp(logicalName, name) == 0) return 1;
  }
  return 0;
}

int DribblePrint(const char *logicalName, const char *text) {
  // The cast keeps a byte such as 0xFF from turning into -1 where char is signed, which
  // DribbleCharacter would take for EOF.
  for (const char *p = text; *p != '\0'; ++p) DribbleCharacter(static_cast<unsigned char>(*p));
  // The dribble router steps aside while the text is printed again under the same name, so another
  // router delivers it; left enabled, it would be asked to handle its own call. DribbleGetc and
  // DribbleUngetc do the same.
  DisableRouter(kDribbleRouter);
  RouterPrint(logicalName, text);
  EnableRouter(kDribbleRouter);
  return 1;
}

int DribbleGetc(const char *logicalName) {
  DisableRouter(kDribbleRouter);
  int character = RouterGetc(logicalName);
  EnableRouter(kDribbleRouter);
  DribbleCharacter(character);
  return character;
}

int DribbleUngetc(int character, const char *logicalName) {
  FileCommandData &d = Files();
  // Removes a character that is still held in the buffer; one already written to the file stays
  // there.
  if (d.dribbleLength > 0) d.dribbleBuffer[--d.dribbleLength] = '\0';
  DisableRouter(kDribbleRouter);
  int result = RouterUngetc(character, logicalName);
  EnableRouter(kDribbleRouter);
  return result;
}

int DribbleExit(int) {
  FileCommandData &d = Files();
  if (d.dribbleFile != nullptr) {
    WriteDribbleBuffer();
    std::fclose(d.dribbleFile);
    d.dribbleFile = nullptr;
  }
  return 1;
}

// ---- error capture for check-syntax --------------------------------------

int CaptureQuery(const char *logicalName) {
  return std::strcmp(logicalName, WERROR) == 0 || std::strcmp(logicalName, WWARNING) == 0;
}

// CaptureQuery accepts two names, so whatever is not WERROR here is a warning. The text is stored
// and not passed on, which keeps it off the screen during the check.
int CapturePrint(const char *logicalName, const char *text) {
  FileCommandData &d = Files();
  if (std::strcmp(logicalName, WERROR) == 0) {
    d.errorCapture = AppendText(text, d.errorCapture, &d.errorLength, &d.errorSize);
  } else {
    d.warningCapture = AppendText(text, d.warningCapture, &d.warningLength, &d.warningSize);
  }
  return 1;
}

void SetTextOrFalse(multifield *list, long index, const char *text) {
  if (text == nullptr) {
    SetMFType(list, index, SYMBOL);
    SetMFValue(list, index, FalseSymbol());
  } else {
    SetMFType(list, index, STRING);
    SetMFValue(list, index, InternSymbol(text));
  }
}

// Builds a two-field list, errors first and warnings second, with FALSE for an empty one: a lone
// warning gives FALSE and the warning text. It reads the capture buffers, so it must run before
// CheckSyntax releases them.
void CapturedResult(DATA_VALUE *result) {
  FileCommandData &d = Files();
  multifield *list = NewEphemeralMultifield(2);
  SetTextOrFalse(list, 0, d.errorLength > 0 ? d.errorCapture : nullptr);
  SetTextOrFalse(list, 1, d.warningLength > 0 ? d.warningCapture : nullptr);
  result->type = MULTIFIELD;
  result->value = list;
  // The range is zero-based and includes its end, so 0 to 1 covers both fields.
  result->begin = 0;
  result->end = 1;
}

}  // namespace

void InitializeFileCommands() { RegisterFunctionRows(kFileRows); }

// Kept apart from InitializeFileCommands so that check-syntax can be registered without the file
// commands.
void InitializeSyntaxCheck() { RegisterFunctionRows(kSyntaxRows); }

void TeardownFileCommands() {
  FileCommandData &d = Files();
  while (d.topOfBatch != nullptr) PopBatchEntry();
  ReleaseBuffer(d.batchBuffer, d.batchLength, d.batchSize);
  if (d.dribbleFile != nullptr) {
    WriteDribbleBuffer();
    std::fclose(d.dribbleFile);
    d.dribbleFile = nullptr;
  }
  ReleaseBuffer(d.dribbleBuffer, d.dribbleLength, d.dribbleSize);
  ReleaseBuffer(d.errorCapture, d.errorLength, d.errorSize);
  ReleaseBuffer(d.warningCapture, d.warningLength, d.warningSize);
}

int LoadCommand() {
  if (CheckArgumentCount("load", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("load", 1);
  if (fileName == nullptr) return 0;
  // The setter hands back the old flag, which is restored after the load, so a load nested in a
  // load* does not change how the outer one reports.
  int old = SetPrintWhileLoading(1);
  int result = LoadConstructsFromFile(fileName);
  SetPrintWhileLoading(old);
  if (result == 0) {
    ReportOpenFailure("load", fileName);
    return 0;
  }
  // A load with errors gave -1, which becomes 0 here without an open-failure message, since its
  // errors were reported as they occurred.
  return result == 1;
}

int LoadStarCommand() {
  if (CheckArgumentCount("load*", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("load*", 1);
  if (fileName == nullptr) return 0;
  int old = SetPrintWhileLoading(0);
  int result = LoadConstructsFromFile(fileName);
  SetPrintWhileLoading(old);
  if (result == 0) {
    ReportOpenFailure("load*", fileName);
    return 0;
  }
  return result == 1;
}

int SaveCommand() {
  if (CheckArgumentCount("save", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("save", 1);
  if (fileName == nullptr) return 0;
  if (!SaveConstructsToFile(fileName)) {
    ReportOpenFailure("save", fileName);
    return 0;
  }
  return 1;
}

int BatchCommand() {
  if (CheckArgumentCount("batch", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("batch", 1);
  if (fileName == nullptr) return 0;
  return OpenBatch(fileName, false);
}

int BatchStarCommand() {
  if (CheckArgumentCount("batch*", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("batch*", 1);
  if (fileName == nullptr) return 0;
  return RunBatchSilently(fileName);
}

int DribbleOnCommand() {
  if (CheckArgumentCount("dribble-on", EXACTLY, 1) < 0) return 0;
  const char *fileName = FileNameArgument("dribble-on", 1);
  if (fileName == nullptr) return 0;
  return DribbleOn(fileName);
}

int DribbleOffCommand() {
  if (CheckArgumentCount("dribble-off", EXACTLY, 0) < 0) return 0;
  return DribbleOff();
}

// Returns as soon as the file is queued; its commands are read later, when standard input is asked
// for characters. The list entry owns the stream, and PopBatchEntry closes it.
int OpenBatch(const char *fileName, bool atEnd) {
  FILE *file = std::fopen(fileName, "r");
  if (file == nullptr) {
    ReportOpenFailure("batch", fileName);
    return 0;
  }
  auto *entry = PoolGetRecord<batchEntry>();
  *entry = batchEntry{0, file, nullptr, nullptr, 0, nullptr};
  AddBatchEntry(entry, atEnd);
  return 1;
}

int OpenStringBatch(const char *name, const char *text, bool atEnd) {
  size_t nameSize = std::strlen(name) + 1;
  size_t textSize = std::strlen(text) + 1;
  // The source keeps reading from the text long after this call returns, so it gets a private copy
  // owned by the entry. For "abc" that is 4 bytes with the terminator, and textSize records the
  // same 4 for the release.
  char *textCopy = static_cast<char *>(PoolGet(textSize));
  std::memcpy(textCopy, text, textSize);
  if (!OpenStringSource(name, textCopy, 0)) {
    PoolReturn(textCopy, textSize);
    return 0;
  }
  char *nameCopy = static_cast<char *>(PoolGet(nameSize));
  std::memcpy(nameCopy, name, nameSize);
  auto *entry = PoolGetRecord<batchEntry>();
  *entry = batchEntry{1, nullptr, nameCopy, textCopy, textSize, nullptr};
  AddBatchEntry(entry, atEnd);
  return 1;
}

int BatchActive() { return Files().topOfBatch != nullptr; }

// Reads the next character from the top entry and moves on to the next entry at each end of file.
// Characters gather in batchBuffer and are echoed a line at a time, so the output looks as if the
// commands had been typed.
int BatchCharacter(const char *logicalName, bool returnAtEnd) {
  FileCommandData &d = Files();
  int character = EOF;
  if (d.topOfBatch != nullptr) character = ReadBatchEntry(d.topOfBatch);
  // A loop rather than a single step, because the next entry may be empty too. The echo is flushed
  // before the pop, so an unfinished last line is shown before the next entry's text.
  while (character == EOF && d.topOfBatch != nullptr) {
    FlushEcho();
    PopBatchEntry();
    if (d.topOfBatch != nullptr) character = ReadBatchEntry(d.topOfBatch);
  }
  if (d.topOfBatch == nullptr) {
    FlushEcho();
    // The router must be gone before RouterGetc is called for the same name, or the request would
    // come straight back here.
    RemoveRouter(kBatchRouter);
    if (returnAtEnd) return EOF;
    return RouterGetc(logicalName);
  }
  if (character == '\r') character = '\n';
  // Keeps room for the character and its terminator: with size 120 and length 118 they fill
  // indexes 118 and 119, and at length 119 the buffer grows first. An unallocated buffer has size
  // 0 and takes this path as well.
  if (d.batchLength + 1 >= d.batchSize) {
    size_t grown = GrownBufferSize(d.batchSize, d.batchSize + 120);
    d.batchBuffer = static_cast<char *>(ResizeBlock(d.batchBuffer, d.batchSize, grown));
    d.batchSize = grown;
  }
  d.batchBuffer[d.batchLength++] = static_cast<char>(character);
  d.batchBuffer[d.batchLength] = '\0';
  if (character == '\n') {
    RouterPrint(STDOUT_NAME, d.batchBuffer);
    d.batchLength = 0;
    d.batchBuffer[0] = '\0';
    // A buffer enlarged by a long line is given back, while one of up to 120 bytes is kept for the
    // next line.
    if (d.batchSize > 120) ReleaseBuffer(d.batchBuffer, d.batchLength, d.batchSize);
  }
  return character;
}

void CloseAllBatches() {
  FlushEcho();
  RemoveRouter(kBatchRouter);
  while (Files().topOfBatch != nullptr) PopBatchEntry();
}

// Runs the file's commands at once in a loop of its own, without the batch router and so without
// echoing them. Returns 0 just when the file cannot be opened; errors inside commands do not
// change the result.
int RunBatchSilently(const char *fileName) {
  FILE *file = std::fopen(fileName, "r");
  if (file == nullptr) {
    ReportOpenFailure("batch", fileName);
    return 0;
  }
  SetHaltExecution(0);
  SetEvaluationError(0);
  char *buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  CommandScan scan;
  int character;
  // The file is this loop's alone, so it is read without the stream lock.
  while ((character = getc_unlocked(file)) != EOF) {
    if (character == '\r') character = '\n';
    // A command can only end at a line end, so the scan catches up there.
    // A backspace takes back a character the scan may not have seen yet:
    // the scan catches up before it and looks again after it, as it would
    // have character by character.
    if (character == '\b' && buffer != nullptr) ResumeCommandComplete(buffer, &scan);
    buffer = AppendChar(character, buffer, &length, &size, size + 80);
    if (character != '\n' && character != '\b') continue;
    // For a command split as (a and then b) over two lines, the scan at the first newline gives 0
    // and the text keeps growing; at the second it is complete and gets run.
    if (ResumeCommandComplete(buffer, &scan) == 0) continue;
    // The scan state describes the text in buffer, which is released below, so the next command
    // needs a fresh one.
    scan = CommandScan{};
    SetPPRecording(0);
    PPFlush();
    ExecuteCommandText(buffer, false);
    FlushHeldOutput();
    SetPPRecording(0);
    PPFlush();
    // Clears what the command left behind, so an error or halt in one command does not stop those
    // after it.
    SetHaltExecution(0);
    SetEvaluationError(0);
    FlushBindList();
    // Started from the command line this is the top level: collect the
    // garbage of the command, as the prompt does after every command, or a
    // long batch keeps every value it ever dropped.  Under batch* the
    // running command's own values are still in use.
    if (GetEvaluationDepth() == 0 && !CurrentEngine().evaluation.evaluatingTopLevelCommand &&
        GetCurrentExpression() == nullptr)
      PeriodicCleanup(true, false);
    ReleaseBuffer(buffer, length, size);
  }
  ReleaseBuffer(buffer, length, size);
  std::fclose(file);
  return 1;
}

int DribbleOn(const char *fileName) {
  FileCommandData &d = Files();
  // A running dribble is ended before the new file is opened, so if the open fails there is no
  // dribble at all.
  if (d.dribbleFile != nullptr) DribbleOff();
  d.dribbleFile = std::fopen(fileName, "w");
  if (d.dribbleFile == nullptr) {
    ReportOpenFailure("dribble-on", fileName);
    return 0;
  }
  RegisterSteadyRouter(kDribbleRouter, 40, DribbleQuery, DribblePrint, DribbleGetc, DribbleUngetc, DribbleExit);
  // Text still held from earlier must not leak into the new file.
  if (d.dribbleBuffer != nullptr) d.dribbleBuffer[0] = '\0';
  d.dribbleLength = 0;
  if (d.dribbleStatusHook != nullptr) d.dribbleStatusHook(1);
  return 1;
}

int DribbleOff() {
  FileCommandData &d = Files();
  int result = 1;
  // The hook is told 0 even when no dribble was running.
  if (d.dribbleStatusHook != nullptr) d.dribbleStatusHook(0);
  if (d.dribbleFile != nullptr) {
    // The held text is written while the stream is still open, and the router is removed before
    // dribbleFile becomes null, because DribbleCharacter writes to that stream without testing it.
    WriteDribbleBuffer();
    RemoveRouter(kDribbleRouter);
    // fclose writes out what the stream still buffers, so a failure here means the log may be
    // incomplete and is returned as 0.
    if (std::fclose(d.dribbleFile) != 0) result = 0;
    d.dribbleFile = nullptr;
  }
  ReleaseBuffer(d.dribbleBuffer, d.dribbleLength, d.dribbleSize);
  return result;
}

int DribbleActive() { return Files().dribbleFile != nullptr; }
void SetDribbleStatusHook(int (*routine)(int)) { Files().dribbleStatusHook = routine; }

void CheckSyntaxFunction(DATA_VALUE *result) {
  // Set first so that a wrong argument type returns FALSE.
  SetSymbolResult(result, FalseSymbol());
  DATA_VALUE text;
  if (!CheckArgumentType("check-syntax", 1, STRING, &text)) return;
  CheckSyntax(ValueToString(text.value), result);
}

// The result is FALSE when the text parses without complaint, a symbol naming the problem for a
// missing parenthesis, a missing word or trailing input, and the list from CapturedResult for
// parser messages. TRUE is left when the string source cannot be opened.
void CheckSyntax(const char *text, DATA_VALUE *result) {
  constexpr const char *kSource = "check-syntax";
  FileCommandData &d = Files();
  SetSymbolResult(result, TrueSymbol());
  if (!OpenStringSource(kSource, text, 0)) return;
  token t;
  ScanToken(kSource, &t);
  if (t.type != LPAREN) {
    SetSymbolResult(result, InternSymbol("MISSING-LEFT-PARENTHESIS"));
    CloseStringSource(kSource);
    return;
  }
  ScanToken(kSource, &t);
  if (t.type != SYMBOL) {
    SetSymbolResult(result, InternSymbol("EXPECTED-SYMBOL-AFTER-LEFT-PARENTHESIS"));
    CloseStringSource(kSource);
    return;
  }
  const char *word = ValueToString(t.value);
  // From here on both branches run through to the common cleanup at the end; an early return would
  // leave the capture router swallowing errors and warnings.
  RegisterSteadyRouter(kCaptureRouter, 40, CaptureQuery, CapturePrint, nullptr, nullptr, nullptr);
  if (FindConstructType(word) != nullptr) {
    // In this mode ReadConstructName neither looks up nor undefines an existing construct. The old
    // mode is put back straight after the parse.
    int oldMode = SetCheckSyntaxMode(1);
    int error = ParseConstructNamed(word, kSource);
    SetCheckSyntaxMode(oldMode);
    if (error) {
      // These prints go through the capture router as well, so the offending text ends up in the
      // error field after the parser's message.
      RouterPrint(WERROR, "\nERROR:\n");
      PrintLongText(WERROR, PPText());
      RouterPrint(WERROR, "\n");
    }
    PPDestroy();
    if (error || d.warningLength > 0) {
      CapturedResult(result);
    } else {
      // One construct is checked per call, so the next token must be the end: (deffacts a) b gives
      // the extraneous-input symbol.
      ScanToken(kSource, &t);
      SetSymbolResult(result,
                      t.type == STOP ? FalseSymbol() : InternSymbol("EXTRANEOUS-INPUT-AFTER-LAST-PARENTHESIS"));
    }
  } else {
    expr *call = ParseCallNamed(kSource, word);
    if (call == nullptr) {
      CapturedResult(result);
    } else {
      ScanToken(kSource, &t);
      SetSymbolResult(result,
                      t.type == STOP ? FalseSymbol() : InternSymbol("EXTRANEOUS-INPUT-AFTER-LAST-PARENTHESIS"));
      // The call was parsed but is not evaluated; its expression is handed back once the trailing
      // token has been checked.
      ReturnExpression(call);
    }
  }
  CloseStringSource(kSource);
  // Emptying both buffers resets their lengths to 0, so the next check does not mistake old
  // messages for its own.
  ReleaseBuffer(d.errorCapture, d.errorLength, d.errorSize);
  ReleaseBuffer(d.warningCapture, d.warningLength, d.warningSize);
  RemoveRouter(kCaptureRouter);
}
