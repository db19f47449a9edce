// Multifield functions: deletion, replacement and insertion by position or by
// value, slices, searches, inclusion, text conversion and progn$.
#include "functions/multifun.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/cstrnops.h"
#include "facts/cstrnutl.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"

namespace {

// The field at a 1-based position of a multifield value.
field &FieldAt(const DATA_VALUE *value, long position) {
  // Since begin counts from zero and position from one, position 1 of a slice with begin 3 is
  // fields[3]. There is no bounds check here, so callers must keep position between 1 and
  // GetDOLength.
  return static_cast<multifield *>(value->value)->fields[value->begin + position - 1];
}

// Makes result a MULTIFIELD over a new ephemeral multifield of the length.
multifield *NewResultSegment(DATA_VALUE *result, long length) {
  multifield *segment = NewEphemeralMultifield(length);
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  // The end index is inclusive, so a length of 0 gives begin 0 and end -1, the form of an empty
  // multifield.
  result->end = static_cast<int32_t>(length - 1);
  return segment;
}

// Copies the fields from..to (1-based, inclusive) of a value into segment at
// index next; returns the index after the last field written.
long CopyRange(multifield *segment, long next, const DATA_VALUE *source, long from, long to) {
  // A range such as 1..0 copies nothing. The editing functions rely on this when they cut or
  // insert at either end of a list, and so need no special cases there.
  for (long i = from; i <= to; i++) {
    const field &f = FieldAt(source, i);
    SetMFType(segment, next, f.type);
    SetMFValue(segment, next, f.value);
    next++;
  }
  return next;
}

// Number of fields a value contributes when spliced: all fields of a
// multifield, else one.
long SpliceLength(const DATA_VALUE *value) { return value->type == MULTIFIELD ? GetDOLength(*value) : 1; }

// Writes exactly as many fields as SpliceLength counts for the same value. The two must stay in
// step, because callers size the segment with one and fill it with the other.
long CopySpliced(multifield *segment, long next, const DATA_VALUE *value) {
  if (value->type == MULTIFIELD) return CopyRange(segment, next, value, 1, GetDOLength(*value));
  SetMFType(segment, next, value->type);
  SetMFValue(segment, next, value->value);
  return next + 1;
}

// Failure result of the editing functions.
void FailWithEmptyMultifield(DATA_VALUE *result) {
  // The error flag alone is not enough: callers can arrive here before anything was written to
  // result, so it also gets a valid value.
  SetEvaluationError(1);
  SetEmptyMultifieldResult(result);
}

// Evaluates arguments first..count: one argument keeps its value (a
// multifield stays a multifield); several become one new multifield.
int CollectInsertedValues(int first, int count, DATA_VALUE *value) {
  // Needs count to be at least first. The callers secure this with their AT_LEAST checks, 4 for
  // replace$ and 3 for insert$.
  if (count == first) {
    RtnUnknown(first, value);
  } else {
    StoreValuesInMultifield(value, ArgumentExpression(first), true);
  }
  // Either branch may have evaluated a failing expression, so the error flag decides whether value
  // may be used.
  return GetEvaluationError() ? 0 : 1;
}

// Shares the source's fields instead of copying them; only begin and end differ. Taking 2..3 from
// a value with begin 4 gives begin 5 and end 6. The range must lie inside the source, except that
// a to one below from gives an empty slice.
void SetSlice(DATA_VALUE *result, const DATA_VALUE *source, long from, long to) {
  result->type = MULTIFIELD;
  result->value = source->value;
  result->begin = static_cast<int32_t>(source->begin + from - 1);
  result->end = static_cast<int32_t>(source->begin + to - 1);
}

// Positions come from the 32-bit begin and end of a multifield, so narrowing them before interning
// loses nothing.
void SetIntegerResult(DATA_VALUE *result, long n) {
  result->type = INTEGER;
  result->value = InternInteger(static_cast<int32_t>(n));
}

// Text of one field as implode$ writes it.
void AppendFieldText(std::string &text, int type, void *value) {
  switch (type) {
    case FLOAT:
      text += FloatText(ValueToDouble(value));
      break;
    case INTEGER:
      text += IntegerText(ValueToInteger(value));
      break;
    case SYMBOL:
      text += ValueToString(value);
      break;
    case STRING:
      text += '"';
      for (const char *p = ValueToString(value); *p != '\0'; p++) {
        // Escaping keeps an inner quote from ending the string when the text is read again: a"b is
        // written as "a\"b".
        if (*p == '"') text += '\\';
        text += *p;
      }
      text += '"';
      break;
    case INSTANCE_NAME:
      text += '[';
      text += ValueToString(value);
      text += ']';
      break;
    default: {
      // Addresses and other non-atomic fields: their print form.
      char buffer[512];
      // Keeps the result an empty text if the string destination cannot be opened.
      buffer[0] = '\0';
      const char *sink = "implode$-field";
      // The print routine writes to a named destination and not to a std::string, so the name is
      // tied to the local buffer for this one call and released before the buffer is read.
      if (OpenStringDestination(sink, buffer, sizeof(buffer))) {
        PrintAtomValue(sink, type, value);
        CloseStringDestination(sink);
      }
      text += buffer;
      break;
    }
  }
}

// Evaluates arguments first..count into a vector (search values).
bool EvaluateArguments(int first, int count, std::vector<DATA_VALUE> &values) {
  for (int i = first; i <= count; i++) {
    DATA_VALUE v;
    RtnUnknown(i, &v);
    if (GetEvaluationError()) return false;
    // A multifield argument is stored as one value, so FindInMultifield later looks for it as a
    // sequence and not field by field.
    values.push_back(v);
  }
  return true;
}

}  // namespace

