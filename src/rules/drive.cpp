// Moving matches through the join network: right activations from the
// pattern networks, left activations from parent joins, blocking at negated
// joins and at joins that close a negated group, and join-test evaluation.
#include <cstdio>
#include <vector>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "rules/factprim.h"
#include "rules/network.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

bool IsFunctionCall(const expr *node, FunctionDefinition *function) {
  return node->type == FCALL && function != nullptr && node->value == function;
}

// One expression of a join test: and/or nest, anything else passes unless
// it yields FALSE.
bool EvaluateTestNode(expr *node) {
  bool pass;
  if (EvaluateJoinComparison(node, &pass)) return pass;
  EvaluationData &evaluation = CurrentEngine().evaluation;
  if (IsFunctionCall(node, evaluation.ptrAnd)) {
    for (expr *arg = node->argList; arg != nullptr; arg = arg->nextArg) {
      if (!EvaluateTestNode(arg) || GetEvaluationError()) return false;
    }
    return true;
  }
  if (IsFunctionCall(node, evaluation.ptrOr)) {
    for (expr *arg = node->argList; arg != nullptr; arg = arg->nextArg) {
      if (EvaluateTestNode(arg)) return !GetEvaluationError();
      if (GetEvaluationError()) return false;
    }
    return false;
  }
  DATA_VALUE result;
  EvaluateExpression(node, &result);
  if (GetEvaluationError()) return false;
  return !(result.type == SYMBOL && result.value == FalseSymbol());
}

bool SameLeadingBinds(const partialMatch *a, const partialMatch *b, unsigned count) {
  if (a->bindCount < count || b->bindCount < count) return false;
  for (unsigned i = 0; i < count; i++) {
    if (a->binds[i].theValue != b->binds[i].theValue) return false;
  }
  return true;
}

void DriveChildren(partialMatch *match, joinNode *join) {
  if (join->firstChild != nullptr && join->firstChild->entersFromJoin) {
    ActivateJoin(match, join->firstChild, RHS);
    return;
  }
  for (joinNode *child = join->firstChild; child != nullptr; child = child->nextSibling) {
    ActivateJoin(match, child, LHS);
  }
}

void PassMatchDown(partialMatch *left, partialMatch *right, joinNode *join) {
  partialMatch *made = ConcatMatches(left, right, join->terminalRule != nullptr, join->isLogical);
  StoreBetaMatch(join, made, left, right);
  IndexBetaMatchAdded(join, made);
  if (join->terminalRule != nullptr) MakeActivation(join->terminalRule, made);
  DriveChildren(made, join);
}

// The left match at a negated (or group-closing) join finds nothing that
// blocks it: it passes.
void Unblock(partialMatch *match, joinNode *join) {
  match->binds[match->bindCount - 1].theMatch = NewEmptyNotMatch();
  match->isBlocked = 0;
  IndexMatchUnblocked(join, match);
  if (join->terminalRule != nullptr) MakeActivation(join->terminalRule, match);
  DriveChildren(match, join);
}

void BlockMatch(partialMatch *match, partialMatch *blocker, joinNode *join) {
  if (match->isBlocked) return;
  match->isBlocked = 1;
  // Taken out of the table being read backwards: the entries still to be
  // read stay where they are.
  IndexMatchBlocked(join, match);
  if (activation *a = GetActivationSlot(match)) DropActivation(a, true, true);
  alphaMatch *notMatch = match->binds[match->bindCount - 1].theMatch;
  if (join->firstChild != nullptr && join->firstChild->entersFromJoin) {
    NegativeRetract(join->firstChild, match, false);
  } else {
    for (joinNode *child = join->firstChild; child != nullptr; child = child->nextSibling) {
      PositiveRetract(child, match, false);
    }
  }
  if (match->hasDependencySlot) RemoveLogicalSupport(match);
  if (notMatch != nullptr) {
    NetworkData &data = Data();
    notMatch->next = data.garbageAlphaMatches;
    data.garbageAlphaMatches = notMatch;
  }
  SetBlocker(join, match, blocker);
}

void DriveFirstJoin(partialMatch *alpha, joinNode *join) {
  if (!JoinPairMatches(join, nullptr, alpha)) return;
  if (join->isNegated) FatalSystemError(Tag::DRIVE, 2);
  partialMatch *copy = DuplicateMatch(alpha, join->terminalRule != nullptr, join->isLogical);
  StoreBetaMatch(join, copy, nullptr, alpha);
  IndexBetaMatchAdded(join, copy);
  if (join->terminalRule != nullptr) MakeActivation(join->terminalRule, copy);
  for (joinNode *child = join->firstChild; child != nullptr; child = child->nextSibling) {
    ActivateJoin(copy, child, LHS);
  }
}

} // namespace

namespace {

// An evaluation error in a join test counts as a match at a negated or
// join-entered join and as a failure elsewhere.
bool JoinTestOutcome(joinNode *join, bool pass) {
  if (!GetEvaluationError()) return pass;
  SetEvaluationError(0);
  SetHaltExecution(0);
  return join->isNegated || join->entersFromJoin;
}

} // namespace

