// The "facts" pattern language: recognition and parsing of ordered and
// template patterns, and the initial-fact pattern.
#include "rules/factlhs.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/reorder.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

namespace {

// Accepts any name, since ParseFactPattern can create an implied deftemplate for one that has
// none.
bool RecognizeFactPattern(symbolHashNode *) { return true; }

// The relation-name field: a single-field wildcard carrying the name.
lhsNode *RelationField(symbolHashNode *relation, int fieldPosition) {
  // The name sits on a term below the field, which is where FactAddPattern looks for it.
  lhsNode *field = GetLhsNode();
  field->kind = SF_WILDCARD;
  field->fieldPosition = fieldPosition;
  field->slotPosition = 1;
  lhsNode *term = GetLhsNode();
  term->kind = SYMBOL;
  term->value = relation;
  term->fieldPosition = fieldPosition;
  term->slotPosition = 1;
  field->below = term;
  return field;
}

// Null means either that no template is visible or that several are. Callers must look at the flag
// before they create a template, because the ambiguous case has already been reported as an error.
deftemplate *VisibleTemplate(const char *name, bool *ambiguous) {
  int count = 0;
  *ambiguous = false;
  void *found = FindVisibleConstruct("deftemplate", nullptr, name, &count, true, nullptr);
  if (count > 1) {
    ReportAmbiguousReference("deftemplate", name);
    *ambiguous = true;
    return nullptr;
  }
  return static_cast<deftemplate *>(found);
}

// Gives the relation field followed by one container with all the remaining fields, as an ordered
// fact keeps them in a single multifield slot.
lhsNode *ParseOrderedPattern(const char *logicalName, token *theToken, symbolHashNode *relation) {
  lhsNode *first = RelationField(relation, -1);
  int error = 0;
  PPAppend(" ");
  ScanToken(logicalName, theToken);
  if (theToken->type == OR_CONSTRAINT || theToken->type == AND_CONSTRAINT) {
    ReportSyntaxError("the first field of a pattern");
    ReleaseLhsTree(first);
    return nullptr;
  }
  // The first token has already been read for the check above, so the sequence starts from it
  // instead of scanning another.
  lhsNode *container = ReadFieldSequenceFrom(logicalName, theToken, true, nullptr, 1, nullptr, 1, &error);
  if (container == nullptr) {
    ReleaseLhsTree(first);
    return nullptr;
  }
  if (theToken->type != RPAREN) {
    ReportSyntaxError("fact patterns");
    ReleaseLhsTree(first);
    ReleaseLhsTree(container);
    return nullptr;
  }
  // Joined only after the last check; until then the error paths release the two trees separately.
  first->next = container;
  return first;
}

// Gives the relation field followed by one entry for each slot named, in the order written. Slots
// left out add nothing and so are not tested.
lhsNode *ParseTemplatePattern(const char *logicalName, token *theToken, deftemplate *templatePtr) {
  lhsNode *head = RelationField(templatePtr->header.name, 0);
  lhsNode *tail = head;
  // Slots are linked to the head as they are read, so releasing the head frees all that has been
  // parsed so far.
  auto fail = [&]() -> lhsNode * {
    ReleaseLhsTree(head);
    return nullptr;
  };
  PPAppend(" ");
  ScanToken(logicalName, theToken);
  if (theToken->type == OR_CONSTRAINT || theToken->type == AND_CONSTRAINT) {
    ReportSyntaxError("deftemplate patterns");
    return fail();
  }
  // Each pass reads one slot, from its opening to its closing parenthesis, and then the token that
  // follows.
  while (theToken->type != RPAREN) {
    if (theToken->type != LPAREN) {
      ReportSyntaxError("deftemplate patterns");
      return fail();
    }
    ScanToken(logicalName, theToken);
    if (theToken->type != SYMBOL) {
      ReportSyntaxError("deftemplate patterns");
      return fail();
    }
    auto *slotName = static_cast<symbolHashNode *>(theToken->value);
    int position = 0;
    templateSlot *slot = FindTemplateSlot(templatePtr, slotName, &position);
    if (slot == nullptr) {
      PrintErrorTag(Tag::TMPLTDEF, 1, true);
      RouterPrint(WERROR, "Invalid slot ");
      RouterPrint(WERROR, slotName->contents);
      RouterPrint(WERROR, " not defined in corresponding deftemplate ");
      RouterPrint(WERROR, templatePtr->header.name->contents);
      RouterPrint(WERROR, ".\n");
      return fail();
    }
    // A slot may appear once in a pattern. Names are interned symbols, so comparing pointers is
    // enough.
    for (lhsNode *f = head->next; f != nullptr; f = f->next) {
      if (f->slotName == slotName) {
        ReportAlreadyParsed("slot ", slotName->contents);
        return fail();
      }
    }
    int error = 0;
    lhsNode *fields = ReadFieldSequence(logicalName, theToken, slot->isMultislot != 0, slotName, position,
                                        slot->constraint, slot->isMultislot ? 1 : 0, &error);
    if (fields == nullptr) return fail();
    // Linked before the checks that follow, so that a failure there releases these fields too.
    tail->next = fields;
    tail = fields;
    // A multifield variable or wildcard could stand for no value or several, which a single-field
    // slot cannot hold: $?x in such a slot is an error.
    if (!slot->isMultislot && (fields->kind == MF_VARIABLE || fields->kind == MF_WILDCARD)) {
      PrintErrorTag(Tag::TMPLTDEF, 2, true);
      RouterPrint(WERROR, "The single field slot ");
      RouterPrint(WERROR, slotName->contents);
      RouterPrint(WERROR, " can only contain a single field value.\n");
      return fail();
    }
    if (theToken->type != RPAREN) {
      ReportSyntaxError("deftemplate patterns");
      return fail();
    }
    PPAppend(" ");
    ScanToken(logicalName, theToken);
  }
  // The last two pieces printed are a space and the closing parenthesis. Both are taken back and
  // the parenthesis is put directly after the text before it.
  PPBackup();
  PPBackup();
  PPAppend(")");
  return head;
}

// On entry the token holds the relation name. The template visible under that name decides the
// syntax: explicit templates take named slots, implied or absent ones a plain sequence of fields.
lhsNode *ParseFactPattern(const char *logicalName, token *theToken) {
  auto *relation = static_cast<symbolHashNode *>(theToken->value);
  if (ModuleSeparatorPosition(relation->contents) != 0) {
    PrintErrorTag(Tag::MODULDEF, 1, true);
    RouterPrint(WERROR, "Illegal use of the module specifier.\n");
    return nullptr;
  }
  bool ambiguous = false;
  deftemplate *templatePtr = VisibleTemplate(relation->contents, &ambiguous);
  if (ambiguous) return nullptr;
  if (templatePtr == nullptr) {
    // Checked before a template is created, since a new one of this name would clash with an
    // import.
    if (DefinitionConflictsWithImports("deftemplate", relation->contents)) {
      ReportImportExportConflict("implied deftemplate", relation->contents, nullptr, nullptr);
      return nullptr;
    }
    // A syntax check must not define anything. The pointer then stays null and the pattern is
    // parsed as an ordered one.
    if (!GetCheckSyntaxMode()) templatePtr = CreateImpliedDeftemplate(relation, 1);
  }
  if (templatePtr == nullptr || templatePtr->isImplied) {
    // A connective right after the relation name is not a field.
    return ParseOrderedPattern(logicalName, theToken, relation);
  }
  return ParseTemplatePattern(logicalName, theToken, templatePtr);
}

// Makes the pattern for a fact without any fields to test. The template is created when none is
// visible, because FactAddPattern looks it up by name and adds nothing without it.
lhsNode *FactInitialPattern() {
  symbolHashNode *name = InternSymbol("initial-fact");
  bool ambiguous = false;
  deftemplate *templatePtr = VisibleTemplate("initial-fact", &ambiguous);
  if (templatePtr == nullptr && !ambiguous) {
    PrintWarningTag(Tag::FACTLHS, 1, true);
    RouterPrint(WWARNING, "Creating implied initial-fact deftemplate in module ");
    RouterPrint(WWARNING, ModuleName(CurrentModule()));
    RouterPrint(WWARNING, ".\n");
    RouterPrint(WWARNING, "  You probably want to import this deftemplate from the MAIN module.\n");
    CreateImpliedDeftemplate(name, 0);
  }
  // The relation field alone is the whole pattern, so it ends at the node without a test.
  return RelationField(name, 0);
}

// Hands the terminal node on as an untyped pointer; FactRemovePattern and
// MarkFactPatternForIncrementalReset cast it back.
void *AddFactPattern(lhsNode *pattern) { return FactAddPattern(pattern); }

} // namespace