// Only prints; the callers return 0 and leave the error flag to the language-level functions. For
// 5..7 in a list of 4 fields, delete$ gets "Multifield index range 5..7 out of range 1..4 in
// function delete$."
void ReportIndexOutOfRange(long from, long to, long length, const char *functionName) {
  PrintErrorTag(Tag::MULTIFUN, 1, false);
  std::string text = "Multifield index ";
  if (from == to) {
    text += std::to_string(from);
  } else {
    text += "range " + std::to_string(from) + ".." + std::to_string(to);
  }
  text += " out of range 1.." + std::to_string(length);
  if (functionName != nullptr) {
    text += " in function ";
    text += functionName;
  }
  text += ".\n";
  RouterPrint(WERROR, text.c_str());
}

// Here source must not be the same record as result, since NewResultSegment rewrites result before
// the fields are copied. Returns 0 and leaves result untouched when the range is refused.
int DeleteFieldRange(DATA_VALUE *result, const DATA_VALUE *source, long from, long to, const char *functionName) {
  long length = GetDOLength(*source);
  // A range must cover at least one field, so every range fails on an empty list.
  if (from < 1 || to < from || to > length) {
    ReportIndexOutOfRange(from, to, length, functionName);
    return 0;
  }
  // Deleting 2..3 from five fields allocates three: field 1 is copied first, then fields 4..5
  // behind it.
  multifield *segment = NewResultSegment(result, length - (to - from + 1));
  long next = CopyRange(segment, 0, source, 1, from - 1);
  CopyRange(segment, next, source, to + 1, length);
  return 1;
}

int ReplaceFieldRange(DATA_VALUE *result, const DATA_VALUE *source, long from, long to, const DATA_VALUE *value,
                      const char *functionName) {
  long length = GetDOLength(*source);
  if (from < 1 || to < from || to > length) {
    ReportIndexOutOfRange(from, to, length, functionName);
    return 0;
  }
  // The value is read before result is written: the two may share a record.
  DATA_VALUE replacement = *value;
  DATA_VALUE original = *source;
  // Replacing 2..3 of five fields by a multifield of three gives 5 - 2 + 3 = 6 fields. An empty
  // multifield as replacement makes this a plain deletion.
  multifield *segment = NewResultSegment(result, length - (to - from + 1) + SpliceLength(&replacement));
  long next = CopyRange(segment, 0, &original, 1, from - 1);
  next = CopySpliced(segment, next, &replacement);
  CopyRange(segment, next, &original, to + 1, length);
  return 1;
}

int InsertFields(DATA_VALUE *result, const DATA_VALUE *source, long index, const DATA_VALUE *value,
                 const char *functionName) {
  long length = GetDOLength(*source);
  if (index < 1) {
    // The limit reported is length + 1, because inserting directly behind the last field is
    // allowed.
    ReportIndexOutOfRange(index, index, length + 1, functionName);
    return 0;
  }
  // An index further out means append: with three fields, index 9 becomes 4.
  if (index > length + 1) index = length + 1;
  DATA_VALUE inserted = *value;
  DATA_VALUE original = *source;
  multifield *segment = NewResultSegment(result, length + SpliceLength(&inserted));
  long next = CopyRange(segment, 0, &original, 1, index - 1);
  next = CopySpliced(segment, next, &inserted);
  // When appending, index is length + 1 and this range is empty.
  CopyRange(segment, next, &original, index, length);
  return 1;
}

// Returns the leftmost match, and at one position the earlier search value wins. The positions are
// 1-based and inclusive, and start and end are written only when the result is 1.
int FindInMultifield(const DATA_VALUE *searchValues, int searchCount, const DATA_VALUE *target, long *start,
                     long *end, const long (*excluded)[2], int excludedCount) {
  long length = GetDOLength(*target);
  for (long p = 1; p <= length; p++) {
    for (int s = 0; s < searchCount; s++) {
      const DATA_VALUE *search = &searchValues[s];
      long last;
      if (search->type == MULTIFIELD) {
        // A sequence has to fit into the fields that remain: with n 3 and length 5, the last
        // position tried is 3.
        long n = GetDOLength(*search);
        // An empty sequence matches nowhere: a match of no fields would be
        // found again after every edit, so the member functions would never
        // stop.
        if (n == 0 || p + n - 1 > length) continue;
        long i = 0;
        // Atoms are interned, so equal values share one pointer. The type must be compared too,
        // because the symbol abc and the string "abc" can share the same text node.
        while (i < n && FieldAt(target, p + i).type == FieldAt(search, i + 1).type &&
               FieldAt(target, p + i).value == FieldAt(search, i + 1).value) {
          i++;
        }
        if (i < n) continue;
        last = p + n - 1;
      } else {
        if (FieldAt(target, p).type != search->type || FieldAt(target, p).value != search->value) continue;
        last = p;
      }
      bool skip = false;
      // A match is passed over when its first or last field lies in an excluded range. The range
      // 1..0 contains no position and so excludes nothing.
      for (int e = 0; e < excludedCount && !skip; e++) {
        if ((p >= excluded[e][0] && p <= excluded[e][1]) || (last >= excluded[e][0] && last <= excluded[e][1])) {
          skip = true;
        }
      }
      if (skip) continue;
      *start = p;
      *end = last;
      return 1;
    }
  }
  return 0;
}

