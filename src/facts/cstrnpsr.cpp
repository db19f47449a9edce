// Parsing of slot constraint attributes into a constraint record, with the
// checks for attributes given twice, forbidden combinations, and type lists
// that contradict the value lists.
#include "facts/cstrnpsr.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "eval/expressn.h"
#include "facts/cstrnchk.h"
#include "facts/cstrnutl.h"

namespace {

// Reads slot constraint attributes from the token stream into a constraint record, and reports
// errors as it goes. ParseConstraintAttribute is the entry point: it looks up the attribute's flag
// in a ParsedAttributeSet, refuses a repeat, and hands over to the type, range or value-list
// parser. That set is the shared memory between calls; it drives the conflict checks and later
// tells InheritConstraintAttributes what the child stated itself. CheckTypeAgainstRestrictions
// compares types with values and bounds, so it belongs after all attributes of a slot have been
// read. The parsers return 1 on success and 0 once an error has been reported.
bool Is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Only the exact word VARIABLE counts; a variable with another name fails this test and ends as a
// syntax error in the callers.
bool IsVariableWord(const token &t) { return t.type == SF_VARIABLE && Is(ValueToString(t.value), "VARIABLE"); }

// Records the closing parenthesis without the blank added before it.
void CloseAttributeText() {
  // The parsers append a blank before each scan, so the text now ends in " )". The two backups
  // drop the parenthesis and the blank, turning "(type SYMBOL )" into "(type SYMBOL)".
  PPBackup();
  PPBackup();
  PPAppend(")");
}

void ReportAttributeSyntax(const char *name) {
  std::string where = std::string(name) + " attribute";
  ReportSyntaxError(where.c_str());
}

void ReportConflict(const char *first, const char *second) {
  PrintErrorTag(Tag::CSTRNPSR, 3, true);
  RouterPrint(WERROR, "The ");
  RouterPrint(WERROR, first);
  RouterPrint(WERROR, " attribute cannot be used\nin conjunction with the ");
  RouterPrint(WERROR, second);
  RouterPrint(WERROR, " attribute.\n");
}

void ReportTypeConflict(const char *name) {
  PrintErrorTag(Tag::CSTRNPSR, 1, true);
  RouterPrint(WERROR, "The type attribute conflicts with the ");
  RouterPrint(WERROR, name);
  RouterPrint(WERROR, " attribute.\n");
}

// The set's entry for an attribute name (null for an unknown name).
bool *Entry(ParsedAttributeSet *set, const char *name) {
  // The result points into the set, so a caller can both test the flag and mark it. Names are
  // compared exactly, including case.
  if (Is(name, "type"))
    return &set->type;
  if (Is(name, "range"))
    return &set->range;
  if (Is(name, "cardinality"))
    return &set->cardinality;
  if (Is(name, "allowed-symbols"))
    return &set->allowedSymbols;
  if (Is(name, "allowed-strings"))
    return &set->allowedStrings;
  if (Is(name, "allowed-lexemes"))
    return &set->allowedLexemes;
  if (Is(name, "allowed-integers"))
    return &set->allowedIntegers;
  if (Is(name, "allowed-floats"))
    return &set->allowedFloats;
  if (Is(name, "allowed-numbers"))
    return &set->allowedNumbers;
  if (Is(name, "allowed-instance-names"))
    return &set->allowedInstanceNames;
  if (Is(name, "allowed-values"))
    return &set->allowedValues;
  return nullptr;
}

// Leaves out type, range and cardinality, which may be given without any list of values.
bool AnyValueList(const ParsedAttributeSet *s) {
  return s->allowedSymbols || s->allowedStrings || s->allowedLexemes || s->allowedIntegers || s->allowedFloats ||
         s->allowedNumbers || s->allowedInstanceNames || s->allowedValues;
}

// Adds one type (two for the group codes); false if one was already there.
bool AddType(CONSTRAINT_RECORD *r, int code) {
  // Runs the setter only if the type is not there yet, and passes that outcome back so that the
  // caller can reject a repeated type.
  auto add = [](unsigned int present, auto setter) {
    if (present)
      return false;
    setter();
    return true;
  };
  switch (code) {
  case SYMBOL:
    return add(r->allowsSymbol, [r] { r->allowsSymbol = 1; });
  case STRING:
    return add(r->allowsString, [r] { r->allowsString = 1; });
  case INTEGER:
    return add(r->allowsInteger, [r] { r->allowsInteger = 1; });
  case FLOAT:
    return add(r->allowsFloat, [r] { r->allowsFloat = 1; });
  case INSTANCE_NAME:
    return add(r->allowsInstanceName, [r] { r->allowsInstanceName = 1; });
  case INSTANCE_ADDRESS:
    return add(r->allowsInstanceAddress, [r] { r->allowsInstanceAddress = 1; });
  case EXTERNAL_ADDRESS:
    return add(r->allowsExternalAddress, [r] { r->allowsExternalAddress = 1; });
  case FACT_ADDRESS:
    return add(r->allowsFactAddress, [r] { r->allowsFactAddress = 1; });
  case SYMBOL_OR_STRING: {
    // Both calls are made before the results are combined; a short-circuiting expression would
    // skip STRING when SYMBOL was already present. After SYMBOL, the group LEXEME still adds
    // STRING but returns false, and so counts as a repeat.
    bool symbol = AddType(r, SYMBOL);
    bool string = AddType(r, STRING);
    return symbol && string;
  }
  case INTEGER_OR_FLOAT: {
    bool integer = AddType(r, INTEGER);
    bool real = AddType(r, FLOAT);
    return integer && real;
  }
  case INSTANCE_OR_INSTANCE_NAME: {
    bool name = AddType(r, INSTANCE_NAME);
    bool address = AddType(r, INSTANCE_ADDRESS);
    return name && address;
  }
  default:
    return false;
  }
}

// Each break leads to the syntax error at the end; the one successful exit is a closing
// parenthesis after at least one item. Types read before an error stay in the record, so a record
// that failed to parse should not be used.
int ParseTypeAttribute(const char *logicalName, CONSTRAINT_RECORD *record) {
  bool itemRead = false;
  bool variableRead = false;
  token t;
  while (true) {
    PPAppend(" ");
    ScanToken(logicalName, &t);
    if (t.type == RPAREN) {
      if (!itemRead)
        break;
      CloseAttributeText();
      return 1;
    }
    if (t.type == SYMBOL) {
      // ?VARIABLE has to stand alone: no type name may follow it, and the test in the next branch
      // rejects it after a type name or a second time.
      if (variableRead)
        break;
      int code = TypeNameToCode(ValueToString(t.value));
      if (code < 0 || !AddType(record, code))
        break;
      // Done only once a real type has been named. With ?VARIABLE the type flags stay untouched,
      // so the record allows what it did before.
      record->allowsAny = 0;
    } else if (IsVariableWord(t)) {
      if (itemRead)
        break;
      variableRead = true;
    } else {
      break;
    }
    itemRead = true;
  }
  ReportAttributeSyntax("type");
  return 0;
}

// Reads one bound; false after a syntax error.  A ?VARIABLE keeps *list.
bool ReadBound(const char *logicalName, const char *name, bool floatsAllowed, expr **list) {
  token t;
  PPAppend(" ");
  ScanToken(logicalName, &t);
  // Cardinalities are counts, so their caller passes false for floats, and a bound of 2.5 is a
  // syntax error there though it is valid in a range.
  if (t.type == INTEGER || (floatsAllowed && t.type == FLOAT)) {
    // The record owns its bound list, so the old one is released before a single new node takes
    // its place.
    FreeExpression(*list);
    *list = NewExpression(t.type, t.value);
    return true;
  }
  if (IsVariableWord(t))
    return true;
  ReportAttributeSyntax(name);
  return false;
}

// Serves both range and cardinality, which share the form of two bounds and a closing parenthesis.
// The record must come with a bound on each side, because ?VARIABLE leaves the existing one in
// place and the comparison at the end reads both.
int ParseRangeAttribute(const char *logicalName, const char *name, CONSTRAINT_RECORD *record, ParsedAttributeSet *set,
                        bool multifieldSlot) {
  bool range = Is(name, "range");
  if (range) {
    set->range = true;
  } else {
    set->cardinality = true;
  }
  if (!range && !multifieldSlot) {
    PrintErrorTag(Tag::CSTRNPSR, 5, true);
    RouterPrint(WERROR, "The cardinality attribute can only be used with multifield slots.\n");
    return 0;
  }
  if (range) {
    // Only lists that can hold numbers clash with a range; allowed-symbols, for example, may be
    // combined with it. ValueListConflict makes the same check for the opposite order of
    // attributes.
    const char *conflict = set->allowedValues     ? "allowed-values"
                           : set->allowedIntegers ? "allowed-integers"
                           : set->allowedFloats   ? "allowed-floats"
                           : set->allowedNumbers  ? "allowed-numbers"
                                                  : nullptr;
    if (conflict != nullptr) {
      ReportConflict("range", conflict);
      return 0;
    }
  }
  expr **minimum = range ? &record->rangeMin : &record->cardinalityMin;
  expr **maximum = range ? &record->rangeMax : &record->cardinalityMax;
  if (!ReadBound(logicalName, name, range, minimum))
    return 0;
  if (!ReadBound(logicalName, name, range, maximum))
    return 0;
  token t;
  PPAppend(" ");
  ScanToken(logicalName, &t);
  if (t.type != RPAREN) {
    ReportAttributeSyntax("range");
    return 0;
  }
  CloseAttributeText();
  // Runs after both bounds are stored, so a bound left by ?VARIABLE is compared too. Equal bounds
  // pass: 5 5 is accepted and 7 3 is an error.
  if (CompareNumbers((*minimum)->type, (*minimum)->value, (*maximum)->type, (*maximum)->value) == NUMBER_GREATER) {
    PrintErrorTag(Tag::CSTRNPSR, 2, true);
    RouterPrint(WERROR, range ? "Minimum range value must be less than\nor equal to the maximum range value\n"
                              : "Minimum cardinality value must be less than\n"
                                "or equal to the maximum cardinality value\n");
    return 0;
  }
  return 1;
}

// The value-list conflicts, in the order they are looked for.
const char *ValueListConflict(const char *name, const ParsedAttributeSet *s) {
  // allowed-values covers every type, so it excludes the typed lists. This block handles it coming
  // second; a later test handles it coming first.
  if (Is(name, "allowed-values")) {
    if (s->allowedSymbols)
      return "allowed-symbols";
    if (s->allowedStrings)
      return "allowed-strings";
    if (s->allowedLexemes)
      return "allowed-lexemes";
    if (s->allowedIntegers)
      return "allowed-integers";
    if (s->allowedFloats)
      return "allowed-floats";
    if (s->allowedNumbers)
      return "allowed-numbers";
    if (s->allowedInstanceNames)
      return "allowed-instance-names";
  }
  // Lists that can hold numbers are refused once a range has been given, as both would limit the
  // same values.
  bool numeric = Is(name, "allowed-values") || Is(name, "allowed-numbers") || Is(name, "allowed-integers") ||
                 Is(name, "allowed-floats");
  if (numeric && s->range)
    return "range";
  if (!Is(name, "allowed-values") && s->allowedValues)
    return "allowed-values";
  // allowed-numbers covers integers and floats, so it clashes with either list. Those two can be
  // used together, as can lists of unrelated types such as symbols and integers, for which the
  // result is null.
  if (Is(name, "allowed-numbers") && (s->allowedFloats || s->allowedIntegers)) {
    return s->allowedFloats ? "allowed-floats" : "allowed-integers";
  }
  if ((Is(name, "allowed-integers") || Is(name, "allowed-floats")) && s->allowedNumbers)
    return "allowed-number";
  if (Is(name, "allowed-lexemes") && (s->allowedSymbols || s->allowedStrings)) {
    return s->allowedSymbols ? "allowed-symbols" : "allowed-strings";
  }
  if ((Is(name, "allowed-symbols") || Is(name, "allowed-strings")) && s->allowedLexemes)
    return "allowed-lexemes";
  return nullptr;
}

// Sets or clears the restriction flags of a value-list attribute.
void SetRestriction(CONSTRAINT_RECORD *r, const char *name, unsigned value) {
  // The group attributes set two flags at once, allowed-lexemes for symbols and strings and
  // allowed-numbers for integers and floats. A name matching none of the tests is taken as
  // allowed-values and sets restrictsAll.
  if (Is(name, "allowed-symbols")) {
    r->restrictsSymbols = value;
  } else if (Is(name, "allowed-strings")) {
    r->restrictsStrings = value;
  } else if (Is(name, "allowed-lexemes")) {
    r->restrictsSymbols = r->restrictsStrings = value;
  } else if (Is(name, "allowed-integers")) {
    r->restrictsIntegers = value;
  } else if (Is(name, "allowed-floats")) {
    r->restrictsFloats = value;
  } else if (Is(name, "allowed-numbers")) {
    r->restrictsIntegers = r->restrictsFloats = value;
  } else if (Is(name, "allowed-instance-names")) {
    r->restrictsInstanceNames = value;
  } else {
    r->restrictsAll = value;
  }
}

// Decides by attribute whether a token type fits, so allowed-lexemes takes symbols and strings.
// The last line is the case of allowed-values, which takes each type that can be listed.
bool Accepts(const char *name, int type) {
  if (Is(name, "allowed-symbols"))
    return type == SYMBOL;
  if (Is(name, "allowed-strings"))
    return type == STRING;
  if (Is(name, "allowed-lexemes"))
    return type == SYMBOL || type == STRING;
  if (Is(name, "allowed-integers"))
    return type == INTEGER;
  if (Is(name, "allowed-floats"))
    return type == FLOAT;
  if (Is(name, "allowed-numbers"))
    return type == INTEGER || type == FLOAT;
  if (Is(name, "allowed-instance-names"))
    return type == INSTANCE_NAME;
  return type == FLOAT || type == INTEGER || type == SYMBOL || type == STRING || type == INSTANCE_NAME;
}

// Separates two kinds of error in ParseValueListAttribute: a token that can never be a value is a
// syntax error, while a value of the wrong type gets its own message.
bool IsValueType(int type) {
  return type == FLOAT || type == INTEGER || type == SYMBOL || type == STRING || type == INSTANCE_NAME;
}

// Appends at the tail so that values keep the order in which they were written. All value-list
// attributes share this one list: allowed-symbols red followed by allowed-integers 3 gives (red
// 3).
void AppendValue(CONSTRAINT_RECORD *r, int type, void *value) {
  expr **tail = &r->allowedValues;
  while (*tail != nullptr)
    tail = &(*tail)->nextArg;
  *tail = NewExpression(type, value);
}

int ParseValueListAttribute(const char *logicalName, const char *name, CONSTRAINT_RECORD *record,
                            const ParsedAttributeSet *set) {
  if (const char *conflict = ValueListConflict(name, set)) {
    ReportConflict(name, conflict);
    return 0;
  }
  // The restriction is set before any value is read and withdrawn at the closing parenthesis if
  // ?VARIABLE was given, since that means no restriction.
  SetRestriction(record, name, 1);
  bool valueRead = false;
  bool variableRead = false;
  token t;
  while (true) {
    PPAppend(" ");
    ScanToken(logicalName, &t);
    if (t.type == RPAREN) {
      // An attribute without any value is refused; it would otherwise restrict a type to nothing.
      if (!valueRead && !variableRead)
        break;
      CloseAttributeText();
      if (variableRead)
        SetRestriction(record, name, 0);
      return 1;
    }
    if (IsValueType(t.type)) {
      if (variableRead)
        break;
      // A listable value of the wrong type, such as 3 in allowed-symbols, returns directly, so
      // that the general syntax error is not printed as well.
      if (!Accepts(name, t.type)) {
        PrintErrorTag(Tag::CSTRNPSR, 4, true);
        RouterPrint(WERROR, "Value does not match the expected type for the ");
        RouterPrint(WERROR, name);
        RouterPrint(WERROR, " attribute\n");
        return 0;
      }
      AppendValue(record, t.type, t.value);
      valueRead = true;
    } else if (IsVariableWord(t)) {
      if (valueRead || variableRead)
        break;
      // The placeholder stays in the list even though the restriction flag is cleared at the end,
      // so code walking allowedValues can meet a node of type SF_VARIABLE.
      AppendValue(record, SF_VARIABLE, t.value);
      variableRead = true;
    } else {
      break;
    }
  }
  ReportAttributeSyntax(name);
  return 0;
}

// Puts the parent's values of one type at the head of the child's list.
void TakeValuesOfType(CONSTRAINT_RECORD *child, const CONSTRAINT_RECORD *parent, int type) {
  // Copies the nodes and leaves the parent's list alone. Since each copy goes to the head, the
  // parent's values 1 and 2 put before a child's red become (2 1 red).
  for (const expr *node = parent->allowedValues; node != nullptr; node = node->nextArg) {
    if (node->type != type)
      continue;
    expr *copy = NewExpression(node->type, node->value);
    copy->nextArg = child->allowedValues;
    child->allowedValues = copy;
  }
}

// The old list is freed before the source is copied, so the two must not share nodes. The copy
// gives the child a list of its own that it can free independently of the parent.
void ReplaceList(expr **target, const expr *source) {
  FreeExpression(*target);
  *target = CopyExpression(source);
}

} // namespace

