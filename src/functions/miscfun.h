// Miscellaneous functions: unique symbols, random numbers, the clock, the
// memory commands, symbol search, the configuration report and the
// function registry's introspection.
#pragma once

#include "core/atoms.h"
#include "core/values.h"

struct MiscFunctionData {
  long gensymCounter = 1;
};

void RegisterMiscFunctions();

symbolHashNode *GensymFunction();
symbolHashNode *GensymStarFunction();
long SetgenFunction();
void gensystem();
double gentime();
long RandomFunction();
void SeedFunction();
void ConserveMemCommand();
long ReleaseMemCommand();
long MemUsedCommand();
long MemRequestsCommand();
void OptionsCommand();
int SetSORCommand();
int GetSORCommand();
symbolHashNode *GetFunctionRestrictions();
void AproposCommand();
void GetFunctionListFunction(DATA_VALUE *result);
