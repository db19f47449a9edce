// Test placement and join construction: each field constraint becomes a
// pattern-network test or a join test, test CEs move onto the pattern in
// front of them, and the joins of a disjunct are built or shared.
#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "engine/ruledef.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/reorder.h"
#include "toplevel/constrct.h"

namespace {

// Turns the constraints and CEs of one disjunct into tests and a chain of joins, and takes those
// joins apart when a rule goes. GenerateFieldTests splits a field's constraint between
// field->test, run in the pattern network, and pattern->test, run in the join.
// AttachTestCEsToPatternCEs must come before BuildJoins, which treats any CE that is not a pattern
// as a fatal error. BuildJoins follows existing joins as long as they match and creates the rest
// through CreateJoin. LinkJoinsToRule ties the last join to its rule, and DetachJoins later works
// upward from that join, freeing what no other rule uses.
NetworkData &Data() { return CurrentEngine().network; }

// Size of the saved array in BuildJoins, whose opening loop stops one short of it so that the
// index stays in range.
inline constexpr int kMaxDepth = 128;

bool IsConstantKind(int kind) {
  return kind == FLOAT || kind == INTEGER || kind == SYMBOL || kind == STRING || kind == INSTANCE_NAME;
}
bool IsVariableKind(int kind) { return kind == SF_VARIABLE || kind == MF_VARIABLE; }

// Writes a->nextArg, so both arguments must be fresh nodes that are not yet part of another
// argument list.
expr *EqCall(bool negated, expr *a, expr *b) {
  EvaluationData &evaluation = CurrentEngine().evaluation;
  expr *call = NewExpression(FCALL, negated ? evaluation.ptrNeq : evaluation.ptrEq);
  call->argList = a;
  a->nextArg = b;
  return call;
}

expr *NotCall(expr *argument) {
  expr *call = NewExpression(FCALL, CurrentEngine().evaluation.ptrNot);
  call->argList = argument;
  return call;
}

// Walks siblings through next and nested arguments through below. A variable without a binding
// counts as bound elsewhere, and an empty list gives true, so a call without variables can be
// tested in the pattern network.
bool VariablesBoundIn(const lhsNode *n, int joinPosition) {
  for (; n != nullptr; n = n->next) {
    if (IsVariableKind(n->kind)) {
      if (n->bindingSource == nullptr || n->bindingSource->joinPosition != joinPosition) return false;
    }
    if (!VariablesBoundIn(n->below, joinPosition)) return false;
  }
  return true;
}

// A call held as parse nodes (arguments below, chained through next) with
// every variable replaced by an access through its binding's parser.
expr *ConvertCall(const lhsNode *n, bool join) {
  expr *head = nullptr, *tail = nullptr;
  for (; n != nullptr; n = n->next) {
    expr *e;
    // A variable lacking a binding or a parser falls to the other branch and is copied as a plain
    // node of its own kind.
    if (IsVariableKind(n->kind) && n->bindingSource != nullptr && n->bindingSource->parser != nullptr) {
      patternParser *p = n->bindingSource->parser;
      e = join ? p->joinVariableAccess(n->bindingSource) : p->patternVariableAccess(n->bindingSource);
    } else {
      e = NewExpression(static_cast<int16_t>(n->kind), n->value);
      e->argList = ConvertCall(n->below, join);
    }
    if (tail == nullptr) head = e;
    else tail->nextArg = e;
    tail = e;
  }
  return head;
}

// Tells whether a term can be decided from the pattern's own data. GenerateFieldTests asks this
// when a field has several alternatives, since one term that needs an earlier pattern moves the
// whole disjunction into the join.
bool TermIsLocal(const lhsNode *t, const lhsNode *pattern) {
  if (IsConstantKind(t->kind)) return true;
  if (IsVariableKind(t->kind)) return t->bindingSource != nullptr && t->bindingSource->joinPosition == pattern->joinPosition;
  if (t->kind == PREDICATE_CONSTRAINT || t->kind == RETURN_VALUE_CONSTRAINT) {
    return VariablesBoundIn(t->expression, pattern->joinPosition);
  }
  return true;
}

// The parser hooks receive the term itself rather than the field, so the term must carry the
// field's place before a test is made from it.
void CopyPosition(const lhsNode *field, lhsNode *term) {
  term->joinPosition = field->joinPosition;
  term->fieldPosition = field->fieldPosition;
  term->slotPosition = field->slotPosition;
  term->slotName = field->slotName;
  term->inMultifieldSlot = field->inMultifieldSlot;
  term->mfBefore = field->mfBefore;
  term->mfAfter = field->mfAfter;
  term->sfBefore = field->sfBefore;
  term->sfAfter = field->sfAfter;
}

// A parser's own comparison is used when both sides belong to that parser; otherwise the two
// values are fetched separately and compared with eq or neq. Negation is taken from x alone, so
// the constrained term or field must be the first argument.
expr *JoinComparison(lhsNode *x, lhsNode *y) {
  if (x->parser == y->parser && x->parser->joinCompare != nullptr) return x->parser->joinCompare(x, y);
  return EqCall(x->isNegated, x->parser->joinVariableAccess(x), y->parser->joinVariableAccess(y));
}

// Adds the test of one term to *p for the pattern network or to *j for the join. The local flag
// speaks for the whole field: when it is false, even a constant goes to *j, so that all
// alternatives of an "or" are evaluated in one place.
void TermTest(lhsNode *t, lhsNode *field, lhsNode *pattern, patternParser *parser, bool local, expr **p, expr **j) {
  CopyPosition(field, t);
  if (t->parser == nullptr) t->parser = parser;
  if (IsConstantKind(t->kind)) {
    if (local) {
      expr *test = parser->patternConstantTest != nullptr
                       ? parser->patternConstantTest(t)
                       : EqCall(t->isNegated, parser->patternVariableAccess(field),
                                NewExpression(static_cast<int16_t>(t->kind), t->value));
      *p = CombineExpressions(*p, test);
    } else {
      expr *test = parser->joinConstantTest != nullptr
                       ? parser->joinConstantTest(t)
                       : EqCall(t->isNegated, parser->joinVariableAccess(field),
                                NewExpression(static_cast<int16_t>(t->kind), t->value));
      *j = CombineExpressions(*j, test);
    }
    return;
  }
  if (t->kind == PREDICATE_CONSTRAINT || t->kind == RETURN_VALUE_CONSTRAINT) {
    // With a single alternative local stays true without a check, so the call's variables are
    // examined here. In ?x&:(> ?x ?y), with ?y bound by an earlier pattern, the predicate becomes
    // a join test while a constant beside it still stays in the pattern network.
    bool inPattern = local && VariablesBoundIn(t->expression, pattern->joinPosition);
    expr *call = ConvertCall(t->expression, !inPattern);
    expr *test;
    if (t->kind == PREDICATE_CONSTRAINT) {
      test = t->isNegated ? NotCall(call) : call;
    } else {
      // The field's value and the call must be read in the same network, so the access follows the
      // choice already made for the call.
      expr *access = inPattern ? parser->patternVariableAccess(field) : parser->joinVariableAccess(field);
      test = EqCall(t->isNegated, access, call);
    }
    if (inPattern) *p = CombineExpressions(*p, test);
    else *j = CombineExpressions(*j, test);
    return;
  }
  // A variable without a binding source has nothing to be compared with and adds no test.
  if (IsVariableKind(t->kind) && t->bindingSource != nullptr) {
    lhsNode *source = t->bindingSource;
    if (local && source->joinPosition == pattern->joinPosition) {
      *p = CombineExpressions(*p, parser->patternCompare(t, source));
    } else {
      *j = CombineExpressions(*j, JoinComparison(t, source));
    }
  }
}

// While a file is loaded with compilations watched, every join of a new
// rule is reported as made ("+j") or shared ("=j").
bool TracingJoins() { return GetCompilationsWatch() && GetPrintWhileLoading(); }

void TraceJoin(bool shared) {
  if (TracingJoins()) RouterPrint(WDIALOG, shared ? "=j" : "+j");
}

// With no arguments there is no call at all, so the side of the network that received no
// alternatives gets no empty "or".
expr *OrCall(expr *arguments) {
  if (arguments == nullptr) return nullptr;
  expr *call = NewExpression(FCALL, CurrentEngine().evaluation.ptrOr);
  call->argList = arguments;
  return call;
}

// The joins that close a group find their group's top join among the
// parent's children; the closing join is driven right after it, so that it
// never sees a left match before the group has had the chance to block it.
void LinkClosingJoin(joinNode *join, joinNode *parent) {
  // The right input is the last join of the group. Climbing through parent from there ends at the
  // join that hangs directly below the given parent, which is the group's top.
  joinNode *top = static_cast<joinNode *>(join->rightInput);
  while (top != nullptr && top->parent != parent) top = top->parent;
  joinNode **link = &parent->firstChild;
  // If no top is found among the children, link still points at the head of the list and the
  // closing join goes in front.
  if (top != nullptr) {
    for (joinNode *c = parent->firstChild; c != nullptr; c = c->nextSibling) {
      if (c == top) {
        link = &c->nextSibling;
        break;
      }
    }
  }
  join->nextSibling = *link;
  *link = join;
}

} // namespace

