// Pushing a fact through its template's pattern network: single-field and
// multifield nodes, the marker list of multifield bindings, pattern-test
// evaluation and the alpha matches stored at terminal nodes.
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "rules/factprim.h"
#include "rules/network.h"

// A run of sibling nodes, each of which compares the same slot with a
// constant and passes when they are equal: a fact passes at most the nodes
// of its own value, which are found here without testing the others.
struct factPatternRun {
  factPatternNode *last;
  int slot;
  std::unordered_map<uint64_t, std::vector<factPatternNode *>> byValue;
};

void FreePatternRun(factPatternNode *node) {
  delete node->run;
  node->run = nullptr;
}

namespace {

NetworkData &Data() { return CurrentEngine().network; }

// Runs shorter than this are walked node by node.
constexpr size_t kShortestRun = 8;

bool IsCall(const expr *node, FunctionDefinition *function) {
  return node->type == FCALL && function != nullptr && node->value == function;
}

void PrintJoinRules(joinNode *join) {
  // Rules reached from the join, each once, as PrintRulesOfJoin does, with
  // the deeper indentation of this report.
  PrintRulesOfJoin(join, "         ");
}

void ReportPatternError(factPatternNode *failing) {
  NetworkData &data = Data();
  fact *theFact = data.currentPatternFact;
  PrintErrorTag(Tag::FACTMCH, 1, true);
  RouterPrint(WERROR, "This error occurred in the fact pattern network\n");
  RouterPrint(WERROR, "   Currently active fact: ");
  PrintFact(WERROR, theFact);
  RouterPrint(WERROR, "\n");
  char line[96];
  if (theFact->templatePtr->isImplied) {
    std::snprintf(line, sizeof line, "   Problem resides in field #%d\n", static_cast<int>(failing->fieldIndex));
    RouterPrint(WERROR, line);
  } else {
    templateSlot *slot = NthTemplateSlot(theFact->templatePtr, static_cast<int>(failing->slotIndex));
    RouterPrint(WERROR, "   Problem resides in slot ");
    RouterPrint(WERROR, slot != nullptr ? slot->name->contents : "");
    RouterPrint(WERROR, "\n");
  }
  // Every terminal node at or below the failing node, in network order.
  factPatternNode *node = failing;
  while (node != nullptr) {
    if (node->header.isTerminal) {
      for (joinNode *j = node->header.entryJoins; j != nullptr; j = j->nextForPattern) {
        std::snprintf(line, sizeof line, "      Of pattern #%d in rule(s):\n", JoinPatternNumber(j));
        RouterPrint(WERROR, line);
        PrintJoinRules(j);
      }
    }
    if (node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != failing && node->nextSibling == nullptr) node = node->parent;
    if (node == nullptr || node == failing) break;
    node = node->nextSibling;
  }
  RouterPrint(WERROR, "\n");
}

bool EvaluateNodeTest(expr *test);

bool EvaluateDirect(expr *test) {
  DATA_VALUE result;
  EvaluateExpression(test, &result);
  if (GetEvaluationError()) return false;
  return !(result.type == SYMBOL && result.value == FalseSymbol());
}

bool EvaluateNodeTest(expr *test) {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  if (IsCall(test, evaluation.ptrOr)) {
    for (expr *arg = test->argList; arg != nullptr; arg = arg->nextArg) {
      if (EvaluateNodeTest(arg)) return !GetEvaluationError();
      if (GetEvaluationError()) return false;
    }
    return false;
  }
  if (IsCall(test, evaluation.ptrAnd)) {
    for (expr *arg = test->argList; arg != nullptr; arg = arg->nextArg) {
      if (!EvaluateNodeTest(arg) || GetEvaluationError()) return false;
    }
    return true;
  }
  return EvaluateDirect(test);
}

bool NodePasses(factPatternNode *node, fact *theFact, multifieldMarker *markers) {
  if (node->test == nullptr) return true;
  NetworkData &data = Data();
  fact *savedFact = data.currentPatternFact;
  multifieldMarker *savedMarks = data.currentPatternMarks;
  factPatternNode *savedNode = data.currentPatternNode;
  data.currentPatternFact = theFact;
  data.currentPatternMarks = markers;
  data.currentPatternNode = node;
  bool pass = EvaluateNodeTest(node->test);
  if (GetEvaluationError()) {
    ReportPatternError(node);
    pass = false;
  }
  SetEvaluationError(0);
  SetHaltExecution(0);
  data.currentPatternFact = savedFact;
  data.currentPatternMarks = savedMarks;
  data.currentPatternNode = savedNode;
  return pass;
}

// Whether constant tests may be decided from the fact instead of being
// evaluated.  The evaluated path gives the same answer and leaves both
// flags clear; it is taken whenever they are set already (a test then fails
// with a report), while routines are profiled, and where the call nesting
// would be measured.
bool ConstantTestsDecidable() {
  const EvaluationData &evaluation = CurrentEngine().evaluation;
  auto nesting = static_cast<unsigned>(evaluation.callNesting);
  return !evaluation.evaluationError && !evaluation.haltExecution && !evaluation.profileCalls &&
         nesting - 1 < static_cast<unsigned>(kUnmeasuredCallNesting - 1);
}

// A node whose whole test compares one field with a constant, as most
// nodes' tests do, is decided here from the fact when it may be.
bool ConstantNodePasses(const expr *test, const fact *theFact, bool *pass) {
  if (test->type != FACT_PN_CONSTANT1 || !ConstantTestsDecidable()) return false;
  *pass = ConstantTestPasses(test, theFact);
  return true;
}

bool SameMarkers(const multifieldMarker *a, const multifieldMarker *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (a->fieldIndex != b->fieldIndex || a->slotIndex != b->slotIndex || a->startPosition != b->startPosition ||
        a->endPosition != b->endPosition) {
      return false;
    }
  }
  return a == nullptr && b == nullptr;
}