// LEXEME, NUMBER and INSTANCE map to group codes, which AddType splits into two types. An unknown
// name gives -1, which ParseTypeAttribute tests for as a negative code.
int TypeNameToCode(const char *name) {
  struct Row {
    const char *name;
    int code;
  };
  static constexpr Row kTypes[] = {
      {"SYMBOL", SYMBOL},
      {"STRING", STRING},
      {"LEXEME", SYMBOL_OR_STRING},
      {"INTEGER", INTEGER},
      {"FLOAT", FLOAT},
      {"NUMBER", INTEGER_OR_FLOAT},
      {"INSTANCE-NAME", INSTANCE_NAME},
      {"INSTANCE-ADDRESS", INSTANCE_ADDRESS},
      {"INSTANCE", INSTANCE_OR_INSTANCE_NAME},
      {"EXTERNAL-ADDRESS", EXTERNAL_ADDRESS},
      {"FACT-ADDRESS", FACT_ADDRESS},
  };
  for (const Row &row : kTypes) {
    if (Is(name, row.name))
      return row.code;
  }
  return -1;
}

// Looks the name up in a throwaway set, so that the list of valid names is kept in Entry alone. A
// null name is simply not an attribute.
bool IsConstraintAttribute(const char *name) {
  ParsedAttributeSet probe;
  return name != nullptr && Entry(&probe, name) != nullptr;
}