// A field holds its alternatives chained through below, and the terms of one alternative chained
// through next. Terms of an alternative are combined as "and", alternatives as "or". For red|blue
// this gives one "or" of two constant tests in field->test and leaves pattern->test as it was.
void GenerateFieldTests(lhsNode *field, lhsNode *pattern) {
  patternParser *parser = pattern->parser != nullptr ? pattern->parser : field->parser;
  if (parser == nullptr) return;
  if (field->parser == nullptr) field->parser = parser;
  lhsNode *firstAlternative = field->below;
  bool several = firstAlternative != nullptr && firstAlternative->below != nullptr;
  bool local = true;
  // An "or" cannot be split between the two networks. In red|?y, with ?y bound by an earlier
  // pattern, the constant alone would reject values that ?y accepts, so one term that is not local
  // sends both alternatives to the join.
  if (several) {
    for (lhsNode *alt = firstAlternative; alt != nullptr && local; alt = alt->below) {
      for (lhsNode *t = alt; t != nullptr && local; t = t->next) local = TermIsLocal(t, pattern);
    }
  }
  expr *patternTests = nullptr, *joinTests = nullptr;
  expr *patternAlternatives = nullptr, *joinAlternatives = nullptr;
  for (lhsNode *alt = firstAlternative; alt != nullptr; alt = alt->below) {
    expr *p = nullptr, *j = nullptr;
    for (lhsNode *t = alt; t != nullptr; t = t->next) TermTest(t, field, pattern, parser, local, &p, &j);
    if (several) {
      // The combined terms of one alternative form a single argument of the later "or" call.
      if (p != nullptr) patternAlternatives = AppendExpressions(patternAlternatives, p);
      if (j != nullptr) joinAlternatives = AppendExpressions(joinAlternatives, j);
    } else {
      patternTests = p;
      joinTests = j;
    }
  }
  if (several) {
    patternTests = OrCall(patternAlternatives);
    joinTests = OrCall(joinAlternatives);
  }
  // The field's own variable applies whichever alternative holds, so its comparison is combined
  // with the finished "or" and not added to the alternatives.
  if (IsVariableKind(field->kind) && field->bindingSource != nullptr) {
    lhsNode *source = field->bindingSource;
    // An equal join position means that the variable was bound earlier in this same pattern, so
    // both values are at hand in the pattern network.
    if (source->joinPosition == pattern->joinPosition) {
      patternTests = CombineExpressions(parser->patternCompare(field, source), patternTests);
    } else {
      joinTests = CombineExpressions(JoinComparison(field, source), joinTests);
    }
  }
  // The field's test is replaced, but the pattern's is extended, because the join tests of all its
  // fields gather there.
  field->test = patternTests;
  pattern->test = CombineExpressions(pattern->test, joinTests);
}

