// sort: a stable merge sort whose comparison is a call of a function,
// deffunction or generic function written by the user.
#include <vector>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "functions/strngfun.h"

namespace {

// One sort in progress.  The comparison call is built per call of sort, so a
// comparison function may itself call sort.
struct SortContext {
  expr call;
  std::vector<DATA_VALUE> values;
  std::vector<DATA_VALUE> scratch;
};

// True when the comparison says a goes after b (any result but FALSE).
bool GoesAfter(SortContext &sort, const DATA_VALUE &a, const DATA_VALUE &b) {
  expr *first = sort.call.argList;
  first->type = static_cast<int16_t>(a.type);
  first->value = a.value;
  first->nextArg->type = static_cast<int16_t>(b.type);
  first->nextArg->value = b.value;
  DATA_VALUE answer;
  EvaluateExpression(&sort.call, &answer);
  return !(answer.type == SYMBOL && answer.value == FalseSymbol());
}

void SortRange(SortContext &sort, size_t low, size_t count) {
  std::vector<DATA_VALUE> &v = sort.values;
  if (count < 2) return;
  if (count == 2) {
    if (GoesAfter(sort, v[low], v[low + 1])) std::swap(v[low], v[low + 1]);
    return;
  }
  size_t firstCount = (count + 1) / 2;
  SortRange(sort, low, firstCount);
  SortRange(sort, low + firstCount, count - firstCount);
  size_t i = low, j = low + firstCount, stop1 = low + firstCount, stop2 = low + count;
  sort.scratch.clear();
  while (i < stop1 && j < stop2) {
    if (GoesAfter(sort, v[i], v[j])) {
      sort.scratch.push_back(v[j++]);
    } else {
      sort.scratch.push_back(v[i++]);
    }
  }
  while (i < stop1) sort.scratch.push_back(v[i++]);
  while (j < stop2) sort.scratch.push_back(v[j++]);
  for (size_t k = 0; k < count; k++) v[low + k] = sort.scratch[k];
}

}  // namespace

void SortFunction(DATA_VALUE *result) {
  SetBooleanResult(result, false);
  int count = CheckArgumentCount("sort", AT_LEAST, 1);
  if (count == -1) return;

  DATA_VALUE name;
  RtnUnknown(1, &name);
  if (GetEvaluationError()) return;
  SortContext sort{};
  if (name.type != SYMBOL || !ResolveFunctionName(ValueToString(name.value), &sort.call)) {
    ReportArgumentType("sort", 1, "function name, deffunction name, or defgeneric name");
    SetEvaluationError(1);
    return;
  }
  if (count == 1) {
    SetEmptyMultifieldResult(result);
    return;
  }

  for (int i = 2; i <= count; i++) {
    DATA_VALUE v;
    RtnUnknown(i, &v);
    if (GetEvaluationError()) return;
    // A call that gives no value (void) holds no field either.
    if (v.type == MULTIFIELD || v.type == RVOID) {
      ReportArgumentType("sort", i, "single-field value");
      SetEvaluationError(1);
      return;
    }
    sort.values.push_back(v);
  }

  // The values must outlive every comparison call.
  for (const DATA_VALUE &v : sort.values) InstallValue(&v);
  sort.call.argList = NewExpression(SYMBOL, FalseSymbol());
  sort.call.argList->nextArg = NewExpression(SYMBOL, FalseSymbol());
  SortRange(sort, 0, sort.values.size());
  FreeExpression(sort.call.argList);
  sort.call.argList = nullptr;
  for (const DATA_VALUE &v : sort.values) DeinstallValue(&v);

  multifield *segment = NewEphemeralMultifield(static_cast<long>(sort.values.size()));
  for (size_t k = 0; k < sort.values.size(); k++) {
    SetMFType(segment, static_cast<long>(k), sort.values[k].type);
    SetMFValue(segment, static_cast<long>(k), sort.values[k].value);
  }
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  result->end = static_cast<int32_t>(sort.values.size()) - 1;
}

namespace {

// clang-format off
const FunctionRow kSortRows[] = {
  {.name = "sort", .returns = 'u', .routine = AsRoutine(SortFunction), .impl = "SortFunction", .restrictions = "1**w"},
};
// clang-format on

}  // namespace

void RegisterSortFunctions() { RegisterFunctionRows(kSortRows); }