// Fills in the table of functions through which the general pattern code handles facts. The record
// comes from the pool and is reset first, so entries not set here are empty.
void RegisterFactPatternParser() {
  PatternData &data = CurrentEngine().patterns;
  auto *parser = PoolGetRecord<patternParser>();
  *parser = patternParser{};
  parser->name = "facts";
  parser->recognize = RecognizeFactPattern;
  parser->parse = ParseFactPattern;
  parser->entityKind = &CurrentEngine().facts.factInfo;
  parser->addPattern = AddFactPattern;
  // Receives the pointer that addPattern returned for the same pattern.
  parser->removePattern = FactRemovePattern;
  parser->joinVariableReplace = FactJoinVariableReplace;
  parser->joinVariableAccess = FactJoinVariableAccess;
  parser->joinCompare = FactJoinCompare;
  parser->patternConstantTest = FactPatternConstantTest;
  parser->patternVariableReplace = FactPatternVariableReplace;
  parser->patternVariableAccess = FactPatternVariableAccess;
  parser->patternCompare = FactPatternCompare;
  parser->markForIncrementalReset = MarkFactPatternForIncrementalReset;
  parser->incrementalReset = FactsIncrementalReset;
  parser->initialPattern = FactInitialPattern;
  parser->priority = 0;
  // Kept here as well as in the general registration, so that the fact parser can be reached
  // directly.
  data.factParser = parser;
  RegisterPatternParser(parser);
}
