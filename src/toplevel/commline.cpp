// The command loop: gathering typed characters into the command buffer,
// deciding when a command is complete, executing it, completion fragments
// for line editors, and the start-up options.
#include "toplevel/commline.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <termios.h>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"
#include "toplevel/constrct.h"
#include "toplevel/filecom.h"

namespace {

CommandLineData &Line() { return CurrentEngine().commandLine; }

constexpr const char *kCommandSource = "command";
constexpr const char *kCompletionSource = "CommandCompletion";

// Line ends are kept out of this test because ResumeCommandComplete gives them a meaning of their
// own: only they can finish a command.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Runs the text CommandLoopStep found complete, then puts the command state back to empty so that
// the next step starts a new command. The result of ExecuteCommandText is not looked at: a command
// that failed is flushed like one that ran.
void ExecuteBufferedCommand() {
  CommandLineData &line = Line();
  PPFlush();
  SetPPRecording(0);
  // While this is set, CommandLength answers with inputLineLength instead of the buffer's length.
  // FlushCommand clears it.
  line.executingCommand = 1;
  ExecuteCommandText(line.commandString, true);
  PPFlush();
  // A halt left set by the command would make the next CommandLoopStep throw away its input and
  // print a second prompt.
  SetHaltExecution(0);
  SetEvaluationError(0);
  // The buffer itself was handed to ExecuteCommandText, so it can be given back only once that
  // call has returned.
  FlushCommand();
  FlushBindList();
  PeriodicCleanup(true, false);
  PrintPrompt();
  FlushHeldOutput();
}

}  // namespace

// Frees the buffer and drops the queued loads without loading them. Each name goes back with its
// length plus one, the size ProcessStartupOptions took for it.
void TeardownCommandLine() {
  FlushCommand();
  CommandLineData &line = Line();
  while (line.pendingLoads != nullptr) {
    CommandLineData::PendingLoad *entry = line.pendingLoads;
    line.pendingLoads = entry->next;
    PoolReturn(entry->fileName, std::strlen(entry->fileName) + 1);
    PoolReturnRecord(entry);
  }
}

void PrintBanner() { RouterPrint(WORVEX, "         ORVEX (V6.10 07/01/98)\n"); }

void PrintPrompt() {
  RouterPrint(WORVEX, "ORVEX> ");
  if (Line().afterPromptHook != nullptr) Line().afterPromptHook();
}

void SetAfterPromptHook(void (*routine)()) { Line().afterPromptHook = routine; }

// Returns the hook that was set before, possibly null, so a caller can put it back. Setting null
// makes CommandLoopStep fall back on DefaultEventHook.
EventHook SetEventHook(EventHook routine) {
  EventHook previous = Line().eventHook;
  Line().eventHook = routine;
  return previous;
}

void DefaultEventHook() {
  int character = RouterGetc(STDIN_NAME);
  // A command is only found complete at a line end, so end of input stands in for one and lets a
  // last line without a newline run.
  if (character == EOF) character = '\n';
  AppendToCommand(character);
}

// Loads the construct files whose -l option followed a batch, in order.
static void LoadPendingFiles() {
  CommandLineData &line = Line();
  while (line.pendingLoads != nullptr) {
    CommandLineData::PendingLoad *entry = line.pendingLoads;
    // The entry leaves the list before its file is loaded, so the list holds only files whose
    // loading has not begun.
    line.pendingLoads = entry->next;
    if (LoadConstructsFromFile(entry->fileName) == 0) ReportOpenFailure("load", entry->fileName);
    PoolReturn(entry->fileName, std::strlen(entry->fileName) + 1);
    PoolReturnRecord(entry);
  }
}

// One step takes a single character from the active batch, or calls the event hook once, then
// handles a pending halt, and last runs the buffer if it holds a complete command.
void CommandLoopStep() {
  CommandLineData &line = Line();
  EventHook hook = line.eventHook != nullptr ? line.eventHook : DefaultEventHook;
  if (line.pendingLoads != nullptr && !BatchActive()) LoadPendingFiles();
  if (BatchActive()) {
    int character = BatchCharacter(STDIN_NAME, true);
    if (character == EOF) {
      // The batch has run out, so the loads that waited for it happen now, before the hook asks
      // for more input.
      LoadPendingFiles();
      hook();
    } else {
      AppendToCommand(character);
    }
  } else {
    hook();
  }
  // A halt discards the partly gathered command and returns before the completeness test, so
  // nothing typed before it is run.
  if (GetHaltExecution()) {
    SetHaltExecution(0);
    SetEvaluationError(0);
    FlushCommand();
    // Drops keys typed but not yet read. Input that is not a terminal is left alone.
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    RouterPrint(WORVEX, "\n");
    PrintPrompt();
    return;
  }
  // Only 0 means more text is needed. A result of -1 goes on to execution too, which reports the
  // error: for ")" and a line end, ExecuteCommandText prints that it expected a '('.
  if (line.commandTextLength == 0 || ResumeCommandComplete(line.commandString, &line.scan) == 0) return;
  ExecuteBufferedCommand();
}

