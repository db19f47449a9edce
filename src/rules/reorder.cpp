// LHS nodes (allocation, copies, conversion to and from expressions) and the
// rewriting of a parsed LHS into disjuncts of pattern and test CEs.
#include "rules/reorder.h"

#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/cstrnutl.h"
#include "rules/pattern.h"

// ---------------------------------------------------------------------------
// Nodes

lhsNode *GetLhsNode() {
  auto *node = PoolGetRecord<lhsNode>();
  node->kind = LHS_UNSET;
  node->value = nullptr;
  node->isNegated = 0;
  node->inLogical = 0;
  node->isSlotContainer = 0;
  node->bindsVariable = 0;
  node->ownsConstraints = 0;
  // New nodes count as user-written; MarkNotUserCE clears this for generated patterns so that
  // ReorderLhs leaves them out of the CE numbering.
  node->isUserCE = 1;
  node->ceNumber = 0;
  node->mark = 0;
  node->inMultifieldSlot = 0;
  node->mfBefore = 0;
  node->mfAfter = 0;
  node->sfBefore = 0;
  node->sfAfter = 0;
  node->constraints = nullptr;
  node->bindingSource = nullptr;
  node->parser = nullptr;
  node->joinPosition = -1;
  node->fieldPosition = -1;
  node->slotName = nullptr;
  node->slotPosition = -1;
  // Depth 1 is the outermost level. RaiseDepths adds one per enclosing not group, and
  // AssignPositions starts its recursion at 1.
  node->nandDepthIn = 1;
  node->nandDepthOut = 1;
  node->test = nullptr;
  node->expression = nullptr;
  node->parserData = nullptr;
  node->next = nullptr;
  node->below = nullptr;
  return node;
}

namespace {

// Frees the parts a node owns, but not its links.
void ReleaseNodeParts(lhsNode *node) {
  if (node->test != nullptr) FreeExpression(node->test);
  node->test = nullptr;
  // Borrowed constraints are only dropped; the flag decides whether this node frees them.
  if (node->ownsConstraints && node->constraints != nullptr) ReleaseConstraint(node->constraints);
  node->constraints = nullptr;
  node->ownsConstraints = 0;
  // The data's layout belongs to the pattern language, so only its own callback can free it. The
  // parser pointer must therefore still be set when a node is released.
  if (node->parserData != nullptr && node->parser != nullptr && node->parser->releaseParserData != nullptr)
    node->parser->releaseParserData(node->parserData);
  node->parserData = nullptr;
  ReleaseLhsTree(node->expression);
  node->expression = nullptr;
}

} // namespace

// Does not follow next or below: the caller must have moved or released those first, or they are
// lost.
void ReturnLhsNode(lhsNode *node) {
  if (node == nullptr) return;
  ReleaseNodeParts(node);
  PoolReturnRecord(node);
}

// Releases the following siblings as well as the subtree. To drop one member of a list, cut its
// next link first, as DistributeOr and CommonRules do.
void ReleaseLhsTree(lhsNode *tree) {
  while (tree != nullptr) {
    lhsNode *next = tree->next;
    ReleaseLhsTree(tree->below);
    ReturnLhsNode(tree);
    tree = next;
  }
}

// Copies the record wholesale, then replaces each owned pointer with a deep copy so that the two
// nodes can be released independently. The copy is detached: it has no sibling and no binding
// source.
lhsNode *CopyLhsNode(const lhsNode *node) {
  if (node == nullptr) return nullptr;
  lhsNode *copy = GetLhsNode();
  *copy = *node;
  copy->next = nullptr;
  copy->bindingSource = nullptr;
  copy->test = CopyExpression(node->test);
  if (node->constraints != nullptr) {
    copy->constraints = CopyConstraint(node->constraints);
    // The copy owns its duplicate even where the original merely borrowed its constraints.
    copy->ownsConstraints = 1;
  }
  // Cleared first because the wholesale copy left the original's pointer here; a language without
  // a copy callback gives the copy no data instead of a shared pointer.
  copy->parserData = nullptr;
  if (node->parserData != nullptr && node->parser != nullptr && node->parser->copyParserData != nullptr)
    copy->parserData = node->parser->copyParserData(node->parserData);
  copy->expression = CopyLhsTree(node->expression);
  copy->below = CopyLhsTree(node->below);
  return copy;
}

