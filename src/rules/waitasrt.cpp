// Asserts that wait.  A rule's actions often assert a fact and then
// retract another that every match of the new fact would have included,
// as in (modify ?counter ...) followed by (modify ?context ...): matched at
// once, the new fact builds a large set of partial matches and activations
// that the retraction takes away again a moment later.  While the actions
// run, such a fact may instead wait, and be matched only when something
// needs the network: a retraction that may not go ahead of it, an assert
// that may not wait, or the end of the actions.
//
// Matching the waiting facts later, in their order, makes what matching
// them at once followed by the retractions made, less the matches that
// held a retracted fact, provided that
//   - the actions call only functions that neither read nor change the
//     network or the agenda (so nothing sees the difference meanwhile),
//   - matching a waiting fact evaluates only slot comparisons, eq, neq,
//     and, or and not (nothing that could fail, print or read a value that
//     the actions may change), other tests being in joins that an empty
//     alpha memory keeps from evaluating anything, and makes activations of
//     rules that are not watched, not auto-focus and of a fixed salience,
//   - a fact retracted while facts wait matches no pattern inside a group,
//     and at the negated joins it enters it blocks nothing now and no
//     match made from a waiting fact could arrive: its retraction then
//     unblocks nothing and makes nothing, and only removes,
//   - no logical join lies below the patterns of either.
// Activations are still made in the order they would have been made; the
// ones left out would have been made and removed again within the same
// actions.  The random strategy is left alone, since every activation made
// draws its key.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/engine.h"
#include "core/router.h"
#include "engine/agenda.h"
#include "engine/crstrtgy.h"
#include "engine/ruledef.h"
#include "eval/extnfunc.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "procedural/dffnxfun.h"
#include "rules/network.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

constexpr unsigned char kKnown = 1;
constexpr unsigned char kMayWait = 2;
constexpr unsigned char kMayGoAhead = 4;
// A retraction may go ahead when, at the negated joins the fact enters, it
// blocks nothing and no waiting fact's matches arrive (MayGoAhead).
constexpr unsigned char kMayGoAheadUnblocking = 8;

// Functions the actions may call while facts wait.  Each only computes a
// value, binds a variable, steers the actions (if, while, return, ...),
// prints through the library's routers, or asserts, modifies, duplicates
// or retracts facts (which settle the waiting facts themselves).
constexpr const char *kQuietFunctionNames[] = {
    "assert", "modify", "duplicate", "retract", "printout", "+",    "-",       "*",     "/",
    "div",    "mod",    "abs",       "min",     "max",      "integer", "float", "str-cat", "sym-cat",
    "eq",     "neq",    "=",         "<>",      "<",        ">",    "<=",      ">=",    "and",
    "or",     "not",    "create$",   "nth$",    "length$", "progn", "bind", "if", "while", "loop-for-count",
    "return", "break",
};

// Which of the quiet functions put a fact into the network or take one
// out: modify does both, retract first.
enum quietKind : unsigned char { kComputes, kAsserts, kRetracts, kModifies };

const std::pair<const FunctionDefinition *, NetworkData::quietFunction> *QuietFunction(const FunctionDefinition *f) {
  for (const auto &entry : Data().quietFunctions) {
    if (entry.first == f) return reinterpret_cast<void *>(f->function) == entry.second.routine ? &entry : nullptr;
  }
  return nullptr;
}

// What the actions do, in the order they do it: whether they compute
// without touching the network (constants, variables and calls of quiet
// functions), and whether a fact is asserted before one is retracted
// (otherwise no assert has anything to wait for).  An assert's call holds
// the dynamic defaults of the slots it leaves out, so they are scanned too.
struct actionScan {
  bool quiet = true;
  bool asserted = false;
  bool retractAfterAssert = false;
  // The deffunctions whose bodies are being scanned: a call of one of them
  // inside its own body adds nothing new.
  std::vector<const DEFFUNCTION *> calling;
  bool callsDeffunctions = false;

