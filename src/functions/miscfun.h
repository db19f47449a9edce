// Miscellaneous functions: unique symbols, random numbers, the clock, the
// memory commands, symbol search, the configuration report and the
// function registry's introspection.
#pragma once

#include <cstdint>

#include "core/atoms.h"
#include "core/values.h"

struct MiscFunctionData {
  long gensymCounter = 1;
  // The engine's pseudo-random generator: random, seed and the random keys
  // of activations draw from it.
  uint64_t randomState = 1;
};

// The next value of the engine's generator, from 0 to 2^31 - 1.
int NextRandom();
void SeedRandom(uint64_t seed);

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
