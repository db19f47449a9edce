// The primitive tests of the fact networks: constant and slot-length tests
// and variable accesses inside a template's pattern network, variable
// accesses and comparisons on joins.
#include "rules/factprim.h"

#include "core/engine.h"
#include "facts/factmngr.h"

// Reads the packed word: bit 0 set means the test passes on equality, and bits 1 to 8 hold the
// slot. A word of 7 is therefore an equality test on slot 3. A negated test, another node type or
// a node without a constant gives -1.
int ConstantEqualityTestSlot(const expr *test) {
  if (test == nullptr || test->type != FACT_PN_CONSTANT1 || test->argList == nullptr) return -1;
  uint32_t w = PackedWord(test->value, 0);
  return PackedBits(w, 0, 1) != 0 ? static_cast<int>(PackedBits(w, 1, 8)) : -1;
}

// Type and value pointer are both compared, so equal constants have to share one stored value. A
// missing constant counts as unequal, so it passes a test whose bit 0 is clear. The test must be
// non-null and of the FACT_PN_CONSTANT1 layout; neither is checked here.
bool ConstantTestPasses(const expr *test, const fact *theFact) {
  uint32_t w = PackedWord(test->value, 0);
  const field f = theFact->fields.at(static_cast<int>(PackedBits(w, 1, 8)));
  bool equal = test->argList != nullptr && f.type == test->argList->type && f.value == test->argList->value;
  return equal == (PackedBits(w, 0, 1) != 0);
}

