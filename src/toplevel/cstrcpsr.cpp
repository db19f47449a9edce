// Loading constructs from a source: finding each construct's beginning,
// dispatching to its kind's parser, error recovery, and the common first
// step of every construct parser (reading and checking the name).
#include <cstdio>
#include <cstring>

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
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

// Skips to the next "(" followed by a construct word.  The first unexpected
// token is reported unless the previous construct failed (its remains are
// skipped silently).
bool FindConstructBeginning(const char *logicalName, token *t, bool errorFlag, bool *loadError) {
  // Stays silent from the start after a failed construct and falls silent after its first report,
  // so for stray tokens a b c one message covers the whole run.
  bool quiet = errorFlag;
  auto unexpected = [&]() {
    if (quiet) return;
    PrintErrorTag(Tag::CSTRCPSR, 1, true);
    RouterPrint(WERROR, "Expected the beginning of a construct.\n");
    *loadError = true;
    quiet = true;
  };
  while (t->type != STOP) {
    if (t->type == LPAREN) {
      ScanToken(logicalName, t);
      // On success t rests on the construct word, not on the parenthesis before it; the loader
      // takes the word from t.value.
      if (t->type == SYMBOL && FindConstructType(ValueToString(t->value)) != nullptr) return true;
      unexpected();
      // In ((defrule the second parenthesis may itself open the construct, so it is examined again
      // without scanning a further token.
      if (t->type == LPAREN) continue;
      if (t->type == STOP) break;
    } else {
      unexpected();
    }
    ScanToken(logicalName, t);
  }
  return false;
}

}  // namespace

// Returns 0 when the file cannot be opened, 1 after a load without errors and -1 after one with
// errors. LoadCommand and LoadStarCommand depend on 0 meaning an open failure.
int LoadConstructsFromFile(const char *fileName) {
  FILE *stream = std::fopen(fileName, "r");
  if (stream == nullptr) return 0;
  FILE *previous = GetFastLoadFile();
  SetFastLoadFile(stream);
  int result = LoadConstructsFromSource(StreamAsLogicalName(stream));
  // The scanner takes a NUL or control-C byte for the end of input; in a
  // file that is junk, and the rest of the file must not vanish unreported.
  if (!GetHaltExecution() && std::getc(stream) != EOF) {
    PrintErrorTag(Tag::CSTRCPSR, 9, true);
    RouterPrint(WERROR, "Loading stopped at a NUL or control-C character before the end of ");
    RouterPrint(WERROR, fileName);
    RouterPrint(WERROR, ".\n");
    result = 0;
  }
  // The earlier stream is put back before this one is closed, so a nested load returns the outer
  // file to the scanner and a closed stream does not stay registered.
  SetFastLoadFile(previous);
  std::fclose(stream);
  return result ? 1 : -1;
}

int LoadConstructsFromSource(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  // At depth 0 a leftover halt is cleared so that it cannot stop the loop before the first
  // construct; a load run from inside an evaluation keeps a pending halt.
  if (GetEvaluationDepth() == 0) SetHaltExecution(0);
  SetEvaluationError(0);
  bool loadError = false;
  token t;
  ScanToken(logicalName, &t);
  bool found = FindConstructBeginning(logicalName, &t, false, &loadError);
  while (found && !GetHaltExecution()) {
    PPFlush();
    auto *word = static_cast<symbolHashNode *>(t.value);
    bool failed = ParseConstructNamed(word->contents, logicalName) != 0;
    if (failed) {
      RouterPrint(WERROR, "\nERROR:\n");
      PrintLongText(WERROR, PPText());
      RouterPrint(WERROR, "\n");
      loadError = true;
    }
    // The extra count keeps the word's symbol alive through the cleanup, which runs one evaluation
    // level lower; the level and the count are both put back afterwards.
    RetainSymbol(word);
    DecrementEvaluationDepth();
    PeriodicCleanup(false, true);
    IncrementEvaluationDepth();
    ReleaseSymbol(word);
    if (GetYieldHook() != nullptr) GetYieldHook()();
    ScanToken(logicalName, &t);
    // Passing failed makes the search skip the rest of a broken construct without further
    // messages, while junk after a good construct is still reported.
    found = FindConstructBeginning(logicalName, &t, failed, &loadError);
  }
  // Ends the row of progress marks, which ReadConstructName prints under this same pair of flags.
  if (!cm.compilationsWatch && cm.printWhileLoading) RouterPrint(WDIALOG, "\n");
  PPDestroy();
  return loadError ? 0 : 1;
}

// Returns -1 for an unknown word, otherwise the parser's own result; callers take any nonzero
// value as failure. The caller's halt flag is restored at the end, so a halt raised during parsing
// does not outlive the call, but the evaluation error flag is not restored.
int ParseConstructNamed(const char *word, const char *logicalName) {
  constructType *kind = FindConstructType(word);
  if (kind == nullptr) return -1;
  int oldHalt = GetHaltExecution();
  SetEvaluationError(0);
  SetHaltExecution(0);
  ClearParsedBindNames();
  PushReturnBreakContext();
  IncrementEvaluationDepth();
  int result = kind->parse(logicalName);
  DecrementEvaluationDepth();
  PopReturnBreakContext();
  ClearParsedBindNames();
  SetPPRecording(0);
  SetHaltExecution(oldHalt);
  return result;
}

