// The defrule parser: name, declare and LHS, the RHS read once and rewritten
// for every disjunct against that disjunct's variable bindings, the logical
// CE check, the complexity, and one defrule record per disjunct linked to
// the joins built for it.
#include "rules/rulepsr.h"

#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "core/scanner.h"
#include "engine/engine.h"
#include "engine/ruledef.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/factcom.h"
#include "facts/tmpltdef.h"
#include "procedural/prccode.h"
#include "rules/analysis.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/reorder.h"

namespace {

RuleParseData &Data() { return CurrentEngine().ruleParse; }

constexpr const char *kBodyKind = "RHS of defrule";

void *FindRoutine(const char *name) { return FindDefrule(name); }
int UndefineRoutine(void *rule) { return Undefrule(static_cast<defrule *>(rule)); }

// The binding an RHS reference of the name reads: among the disjunct's
// top-level positive patterns, the last pattern-address or field variable
// of that name.
lhsNode *RhsBinding(lhsNode *ceList, const void *name) {
  lhsNode *found = nullptr;
  for (lhsNode *ce = ceList; ce != nullptr; ce = ce->next) {
    if (ce->kind != PATTERN_CE || ce->isNegated || ce->nandDepthIn != 1) continue;
    if (ce->value == name) found = ce;
    for (lhsNode *field = ce->below; field != nullptr; field = field->next) {
      if (field->isSlotContainer) {
        for (lhsNode *inner = field->below; inner != nullptr; inner = inner->next) {
          if (inner->bindsVariable && inner->value == name) found = inner;
        }
      } else if (field->bindsVariable && field->value == name) {
        found = field;
      }
    }
  }
  return found;
}

// Variable hook of the RHS: LHS variables become join-network accesses of
// the activation's partial match.  A rebound LHS variable gets the access
// as the fallback of its local (ResolveProcVariables offers a copy).
int RhsVariableHook(expr *node, void *userData) {
  if (node->type != SF_VARIABLE && node->type != MF_VARIABLE) return 0;
  lhsNode *binding = RhsBinding(static_cast<lhsNode *>(userData), node->value);
  if (binding == nullptr || binding->parser == nullptr || binding->parser->joinVariableReplace == nullptr) return 0;
  binding->parser->joinVariableReplace(node, binding);
  return 1;
}

// The template of the fact a pattern-address variable is bound to, for
// the slot checks of modify and duplicate; null for ordered facts.
deftemplate *TemplateOfAddress(symbolHashNode *name) {
  lhsNode *binding = RhsBinding(Data().currentDisjunct, name);
  if (binding == nullptr || binding->kind != PATTERN_CE) return nullptr;
  lhsNode *relation = binding->below;
  if (relation == nullptr || relation->below == nullptr || relation->below->kind != SYMBOL) return nullptr;
  int count = 0;
  auto *relationName = static_cast<symbolHashNode *>(relation->below->value);
  auto *templatePtr = static_cast<deftemplate *>(
      FindVisibleConstruct("deftemplate", nullptr, relationName->contents, &count, true, nullptr));
  if (templatePtr == nullptr || count != 1 || templatePtr->isImplied) return nullptr;
  return templatePtr;
}

// Slot checks of every modify and duplicate call; nonzero on error.
int CheckModifyCalls(expr *actions) {
  for (expr *node = actions; node != nullptr; node = node->nextArg) {
    if (node->type == FCALL) {
      const char *called = FunctionOf(node)->callName->contents;
      if (std::strcmp(called, "modify") == 0 || std::strcmp(called, "duplicate") == 0) {
        if (!CheckModifySlots(node, called, TemplateOfAddress)) return 1;
      }
    }
    if (CheckModifyCalls(node->argList) != 0) return 1;
  }
  return 0;
}

// A progn of one action becomes the action, of none the FALSE symbol.
expr *CompactBody(expr *body) {
  if (body->type != FCALL || FunctionOf(body) != LookupFunction("progn")) return body;
  if (body->argList == nullptr) {
    FreeExpression(body);
    return NewExpression(SYMBOL, FalseSymbol());
  }
  if (body->argList->nextArg == nullptr) {
    expr *only = body->argList;
    body->argList = nullptr;
    FreeExpression(body);
    return only;
  }
  return body;
}

int FieldComplexity(const lhsNode *field) {
  int total = ExpressionComplexity(field->test);
  if (field->isSlotContainer) {
    for (const lhsNode *inner = field->below; inner != nullptr; inner = inner->next) total += FieldComplexity(inner);
  }
  return total;
}

// What one disjunct carries from analysis to construction.
struct DisjunctWork {
  lhsNode *ces;
  expr *actions;  // packed, installed
  int logicalDepth;
};

void ReleaseActions(expr *actions) {
  if (actions == nullptr) return;
  DeinstallExpression(actions);
  FreePackedExpression(actions);
}

// Analysis, checks and the rewritten actions of one disjunct; false on error.
bool PrepareDisjunct(lhsNode *ces, expr *rawActions, DisjunctWork *work) {
  if (AnalyzeLhs(ces) != 0) return false;
  for (lhsNode *ce = ces; ce != nullptr; ce = ce->next) {
    if (ce->kind == PATTERN_CE && ce->parser != nullptr && ce->parser->postAnalyze != nullptr &&
        ce->parser->postAnalyze(ce) != 0)
      return false;
  }
  int logicalDepth = LogicalDepthOf(ces);
  if (logicalDepth < 0) return false;
  if (CheckRhsConstraints(rawActions, ces) != 0) return false;

  RuleParseData &data = Data();
  expr *actions = CopyExpression(rawActions);
  data.currentDisjunct = ces;
  int failed = CheckModifyCalls(actions);
  data.currentDisjunct = nullptr;
  if (failed == 0) failed = ResolveProcVariables(kBodyKind, actions, nullptr, nullptr, RhsVariableHook, ces);
  if (failed != 0) {
    FreeExpression(actions);
    return false;
  }
  actions = CompactBody(actions);
  expr *packed = PackExpression(actions);
  FreeExpression(actions);
  InstallExpression(packed);
  work->ces = ces;
  work->actions = packed;
  work->logicalDepth = logicalDepth;
  return true;
}

}  // namespace