void RunCommandLoop() {
  PrintBanner();
  SetHaltExecution(0);
  SetEvaluationError(0);
  PeriodicCleanup(true, false);
  PrintPrompt();
  FlushCommand();
  for (;;) CommandLoopStep();
}

// The result depends on the path. For a constant, global or call, 1 means it was evaluated and 0
// that the text could not be used; a construct returns its parser's result, where nonzero is an
// error.
int ExecuteCommandText(const char *text, bool printResult) {
  if (text == nullptr) return 0;
  if (!OpenStringSource(kCommandSource, text, 0)) return 0;
  token t;
  ScanToken(kCommandSource, &t);
  switch (t.type) {
    case SYMBOL:
    case STRING:
    case FLOAT:
    case INTEGER:
    case INSTANCE_NAME:
      // Only the first token counts, so "5 abc" prints 5. This agrees with ResumeCommandComplete,
      // which ignores the rest of a line that starts with a constant.
      CloseStringSource(kCommandSource);
      if (printResult) {
        PrintAtomValue(STDOUT_NAME, t.type, t.value);
        RouterPrint(STDOUT_NAME, "\n");
      }
      return 1;
    case GBL_VARIABLE: {
      CloseStringSource(kCommandSource);
      expr *node = NewExpression(GBL_VARIABLE, t.value);
      DATA_VALUE result;
      EvaluateExpression(node, &result);
      ReturnExpression(node);
      if (printResult) {
        PrintValue(STDOUT_NAME, &result);
        RouterPrint(STDOUT_NAME, "\n");
      }
      return 1;
    }
    default:
      break;
  }
  if (t.type != LPAREN) {
    PrintErrorTag(Tag::COMMLINE, 1, false);
    RouterPrint(WERROR, "Expected a '(', constant, or global variable\n");
    CloseStringSource(kCommandSource);
    return 0;
  }
  ScanToken(kCommandSource, &t);
  if (t.type != SYMBOL) {
    PrintErrorTag(Tag::COMMLINE, 2, false);
    RouterPrint(WERROR, "Expected a command.\n");
    CloseStringSource(kCommandSource);
    return 0;
  }
  const char *word = ValueToString(t.value);
  // Construct names are tried before functions, so a word that is both is parsed as a construct.
  if (FindConstructType(word) != nullptr) {
    int result = ParseConstructNamed(word, kCommandSource);
    CloseStringSource(kCommandSource);
    if (result != 0) {
      RouterPrint(WERROR, "\nERROR:\n");
      PrintLongText(WERROR, PPText());
      RouterPrint(WERROR, "\n");
    }
    PPDestroy();
    return result;
  }
  EvaluationData &ev = CurrentEngine().evaluation;
  // The old value is saved and put back, not just cleared, so a command run from within another
  // leaves the outer one's state intact.
  int oldParsing = ev.parsingTopLevelCommand;
  ev.parsingTopLevelCommand = 1;
  expr *call = ParseCallNamed(kCommandSource, word);
  ev.parsingTopLevelCommand = oldParsing;
  ClearParsedBindNames();
  // Closed before the evaluation, which leaves the fixed source name free if the command itself
  // comes back to this function.
  CloseStringSource(kCommandSource);
  if (call == nullptr) return 0;
  int oldEvaluating = ev.evaluatingTopLevelCommand;
  expr *oldCommand = ev.commandExpression;
  ev.evaluatingTopLevelCommand = 1;
  ev.commandExpression = call;
  InstallExpression(call);
  DATA_VALUE result;
  EvaluateExpression(call, &result);
  DeinstallExpression(call);
  // Restored before the call is returned below, so commandExpression does not keep pointing at an
  // expression that has been given back.
  ev.commandExpression = oldCommand;
  ev.evaluatingTopLevelCommand = oldEvaluating;
  ReturnExpression(call);
  if (result.type != RVOID && printResult) {
    PrintValue(STDOUT_NAME, &result);
    RouterPrint(STDOUT_NAME, "\n");
  }
  return 1;
}

// Judges the whole text from its start with a fresh scan that is then dropped; use
// ResumeCommandComplete for text that grows.
int CommandComplete(const char *text) {
  CommandScan scan;
  return ResumeCommandComplete(text, &scan);
}