  void Scan(const expr *e) {
    for (; e != nullptr && quiet; e = e->nextArg) {
      if (IsConstantType(e->type)) continue;
      switch (e->type) {
      case DEFTEMPLATE_PTR:
      case FACT_STORE_MULTIFIELD:
      case GBL_VARIABLE:
      case MF_GBL_VARIABLE:
      case SF_VARIABLE:
      case MF_VARIABLE:
      case PROC_GET_BIND:
      case PROC_PARAM:
      case PROC_WILD_PARAM:
      case FACT_JN_VAR1:
      case FACT_JN_VAR2:
      case FACT_JN_VAR3:
        Scan(e->argList);
        break;
      case PCALL: {
        // The arguments are evaluated first, then the body.
        Scan(e->argList);
        const auto *called = static_cast<const DEFFUNCTION *>(e->value);
        callsDeffunctions = true;
        if (std::find(calling.begin(), calling.end(), called) == calling.end()) {
          calling.push_back(called);
          Scan(called->code);
          calling.pop_back();
        }
        break;
      }

      case FCALL: {
        const auto *known = QuietFunction(static_cast<const FunctionDefinition *>(e->value));
        if (known == nullptr) {
          quiet = false;
          return;
        }
        Scan(e->argList);
        auto kind = static_cast<quietKind>(known->second.kind);
        if ((kind == kRetracts || kind == kModifies) && asserted) retractAfterAssert = true;
        if (kind == kAsserts || kind == kModifies) asserted = true;
        break;
      }
      default:
        quiet = false;
        return;
      }
    }
  }
};

// A test that decides without failing, printing or reading anything but
// the facts being matched.
bool PureTest(const expr *e) {
  const EvaluationData &evaluation = CurrentEngine().evaluation;
  for (; e != nullptr; e = e->nextArg) {
    if (IsConstantType(e->type)) continue;
    switch (e->type) {
    case FACT_PN_CONSTANT1:
    case FACT_PN_CONSTANT2:
    case FACT_PN_VAR1:
    case FACT_PN_VAR2:
    case FACT_PN_VAR3:
    case FACT_PN_CMP1:
    case FACT_SLOT_LENGTH:
    case FACT_JN_VAR1:
    case FACT_JN_VAR2:
    case FACT_JN_VAR3:
    case FACT_JN_CMP1:
    case FACT_JN_CMP2:
      break;
    case FCALL: {
      const auto *f = static_cast<const FunctionDefinition *>(e->value);
      if (f != evaluation.ptrAnd && f != evaluation.ptrOr && f != evaluation.ptrNot && f != evaluation.ptrEq &&
          f != evaluation.ptrNeq) {
        return false;
      }
      break;
    }
    default:
      return false;
    }
    if (!PureTest(e->argList)) return false;
  }
  return true;
}

// The first node of the pattern network an alpha memory belongs to: the
// network of the template.
const factPatternNode *RootOf(const patternNodeHeader *memory) {
  const auto *node = reinterpret_cast<const factPatternNode *>(memory);
  while (node->parent != nullptr) node = node->parent;
  while (node->prevSibling != nullptr) node = node->prevSibling;
  return node;
}

// What the joins a template's facts enter, and every join below them,
// allow.
//
// A join whose test is not pure still evaluates nothing while one of its
// guards is empty: its own alpha memory, or that of a positive join above
// it, through which every match it tests must pass.
struct templateWalk {
  bool mayWait = true;
  bool mayGoAhead = true;
  std::unordered_set<const joinNode *> seen;
  std::vector<std::vector<NetworkData::waitGuard>> guarded;
  std::vector<const joinNode *> negatedEntries;
  std::vector<const joinNode *> negatedBelow;

  void Guard(const joinNode *join) {
    std::vector<NetworkData::waitGuard> guards;
    for (const joinNode *j = join; j != nullptr; j = j->parent) {
      if (j->entersFromJoin || (j != join && j->isNegated)) continue;
      const auto *memory = static_cast<const patternNodeHeader *>(j->rightInput);
      guards.push_back({memory, RootOf(memory)});
    }
    if (guards.empty()) mayWait = false;
    guarded.push_back(std::move(guards));
  }

  // depth: 0 for a join the facts enter, more for one that matches made
  // from them reach.
  void Below(const joinNode *join, int depth) {
    if (depth > 0 && join->isNegated) negatedBelow.push_back(join);
    if (!seen.insert(join).second) return;
    if (join->test != nullptr && !PureTest(join->test)) Guard(join);
    // A logical join's matches may support facts: a waiting fact that
    // blocks one would leave those facts unsupported until some later
    // assert or retract; and a retraction that goes ahead would retract
    // them early.
    if (join->isLogical) mayWait = mayGoAhead = false;
    if (const defrule *rule = join->terminalRule) {
      if (rule->watchActivations || rule->autoFocus || rule->dynamicSalience != nullptr) mayWait = false;
    }
    for (const joinNode *child = join->firstChild; child != nullptr; child = child->nextSibling) {
      // The join ends a group: what it holds blocks matches of the join
      // that closes the group.
      if (child->entersFromJoin && child->rightInput == join) mayGoAhead = false;
      Below(child, depth + 1);
    }
  }

