// Variable analysis of one disjunct: which earlier occurrence each variable
// is compared with, the constraints derived for fields and variables, the
// static errors of unbound or conflicting variables, and the check of RHS
// calls against the LHS bindings.
#include "rules/analysis.h"

#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/cstrnchk.h"
#include "facts/cstrnops.h"
#include "facts/cstrnutl.h"
#include "procedural/prccode.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/reorder.h"

namespace {

// Analyzes the variables of one disjunct. AnalyzeLhs puts the CEs in an array, collects the
// variable occurrences in order and then handles CE after CE. A binding is carried forward by
// Propagate, which writes bindingSource and narrowed constraints into later nodes; a reference
// whose bindingSource is still null when its CE is reached is unbound, so the order of the CEs
// matters. Fields go through AnalyzeField, which checks terms, derives constraints and generates
// tests. CheckRhsConstraints is a second entry point that reads the constraints left on the LHS
// nodes.
bool IsVariableKind(int kind) { return kind == SF_VARIABLE || kind == MF_VARIABLE; }

// One occurrence of a variable in document order.
struct Occurrence {
  // Points into the CE list and is not owned; results of the analysis are written through it.
  lhsNode *node;
  symbolHashNode *name;
  bool multifield;
  // Set for variables inside calls, which are exempt from the check against mixing single and
  // multifield use.
  bool inExpression;
  size_t ce; // index of the CE in the disjunct
};

// Working state for a single run of AnalyzeLhs. The ce index of an occurrence refers to the ces
// vector, and occurrences stay sorted by that index, which the forward scans rely on to stop
// early.
struct Analysis {
  std::vector<lhsNode *> ces;
  std::vector<Occurrence> occurrences;
  // Records an error after which later CEs are still analyzed, so that more than one message can
  // be given.
  bool errorFlag = false;
};

// Follows next for sibling arguments and below for the arguments of nested calls, so variables at
// any depth of the expression are found.
void CollectExpressionVariables(Analysis &a, lhsNode *list, size_t ce) {
  for (; list != nullptr; list = list->next) {
    if (IsVariableKind(list->kind))
      a.occurrences.push_back(
          {list, static_cast<symbolHashNode *>(list->value), list->kind == MF_VARIABLE, true, ce});
    CollectExpressionVariables(a, list->below, ce);
  }
}

// The field comes before its own terms, so a binding precedes the references inside it. In the
// terms, below leads to the next "|" alternative and next to the next "&" term.
void CollectFieldOccurrences(Analysis &a, lhsNode *field, size_t ce) {
  if (IsVariableKind(field->kind))
    a.occurrences.push_back({field, static_cast<symbolHashNode *>(field->value), field->kind == MF_VARIABLE, false, ce});
  for (lhsNode *alternative = field->below; alternative != nullptr; alternative = alternative->below) {
    for (lhsNode *term = alternative; term != nullptr; term = term->next) {
      if (IsVariableKind(term->kind))
        a.occurrences.push_back({term, static_cast<symbolHashNode *>(term->value), term->kind == MF_VARIABLE, false, ce});
      if (term->kind == PREDICATE_CONSTRAINT || term->kind == RETURN_VALUE_CONSTRAINT)
        CollectExpressionVariables(a, term->expression, ce);
    }
  }
}

void CollectOccurrences(Analysis &a) {
  for (size_t i = 0; i < a.ces.size(); ++i) {
    lhsNode *ce = a.ces[i];
    if (ce->kind == TEST_CE) {
      CollectExpressionVariables(a, ce->expression, i);
      continue;
    }
    // The variable holding the pattern address is entered before the fields of the pattern, with
    // the CE node itself as the occurrence.
    if (ce->value != nullptr) a.occurrences.push_back({ce, static_cast<symbolHashNode *>(ce->value), false, false, i});
    for (lhsNode *field = ce->below; field != nullptr; field = field->next) {
      // A slot container is not an occurrence; the fields that can bind or refer to variables lie
      // one level further down.
      if (field->isSlotContainer) {
        for (lhsNode *inner = field->below; inner != nullptr; inner = inner->next) CollectFieldOccurrences(a, inner, i);
      } else {
        CollectFieldOccurrences(a, field, i);
      }
    }
  }
}

// Compares node addresses, not names. The result equals the size of the list when the node was not
// collected, so callers that cannot rule this out must test for it.
size_t IndexOf(const Analysis &a, const lhsNode *node) {
  for (size_t i = 0; i < a.occurrences.size(); ++i) {
    if (a.occurrences[i].node == node) return i;
  }
  return a.occurrences.size();
}

// The last CE index (inclusive) an occurrence in CE i reaches.
size_t VisibilityLimit(const Analysis &a, size_t i) {
  lhsNode *ce = a.ces[i];
  // A negated CE, or one that closes more nesting than it opened, keeps its variables to itself,
  // and the limit is then its own index.
  bool visible = (ce->kind == PATTERN_CE || ce->kind == TEST_CE) && !ce->isNegated && ce->nandDepthOut >= ce->nandDepthIn;
  if (!visible) return i;
  for (size_t k = i + 1; k < a.ces.size(); ++k) {
    // The CE that closes the group still sees the binding. With in and out depths 1/1, 2/2, 2/1,
    // 1/1, a variable of the second CE reaches the third but not the fourth, while one of the
    // first reaches the end.
    if (a.ces[k]->nandDepthOut < ce->nandDepthIn) return k;
  }
  return a.ces.size() - 1;
}

// Null stands for no restriction, so it yields the other record. The result is a record of the
// caller's own, or null when both inputs are null, and has to be released or handed to a node.
CONSTRAINT_RECORD *Intersect(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b) {
  if (a == nullptr) return b == nullptr ? nullptr : CopyConstraint(b);
  if (b == nullptr) return CopyConstraint(a);
  return IntersectConstraint(a, b);
}

CONSTRAINT_RECORD *Union(CONSTRAINT_RECORD *a, CONSTRAINT_RECORD *b) {
  // An alternative without restriction lifts the restriction of the whole union, so null wins
  // here, unlike in Intersect.
  if (a == nullptr || b == nullptr) return nullptr;
  return UnionConstraint(a, b);
}

// Hands record over to the node. The old record is released only if the node owned it, because a
// shared one still belongs to someone else; passing the record already in place is harmless.
void ReplaceConstraint(lhsNode *node, CONSTRAINT_RECORD *record) {
  if (node->ownsConstraints && node->constraints != nullptr && node->constraints != record)
    ReleaseConstraint(node->constraints);
  node->constraints = record;
  node->ownsConstraints = record != nullptr ? 1 : 0;
}

void ReportMixedVariable(symbolHashNode *name) {
  PrintErrorTag(Tag::ANALYSIS, 3, true);
  RouterPrint(WERROR, "Variable ?");
  RouterPrint(WERROR, name->contents);
  RouterPrint(WERROR, " is used as both a single and multifield variable in the LHS\n");
}

// Carries an occurrence's kind and constraint to the later occurrences of
// its name (B3-B4); from is the index of the occurrence itself.
bool Propagate(Analysis &a, size_t from, bool multifield, CONSTRAINT_RECORD *constraint, bool setSource,
               bool checkKinds) {
  // Starts behind the occurrence itself, so a binding does not reach backward or overwrite its own
  // node.
  const Occurrence &x = a.occurrences[from];
  size_t limit = VisibilityLimit(a, x.ce);
  for (size_t j = from + 1; j < a.occurrences.size(); ++j) {
    Occurrence &y = a.occurrences[j];
    // Leaving the loop is right because occurrences are sorted by CE, so those that follow lie
    // beyond the limit as well.
    if (y.ce > limit) break;
    if (y.name != x.name) continue;
    // The name turns up again as a pattern address. Recording the source lets AnalyzePattern
    // report the reuse when it gets to that CE; a multifield variable is reported right here.
    if (y.node->kind == PATTERN_CE) {
      if (setSource) {
        y.node->bindingSource = x.node;
        if (multifield) {
          ReportMixedVariable(x.name);
          return false;
        }
      }
      continue;
    }
    // Inside an expression a variable bound as $?x may be written ?x, so the kinds are compared
    // for pattern fields alone.
    if (checkKinds && !y.inExpression && y.multifield != multifield) {
      ReportMixedVariable(x.name);
      return false;
    }
    // A negated reference says the value differs from the variable, so the variable's restrictions
    // do not carry over to it.
    if (constraint != nullptr && !y.node->isNegated) ReplaceConstraint(y.node, Intersect(constraint, y.node->constraints));
    if (setSource) {
      lhsNode *current = y.node->bindingSource;
      // An earlier source gives way to the new one when the new one shares the join position or
      // the parser with the reference; otherwise the first source stays.
      if (current == nullptr || x.node->joinPosition == y.node->joinPosition || x.node->parser == y.node->parser)
        y.node->bindingSource = x.node;
    }
  }
  return true;
}

// Prints nothing when there is neither a slot nor a positive position, as for a test CE, which
// passes null and 0.
void PrintLocation(symbolHashNode *slot, int fieldPosition) {
  if (slot != nullptr) {
    RouterPrint(WERROR, " slot ");
    RouterPrint(WERROR, slot->contents);
  } else if (fieldPosition > 0) {
    RouterPrint(WERROR, " field #");
    RouterPrint(WERROR, IntegerText(fieldPosition));
  }
}

void PrintLhsCall(const lhsNode *call) {
  // Works on a copy with next cut off, so that the call is printed without its siblings and the
  // real list stays untouched.
  lhsNode copy = *call;
  copy.next = nullptr;
  expr *e = LhsNodesToCall(&copy);
  PrintExpression(WERROR, e);
  FreeExpression(e);
}

void ReportUnbound(symbolHashNode *name, const lhsNode *expression, int ceNumber, symbolHashNode *slot,
                   int fieldPosition) {
  PrintErrorTag(Tag::ANALYSIS, 4, true);
  RouterPrint(WERROR, "Variable ?");
  RouterPrint(WERROR, name->contents);
  RouterPrint(WERROR, " ");
  // A null expression means the variable stands directly in a field, so the message leaves out the
  // part about the expression.
  if (expression != nullptr) {
    RouterPrint(WERROR, "found in the expression ");
    PrintLhsCall(expression);
    RouterPrint(WERROR, "\n");
  }
  RouterPrint(WERROR, "was referenced in CE #");
  RouterPrint(WERROR, IntegerText(ceNumber));
  PrintLocation(slot, fieldPosition);
  RouterPrint(WERROR, " before being defined.\n");
}

// Checks the variables of a call converted to lhsNodes: every one bound,
// and (static) argument restrictions compatible with the binding.
bool CheckExpression(const lhsNode *top, const lhsNode *call, int ceNumber, symbolHashNode *slot, int fieldPosition) {
  for (const lhsNode *node = call; node != nullptr; node = node->next) {
    if (IsVariableKind(node->kind)) {
      // Depends on Propagate having run for the earlier bindings; a null source here means that
      // none of them reaches this CE.
      if (node->bindingSource == nullptr) {
        ReportUnbound(static_cast<symbolHashNode *>(node->value), top, ceNumber, slot, fieldPosition);
        return false;
      }
    }
    if (node->kind == FCALL) {
      int position = 1;
      for (const lhsNode *argument = node->below; argument != nullptr; argument = argument->next, ++position) {
        // Skipped arguments still advance position, since continue runs the loop's increment, so
        // the number in the message matches the real argument.
        if (argument->kind != SF_VARIABLE || argument->bindingSource == nullptr || !GetStaticConstraintChecking())
          continue;
        CONSTRAINT_RECORD *own = ConstraintFromArgumentCode(
            ArgumentRestriction(static_cast<FunctionDefinition *>(node->value), position));
        // If the binding allows only symbols and the function wants a number at this position, the
        // intersection is empty and the call could not succeed.
        CONSTRAINT_RECORD *both = Intersect(own, argument->bindingSource->constraints);
        bool empty = ConstraintAllowsNothing(both);
        ReleaseConstraint(own);
        if (both != nullptr) ReleaseConstraint(both);
        if (empty) {
          PrintErrorTag(Tag::RULECSTR, 2, true);
          RouterPrint(WERROR, "Previous variable bindings of ?");
          RouterPrint(WERROR, static_cast<symbolHashNode *>(argument->value)->contents);
          RouterPrint(WERROR, " caused the type restrictions");
          RouterPrint(WERROR, "\nfor argument #");
          RouterPrint(WERROR, IntegerText(position));
          RouterPrint(WERROR, " of the expression ");
          PrintLhsCall(node);
          RouterPrint(WERROR, "\n");
          RouterPrint(WERROR, "found in CE #");
          RouterPrint(WERROR, IntegerText(ceNumber));
          PrintLocation(slot, fieldPosition);
          RouterPrint(WERROR, " to be violated.\n");
          return false;
        }
      }
    }
    // top is handed down unchanged, so an unbound variable deep in a nested call is reported with
    // the whole expression.
    if (!CheckExpression(top, node->below, ceNumber, slot, fieldPosition)) return false;
  }
  return true;
}

// The variables of an expression carried to later CEs (their constraints
// only).
bool PropagateExpression(Analysis &a, const lhsNode *list) {
  for (; list != nullptr; list = list->next) {
    if (IsVariableKind(list->kind)) {
      size_t index = IndexOf(a, list);
      bool multifield = list->bindingSource != nullptr ? list->bindingSource->kind == MF_VARIABLE
                                                       : list->kind == MF_VARIABLE;
      // Both flags are off: an expression can narrow a variable for later CEs but does not become
      // its binding source, and kinds are not compared.
      if (index < a.occurrences.size() && !Propagate(a, index, multifield, list->constraints, false, false))
        return false;
    }
    if (!PropagateExpression(a, list->below)) return false;
  }
  return true;
}

// Messages use the number stored on the CE, which need not match its index in the array.
int CeNumberOf(const Analysis &a, size_t ce) { return static_cast<int>(a.ces[ce]->ceNumber); }

// A bound that is missing or not an INTEGER counts as open.
bool IsFinite(const expr *bound) { return bound != nullptr && bound->type == INTEGER; }

// Step C on one field of a pattern.
bool AnalyzeField(Analysis &a, size_t ce, lhsNode *field, lhsNode *container, lhsNode *pattern) {
  int ceNumber = CeNumberOf(a, ce);
  // References before definition, literal checks, and the constraints that
  // : and = expressions put on their variables carried forward.
  for (lhsNode *alternative = field->below; alternative != nullptr; alternative = alternative->below) {
    for (lhsNode *term = alternative; term != nullptr; term = term->next) {
      // References to the variable that the field itself binds pass, because AnalyzeBinding has
      // already given them their source before calling this method.
      if (IsVariableKind(term->kind) && term->bindingSource == nullptr) {
        ReportUnbound(static_cast<symbolHashNode *>(term->value), nullptr, ceNumber, field->slotName,
                      field->fieldPosition);
        return false;
      }
      if (term->kind == PREDICATE_CONSTRAINT || term->kind == RETURN_VALUE_CONSTRAINT) {
        if (!CheckExpression(term->expression, term->expression, ceNumber, field->slotName, field->fieldPosition))
          return false;
        if (!PropagateExpression(a, term->expression)) return false;
      }
      // This needs the field's constraints as they were before DeriveFieldConstraints replaces
      // them with the result derived from the literals themselves.
      if (IsConstantType(term->kind) && GetStaticConstraintChecking() && field->constraints != nullptr) {
        int violation = CheckValueAgainstConstraint(term->kind, term->value, field->constraints);
        if (violation != NO_VIOLATION) {
          ReportConstraintViolation("A literal restriction value", nullptr, false, ceNumber,
                                    field->slotName == nullptr ? nullptr : field->slotName->contents,
                                    field->fieldPosition, violation, field->constraints, true);
          return false;
        }
      }
    }
  }
  // C3.
  if (DeriveFieldConstraints(field, container, pattern) != 0) return false;
  // C4: the slot's cardinality once its last field is known.
  if (container != nullptr && field->next == nullptr) {
    long minimum = 0;
    long maximum = 0;
    bool unbounded = false;
    for (lhsNode *f = container->below; f != nullptr; f = f->next) {
      // A single field counts for exactly one value. For (a ?x $?r) with $?r limited to 0 to 3
      // values, the slot needs 2 to 5; if $?r has no upper bound, the maximum stays open.
      if (f->kind != MF_VARIABLE && f->kind != MF_WILDCARD) {
        ++minimum;
        ++maximum;
        continue;
      }
      CONSTRAINT_RECORD *c = f->constraints;
      if (c != nullptr && IsFinite(c->cardinalityMin)) minimum += ValueToInteger(c->cardinalityMin->value);
      if (c == nullptr || !IsFinite(c->cardinalityMax)) {
        unbounded = true;
      } else {
        maximum += ValueToInteger(c->cardinalityMax->value);
      }
    }
    CONSTRAINT_RECORD *counts = NewConstraint();
    counts->allowsMultifield = 1;
    // The new record comes with bounds of its own, which must be freed before being replaced. When
    // the count is unbounded, the maximum it came with is kept.
    FreeExpression(counts->cardinalityMin);
    counts->cardinalityMin = NewExpression(INTEGER, InternInteger(static_cast<int32_t>(minimum)));
    if (!unbounded) {
      FreeExpression(counts->cardinalityMax);
      counts->cardinalityMax = NewExpression(INTEGER, InternInteger(static_cast<int32_t>(maximum)));
    }
    CONSTRAINT_RECORD *result = Intersect(counts, container->constraints);
    ReleaseConstraint(counts);
    // The narrowed record stays on the container even when static checking is off; the setting
    // governs only the error below.
    ReplaceConstraint(container, result);
    // The bounds are compared as well, since a minimum above the maximum, such as 3 against 2,
    // leaves no possible length.
    bool empty = ConstraintAllowsNothing(result) ||
                 (IsFinite(result->cardinalityMin) && IsFinite(result->cardinalityMax) &&
                  ValueToInteger(result->cardinalityMin->value) > ValueToInteger(result->cardinalityMax->value));
    if (empty && GetStaticConstraintChecking()) {
      ReportConstraintViolation("The group of restrictions", nullptr, false, ceNumber,
                                container->slotName == nullptr ? nullptr : container->slotName->contents,
                                container->fieldPosition, CARDINALITY_VIOLATION, container->constraints, true);
      return false;
    }
  }
  // C5.
  GenerateFieldTests(field, pattern);
  return true;
}

// Whether node lies in the alternatives below a field (terms and the nodes
// of their expressions).
bool IsBelowExpression(const lhsNode *list, const lhsNode *node) {
  for (; list != nullptr; list = list->next) {
    if (list == node || IsBelowExpression(list->below, node)) return true;
  }
  return false;
}

// Tells references inside the field from those in other fields of the same CE, by walking
// alternatives, their terms and the expressions of those terms.
bool IsBelow(const lhsNode *alternatives, const lhsNode *node) {
  for (const lhsNode *alternative = alternatives; alternative != nullptr; alternative = alternative->below) {
    for (const lhsNode *term = alternative; term != nullptr; term = term->next) {
      if (term == node || IsBelowExpression(term->expression, node)) return true;
    }
  }
  return false;
}

// Step B on a binding occurrence, then C on its field.
bool AnalyzeBinding(Analysis &a, size_t ce, lhsNode *field, lhsNode *container, lhsNode *pattern) {
  // Gives the references inside the field their source, analyzes the field and then carries the
  // result to later occurrences. A pattern address has no field to analyze and skips the middle
  // part.
  size_t index = IndexOf(a, field);
  bool multifield = field->kind == MF_VARIABLE;
  if (field->kind == PATTERN_CE) {
    CONSTRAINT_RECORD *address = NewConstraint();
    // With allowsAny cleared, the two address flags set next are what the variable may hold.
    address->allowsAny = 0;
    address->allowsFactAddress = 1;
    address->allowsInstanceAddress = 1;
    ReplaceConstraint(field, address);
    multifield = false;
  } else {
    // B2: the other terms of its own field first, including the variables
    // of its own : and = expressions.
    for (size_t j = index + 1; j < a.occurrences.size() && a.occurrences[j].ce == ce; ++j) {
      Occurrence &y = a.occurrences[j];
      // Only references below this field are served here. In (a ?x ?x) the second ?x lies outside
      // the first field and is reached by Propagate at the end.
      if (y.name != a.occurrences[index].name || !IsBelow(field->below, y.node)) continue;
      if (field->constraints != nullptr && !y.node->isNegated)
        ReplaceConstraint(y.node, Intersect(field->constraints, y.node->constraints));
      if (y.node->bindingSource == nullptr) y.node->bindingSource = field;
    }
    // Must come before Propagate, because it replaces the field's constraints and later
    // occurrences should receive the narrowed ones.
    if (!AnalyzeField(a, ce, field, container, pattern)) return false;
  }
  return Propagate(a, index, multifield, field->constraints, true, true);
}

bool AnalyzePattern(Analysis &a, size_t ce) {
  lhsNode *pattern = a.ces[ce];
  if (pattern->value != nullptr) {
    lhsNode *source = pattern->bindingSource;
    // A source set already means an earlier binding of the same name reaches this CE, so the name
    // cannot be given to the pattern address. The kind of the source selects the message.
    if (source != nullptr) {
      if (source->kind == PATTERN_CE) {
        PrintErrorTag(Tag::ANALYSIS, 1, true);
        RouterPrint(WERROR, "Duplicate pattern-address ?");
        RouterPrint(WERROR, static_cast<symbolHashNode *>(pattern->value)->contents);
        RouterPrint(WERROR, " found in CE #");
        RouterPrint(WERROR, IntegerText(CeNumberOf(a, ce)));
        RouterPrint(WERROR, ".\n");
      } else {
        PrintErrorTag(Tag::ANALYSIS, 2, true);
        RouterPrint(WERROR, "Pattern-address ?");
        RouterPrint(WERROR, static_cast<symbolHashNode *>(pattern->value)->contents);
        RouterPrint(WERROR, " used in CE #");
        RouterPrint(WERROR, IntegerText(CeNumberOf(a, ce)));
        RouterPrint(WERROR, " was previously bound within a pattern CE.\n");
      }
      // Returning true lets AnalyzeLhs go on with the next CE, while the flag still makes the
      // final result an error. The rest of this pattern is skipped.
      a.errorFlag = true;
      return true;
    }
    if (!AnalyzeBinding(a, ce, pattern, nullptr, pattern)) return false;
  }
  for (lhsNode *field = pattern->below; field != nullptr; field = field->next) {
    if (field->isSlotContainer) {
      for (lhsNode *inner = field->below; inner != nullptr; inner = inner->next) {
        // Fields that introduce a variable take the longer path, which ends up analyzing the field
        // as well; the container is passed so that the slot's cardinality can be computed.
        bool ok = inner->bindsVariable ? AnalyzeBinding(a, ce, inner, field, pattern)
                                       : AnalyzeField(a, ce, inner, field, pattern);
        if (!ok) return false;
      }
      // A slot without fields does not pass through AnalyzeField, so its tests are generated here.
      if (field->below == nullptr) GenerateFieldTests(field, pattern);
      continue;
    }
    bool ok = field->bindsVariable ? AnalyzeBinding(a, ce, field, nullptr, pattern)
                                   : AnalyzeField(a, ce, field, nullptr, pattern);
    if (!ok) return false;
  }
  return true;
}

// Walks the call and the nodes it was converted from in step, so both must have the same shape.
// The parser of the binding's pattern rewrites the reference into its own form of access; without
// such a hook the node stays as it is.
void ReplaceTestVariables(expr *e, const lhsNode *n) {
  for (; e != nullptr && n != nullptr; e = e->nextArg, n = n->next) {
    if (IsVariableKind(n->kind) && n->bindingSource != nullptr) {
      lhsNode *source = n->bindingSource;
      if (source->parser != nullptr && source->parser->joinVariableReplace != nullptr)
        source->parser->joinVariableReplace(e, source);
      continue;
    }
    ReplaceTestVariables(e->argList, n->below);
  }
}

// Returns 1 at the first global that fails to resolve. With no resolver installed, globals are
// left unchanged and the result is 0.
int ResolveTestGlobals(expr *e) {
  for (; e != nullptr; e = e->nextArg) {
    if (e->type == GBL_VARIABLE || e->type == MF_GBL_VARIABLE) {
      auto resolver = CurrentEngine().procedurePrimitives.resolveGlobalReference;
      if (resolver != nullptr && !resolver(e)) return 1;
    }
    if (ResolveTestGlobals(e->argList) != 0) return 1;
  }
  return 0;
}

bool AnalyzeTest(Analysis &a, size_t ce) {
  lhsNode *test = a.ces[ce];
  for (lhsNode *call = test->expression; call != nullptr; call = call->next) {
    if (!CheckExpression(call, call, CeNumberOf(a, ce), nullptr, 0)) return false;
  }
  // Comes after the check, so constraints are carried forward only from a test whose variables are
  // all bound.
  if (!PropagateExpression(a, test->expression)) return false;
  expr *e = LhsNodesToCall(test->expression);
  ReplaceTestVariables(e, test->expression);
  if (ResolveTestGlobals(e) != 0) {
    FreeExpression(e);
    return false;
  }
  // The previous test is freed only once the new one is complete; a failure above leaves it in
  // place.
  if (test->test != nullptr) FreeExpression(test->test);
  test->test = e;
  return true;
}

} // namespace