// Removes the test CEs from the list and returns its possibly new head. Callers must go on with
// the returned pointer, since the first CE may be among those released.
lhsNode *AttachTestCEsToPatternCEs(lhsNode *ceList) {
  lhsNode *previous = nullptr;
  lhsNode *ce = ceList;
  while (ce != nullptr) {
    if (ce->kind == PATTERN_CE) {
      previous = ce;
      ce = ce->next;
      continue;
    }
    if (ce->kind != TEST_CE) FatalSystemError(Tag::BUILD, 1);
    // The nearest preceding positive pattern at the same depth.
    lhsNode *target = nullptr;
    // The scan starts at the head and keeps the last match, which is the nearest one. For (a) (not
    // (b)) (test ...), with all at one depth, the test goes to (a), because (b) is negated.
    for (lhsNode *c = ceList; c != ce; c = c->next) {
      if (c->kind == PATTERN_CE && !c->isNegated && c->nandDepthIn == ce->nandDepthIn) target = c;
    }
    if (target != nullptr) {
      target->test = CombineExpressions(target->test, ce->test);
      // The target owns the expression now; left here, it would be released together with the test
      // CE.
      ce->test = nullptr;
    }
    lhsNode *next = ce->next;
    if (previous != nullptr) {
      // A test CE that closes groups hands that duty to the CE before it. In (not (and (a) (b)
      // (test ...))) the test leaves depth 2 for depth 1; without this copy (b) would stay at 2
      // and BuildJoins would not close the group there.
      previous->nandDepthOut = ce->nandDepthOut;
      previous->next = next;
    } else {
      ceList = next;
    }
    // Cut off first, so that releasing this CE does not take the rest of the list with it.
    ce->next = nullptr;
    ReleaseLhsTree(ce);
    ce = next;
  }
  return ceList;
}