void CreateFunction(DATA_VALUE *result) { StoreValuesInMultifield(result, ArgumentExpression(1), true); }

// Returns -1 on failure, since 0 is a valid length for an empty string or multifield. For strings
// and symbols the result is the number of bytes in the text.
long LengthFunction() {
  DATA_VALUE v;
  if (CheckArgumentCount("length$", EXACTLY, 1) == -1) return -1;
  RtnUnknown(1, &v);
  if (GetEvaluationError()) return -1;
  if (v.type == STRING || v.type == SYMBOL) return static_cast<long>(std::strlen(ValueToString(v.value)));
  if (v.type == MULTIFIELD) return GetDOLength(v);
  SetEvaluationError(1);
  // This routine is registered under more than one name, so the error message takes the name from
  // the call being evaluated.
  FunctionDefinition *self = FunctionOf(GetCurrentExpression());
  ReportArgumentTypeByRestriction(self != nullptr ? ValueToString(self->callName) : "length$", 1);
  return -1;
}

void DeleteFunction(DATA_VALUE *result) {
  DATA_VALUE list, from, to;
  // The chain stops at the first step that fails: later arguments are then not evaluated, and
  // DeleteFieldRange sees only checked values. The other editing functions are built the same way.
  if (CheckArgumentCount("delete$", EXACTLY, 3) == -1 || !CheckArgumentType("delete$", 1, MULTIFIELD, &list) ||
      !CheckArgumentType("delete$", 2, INTEGER, &from) || !CheckArgumentType("delete$", 3, INTEGER, &to) ||
      !DeleteFieldRange(result, &list, ValueToInteger(from.value), ValueToInteger(to.value), "delete$")) {
    FailWithEmptyMultifield(result);
  }
}

// Takes the index before the list, the reverse of delete$, and removes a single field by passing
// the index as both ends of the range.
void MVDeleteFunction(DATA_VALUE *result) {
  DATA_VALUE index, list;
  if (CheckArgumentCount("mv-delete", EXACTLY, 2) == -1 || !CheckArgumentType("mv-delete", 1, INTEGER, &index) ||
      !CheckArgumentType("mv-delete", 2, MULTIFIELD, &list) ||
      !DeleteFieldRange(result, &list, ValueToInteger(index.value), ValueToInteger(index.value), "mv-delete")) {
    FailWithEmptyMultifield(result);
  }
}

void ReplaceFunction(DATA_VALUE *result) {
  DATA_VALUE list, from, to, value;
  int count = CheckArgumentCount("replace$", AT_LEAST, 4);
  // The replacement values are evaluated last, after the list and both positions have passed their
  // checks.
  if (count == -1 || !CheckArgumentType("replace$", 1, MULTIFIELD, &list) ||
      !CheckArgumentType("replace$", 2, INTEGER, &from) || !CheckArgumentType("replace$", 3, INTEGER, &to) ||
      !CollectInsertedValues(4, count, &value) ||
      !ReplaceFieldRange(result, &list, ValueToInteger(from.value), ValueToInteger(to.value), &value, "replace$")) {
    FailWithEmptyMultifield(result);
  }
}

void MVReplaceFunction(DATA_VALUE *result) {
  DATA_VALUE index, list, value;
  // The comma expression evaluates the third argument inside the chain, so an error in it ends in
  // the same failure branch as a wrong type.
  if (CheckArgumentCount("mv-replace", EXACTLY, 3) == -1 || !CheckArgumentType("mv-replace", 1, INTEGER, &index) ||
      !CheckArgumentType("mv-replace", 2, MULTIFIELD, &list) || (RtnUnknown(3, &value), GetEvaluationError()) ||
      !ReplaceFieldRange(result, &list, ValueToInteger(index.value), ValueToInteger(index.value), &value,
                         "mv-replace")) {
    FailWithEmptyMultifield(result);
  }
}

void InsertFunction(DATA_VALUE *result) {
  DATA_VALUE list, index, value;
  int count = CheckArgumentCount("insert$", AT_LEAST, 3);
  // An index below 1 fails in InsertFields, while one beyond the end is accepted there and
  // appends.
  if (count == -1 || !CheckArgumentType("insert$", 1, MULTIFIELD, &list) ||
      !CheckArgumentType("insert$", 2, INTEGER, &index) || !CollectInsertedValues(3, count, &value) ||
      !InsertFields(result, &list, ValueToInteger(index.value), &value, "insert$")) {
    FailWithEmptyMultifield(result);
  }
}

void DeleteMemberFunction(DATA_VALUE *result) {
  DATA_VALUE list;
  std::vector<DATA_VALUE> search;
  int count = CheckArgumentCount("delete-member$", AT_LEAST, 2);
  if (count == -1 || !CheckArgumentType("delete-member$", 1, MULTIFIELD, &list) ||
      !EvaluateArguments(2, count, search)) {
    FailWithEmptyMultifield(result);
    return;
  }
  *result = list;
  long start, end;
  // The search starts again from the first field, because a deletion can bring a new match
  // together: removing the sequence (a b) from (a a b b) takes fields 2..3, leaves (a b), and then
  // removes that as well. Each match has at least one field, so the list shrinks and the loop
  // ends.
  while (FindInMultifield(search.data(), static_cast<int>(search.size()), result, &start, &end, nullptr, 0)) {
    // A copy is needed because DeleteFieldRange writes result while it still reads its source.
    DATA_VALUE current = *result;
    DeleteFieldRange(result, &current, start, end, "delete-member$");
  }
}