// Returns 0 on success and 1 on an error. Occurrences are collected for the whole list before the
// first CE is analyzed, because handling one CE writes into the nodes of later ones. A false
// result stops the run at once, whereas errorFlag takes effect at the end.
int AnalyzeLhs(lhsNode *ceList) {
  Analysis a;
  for (lhsNode *ce = ceList; ce != nullptr; ce = ce->next) a.ces.push_back(ce);
  CollectOccurrences(a);
  for (size_t i = 0; i < a.ces.size(); ++i) {
    bool ok = a.ces[i]->kind == TEST_CE ? AnalyzeTest(a, i) : AnalyzePattern(a, i);
    if (!ok) return 1;
  }
  return a.errorFlag ? 1 : 0;
}

// Intersects the terms of each alternative with the field's existing constraint and unites the
// alternatives. For red|3 in a field that takes symbols and integers, the result covers red and 3.
// A field without alternatives keeps its constraint. Returns 1 on a conflict when static checking
// is on.
int DeriveFieldConstraints(lhsNode *field, lhsNode *, lhsNode *pattern) {
  if (field->below == nullptr) return 0;
  CONSTRAINT_RECORD *result = nullptr;
  bool first = true;
  for (lhsNode *alternative = field->below; alternative != nullptr; alternative = alternative->below) {
    CONSTRAINT_RECORD *c = nullptr;
    auto meet = [&](CONSTRAINT_RECORD *term, bool owned) {
      // The new intersection is computed before the old one is released. owned marks temporary
      // records; a variable's or field's constraint belongs to its node and must survive.
      CONSTRAINT_RECORD *next = Intersect(c, term);
      if (c != nullptr) ReleaseConstraint(c);
      if (owned && term != nullptr) ReleaseConstraint(term);
      c = next;
    };
    for (lhsNode *term = alternative; term != nullptr; term = term->next) {
      // Negated terms take no part in the intersection; negated constants are subtracted in the
      // second pass, once the positive limits are known.
      if (term->isNegated) continue;
      if (IsConstantType(term->kind)) {
        expr constant{static_cast<int16_t>(term->kind), term->value, nullptr, nullptr};
        meet(ConstraintFromExpression(&constant), true);
      } else if (IsVariableKind(term->kind)) {
        meet(term->constraints, false);
      } else if (term->kind == RETURN_VALUE_CONSTRAINT && term->expression != nullptr &&
                 term->expression->kind == FCALL) {
        meet(ConstraintFromReturnType(static_cast<FunctionDefinition *>(term->expression->value)), true);
      }
    }
    meet(field->constraints, false);
    // Null would mean unrestricted, but removing a constant needs a real record to work on.
    if (c == nullptr) c = NewConstraint();
    for (lhsNode *term = alternative; term != nullptr; term = term->next) {
      if (term->isNegated && IsConstantType(term->kind)) RemoveConstantFromConstraint(term->kind, term->value, c);
    }
    // A flag is used instead of testing result for null, since null from Union would mean
    // unrestricted and not that no alternative has been seen.
    if (first) {
      result = c;
      first = false;
    } else {
      CONSTRAINT_RECORD *joined = Union(result, c);
      if (result != nullptr) ReleaseConstraint(result);
      ReleaseConstraint(c);
      result = joined;
    }
  }
  // The field takes over the result even if it allows nothing, so with static checking off the
  // analysis continues with that record.
  ReplaceConstraint(field, result);
  if (result != nullptr && ConstraintAllowsNothing(result) && GetStaticConstraintChecking()) {
    PrintErrorTag(Tag::RULECSTR, 1, true);
    if (IsVariableKind(field->kind)) {
      RouterPrint(WERROR, "Variable ?");
      RouterPrint(WERROR, static_cast<symbolHashNode *>(field->value)->contents);
      RouterPrint(WERROR, " in CE #");
    } else {
      RouterPrint(WERROR, "Pattern #");
    }
    RouterPrint(WERROR, IntegerText(static_cast<int>(pattern->ceNumber)));
    if (field->slotName != nullptr) {
      RouterPrint(WERROR, " slot ");
      RouterPrint(WERROR, field->slotName->contents);
    } else {
      RouterPrint(WERROR, " field #");
      RouterPrint(WERROR, IntegerText(field->fieldPosition));
    }
    RouterPrint(WERROR, "\nhas constraint conflicts which make the pattern unmatchable.\n");
    return 1;
  }
  return 0;
}