// During an incremental reset an older terminal node on the way to a new
// one is passed again; the fact already has its alpha match there, which is
// handed to the node's joins again (only the new ones take it).
partialMatch *StoredMatch(fact *theFact, factPatternNode *node, multifieldMarker *markers) {
  for (patternMatch *p = theFact->patternMatches; p != nullptr; p = p->next) {
    if (p->matchingPattern == &node->header && SameMarkers(p->theMatch->binds[0].theMatch->markers, markers)) {
      return p->theMatch;
    }
  }
  return nullptr;
}

void StoreAlphaMatch(fact *theFact, factPatternNode *node, multifieldMarker *markers) {
  partialMatch *alpha = Data().incrementalResetInProgress ? StoredMatch(theFact, node, markers) : nullptr;
  if (alpha == nullptr) {
    auto *entity = reinterpret_cast<patternEntity *>(theFact);
    alpha = MakeAlphaMatch(entity, markers, &node->header);
    auto *record = static_cast<patternMatch *>(SlabGet(sizeof(patternMatch)));
    record->next = theFact->patternMatches;
    record->theMatch = alpha;
    record->matchingPattern = &node->header;
    theFact->patternMatches = record;
  }
  for (joinNode *j = node->header.entryJoins; j != nullptr; j = j->nextForPattern) {
    // Most joins a pattern enters hold nothing on their left at a time:
    // there is nothing to pair the match with, and no call is made.
    if (!j->isFirstJoin && (j->isNegated ? j->betaMemory : j->parent->betaMemory) == nullptr) continue;
    ActivateJoin(alpha, j, RHS);
  }
}

// A constant's key among a run's: atoms sit below 2^48 (the atom tables
// rely on it), which leaves the top byte for the type.
uint64_t ValueKey(int type, const void *value) {
  return reinterpret_cast<uintptr_t>(value) | (static_cast<uint64_t>(type & 0xFF) << 56);
}

// The slot a node's lone equality test with a constant reads, or -1.
int ConstantEqualitySlot(const factPatternNode *node) {
  return node->header.isMultifield ? -1 : ConstantEqualityTestSlot(node->test);
}

// The run the node begins, noted on it for the current networks; null when
// it begins none.
factPatternRun *RunAt(factPatternNode *node) {
  NetworkData &data = Data();
  if (node->runVersion == data.patternNetworkVersion) return node->run;
  FreePatternRun(node);
  node->runVersion = data.patternNetworkVersion;
  int slot = ConstantEqualitySlot(node);
  if (slot < 0) return nullptr;
  if (node->prevSibling != nullptr && ConstantEqualitySlot(node->prevSibling) == slot) return nullptr;
  size_t length = 1;
  factPatternNode *last = node;
  while (last->nextSibling != nullptr && ConstantEqualitySlot(last->nextSibling) == slot) {
    last = last->nextSibling;
    length++;
  }
  if (length < kShortestRun) return nullptr;
  auto *run = new factPatternRun{last, slot, {}};
  for (factPatternNode *n = node;; n = n->nextSibling) {
    run->byValue[ValueKey(n->test->argList->type, n->test->argList->value)].push_back(n);
    if (n == last) break;
  }
  node->run = run;
  return run;
}