void ReplaceMemberFunction(DATA_VALUE *result) {
  DATA_VALUE list, replacement;
  std::vector<DATA_VALUE> search;
  int count = CheckArgumentCount("replace-member$", AT_LEAST, 3);
  if (count == -1 || !CheckArgumentType("replace-member$", 1, MULTIFIELD, &list) ||
      (RtnUnknown(2, &replacement), GetEvaluationError()) || !EvaluateArguments(3, count, search)) {
    FailWithEmptyMultifield(result);
    return;
  }
  *result = list;
  // The width is fixed for the whole loop, since the same replacement goes in at each match.
  long width = SpliceLength(&replacement);
  // Starts as 1..0, which excludes nothing, so the first search covers the whole list.
  long excluded[1][2] = {{1, 0}};
  long start, end;
  while (FindInMultifield(search.data(), static_cast<int>(search.size()), result, &start, &end, excluded, 1)) {
    DATA_VALUE current = *result;
    ReplaceFieldRange(result, &current, start, end, &replacement, "replace-member$");
    // Closes off everything up to the end of the inserted fields; otherwise a replacement that
    // contains the search value would match forever. Replacing a by (a a) in (a b a) gives (a a b
    // a), excludes 1..2, and finds the next match at 4. An empty replacement has width 0, so the
    // search goes on at start itself.
    excluded[0][1] = start + width - 1;
  }
}

void ExplodeFunction(DATA_VALUE *result) {
  DATA_VALUE text;
  if (CheckArgumentCount("explode$", EXACTLY, 1) == -1 || !CheckArgumentType("explode$", 1, STRING, &text)) {
    // A bad argument halts execution here, which no other function in these multifield routines
    // does.
    SetHaltExecution(1);
    SetEvaluationError(1);
    SetEmptyMultifieldResult(result);
    return;
  }
  multifield *segment = TextToMultifield(ValueToString(text.value));
  // Text that cannot be turned into fields gives an empty multifield, and no error is set at this
  // point.
  if (segment == nullptr) {
    SetEmptyMultifieldResult(result);
    return;
  }
  // The segment made by TextToMultifield is registered by a separate call, a step the segments
  // from NewEphemeralMultifield do without.
  TrackMultifield(segment);
  result->type = MULTIFIELD;
  result->value = segment;
  result->begin = 0;
  result->end = segment->length - 1;
}

symbolHashNode *ImplodeFunction() {
  DATA_VALUE list;
  if (CheckArgumentCount("implode$", EXACTLY, 1) == -1 || !CheckArgumentType("implode$", 1, MULTIFIELD, &list)) {
    return InternSymbol("");
  }
  std::string text;
  long length = GetDOLength(list);
  for (long i = 1; i <= length; i++) {
    // The space goes before each field but the first, so nothing trails at the end and an empty
    // list gives an empty text.
    if (i > 1) text += ' ';
    AppendFieldText(text, FieldAt(&list, i).type, FieldAt(&list, i).value);
  }
  return InternSymbol(text.c_str());
}

namespace {

// The slice rule shared by subseq$ and mv-subseq.
void SliceOrEmpty(DATA_VALUE *result, const DATA_VALUE *list, long start, long end) {
  long length = GetDOLength(*list);
  // A range that misses the list altogether is not an error but yields an empty multifield.
  if (end < 1 || end < start || start > length) {
    SetEmptyMultifieldResult(result);
    return;
  }
  // Ends that stick out are pulled in: for five fields, 0..3 becomes 1..3 and 4..9 becomes 4..5.
  // On an empty list, 0..1 passes the test above and becomes 1..0, still an empty slice.
  SetSlice(result, list, start < 1 ? 1 : start, end > length ? length : end);
}

}  // namespace

void SubseqFunction(DATA_VALUE *result) {
  DATA_VALUE list, start, end;
  if (CheckArgumentCount("subseq$", EXACTLY, 3) == -1 || !CheckArgumentType("subseq$", 1, MULTIFIELD, &list) ||
      !CheckArgumentType("subseq$", 2, INTEGER, &start) || !CheckArgumentType("subseq$", 3, INTEGER, &end)) {
    SetEmptyMultifieldResult(result);
    return;
  }
  SliceOrEmpty(result, &list, ValueToInteger(start.value), ValueToInteger(end.value));
}

void MVSubseqFunction(DATA_VALUE *result) {
  DATA_VALUE start, end, list;
  // The two positions come before the list here; subseq$ takes the list first. The range rule is
  // the same for both.
  if (CheckArgumentCount("mv-subseq", EXACTLY, 3) == -1 || !CheckArgumentType("mv-subseq", 1, INTEGER, &start) ||
      !CheckArgumentType("mv-subseq", 2, INTEGER, &end) || !CheckArgumentType("mv-subseq", 3, MULTIFIELD, &list)) {
    SetEmptyMultifieldResult(result);
    return;
  }
  SliceOrEmpty(result, &list, ValueToInteger(start.value), ValueToInteger(end.value));
}

