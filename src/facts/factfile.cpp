// Fact files: save-facts writes facts as text, one per line, in a form that
// load-facts (and load-facts from a string) reads back as the same facts.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/extnfunc.h"
#include "facts/factcom.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "toplevel/moduldef.h"

namespace {

// Resolves the template names of a save; false after the message.
bool CollectSaveTemplates(int scope, expr *names, std::vector<deftemplate *> *templates) {
  // Names are evaluated one by one and positions count command arguments: 1 is the file and 2 the
  // scope, so a bad second name is reported as argument 4.
  int position = 3;
  for (expr *name = names; name != nullptr; name = name->nextArg, position++) {
    DATA_VALUE value;
    EvaluateExpression(name, &value);
    if (value.type != SYMBOL) {
      ReportArgumentType("save-facts", position, "symbol");
      return false;
    }
    const char *text = ValueToString(value.value);
    deftemplate *templatePtr = nullptr;
    if (scope == LOCAL_SAVE) {
      templatePtr = FindDeftemplate(text);
      // A template found under this name but owned by another module counts as not found, so a
      // local save cannot name it.
      if (templatePtr != nullptr && DeftemplateModule(templatePtr) != CurrentModule()) templatePtr = nullptr;
      if (templatePtr == nullptr) {
        ReportArgumentType("save-facts", position, "local deftemplate name");
        return false;
      }
    } else {
      int count = 0;
      templatePtr = static_cast<deftemplate *>(FindVisibleConstruct("deftemplate", nullptr, text, &count, true, nullptr));
      // A count above 1 means the name is ambiguous among the visible templates; it is rejected
      // rather than settled by picking one.
      if (templatePtr == nullptr || count > 1) {
        ReportArgumentType("save-facts", position, "visible deftemplate name");
        return false;
      }
    }
    templates->push_back(templatePtr);
  }
  return true;
}

bool Selected(const std::vector<deftemplate *> &templates, deftemplate *templatePtr) {
  // An empty list means that no names were given, so it lets every fact through instead of none.
  if (templates.empty()) return true;
  for (deftemplate *t : templates) {
    if (t == templatePtr) return true;
  }
  return false;
}

// Reads facts from a logical name until its text ends or holds anything
// but a fact.  A fact in error stops the loading; nothing of it is asserted.
int LoadFactsFrom(const char *logicalName) {
  token theToken;
  // An error flag left over from earlier work would make even an empty source return 0 at the end.
  SetEvaluationError(0);
  while (true) {
    ScanToken(logicalName, &theToken);
    if (theToken.type != LPAREN) break;
    int error = 0;
    expr *pattern = ReadRhsPattern(logicalName, &theToken, &error, true, false, false, RPAREN);
    // Facts asserted before the bad one stay: if the third is in error, the first two remain and
    // the result is 0.
    if (error || pattern == nullptr) {
      RouterPrint(WERROR, "Function load-facts encountered an error\n");
      SetEvaluationError(1);
      break;
    }
    // Slots left out take their defaults exactly as an assert gives them,
    // dynamic defaults that read global variables included.
    expr *call = NewExpression(FCALL, LookupFunction("assert"));
    call->argList = pattern;
    DATA_VALUE result;
    // The result is not looked at, so a fact that assert turns down as a duplicate does not by
    // itself end the loop.
    EvaluateExpression(call, &result);
    FreeExpression(call);
  }
  return !GetEvaluationError();
}

}  // namespace

int SaveFacts(const char *fileName, int scope, expr *templateNames) {
  FILE *stream = std::fopen(fileName, "w");
  if (stream == nullptr) {
    ReportOpenFailure("save-facts", fileName);
    return 0;
  }
  FILE *previousStream = GetFastSaveFile();
  SetFastSaveFile(stream);
  // Both flags are engine-wide, so their old values are kept for the end. With address quoting on,
  // LongPrintFact puts double quotes around <Fact-3>.
  int oldEscape = SetEscapeStringsFlag(1);
  int oldQuote = SetQuoteAddressesFlag(1);
  const char *logicalName = StreamAsLogicalName(stream);

  std::vector<deftemplate *> templates;
  bool ok = CollectSaveTemplates(scope, templateNames, &templates);
  if (ok) {
    defmodule *current = CurrentModule();
    // The walk follows the fact list, oldest first, so a load asserts the facts in their old
    // order. It skips templates not visible from the current module, which is all a visible save
    // needs.
    for (fact *theFact = GetNextFactInScope(nullptr); theFact != nullptr; theFact = GetNextFactInScope(theFact)) {
      if (scope == LOCAL_SAVE && DeftemplateModule(theFact->templatePtr) != current) continue;
      if (!Selected(templates, theFact->templatePtr)) continue;
      // PrintFact leaves out the f- index, because the loader expects each fact to begin with a
      // left parenthesis.
      PrintFact(logicalName, theFact);
      RouterPrint(logicalName, "\n");
    }
  }

  // A rejected template name comes through here too; returning earlier would leave the flags
  // changed and the stream open and registered.
  SetEscapeStringsFlag(oldEscape);
  SetQuoteAddressesFlag(oldQuote);
  SetFastSaveFile(previousStream);
  std::fclose(stream);
  return ok ? 1 : 0;
}

int LoadFacts(const char *fileName) {
  FILE *stream = std::fopen(fileName, "r");
  if (stream == nullptr) {
    ReportOpenFailure("load-facts", fileName);
    return 0;
  }
  FILE *previousStream = GetFastLoadFile();
  SetFastLoadFile(stream);
  int result = LoadFactsFrom(StreamAsLogicalName(stream));
  // The previous stream goes back before the close, so the engine never holds a closed one.
  SetFastLoadFile(previousStream);
  std::fclose(stream);
  return result;
}

int LoadFactsFromString(const char *text, long maximumLength) {
  const char *source = "*** load-facts-from-string ***";
  if (text == nullptr) return 0;
  // A negative maximum length means the whole text; zero or more sets a limit.
  int opened = maximumLength < 0 ? OpenStringSource(source, text, 0)
                                 : OpenStringSourceRange(source, text, 0, maximumLength);
  if (!opened) return 0;
  int result = LoadFactsFrom(source);
  CloseStringSource(source);
  return result;
}

int SaveFactsCommand() {
  int count = ArgumentCount();
  if (count < 1) return 0;
  const char *fileName = FileNameArgument("save-facts", 1);
  if (fileName == nullptr) return 0;
  int scope = LOCAL_SAVE;
  if (count >= 2) {
    DATA_VALUE value;
    EvaluateExpression(ArgumentExpression(2), &value);
    // Only a symbol gives a word to compare; a string reading local leaves it null and is refused.
    const char *word = value.type == SYMBOL ? ValueToString(value.value) : nullptr;
    if (word != nullptr && std::strcmp(word, "local") == 0) {
      scope = LOCAL_SAVE;
    } else if (word != nullptr && std::strcmp(word, "visible") == 0) {
      scope = VISIBLE_SAVE;
    } else {
      ReportArgumentType("save-facts", 2, "symbol with value local or visible");
      return 0;
    }
  }
  // The third argument heads the rest of the argument list, which is followed through nextArg;
  // null saves all facts in scope.
  return SaveFacts(fileName, scope, count >= 3 ? ArgumentExpression(3) : nullptr);
}

int LoadFactsCommand() {
  const char *fileName = FileNameArgument("load-facts", 1);
  if (fileName == nullptr) return 0;
  return LoadFacts(fileName);
}