namespace {

NetworkData &Data() { return CurrentEngine().network; }

void SetBoolean(DATA_VALUE *result, bool flag) {
  result->type = SYMBOL;
  result->value = flag ? TrueSymbol() : FalseSymbol();
}

field SlotField(const fact *theFact, int slot) { return theFact->fields.at(slot); }

void SlotValue(fact *theFact, int slot, DATA_VALUE *result) {
  const field f = SlotField(theFact, slot);
  result->type = f.type;
  result->value = f.value;
  // Ranges have an inclusive end, so a multifield of length 3 yields 0 to 2 and an empty one
  // yields 0 to -1. For other types begin and end are left unset.
  if (f.type == MULTIFIELD) {
    result->begin = 0;
    result->end = static_cast<multifield *>(f.value)->length - 1;
  }
}

long SlotLength(fact *theFact, int slot) {
  const field f = SlotField(theFact, slot);
  return f.type == MULTIFIELD ? static_cast<multifield *>(f.value)->length : 1;
}

// A single field of a multifield slot; a position outside the slot reads
// as FALSE, so that tests fail instead of reading past the field array.
void FieldAt(fact *theFact, int slot, long position, DATA_VALUE *result) {
  const field f = SlotField(theFact, slot);
  // A slot holding a single value ignores the position and yields that value.
  if (f.type != MULTIFIELD) {
    result->type = f.type;
    result->value = f.value;
    return;
  }
  auto *segment = static_cast<multifield *>(f.value);
  if (position < 0 || position >= segment->length) {
    SetBoolean(result, false);
    return;
  }
  result->type = segment->fields[position].type;
  result->value = segment->fields[position].value;
}

// Sets the type to MULTIFIELD without looking at the slot, so the slot must hold a multifield. The
// end is inclusive, and an end one below the begin denotes an empty range.
void RangeOf(fact *theFact, int slot, long begin, long end, DATA_VALUE *result) {
  const field f = SlotField(theFact, slot);
  result->type = MULTIFIELD;
  result->value = f.value;
  result->begin = static_cast<int32_t>(begin);
  result->end = static_cast<int32_t>(end);
}

// Multifields are compared by the contents of their ranges, since two facts may hold equal
// sequences in different segments. Other values are compared by pointer or address identity.
bool SameValue(const DATA_VALUE &a, const DATA_VALUE &b) {
  if (a.type != b.type) return false;
  if (a.type == MULTIFIELD) return RangesEqual(&a, &b) != 0;
  return a.value == b.value;
}

// The two flags are independent: with both set the comparison passes whatever the values are, and
// with neither set it fails.
bool Decide(bool equal, uint32_t passEqual, uint32_t passDifferent) {
  return (equal && passEqual) || (!equal && passDifferent);
}

// Fields of a slot read from the start or from the end.
void OffsetField(fact *theFact, int slot, bool fromStart, long offset, DATA_VALUE *result) {
  const field f = SlotField(theFact, slot);
  if (f.type != MULTIFIELD) {
    result->type = f.type;
    result->value = f.value;
    return;
  }
  long length = static_cast<multifield *>(f.value)->length;
  // Offset 0 from the end is the last field: in a slot of length 5, offset 1 from the end reads
  // position 3. An offset beyond the length gives a negative position, which FieldAt turns into
  // FALSE.
  FieldAt(theFact, slot, fromStart ? offset : length - offset - 1, result);
}

// Bits 0 and 1 tell whether the start and end offsets apply; bits 2 to 8 and 9 to 15 hold them.
// With both flags the result is what lies between: length 6, start 1 and end 2 give the range 1 to
// 3. With length 3 the same offsets give 1 to 0, an empty range. The slot number comes from the
// caller because pattern and join words keep it in different places.
void Var3(fact *theFact, uint32_t w, int slot, DATA_VALUE *result) {
  bool fromStart = PackedBits(w, 0, 1), fromEnd = PackedBits(w, 1, 1);
  long startOffset = PackedBits(w, 2, 7), endOffset = PackedBits(w, 9, 7);
  long length = SlotLength(theFact, slot);
  if (fromStart && fromEnd) {
    RangeOf(theFact, slot, startOffset, length - endOffset - 1, result);
  } else if (fromStart) {
    FieldAt(theFact, slot, startOffset, result);
  } else {
    FieldAt(theFact, slot, length - endOffset - 1, result);
  }
}

// The fact address takes precedence over the whole slot, and the field index matters only when
// neither flag is set. The markers must belong to the match of this same fact, as they shift the
// field position.
void Var1(fact *theFact, multifieldMarker *markers, uint32_t factAddress, uint32_t wholeSlot, int slot, int fieldIdx,
          DATA_VALUE *result) {
  if (factAddress) {
    result->type = FACT_ADDRESS;
    result->value = theFact;
    return;
  }
  if (wholeSlot) {
    SlotValue(theFact, slot, result);
    return;
  }
  MarkerAdjustedField(theFact, markers, slot, fieldIdx, result);
}

// The alpha match of a pattern (0-based join position) in the current join
// context: the right-hand match when the join reads that pattern.
alphaMatch *PatternMatch(int pattern) {
  NetworkData &data = Data();
  // Join depth counts from 1, so pattern 2 is read from the right when the join has depth 3. This
  // check comes first because a left match holds the earlier patterns, not the one now entering.
  if (data.globalRHSBinds != nullptr && data.globalJoin != nullptr && data.globalJoin->depth == pattern + 1) {
    return data.globalRHSBinds->binds[0].theMatch;
  }
  partialMatch *left = data.globalLHSBinds;
  // The negative check must precede the unsigned comparison. Comparison nodes store the pattern
  // number plus one, so a stored 0 arrives here as -1 and yields no match.
  if (left == nullptr || pattern < 0 || static_cast<unsigned>(pattern) >= left->bindCount) return nullptr;
  return left->binds[pattern].theMatch;
}

// The cast takes the entity for a fact, so the pattern number packed in a node has to name a fact
// pattern.
fact *MatchFact(alphaMatch *a) { return a == nullptr ? nullptr : reinterpret_cast<fact *>(a->entity); }

int PnConstant1(void *, DATA_VALUE *result) {
  // The constant is in the node's argument list, which the value parameter does not carry, so the
  // node is fetched as the current expression. As in the other routines, the return value is a
  // constant 1 and the outcome is in the result.
  SetBoolean(result, ConstantTestPasses(GetCurrentExpression(), Data().currentPatternFact));
  return 1;
}

// Bit 0 is pass-on-equality, bit 1 counts from the start, bits 2 to 9 hold the offset and bits 10
// to 17 the slot. An equality test on the second field of slot 2 is 1 + 2 + 4 + 2048 = 2055.
int PnConstant2(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  expr *node = GetCurrentExpression();
  DATA_VALUE v;
  OffsetField(Data().currentPatternFact, static_cast<int>(PackedBits(w, 10, 8)), PackedBits(w, 1, 1),
              PackedBits(w, 2, 8), &v);
  bool equal = node->argList != nullptr && v.type == node->argList->type && v.value == node->argList->value;
  SetBoolean(result, equal == (PackedBits(w, 0, 1) != 0));
  return 1;
}

// Bits 2 to 9 are the field index here, while JnVar1 keeps the pattern number in those bits and
// moves the field index to bit 18. The two layouts cannot be exchanged.
int PnVar1(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  NetworkData &data = Data();
  Var1(data.currentPatternFact, data.currentPatternMarks, PackedBits(w, 0, 1), PackedBits(w, 1, 1),
       static_cast<int>(PackedBits(w, 10, 8)), static_cast<int>(PackedBits(w, 2, 8)), result);
  return 1;
}

int PnVar2(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  SlotValue(Data().currentPatternFact, static_cast<int>(PackedBits(w, 0, 8)), result);
  return 1;
}

int PnVar3(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  Var3(Data().currentPatternFact, w, static_cast<int>(PackedBits(w, 16, 8)), result);
  return 1;
}

// Compares two whole slots of the same fact. The slot numbers have 7 bits here against 8 in the
// variable accesses, so slots above 127 do not fit.
int PnCmp1(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  fact *theFact = Data().currentPatternFact;
  DATA_VALUE a, b;
  SlotValue(theFact, static_cast<int>(PackedBits(w, 2, 7)), &a);
  SlotValue(theFact, static_cast<int>(PackedBits(w, 9, 7)), &b);
  SetBoolean(result, Decide(SameValue(a, b), PackedBits(w, 0, 1), PackedBits(w, 1, 1)));
  return 1;
}

int SlotLengthTest(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  NetworkData &data = Data();
  int slot = static_cast<int>(PackedBits(w, 9, 8));
  long minimum = PackedBits(w, 0, 8);
  long bound = 0;
  // Adds up the fields already taken by multifield bindings in this slot. An empty binding ends
  // one before its start and so adds 0.
  for (multifieldMarker *m = data.currentPatternMarks; m != nullptr; m = m->next) {
    if (m->slotIndex == slot) bound += m->endPosition - m->startPosition + 1;
  }
  long length = SlotLength(data.currentPatternFact, slot);
  // The minimum counts the fields needed besides the bound ones. With a minimum of 2 and a binding
  // over positions 1 to 3, the slot needs at least 5 fields, or exactly 5 when bit 8 is set.
  bool pass = length >= bound + minimum && (!PackedBits(w, 8, 1) || length <= bound + minimum);
  SetBoolean(result, pass);
  return 1;
}

// The alpha match is kept beside the fact because its markers are needed for the field position. A
// missing match also gives a null fact, so the one check guards both; the result is then FALSE.
int JnVar1(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  alphaMatch *a = PatternMatch(static_cast<int>(PackedBits(w, 2, 8)));
  fact *theFact = MatchFact(a);
  if (theFact == nullptr) {
    SetBoolean(result, false);
    return 1;
  }
  Var1(theFact, a->markers, PackedBits(w, 0, 1), PackedBits(w, 1, 1), static_cast<int>(PackedBits(w, 10, 8)),
       static_cast<int>(PackedBits(w, 18, 8)), result);
  return 1;
}

int JnVar2(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  fact *theFact = MatchFact(PatternMatch(static_cast<int>(PackedBits(w, 0, 8))));
  if (theFact == nullptr) {
    SetBoolean(result, false);
    return 1;
  }
  SlotValue(theFact, static_cast<int>(PackedBits(w, 8, 8)), result);
  return 1;
}

// The low 16 bits follow the layout Var3 reads. Above them come the 0-based pattern and then the
// slot, whereas PnVar3 has the slot at bit 16.
int JnVar3(void *value, DATA_VALUE *result) {
  uint32_t w = PackedWord(value, 0);
  fact *theFact = MatchFact(PatternMatch(static_cast<int>(PackedBits(w, 16, 8))));
  if (theFact == nullptr) {
    SetBoolean(result, false);
    return 1;
  }
  Var3(theFact, w, static_cast<int>(PackedBits(w, 24, 8)), result);
  return 1;
}

// The right-hand fact of the join being evaluated.
fact *CurrentJoinFact() {
  NetworkData &data = Data();
  if (data.globalRHSBinds == nullptr) return nullptr;
  return MatchFact(data.globalRHSBinds->binds[0].theMatch);
}

// Bits 2 to 8 hold the right-hand slot, bits 9 to 16 the pattern counted from 1, and bits 17 to 23
// the slot of that pattern. DecodeSlotComparison and DecodeJoinKeyTest unpack the same layout and
// must change with it.
bool JnCmp1Passes(const void *value) {
  uint32_t w = PackedWord(value, 0);
  fact *current = CurrentJoinFact();
  fact *other = MatchFact(PatternMatch(static_cast<int>(PackedBits(w, 9, 8)) - 1));
  // A missing fact fails the test even when it is set to pass on difference, so this must come
  // before Decide.
  if (current == nullptr || other == nullptr) return false;
  DATA_VALUE a, b;
  SlotValue(current, static_cast<int>(PackedBits(w, 2, 7)), &a);
  SlotValue(other, static_cast<int>(PackedBits(w, 17, 7)), &b);
  return Decide(SameValue(a, b), PackedBits(w, 0, 1), PackedBits(w, 1, 1));
}

// The first word is full: flags, right slot, its direction and offset, pattern, and left slot up
// to bit 31. The left direction and offset therefore sit in the second word. DecodeJoinKeyTest has
// to keep to the same split.
bool JnCmp2Passes(const void *value) {
  uint32_t w1 = PackedWord(value, 0), w2 = PackedWord(value, 1);
  fact *current = CurrentJoinFact();
  fact *other = MatchFact(PatternMatch(static_cast<int>(PackedBits(w1, 17, 8)) - 1));
  if (current == nullptr || other == nullptr) return false;
  DATA_VALUE a, b;
  OffsetField(current, static_cast<int>(PackedBits(w1, 2, 7)), PackedBits(w1, 9, 1), PackedBits(w1, 10, 7), &a);
  OffsetField(other, static_cast<int>(PackedBits(w1, 25, 7)), PackedBits(w2, 0, 1), PackedBits(w2, 1, 7), &b);
  return Decide(SameValue(a, b), PackedBits(w1, 0, 1), PackedBits(w1, 1, 1));
}

// Shares its test with EvaluateJoinComparison, so evaluation through the entity table and in place
// give the same outcome.
int JnCmp1(void *value, DATA_VALUE *result) {
  SetBoolean(result, JnCmp1Passes(value));
  return 1;
}

int JnCmp2(void *value, DATA_VALUE *result) {
  SetBoolean(result, JnCmp2Passes(value));
  return 1;
}

struct PrimitiveRow {
  const char *name;
  int type;
  bool complexity;
  int (*routine)(void *, DATA_VALUE *);
};

// Rows are copied in order into the engine's primitives array, which must have room for each of
// them. The complexity flag is true for the constant tests and comparisons, and false for the
// variable accesses and the length test.
const PrimitiveRow kPrimitives[] = {
    {"FACT_PN_CONSTANT1", FACT_PN_CONSTANT1, true, PnConstant1},
    {"FACT_PN_CONSTANT2", FACT_PN_CONSTANT2, true, PnConstant2},
    {"FACT_PN_VAR1", FACT_PN_VAR1, false, PnVar1},
    {"FACT_PN_VAR2", FACT_PN_VAR2, false, PnVar2},
    {"FACT_PN_VAR3", FACT_PN_VAR3, false, PnVar3},
    {"FACT_PN_CMP1", FACT_PN_CMP1, true, PnCmp1},
    {"FACT_SLOT_LENGTH", FACT_SLOT_LENGTH, false, SlotLengthTest},
    {"FACT_JN_VAR1", FACT_JN_VAR1, false, JnVar1},
    {"FACT_JN_VAR2", FACT_JN_VAR2, false, JnVar2},
    {"FACT_JN_VAR3", FACT_JN_VAR3, false, JnVar3},
    {"FACT_JN_CMP1", FACT_JN_CMP1, true, JnCmp1},
    {"FACT_JN_CMP2", FACT_JN_CMP2, true, JnCmp2},
};

} // namespace