void ReportImportExportConflict(const char *kind, const char *name, const char *otherKind, const char *otherName) {
  PrintErrorTag(Tag::CSTRCPSR, 3, true);
  RouterPrint(WERROR, "Cannot define ");
  RouterPrint(WERROR, kind);
  RouterPrint(WERROR, " ");
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, " because of an import/export conflict");
  if (otherKind != nullptr) {
    RouterPrint(WERROR, " caused by the ");
    RouterPrint(WERROR, otherKind);
    RouterPrint(WERROR, " ");
    RouterPrint(WERROR, otherName);
  }
  RouterPrint(WERROR, ".\n");
}

// Returns the bare name, or null once the problem has been reported. On success theToken is the
// first token after the name and its optional comment. By then the current module may have changed
// and an older construct of that name may already be undefined.
symbolHashNode *ReadConstructName(const char *logicalName, token *theToken, const char *kindWord,
                                  void *(*findRoutine)(const char *), int (*undefineRoutine)(void *),
                                  const char *progressMark, bool fullMessage, bool commentAllowed,
                                  bool moduleNameAllowed) {
  ConstructData &cm = CurrentEngine().constructs;
  ScanToken(logicalName, theToken);
  if (theToken->type != SYMBOL) {
    PrintErrorTag(Tag::CSTRCPSR, 2, true);
    RouterPrint(WERROR, "Missing name for ");
    RouterPrint(WERROR, kindWord);
    RouterPrint(WERROR, " construct\n");
    return nullptr;
  }
  auto *name = static_cast<symbolHashNode *>(theToken->value);
  unsigned separator = ModuleSeparatorPosition(name->contents);
  if (separator != 0) {
    if (!moduleNameAllowed) {
      ReportSyntaxError("module specifier");
      return nullptr;
    }
    symbolHashNode *modulePart = ModulePartOf(separator, name->contents);
    symbolHashNode *namePart = NamePartOf(separator, name->contents);
    if (modulePart == nullptr || namePart == nullptr) {
      ReportSyntaxError("construct name");
      return nullptr;
    }
    defmodule *module = LookupModule(modulePart->contents);
    if (module == nullptr) {
      ReportItemNotFound("defmodule", modulePart->contents);
      return nullptr;
    }
    // The module stays switched after return, so for A::b the lookup below and the caller's later
    // work take place in A with the name b.
    SetCurrentModule(module);
    name = namePart;
  } else {
    if (moduleNameAllowed) {
      // Replaces the name just recorded in the pretty-print text with its qualified form: in
      // module MAIN, foo becomes MAIN::foo.
      PPBackup();
      PPAppend(ModuleName(CurrentModule()));
      PPAppend("::");
      PPAppend(name->contents);
    }
    if (DefinitionConflictsWithImports(kindWord, name->contents)) {
      ReportImportExportConflict(kindWord, name->contents, nullptr, nullptr);
      return nullptr;
    }
  }

  bool redefining = false;
  // A syntax check skips the lookup, so checking a definition does not remove an existing
  // construct of the same name.
  if (!cm.checkSyntaxMode && findRoutine != nullptr) {
    void *existing = findRoutine(name->contents);
    if (existing != nullptr) {
      // The old construct goes before the new body is parsed, so a later syntax error does not
      // bring it back. A kind without an undefine routine cannot be redefined.
      if (undefineRoutine == nullptr || !undefineRoutine(existing)) {
        PrintErrorTag(Tag::CSTRCPSR, 4, true);
        RouterPrint(WERROR, "Cannot redefine ");
        RouterPrint(WERROR, kindWord);
        RouterPrint(WERROR, " ");
        RouterPrint(WERROR, name->contents);
        RouterPrint(WERROR, " while it is in use.\n");
        return nullptr;
      }
      redefining = true;
    }
  }

  if (!cm.checkSyntaxMode) {
    if (cm.compilationsWatch && cm.printWhileLoading) {
      RouterPrint(WDIALOG, redefining ? "Redefining " : "Defining ");
      RouterPrint(WDIALOG, kindWord);
      RouterPrint(WDIALOG, ": ");
      RouterPrint(WDIALOG, name->contents);
      RouterPrint(WDIALOG, fullMessage ? "\n" : " ");
    } else if (cm.printWhileLoading && progressMark != nullptr) {
      RouterPrint(WDIALOG, progressMark);
    }
  }

  ScanToken(logicalName, theToken);
  if (theToken->type == STRING && commentAllowed) {
    PPBackup();
    PPAppend(" ");
    PPAppend(theToken->printForm);
    ScanToken(logicalName, theToken);
  }
  // A body starts on its own line, indented by three spaces; a closing parenthesis stays where it
  // was recorded.
  if (theToken->type != RPAREN) {
    PPBackup();
    PPAppend("\n   ");
    PPAppend(theToken->printForm);
  }
  return name;
}