// Needed before a set is reused for another slot; flags left over from the last one would be
// reported as repeated attributes or conflicts.
void ClearParsedAttributes(ParsedAttributeSet *set) { *set = ParsedAttributeSet{}; }

int ParseConstraintAttribute(const char *logicalName, const char *name, CONSTRAINT_RECORD *record,
                             ParsedAttributeSet *set, bool multifieldSlot) {
  bool *entry = Entry(set, name);
  if (entry == nullptr)
    return 0;
  // The flag is raised below whatever the parser returned, so an attribute that failed once is
  // also refused as a repeat if it is tried again with the same set.
  if (*entry) {
    ReportAlreadyParsed(name, " attribute");
    return 0;
  }
  int result;
  if (Is(name, "range") || Is(name, "cardinality")) {
    result = ParseRangeAttribute(logicalName, name, record, set, multifieldSlot);
  } else if (Is(name, "type")) {
    result = ParseTypeAttribute(logicalName, record);
  } else {
    result = ParseValueListAttribute(logicalName, name, record, set);
  }
  *entry = true;
  return result;
}

// Reports at most one conflict, the first found. With type INTEGER and allowed-numbers, both
// number restrictions are set but floats are not allowed, so the conflict names
// allowed-floats/numbers. A record that allows any type cannot conflict.
int CheckTypeAgainstRestrictions(CONSTRAINT_RECORD *r) {
  if (r->allowsAny)
    return 1;
  const char *conflict = nullptr;
  if (r->restrictsSymbols && !r->allowsSymbol) {
    conflict = "allowed-symbols";
  } else if (r->restrictsStrings && !r->allowsString) {
    conflict = "allowed-strings";
  } else if (r->restrictsIntegers && !r->allowsInteger) {
    conflict = "allowed-integers/numbers";
  } else if (r->restrictsFloats && !r->allowsFloat) {
    conflict = "allowed-floats/numbers";
  } else if (r->restrictsInstanceNames && !r->allowsInstanceName) {
    conflict = "allowed-instance-names";
  } else if (r->restrictsAll) {
    // Under restrictsAll the list can mix types, so each value is checked against the whole record
    // and the first violation ends the search.
    for (const expr *node = r->allowedValues; node != nullptr; node = node->nextArg) {
      if (CheckValueAgainstConstraint(node->type, node->value, r) != NO_VIOLATION) {
        conflict = "allowed-values";
        break;
      }
    }
  }
  if (conflict == nullptr) {
    // A numeric bound needs its own type to be allowed: type SYMBOL with range 1 5 conflicts, and
    // so does type INTEGER with a bound of 1.5. Bounds that are neither INTEGER nor FLOAT pass.
    for (const expr *bound : {static_cast<const expr *>(r->rangeMax), static_cast<const expr *>(r->rangeMin)}) {
      if (bound == nullptr)
        continue;
      if ((bound->type == INTEGER && !r->allowsInteger) || (bound->type == FLOAT && !r->allowsFloat)) {
        conflict = "range";
        break;
      }
    }
  }
  if (conflict == nullptr)
    return 1;
  ReportTypeConflict(conflict);
  return 0;
}