  void Nodes(const factPatternNode *node) {
    for (; node != nullptr; node = node->nextSibling) {
      if (node->test != nullptr && !PureTest(node->test)) mayWait = false;
      if (node->header.isTerminal) {
        for (const joinNode *join = node->header.entryJoins; join != nullptr; join = join->nextForPattern) {
          if (join->isNegated) negatedEntries.push_back(join);
          Below(join, 0);
        }
      }
      Nodes(node->children);
    }
  }
};

const NetworkData::templateWaitInfo &WaitInfo(const deftemplate *t) {
  NetworkData &data = Data();
  if (data.waitInfoVersion != data.waitVersion) {
    data.waitInfo.clear();
    data.waitInfoVersion = data.waitVersion;
    data.lastWaitTemplate = nullptr;
  } else if (data.lastWaitTemplate == t) {
    return *data.lastWaitInfo;
  }
  NetworkData::templateWaitInfo &info = data.waitInfo[t];
  data.lastWaitTemplate = t;
  data.lastWaitInfo = &info;
  if (info.flags == 0) {
    templateWalk walk;
    walk.Nodes(t->patternNetwork);
    info.flags = kKnown;
    if (walk.mayWait) info.flags |= kMayWait;
    if (walk.mayGoAhead) info.flags |= walk.negatedEntries.empty() ? kMayGoAhead : kMayGoAheadUnblocking;
    info.guarded = std::move(walk.guarded);
    info.negatedEntries = std::move(walk.negatedEntries);
    std::sort(walk.negatedBelow.begin(), walk.negatedBelow.end());
    info.negatedBelow = std::move(walk.negatedBelow);
  }
  return info;
}

unsigned char TemplateFlags(const deftemplate *t) { return WaitInfo(t).flags; }

// Nothing outside the library can look at the engine while facts wait:
// every router is one of the library's own and no periodic hook is set.
bool OnlyLibraryCallbacks() {
  Engine &engine = CurrentEngine();
  if (engine.atoms.periodicHooks != nullptr) return false;
  const RouterData &routers = engine.routers;
  NetworkData &data = engine.network;
  if (data.routersCheckedAt != routers.generation) {
    data.routersCheckedAt = routers.generation;
    data.routersAreLibrarys = OnlySteadyRouters();
  }
  return data.routersAreLibrarys;
}

// A rule whose actions call deffunctions is decided again once any
// deffunction's body changes.
bool QuietActions(defrule *rule) {
  if (rule->actionsQuiet == 1 || rule->actionsQuiet == 2) return rule->actionsQuiet == 1;
  NetworkData &data = Data();
  unsigned long version = CurrentEngine().deffunctions.bodyVersion;
  if (rule->actionsQuiet == 3) {
    auto found = data.quietRules.find(rule);
    if (found != data.quietRules.end() && found->second.first == version) return found->second.second;
  }
  actionScan scan;
  scan.Scan(rule->actions);
  bool quiet = scan.quiet && scan.retractAfterAssert;
  if (!scan.callsDeffunctions) {
    rule->actionsQuiet = quiet ? 1 : 2;
  } else {
    rule->actionsQuiet = 3;
    data.quietRules[rule] = {version, quiet};
  }
  return quiet;
}

} // namespace

void NoteQuietFunctions() {
  NetworkData &data = Data();
  data.quietFunctions.clear();
  for (const char *name : kQuietFunctionNames) {
    if (FunctionDefinition *f = LookupFunction(name)) {
      quietKind kind = kComputes;
      if (std::strcmp(name, "assert") == 0 || std::strcmp(name, "duplicate") == 0) kind = kAsserts;
      if (std::strcmp(name, "retract") == 0) kind = kRetracts;
      if (std::strcmp(name, "modify") == 0) kind = kModifies;
      data.quietFunctions.emplace_back(f, NetworkData::quietFunction{reinterpret_cast<void *>(f->function), kind});
    }
  }
}

bool ActionsLetAssertsWait(defrule *rule) {
  return !Data().assertWaitingOff && QuietActions(rule) && CurrentEngine().agenda.strategy != RANDOM_STRATEGY &&
         OnlyLibraryCallbacks();
}

void MatchWaitingAsserts() {
  NetworkData &data = Data();
  if (!data.factsWaiting) return;
  Engine &engine = CurrentEngine();
  EvaluationData &evaluation = engine.evaluation;
  FactData &facts = engine.facts;
  // The facts are matched as their asserts would have matched them: with
  // no error or halt pending and pattern matching marked in progress.
  int savedError = evaluation.evaluationError;
  int savedHalt = evaluation.haltExecution;
  int savedUpdate = facts.networkUpdateInProgress;
  evaluation.evaluationError = 0;
  evaluation.haltExecution = 0;
  facts.networkUpdateInProgress = 1;
  // Matching cannot assert (that is refused during pattern matching), so
  // the list stays as it is while it is walked.
  for (size_t i = 0; i < data.waitingAsserts.size(); i++) FactPatternMatch(data.waitingAsserts[i]);
  data.waitingAsserts.clear();
  data.factsWaiting = 0;
  facts.hooks.settleBeforeRetract = nullptr;
  facts.networkUpdateInProgress = savedUpdate;
  evaluation.evaluationError = savedError;
  evaluation.haltExecution = savedHalt;
}

