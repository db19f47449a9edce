// The deftemplate parser: the construct header, the slot list with its
// attributes and defaults, and installation of the finished template.
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "facts/constrnt.h"
#include "facts/cstrnchk.h"
#include "facts/cstrnpsr.h"
#include "facts/cstrnutl.h"
#include "facts/default.h"
#include "facts/tmpltdef.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

DeftemplateData &Templates() { return CurrentEngine().templates; }

// Matching is by exact, case-sensitive spelling. ParseDeftemplate refuses a template whose name is
// in this list.
const char *const kReservedPatternSymbols[] = {"and", "or", "not", "test", "logical", "exists", "forall", "object"};

bool IsReservedPatternSymbol(const char *name) {
  for (const char *word : kReservedPatternSymbols) {
    if (std::strcmp(word, name) == 0) return true;
  }
  return false;
}

// Frees a slot that has not been installed: its constraint, its default expressions and then the
// record. The name is not released, because a count on it is taken only in InstallDeftemplate.
void FreeSlot(templateSlot *slot) {
  if (slot->constraint != nullptr) ReleaseConstraint(slot->constraint);
  if (slot->defaultExpressions != nullptr) FreeExpression(slot->defaultExpressions);
  PoolReturnRecord(slot);
}

// The next pointer is read before FreeSlot, since the record goes back to the pool there. An empty
// list is accepted.
void FreeSlotList(templateSlot *slots) {
  while (slots != nullptr) {
    templateSlot *next = slots->next;
    FreeSlot(slots);
    slots = next;
  }
}

// Assigns each field of the record, so nothing depends on what the pool hands out. The three
// default flags start at 0, which is also the state a derived default leaves behind.
templateSlot *NewSlot(symbolHashNode *name, bool multislot) {
  auto *slot = PoolGetRecord<templateSlot>();
  slot->name = name;
  slot->isMultislot = multislot ? 1 : 0;
  slot->noDefault = 0;
  slot->hasStaticDefault = 0;
  slot->hasDynamicDefault = 0;
  slot->constraint = NewConstraint();
  // Set before the attributes are parsed, so that the type and default checks at the end of
  // ParseSlotAttributes already see a multifield slot.
  if (multislot) slot->constraint->allowsMultifield = 1;
  slot->defaultExpressions = nullptr;
  slot->next = nullptr;
  return slot;
}

// Reads the attributes of one slot after its name, through the slot's
// closing parenthesis.  Returns the slot, or null after reporting an error.
templateSlot *ParseSlotAttributes(const char *logicalName, templateSlot *slot) {
  ParsedAttributeSet parsed;
  // This set lives for the whole slot and is passed to each constraint attribute in turn. The
  // default attributes are tracked apart from it, in defaultParsed.
  ClearParsedAttributes(&parsed);
  bool defaultParsed = false;
  token t;
  ScanToken(logicalName, &t);
  // Each attribute parser must consume its own closing parenthesis, because one seen here ends the
  // slot. A slot without attributes leaves the loop at once.
  while (t.type != RPAREN) {
    // Takes the token back out of the saved text and adds it again after a space, so the attribute
    // is set off from what precedes it.
    PPBackup();
    PPAppend(" ");
    PPAppend(t.printForm);
    if (t.type != LPAREN) {
      ReportSyntaxError("deftemplate");
      FreeSlot(slot);
      return nullptr;
    }
    ScanToken(logicalName, &t);
    if (t.type != SYMBOL) {
      ReportSyntaxError("deftemplate");
      FreeSlot(slot);
      return nullptr;
    }
    const char *attribute = ValueToString(t.value);
    if (IsConstraintAttribute(attribute)) {
      if (!ParseConstraintAttribute(logicalName, attribute, slot->constraint, &parsed, slot->isMultislot)) {
        FreeSlot(slot);
        return nullptr;
      }
    } else if (std::strcmp(attribute, "default") == 0 || std::strcmp(attribute, "default-dynamic") == 0) {
      // Both spellings share one flag, so a default followed by a default-dynamic is rejected just
      // like two defaults.
      if (defaultParsed) {
        ReportAlreadyParsed("default attribute", nullptr);
        FreeSlot(slot);
        return nullptr;
      }
      defaultParsed = true;
      // Index 7 is the character right after "default": the terminator for the plain form and '-'
      // for "default-dynamic", so it is within the string in both cases.
      bool dynamic = attribute[7] == '-';
      slot->noDefault = 0;
      if (dynamic) {
        slot->hasDynamicDefault = 1;
      } else {
        slot->hasStaticDefault = 1;
      }
      bool none = false, derive = false, error = false;
      expr *defaults =
          ParseDefaultAttribute(logicalName, slot->isMultislot, dynamic, true, &none, &derive, &error);
      if (error) {
        FreeSlot(slot);
        return nullptr;
      }
      // A derived default ends with all three flags at 0, exactly as if no default attribute had
      // been written.
      if (derive) {
        slot->hasStaticDefault = 0;
        slot->hasDynamicDefault = 0;
      } else if (none) {
        slot->noDefault = 1;
        slot->hasStaticDefault = 0;
        slot->hasDynamicDefault = 0;
      }
      // From here on the slot owns the expressions, and FreeSlot frees them with it on a later
      // error.
      slot->defaultExpressions = defaults;
    } else {
      ReportSyntaxError("slot attributes");
      FreeSlot(slot);
      return nullptr;
    }
    ScanToken(logicalName, &t);
  }

  // The checks wait until the closing parenthesis because attributes may come in any order: a type
  // written after the default must still apply to it.
  if (!CheckTypeAgainstRestrictions(slot->constraint)) {
    FreeSlot(slot);
    return nullptr;
  }
  // Only a default with written expressions is checked. For a derived default, for none and for a
  // missing attribute both flags are 0.
  if ((slot->hasStaticDefault || slot->hasDynamicDefault) && GetStaticConstraintChecking()) {
    int violation = CheckExpressionsAgainstConstraint(slot->defaultExpressions, slot->constraint);
    if (violation != NO_VIOLATION) {
      ReportConstraintViolation("An expression",
                                slot->hasDynamicDefault ? "the default-dynamic attribute" : "the default attribute",
                                false, 0, slot->name->contents, 0, violation, slot->constraint, true);
      FreeSlot(slot);
      return nullptr;
    }
  }
  return slot;
}