// Fills in from the parent only what the child did not state, going by the set and not by the
// record's contents. The parent is unchanged, and a null record on either side makes the call do
// nothing. The single-field and multifield flags and the field constraint are left as they are.
void InheritConstraintAttributes(const ParsedAttributeSet *set, CONSTRAINT_RECORD *child,
                                 const CONSTRAINT_RECORD *parent) {
  if (child == nullptr || parent == nullptr)
    return;
  // Types are inherited as a group or not at all; a child that names one type does not add the
  // parent's others.
  if (!set->type) {
    child->allowsAny = parent->allowsAny;
    child->allowsSymbol = parent->allowsSymbol;
    child->allowsString = parent->allowsString;
    child->allowsFloat = parent->allowsFloat;
    child->allowsInteger = parent->allowsInteger;
    child->allowsInstanceName = parent->allowsInstanceName;
    child->allowsInstanceAddress = parent->allowsInstanceAddress;
    child->allowsExternalAddress = parent->allowsExternalAddress;
    child->allowsFactAddress = parent->allowsFactAddress;
    child->allowsVoid = parent->allowsVoid;
  }
  if (!set->range) {
    ReplaceList(&child->rangeMin, parent->rangeMin);
    ReplaceList(&child->rangeMax, parent->rangeMax);
  }
  // A child with its own allowed-values inherits no values. One without any value list takes over
  // the parent's flags and list together. One with some typed lists goes through the types one by
  // one.
  if (!set->allowedValues) {
    if (!AnyValueList(set)) {
      child->restrictsAll = parent->restrictsAll;
      child->restrictsSymbols = parent->restrictsSymbols;
      child->restrictsStrings = parent->restrictsStrings;
      child->restrictsFloats = parent->restrictsFloats;
      child->restrictsIntegers = parent->restrictsIntegers;
      child->restrictsInstanceNames = parent->restrictsInstanceNames;
      ReplaceList(&child->allowedValues, parent->allowedValues);
    } else {
      // The flag and the values travel together, because a restriction without values would rule
      // out the type. For a child that gave only allowed-symbols and a parent restricting integers
      // to (1 2), restrictsIntegers is set and both integers join the child's list.
      if (!set->allowedSymbols && parent->restrictsSymbols) {
        child->restrictsSymbols = 1;
        TakeValuesOfType(child, parent, SYMBOL);
      }
      if (!set->allowedStrings && parent->restrictsStrings) {
        child->restrictsStrings = 1;
        TakeValuesOfType(child, parent, STRING);
      }
      if (!set->allowedLexemes && parent->restrictsSymbols && parent->restrictsStrings) {
        child->restrictsSymbols = child->restrictsStrings = 1;
        TakeValuesOfType(child, parent, SYMBOL);
        TakeValuesOfType(child, parent, STRING);
      }
      if (!set->allowedIntegers && parent->restrictsIntegers) {
        child->restrictsIntegers = 1;
        TakeValuesOfType(child, parent, INTEGER);
      }
      if (!set->allowedFloats && parent->restrictsFloats) {
        child->restrictsFloats = 1;
        TakeValuesOfType(child, parent, FLOAT);
      }
      if (!set->allowedNumbers && parent->restrictsIntegers && parent->restrictsFloats) {
        child->restrictsIntegers = child->restrictsFloats = 1;
        TakeValuesOfType(child, parent, INTEGER);
        TakeValuesOfType(child, parent, FLOAT);
      }
      if (!set->allowedInstanceNames && parent->restrictsInstanceNames) {
        child->restrictsInstanceNames = 1;
        TakeValuesOfType(child, parent, INSTANCE_NAME);
      }
    }
  }
  // Minimum and maximum are replaced as a pair, as their nodes belong together by position.
  if (!set->cardinality) {
    ReplaceList(&child->cardinalityMin, parent->cardinalityMin);
    ReplaceList(&child->cardinalityMax, parent->cardinalityMax);
  }
}

// Flags are only ever added to the target, and the source stays unchanged. Merging in a parent's
// set after inheriting from that parent makes a later InheritConstraintAttributes call with the
// same target leave those attributes alone, so the earlier parent wins.
void MergeParsedAttributes(ParsedAttributeSet *target, const ParsedAttributeSet *source) {
  target->type = target->type || source->type;
  target->range = target->range || source->range;
  target->allowedSymbols = target->allowedSymbols || source->allowedSymbols;
  target->allowedStrings = target->allowedStrings || source->allowedStrings;
  target->allowedLexemes = target->allowedLexemes || source->allowedLexemes;
  target->allowedFloats = target->allowedFloats || source->allowedFloats;
  target->allowedIntegers = target->allowedIntegers || source->allowedIntegers;
  target->allowedNumbers = target->allowedNumbers || source->allowedNumbers;
  target->allowedValues = target->allowedValues || source->allowedValues;
  target->allowedInstanceNames = target->allowedInstanceNames || source->allowedInstanceNames;
  target->cardinality = target->cardinality || source->cardinality;
}