lhsNode *CopyLhsTree(const lhsNode *tree) {
  lhsNode *head = nullptr;
  lhsNode **tail = &head;
  for (; tree != nullptr; tree = tree->next) {
    *tail = CopyLhsNode(tree);
    tail = &(*tail)->next;
  }
  return head;
}

// Mirrors the expression's shape: nextArg becomes next and argList becomes below. Variables that
// are direct arguments of a function call also get constraints derived from what the function
// accepts at that position.
lhsNode *CallToLhsNodes(const expr *expression) {
  lhsNode *head = nullptr;
  lhsNode **tail = &head;
  for (; expression != nullptr; expression = expression->nextArg) {
    lhsNode *node = GetLhsNode();
    node->kind = expression->type;
    node->value = expression->value;
    node->below = CallToLhsNodes(expression->argList);
    if (expression->type == FCALL) {
      int position = 1;
      // Positions count from 1 and advance over non-variable arguments too, so in (f 3 ?x) the
      // variable is checked against the restriction for argument 2.
      for (lhsNode *argument = node->below; argument != nullptr; argument = argument->next, ++position) {
        if (argument->kind != SF_VARIABLE) continue;
        argument->constraints = ConstraintFromArgumentCode(ArgumentRestriction(FunctionOf(expression), position));
        argument->ownsConstraints = 1;
      }
    }
    *tail = node;
    tail = &node->next;
  }
  return head;
}

// Inverse of CallToLhsNodes for type, value and shape only; constraints and the other node fields
// are not carried over. The tree itself is left untouched.
expr *LhsNodesToCall(const lhsNode *tree) {
  expr *head = nullptr;
  expr **tail = &head;
  for (; tree != nullptr; tree = tree->next) {
    expr *node = NewExpression(static_cast<int>(tree->kind), tree->value);
    node->argList = LhsNodesToCall(tree->below);
    *tail = node;
    tail = &node->nextArg;
  }
  return head;
}

// ---------------------------------------------------------------------------
// Counting the disjuncts before the rewriting

namespace {

// What the rewriting makes of one CE: `disjuncts` alternatives at its own
// level, and `negated` alternatives that or CEs inside its not groups split
// into, summed over those disjuncts.  Both stop growing just past the
// limit, so the products below stay small.
struct Alternatives {
  // One disjunct and no negated alternatives is the neutral start for the products taken over the
  // members of an and.
  unsigned long disjuncts = 1;
  unsigned long negated = 0;
};

// Any value over the limit becomes limit + 1, which still reads as "too many": with a limit of
// 100, 60 + 60 gives 101.
unsigned long Capped(unsigned long value, unsigned long limit) { return value > limit ? limit + 1 : value; }

Alternatives CountAlternatives(const lhsNode *ce, unsigned long limit) {
  Alternatives result;
  if (ce->kind == OR_CE) {
    // An or adds up its members, so the sum has to start from 0 instead of the default 1.
    result.disjuncts = 0;
    for (const lhsNode *member = ce->below; member != nullptr; member = member->next) {
      Alternatives m = CountAlternatives(member, limit);
      result.disjuncts = Capped(result.disjuncts + m.disjuncts, limit);
      result.negated = Capped(result.negated + m.negated, limit);
    }
  } else if (ce->kind == AND_CE) {
    // Every disjunct of the and holds one alternative of each member.
    for (const lhsNode *member = ce->below; member != nullptr; member = member->next) {
      Alternatives m = CountAlternatives(member, limit);
      // Must be computed before disjuncts is updated, since it needs the count for the earlier
      // members alone. For (or A B) followed by (not (or C D)), the second step gives 0 * 1 + 2 *
      // 2 = 4 negated alternatives over 2 disjuncts.
      result.negated = Capped(result.negated * m.disjuncts + m.negated * result.disjuncts, limit);
      result.disjuncts = Capped(result.disjuncts * m.disjuncts, limit);
    }
  } else if (ce->kind == NOT_CE && ce->below != nullptr) {
    // (not (or A B)) becomes (and (not A) (not B)): one disjunct here, and
    // one negated CE per alternative of the group when it splits.
    Alternatives inner = CountAlternatives(ce->below, limit);
    // A group with a single alternative does not split, so it adds nothing of its own; only what
    // its inner nots contributed is passed up.
    unsigned long split = inner.disjuncts > 1 ? inner.disjuncts : 0;
    result.negated = Capped(split + inner.negated, limit);
  }
  return result;
}

} // namespace