void FirstFunction(DATA_VALUE *result) {
  DATA_VALUE list;
  // The length is tested last because list is filled only by a successful type check.
  if (CheckArgumentCount("first$", EXACTLY, 1) == -1 || !CheckArgumentType("first$", 1, MULTIFIELD, &list) ||
      GetDOLength(list) == 0) {
    SetEmptyMultifieldResult(result);
    return;
  }
  SetSlice(result, &list, 1, 1);
}

void RestFunction(DATA_VALUE *result) {
  DATA_VALUE list;
  if (CheckArgumentCount("rest$", EXACTLY, 1) == -1 || !CheckArgumentType("rest$", 1, MULTIFIELD, &list) ||
      GetDOLength(list) == 0) {
    SetEmptyMultifieldResult(result);
    return;
  }
  // For a list of one field this asks for 2..1, which SetSlice turns into an empty slice.
  SetSlice(result, &list, 2, GetDOLength(list));
}

void NthFunction(DATA_VALUE *result) {
  DATA_VALUE index, list;
  if (CheckArgumentCount("nth$", EXACTLY, 2) == -1 || !CheckArgumentType("nth$", 1, INTEGER, &index) ||
      !CheckArgumentType("nth$", 2, MULTIFIELD, &list)) {
    SetSymbolResult(result, InternSymbol("nil"));
    return;
  }
  long n = ValueToInteger(index.value);
  // A position outside the list gives the symbol nil without an error, the same value as for a bad
  // argument.
  if (n < 1 || n > GetDOLength(list)) {
    SetSymbolResult(result, InternSymbol("nil"));
    return;
  }
  result->type = FieldAt(&list, n).type;
  result->value = FieldAt(&list, n).value;
}

int SubsetpFunction() {
  DATA_VALUE a, b;
  if (CheckArgumentCount("subsetp", EXACTLY, 2) == -1 || !CheckArgumentType("subsetp", 1, MULTIFIELD, &a) ||
      !CheckArgumentType("subsetp", 2, MULTIFIELD, &b)) {
    return 0;
  }
  // The empty list is a subset of any list, including another empty one, so this test has to come
  // before the one on b.
  if (GetDOLength(a) == 0) return 1;
  if (GetDOLength(b) == 0) return 0;
  // Each field is looked up on its own, so order and repetition do not matter: (a a) counts as a
  // subset of (a).
  for (long i = 1; i <= GetDOLength(a); i++) {
    // Only type and value are set, because FindInMultifield reads begin and end of a search value
    // just for multifields.
    DATA_VALUE item;
    item.type = FieldAt(&a, i).type;
    item.value = FieldAt(&a, i).value;
    long start, end;
    if (!FindInMultifield(&item, 1, &b, &start, &end, nullptr, 0)) return 0;
  }
  return 1;
}

void MemberFunction(DATA_VALUE *result) {
  DATA_VALUE item, list;
  // Set first so that each early return below, whether for a bad argument or for no match, yields
  // false.
  SetBooleanResult(result, false);
  if (CheckArgumentCount("member$", EXACTLY, 2) == -1 || (RtnUnknown(1, &item), GetEvaluationError()) ||
      !CheckArgumentType("member$", 2, MULTIFIELD, &list)) {
    return;
  }
  long start, end;
  if (!FindInMultifield(&item, 1, &list, &start, &end, nullptr, 0)) return;
  // A match of one field gives its position as an integer. A longer one gives a pair: looking for
  // (b c) in (a b c) returns (2 3).
  if (start == end) {
    SetIntegerResult(result, start);
    return;
  }
  multifield *segment = NewResultSegment(result, 2);
  SetMFType(segment, 0, INTEGER);
  SetMFValue(segment, 0, InternInteger(static_cast<int32_t>(start)));
  SetMFType(segment, 1, INTEGER);
  SetMFValue(segment, 1, InternInteger(static_cast<int32_t>(end)));
}

// ---------------------------------------------------------------------------
// progn$

