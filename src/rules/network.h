// The match network: the fact pattern network (discrimination nodes with
// packed primitive tests), the join network with alpha and beta memories,
// partial matches, retraction, incremental reset and logical support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "core/atoms.h"
#include "core/memory.h"
#include "core/values.h"
#include "eval/expressn.h"

struct fact;
struct defrule;
struct deftemplate;
struct FunctionDefinition;
struct lhsNode;
struct joinNode;
struct partialMatch;
struct patternEntityRecord;
struct dependency;
struct joinIndex;
struct rightKeyTable;

// Type codes of the generated pattern-network and join-network tests.
inline constexpr int FACT_PN_CONSTANT1 = 20;
inline constexpr int FACT_PN_CONSTANT2 = 21;
inline constexpr int FACT_PN_VAR1 = 22;
inline constexpr int FACT_PN_VAR2 = 23;
inline constexpr int FACT_PN_VAR3 = 24;
inline constexpr int FACT_PN_CMP1 = 25;
inline constexpr int FACT_SLOT_LENGTH = 26;
// 27 is FACT_STORE_MULTIFIELD (fact manager).
inline constexpr int FACT_JN_VAR1 = 28;
inline constexpr int FACT_JN_VAR2 = 29;
inline constexpr int FACT_JN_VAR3 = 30;
inline constexpr int FACT_JN_CMP1 = 31;
inline constexpr int FACT_JN_CMP2 = 32;

// The common head of every matchable entity (facts, instances): the entity
// kind, the logical dependency list, the busy count and the time tag.  The
// entity records of facts and instances begin with these fields in this
// order, so an entity is reached through this view.
struct patternEntity {
  patternEntityRecord *theInfo;
  dependency *dependencies;
  long busyCount;
  long timeTag;
};

// Entry of a dependency list: on an entity it points at a supporting
// partial match, on a partial match at a supported entity.
struct dependency {
  void *dPtr;
  dependency *next;
};

struct patternNodeHeader {
  partialMatch *alphaMemory;
  partialMatch *alphaTail;
  joinNode *entryJoins;
  // Hashed views of the alpha memory that the entry joins share (joinidx).
  rightKeyTable *keyTables;
  unsigned int isSingleField : 1;
  unsigned int isMultifield : 1;
  unsigned int isTerminal : 1;
  unsigned int irInitialize : 1;
  unsigned int scratchMark : 1;
  unsigned int beginsSlot : 1;
  unsigned int endsSlot : 1;
};

struct factPatternRun;

struct factPatternNode {
  patternNodeHeader header;
  long saveIndex;
  unsigned int fieldIndex : 8;
  unsigned int slotIndex : 8;
  unsigned int fieldsLeft : 8;
  expr *test;
  factPatternNode *children;
  factPatternNode *parent;
  factPatternNode *prevSibling;
  factPatternNode *nextSibling;
  // When this node begins a long run of siblings that each compare the same
  // slot with a constant, the run's nodes by constant (factmch); decided
  // anew once the networks change (runVersion).
  factPatternRun *run;
  unsigned long runVersion;
};
// Forgets the run a node begins (when the node goes or the run is stale).
void FreePatternRun(factPatternNode *node);

// One multifield binding on the current path through a pattern network.
struct multifieldMarker {
  int fieldIndex;  // 0-based
  int slotIndex;
  long startPosition;
  long endPosition;  // start - 1 for an empty range
  multifieldMarker *next;
};

struct alphaMatch {
  patternEntity *entity;
  multifieldMarker *markers;
  alphaMatch *next;
};

union genericMatch {
  alphaMatch *theMatch;
  void *theValue;
};

struct partialMatch;