bool IsJoinKeyTest(const expr *node) {
  if (node == nullptr || (node->type != FACT_JN_CMP1 && node->type != FACT_JN_CMP2)) return false;
  uint32_t w = PackedWord(node->value, 0);
  // Both flags matter: a test that also passes on difference accepts unequal values, so looking up
  // equal keys would lose matches.
  return PackedBits(w, 0, 1) == 1 && PackedBits(w, 1, 1) == 0;
}

// The return value tells whether the node was handled, and the outcome goes to pass, which is left
// untouched for other nodes. The node must not be null.
bool EvaluateJoinComparison(const expr *node, bool *pass) {
  if (node->type == FACT_JN_CMP1) {
    *pass = JnCmp1Passes(node->value);
    return true;
  }
  if (node->type == FACT_JN_CMP2) {
    *pass = JnCmp2Passes(node->value);
    return true;
  }
  return false;
}

// Unlike IsJoinKeyTest, this accepts comparisons with either flag, so the caller has to look at
// passEqual and passDifferent.
bool DecodeSlotComparison(const expr *node, joinSlotComparison *comparison) {
  if (node == nullptr || node->type != FACT_JN_CMP1) return false;
  uint32_t w = PackedWord(node->value, 0);
  comparison->rightSlot = static_cast<int>(PackedBits(w, 2, 7));
  comparison->leftPattern = static_cast<int>(PackedBits(w, 9, 8)) - 1;
  comparison->leftSlot = static_cast<int>(PackedBits(w, 17, 7));
  comparison->passEqual = PackedBits(w, 0, 1) != 0;
  comparison->passDifferent = PackedBits(w, 1, 1) != 0;
  return true;
}