void MultifieldPrognFunction(DATA_VALUE *result) {
  MultifieldFunctionData &data = CurrentEngine().multifieldFunctions;
  // The frame lives on the C++ stack and is linked into the engine's list, so every way out must
  // unlink it. It is pushed before the list argument is evaluated, which matches
  // ReplaceLoopVariable counting all arguments of a nested progn$, its list included, as one frame
  // deeper.
  PrognFrame frame{SYMBOL, FalseSymbol(), 0, data.prognLoopStack};
  data.prognLoopStack = &frame;
  SetBooleanResult(result, false);

  DATA_VALUE list;
  expr *group = ArgumentExpression(2);
  if (!CheckArgumentType("progn$", 1, MULTIFIELD, &list) || group == nullptr) {
    data.prognLoopStack = frame.next;
    SetBooleanResult(result, false);
    return;
  }
  // Holds the list through the cleanups in the loop, since the actions may leave nothing else
  // referring to it. DeinstallValue after the loop is the matching release.
  InstallValue(&list);
  // With an empty list no action runs and the result remains the false value set above.
  long length = GetDOLength(list);
  bool stop = false;
  for (long i = 1; i <= length && !stop; i++) {
    // Updates the frame before the actions run, because the rewritten loop variables read it
    // through GetMvPrognField and GetMvPrognIndex.
    frame.fieldType = FieldAt(&list, i).type;
    frame.fieldValue = FieldAt(&list, i).value;
    frame.index = i;
    for (expr *action = group->argList; action != nullptr; action = action->nextArg) {
      IncrementEvaluationDepth();
      EvaluateExpression(action, result);
      DecrementEvaluationDepth();
      // A return inside the actions leaves the function around this loop, so its value has to be
      // handed up before the cleanup below.
      if (GetReturnFlag()) PropagateReturnValue(result);
      // The action's value was made one level deeper; keep it through the
      // cleanup, since it is this call's result when the loop ends here.
      InstallValue(result);
      PeriodicCleanup(false, true);
      DeinstallValue(result);
      // Tested after each action and not just after each round, so the remaining actions of the
      // group are skipped as well.
      if (GetHaltExecution() || GetBreakFlag() || GetReturnFlag()) {
        // A halt discards the value. After break or return the value of the last action stays as
        // the result.
        if (GetHaltExecution()) SetBooleanResult(result, false);
        stop = true;
        break;
      }
    }
  }
  DeinstallValue(&list);
  // Break ends only this loop, so its flag is cleared here. The halt and return flags stay set for
  // the callers to act on.
  SetBreakFlag(0);
  // The frame vanishes when this call returns, so the engine must not keep a pointer to it.
  data.prognLoopStack = frame.next;
}

namespace {

// Depth 0 is the innermost running loop and each step goes one loop outward. The result is nullptr
// when fewer loops are active than depth asks for.
PrognFrame *PrognFrameAt(long depth) {
  PrognFrame *frame = CurrentEngine().multifieldFunctions.prognLoopStack;
  while (frame != nullptr && depth > 0) {
    frame = frame->next;
    depth--;
  }
  return frame;
}

}  // namespace

void GetMvPrognField(DATA_VALUE *result) {
  // The argument is the depth constant that MakeFrameAccess placed in the call during parsing.
  PrognFrame *frame = PrognFrameAt(RtnLong(1));
  if (frame == nullptr) {
    SetBooleanResult(result, false);
    return;
  }
  result->type = frame->fieldType;
  result->value = frame->fieldValue;
}

long GetMvPrognIndex() {
  PrognFrame *frame = PrognFrameAt(RtnLong(1));
  // Fields are numbered from 1, so 0 cannot be mistaken for the index of a field.
  return frame == nullptr ? 0 : frame->index;
}