// The places of a beta match in the network: the join whose memory holds
// it, the match it extends (none at a first join) and the alpha match it
// takes on the right (at a negated join that reads a pattern: the alpha
// match that blocks it, if any), with its places in their lists of
// children.  They sit just in front of the beta match, in the same block;
// alpha matches have none.
struct betaLinks {
  joinNode *owner;
  partialMatch *leftParent;
  partialMatch *rightParent;
  partialMatch *nextLeft;
  partialMatch *prevLeft;
  partialMatch *nextRight;
  partialMatch *prevRight;
};

// Variable-length: bindCount binds, then the activation slot when
// hasActivationSlot, then the dependency slot when hasDependencySlot.
struct partialMatch {
  unsigned int isBeta : 1;
  unsigned int busy : 1;
  unsigned int hasActivationSlot : 1;
  unsigned int hasDependencySlot : 1;
  unsigned int fromNegatedJoin : 1;
  unsigned int isBlocked : 1;
  // A beta match is in its join's memory.
  unsigned int inMemory : 1;
  // keyHash holds the low bits of the hash of the match's key in the first
  // join index it entered (joinidx).
  unsigned int hashKept : 1;
  unsigned int bindCount : 9;
  uint32_t keyHash;
  // Memory neighbours: next toward the tail, prev toward the head.
  partialMatch *next;
  partialMatch *prev;
  // The matches made from this one, newest first: linked through nextLeft
  // for a beta match, through nextRight for an alpha match (which also
  // lists the matches it blocks).
  partialMatch *children;
  // Count at which a match entered its memory: a beta memory holds its
  // matches in decreasing order, an alpha memory in increasing order.
  unsigned long long memoryOrder;
  genericMatch binds[1];

  // A beta match's links (never read them on an alpha match).
  betaLinks &links() { return reinterpret_cast<betaLinks *>(this)[-1]; }
  const betaLinks &links() const { return reinterpret_cast<const betaLinks *>(this)[-1]; }
};

// Entry of a fact's (or instance's) match list.
struct patternMatch {
  patternMatch *next;
  partialMatch *theMatch;
  patternNodeHeader *matchingPattern;
};
typedef patternMatch patternMatchRecord;

struct joinNode {
  unsigned int isFirstJoin : 1;
  unsigned int isLogical : 1;
  unsigned int entersFromJoin : 1;
  unsigned int isNegated : 1;
  unsigned int irInitialize : 1;
  unsigned int scratchMark : 1;
  unsigned int patternKind : 3;
  unsigned int depth : 7;
  // Set once a hashed table of this join's memory has been built (its own,
  // or one of a child's): until then no match added or removed here has a
  // table to enter or leave.
  unsigned int memoryTabled : 1;
  long saveIndex;
  partialMatch *betaMemory;
  expr *test;
  void *rightInput;
  joinNode *firstChild;
  joinNode *parent;
  joinNode *nextSibling;
  joinNode *nextForPattern;
  defrule *terminalRule;
  // Hashed view of the memories this join scans (joinidx), or none.
  joinIndex *index;
};

// A partial match left unblocked during a retraction, to be driven into
// its join's children once the retraction is complete.
struct pendingUnblock {
  partialMatch *match;
  joinNode *join;
  pendingUnblock *next;
};

