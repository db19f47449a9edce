// File commands: load, save, batch files (nested, echoed), dribble
// transcripts, and syntax checking of a text.
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/values.h"

struct batchEntry {
  int kind;  // 0 file, 1 string
  FILE *file;
  char *logicalName;  // string source name (owned)
  char *text;         // owned text of a string source
  size_t textSize;
  batchEntry *next;
};

struct FileCommandData {
  batchEntry *topOfBatch = nullptr;
  batchEntry *bottomOfBatch = nullptr;
  char *batchBuffer = nullptr;
  size_t batchLength = 0;
  size_t batchSize = 0;
  FILE *dribbleFile = nullptr;
  char *dribbleBuffer = nullptr;
  size_t dribbleLength = 0;
  size_t dribbleSize = 0;
  int (*dribbleStatusHook)(int) = nullptr;
  char *errorCapture = nullptr;
  size_t errorLength = 0;
  size_t errorSize = 0;
  char *warningCapture = nullptr;
  size_t warningLength = 0;
  size_t warningSize = 0;
};

void InitializeFileCommands();
// Registers check-syntax.
void InitializeSyntaxCheck();
void TeardownFileCommands();

int LoadCommand();
int LoadStarCommand();
int SaveCommand();
int BatchCommand();
int BatchStarCommand();
int DribbleOnCommand();
int DribbleOffCommand();
void CheckSyntaxFunction(DATA_VALUE *result);

int OpenBatch(const char *fileName, bool atEnd);
int OpenStringBatch(const char *name, const char *text, bool atEnd);
int BatchActive();
int BatchCharacter(const char *logicalName, bool returnAtEnd);
void CloseAllBatches();
int RunBatchSilently(const char *fileName);
int DribbleOn(const char *fileName);
int DribbleOff();
int DribbleActive();
void SetDribbleStatusHook(int (*routine)(int));
// Check-syntax of a text as the function does it (result as described there).
void CheckSyntax(const char *text, DATA_VALUE *result);