namespace {

// The last binding of a name among the top-level positive patterns.
lhsNode *RhsBinding(lhsNode *ceList, symbolHashNode *name) {
  // Keeps scanning after a match, so the last binding wins; the result is null when the name has
  // none.
  lhsNode *found = nullptr;
  for (lhsNode *ce = ceList; ce != nullptr; ce = ce->next) {
    // Variables of negated or nested CEs are not taken as bindings for the RHS, so they put no
    // restriction on its calls.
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

// Checks the variable arguments of each call and then recurses into its arguments, stopping at the
// first violation. A variable without a usable constraint is passed over.
bool CheckRhsCall(expr *actions, lhsNode *ceList) {
  for (expr *node = actions; node != nullptr; node = node->nextArg) {
    if (node->type == FCALL) {
      int position = 1;
      for (expr *argument = node->argList; argument != nullptr; argument = argument->nextArg, ++position) {
        if (argument->type != SF_VARIABLE) continue;
        auto *name = static_cast<symbolHashNode *>(argument->value);
        lhsNode *binding = RhsBinding(ceList, name);
        CONSTRAINT_RECORD *c = nullptr;
        if (binding != nullptr) {
          // A multifield binding is reduced to the fact that the value is a multifield; the limits
          // on its contents are not used.
          if (binding->kind == MF_VARIABLE) {
            c = NewConstraint();
            c->allowsMultifield = 1;
            c->allowsSingleField = 0;
          } else if (binding->constraints != nullptr) {
            c = CopyConstraint(binding->constraints);
          }
        }
        // After a bind on the RHS the variable may hold either value, so the constraints are
        // united. BindParse records a null constraint, which makes the union null and skips the
        // check for that variable.
        if (c != nullptr && ParsedBindNamePosition(name) != 0) {
          auto *bound = static_cast<CONSTRAINT_RECORD *>(ParsedBindNameConstraints(name));
          CONSTRAINT_RECORD *joined = Union(c, bound);
          ReleaseConstraint(c);
          c = joined;
        }
        if (c == nullptr) continue;
        CONSTRAINT_RECORD *own = ConstraintFromArgumentCode(ArgumentRestriction(FunctionOf(node), position));
        CONSTRAINT_RECORD *both = Intersect(c, own);
        bool empty = ConstraintAllowsNothing(both);
        ReleaseConstraint(c);
        ReleaseConstraint(own);
        ReleaseConstraint(both);
        if (empty) {
          PrintErrorTag(Tag::RULECSTR, 3, true);
          RouterPrint(WERROR, "Previous variable bindings of ?");
          RouterPrint(WERROR, name->contents);
          RouterPrint(WERROR, " caused the type restrictions");
          RouterPrint(WERROR, "\nfor argument #");
          RouterPrint(WERROR, IntegerText(position));
          RouterPrint(WERROR, " of the expression ");
          expr *next = node->nextArg;
          // The call is cut from its siblings while it is printed and linked again right after;
          // leaving the link cut would drop the actions that follow.
          node->nextArg = nullptr;
          PrintExpression(WERROR, node);
          node->nextArg = next;
          RouterPrint(WERROR, "\nfound in the rule's RHS to be violated.\n");
          return false;
        }
      }
    }
    if (!CheckRhsCall(node->argList, ceList)) return false;
  }
  return true;
}

} // namespace

// Has to run after AnalyzeLhs, whose narrowed constraints it reads from the nodes, and while the
// names bound on the RHS are still recorded. Returns 1 on a violation and 0 otherwise, including
// when static checking is off.
int CheckRhsConstraints(expr *actions, lhsNode *ceList) {
  if (!GetStaticConstraintChecking()) return 0;
  return CheckRhsCall(actions, ceList) ? 0 : 1;
}