struct NetworkData {
  // Pattern-network evaluation context.
  fact *currentPatternFact = nullptr;
  multifieldMarker *currentPatternMarks = nullptr;
  factPatternNode *currentPatternNode = nullptr;
  // Join-network evaluation context.
  partialMatch *globalLHSBinds = nullptr;
  partialMatch *globalRHSBinds = nullptr;
  joinNode *globalJoin = nullptr;
  // Deferred releases.
  partialMatch *garbagePartialMatches = nullptr;
  alphaMatch *garbageAlphaMatches = nullptr;
  pendingUnblock *pendingUnblocks = nullptr;
  // Matches stored in memories so far (their memoryOrder).
  unsigned long long betaMatchesStored = 0;
  // Advanced whenever a pattern node is added or removed: the runs of
  // constant tests noted on nodes are then decided anew.
  unsigned long patternNetworkVersion = 1;
  // Incremental reset.
  int incrementalResetFlag = 1;
  int incrementalResetInProgress = 0;
  // Logical support.
  dependency *unsupportedEntities = nullptr;
  int retractingUnsupported = 0;
  // Number of joins in existence (for the incremental-reset setting and
  // the debug listing).
  long joinCount = 0;
  // Templates whose pattern network is not empty.
  void *networkRoots = nullptr;
  // Lists lent to the retraction code, kept for their room.
  std::deque<std::vector<partialMatch *>> scratchLists;
  size_t scratchInUse = 0;
  // Entity records of the primitive test kinds.
  entityRecord primitives[12] = {};
  // Asserts whose matching waits (waitasrt): the facts in the order they
  // were asserted, and whether the actions being run let asserts wait.
  std::vector<fact *> waitingAsserts;
  int assertsMayWait = 0;
  int factsWaiting = 0;
  // Set by tests to match every assert at once, for comparison.
  int assertWaitingOff = 0;
  // How many asserts have waited, and how many retractions went ahead of
  // waiting facts.
  unsigned long long assertsWaited = 0;
  unsigned long long retractsAhead = 0;
  // Advanced whenever joins or rules come or go, or activations start or
  // stop being watched: what each template allows is then decided anew.
  unsigned long waitVersion = 1;
  unsigned long waitInfoVersion = 0;
  // A guard of a join: an alpha memory that, while empty, keeps the join
  // from evaluating its test (see waitasrt).
  struct waitGuard {
    const patternNodeHeader *memory;
    const factPatternNode *root;  // of the guard's template's network
  };
  struct templateWaitInfo {
    unsigned char flags = 0;
    // The guards of each join below the template's patterns whose test is
    // not pure.
    std::vector<std::vector<waitGuard>> guarded;
    // The negated joins the template's facts enter, and (sorted) those
    // that matches made from them reach.
    std::vector<const joinNode *> negatedEntries;
    std::vector<const joinNode *> negatedBelow;
  };
  std::unordered_map<const deftemplate *, templateWaitInfo> waitInfo;
  // The entry asked for last (the map's entries stay where they are until
  // it is cleared).
  const deftemplate *lastWaitTemplate = nullptr;
  templateWaitInfo *lastWaitInfo = nullptr;
  // The library's functions that neither read nor change the match
  // network or the agenda, with the routines they were registered with.
  struct quietFunction {
    void *routine;
    unsigned char kind;
  };
  std::vector<std::pair<const FunctionDefinition *, quietFunction>> quietFunctions;
  // Rules whose actions call deffunctions: whether they are quiet, and at
  // which version of the deffunction bodies that was decided.
  std::unordered_map<const defrule *, std::pair<unsigned long, bool>> quietRules;
  // The router generation at which the routers were last found to be the
  // library's own, or not.
  uint64_t routersCheckedAt = 0;
  bool routersAreLibrarys = false;
};

// Registers the primitive test kinds, the network commands and installs the
// fact manager's hooks.
void InitializeNetwork();
void TeardownNetwork();

// ---- partial matches (reteutil) ----
partialMatch *CreateAlphaMatch(patternEntity *entity, multifieldMarker *markers, patternNodeHeader *terminal);
partialMatch *MakeAlphaMatch(patternEntity *entity, multifieldMarker *markers, patternNodeHeader *terminal);
partialMatch *ExtendMatch(partialMatch *left, alphaMatch *right, bool activationSlot, bool dependencySlot);
partialMatch *ConcatMatches(partialMatch *left, partialMatch *right, bool activationSlot, bool dependencySlot);
partialMatch *DuplicateMatch(partialMatch *match, bool activationSlot, bool dependencySlot);
// Bytes of a match with that many binds and those slots, without a beta
// match's links.
inline size_t MatchBytes(unsigned bindCount, bool activationSlot, bool dependencySlot) {
  size_t slots = bindCount + (activationSlot ? 1u : 0u) + (dependencySlot ? 1u : 0u);
  if (slots < 1) slots = 1;
  return sizeof(partialMatch) + sizeof(genericMatch) * (slots - 1);
}