namespace {

// Whether every guarded join below the template's patterns has a guard that
// is empty and stays empty until the facts waiting now and this one are
// matched: no fact of the guard's template waits, and later facts are
// matched after this one.  The memories then hold what they would have held
// had every earlier fact been matched at once, as far as the guards go.
bool GuardsHold(NetworkData &data, const deftemplate *t) {
  for (const std::vector<NetworkData::waitGuard> &guards : WaitInfo(t).guarded) {
    bool held = false;
    for (const NetworkData::waitGuard &g : guards) {
      if (g.memory->alphaMemory != nullptr || g.root == t->patternNetwork) continue;
      bool fed = false;
      for (const fact *w : data.waitingAsserts) fed = fed || w->templatePtr->patternNetwork == g.root;
      if (!fed) {
        held = true;
        break;
      }
    }
    if (!held) return false;
  }
  return true;
}

} // namespace

bool AssertWaits(fact *theFact) {
  NetworkData &data = Data();
  const deftemplate *t = theFact->templatePtr;
  if (t->patternNetwork == nullptr || (TemplateFlags(t) & kMayWait) == 0 || !GuardsHold(data, t)) return false;
  data.waitingAsserts.push_back(theFact);
  data.assertsWaited++;
  if (!data.factsWaiting) {
    data.factsWaiting = 1;
    CurrentEngine().facts.hooks.settleBeforeRetract = SettleBeforeRetract;
  }
  return true;
}

namespace {

// Whether the fact blocks nothing at a negated join: the matches it blocks
// are listed among its matches' children.  A long list is not searched.
bool BlocksNothing(const fact *theFact) {
  int looked = 0;
  for (const patternMatch *rec = theFact->patternMatches; rec != nullptr; rec = rec->next) {
    for (const partialMatch *c = rec->theMatch->children; c != nullptr; c = c->links().nextRight) {
      if (c->links().owner->isNegated || ++looked > 256) return false;
    }
  }
  return true;
}

// A fact that enters negated joins may go ahead when it blocks nothing
// there now, and no waiting fact makes matches that reach those joins:
// had the waiting facts been matched at once, such a match could have been
// blocked by the fact and unblocked by its retraction, later than the
// waiting facts' other activations.
// Whether no match made from a waiting fact could be at the join now had
// the waiting facts been matched at once: a positive join above it has an
// empty alpha memory that no waiting fact feeds.  (A fact retracted ahead
// that the memory held took such matches away with it.)
bool Unreachable(const NetworkData &data, const joinNode *join) {
  for (const joinNode *j = join->parent; j != nullptr; j = j->parent) {
    if (j->entersFromJoin || j->isNegated) continue;
    const auto *memory = static_cast<const patternNodeHeader *>(j->rightInput);
    if (memory->alphaMemory != nullptr) continue;
    const factPatternNode *root = RootOf(memory);
    bool fed = false;
    for (const fact *w : data.waitingAsserts) fed = fed || w->templatePtr->patternNetwork == root;
    if (!fed) return true;
  }
  return false;
}

bool MayGoAhead(const NetworkData &data, const fact *theFact) {
  const deftemplate *t = theFact->templatePtr;
  if (t->patternNetwork == nullptr) return true;
  const NetworkData::templateWaitInfo &info = WaitInfo(t);
  if ((info.flags & kMayGoAhead) != 0) return true;
  if ((info.flags & kMayGoAheadUnblocking) == 0 || !BlocksNothing(theFact)) return false;
  for (const fact *w : data.waitingAsserts) {
    const std::vector<const joinNode *> &reached = WaitInfo(w->templatePtr).negatedBelow;
    for (const joinNode *n : info.negatedEntries) {
      if (std::binary_search(reached.begin(), reached.end(), n) && !Unreachable(data, n)) return false;
    }
  }
  return true;
}

} // namespace

void SettleBeforeRetract(fact *theFact) {
  NetworkData &data = Data();
  if (!data.factsWaiting) return;
  bool waiting = false;
  for (const fact *f : data.waitingAsserts) waiting = waiting || f == theFact;
  if (waiting || !data.assertsMayWait || !MayGoAhead(data, theFact)) {
    MatchWaitingAsserts();
    return;
  }
  data.retractsAhead++;
}