// Makes a join and links it to its parent and its right input. With entersFromJoin set, rightInput
// must be a joinNode, otherwise a patternNodeHeader; the casts below rely on that flag alone.
joinNode *CreateJoin(expr *test, joinNode *parent, void *rightInput, bool entersFromJoin, bool negated) {
  auto *j = PoolGetRecord<joinNode>();
  j->isFirstJoin = parent == nullptr ? 1 : 0;
  j->isLogical = 0;
  j->entersFromJoin = entersFromJoin ? 1 : 0;
  j->isNegated = negated ? 1 : 0;
  j->irInitialize = GetIncrementalReset() ? 1 : 0;
  j->scratchMark = 0;
  j->memoryTabled = 0;
  j->patternKind = 0;
  // A closing join counts from the join in front of its group, not from the joins inside. After a
  // join of depth 2 and a group of two joins, of depths 3 and 4, the closing join has depth 3.
  j->depth = parent == nullptr ? 1 : parent->depth + 1;
  j->saveIndex = 0;
  j->betaMemory = nullptr;
  // The shared copy lets BuildJoins compare tests by pointer when it looks for a join to reuse.
  j->test = ShareExpression(test);
  j->rightInput = rightInput;
  j->firstChild = nullptr;
  j->parent = parent;
  j->nextSibling = nullptr;
  j->nextForPattern = nullptr;
  j->terminalRule = nullptr;
  CreateJoinIndex(j);
  NetworkShapeChanged(Data());
  if (parent != nullptr) {
    if (entersFromJoin) {
      LinkClosingJoin(j, parent);
    } else {
      j->nextSibling = parent->firstChild;
      parent->firstChild = j;
    }
  }
  if (entersFromJoin) {
    // The last join of a group has the closing join as its one child. This assignment would drop
    // any others, which is why BuildJoins does not share such a join as the place where a rule
    // continues.
    static_cast<joinNode *>(rightInput)->firstChild = j;
  } else {
    auto *header = static_cast<patternNodeHeader *>(rightInput);
    // New joins go to the front of the pattern's list, so it runs from newest to oldest.
    j->nextForPattern = header->entryJoins;
    header->entryJoins = j;
  }
  Data().joinCount++;
  return j;
}

