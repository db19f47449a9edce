// Packed parameter words of the fact-network primitive tests and the
// routines that read fact values in the pattern and join networks.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "rules/network.h"

inline uint32_t PackedBits(uint32_t word, int low, int width) { return (word >> low) & ((1u << width) - 1u); }
inline uint32_t PutBits(uint32_t value, int low, int width) { return (value & ((1u << width) - 1u)) << low; }

// The packed words of a primitive node's bitmap value (two for the
// two-word comparison).
inline uint32_t PackedWord(const void *bitmapValue, int which) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(ValueToBitMap(bitmapValue));
  uint32_t word = 0;
  for (int i = 0; i < 4; i++) word |= static_cast<uint32_t>(bytes[which * 4 + i]) << (8 * i);
  return word;
}

// A primitive test node with its packed word(s).
expr *PackedNode(int type, uint32_t word);
expr *PackedNode2(int type, uint32_t word1, uint32_t word2);

// Registers the evaluation routines of the primitive kinds.
void RegisterFactPrimitives();

// The value of field f (0-based) of a slot of a fact, adjusted by the
// multifield markers of the match (a multifield binding yields its range).
void MarkerAdjustedField(fact *theFact, multifieldMarker *markers, int slot, int field, DATA_VALUE *result);

// A slot comparison of a join test evaluated in place (the join context
// set): false when the node is not one.
bool EvaluateJoinComparison(const expr *node, bool *pass);

// Join-memory indexing: whether a join-test node is an equality comparison
// of a right-hand slot with a slot of an earlier pattern, and the value it
// compares on either side (false when the side has no fact to read).
bool IsJoinKeyTest(const expr *node);
// A key comparison decoded once: where it reads on either side.
struct joinKeyReader {
  bool offsetField;  // a single field of a multifield slot, not the whole slot
  int rightSlot;
  bool rightFromStart;
  long rightOffset;
  int leftPattern;  // 0-based
  int leftSlot;
  bool leftFromStart;
  long leftOffset;
};
joinKeyReader DecodeJoinKeyTest(const expr *node);
// The outcome of a FACT_PN_CONSTANT1 test (a field compared with the
// constant of its argument) on the fact.
bool ConstantTestPasses(const expr *test, const fact *theFact);
// The slot a FACT_PN_CONSTANT1 test that passes on equality reads; -1 for
// any other test.
int ConstantEqualityTestSlot(const expr *test);
// A whole-slot comparison with an earlier pattern (FACT_JN_CMP1), decoded;
// false for any other test.
bool DecodeSlotComparison(const expr *node, joinSlotComparison *comparison);
bool ReadRightKey(const joinKeyReader &reader, partialMatch *right, DATA_VALUE *result);
bool ReadLeftKey(const joinKeyReader &reader, partialMatch *left, DATA_VALUE *result);