// Gives a match's block back to the slabs.  A beta match's block starts
// with its links; an alpha match's with itself.
inline void FreeMatchBlock(partialMatch *match) {
  size_t bytes = MatchBytes(match->bindCount, match->hasActivationSlot, match->hasDependencySlot);
  char *block = reinterpret_cast<char *>(match);
  if (match->isBeta) {
    bytes += sizeof(betaLinks);
    block -= sizeof(betaLinks);
  }
  SlabReturn(block, bytes);
}
// Puts a new beta match at the head of the join's memory, made from left
// (null at a first join) and right (an alpha match; null at a negated join).
void StoreBetaMatch(joinNode *join, partialMatch *match, partialMatch *left, partialMatch *right);
// Takes the match out of its list of the children of its left or right
// parent.
inline void UnlinkChild(partialMatch *match, bool left) {
  betaLinks &l = match->links();
  partialMatch *&parent = left ? l.leftParent : l.rightParent;
  partialMatch *&prevLink = left ? l.prevLeft : l.prevRight;
  partialMatch *&nextLink = left ? l.nextLeft : l.nextRight;
  if (prevLink != nullptr)
    (left ? prevLink->links().nextLeft : prevLink->links().nextRight) = nextLink;
  else
    parent->children = nextLink;
  if (nextLink != nullptr) (left ? nextLink->links().prevLeft : nextLink->links().prevRight) = prevLink;
  parent = nextLink = prevLink = nullptr;
}

// Takes a beta match off its join's memory and its parents' lists.  Here
// so that the retraction loops, which call it for every match they remove,
// have it inlined.
__attribute__((always_inline)) inline void UnstoreBetaMatch(partialMatch *match) {
  betaLinks &l = match->links();
  if (match->prev != nullptr)
    match->prev->next = match->next;
  else if (l.owner != nullptr && l.owner->betaMemory == match)
    l.owner->betaMemory = match->next;
  if (match->next != nullptr) match->next->prev = match->prev;
  match->next = match->prev = nullptr;
  match->inMemory = 0;
  if (l.leftParent != nullptr) UnlinkChild(match, true);
  if (l.rightParent != nullptr) UnlinkChild(match, false);
}
void ReleaseMatchList(partialMatch *list);
struct activation *GetActivationSlot(const partialMatch *match);
void SetActivationSlot(partialMatch *match, struct activation *theActivation);
dependency *GetDependencySlot(const partialMatch *match);
void SetDependencySlot(partialMatch *match, dependency *list);
alphaMatch *NewEmptyNotMatch();
multifieldMarker *CopyMarkers(const multifieldMarker *markers);
void FreeMarkers(multifieldMarker *markers);
int JoinPatternNumber(joinNode *join);
void PrintRulesOfJoin(joinNode *join, const char *indent);
// Debug listings for tests: the join tree below a join, and the join chain
// of every disjunct of a rule (first join first), with flags, memory sizes
// and terminal rules.
void DumpJoinTree(const char *logicalName, joinNode *firstJoin);
void DumpRuleJoins(const char *logicalName, defrule *rule);

