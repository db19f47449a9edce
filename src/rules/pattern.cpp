// The pattern-language registry, the reserved pattern symbols and the reader
// of field constraints (terms joined by &, | and ~) shared by the pattern
// languages.
#include "rules/pattern.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/cstrnutl.h"
#include "facts/factmngr.h"
#include "rules/reorder.h"

namespace {

PatternData &Data() { return CurrentEngine().patterns; }

} // namespace

// Safe state for a later start: besides freeing records, it drops every pointer into them, so the
// registry is left empty. The reserved entries are freed one by one, but not their texts, which
// the entries merely point at.
void TeardownPatterns() {
  PatternData &data = Data();
  while (data.reservedSymbols != nullptr) {
    // The link is read before the record goes back to the pool, since the record must not be
    // touched afterwards.
    reservedSymbol *next = data.reservedSymbols->next;
    PoolReturnRecord(data.reservedSymbols);
    data.reservedSymbols = next;
  }
  // The fact parser is the one parser whose record is returned to the pool here. The priority list
  // and the table may still point at it, so both are cleared right after.
  if (data.factParser != nullptr) PoolReturnRecord(data.factParser);
  data.factParser = nullptr;
  data.listOfParsers = nullptr;
  data.parserCount = 0;
  for (auto &slot : data.parserTable) slot = nullptr;
}

// Enters the parser in two structures: the table, indexed by order of registration, and a list
// sorted by falling priority. When the table is full it returns false before changing the parser
// or the registry. The parser is linked in through its own next field, so it must stay alive while
// registered and must not be registered twice.
bool RegisterPatternParser(patternParser *parser) {
  PatternData &data = Data();
  if (data.parserCount >= MAXIMUM_PATTERN_PARSERS) return false;
  parser->registryIndex = data.parserCount;
  data.parserTable[data.parserCount++] = parser;
  // Walking a pointer to the link makes insertion at the head the same as anywhere else. The walk
  // stops at the first priority that is not higher, so a newcomer goes in front of its equals:
  // with 10 and 0 listed, another 0 lands between them.
  patternParser **slot = &data.listOfParsers;
  while (*slot != nullptr && (*slot)->priority > parser->priority) slot = &(*slot)->next;
  parser->next = *slot;
  *slot = parser;
  return true;
}

patternParser *LookupPatternParser(const char *name) {
  for (patternParser *p = Data().listOfParsers; p != nullptr; p = p->next) {
    if (std::strcmp(p->name, name) == 0) return p;
  }
  return nullptr;
}

// The index is the registryIndex handed out at registration, not a place in the priority list.
patternParser *PatternParserByIndex(int index) {
  if (index < 0 || index >= MAXIMUM_PATTERN_PARSERS) return nullptr;
  return Data().parserTable[index];
}

patternParser *PatternParserList() { return Data().listOfParsers; }

// Steps through the entities of one kind after another, in the parsers' priority order. Start with
// both cursors null, then pass back the same parser cursor and the entity last returned. At the
// end it returns null and leaves the parser cursor null, so a further call starts over.
void *NextEntityOfAnyKind(patternParser **parserCursor, void *entityCursor) {
  // A parser cursor without an entity cannot come from an earlier successful call, so it is
  // treated as a fatal misuse.
  if (entityCursor == nullptr && *parserCursor != nullptr) FatalSystemError(Tag::PATTERN, 1);
  if (*parserCursor == nullptr) {
    *parserCursor = Data().listOfParsers;
    entityCursor = nullptr;
  }
  while (*parserCursor != nullptr) {
    patternEntityRecord *kind = (*parserCursor)->entityKind;
    void *next = nullptr;
    // A kind without a record or an iteration function counts as having no entities, and the walk
    // moves on to the next parser.
    if (kind != nullptr && kind->base.getNextFunction != nullptr) next = kind->base.getNextFunction(entityCursor);
    if (next != nullptr) return next;
    *parserCursor = (*parserCursor)->next;
    // An entity of the finished kind means nothing to the next kind's iterator, which has to begin
    // from null.
    entityCursor = nullptr;
  }
  return nullptr;
}

// Keeps the two pointers rather than copies, so both strings must live until teardown. A null kind
// reserves the symbol for everyone; duplicates are not looked for.
void ReservePatternSymbol(const char *text, const char *kind) {
  auto *entry = PoolGetRecord<reservedSymbol>();
  entry->text = text;
  entry->kind = kind;
  entry->next = Data().reservedSymbols;
  Data().reservedSymbols = entry;
}