// Call this only for a node that IsJoinKeyTest accepts: whatever is not FACT_JN_CMP1 is read as a
// two-word comparison.
joinKeyReader DecodeJoinKeyTest(const expr *node) {
  // Zeroing leaves offsetField false, which makes the key readers take whole slots for
  // FACT_JN_CMP1.
  joinKeyReader r{};
  uint32_t w1 = PackedWord(node->value, 0);
  r.rightSlot = static_cast<int>(PackedBits(w1, 2, 7));
  if (node->type == FACT_JN_CMP1) {
    r.leftPattern = static_cast<int>(PackedBits(w1, 9, 8)) - 1;
    r.leftSlot = static_cast<int>(PackedBits(w1, 17, 7));
    return r;
  }
  uint32_t w2 = PackedWord(node->value, 1);
  r.offsetField = true;
  r.rightFromStart = PackedBits(w1, 9, 1) != 0;
  r.rightOffset = PackedBits(w1, 10, 7);
  r.leftPattern = static_cast<int>(PackedBits(w1, 17, 8)) - 1;
  r.leftSlot = static_cast<int>(PackedBits(w1, 25, 7));
  r.leftFromStart = PackedBits(w2, 0, 1) != 0;
  r.leftOffset = PackedBits(w2, 1, 7);
  return r;
}