namespace {

// The left-hand values of a rest's decoded comparisons for one left match:
// read once when the match is paired with many right ones.  A part is
// missing when the match does not reach its pattern (the "not" slot of a
// negated join's left match is out of view) or has no fact there.
struct fixedLeft {
  struct part {
    bool missing;
    int type;
    void *value;
  };
  part parts[joinRest::kMaxTests];
};

void FixLeft(const joinNode *join, const joinRest *rest, const partialMatch *left, fixedLeft *fixed) {
  unsigned visible = left == nullptr ? 0 : left->bindCount;
  if (join->isNegated && visible > 0) visible--;
  for (int i = 0; i < rest->count; i++) {
    const joinSlotComparison &c = rest->comparisons[i];
    fixedLeft::part &p = fixed->parts[i];
    const alphaMatch *a = static_cast<unsigned>(c.leftPattern) < visible ? left->binds[c.leftPattern].theMatch : nullptr;
    const fact *other = a == nullptr ? nullptr : reinterpret_cast<const fact *>(a->entity);
    p.missing = other == nullptr;
    p.type = other == nullptr ? 0 : other->fields.type(c.leftSlot);
    p.value = other == nullptr ? nullptr : other->fields.value(c.leftSlot);
  }
}

// The decoded comparisons of a rest, read straight from the facts: 1 when
// the pair passes them, 0 when it fails one, -1 when a multifield slot
// leaves it to the evaluated tests.  As there, a missing left part or a
// missing right fact fails the comparison.
int DecidedComparisons(const joinRest *rest, const fixedLeft &fixed, const partialMatch *right) {
  alphaMatch *r = right == nullptr ? nullptr : right->binds[0].theMatch;
  const fact *current = r == nullptr ? nullptr : reinterpret_cast<const fact *>(r->entity);
  if (current == nullptr) return 0;
  for (int i = 0; i < rest->count; i++) {
    const joinSlotComparison &c = rest->comparisons[i];
    const fixedLeft::part &p = fixed.parts[i];
    if (p.missing) return 0;
    int type = current->fields.type(c.rightSlot);
    if (type == MULTIFIELD || p.type == MULTIFIELD) return -1;
    bool same = type == p.type && current->fields.value(c.rightSlot) == p.value;
    if (!(same ? c.passEqual : c.passDifferent)) return 0;
  }
  return 1;
}

// JoinPairPassesRest for a left match whose values are fixed already.
__attribute__((always_inline)) inline bool FixedPairPassesRest(joinNode *join, const joinRest *rest,
                                                               const fixedLeft &fixed, partialMatch *left,
                                                               partialMatch *right) {
  if (!CurrentEngine().evaluation.evaluationError) {
    int decided = DecidedComparisons(rest, fixed, right);
    if (decided >= 0) return decided != 0;
  }
  return JoinTestOutcome(join, EvaluateJoinRest(rest, left, right, join));
}

} // namespace

bool JoinPairPassesRest(joinNode *join, const joinRest *rest, partialMatch *left, partialMatch *right) {
  if (rest == nullptr) return true;
  // An error already raised is reported by the evaluated tests.
  if (rest->decoded && !CurrentEngine().evaluation.evaluationError) {
    fixedLeft fixed;
    FixLeft(join, rest, left, &fixed);
    int decided = DecidedComparisons(rest, fixed, right);
    if (decided >= 0) return decided != 0;
  }
  return JoinTestOutcome(join, EvaluateJoinRest(rest, left, right, join));
}

bool JoinPairMatches(joinNode *join, partialMatch *left, partialMatch *right) {
  if (join->test != nullptr) return JoinTestOutcome(join, EvaluateJoinTest(join->test, left, right, join));
  if (join->entersFromJoin) return SameLeadingBinds(left, right, left->bindCount - 1);
  return true;
}

void SetJoinEvaluationContext(partialMatch *left, partialMatch *right, joinNode *join) {
  NetworkData &data = Data();
  data.globalLHSBinds = left;
  data.globalRHSBinds = right;
  data.globalJoin = join;
}