int LogicalDepthOf(lhsNode *ceList) {
  if (ceList == nullptr) return 0;
  bool firstLogical = ceList->inLogical != 0;
  bool outsideSeen = false;
  int depth = 0;
  for (lhsNode *ce = ceList; ce != nullptr; ce = ce->next) {
    if (ce->kind != PATTERN_CE || ce->nandDepthOut != 1) continue;
    if (!ce->inLogical) {
      outsideSeen = true;
      continue;
    }
    if (!firstLogical) {
      PrintErrorTag(Tag::RULEPSR, 1, true);
      RouterPrint(WERROR, "Logical CEs must be placed first in a rule\n");
      return -1;
    }
    if (outsideSeen) {
      PrintErrorTag(Tag::RULEPSR, 2, true);
      RouterPrint(WERROR, "Gaps may not exist between logical CEs\n");
      return -1;
    }
    ++depth;
  }
  return depth;
}

int ExpressionComplexity(const expr *list) {
  const EvaluationData &evaluation = CurrentEngine().evaluation;
  int total = 0;
  for (; list != nullptr; list = list->nextArg) {
    if (list->type == FCALL) {
      const void *function = list->value;
      if (function == evaluation.ptrAnd || function == evaluation.ptrOr || function == evaluation.ptrNot) {
        total += ExpressionComplexity(list->argList);
      } else {
        total += 1;
      }
      continue;
    }
    entityRecord *record = EntityRecord(list->type);
    if (record != nullptr && (record->flags & ENTITY_ADDS_COMPLEXITY) != 0) total += 1;
  }
  return total;
}

int RuleComplexity(lhsNode *ceList) {
  int total = 0;
  for (const lhsNode *ce = ceList; ce != nullptr; ce = ce->next) {
    total += 1 + ExpressionComplexity(ce->test);
    if (ce->kind != PATTERN_CE) continue;
    for (const lhsNode *field = ce->below; field != nullptr; field = field->next) total += FieldComplexity(field);
  }
  return total;
}

