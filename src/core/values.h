// Typed values and multifields: the DATA_VALUE record that functions fill
// and return, the multifield record with its ephemeral collection, and the
// operations that install, copy, compare, hash and print values.
#pragma once

#include <cstdint>

#include "core/atoms.h"
#include "core/constant.h"

struct expr;

struct DATA_VALUE {
  void *extraInfo = nullptr;
  int type = 0;
  void *value = nullptr;
  int32_t begin = 0;
  int32_t end = 0;
  DATA_VALUE *next = nullptr;
};
typedef DATA_VALUE DATA_OBJECT;

struct field {
  uint16_t type;
  void *value;
};

struct multifield {
  uint32_t installCount;
  int16_t depth;
  int32_t length;
  multifield *next;
  field fields[1];  // room for max(length, 1) fields
};

// Bytes of the pooled block that holds a multifield of the given length.
inline size_t MultifieldBlockSize(long length) {
  return sizeof(multifield) + sizeof(field) * static_cast<size_t>(length > 1 ? length - 1 : 0);
}

struct MultifieldData {
  multifield *ephemeralList = nullptr;
  int escapeStringsFlag = 0;
  int quoteAddressesFlag = 0;
};

// Teardown: frees every multifield still on the ephemeral list.
void TeardownMultifields();

multifield *NewMultifield(long length);
multifield *NewEphemeralMultifield(long length);
void TrackMultifield(multifield *segment);
void FreeMultifield(multifield *segment);
void InstallMultifield(multifield *segment);
void DeinstallMultifield(multifield *segment);
void FlushMultifields();
multifield *TextToMultifield(const char *text);
multifield *ValueToMultifield(const DATA_VALUE *value);
void CopyMultifieldValue(DATA_VALUE *destination, const DATA_VALUE *source);
multifield *CopyMultifield(const multifield *source);
void StoreValuesInMultifield(DATA_VALUE *result, expr *expressions, bool ephemeral);
void PrintMultifieldRange(const char *logicalName, multifield *segment, long first, long last, bool parentheses);
int RangesEqual(const DATA_VALUE *a, const DATA_VALUE *b);
int MultifieldsEqual(const multifield *a, const multifield *b);
unsigned long HashMultifieldValue(const multifield *segment, unsigned long range);
multifield *EphemeralMultifieldList();

void InstallAtom(int type, void *value);
void DeinstallAtom(int type, void *value);
void InstallValue(const DATA_VALUE *value);
void DeinstallValue(const DATA_VALUE *value);
void PropagateReturnValue(DATA_VALUE *value);
// The same for a result at the given (current) depth: an atom has its depth
// lowered in place, any other value goes through PropagateReturnValue.
inline void PropagateResult(DATA_VALUE *result, int depth) {
  switch (result->type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
    LowerAtomDepth(static_cast<genericHashNode *>(result->value), depth);
    break;
  default:
    PropagateReturnValue(result);
    break;
  }
}
void PropagateAtom(int type, void *value);
void CopyValue(DATA_VALUE *destination, const DATA_VALUE *source, bool ephemeral);
void CopyValueFields(DATA_VALUE *destination, const DATA_VALUE *source);
int ValuesEqual(const DATA_VALUE *a, const DATA_VALUE *b);
unsigned long ValueHashCode(int type, void *value, int position);
void SetEmptyMultifieldResult(DATA_VALUE *result);
void PrintValue(const char *logicalName, const DATA_VALUE *value);
void PrintAtomValue(const char *logicalName, int type, void *value);
// Frees a chain of pooled value records, deinstalling each value.
void FreeValueList(DATA_VALUE *list);

int SetEscapeStringsFlag(int flag);
int GetEscapeStringsFlag();
int SetQuoteAddressesFlag(int flag);
int GetQuoteAddressesFlag();

// Field and value helpers.
inline int GetMFType(const multifield *m, long i) { return m->fields[i].type; }
inline void *GetMFValue(const multifield *m, long i) { return m->fields[i].value; }
inline void SetMFType(multifield *m, long i, int t) { m->fields[i].type = static_cast<uint16_t>(t); }
inline void SetMFValue(multifield *m, long i, void *v) { m->fields[i].value = v; }
inline long GetDOLength(const DATA_VALUE &v) { return v.end - v.begin + 1; }

inline void SetSymbolResult(DATA_VALUE *result, symbolHashNode *symbol) {
  result->type = SYMBOL;
  result->value = symbol;
}
void SetBooleanResult(DATA_VALUE *result, bool flag);