// The nodes of a run that the fact passes, being visited in order.
struct runVisit {
  const std::vector<factPatternNode *> *nodes;
  size_t at;
  factPatternNode *last;
};

// The runs a walk is inside, innermost last; past its room a run is walked
// node by node.
struct runVisits {
  static constexpr int kRoom = 8;
  runVisit visits[kRoom];
  int count = 0;
  bool empty() const { return count == 0; }
  bool full() const { return count == kRoom; }
  runVisit &back() { return visits[count - 1]; }
  void push_back(const runVisit &visit) { visits[count++] = visit; }
  void pop_back() { count--; }
};

// The next node after a node whose subtree is done: its sibling, else the
// parent's sibling; a multifield parent belongs to the caller's recursion.
factPatternNode *NextAfter(factPatternNode *node) {
  while (node != nullptr) {
    if (node->nextSibling != nullptr) return node->nextSibling;
    node = node->parent;
    if (node == nullptr || node->header.isMultifield) return nullptr;
  }
  return nullptr;
}

// The same inside runs: within a run the next node is the next one the fact
// passes (fromRun).
[[gnu::noinline]] factPatternNode *NextAfterInRuns(factPatternNode *node, runVisits *runs, bool *fromRun) {
  *fromRun = false;
  while (node != nullptr) {
    if (!runs->empty()) {
      runVisit &visit = runs->back();
      if (node == (*visit.nodes)[visit.at]) {
        if (++visit.at < visit.nodes->size()) {
          *fromRun = true;
          return (*visit.nodes)[visit.at];
        }
        node = visit.last;
        runs->pop_back();
      }
    }
    if (node->nextSibling != nullptr) return node->nextSibling;
    node = node->parent;
    if (node == nullptr || node->header.isMultifield) return nullptr;
  }
  return nullptr;
}

inline factPatternNode *Next(factPatternNode *node, runVisits *runs, bool *fromRun) {
  if (runs->empty()) {
    *fromRun = false;
    return NextAfter(node);
  }
  return NextAfterInRuns(node, runs, fromRun);
}

void AppendMarker(multifieldMarker **markers, multifieldMarker *marker) {
  multifieldMarker **link = markers;
  while (*link != nullptr) link = &(*link)->next;
  *link = marker;
}

void RemoveMarker(multifieldMarker **markers, multifieldMarker *marker) {
  multifieldMarker **link = markers;
  while (*link != nullptr && *link != marker) link = &(*link)->next;
  if (*link != nullptr) *link = marker->next;
}

bool HasSlotMarker(const multifieldMarker *markers, int slot) {
  for (; markers != nullptr; markers = markers->next) {
    if (markers->slotIndex == slot) return true;
  }
  return false;
}

void Walk(fact *theFact, factPatternNode *node, long offset, multifieldMarker **markers);

void MatchMultifieldNode(fact *theFact, factPatternNode *node, long offset, multifieldMarker **markers) {
  const field slotValue = theFact->fields.at(node->slotIndex);
  if (slotValue.type != MULTIFIELD) return;
  long length = static_cast<multifield *>(slotValue.value)->length;
  multifieldMarker marker;
  marker.fieldIndex = static_cast<int>(node->fieldIndex) - 1;
  marker.slotIndex = static_cast<int>(node->slotIndex);
  marker.startPosition = static_cast<long>(node->fieldIndex) - 1 + offset;
  marker.next = nullptr;
  AppendMarker(markers, &marker);
  if (node->header.endsSlot) {
    marker.endPosition = length - static_cast<long>(node->fieldsLeft) - 1;
    if (marker.endPosition < marker.startPosition - 1) marker.endPosition = marker.startPosition - 1;
    if (NodePasses(node, theFact, *markers)) {
      if (node->header.isTerminal) StoreAlphaMatch(theFact, node, *markers);
      Walk(theFact, node->children, 0, markers);
    }
  } else {
    for (long n = length - static_cast<long>(node->fieldsLeft) - marker.startPosition; n >= 0; n--) {
      marker.endPosition = marker.startPosition + n - 1;
      if (NodePasses(node, theFact, *markers)) {
        if (node->header.isTerminal) StoreAlphaMatch(theFact, node, *markers);
        Walk(theFact, node->children, offset + n - 1, markers);
      }
    }
  }
  RemoveMarker(markers, &marker);
}

