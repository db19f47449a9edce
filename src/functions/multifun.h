// Multifield functions: taking multifield values apart and building new ones,
// searching them, converting between texts and multifields, and iterating
// over their fields with progn$.
#pragma once

#include <cstdint>

#include "core/values.h"

// One running progn$: the field being visited and its 1-based index.  Frames
// live on the C++ stack of the running call and are linked innermost first.
struct PrognFrame {
  int fieldType;
  void *fieldValue;
  long index;
  PrognFrame *next;
};

struct MultifieldFunctionData {
  PrognFrame *prognLoopStack = nullptr;
};

// Registers the multifield functions and the progn$ parser.
void RegisterMultifieldFunctions();

// Shared operations on a multifield value; positions count from 1 within
// the value.  Each returns 1 on success, 0 after the index message.
int DeleteFieldRange(DATA_VALUE *result, const DATA_VALUE *source, long from, long to, const char *functionName);
int ReplaceFieldRange(DATA_VALUE *result, const DATA_VALUE *source, long from, long to, const DATA_VALUE *value,
                      const char *functionName);
int InsertFields(DATA_VALUE *result, const DATA_VALUE *source, long index, const DATA_VALUE *value,
                 const char *functionName);
// Finds the first position of the target at which any of the search values
// occurs (a multifield search value as a sequence of fields).  Candidates
// that begin or end inside one of the excluded [first, last] ranges are
// skipped.  Returns 1 and the 1-based range found, or 0.
int FindInMultifield(const DATA_VALUE *searchValues, int searchCount, const DATA_VALUE *target, long *start,
                     long *end, const long (*excluded)[2], int excludedCount);
void ReportIndexOutOfRange(long from, long to, long length, const char *functionName);

// Routines of the functions.
void CreateFunction(DATA_VALUE *result);
long LengthFunction();
void DeleteFunction(DATA_VALUE *result);
void MVDeleteFunction(DATA_VALUE *result);
void ReplaceFunction(DATA_VALUE *result);
void MVReplaceFunction(DATA_VALUE *result);
void InsertFunction(DATA_VALUE *result);
void DeleteMemberFunction(DATA_VALUE *result);
void ReplaceMemberFunction(DATA_VALUE *result);
void ExplodeFunction(DATA_VALUE *result);
symbolHashNode *ImplodeFunction();
void SubseqFunction(DATA_VALUE *result);
void MVSubseqFunction(DATA_VALUE *result);
void FirstFunction(DATA_VALUE *result);
void RestFunction(DATA_VALUE *result);
void NthFunction(DATA_VALUE *result);
int SubsetpFunction();
void MemberFunction(DATA_VALUE *result);
void MultifieldPrognFunction(DATA_VALUE *result);
void GetMvPrognField(DATA_VALUE *result);
long GetMvPrognIndex();
