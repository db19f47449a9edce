// The deffunction parser: name checks, the parameter list, the header that
// lets the body call the deffunction recursively, and the body.
#include <cstring>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "procedural/dffnxfun.h"
#include "procedural/prccode.h"

namespace {

void PrintParseError(const char *module, int number, const char *text1, const char *name = nullptr,
                     const char *text2 = nullptr, const char *module2 = nullptr, const char *text3 = nullptr) {
  PrintErrorTag(module, number, false);
  for (const char *text : {text1, name, text2, module2, text3}) {
    if (text != nullptr) RouterPrint(WERROR, text);
  }
}

// The deffunction parser handles a redefinition itself, after its own
// checks, so an existing deffunction is never deleted up front.
int KeepForRedefinition(void *) { return 1; }
void *FindRoutine(const char *name) { return FindDeffunction(name); }

// 1 when the name may be used for a deffunction of the current module.
bool ValidDeffunctionName(const char *name) {
  if (FindConstructType(name) != nullptr) {
    PrintParseError(Tag::DFFNXPSR, 1, "Deffunctions are not allowed to replace constructs.\n");
    return false;
  }
  if (LookupFunction(name) != nullptr) {
    PrintParseError(Tag::DFFNXPSR, 2, "Deffunctions are not allowed to replace external functions.\n");
    return false;
  }
  EvaluationData &evaluation = CurrentEngine().evaluation;
  if (evaluation.lookupGeneric != nullptr) {
    if (void *generic = evaluation.lookupGeneric(name)) {
      // Every construct record starts with its constructBase.
      defmoduleItemHeader *item = static_cast<constructBase *>(generic)->moduleItem;
      defmodule *owner = item != nullptr ? item->module : nullptr;
      if (owner == CurrentModule()) {
        PrintParseError(Tag::DFFNXPSR, 3, "Deffunctions are not allowed to replace generic functions.\n");
      } else {
        PrintParseError(Tag::DFFNXPSR, 5, "Defgeneric ", name, " imported from module ", ModuleName(owner),
                        " conflicts with this deffunction.\n");
      }
      return false;
    }
  }
  DEFFUNCTION *existing = FindDeffunction(name);
  if (existing != nullptr && existing->executing > 0) {
    PrintParseError(Tag::DFNXPSR, 4, "Deffunction ", name, " may not be redefined while it is executing.\n");
    return false;
  }
  return true;
}

}  // namespace

int ParseDeffunction(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  bool checkSyntax = cm.checkSyntaxMode != 0;
  SetPPRecording(1);
  PPFlush();
  SetIndent(3);
  PPAppend("(deffunction ");
  if (cm.binaryImageLoaded && !checkSyntax) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load deffunctions construct with binary load in effect.\n");
    return 1;
  }

  token t;
  symbolHashNode *name =
      ReadConstructName(logicalName, &t, "deffunction", FindRoutine, KeepForRedefinition, "!", true, true, true);
  if (name == nullptr) return 1;

  expr *parameters = nullptr;
  DEFFUNCTION *saved = nullptr;  // existing record whose counts this parse borrowed
  int savedMinimum = 0, savedMaximum = 0;
  bool addedHeader = false;

  auto fail = [&]() -> int {
    FreeExpression(parameters);
    DEFFUNCTION *d = FindDeffunction(name->contents);
    if (saved != nullptr) {
      saved->minimum = savedMinimum;
      saved->maximum = savedMaximum;
    }
    // A record left by this parse goes, unless something refers to it.  A
    // deffunction that is running keeps its code, and a syntax check never
    // deletes what it did not create.
    if (d != nullptr && d != saved && d->busy == 0 && d->executing == 0 && (!checkSyntax || addedHeader)) {
      RemoveConstructFromModule(&d->header);
      ReleaseDeffunction(d);
    }
    return 1;
  };

  if (!ValidDeffunctionName(name->contents)) return fail();

  // The parameter list starts with the "(" the name reader has already
  // read; it goes back so that the list reader sees the whole list.
  if (t.type != LPAREN) {
    ReportSyntaxError("parameter list");
    return fail();
  }
  PPBackup();
  RouterUngetc('(', logicalName);
  symbolHashNode *wildcard = nullptr;
  int minimum = 0, maximum = 0, error = 0;
  parameters = ReadParamList(logicalName, &t, nullptr, &wildcard, &minimum, &maximum, &error, nullptr);
  if (error) return fail();

  if (checkSyntax) {
    if (DEFFUNCTION *existing = FindDeffunction(name->contents)) {
      saved = existing;
      savedMinimum = existing->minimum;
      savedMaximum = existing->maximum;
      existing->minimum = minimum;
      existing->maximum = maximum;
    } else {
      AddDeffunction(name, nullptr, minimum, maximum, 0, true);
      addedHeader = true;
    }
  } else {
    AddDeffunction(name, nullptr, minimum, maximum, 0, true);
    addedHeader = true;
  }

  PPNewLineIndent();
  ExpressionParserData &parser = CurrentEngine().expressionParser;
  int oldReturn = parser.returnContext;
  parser.returnContext = 1;
  int locals = 0;
  expr *body = ReadProcBody("deffunction", logicalName, &t, parameters, wildcard, nullptr, nullptr, &locals, nullptr);
  parser.returnContext = oldReturn;
  if (body == nullptr) return fail();
  if (t.type != RPAREN) {
    FreePackedExpression(body);
    ReportSyntaxError("deffunction");
    return fail();
  }

  FreeExpression(parameters);
  parameters = nullptr;
  if (checkSyntax) {
    FreePackedExpression(body);
    if (saved != nullptr) {
      saved->minimum = savedMinimum;
      saved->maximum = savedMaximum;
    } else if (DEFFUNCTION *header = FindDeffunction(name->contents)) {
      RemoveConstructFromModule(&header->header);
      ReleaseDeffunction(header);
    }
    return 0;
  }

  PPBackup();
  PPBackup();
  PPAppend(t.printForm);
  PPAppend("\n");
  AddDeffunction(name, body, minimum, maximum, locals, false);
  return 0;
}
