// Incremental reset: a rule defined while facts exist is primed from the
// memories and entities already present, touching only its new joins and
// pattern nodes; the incremental-reset setting and its commands.
#include <vector>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "rules/network.h"
#include "rules/pattern.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

// The joins of a disjunct from the terminal join towards the first one.
void CollectJoins(defrule *disjunct, std::vector<joinNode *> &out) {
  std::vector<joinNode *> pending;
  if (disjunct->lastJoin != nullptr) pending.push_back(disjunct->lastJoin);
  while (!pending.empty()) {
    joinNode *j = pending.back();
    pending.pop_back();
    for (; j != nullptr; j = j->entersFromJoin ? static_cast<joinNode *>(j->rightInput) : j->parent) {
      bool seen = false;
      for (joinNode *o : out) seen = seen || o == j;
      if (seen) break;
      out.push_back(j);
      // A closing join's own parent lies outside its group.
      if (j->entersFromJoin && j->parent != nullptr) pending.push_back(j->parent);
    }
  }
}

void MarkPatterns(const std::vector<joinNode *> &joins, bool value) {
  for (joinNode *j : joins) {
    if (j->entersFromJoin) continue;
    if (value && !j->irInitialize) continue;
    patternParser *parser = PatternParserByIndex(static_cast<int>(j->patternKind));
    if (parser != nullptr && parser->markForIncrementalReset != nullptr) {
      parser->markForIncrementalReset(j->rightInput, value);
    }
  }
}

void Prime(joinNode *j) {
  if (j->isFirstJoin) {
    auto *header = static_cast<patternNodeHeader *>(j->rightInput);
    if (header->irInitialize) return;
    for (partialMatch *a = header->alphaMemory; a != nullptr; a = a->next) ActivateJoin(a, j, RHS);
    j->scratchMark = 1;
    return;
  }
  if (j->parent->irInitialize) return;
  if (j->betaMemory == nullptr) {
    // The parent's memory is newest first; it enters in that order.
    for (partialMatch *m = j->parent->betaMemory; m != nullptr; m = m->next) {
      if (!m->isBlocked) ActivateJoin(m, j, LHS);
    }
  }
  j->scratchMark = 1;
}

} // namespace

void IncrementalReset(defrule *rule) {
  NetworkData &data = Data();
  if (!data.incrementalResetFlag || rule == nullptr) return;
  std::vector<joinNode *> joins;
  for (defrule *d = rule; d != nullptr; d = d->disjunct) CollectJoins(d, joins);
  for (joinNode *j : joins) j->scratchMark = 0;
  MarkPatterns(joins, true);

  data.incrementalResetInProgress = 1;
  // The pattern networks are filled first, so that a join primed from the
  // left below meets complete alpha memories: a negated join then blocks a
  // left match at once instead of activating the rule and taking the
  // activation back.
  for (int i = 0; i < 8; i++) {
    patternParser *parser = PatternParserByIndex(i);
    if (parser != nullptr && parser->incrementalReset != nullptr) parser->incrementalReset();
  }
  // Joins are primed from the first towards the terminal, so that a group
  // is complete before the join that closes it is primed.
  for (auto it = joins.rbegin(); it != joins.rend(); ++it) {
    joinNode *j = *it;
    if (j->irInitialize && !j->scratchMark) Prime(j);
  }
  for (defrule *d = rule; d != nullptr; d = d->disjunct) {
    joinNode *last = d->lastJoin;
    if (last == nullptr || last->irInitialize) continue;
    for (partialMatch *m = last->betaMemory; m != nullptr; m = m->next) {
      if (m->hasActivationSlot && !m->isBlocked && GetActivationSlot(m) == nullptr) MakeActivation(d, m);
    }
  }
  data.incrementalResetInProgress = 0;

  MarkPatterns(joins, false);
  for (joinNode *j : joins) {
    j->irInitialize = 0;
    j->scratchMark = 0;
  }
}

int SetIncrementalReset(int value) {
  NetworkData &data = Data();
  if (data.joinCount > 0) return -1;
  int previous = data.incrementalResetFlag;
  data.incrementalResetFlag = value ? 1 : 0;
  return previous;
}

int GetIncrementalReset() { return Data().incrementalResetFlag; }

bool IncrementalResetInProgress() { return Data().incrementalResetInProgress != 0; }

int SetIncrementalResetCommand() {
  NetworkData &data = Data();
  int previous = data.incrementalResetFlag;
  DATA_VALUE argument;
  if (!CheckArgumentCount("set-incremental-reset", EXACTLY, 1)) return previous;
  RtnUnknown(1, &argument);
  if (data.joinCount > 0) {
    PrintErrorTag(Tag::INCRRSET, 1, false);
    RouterPrint(WERROR, "The incremental reset behavior cannot be changed with rules loaded.\n");
    SetEvaluationError(1);
    return previous;
  }
  data.incrementalResetFlag = (argument.type == SYMBOL && argument.value == FalseSymbol()) ? 0 : 1;
  return previous;
}

int GetIncrementalResetCommand() {
  if (!CheckArgumentCount("get-incremental-reset", EXACTLY, 0)) return Data().incrementalResetFlag;
  return Data().incrementalResetFlag;
}