// Takes the match as a parameter instead of using the join context, so a key can be read without
// that context being set. It must read the same value as the comparison itself, or equal values
// would end up under different keys.
bool ReadRightKey(const joinKeyReader &r, partialMatch *right, DATA_VALUE *result) {
  fact *current = right == nullptr ? nullptr : MatchFact(right->binds[0].theMatch);
  if (current == nullptr) return false;
  if (r.offsetField) OffsetField(current, r.rightSlot, r.rightFromStart, r.rightOffset, result);
  else SlotValue(current, r.rightSlot, result);
  return true;
}

bool ReadLeftKey(const joinKeyReader &r, partialMatch *left, DATA_VALUE *result) {
  // The left match covers the patterns before the join, so an index outside its bindings has no
  // fact to read. On failure the result is not written.
  if (left == nullptr || r.leftPattern < 0 || static_cast<unsigned>(r.leftPattern) >= left->bindCount) return false;
  fact *other = MatchFact(left->binds[r.leftPattern].theMatch);
  if (other == nullptr) return false;
  if (r.offsetField) OffsetField(other, r.leftSlot, r.leftFromStart, r.leftOffset, result);
  else SlotValue(other, r.leftSlot, result);
  return true;
}

// Field indexes count pattern fields, and a multifield binding counts as one. If the binding in
// field 1 covers positions 1 to 3, field 2 starts from 2, gains 3 - 1 and reads position 4. If
// that binding is empty, with start 1 and end 0, field 2 moves back to position 1.
void MarkerAdjustedField(fact *theFact, multifieldMarker *markers, int slot, int fieldIdx, DATA_VALUE *result) {
  long position = fieldIdx;
  for (multifieldMarker *m = markers; m != nullptr; m = m->next) {
    if (m->slotIndex != slot) continue;
    if (m->fieldIndex == fieldIdx) {
      RangeOf(theFact, slot, m->startPosition, m->endPosition, result);
      return;
    }
    // Stopping here relies on the markers of a slot being in ascending field order; a later
    // binding does not shift an earlier field.
    if (m->fieldIndex > fieldIdx) break;
    position += m->endPosition - m->startPosition;
  }
  FieldAt(theFact, slot, position, result);
}