bool IsReservedPatternSymbol(const char *text, const char *kind) {
  for (reservedSymbol *entry = Data().reservedSymbols; entry != nullptr; entry = entry->next) {
    if (std::strcmp(entry->text, text) != 0) continue;
    // The kind that reserved a symbol may use it itself, so a matching kind does not count as
    // reserved. The search still goes on, because another entry may reserve the same text for a
    // different kind or for all.
    if (entry->kind == nullptr || kind == nullptr || std::strcmp(entry->kind, kind) != 0) return true;
  }
  return false;
}

// The last argument completes the printed sentence, so it should be a noun phrase with its
// article.
void ReportReservedPatternSymbol(const char *text, const char *what) {
  PrintErrorTag(Tag::PATTERN, 1, true);
  RouterPrint(WERROR, "The symbol ");
  RouterPrint(WERROR, text);
  RouterPrint(WERROR, " has special meaning\n");
  RouterPrint(WERROR, "and may not be used as ");
  RouterPrint(WERROR, what);
  RouterPrint(WERROR, ".\n");
}

// Siblings are handled by the loop, while nested nodes and call expressions are reached by
// recursion, so the whole tree ends up with the same parser.
void SetPatternParser(lhsNode *pattern, patternParser *parser) {
  for (; pattern != nullptr; pattern = pattern->next) {
    pattern->parser = parser;
    SetPatternParser(pattern->below, parser);
    SetPatternParser(pattern->expression, parser);
  }
}

// ---------------------------------------------------------------------------
// Field constraints

namespace {

bool IsConstantToken(int type) {
  return type == SYMBOL || type == STRING || type == INTEGER || type == FLOAT || type == INSTANCE_NAME;
}

// One term: [~] constant | variable | :(call) | =(call).  The first token of
// the term is in theToken.
lhsNode *ReadTerm(const char *logicalName, token *theToken, int *error) {
  // A single ~ is consumed. A second one is then neither a constant, a variable nor a call, and
  // ends in the syntax error below.
  bool negated = false;
  if (theToken->type == NOT_CONSTRAINT) {
    negated = true;
    ScanToken(logicalName, theToken);
  }
  lhsNode *term = nullptr;
  // These two signs arrive as ordinary symbols, so they are recognised by their text before the
  // constant case could take them as literals.
  if (theToken->type == SYMBOL &&
      (std::strcmp(ValueToString(theToken->value), ":") == 0 || std::strcmp(ValueToString(theToken->value), "=") == 0)) {
    bool predicate = ValueToString(theToken->value)[0] == ':';
    ScanToken(logicalName, theToken);
    if (theToken->type != LPAREN) {
      ReportSyntaxError("defrule");
      *error = 1;
      return nullptr;
    }
    expr *call = ParseCallAfterParen(logicalName);
    if (call == nullptr) {
      *error = 1;
      return nullptr;
    }
    term = GetLhsNode();
    term->kind = predicate ? PREDICATE_CONSTRAINT : RETURN_VALUE_CONSTRAINT;
    // The call is converted to pattern nodes, and the expression it was parsed into is then freed;
    // from here on the term's tree is what represents the call.
    term->expression = CallToLhsNodes(call);
    FreeExpression(call);
  } else if (IsConstantToken(theToken->type) || theToken->type == SF_VARIABLE || theToken->type == MF_VARIABLE) {
    term = GetLhsNode();
    term->kind = theToken->type;
    term->value = theToken->value;
  } else {
    ReportSyntaxError("defrule");
    *error = 1;
    return nullptr;
  }
  term->isNegated = negated ? 1 : 0;
  return term;
}

// 1 single-valued, 2 multi-valued, 0 neither.
int TermValueKind(const lhsNode *term) {
  if (term->kind == MF_VARIABLE) return 2;
  if (term->kind == RETURN_VALUE_CONSTRAINT) {
    const lhsNode *call = term->expression;
    // Without a function call at the head there is no return type to judge by, so the term takes
    // no side.
    if (call == nullptr || call->kind != FCALL) return 0;
    char letter = static_cast<FunctionDefinition *>(call->value)->returnType;
    if (letter == 'u') return 0;
    return letter == 'm' ? 2 : 1;
  }
  // A predicate only tests the field and supplies no value, so it fits both single-field and
  // multifield constraints.
  if (term->kind == PREDICATE_CONSTRAINT) return 0;
  return 1;
}

bool MixesFieldKinds(const lhsNode *field) {
  bool single = false;
  bool multi = false;
  auto note = [&](const lhsNode *term) {
    int kind = TermValueKind(term);
    if (kind == 1) single = true;
    if (kind == 2) multi = true;
  };
  // A wildcard put in front by ReadConnectedConstraint is left out, because TermValueKind would
  // count it as single. For =(f), with f returning 'm', that would wrongly report a mixture.
  if (field->kind == SF_VARIABLE || field->kind == MF_VARIABLE) note(field);
  for (const lhsNode *alternative = field->below; alternative != nullptr; alternative = alternative->below) {
    for (const lhsNode *term = alternative; term != nullptr; term = term->next) note(term);
  }
  return single && multi;
}

} // namespace