// Treats the top-level list as an implicit and, then adds both counts: (or A B) (not (or C D))
// yields 2 + 4 = 6. An empty LHS yields 1, and a result of limit + 1 means the limit was exceeded.
unsigned long CountLhsDisjuncts(const lhsNode *lhs, unsigned long limit) {
  Alternatives total;
  for (const lhsNode *ce = lhs; ce != nullptr; ce = ce->next) {
    Alternatives m = CountAlternatives(ce, limit);
    total.negated = Capped(total.negated * m.disjuncts + m.negated * total.disjuncts, limit);
    total.disjuncts = Capped(total.disjuncts * m.disjuncts, limit);
  }
  return Capped(total.disjuncts + total.negated, limit);
}

// ---------------------------------------------------------------------------
// Initial patterns

namespace {

void MarkNotUserCE(lhsNode *tree, patternParser *parser) {
  for (; tree != nullptr; tree = tree->next) {
    tree->isUserCE = 0;
    tree->parser = parser;
    MarkNotUserCE(tree->below, parser);
  }
}

} // namespace

// Picks the first language able to supply an initial pattern: the one given, then "facts", then
// the registered list in order. Returns null when none can, after a system error, or when the
// chosen language's callback returns null; callers must check.
lhsNode *BuildInitialPatternCE(patternParser *parser) {
  if (parser == nullptr || parser->initialPattern == nullptr) {
    parser = LookupPatternParser("facts");
    if (parser == nullptr || parser->initialPattern == nullptr) {
      parser = nullptr;
      for (patternParser *p = PatternParserList(); p != nullptr; p = p->next) {
        if (p->initialPattern != nullptr) {
          parser = p;
          break;
        }
      }
    }
  }
  if (parser == nullptr) {
    ReportSystemError(Tag::REORDER, 2);
    return nullptr;
  }
  lhsNode *fields = parser->initialPattern();
  if (fields == nullptr) return nullptr;
  lhsNode *ce = GetLhsNode();
  ce->kind = PATTERN_CE;
  ce->below = fields;
  MarkNotUserCE(ce, parser);
  return ce;
}

// ---------------------------------------------------------------------------
// Reordering

