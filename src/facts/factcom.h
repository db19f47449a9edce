// Fact commands and functions: the assert parser shared by commands, rule
// actions, deffacts, assert-string and load-facts; retract, facts, modify,
// duplicate, the fact queries, and saving and loading fact files.
#pragma once

#include <cstddef>

#include "core/scanner.h"
#include "core/values.h"
#include "eval/expressn.h"

struct fact;
struct deftemplate;
struct defmodule;

// Registers the fact commands and functions with their special parsers.
void RegisterFactCommands();

// Parsing of written facts.
expr *ParseRhsAssert(const char *logicalName, token *theToken, int *error, bool errorIfEmpty, bool readFirstParen,
                     const char *where);
expr *ReadRhsPattern(const char *logicalName, token *theToken, int *error, bool constantsOnly, bool readFirstToken,
                     bool checkForEnd, int endType);
expr *ReadAssertValue(const char *logicalName, token *theToken, int *error, int endType, bool constantsOnly,
                      bool *printError);
expr *ParseTemplateAssert(const char *logicalName, token *theToken, int *error, int endType, bool constantsOnly,
                          deftemplate *templatePtr);
// Checks the slots of a modify or duplicate call in a rule action against
// the template of the fact its variable is bound to.  templateOfVariable
// gives that template, or null when the variable is not a fact address of
// a non-implied template.
int CheckModifySlots(expr *call, const char *functionName, deftemplate *(*templateOfVariable)(symbolHashNode *name));

// Operations for hosts and other subsystems.
fact *AssertString(const char *text);
int LoadFacts(const char *fileName);
int LoadFactsFromString(const char *text, long maximumLength);
int SaveFacts(const char *fileName, int scope, expr *templateNames);
void ListFacts(const char *logicalName, defmodule *module, long start, long end, long maximum);
fact *GetFactArgument(const char *functionName, int position, bool reportMissing);

inline constexpr int LOCAL_SAVE = 1;
inline constexpr int VISIBLE_SAVE = 2;

// Routines of the registered names.
void AssertCommand(DATA_VALUE *result);
void RetractCommand();
void FactsCommand();
void AssertStringFunction(DATA_VALUE *result);
int GetFactDuplicationCommand();
int SetFactDuplicationCommand();
int SaveFactsCommand();
int LoadFactsCommand();
long FactIndexFunction();
int FactExistpFunction();
symbolHashNode *FactRelationFunction();
void FactSlotValueFunction(DATA_VALUE *result);
void FactSlotNamesFunction(DATA_VALUE *result);
void GetFactListFunction(DATA_VALUE *result);
void ModifyCommand(DATA_VALUE *result);
void DuplicateCommand(DATA_VALUE *result);