// Builds a grid of terms: those joined by & are chained through next, and the heads of
// alternatives separated by | through below. The grid is then hung under a field node. On success
// theToken holds the first token after the constraint; on failure everything read is released,
// error is 1 and null is returned.
lhsNode *ReadConnectedConstraint(const char *logicalName, token *theToken, int *error) {
  *error = 0;
  lhsNode *firstAlternative = nullptr;
  lhsNode *currentAlternative = nullptr;
  lhsNode *lastTerm = nullptr;
  bool startAlternative = true;
  bool barAfterFirst = false;
  int termCount = 0;
  while (true) {
    lhsNode *term = ReadTerm(logicalName, theToken, error);
    if (term == nullptr) {
      ReleaseLhsTree(firstAlternative);
      // Alternatives hang through below, each released with its chain.
      return nullptr;
    }
    ++termCount;
    if (startAlternative) {
      if (currentAlternative == nullptr) {
        firstAlternative = term;
      } else {
        currentAlternative->below = term;
      }
      currentAlternative = term;
      startAlternative = false;
    } else {
      lastTerm->next = term;
    }
    lastTerm = term;
    // ReadTerm stops on the term's own last token, so the connective, or whatever ends the field,
    // is fetched here.
    ScanToken(logicalName, theToken);
    if (theToken->type == AND_CONSTRAINT) {
      ScanToken(logicalName, theToken);
      continue;
    }
    if (theToken->type == OR_CONSTRAINT) {
      // Only a bar directly after the very first term matters. In ?x|3 the variable is just one
      // alternative, whereas in ?x&~3|4 it still binds the field.
      if (termCount == 1) barAfterFirst = true;
      startAlternative = true;
      ScanToken(logicalName, theToken);
      continue;
    }
    break;
  }
  lhsNode *first = firstAlternative;
  lhsNode *field;
  if ((first->kind == SF_VARIABLE || first->kind == MF_VARIABLE) && !first->isNegated && !barAfterFirst) {
    // The binding variable stands for the whole field; the rest of its
    // alternative (and any later alternatives) constrain it.
    field = first;
    lhsNode *rest = first->next;
    lhsNode *later = first->below;
    first->next = nullptr;
    first->below = nullptr;
    // For ?x&~3|4 the grid is ?x then ~3 through next, with 4 below ?x. Afterwards ?x is the
    // field, ~3 is below it and 4 is below ~3, so both alternatives constrain the variable.
    if (rest != nullptr) {
      rest->below = later;
      field->below = rest;
    } else {
      // Nothing follows the variable here: a later alternative would need a bar after the first
      // term, which leads to the other branch.
      field->below = later;
    }
    field->bindsVariable = 1;
  } else {
    // A negated first term, a constant, a call or a variable followed by a bar binds nothing for
    // the whole field, so a wildcard stands for it and all terms stay alternatives below.
    field = GetLhsNode();
    field->kind = first->kind == MF_VARIABLE ? MF_WILDCARD : SF_WILDCARD;
    field->below = first;
  }
  // Checked once the terms hang under the field, so releasing the field releases them all.
  if (MixesFieldKinds(field)) {
    PrintErrorTag(Tag::PATTERN, 2, true);
    RouterPrint(WERROR, "Single and multifield constraints cannot be mixed in a field constraint\n");
    ReleaseLhsTree(field);
    *error = 1;
    return nullptr;
  }
  return field;
}