namespace {

// Turns a variable node into a call of an internal frame accessor.
void MakeFrameAccess(expr *node, const char *accessor, int depth) {
  // The node is rewritten in place and nextArg is left alone, so it keeps its position among the
  // arguments of its parent.
  node->type = FCALL;
  node->value = LookupFunction(accessor);
  node->argList = NewExpression(INTEGER, InternInteger(depth));
}

// Rewrites references to the loop variable and its index variable; every
// argument of a nested progn$ is one frame further away.
void ReplaceLoopVariable(expr *list, symbolHashNode *fieldVar, symbolHashNode *indexVar, int depth) {
  // Works on the finished tree of actions. With an outer loop over x, a use of x directly in its
  // actions gets depth 0, and one inside a nested progn$ gets depth 1. The inner loop was parsed
  // first, so its own variables are already accessor calls, and an inner variable of the same name
  // is not touched by the outer pass.
  FunctionDefinition *progn = LookupFunction("progn$");
  for (; list != nullptr; list = list->nextArg) {
    // Variable names are interned symbols, so comparing pointers finds the variable.
    if (list->type == SF_VARIABLE && list->value == fieldVar) {
      MakeFrameAccess(list, "(get-progn$-field)", depth);
    } else if (list->type == SF_VARIABLE && list->value == indexVar) {
      MakeFrameAccess(list, "(get-progn$-index)", depth);
    } else if (list->argList != nullptr) {
      // Just the progn$ call adds a frame at run time; other calls, however deeply nested, keep
      // the depth.
      bool nested = list->type == FCALL && FunctionOf(list) == progn;
      ReplaceLoopVariable(list->argList, fieldVar, indexVar, nested ? depth + 1 : depth);
    }
  }
}

bool IsAtomOrVariableToken(int type) {
  switch (type) {
    case SYMBOL:
    case STRING:
    case INTEGER:
    case FLOAT:
    case INSTANCE_NAME:
    case SF_VARIABLE:
    case MF_VARIABLE:
    case GBL_VARIABLE:
    case MF_GBL_VARIABLE:
      return true;
    default:
      return false;
  }
}

// Whether the list expression can give a multifield at all: what it may
// yield and what a multifield argument accepts must have a value in common.
bool CanYieldMultifield(const expr *node) {
  // Refuses only expressions that can never fit. Whether the value really is a multifield is
  // checked again when MultifieldPrognFunction evaluates it. All three constraint records belong
  // to this function and are released before it returns.
  CONSTRAINT_RECORD *yields = ConstraintFromExpression(node);
  CONSTRAINT_RECORD *accepts = ConstraintFromArgumentCode('m');
  CONSTRAINT_RECORD *common = IntersectConstraint(yields, accepts);
  bool possible = !ConstraintAllowsNothing(common);
  ReleaseConstraint(common);
  ReleaseConstraint(accepts);
  ReleaseConstraint(yields);
  return possible;
}

// The context flags of the call that encloses the one being parsed.
bool OuterReturnAllowed() {
  const savedContexts *outer = CurrentEngine().expressionParser.svContexts;
  // With no enclosing call there are no saved flags, and return is then not allowed.
  return outer != nullptr && outer->rtn;
}

// Takes over both expressions and returns nullptr, so the parser can leave with a single return
// statement. Callers pass a null listExp when no list has been parsed yet.
expr *PrognSyntaxError(expr *top, expr *listExp) {
  ReportSyntaxError("progn$");
  FreeExpression(listExp);
  FreeExpression(top);
  return nullptr;
}

// Accepts a plain list expression or a parenthesized pair of loop variable and list, as in (progn$
// (?x ?list) ...). Owns top from the start: on success it is returned with the list and the action
// group as its arguments, and on failure it is freed and the result is nullptr.
expr *MultifieldPrognParser(expr *top, const char *logicalName) {
  token tkn;
  symbolHashNode *fieldVar = nullptr;
  expr *listExp = nullptr;

  PPAppend(" ");
  ScanToken(logicalName, &tkn);
  if (tkn.type == LPAREN) {
    ScanToken(logicalName, &tkn);
    // After the parenthesis, a symbol means a function call that yields the list, and a variable
    // means the form with a loop variable.
    if (tkn.type == SYMBOL) {
      // The parenthesis and the function name have already been scanned, so the rest of the call
      // is parsed from the name.
      listExp = ParseCallNamed(logicalName, ValueToString(tkn.value));
      if (listExp == nullptr) return PrognSyntaxError(top, nullptr);
    } else if (tkn.type == SF_VARIABLE) {
      fieldVar = static_cast<symbolHashNode *>(tkn.value);
      PPAppend(" ");
      // No token has been read ahead here, hence nullptr; the plain form further down passes on
      // the token it has already scanned.
      listExp = ParseAtomOrExpression(logicalName, nullptr);
      if (listExp == nullptr) return PrognSyntaxError(top, nullptr);
      ScanToken(logicalName, &tkn);
      // This parenthesis closes the pair of variable and list, not the progn$ call.
      if (tkn.type != RPAREN) return PrognSyntaxError(top, listExp);
    } else {
      return PrognSyntaxError(top, nullptr);
    }
  } else if (IsAtomOrVariableToken(tkn.type)) {
    listExp = ParseAtomOrExpression(logicalName, &tkn);
    if (listExp == nullptr) return PrognSyntaxError(top, nullptr);
  } else {
    return PrognSyntaxError(top, nullptr);
  }

  if (!CanYieldMultifield(listExp)) return PrognSyntaxError(top, listExp);

  // A loop: break may stand in the actions, return where the enclosing call
  // allows it.
  CurrentEngine().expressionParser.returnContext = OuterReturnAllowed();
  // Set after the list expression has been parsed, so this loop does not permit break inside that
  // expression.
  CurrentEngine().expressionParser.breakContext = 1;
  // The actions collect their own locals; the enclosing list is put back
  // afterwards.
  ParsedLocal *saved = DetachParsedBindNames();
  IncrementIndent(3);
  PPNewLineIndent();
  // The token that ended the group comes back in tkn, and the test below needs it to be the
  // closing parenthesis of the call.
  expr *group = ParseActionGroup(logicalName, &tkn, true, nullptr, false);
  DecrementIndent(3);
  if (group == nullptr || tkn.type != RPAREN) {
    // A null group gets no message here; only a group that ended on the wrong token is reported.
    if (group != nullptr) ReportSyntaxError("progn$");
    // The names collected by the actions go first, and then the enclosing list is put back, so a
    // failed parse leaves the locals as it found them.
    ClearParsedBindNames();
    SetParsedBindNames(saved);
    FreeExpression(group);
    FreeExpression(listExp);
    FreeExpression(top);
    return nullptr;
  }
  // Takes back the last two pieces of the pretty-print text and appends the closing token again,
  // so that it follows the last action directly.
  PPBackup();
  PPBackup();
  PPAppend(tkn.printForm);

  // Must run while the current list still holds just the names bound in the actions. As the
  // enclosing names are detached, a bind of the same variable outside the loop does not count as
  // rebinding.
  if (fieldVar != nullptr && ParsedBindNamePosition(fieldVar) != 0) {
    PrintErrorTag(Tag::MULTIFUN, 2, false);
    RouterPrint(WERROR, "Cannot rebind field variable in function progn$.\n");
    ClearParsedBindNames();
    SetParsedBindNames(saved);
    FreeExpression(group);
    FreeExpression(listExp);
    FreeExpression(top);
    return nullptr;
  }
  // Joins the names from the actions with those saved before, so locals bound inside the loop
  // remain known to the enclosing code. The actions' names come first and the saved list is hung
  // on their tail.
  ParsedLocal *mine = DetachParsedBindNames();
  if (mine == nullptr) {
    mine = saved;
  } else {
    ParsedLocal *last = mine;
    while (last->next != nullptr) last = last->next;
    last->next = saved;
  }
  SetParsedBindNames(mine);

  if (fieldVar != nullptr) {
    // The index variable takes its name from the loop variable: for x it is x-index.
    std::string indexName = std::string(ValueToString(fieldVar)) + "-index";
    // Only the actions are rewritten. The list expression is evaluated before the first field is
    // chosen, so a variable of the same name there keeps its outer meaning.
    ReplaceLoopVariable(group->argList, fieldVar, InternSymbol(indexName.c_str()), 0);
  }
  // The order matters at run time: MultifieldPrognFunction takes the list as argument 1 and the
  // action group as argument 2.
  top->argList = listExp;
  listExp->nextArg = group;
  return top;
}

// clang-format off
const FunctionRow kMultifieldRows[] = {
  {.name = "create$",            .returns = 'm', .routine = AsRoutine(CreateFunction),          .impl = "CreateFunction"},
  {.name = "mv-append",          .returns = 'm', .routine = AsRoutine(CreateFunction),          .impl = "CreateFunction"},
  {.name = "length",             .returns = 'l', .routine = AsRoutine(LengthFunction),          .impl = "LengthFunction",          .restrictions = "11q"},
  {.name = "length$",            .returns = 'l', .routine = AsRoutine(LengthFunction),          .impl = "LengthFunction",          .restrictions = "11q"},
  {.name = "delete$",            .returns = 'm', .routine = AsRoutine(DeleteFunction),          .impl = "DeleteFunction",          .restrictions = "33im"},
  {.name = "mv-delete",          .returns = 'm', .routine = AsRoutine(MVDeleteFunction),        .impl = "MVDeleteFunction",        .restrictions = "22*im"},
  {.name = "replace$",           .returns = 'm', .routine = AsRoutine(ReplaceFunction),         .impl = "ReplaceFunction",         .restrictions = "4**mii"},
  {.name = "mv-replace",         .returns = 'm', .routine = AsRoutine(MVReplaceFunction),       .impl = "MVReplaceFunction",       .restrictions = "33*im"},
  {.name = "delete-member$",     .returns = 'm', .routine = AsRoutine(DeleteMemberFunction),    .impl = "DeleteMemberFunction",    .restrictions = "2*um"},
  {.name = "replace-member$",    .returns = 'm', .routine = AsRoutine(ReplaceMemberFunction),   .impl = "ReplaceMemberFunction",   .restrictions = "3*um"},
  {.name = "insert$",            .returns = 'm', .routine = AsRoutine(InsertFunction),          .impl = "InsertFunction",          .restrictions = "3**mi"},
  {.name = "explode$",           .returns = 'm', .routine = AsRoutine(ExplodeFunction),         .impl = "ExplodeFunction",         .restrictions = "11s"},
  {.name = "str-explode",        .returns = 'm', .routine = AsRoutine(ExplodeFunction),         .impl = "ExplodeFunction",         .restrictions = "11s"},
  {.name = "implode$",           .returns = 's', .routine = AsRoutine(ImplodeFunction),         .impl = "ImplodeFunction",         .restrictions = "11m"},
  {.name = "str-implode",        .returns = 's', .routine = AsRoutine(ImplodeFunction),         .impl = "ImplodeFunction",         .restrictions = "11m"},
  {.name = "subseq$",            .returns = 'm', .routine = AsRoutine(SubseqFunction),          .impl = "SubseqFunction",          .restrictions = "33im"},
  {.name = "mv-subseq",          .returns = 'm', .routine = AsRoutine(MVSubseqFunction),        .impl = "MVSubseqFunction",        .restrictions = "33*iim"},
  {.name = "first$",             .returns = 'm', .routine = AsRoutine(FirstFunction),           .impl = "FirstFunction",           .restrictions = "11m"},
  {.name = "rest$",              .returns = 'm', .routine = AsRoutine(RestFunction),            .impl = "RestFunction",            .restrictions = "11m"},
  {.name = "nth$",               .returns = 'u', .routine = AsRoutine(NthFunction),             .impl = "NthFunction",             .restrictions = "22*im"},
  {.name = "nth",                .returns = 'u', .routine = AsRoutine(NthFunction),             .impl = "NthFunction",             .restrictions = "22*im"},
  {.name = "subsetp",            .returns = 'b', .routine = AsRoutine(SubsetpFunction),         .impl = "SubsetpFunction",         .restrictions = "22*mm"},
  {.name = "subset",             .returns = 'b', .routine = AsRoutine(SubsetpFunction),         .impl = "SubsetpFunction",         .restrictions = "22*mm"},
  {.name = "member$",            .returns = 'u', .routine = AsRoutine(MemberFunction),          .impl = "MemberFunction",          .restrictions = "22*um"},
  {.name = "member",             .returns = 'u', .routine = AsRoutine(MemberFunction),          .impl = "MemberFunction",          .restrictions = "22*um"},
  {.name = "progn$",             .returns = 'u', .routine = AsRoutine(MultifieldPrognFunction), .impl = "MultifieldPrognFunction"},
  {.name = "(get-progn$-field)", .returns = 'u', .routine = AsRoutine(GetMvPrognField),         .impl = "GetMvPrognField",         .restrictions = "00"},
  {.name = "(get-progn$-index)", .returns = 'l', .routine = AsRoutine(GetMvPrognIndex),         .impl = "GetMvPrognIndex",         .restrictions = "00"},
};
// clang-format on

}  // namespace

void RegisterMultifieldFunctions() {
  // The rows are registered first, because the calls that follow refer to progn$ by name and need
  // its entry.
  RegisterFunctionRows(kMultifieldRows);
  SetFunctionParser("progn$", MultifieldPrognParser);
  SetFunctionFlags("progn$", 0, 0);
}