namespace {

bool IsGroup(const lhsNode *node) { return node->kind == AND_CE || node->kind == OR_CE || node->kind == NOT_CE; }

// Moves the contents of source (everything but its next link) into target
// and frees the source shell; target's old members must already be gone.
void TakeContents(lhsNode *target, lhsNode *source) {
  // The structure copy below overwrites the link, so it is saved here; keeping it lets the target
  // stay in its parent's list at the same address.
  lhsNode *next = target->next;
  ReleaseNodeParts(target);
  *target = *source;
  target->next = next;
  // Only the bare record goes back to the pool. ReturnLhsNode would free the parts that the target
  // has just taken over.
  PoolReturnRecord(source);
}

lhsNode *LastNode(lhsNode *list) {
  while (list != nullptr && list->next != nullptr) list = list->next;
  return list;
}

// and containing an or: an or of copies of the and, one per alternative.
bool DistributeOr(lhsNode *node) {
  // Expands the first or only: (and A (or B C) D) becomes (or (and A B D) (and A C D)). Further
  // ors are copied into each new and, where Sweep finds them when it descends. The node is
  // rewritten in place, so links to it stay valid.
  if (node->kind != AND_CE) return false;
  int position = 0;
  lhsNode *orMember = node->below;
  while (orMember != nullptr && orMember->kind != OR_CE) {
    orMember = orMember->next;
    ++position;
  }
  if (orMember == nullptr) return false;
  lhsNode *copies = nullptr;
  lhsNode **tail = &copies;
  for (lhsNode *alternative = orMember->below; alternative != nullptr; alternative = alternative->next) {
    lhsNode *copy = CopyLhsNode(node);
    // The copy has the same member order as the original, so stepping `position` links reaches its
    // copy of the or, which is then swapped for one alternative.
    lhsNode **slot = &copy->below;
    for (int i = 0; i < position; ++i) slot = &(*slot)->next;
    lhsNode *replaced = *slot;
    lhsNode *replacement = CopyLhsNode(alternative);
    replacement->next = replaced->next;
    // Without this cut, releasing the replaced or would also free the members after it, which now
    // follow the replacement.
    replaced->next = nullptr;
    ReleaseLhsTree(replaced);
    *slot = replacement;
    *tail = copy;
    tail = &copy->next;
  }
  ReleaseLhsTree(node->below);
  node->below = copies;
  node->kind = OR_CE;
  return true;
}

// (not (or A B ...)) -> (and (not A) (not B) ...).
bool NegateOr(lhsNode *node) {
  if (node->kind != NOT_CE || node->below == nullptr || node->below->kind != OR_CE) return false;
  lhsNode *orNode = node->below;
  lhsNode *members = orNode->below;
  // The or is emptied before its release because its members are moved, not copied, under the new
  // nots.
  orNode->below = nullptr;
  node->below = nullptr;
  ReleaseLhsTree(orNode);
  lhsNode *head = nullptr;
  lhsNode **tail = &head;
  while (members != nullptr) {
    lhsNode *next = members->next;
    members->next = nullptr;
    lhsNode *notNode = GetLhsNode();
    notNode->kind = NOT_CE;
    notNode->inLogical = node->inLogical;
    notNode->below = members;
    *tail = notNode;
    tail = &notNode->next;
    members = next;
  }
  node->kind = AND_CE;
  node->below = head;
  return true;
}

// Raises the nand depths of every pattern and test CE below a group; the
// last CE of the group keeps its exit depth.
bool RaiseDepths(lhsNode *list, bool lastOfGroup) {
  // For (not (and A B)) starting at depths 1/1, A becomes 2/2 and B becomes 2/1: the lower exit
  // depth on B is what marks the end of the group. A CE in a nested group counts as last only if
  // each group around it, up to the starting list, is last too.
  for (lhsNode *ce = list; ce != nullptr; ce = ce->next) {
    bool isLast = lastOfGroup && ce->next == nullptr;
    // Pass 1 has to have removed the ors before this runs; one found here aborts the whole
    // reordering.
    if (ce->kind == OR_CE) {
      ReportSystemError(Tag::REORDER, 1);
      return false;
    }
    if (ce->kind == AND_CE || ce->kind == NOT_CE) {
      if (!RaiseDepths(ce->below, isLast)) return false;
      continue;
    }
    ce->nandDepthIn++;
    if (!isLast) ce->nandDepthOut++;
  }
  return true;
}

// Pass 2: not around a pattern, an and or a not.
bool RewriteNot(lhsNode *node, bool *error) {
  // A negated pattern becomes a flag on the pattern, while a negated group dissolves into nand
  // depths. In (not (not A)) the outer not raises A to 2/1 and the next round flags A as negated,
  // so both levels survive. A not around a test is left to CommonRules.
  if (node->kind != NOT_CE || node->below == nullptr) return false;
  lhsNode *inner = node->below;
  if (inner->kind == PATTERN_CE) {
    node->below = nullptr;
    TakeContents(node, inner);
    // Set after the move, which overwrites the flag with the inner pattern's own value.
    node->isNegated = 1;
    return true;
  }
  if (inner->kind == AND_CE || inner->kind == NOT_CE) {
    // Done while the inner group is still attached, so that on failure ReorderLhs can release the
    // tree in one go.
    if (!RaiseDepths(inner->below, true)) {
      *error = true;
      return false;
    }
    node->below = nullptr;
    bool logical = inner->inLogical;
    TakeContents(node, inner);
    node->inLogical = logical;
    return true;
  }
  return false;
}

// The and-combination of two test expressions held as lhsNodes.
lhsNode *CombineTestNodes(lhsNode *a, lhsNode *b) {
  // Takes ownership of both arguments, which must be non-null and have no siblings. Existing and
  // calls are extended instead of nested, keeping a's terms before b's: (and x y) with (and z)
  // gives (and x y z). An and call without arguments is dropped in favour of the other side.
  FunctionDefinition *andFunction = AndFunction();
  auto isAnd = [&](lhsNode *n) { return n->kind == FCALL && n->value == andFunction; };
  if (isAnd(a)) {
    if (isAnd(b)) {
      if (a->below == nullptr) {
        ReleaseLhsTree(a);
        return b;
      }
      LastNode(a->below)->next = b->below;
      b->below = nullptr;
      ReleaseLhsTree(b);
    } else if (a->below == nullptr) {
      ReleaseLhsTree(a);
      return b;
    } else {
      LastNode(a->below)->next = b;
    }
    return a;
  }
  if (isAnd(b)) {
    if (b->below == nullptr) {
      ReleaseLhsTree(b);
      return a;
    }
    a->next = b->below;
    b->below = a;
    return b;
  }
  lhsNode *top = GetLhsNode();
  top->kind = FCALL;
  top->value = andFunction;
  top->below = a;
  a->next = b;
  return top;
}

// Rules applied after every rewrite of both passes.
bool CommonRules(lhsNode *node) {
  // Flattens nested groups of the same kind, folds a not into its test, merges neighbouring tests,
  // and reduces an and holding a single test to that test. Returns true if anything changed, so
  // that Sweep tries again.
  bool changed = false;
  if (node->kind == AND_CE || node->kind == OR_CE) {
    lhsNode **slot = &node->below;
    while (*slot != nullptr) {
      lhsNode *member = *slot;
      // The members are spliced in where the group stood, and the slot is not advanced, so a
      // spliced member of the same kind is flattened in turn. An empty group simply vanishes.
      if (member->kind == node->kind) {
        if (member->inLogical) node->inLogical = 1;
        lhsNode *members = member->below;
        member->below = nullptr;
        lhsNode *after = member->next;
        member->next = nullptr;
        ReturnLhsNode(member);
        if (members == nullptr) {
          *slot = after;
        } else {
          *slot = members;
          LastNode(members)->next = after;
        }
        changed = true;
        continue;
      }
      slot = &member->next;
    }
  }
  // (not (test (> ?x 1))) becomes (test (not (> ?x 1))), so no not group is needed around a test.
  if (node->kind == NOT_CE && node->below != nullptr && node->below->kind == TEST_CE && node->below->next == nullptr) {
    lhsNode *test = node->below;
    node->below = nullptr;
    FunctionDefinition *notFunction = CurrentEngine().evaluation.ptrNot;
    if (notFunction == nullptr) notFunction = LookupFunction("not");
    lhsNode *call = GetLhsNode();
    call->kind = FCALL;
    call->value = notFunction;
    call->below = test->expression;
    test->expression = call;
    // Combined before TakeContents, which replaces the node's own flag with the test's.
    bool logical = node->inLogical || test->inLogical;
    TakeContents(node, test);
    node->inLogical = logical;
    changed = true;
  }
  if (node->kind == AND_CE) {
    for (lhsNode *member = node->below; member != nullptr && member->next != nullptr;) {
      lhsNode *second = member->next;
      // Both tests must sit in the same group. A first test at 2/1 closes its group and must not
      // absorb what follows, but 2/2 followed by 2/1 merges into one test at 2/1, which still
      // closes the group.
      if (member->kind == TEST_CE && second->kind == TEST_CE && member->nandDepthIn == member->nandDepthOut &&
          second->nandDepthIn == member->nandDepthIn) {
        member->expression = CombineTestNodes(member->expression, second->expression);
        // The expression now belongs to the merged test; clearing it keeps the release below from
        // freeing it.
        second->expression = nullptr;
        member->nandDepthOut = second->nandDepthOut;
        if (second->inLogical) member->inLogical = 1;
        member->next = second->next;
        second->next = nullptr;
        ReleaseLhsTree(second);
        changed = true;
        continue;
      }
      member = second;
    }
    if (node->below != nullptr && node->below->next == nullptr && node->below->kind == TEST_CE) {
      lhsNode *test = node->below;
      node->below = nullptr;
      bool logical = node->inLogical || test->inLogical;
      TakeContents(node, test);
      node->inLogical = logical;
      changed = true;
    }
  }
  return changed;
}

// One sweep of a pass over a tree: each group is rewritten until stable,
// then its members are swept.
bool Sweep(lhsNode *node, int pass, bool *error) {
  bool changed = false;
  while (!*error) {
    bool step = false;
    if (pass == 1) {
      step = DistributeOr(node) || NegateOr(node);
    } else {
      step = RewriteNot(node, error);
    }
    if (*error) return changed;
    // CommonRules stands first so that it runs even when step is already true; swapping the
    // operands would skip it after a rewrite.
    step = CommonRules(node) || step;
    if (!step) break;
    changed = true;
  }
  // Tested only now because the rewriting may have turned a not or an and into a plain pattern or
  // test.
  if (IsGroup(node)) {
    for (lhsNode *member = node->below; member != nullptr && !*error; member = member->next) {
      // A change in a member can open a new rewrite for this node, such as a not that became an
      // and inside an and. It is picked up by the next sweep, which ReorderLhs runs because true
      // is returned.
      if (Sweep(member, pass, error)) changed = true;
    }
  }
  return changed;
}

lhsNode *WrapInAnd(lhsNode *node) {
  lhsNode *andNode = GetLhsNode();
  andNode->kind = AND_CE;
  andNode->inLogical = 0;
  andNode->below = node;
  // The new and takes over the sibling link, so it can replace the node in an or's member list.
  andNode->next = node->next;
  node->next = nullptr;
  return andNode;
}

bool IsPositivePattern(const lhsNode *ce) { return ce->kind == PATTERN_CE && !ce->isNegated; }
bool IsNegatedPattern(const lhsNode *ce) { return ce->kind == PATTERN_CE && ce->isNegated; }

void WalkFrom(std::vector<lhsNode *> &ces, size_t start) {
  // Marks the negated patterns and tests that the starting CE can serve, up to the next positive
  // pattern at the same depth. CEs at other depths are passed over, and tests adopt the starting
  // CE's parser.
  int depth = ces[start]->nandDepthIn;
  for (size_t j = start + 1; j < ces.size(); ++j) {
    lhsNode *ce = ces[j];
    if (ce->nandDepthIn != depth) continue;
    if (IsPositivePattern(ce)) break;
    if (IsNegatedPattern(ce)) {
      ce->mark = 1;
    } else if (ce->kind == TEST_CE) {
      ce->mark = 1;
      ce->parser = ces[start]->parser;
    }
  }
}

bool AddInitialPatterns(lhsNode *disjunct) {
  std::vector<lhsNode *> ces;
  for (lhsNode *ce = disjunct->below; ce != nullptr; ce = ce->next) ces.push_back(ce);
  patternParser *first = nullptr;
  for (lhsNode *ce : ces) {
    if (ce->kind == PATTERN_CE) {
      first = ce->parser;
      break;
    }
  }
  // Guarantees that the list starts with a positive pattern at depth 1. For a lone (not B), the
  // initial pattern goes in front and B is then marked by the walk from it.
  if (ces.empty() || ces[0]->isNegated || ces[0]->kind == TEST_CE || ces[0]->nandDepthIn > 1) {
    lhsNode *initial = BuildInitialPatternCE(first);
    if (initial == nullptr) return false;
    initial->inLogical = disjunct->inLogical || (!ces.empty() && ces[0]->inLogical);
    ces.insert(ces.begin(), initial);
  }
  for (lhsNode *ce : ces) ce->mark = 0;
  for (size_t i = 0; i < ces.size(); ++i) {
    lhsNode *ce = ces[i];
    // An unmarked negated pattern or test has no CE at its own depth to follow. With A at depth 1
    // and then a group (not B) C at depth 2, the pattern A cannot serve B, so an initial pattern
    // is inserted before B.
    bool needsInitial = (IsNegatedPattern(ce) || ce->kind == TEST_CE) && !ce->mark;
    if (needsInitial) {
      if (i == 0) {
        ReportSystemError(Tag::REORDER, 3);
        return false;
      }
      lhsNode *initial = BuildInitialPatternCE(IsNegatedPattern(ce) ? ce->parser : first);
      if (initial == nullptr) return false;
      initial->inLogical = ce->inLogical;
      initial->nandDepthIn = ce->nandDepthIn;
      // The exit depth equals the entry depth so that the inserted pattern joins the group without
      // closing it.
      initial->nandDepthOut = ce->nandDepthIn;
      ces.insert(ces.begin() + static_cast<long>(i), initial);
      WalkFrom(ces, i);
      // The CE just served has moved to i + 1 and was marked by the walk, so the next round does
      // not insert a second pattern for it.
      continue;
    }
    if (IsPositivePattern(ce) || (ce->kind == TEST_CE && ce->mark)) WalkFrom(ces, i);
  }
  // Insertions were made in the vector alone; the next links are rebuilt here in one step.
  for (size_t i = 0; i < ces.size(); ++i) ces[i]->next = i + 1 < ces.size() ? ces[i + 1] : nullptr;
  disjunct->below = ces.empty() ? nullptr : ces[0];
  return true;
}

void PassPositionDown(lhsNode *list, int position, symbolHashNode *slotName, int slotPosition, int fieldPosition,
                      bool setSlot) {
  for (; list != nullptr; list = list->next) {
    list->joinPosition = position;
    // The CE's direct fields keep the slot data they already have; deeper nodes inherit it from
    // the field above them. Expressions receive the join position only.
    if (setSlot) {
      list->slotName = slotName;
      list->slotPosition = slotPosition;
      list->fieldPosition = fieldPosition;
    }
    if (list->isSlotContainer) {
      for (lhsNode *field = list->below; field != nullptr; field = field->next) {
        field->joinPosition = position;
        field->slotName = list->slotName;
        // Fields in a container take its slot but keep their own fieldPosition, which is what
        // tells them apart within the slot.
        field->slotPosition = list->slotPosition;
        PassPositionDown(field->below, position, field->slotName, field->slotPosition, field->fieldPosition, true);
        PassPositionDown(field->expression, position, nullptr, 0, 0, false);
      }
    } else {
      PassPositionDown(list->below, position, list->slotName, list->slotPosition, list->fieldPosition, true);
      PassPositionDown(list->expression, position, nullptr, 0, 0, false);
    }
  }
}

void AssignPositions(std::vector<lhsNode *> &ces, size_t &i, int depth, int position) {
  // The index is shared by reference across the recursion, while each depth keeps its own
  // position. With A 1/1, B 2/2, C 2/1 and D 1/1, the positions are A 1, B 2, C 3 and D 3: the
  // group numbers on from its entry point but counts as one position outside.
  while (i < ces.size()) {
    lhsNode *ce = ces[i];
    if (ce->nandDepthIn > depth) {
      AssignPositions(ces, i, depth + 1, position);
      ++position;
      // The group's last CE may close several levels at once. With exit depth 1, a CE at depth 3
      // ends the depth 2 call here as well.
      if (ces[i - 1]->nandDepthOut < depth) return;
      continue;
    }
    ++i;
    if (ce->kind == PATTERN_CE) {
      ce->joinPosition = position;
      PassPositionDown(ce->below, position, nullptr, 0, 0, false);
      // Only patterns use up a position; tests do not.
      ++position;
    }
    if (ce->nandDepthOut < depth) return;
  }
}

} // namespace