// After "(": reads one slot through its closing parenthesis.
templateSlot *ParseSlot(const char *logicalName, templateSlot *parsedSoFar) {
  token t;
  ScanToken(logicalName, &t);
  if (t.type != SYMBOL) {
    ReportSyntaxError("deftemplate");
    return nullptr;
  }
  const char *keyword = ValueToString(t.value);
  bool multislot;
  if (std::strcmp(keyword, "slot") == 0 || std::strcmp(keyword, "field") == 0) {
    multislot = false;
  } else if (std::strcmp(keyword, "multislot") == 0 || std::strcmp(keyword, "multifield") == 0) {
    multislot = true;
  } else {
    ReportSyntaxError("deftemplate");
    return nullptr;
  }
  // Added before the name is scanned, so that the space lands between keyword and name in the
  // saved text.
  PPAppend(" ");
  ScanToken(logicalName, &t);
  if (t.type != SYMBOL) {
    ReportSyntaxError("deftemplate");
    return nullptr;
  }
  auto *name = static_cast<symbolHashNode *>(t.value);
  // Comparing pointers is enough, since equal symbols are the same atom. The search runs before
  // NewSlot, so a duplicate leaves nothing to free.
  for (templateSlot *s = parsedSoFar; s != nullptr; s = s->next) {
    if (s->name == name) {
      ReportAlreadyParsed("slot ", name->contents);
      return nullptr;
    }
  }
  // The new slot is handed over completely: ParseSlotAttributes frees it on each of its error
  // paths, so a null result needs no cleanup by the caller.
  return ParseSlotAttributes(logicalName, NewSlot(name, multislot));
}

// Takes the counts on the template and slot names and swaps each slot's private default and
// constraint for shared ones. After this the slots must no longer go through FreeSlot, which is
// meant for unshared parts.
void InstallDeftemplate(deftemplate *t) {
  RetainSymbol(t->header.name);
  for (templateSlot *slot = t->slots; slot != nullptr; slot = slot->next) {
    RetainSymbol(slot->name);
    // The parsed expression is kept in a local until ShareExpression has read it. Freeing it first
    // would leave nothing to share.
    expr *loose = slot->defaultExpressions;
    slot->defaultExpressions = ShareExpression(loose);
    FreeExpression(loose);
    slot->constraint = ShareConstraint(slot->constraint);
  }
}

}  // namespace