// ---- asserts that wait (waitasrt) ----
// The facts a rule's actions assert may wait to be matched while the
// actions go on, as long as nothing can tell: the actions use only
// functions that neither read nor change the network or the agenda, the
// fact's matching evaluates nothing that could fail or act, and the
// facts retracted meanwhile take part in no negation and no logical
// support, so retracting them first only leaves out matches that the
// retraction would have taken away again, unseen.  The waiting facts are
// matched, in their order, before anything else reaches the network.
void NoteQuietFunctions();
// Whether the rule's actions let asserts wait (see waitasrt).
bool ActionsLetAssertsWait(defrule *rule);
// Matches every waiting fact, in their order.
void MatchWaitingAsserts();
// Puts the fact among the waiting ones when it may wait (waiting is open).
bool AssertWaits(fact *theFact);
// Before a fact is retracted: the waiting facts are matched first unless
// the retraction may go ahead of them.
void SettleBeforeRetract(fact *theFact);
// Something that can change what each template allows happened.
inline void NetworkShapeChanged(NetworkData &data) { data.waitVersion++; }

// ---- join network (drive, rulebld) ----
inline constexpr int LHS = 0;
inline constexpr int RHS = 1;
void ActivateJoin(partialMatch *binds, joinNode *join, int side);
// Sets the left and right matches and the join that variable accesses read.
void SetJoinEvaluationContext(partialMatch *left, partialMatch *right, joinNode *join);
int EvaluateJoinTest(expr *test, partialMatch *left, partialMatch *right, joinNode *join);
// What remains of a join's test once an index has chosen the candidates:
// some comparisons, then a tail of the conjunction (test and the
// expressions after it).
// When the rest is slot comparisons alone, each of a whole right slot with
// a whole slot of an earlier pattern, they are also kept decoded.
struct joinSlotComparison {
  int rightSlot;
  int leftPattern;  // 0-based, before the join's own pattern
  int leftSlot;
  bool passEqual;
  bool passDifferent;
};
struct joinRest {
  static constexpr int kMaxTests = 8;
  int count;
  expr *tests[kMaxTests];
  expr *tail;
  bool decoded;
  joinSlotComparison comparisons[kMaxTests];
};
int EvaluateJoinRest(const joinRest *rest, partialMatch *left, partialMatch *right, joinNode *join);
// Whether a left/right pair matches at the join: by its whole test (a join
// entered from a join without one compares the binds they share), or by
// what remains of it once an index has chosen the pair (null: it passes).
// An evaluation error counts as a match at a negated or join-entered join
// and as a failure elsewhere.
bool JoinPairMatches(joinNode *join, partialMatch *left, partialMatch *right);
bool JoinPairPassesRest(joinNode *join, const joinRest *rest, partialMatch *left, partialMatch *right);
// At a negated join that reads a pattern: the left match is blocked by the
// alpha match (null: no longer blocked); the match is listed among the
// blocker's children so that a retracted blocker finds what it blocked.
void SetBlocker(joinNode *join, partialMatch *match, partialMatch *blocker);
joinNode *CreateJoin(expr *test, joinNode *parent, void *rightInput, bool entersFromJoin, bool negated);
// While "load" runs with compilations watched, BuildJoins writes "+j" for
// every join it makes and "=j" for every join it shares to "wdialog";
// EndJoinTrace ends the rule's line once all its disjuncts are built.
joinNode *BuildJoins(int logicalDepth, lhsNode *ceList);
void EndJoinTrace();
void GenerateFieldTests(lhsNode *field, lhsNode *patternCE);
// Test CEs merged onto the pattern CE in front of them (before BuildJoins).
lhsNode *AttachTestCEsToPatternCEs(lhsNode *ceList);
// Releases a join that no rule uses any more (the join's memory, test,
// links); the caller walks the chain (rule deletion).
void FreeJoin(joinNode *join);
// Rule linking for a new disjunct: terminal rule and logical join.
void LinkJoinsToRule(defrule *rule, joinNode *lastJoin, int logicalDepth);
// Rule deletion: detaches the disjunct's joins, freeing every join and
// pattern node only it used.
void DetachJoins(defrule *rule);