lhsNode *ReorderLhs(lhsNode *lhs, int *changed) {
  // Takes ownership of lhs: on failure the tree is released and null returned. On success the
  // result is an and for a single disjunct, or an or whose members are all ands. An empty LHS
  // becomes one initial pattern.
  if (changed != nullptr) *changed = 0;
  lhsNode *top = GetLhsNode();
  top->kind = AND_CE;
  top->below = lhs;
  if (lhs == nullptr) {
    top->below = BuildInitialPatternCE(nullptr);
    if (top->below == nullptr) {
      ReleaseLhsTree(top);
      return nullptr;
    }
  }
  bool error = false;
  // Pass 1 lifts the ors to the top and pass 2 removes the nots. The order matters because
  // RaiseDepths fails on an or. Each pass repeats until a full sweep changes nothing.
  for (int pass = 1; pass <= 2 && !error; ++pass) {
    while (!error && Sweep(top, pass, &error)) {
      if (changed != nullptr) *changed = 1;
    }
  }
  if (error) {
    ReleaseLhsTree(top);
    return nullptr;
  }
  if (top->kind == OR_CE) {
    for (lhsNode **slot = &top->below; *slot != nullptr; slot = &(*slot)->next) {
      if ((*slot)->kind != AND_CE) *slot = WrapInAnd(*slot);
    }
  } else if (top->kind != AND_CE) {
    top = WrapInAnd(top);
  }
  lhsNode *disjuncts = top->kind == OR_CE ? top->below : top;
  for (lhsNode *disjunct = disjuncts; disjunct != nullptr; disjunct = disjunct->next) {
    if (!AddInitialPatterns(disjunct)) {
      ReleaseLhsTree(top);
      return nullptr;
    }
    int number = 1;
    for (lhsNode *ce = disjunct->below; ce != nullptr; ce = ce->next) {
      // Numbers restart at 1 in each disjunct and skip generated patterns. The mask keeps the low
      // 7 bits, so 127 is the highest number and 128 is stored as 0.
      if (ce->isUserCE) ce->ceNumber = static_cast<unsigned>(number++) & 0x7Fu;
    }
    std::vector<lhsNode *> ces;
    for (lhsNode *ce = disjunct->below; ce != nullptr; ce = ce->next) ces.push_back(ce);
    size_t i = 0;
    // Runs after the initial patterns are in place, since they take join positions too.
    AssignPositions(ces, i, 1, 1);
  }
  return top;
}