namespace {

// Reads one field whose first token is in theToken; the token after the
// field is left in theToken.
lhsNode *ReadOneField(const char *logicalName, token *theToken, int *error) {
  *error = 0;
  if (theToken->type == SF_WILDCARD || theToken->type == MF_WILDCARD) {
    lhsNode *field = GetLhsNode();
    field->kind = theToken->type;
    ScanToken(logicalName, theToken);
    // A wildcard takes no further terms: ?&3 is a syntax error.
    if (theToken->type == AND_CONSTRAINT || theToken->type == OR_CONSTRAINT) {
      ReportSyntaxError("defrule");
      ReturnLhsNode(field);
      *error = 1;
      return nullptr;
    }
    return field;
  }
  return ReadConnectedConstraint(logicalName, theToken, error);
}

bool IsMultifieldField(const lhsNode *field) { return field->kind == MF_VARIABLE || field->kind == MF_WILDCARD; }

// The one term list of a field and its alternatives, numbered like the field.
void NumberTerms(lhsNode *field) {
  for (lhsNode *alternative = field->below; alternative != nullptr; alternative = alternative->below) {
    for (lhsNode *term = alternative; term != nullptr; term = term->next) {
      term->fieldPosition = field->fieldPosition;
      term->slotName = field->slotName;
      term->slotPosition = field->slotPosition;
      term->inMultifieldSlot = field->inMultifieldSlot;
      term->sfBefore = field->sfBefore;
      term->sfAfter = field->sfAfter;
      term->mfBefore = field->mfBefore;
      term->mfAfter = field->mfAfter;
    }
  }
}

}  // namespace

// The reader has already put the token into the pretty-print text, so it is taken back and written
// again behind a space.
void PPSpaceBeforeLastToken(const token *theToken) {
  PPBackup();
  PPAppend(" ");
  if (theToken->type == INSTANCE_NAME) {
    PPAppend("[");
    PPAppend(theToken->printForm);
    PPAppend("]");
  } else {
    PPAppend(theToken->printForm);
  }
}

namespace {

// A missing bound and the infinity symbol both count as unlimited.
bool IsFinite(const expr *bound) { return bound != nullptr && bound->type == INTEGER; }

// Negative results become 0: a maximum of 2 less three single fields would give -1.
void SetBound(expr **slot, long value) {
  FreeExpression(*slot);
  *slot = NewExpression(INTEGER, InternInteger(static_cast<int32_t>(value < 0 ? 0 : value)));
}

// The slot's cardinality speaks of the slot as a whole, so a copy meant for one field is opened to
// zero up to infinity. It frees the old bounds, so the record must be a private copy.
void ResetCardinality(CONSTRAINT_RECORD *record) {
  FreeExpression(record->cardinalityMin);
  FreeExpression(record->cardinalityMax);
  record->cardinalityMin = NewExpression(INTEGER, ZeroInteger());
  record->cardinalityMax = NewExpression(SYMBOL, PositiveInfinitySymbol());
}

} // namespace

lhsNode *ReadSingleFieldConstraint(const char *logicalName, token *theToken, symbolHashNode *slotName,
                                   int slotPosition, CONSTRAINT_RECORD *slotConstraints, int *error) {
  *error = 0;
  if (theToken->type == RPAREN) {
    ReportSyntaxError("defrule");
    *error = 1;
    return nullptr;
  }
  lhsNode *field = ReadOneField(logicalName, theToken, error);
  if (field == nullptr) return nullptr;
  field->fieldPosition = 0;
  field->slotName = slotName;
  field->slotPosition = slotPosition;
  if (slotConstraints != nullptr) {
    field->constraints = slotConstraints;
    // The slot's own record is shared, not copied, so the field is marked as not owning it and
    // must not change it.
    field->ownsConstraints = 0;
  } else if (field->kind == SF_VARIABLE) {
    field->constraints = NewConstraint();
    field->ownsConstraints = 1;
  }
  NumberTerms(field);
  return field;
}

lhsNode *ReadFieldSequence(const char *logicalName, token *theToken, bool multifieldSlot, symbolHashNode *slotName,
                           int slotPosition, CONSTRAINT_RECORD *slotConstraints, int firstPosition, int *error) {
  // The space goes in first so that it precedes the token the scan adds.
  PPAppend(" ");
  ScanToken(logicalName, theToken);
  return ReadFieldSequenceFrom(logicalName, theToken, multifieldSlot, slotName, slotPosition, slotConstraints,
                               firstPosition, error);
}