// Returns 0 if more text is needed, 1 if complete, -1 if it ended with an error. For "(a" it
// stores position 2 and depth 1; once ")" and a line end are appended, it resumes there, reaches
// depth 0 and returns 1. Text before the stored position must not have changed.
int ResumeCommandComplete(const char *text, CommandScan *scan) {
  if (text == nullptr) return 0;
  // Worked on a copy: only a search that needs more text leaves its place.
  CommandScan at = *scan;
  int depth = at.depth;
  bool seen = at.seen;
  bool error = at.error;
  CommandScan::Within within = at.within;
  size_t i = at.position;
  for (;; ++i) {
    const char c = text[i];
    if (c == '\0') {
      *scan = CommandScan{i, depth, seen, error, within};
      return 0;
    }
    switch (within) {
      case CommandScan::kString:
        if (c == '"') {
          within = CommandScan::kCode;
          // A string inside parentheses does not finish anything; at the top it is a whole
          // command, ended by the next line end.
          if (depth == 0) seen = true;
        } else if (c == '\\') {
          within = CommandScan::kStringEscape;
        }
        continue;
      case CommandScan::kStringEscape:
        // The character after a backslash is skipped whatever it is, so an escaped quote does not
        // close the string.
        within = CommandScan::kString;
        continue;
      case CommandScan::kComment:
        if (!IsLineEnd(c)) continue;
        // In "(a) ; note" the line end closes the comment and completes the command. A comment
        // before the command, or inside its parentheses, only ends itself.
        if (seen && depth == 0) return error ? -1 : 1;
        // The line end that closes a comment is taken with it.
        within = CommandScan::kCode;
        continue;
      case CommandScan::kConstant:
        // A constant at the top completes the command at its line end,
        // whatever else the line holds.
        if (!IsLineEnd(c)) continue;
        return error ? -1 : 1;
      case CommandScan::kCode:
        break;
    }
    if (IsLineEnd(c)) {
      if (error) return -1;
      if (seen && depth == 0) return 1;
    } else if (c == '"') {
      within = CommandScan::kString;
    } else if (c == '(') {
      // Once a top-level command has closed, a further '(' is not counted: with "(a) (b" the depth
      // stays 0 and the line end still completes the command.
      if (depth > 0 || !seen) {
        ++depth;
        seen = true;
      }
    } else if (c == ')') {
      if (depth > 0) {
        --depth;
      } else if (!seen) {
        // An unmatched ')' before anything else is only noted here; the -1 is given at a line end.
        error = true;
      }
    } else if (c == ';') {
      within = CommandScan::kComment;
    } else if (depth == 0 && !IsBlank(c) && std::isprint(static_cast<unsigned char>(c))) {
      within = CommandScan::kConstant;
    }
  }
}

// Returns 1 if the length of the buffer changed, whether it grew or shrank, and 0 if it stayed the
// same.
int AppendToCommand(int character) {
  CommandLineData &line = Line();
  // The buffer is NUL-terminated text: a NUL typed into it would hide
  // everything typed after it, so it counts as a blank.
  if (character == '\0') character = ' ';
  size_t before = line.commandTextLength;
  line.commandString = AppendChar(character, line.commandString, &line.commandTextLength, &line.maximumCommandSize,
                                  line.maximumCommandSize + 80);
  // The saved position and depth may count a character that is gone, such as a removed '(', so the
  // next completeness test reads from the start.
  if (line.commandTextLength < before) line.scan = CommandScan{}; // a backspace
  return line.commandTextLength != before;
}

// The buffer goes back with its allocated size, not its text length, so pointer and size must be
// reset together. The scan is reset with them, since its position belongs to the old text.
void FlushCommand() {
  CommandLineData &line = Line();
  if (line.commandString != nullptr) PoolReturn(line.commandString, line.maximumCommandSize);
  line.commandString = nullptr;
  line.commandTextLength = 0;
  line.maximumCommandSize = 0;
  line.executingCommand = 0;
  line.scan = CommandScan{};
}

// The old buffer is given back before the new text is read, so text must not be the pointer that
// CommandText returned.
void SetCommandText(const char *text) {
  FlushCommand();
  AppendCommandText(text);
}

void SetCommandTextN(const char *text, size_t count) {
  FlushCommand();
  AppendCommandTextN(text, count);
}

// The scan is kept, since text added at the end leaves what was already scanned valid. Nothing is
// run here; the next CommandLoopStep tests for completeness.
void AppendCommandText(const char *text) {
  CommandLineData &line = Line();
  line.commandString = AppendText(text, line.commandString, &line.commandTextLength, &line.maximumCommandSize);
}