// Walks the CEs in order and returns the join at which the disjunct ends, or null for an empty
// list. An existing join is reused as long as all before it were reused; after the first new join
// sharing stays off, since nothing below a new join can exist yet.
joinNode *BuildJoins(int logicalDepth, lhsNode *ceList) {
  joinNode *last = nullptr;
  joinNode *saved[kMaxDepth] = {};
  int depth = 1;
  bool first = true, sharing = true;
  int position = 1;
  for (lhsNode *ce = ceList; ce != nullptr; ce = ce->next, position++) {
    if (ce->kind != PATTERN_CE) FatalSystemError(Tag::BUILD, 1);
    bool endOfRule = ce->next == nullptr;
    // Remembers the join in front of each group that opens here. If this CE goes from depth 1 to
    // 3, saved[1] and saved[2] both hold the same join, and the closing joins later take it as
    // their parent.
    while (depth < ce->nandDepthIn && depth < kMaxDepth - 1) {
      saved[depth] = last;
      depth++;
    }
    patternParser *parser = ce->parser;
    auto *terminal = static_cast<patternNodeHeader *>(parser->addPattern(ce));
    joinNode *found = nullptr;
    // Join tests are shared copies: a join tests what the CE does exactly
    // when its test is the CE's shared copy, and a test nothing shares yet
    // is on no join.
    const expr *sharedTest = sharing ? FindSharedExpression(ce->test) : nullptr;
    if (sharing && ce->test != nullptr && sharedTest == nullptr) sharing = false;
    if (sharing) {
      auto shareable = [&](joinNode *c) {
        // The join must read the same pattern node, agree on being first and on negation, and hold
        // the same shared test pointer.
        if (c->rightInput != terminal || (c->isFirstJoin != 0) != first || (c->isNegated != 0) != (ce->isNegated != 0) ||
            c->test != sharedTest) {
          return false;
        }
        // LinkJoinsToRule will mark this join as logical. One that already stores matches without
        // that mark is refused, while one already marked, or still without matches, may be taken.
        if (position == logicalDepth && !c->isLogical && c->betaMemory != nullptr) return false;
        joinNode *reach = c;
        // If this CE closes groups, their closing joins must exist as well. Going from depth 3 to
        // 1 follows two of them, whose parents must be saved[2] and then saved[1].
        for (int d = depth; d > ce->nandDepthOut; d--) {
          joinNode *child = reach->firstChild;
          if (child == nullptr || !child->entersFromJoin || child->parent != saved[d - 1]) return false;
          reach = child;
        }
        // A join has room for one terminalRule, so a rule may end only at a join where no other
        // ends and which stores no matches yet.
        if (endOfRule) return reach->terminalRule == nullptr && reach->betaMemory == nullptr;
        // The rule goes on below reach, which cannot take a child of its own
        // when it ends a group: its one child is the closing join it enters.
        return !(reach->firstChild != nullptr && reach->firstChild->entersFromJoin);
      };
      auto firstChildThatShares = [&]() -> joinNode * {
        for (joinNode *c = last->firstChild; c != nullptr; c = c->nextSibling) {
          if (shareable(c)) return c;
        }
        return nullptr;
      };
      // The first join has no parent whose children could be searched, so the candidates come from
      // the pattern's own list.
      if (first) {
        for (joinNode *c = terminal->entryJoins; c != nullptr && found == nullptr; c = c->nextForPattern) {
          if (shareable(c)) found = c;
        }
      } else {
        // The candidates are the joins below the last one that read this
        // pattern: whichever of the two lists is shorter is searched.  The
        // pattern's list does not keep the children's order, so when more
        // than one of its joins could be shared the children decide.
        joinNode *child = last->firstChild, *reader = terminal->entryJoins;
        // Both lists advance in step until one runs out, so finding the shorter costs no more than
        // its length.
        while (child != nullptr && reader != nullptr) {
          child = child->nextSibling;
          reader = reader->nextForPattern;
        }
        if (child == nullptr) {
          found = firstChildThatShares();
        } else {
          int candidates = 0;
          for (joinNode *c = terminal->entryJoins; c != nullptr; c = c->nextForPattern) {
            // The pattern's list also holds joins under other parents, hence the check against
            // last.
            if (c->parent == last && shareable(c)) {
              found = c;
              candidates++;
            }
          }
          if (candidates > 1) found = firstChildThatShares();
        }
      }
    }
    if (found != nullptr) {
      last = found;
      TraceJoin(true);
    } else {
      sharing = false;
      last = CreateJoin(ce->test, first ? nullptr : last, terminal, false, ce->isNegated);
      // DetachJoins finds the parser again through this index when the pattern loses its last
      // join. Closing joins keep 0, as they read no pattern.
      last->patternKind = static_cast<unsigned>(parser->registryIndex);
      TraceJoin(false);
    }
    while (depth > ce->nandDepthOut) {
      depth--;
      // While sharing is still on, shareable has already followed these closing joins, so the step
      // down needs no second comparison.
      if (sharing && last->firstChild != nullptr && last->firstChild->entersFromJoin) {
        last = last->firstChild;
        TraceJoin(true);
      } else {
        sharing = false;
        // After the decrement saved[depth] is the join in front of the group being closed, and
        // last, the group's final join, becomes the right input.
        last = CreateJoin(nullptr, saved[depth], last, true, false);
        TraceJoin(false);
      }
    }
    first = false;
  }
  return last;
}

