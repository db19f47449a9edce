// Test generators of fact patterns: the accessors that fetch a variable's
// value in the pattern or join network, and the packed constant and
// comparison tests.
#include "core/engine.h"
#include "rules/factprim.h"
#include "rules/network.h"
#include "rules/reorder.h"

namespace {

bool IsMultifieldKind(const lhsNode *n) { return n->kind == MF_VARIABLE || n->kind == MF_WILDCARD; }

// The slot position must be at least 1, as 0 would wrap round to 4294967295.
uint32_t Slot(const lhsNode *n) { return static_cast<uint32_t>(n->slotPosition - 1); }

// Takes over both operands and links them as the argument list, so they must not belong to another
// list.
expr *EqCall(bool negated, expr *a, expr *b) {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  expr *call = NewExpression(FCALL, negated ? evaluation.ptrNeq : evaluation.ptrEq);
  call->argList = a;
  a->nextArg = b;
  return call;
}

// The accessor of a field: {type offset, word} with the pattern position
// added for the join forms.
expr *Accessor(const lhsNode *f, bool join, bool asSingle) {
  // asSingle reads the field as one value whatever its kind, as a constant test needs.
  bool multi = !asSingle && IsMultifieldKind(f);
  // Turned from counting from 1 to counting from 0; the pattern forms leave it out.
  uint32_t pattern = static_cast<uint32_t>(f->joinPosition - 1);
  if (f->slotPosition < 1) {
    if (join) return PackedNode(FACT_JN_VAR1, PutBits(1, 0, 1) | PutBits(pattern, 2, 8));
    return PackedNode(FACT_PN_VAR1, PutBits(1, 0, 1));
  }
  // A single-field slot holds one value, so the slot number is enough to find it.
  if (!f->inMultifieldSlot) {
    if (join) return PackedNode(FACT_JN_VAR2, PutBits(pattern, 0, 8) | PutBits(Slot(f), 8, 8));
    return PackedNode(FACT_PN_VAR2, PutBits(Slot(f), 0, 8));
  }
  // A multifield is fixed when it is the only one in its slot. A single field is fixed when no
  // multifield precedes it, or when the only one does and the field can be counted from the end.
  bool fixed = multi ? (f->mfBefore == 0 && f->mfAfter == 0)
                     : (f->mfBefore == 0 || (f->mfBefore == 1 && f->mfAfter == 0));
  if (fixed) {
    uint32_t w;
    if (multi) {
      // Bit 0 says that the offset from the start (bits 2-8) counts, bit 1 the offset from the end
      // (bits 9-15). A multifield needs both. In a slot written as $?x ?y b, ?y is one field from
      // the end: 2 + 512 = 514.
      w = PutBits(1, 0, 1) | PutBits(1, 1, 1) | PutBits(f->sfBefore, 2, 7) | PutBits(f->sfAfter, 9, 7);
    } else if (f->mfBefore == 0) {
      w = PutBits(1, 0, 1) | PutBits(f->sfBefore, 2, 7);
    } else {
      w = PutBits(1, 1, 1) | PutBits(f->sfAfter, 9, 7);
    }
    // The join form puts the pattern in bits 16-23, which moves the slot up to bits 24-31.
    if (join) return PackedNode(FACT_JN_VAR3, w | PutBits(pattern, 16, 8) | PutBits(Slot(f), 24, 8));
    return PackedNode(FACT_PN_VAR3, w | PutBits(Slot(f), 16, 8));
  }
  // The place depends on how the slot's multifields were bound, so the field's index is packed
  // instead of an offset. Field position 0 stands for the whole slot.
  uint32_t wholeSlot = f->fieldPosition == 0 ? 1u : 0u;
  uint32_t fieldIdx = f->fieldPosition > 0 ? static_cast<uint32_t>(f->fieldPosition - 1) : 0u;
  if (join) {
    return PackedNode(FACT_JN_VAR1, PutBits(wholeSlot, 1, 1) | PutBits(pattern, 2, 8) | PutBits(Slot(f), 10, 8) |
                                        PutBits(fieldIdx, 18, 8));
  }
  return PackedNode(FACT_PN_VAR1, PutBits(wholeSlot, 1, 1) | PutBits(fieldIdx, 2, 8) | PutBits(Slot(f), 10, 8));
}

// Overwrites the node where it stands, so the expression around it and its nextArg link stay
// valid. It suits a node without arguments, since argList is simply reset.
void ReplaceInPlace(expr *node, expr *replacement) {
  node->type = replacement->type;
  node->value = replacement->value;
  node->argList = nullptr;
  // The value now belongs to the node; clearing it here keeps FreeExpression from releasing it.
  replacement->value = nullptr;
  FreeExpression(replacement);
}

expr *ConstantOf(const lhsNode *term) { return NewExpression(static_cast<int16_t>(term->kind), term->value); }

// The same rule Accessor applies to single fields.
bool HasFixedOffset(const lhsNode *n) { return n->mfBefore == 0 || (n->mfBefore == 1 && n->mfAfter == 0); }

} // namespace