// Where a walk goes at a node that begins a run: to the first node of the
// run the fact passes (pushing the visit), or past the run; null when the
// run is walked node by node (the general tests decide, or none is noted).
bool EnterRun(fact *theFact, factPatternNode **node, multifieldMarker *markers, runVisits *runs, bool *fromRun) {
  factPatternRun *run = RunAt(*node);
  if (run == nullptr || runs->full() || HasSlotMarker(markers, run->slot) || !ConstantTestsDecidable()) return false;
  const field value = theFact->fields.at(run->slot);
  auto found = run->byValue.find(ValueKey(value.type, value.value));
  const std::vector<factPatternNode *> *passing = found == run->byValue.end() ? nullptr : &found->second;
  if (passing == nullptr) {
    *node = Next(run->last, runs, fromRun);
    return true;
  }
  runs->push_back(runVisit{passing, 0, run->last});
  *node = (*passing)[0];
  *fromRun = true;
  return true;
}

void Walk(fact *theFact, factPatternNode *node, long offset, multifieldMarker **markers) {
  if (node == nullptr) return;
  NetworkData &data = Data();
  const unsigned firstSlot = node->slotIndex;
  runVisits runs;
  bool fromRun = false;
  while (node != nullptr) {
    if (data.incrementalResetInProgress && !node->header.irInitialize) {
      node = Next(node, &runs, &fromRun);
      continue;
    }
    // Most nodes are known to begin no run.
    bool noRun = node->run == nullptr && node->runVersion == data.patternNetworkVersion;
    if (!fromRun && !noRun && !data.incrementalResetInProgress && EnterRun(theFact, &node, *markers, &runs, &fromRun))
      continue;
    fromRun = false;
    long nodeOffset = node->slotIndex == firstSlot ? offset : 0;
    if (node->header.isMultifield) {
      MatchMultifieldNode(theFact, node, nodeOffset, markers);
      node = Next(node, &runs, &fromRun);
      continue;
    }
    long position = static_cast<long>(node->fieldIndex) + nodeOffset;
    bool pass = true;
    const field slotValue = theFact->fields.at(node->slotIndex);
    if (node->header.endsSlot && HasSlotMarker(*markers, static_cast<int>(node->slotIndex)) &&
        slotValue.type == MULTIFIELD &&
        static_cast<multifield *>(slotValue.value)->length != position + static_cast<long>(node->fieldsLeft)) {
      pass = false;
    } else if (node->test == nullptr || !ConstantNodePasses(node->test, theFact, &pass)) {
      pass = NodePasses(node, theFact, *markers);
    }
    if (pass) {
      if (node->header.isTerminal) StoreAlphaMatch(theFact, node, *markers);
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    node = Next(node, &runs, &fromRun);
  }
}

} // namespace

bool EvaluatePatternTest(expr *test) { return EvaluateNodeTest(test); }

void PushFactThroughNetwork(fact *theFact, factPatternNode *node, long offset, multifieldMarker *markers) {
  multifieldMarker *list = markers;
  Walk(theFact, node, offset, &list);
}

void FactPatternMatch(fact *theFact) {
  if (theFact->templatePtr == nullptr) return;
  PushFactThroughNetwork(theFact, theFact->templatePtr->patternNetwork, 0, nullptr);
}

void MarkFactPatternForIncrementalReset(void *terminal, bool value) {
  auto *node = static_cast<factPatternNode *>(terminal);
  if (node == nullptr) return;
  if (value) {
    // Only a node made since the last incremental reset needs the facts
    // pushed to it; its ancestors are opened so that the walk reaches it.
    if (!node->header.irInitialize) return;
    for (factPatternNode *n = node; n != nullptr; n = n->parent) n->header.irInitialize = 1;
    return;
  }
  for (factPatternNode *n = node; n != nullptr; n = n->parent) n->header.irInitialize = 0;
}

void FactsIncrementalReset() {
  for (fact *f = NextFactAfter(nullptr); f != nullptr; f = NextFactAfter(f)) FactPatternMatch(f);
}