void EndJoinTrace() {
  if (TracingJoins()) RouterPrint(WDIALOG, "\n");
}

// Following parent from a closing join leads to the join in front of its group, so the walk passes
// over the group's inner joins. With logicalDepth 2 and a last join of depth 4 it visits 4, 3 and
// 2, and marks the last of these.
void LinkJoinsToRule(defrule *rule, joinNode *lastJoin, int logicalDepth) {
  rule->lastJoin = lastJoin;
  rule->logicalJoin = nullptr;
  NetworkShapeChanged(Data());
  if (lastJoin == nullptr) return;
  lastJoin->terminalRule = rule;
  for (joinNode *j = lastJoin; j != nullptr; j = j->parent) {
    if (logicalDepth > 0 && j->depth == static_cast<unsigned>(logicalDepth)) {
      rule->logicalJoin = j;
      j->isLogical = 1;
      break;
    }
  }
}

// Does not touch the lists of the parent or the pattern; DetachJoins takes the join out of both
// before calling this.
void FreeJoin(joinNode *join) {
  ReleaseMatchList(join->betaMemory);
  join->betaMemory = nullptr;
  UnshareExpression(join->test);
  FreeJoinIndex(join);
  PoolReturnRecord(join);
  Data().joinCount--;
  NetworkShapeChanged(Data());
}

// Frees joins from the rule's last one upward and stops at the first that another rule ends at or
// passes through. For P, a group A B and its closing join N, the order is N, B, A, P.
void DetachJoins(defrule *rule) {
  joinNode *join = rule->lastJoin;
  rule->lastJoin = nullptr;
  NetworkShapeChanged(Data());
  if (join == nullptr) return;
  join->terminalRule = nullptr;
  // Joins of another rule hang below, so the join stays and merely loses its terminal rule.
  if (join->firstChild != nullptr) return;
  while (join != nullptr) {
    joinNode *parent = join->parent;
    joinNode *group = join->entersFromJoin ? static_cast<joinNode *>(join->rightInput) : nullptr;
    // The join has no children left; its matches leave their parents'
    // lists while the parents are still there.
    partialMatch *memory = join->betaMemory;
    for (partialMatch *m = memory; m != nullptr;) {
      partialMatch *next = m->next;
      UnstoreBetaMatch(m);
      // Restored after unstoring, because FreeJoin still needs the whole chain to release the
      // matches.
      m->next = next;
      m = next;
    }
    join->betaMemory = memory;
    // The index may share a view of the alpha memory, which goes below.
    FreeJoinIndex(join);
    if (!join->entersFromJoin) {
      auto *header = static_cast<patternNodeHeader *>(join->rightInput);
      joinNode **link = &header->entryJoins;
      while (*link != nullptr && *link != join) link = &(*link)->nextForPattern;
      if (*link != nullptr) *link = join->nextForPattern;
      // No join reads the pattern any more, so its alpha matches are released and its parser
      // removes it from the pattern network.
      if (header->entryJoins == nullptr) {
        ReleaseMatchList(header->alphaMemory);
        header->alphaMemory = nullptr;
        header->alphaTail = nullptr;
        if (patternParser *p = PatternParserByIndex(static_cast<int>(join->patternKind))) p->removePattern(header);
      }
    }
    if (parent != nullptr) {
      joinNode **link = &parent->firstChild;
      while (*link != nullptr && *link != join) link = &(*link)->nextSibling;
      if (*link != nullptr) *link = join->nextSibling;
    }
    FreeJoin(join);
    // The group comes before the parent, since its top join is still a child of that parent.
    // Climbing out of the group reaches the parent once the top join has been unlinked.
    joinNode *next = group != nullptr ? group : parent;
    // Clears the pointer to the closing join just freed; otherwise the group's last join would
    // seem to be in use and the loop would stop.
    if (group != nullptr) group->firstChild = nullptr;
    if (next == nullptr || next->terminalRule != nullptr || next->firstChild != nullptr) break;
    join = next;
  }
}
