// The registry of pattern languages (facts, objects), the reserved pattern
// symbols, and the field-constraint reader that pattern languages share.
#pragma once

#include <cstdio>

#include "core/atoms.h"
#include "core/scanner.h"
#include "eval/expressn.h"

struct lhsNode;
struct patternEntityRecord;
struct constraintRecord;
typedef constraintRecord CONSTRAINT_RECORD;

inline constexpr int MAXIMUM_PATTERN_PARSERS = 8;

// Registration record of a pattern language.  Pattern-network terminal nodes
// are passed as void* (they begin with a patternNodeHeader).
struct patternParser {
  const char *name;
  patternEntityRecord *entityKind;
  int registryIndex;
  bool (*recognize)(symbolHashNode *firstField);
  lhsNode *(*parse)(const char *logicalName, token *theToken);
  int (*postAnalyze)(lhsNode *patternCE);
  void *(*addPattern)(lhsNode *patternCE);
  void (*removePattern)(void *terminal);
  expr *(*joinConstantTest)(lhsNode *term);
  void (*joinVariableReplace)(expr *node, lhsNode *field);
  expr *(*joinVariableAccess)(lhsNode *field);
  expr *(*joinCompare)(lhsNode *field, lhsNode *earlier);
  expr *(*patternConstantTest)(lhsNode *field);
  void (*patternVariableReplace)(expr *node, lhsNode *field);
  expr *(*patternVariableAccess)(lhsNode *field);
  expr *(*patternCompare)(lhsNode *field, lhsNode *other);
  void (*releaseParserData)(void *data);
  void *(*copyParserData)(void *data);
  void (*markForIncrementalReset)(void *terminal, bool flag);
  void (*incrementalReset)();
  lhsNode *(*initialPattern)();
  void (*imageReference)(FILE *stream, void *terminal);
  int priority;
  patternParser *next;
};

struct reservedSymbol {
  const char *text;
  const char *kind; // null: reserved for every construct kind
  reservedSymbol *next;
};

struct PatternData {
  patternParser *parserTable[MAXIMUM_PATTERN_PARSERS] = {};
  patternParser *listOfParsers = nullptr; // descending priority
  int parserCount = 0;
  reservedSymbol *reservedSymbols = nullptr;
  // The fact pattern language, registered by the rule subsystem.
  patternParser *factParser = nullptr;
};

void TeardownPatterns();

// Adds the parser (which must outlive the engine, or be released through
// TeardownPatterns when the registry owns it).  False when 8 are registered.
bool RegisterPatternParser(patternParser *parser);
patternParser *LookupPatternParser(const char *name);
patternParser *PatternParserByIndex(int index);
patternParser *PatternParserList();
// Walks every entity of every registered language in priority order.  Both
// cursors null starts the walk; returns null when all entities are seen.
void *NextEntityOfAnyKind(patternParser **parserCursor, void *entityCursor);

void ReservePatternSymbol(const char *text, const char *kind);
bool IsReservedPatternSymbol(const char *text, const char *kind);
// PATTERN 1: "The symbol <text> has special meaning and may not be used as
// <what>."
void ReportReservedPatternSymbol(const char *text, const char *what);

// Reads the field constraints of one slot up to the closing ")" (which is
// left in the token).  multifieldSlot selects multifield-slot handling;
// slotConstraints may be null.  Returns the field list (a container for a
// multifield slot), or null with *error set.
lhsNode *ReadFieldSequence(const char *logicalName, token *theToken, bool multifieldSlot, symbolHashNode *slotName,
                           int slotPosition, CONSTRAINT_RECORD *slotConstraints, int firstPosition, int *error);
// The same with the first token of the slot already in theToken.
lhsNode *ReadFieldSequenceFrom(const char *logicalName, token *theToken, bool multifieldSlot,
                               symbolHashNode *slotName, int slotPosition, CONSTRAINT_RECORD *slotConstraints,
                               int firstPosition, int *error);
// Reads one connected constraint whose first token is in theToken.
lhsNode *ReadConnectedConstraint(const char *logicalName, token *theToken, int *error);
// Reads a single-field slot's one field.  The token holds its first token.
lhsNode *ReadSingleFieldConstraint(const char *logicalName, token *theToken, symbolHashNode *slotName,
                                   int slotPosition, CONSTRAINT_RECORD *slotConstraints, int *error);
// Puts a blank in front of the token just recorded in the pretty-print text.
void PPSpaceBeforeLastToken(const token *theToken);
// Sets parser on every node of a pattern.
void SetPatternParser(lhsNode *pattern, patternParser *parser);