void AppendCommandTextN(const char *text, size_t count) {
  CommandLineData &line = Line();
  line.commandString =
      AppendTextN(text, line.commandString, count, &line.commandTextLength, &line.maximumCommandSize);
}

// Null after a flush, until something is appended.
const char *CommandText() { return Line().commandString; }

long CommandLength() {
  const CommandLineData &line = Line();
  return line.executingCommand ? line.inputLineLength : static_cast<long>(line.commandTextLength);
}

void SetInputLineLength(long length) { Line().inputLineLength = length; }

// Scans the first end bytes and gives the text of the last token, so "(ass" gives "ass". An empty
// result means there is no partial word, null that the last token is of a kind not completed here.
// The caller does not own the result.
const char *CompletionFragment(const char *text, size_t end) {
  if (text == nullptr) return "";
  if (end > 0) {
    char before = text[end - 1];
    if (before == ' ' || before == '\t' || before == '\n' || before == '\f' || before == '\r' || before == '"')
      return "";
  }
  if (!OpenStringSourceRange(kCompletionSource, text, 0, static_cast<long>(end))) return "";
  SetIgnoreCompletionErrors(1);
  // Starting from STOP makes a text without tokens fall to the default case below.
  token last{STOP, nullptr, ""};
  token t;
  for (ScanToken(kCompletionSource, &t); t.type != STOP; ScanToken(kCompletionSource, &t)) CopyToken(&last, &t);
  SetIgnoreCompletionErrors(0);
  CloseStringSource(kCompletionSource);
  switch (last.type) {
    case SYMBOL: {
      const char *name = ValueToString(last.value);
      return name[0] == '[' ? name + 1 : name;
    }
    case SF_VARIABLE:
    case MF_VARIABLE:
      return ValueToString(last.value);
    case STRING: {
      const char *inner = ValueToString(last.value);
      // The contents of a string are completed as a text of their own, so a string holding "(ass"
      // also gives "ass".
      return CompletionFragment(inner, std::strlen(inner));
    }
    case GBL_VARIABLE:
    case MF_GBL_VARIABLE:
    case INSTANCE_NAME:
    case FLOAT:
    case INTEGER:
      return nullptr;
    default:
      return "";
  }
}

void ProcessStartupOptions(int argc, char *argv[]) {
  // An option and its file need two words after the program name.
  if (argc < 3) return;
  enum Option { kNone, kBatch, kSilentBatch, kLoad };
  auto optionOf = [](const char *word) {
    if (std::strcmp(word, "-f") == 0) return kBatch;
    if (std::strcmp(word, "-f2") == 0) return kSilentBatch;
    if (std::strcmp(word, "-l") == 0) return kLoad;
    return kNone;
  };
  auto apply = [](Option option, const char *file) {
    switch (option) {
      case kBatch:
        OpenBatch(file, true);
        break;
      case kSilentBatch:
        RunBatchSilently(file);
        break;
      case kLoad:
        if (BatchActive()) {
          // A batch named earlier is read by the command loop; the load
          // waits for it.
          CommandLineData &line = Line();
          auto *entry = PoolGetRecord<CommandLineData::PendingLoad>();
          size_t length = std::strlen(file) + 1;
          // The queue owns a copy of the name, which LoadPendingFiles or TeardownCommandLine gives
          // back.
          entry->fileName = static_cast<char *>(PoolGet(length));
          std::memcpy(entry->fileName, file, length);
          entry->next = nullptr;
          // Walks to the end of the list so that files load in the order they were named.
          CommandLineData::PendingLoad **tail = &line.pendingLoads;
          while (*tail != nullptr) tail = &(*tail)->next;
          *tail = entry;
        } else if (LoadConstructsFromFile(file) == 0) {
          ReportOpenFailure("load", file);
        }
        break;
      case kNone:
        break;
    }
  };
  Option previous = kNone;
  int i = 1;
  while (i < argc) {
    Option option = optionOf(argv[i]);
    if (option == kNone) {
      if (previous == kNone) {
        PrintErrorTag(Tag::SYSDEP, 2, false);
        RouterPrint(WERROR, "Invalid option\n");
        // Only the bad word is skipped; the one after it is tried as an option.
        ++i;
        continue;
      }
      // After a valid option a stray word repeats that option for the
      // entry that follows it.
      option = previous;
    }
    if (i + 1 >= argc) {
      PrintErrorTag(Tag::SYSDEP, 1, false);
      RouterPrint(WERROR, "No file found for ");
      RouterPrint(WERROR, argv[i]);
      RouterPrint(WERROR, " option\n");
      return;
    }
    apply(option, argv[i + 1]);
    previous = option;
    i += 2;
  }
}