int ReadDefrule(const char *logicalName) {
  ConstructData &cm = CurrentEngine().constructs;
  RuleParseData &data = Data();
  bool checkSyntax = cm.checkSyntaxMode != 0;
  SetPPRecording(1);
  PPFlush();
  SetIndent(3);
  PPAppend("(defrule ");
  if (cm.binaryImageLoaded && !checkSyntax) {
    PrintErrorTag(Tag::BLOAD, 1, true);
    RouterPrint(WERROR, "Cannot load defrule construct with binary load in effect.\n");
    return 1;
  }

  // Debug settings of the rule a redefinition replaces are recorded by its
  // deletion, inside the name reader.
  data.deletedRuleName = nullptr;
  data.deletedHadBreak = 0;
  data.deletedWatchedActivations = 0;
  data.deletedWatchedFirings = 0;
  data.dynamicSalience = nullptr;

  token t;
  symbolHashNode *name =
      ReadConstructName(logicalName, &t, "defrule", FindRoutine, UndefineRoutine, "*", false, true, true);
  if (name == nullptr) return 1;

  lhsNode *top = nullptr;
  expr *rawActions = nullptr;
  std::vector<DisjunctWork> work;
  auto fail = [&]() -> int {
    for (DisjunctWork &w : work) ReleaseActions(w.actions);
    if (rawActions != nullptr) FreeExpression(rawActions);
    ClearParsedBindNames();
    ReleaseLhsTree(top);
    ReleaseActions(data.dynamicSalience);
    data.dynamicSalience = nullptr;
    return 1;
  };

  int error = 0;
  lhsNode *lhs = ParseRuleLhs(logicalName, &t, name->contents, &error);
  if (error) return fail();
  top = ReorderLhs(lhs, nullptr);
  if (top == nullptr) return fail();

  // The RHS is read once; each disjunct rewrites its own copy.
  PPAppend("\n   ");
  SetIndent(3);
  ClearParsedBindNames();
  ExpressionParserData &parser = CurrentEngine().expressionParser;
  int oldReturn = parser.returnContext;
  parser.returnContext = 1;
  rawActions = ParseActionGroup(logicalName, &t, true, nullptr, false);
  parser.returnContext = oldReturn;
  if (rawActions == nullptr) return fail();
  if (t.type != RPAREN) {
    ReportSyntaxError("defrule");
    return fail();
  }
  int localCount = CountParsedBindNames();
  bool hasActions = rawActions->argList != nullptr;

  std::vector<lhsNode *> disjuncts;
  if (top->kind == OR_CE) {
    for (lhsNode *d = top->below; d != nullptr; d = d->next) disjuncts.push_back(d);
  } else {
    disjuncts.push_back(top);
  }
  for (lhsNode *d : disjuncts) {
    DisjunctWork w{};
    if (!PrepareDisjunct(d->below, rawActions, &w)) return fail();
    work.push_back(w);
  }
  FreeExpression(rawActions);
  rawActions = nullptr;
  ClearParsedBindNames();

  if (checkSyntax) {
    for (DisjunctWork &w : work) ReleaseActions(w.actions);
    work.clear();
    ReleaseLhsTree(top);
    ReleaseActions(data.dynamicSalience);
    data.dynamicSalience = nullptr;
    return 0;
  }

  // Only now is anything built: every disjunct passed its checks.
  defrule *first = nullptr;
  defrule *last = nullptr;
  for (size_t i = 0; i < work.size(); ++i) {
    lhsNode *d = disjuncts[i];
    int complexity = RuleComplexity(d->below);
    if (complexity > MAXIMUM_RULE_COMPLEXITY) complexity = MAXIMUM_RULE_COMPLEXITY;
    d->below = AttachTestCEsToPatternCEs(d->below);
    joinNode *terminal = BuildJoins(work[i].logicalDepth, d->below);
    defrule *rule = MakeDisjunct(name, localCount, work[i].actions, complexity, work[i].logicalDepth, terminal);
    work[i].actions = nullptr;
    if (first == nullptr) {
      first = rule;
    } else {
      last->disjunct = rule;
    }
    last = rule;
  }
  EndJoinTrace();
  work.clear();
  ReleaseLhsTree(top);
  top = nullptr;
  // The first disjunct owns the shared salience expression.
  data.dynamicSalience = nullptr;

  // Without actions the closing parenthesis stays on the line below "=>".
  if (hasActions) {
    PPBackup();
    PPBackup();
    PPAppend(t.printForm);
  }
  PPAppend("\n");
  if (!GetConserveMode()) SetConstructPPText(&first->header, PPCopy());

  AppendRule(first);
  bool redefined = data.deletedRuleName == name;
  if (redefined && data.deletedHadBreak) SetBreak(first);
  WatchData &watch = CurrentEngine().watch;
  SetDefruleWatchActivations((redefined && data.deletedWatchedActivations) || watch.activations, first);
  SetDefruleWatchFirings((redefined && data.deletedWatchedFirings) || watch.rules, first);
  data.deletedRuleName = nullptr;
  IncrementalReset(first);
  return 0;
}