// Expects the first token already in theToken. A single-field slot yields the field itself, at
// position 0 whatever firstPosition says; a multifield slot yields a container node, even when it
// has no fields. Null is returned only with error set.
lhsNode *ReadFieldSequenceFrom(const char *logicalName, token *theToken, bool multifieldSlot,
                               symbolHashNode *slotName, int slotPosition, CONSTRAINT_RECORD *slotConstraints,
                               int firstPosition, int *error) {
  *error = 0;
  if (!multifieldSlot) {
    lhsNode *field = ReadSingleFieldConstraint(logicalName, theToken, slotName, slotPosition, slotConstraints, error);
    return field;
  }
  lhsNode *fields = nullptr;
  lhsNode **tail = &fields;
  int position = firstPosition;
  int count = 0;
  while (theToken->type != RPAREN) {
    lhsNode *field = ReadOneField(logicalName, theToken, error);
    if (field == nullptr) {
      ReleaseLhsTree(fields);
      return nullptr;
    }
    if (++count > LHS_MAX_FIELD_COUNT) {
      // The per-field counts of a slot are seven bits wide.
      PrintErrorTag(Tag::PATTERN, 3, true);
      RouterPrint(WERROR, "A pattern slot may hold at most 127 field constraints.\n");
      // The new field is not linked into the list yet, so it needs its own release.
      ReleaseLhsTree(field);
      ReleaseLhsTree(fields);
      *error = 1;
      return nullptr;
    }
    field->fieldPosition = position++;
    field->slotName = slotName;
    field->slotPosition = slotPosition;
    *tail = field;
    tail = &field->next;
    if (theToken->type == RPAREN) break;
    if (theToken->type == STOP) {
      ReportSyntaxError("defrule");
      ReleaseLhsTree(fields);
      *error = 1;
      return nullptr;
    }
    PPSpaceBeforeLastToken(theToken);
  }
  // For an empty slot the text ends in a space and a closing parenthesis; both are taken back and
  // the parenthesis alone is written again.
  if (count == 0) {
    PPBackup();
    PPBackup();
    PPAppend(")");
  }

  // The totals are needed first, because the counts of fields after a given one are found by
  // subtraction.
  int singleCount = 0;
  int multiCount = 0;
  for (lhsNode *f = fields; f != nullptr; f = f->next) {
    if (IsMultifieldField(f)) {
      ++multiCount;
    } else {
      ++singleCount;
    }
  }
  int sfSeen = 0;
  int mfSeen = 0;
  for (lhsNode *f = fields; f != nullptr; f = f->next) {
    bool multi = IsMultifieldField(f);
    CONSTRAINT_RECORD *copy = nullptr;
    if (slotConstraints != nullptr) {
      copy = CopyConstraint(slotConstraints);
      ResetCardinality(copy);
    } else if (f->kind == SF_VARIABLE) {
      copy = NewConstraint();
    }
    if (multi) {
      // The per-field record, which may be null, moves inside a wrapper that describes the
      // multifield as a whole.
      CONSTRAINT_RECORD *wrapper = NewConstraint();
      wrapper->allowsMultifield = 1;
      wrapper->allowsSingleField = 0;
      wrapper->fieldConstraint = copy;
      if (slotConstraints != nullptr) {
        // Each single field uses up one value: with a maximum of 5 and two single fields, a
        // multifield can take at most 3.
        if (IsFinite(slotConstraints->cardinalityMax))
          SetBound(&wrapper->cardinalityMax, ValueToInteger(slotConstraints->cardinalityMax->value) - singleCount);
        // With several multifields any one may be empty while another supplies the values, so a
        // minimum can be passed on only when there is just one.
        if (multiCount == 1 && IsFinite(slotConstraints->cardinalityMin))
          SetBound(&wrapper->cardinalityMin, ValueToInteger(slotConstraints->cardinalityMin->value) - singleCount);
      }
      copy = wrapper;
    }
    f->constraints = copy;
    f->ownsConstraints = copy != nullptr ? 1 : 0;
    f->inMultifieldSlot = 1;
    f->sfBefore = static_cast<unsigned>(sfSeen);
    f->mfBefore = static_cast<unsigned>(mfSeen);
    // The field is counted as seen before the after-counts are taken, so it does not count itself.
    // For ?a $?b ?c the middle field gets sfBefore 1, sfAfter 1, mfBefore 0 and mfAfter 0.
    if (multi) {
      ++mfSeen;
    } else {
      ++sfSeen;
    }
    f->sfAfter = static_cast<unsigned>(singleCount - sfSeen);
    f->mfAfter = static_cast<unsigned>(multiCount - mfSeen);
    // Has to follow the counts above, which the terms receive as copies.
    NumberTerms(f);
  }
  lhsNode *container = GetLhsNode();
  container->kind = MF_WILDCARD;
  container->isSlotContainer = 1;
  container->slotName = slotName;
  container->slotPosition = slotPosition;
  container->fieldPosition = firstPosition;
  container->below = fields;
  // The container borrows the slot's record with its full cardinality, while the fields below own
  // their adjusted copies.
  if (slotConstraints != nullptr) {
    container->constraints = slotConstraints;
    container->ownsConstraints = 0;
  }
  return container;
}