// ---- join-memory indexes (joinidx) ----
// A join (positive or negated) whose test starts with equality comparisons
// scans only the matches with equal values, kept in memory order.  The
// memories report every match they gain or lose; the index is built on
// first use.
void CreateJoinIndex(joinNode *join);
void FreeJoinIndex(joinNode *join);
void IndexAlphaMatchAdded(patternNodeHeader *terminal, partialMatch *alpha);
void IndexAlphaMatchRemoved(patternNodeHeader *terminal, partialMatch *alpha);
// The match was added to (removed from) the join's own memory.
void IndexBetaMatchAdded(joinNode *join, partialMatch *match);
void IndexBetaMatchRemoved(joinNode *join, partialMatch *match);
// A match of a negated join's memory became unblocked (blocked).
void IndexMatchUnblocked(joinNode *join, partialMatch *match);
void IndexMatchBlocked(joinNode *join, partialMatch *match);
// Matches found in an index, in increasing memory order.
struct matchRun {
  partialMatch **items;
  size_t count;
};
// For a match entering the join from that side: true when the index
// answers, with *run the candidates of the other side (the alpha memory is
// read from the front, a beta memory from the back) and *rest what remains
// of the join's test to evaluate for a candidate (null: it passes); false
// when the whole list must be scanned with the whole test.  The run stays
// valid while the join's own memories are unchanged.
bool IndexedCandidates(joinNode *join, int side, partialMatch *incoming, matchRun *run, const joinRest **rest);
// At a negated join: the alpha matches that may block the left match that
// come later in memory than after.
bool IndexedBlockers(joinNode *join, partialMatch *left, partialMatch *after, matchRun *run, const joinRest **rest);

// ---- fact pattern network (factbld, factmch, factgen) ----
factPatternNode *FactAddPattern(lhsNode *pattern);
void FactRemovePattern(void *terminal);
void PushFactThroughNetwork(fact *theFact, factPatternNode *node, long offset, multifieldMarker *markers);
void FactPatternMatch(fact *theFact);
void MarkFactPatternForIncrementalReset(void *terminal, bool value);
void FactsIncrementalReset();
expr *FactJoinVariableAccess(lhsNode *field);
void FactJoinVariableReplace(expr *node, lhsNode *field);
expr *FactJoinCompare(lhsNode *current, lhsNode *other);
expr *FactPatternConstantTest(lhsNode *term);
expr *FactPatternVariableAccess(lhsNode *field);
void FactPatternVariableReplace(expr *node, lhsNode *field);
expr *FactPatternCompare(lhsNode *current, lhsNode *other);
// Evaluates a pattern-network test in the current pattern context.
bool EvaluatePatternTest(expr *test);

// ---- retraction and incremental reset (retract, incrrset) ----
void RetractFromNetwork(patternMatch *matches);
void FactRetractFromNetwork(fact *theFact);
// Removes from the join the matches made from parent, and everything made
// from them further down.
void PositiveRetract(joinNode *join, partialMatch *parent, bool duringRetract);
void NegativeRetract(joinNode *join, partialMatch *removed, bool duringRetract);
void FlushGarbageMatches();
void ReleaseMatch(partialMatch *match);
void ReleaseMatches(partialMatch *list, bool freeNow);
void IncrementalReset(defrule *rule);
int SetIncrementalReset(int value);
int GetIncrementalReset();
bool IncrementalResetInProgress();
int SetIncrementalResetCommand();
int GetIncrementalResetCommand();
// The list of templates with a pattern network is released at teardown.
void ReleaseNetworkRoots();
// Teardown: frees every template's pattern network with the joins that read
// it, their memories and the links facts hold into them; the rules that end
// at those joins lose their join pointers.
void ReleaseFactNetworks();

// ---- logical dependencies (lgcldpnd) ----
int RecordLogicalSupport(patternEntity *entity, bool existedBefore);
void DropEntitySupportLinks(patternEntity *entity);
void RemoveLogicalSupport(partialMatch *match);
void ReleaseDependencyLinks(partialMatch *match);
void RetractUnsupportedEntities();
void DependenciesCommand();
void DependentsCommand();