expr *PackedNode(int type, uint32_t word) {
  unsigned char bytes[4];
  // The bytes are written lowest first, the order in which PackedWord puts them together, so the
  // word reads back the same whatever the byte order of the machine.
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  return NewExpression(type, InternBitMap(bytes, 4));
}

expr *PackedNode2(int type, uint32_t word1, uint32_t word2) {
  unsigned char bytes[8];
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(word1 >> (8 * i));
  // The second word must start at byte 4, where PackedWord looks for word 1.
  for (int i = 0; i < 4; i++) bytes[4 + i] = static_cast<unsigned char>(word2 >> (8 * i));
  return NewExpression(type, InternBitMap(bytes, 8));
}

void RegisterFactPrimitives() {
  NetworkData &data = Data();
  int i = 0;
  for (const PrimitiveRow &row : kPrimitives) {
    // The records live in the engine's network data, since registration is handed their address.
    // Each is cleared first, so running this again leaves no old settings behind.
    entityRecord &r = data.primitives[i++];
    r = entityRecord{};
    r.name = row.name;
    r.flags = static_cast<unsigned>(row.type) | ENTITY_BITMAP | (row.complexity ? ENTITY_ADDS_COMPLEXITY : 0u);
    r.evaluateFunction = row.routine;
    RegisterEntityType(&r, row.type);
  }
}