expr *FactJoinVariableAccess(lhsNode *field) { return Accessor(field, true, false); }

void FactJoinVariableReplace(expr *node, lhsNode *field) { ReplaceInPlace(node, Accessor(field, true, false)); }

expr *FactPatternVariableAccess(lhsNode *field) { return Accessor(field, false, false); }

void FactPatternVariableReplace(expr *node, lhsNode *field) { ReplaceInPlace(node, Accessor(field, false, false)); }

// Chooses the cheapest form that can find the field: a packed test when its offset is fixed, else
// a call of eq or neq.
expr *FactPatternConstantTest(lhsNode *term) {
  bool passEqual = !term->isNegated;
  if (term->inMultifieldSlot && term->mfBefore > 0 && !(term->mfBefore == 1 && term->mfAfter == 0)) {
    return EqCall(term->isNegated, Accessor(term, false, true), ConstantOf(term));
  }
  expr *test;
  if (term->inMultifieldSlot) {
    bool fromStart = term->mfBefore == 0;
    // Counted from the end when a multifield precedes the field: a constant in last place after
    // one has offset 0 from the end.
    uint32_t offset = fromStart ? term->sfBefore : term->sfAfter;
    test = PackedNode(FACT_PN_CONSTANT2, PutBits(passEqual, 0, 1) | PutBits(fromStart, 1, 1) | PutBits(offset, 2, 8) |
                                             PutBits(Slot(term), 10, 8));
  } else {
    // A node whose whole test has this form can be decided by the matcher straight from the fact,
    // without evaluation.
    test = PackedNode(FACT_PN_CONSTANT1, PutBits(passEqual, 0, 1) | PutBits(Slot(term), 1, 8));
  }
  test->argList = ConstantOf(term);
  return test;
}

// Compares two fields of the same pattern. The packed form has room for slot numbers only, so a
// field inside a multifield slot, or one without a slot, needs a call.
expr *FactPatternCompare(lhsNode *current, lhsNode *other) {
  if (current->inMultifieldSlot || other->inMultifieldSlot || current->slotPosition < 1 || other->slotPosition < 1) {
    return EqCall(current->isNegated, Accessor(current, false, false), Accessor(other, false, false));
  }
  // Bit 0 passes equal values, bit 1 unequal ones. For slot positions 3 and 1, not negated, the
  // word is 1 + (2 << 2) = 9.
  uint32_t pass = current->isNegated ? PutBits(1, 1, 1) : PutBits(1, 0, 1);
  return PackedNode(FACT_PN_CMP1, pass | PutBits(Slot(current), 2, 7) | PutBits(Slot(other), 9, 7));
}

// Tries three forms in turn: slot numbers only, slot numbers with field offsets, and last a call
// that fetches both values.
expr *FactJoinCompare(lhsNode *current, lhsNode *other) {
  uint32_t pass = current->isNegated ? PutBits(1, 1, 1) : PutBits(1, 0, 1);
  uint32_t otherPattern = static_cast<uint32_t>(other->joinPosition);
  if (!current->inMultifieldSlot && !other->inMultifieldSlot && current->slotPosition >= 1 &&
      other->slotPosition >= 1) {
    return PackedNode(FACT_JN_CMP1,
                      pass | PutBits(Slot(current), 2, 7) | PutBits(otherPattern, 9, 8) | PutBits(Slot(other), 17, 7));
  }
  // Each field must be countable from one end of its slot: from the start if no multifield
  // precedes it, else from the end.
  if (current->kind == SF_VARIABLE && other->kind == SF_VARIABLE && current->slotPosition >= 1 &&
      other->slotPosition >= 1 && HasFixedOffset(current) && !(other->mfBefore > 0 && other->mfAfter > 0)) {
    bool firstFromStart = current->mfBefore == 0;
    bool otherFromStart = other->mfBefore == 0;
    uint32_t w1 = pass | PutBits(Slot(current), 2, 7) | PutBits(firstFromStart, 9, 1) |
                  PutBits(firstFromStart ? current->sfBefore : current->sfAfter, 10, 7) |
                  PutBits(otherPattern, 17, 8) | PutBits(Slot(other), 25, 7);
    // The first word is full up to bit 31, so the other field's direction and offset go into a
    // second.
    uint32_t w2 = PutBits(otherFromStart, 0, 1) | PutBits(otherFromStart ? other->sfBefore : other->sfAfter, 1, 7);
    return PackedNode2(FACT_JN_CMP2, w1, w2);
  }
  return EqCall(current->isNegated, Accessor(current, true, false), Accessor(other, true, false));
}