void ActivateJoin(partialMatch *binds, joinNode *join, int side) {
  if (side != LHS && side != RHS) FatalSystemError(Tag::DRIVE, 1);
  if (Data().incrementalResetInProgress && !join->irInitialize) return;
  bool blocking = join->isNegated || join->entersFromJoin;

  if (side == LHS && blocking) {
    partialMatch *left = binds;
    binds = ExtendMatch(left, nullptr, join->terminalRule != nullptr, join->isLogical);
    binds->fromNegatedJoin = 1;
    binds->isBlocked = 1;
    StoreBetaMatch(join, binds, left, nullptr);
    IndexBetaMatchAdded(join, binds);
  }
  if (join->isFirstJoin) {
    DriveFirstJoin(binds, join);
    return;
  }
  // Nothing to pair with on the other side.
  if (side == RHS && (blocking ? join->betaMemory : join->parent->betaMemory) == nullptr) return;
  if (side == LHS && !join->entersFromJoin && static_cast<patternNodeHeader *>(join->rightInput)->alphaMemory == nullptr) {
    if (blocking) Unblock(binds, join);
    return;
  }

  // Returns false once the scan may stop.
  const joinRest *rest = nullptr;
  bool indexed = false;
  // A left match that a positive join pairs with every candidate has its
  // side of the comparisons read once.
  bool leftFixed = false;
  fixedLeft fixed;
  auto passes = [&](partialMatch *left, partialMatch *right) {
    if (!indexed) return JoinPairMatches(join, left, right);
    if (leftFixed) return FixedPairPassesRest(join, rest, fixed, left, right);
    return JoinPairPassesRest(join, rest, left, right);
  };
  // Inlined into each scan below: it runs for every candidate pair.
  auto visit = [&](partialMatch *m) __attribute__((always_inline)) {
    // A blocked match has not passed its own join (or is already blocked
    // here), so it neither extends nor blocks anything.
    if (m->isBlocked) return true;
    partialMatch *left = side == LHS ? binds : m;
    partialMatch *right = side == LHS ? m : binds;
    if (!passes(left, right)) return true;
    if (!blocking) {
      PassMatchDown(left, right, join);
    } else if (side == RHS) {
      BlockMatch(m, binds, join);
    } else {
      SetBlocker(join, binds, m);
      return false;
    }
    return true;
  };

  matchRun run{};
  if (IndexedCandidates(join, side, binds, &run, &rest)) {
    indexed = true;
    if (side == LHS) {
      if (!blocking && rest != nullptr && rest->decoded && run.count > 1) {
        FixLeft(join, rest, binds, &fixed);
        leftFixed = true;
      }
      for (size_t i = 0; i < run.count; i++) {
        if (!visit(run.items[i])) break;
      }
    } else {
      for (size_t i = run.count; i-- > 0;) visit(run.items[i]);
    }
  } else {
    partialMatch *memory;
    if (side == LHS) {
      memory = join->entersFromJoin ? static_cast<joinNode *>(join->rightInput)->betaMemory
                                    : static_cast<patternNodeHeader *>(join->rightInput)->alphaMemory;
    } else {
      memory = blocking ? join->betaMemory : join->parent->betaMemory;
    }
    for (partialMatch *m = memory; m != nullptr; m = m->next) {
      if (!visit(m)) break;
    }
  }

  if (side == LHS && blocking && binds->binds[binds->bindCount - 1].theValue == nullptr) Unblock(binds, join);
}

namespace {

bool EvaluateJoinExpressions(expr *test, const joinRest *rest, partialMatch *left, partialMatch *right,
                             joinNode *join) {
  NetworkData &data = Data();
  partialMatch *savedLeft = data.globalLHSBinds;
  partialMatch *savedRight = data.globalRHSBinds;
  joinNode *savedJoin = data.globalJoin;
  data.globalLHSBinds = left;
  data.globalRHSBinds = right;
  data.globalJoin = join;
  // The "not" slot of a left match at a negated join is not visible to the
  // join's own test.
  bool hideNotSlot = join->isNegated && left != nullptr && left->bindCount > 0;
  if (hideNotSlot) left->bindCount = left->bindCount - 1;

  bool pass = true;
  if (rest == nullptr) {
    pass = EvaluateTestNode(test) && !GetEvaluationError();
  } else {
    for (int i = 0; i < rest->count && pass; i++) pass = EvaluateTestNode(rest->tests[i]);
    for (expr *node = rest->tail; node != nullptr && pass; node = node->nextArg) {
      pass = EvaluateTestNode(node) && !GetEvaluationError();
    }
  }

  if (hideNotSlot) left->bindCount = left->bindCount + 1;
  data.globalLHSBinds = savedLeft;
  data.globalRHSBinds = savedRight;
  data.globalJoin = savedJoin;

  if (GetEvaluationError()) {
    PrintErrorTag(Tag::DRIVE, 1, true);
    RouterPrint(WERROR, "This error occurred in the join network\n");
    char line[80];
    std::snprintf(line, sizeof line, "   Problem resides in join #%d in rule(s):\n", join->depth);
    RouterPrint(WERROR, line);
    PrintRulesOfJoin(join, "      ");
    RouterPrint(WERROR, "\n");
    return false;
  }
  return pass;
}

} // namespace

int EvaluateJoinTest(expr *test, partialMatch *left, partialMatch *right, joinNode *join) {
  return EvaluateJoinExpressions(test, nullptr, left, right, join) ? 1 : 0;
}

int EvaluateJoinRest(const joinRest *rest, partialMatch *left, partialMatch *right, joinNode *join) {
  return EvaluateJoinExpressions(nullptr, rest, left, right, join) ? 1 : 0;
}