// Returns 1 after an error and 0 on success. The slots stay a private list until the end, so each
// failure in the slot loop only has to free that list.
int ParseDeftemplate(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  DeftemplateData &data = Templates();
  data.slotParseError = 0;
  // Only a template replaced by this definition passes its watch state on.
  if (data.lastFreedName != nullptr) ReleaseSymbol(data.lastFreedName);
  // Must be cleared before ReadConstructName, whose callback can undefine an older template of the
  // same name. The watch test near the end relies on these fields describing that template only.
  data.lastFreedName = nullptr;
  data.lastFreedWatched = 0;
  SetPPRecording(1);
  PPFlush();
  PPAppend("(deftemplate ");

  // A pure syntax check is still allowed with a binary image loaded, because it adds no template.
  if (cm.binaryImageLoaded && !cm.checkSyntaxMode) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load deftemplate construct with binary load in effect.\n");
    return 1;
  }

  token t;
  symbolHashNode *name =
      ReadConstructName(logicalName, &t, "deftemplate", [](const char *n) -> void * { return FindDeftemplate(n); },
                        [](void *c) { return UndefineDeftemplate(static_cast<deftemplate *>(c)); }, "%", true,
                        true, true);
  if (name == nullptr) return 1;
  if (IsReservedPatternSymbol(name->contents)) {
    PrintErrorTag(Tag::PATTERN, 1, true);
    RouterPrint(WERROR, "The symbol ");
    RouterPrint(WERROR, name->contents);
    RouterPrint(WERROR, " has special meaning\n");
    RouterPrint(WERROR, "and may not be used as ");
    RouterPrint(WERROR, "a deftemplate name");
    RouterPrint(WERROR, ".\n");
    return 1;
  }

  templateSlot *slots = nullptr, *last = nullptr;
  unsigned count = 0;
  // ReadConstructName leaves the token after the name in t, which is tested first here. On each
  // pass t is the opening parenthesis of a slot, and ParseSlot reads through the closing one. A
  // template with no slots is accepted.
  while (t.type != RPAREN) {
    if (t.type != LPAREN) {
      ReportSyntaxError("deftemplate");
      FreeSlotList(slots);
      return 1;
    }
    templateSlot *slot = ParseSlot(logicalName, slots);
    if (slot == nullptr) {
      data.slotParseError = 1;
      FreeSlotList(slots);
      return 1;
    }
    // slotCount has 13 bits and holds at most 8191, so an 8192nd slot would be stored as 0. The
    // extra slot is not linked yet and is therefore freed separately.
    if (++count > MAXIMUM_TEMPLATE_SLOTS) {
      PrintErrorTag(Tag::TMPLTDEF, 2, true);
      RouterPrint(WERROR, "Deftemplate ");
      RouterPrint(WERROR, name->contents);
      RouterPrint(WERROR, " has too many slots.\n");
      FreeSlot(slot);
      FreeSlotList(slots);
      return 1;
    }
    // Appending at the tail keeps the written order, which fixes the slot positions:
    // PrintTemplateFact and CheckFactSlotValues pair the nth slot with the nth field of a fact.
    if (last == nullptr) {
      slots = slot;
    } else {
      last->next = slot;
    }
    last = slot;
    ScanToken(logicalName, &t);
    // A further slot starts on its own indented line, while the closing parenthesis stays behind
    // the last slot.
    if (t.type != RPAREN) {
      PPBackup();
      PPAppend("\n   ");
      PPAppend(t.printForm);
    }
  }
  PPAppend("\n");

  // Nothing has been retained or shared at this point, so freeing the list undoes the parse.
  if (cm.checkSyntaxMode) {
    FreeSlotList(slots);
    return 0;
  }

  auto *tp = PoolGetRecord<deftemplate>();
  InitializeConstructBase("deftemplate", &tp->header, nullptr);
  tp->header.name = name;
  tp->slots = slots;
  tp->isImplied = 0;
  tp->isWatched = 0;
  tp->isVisible = 1;
  tp->slotCount = count;
  tp->busyCount = 0;
  tp->patternNetwork = nullptr;
  if (!GetConserveMode()) SetConstructPPText(&tp->header, PPCopy());
  // The template starts watched if facts are watched globally, or if it replaces a watched
  // template of the same name.
  if (CurrentEngine().watch.facts || (data.lastFreedName == name && data.lastFreedWatched)) tp->isWatched = 1;
  AddConstructToModule(&tp->header);
  InstallDeftemplate(tp);
  return 0;
}
