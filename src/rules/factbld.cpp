// Building and pruning a template's pattern network: the fields of a fact
// pattern become shared discrimination nodes; nodes no pattern uses any
// more are removed.
#include <unordered_set>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "engine/ruledef.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "rules/factprim.h"
#include "rules/network.h"
#include "rules/reorder.h"
#include "toplevel/moduldef.h"

namespace {

NetworkData &Data() { return CurrentEngine().network; }

// One level of the path a pattern takes down the network. PruneContainer and FactAddPattern
// collect the levels in pattern order, and FactAddPattern then finds or makes one node for each.
struct NetworkField {
  bool multifield;
  // Set on the last level a multifield slot yields, where the walk must account for the rest of
  // the slot.
  bool endsSlot;
  unsigned fieldsLeft;
  unsigned fieldIndex;
  unsigned slotIndex;
  expr *test;  // a copy owned here until shared
};

bool IsMultifieldKind(const lhsNode *n) { return n->kind == MF_VARIABLE || n->kind == MF_WILDCARD; }

// The parser counts slots from 1 and the network from 0, so slot position 3 becomes slot index 2;
// positions below 1 become 0. The test passes to the result, which must be freed by whoever ends
// up with the levels.
NetworkField FieldOf(const lhsNode *f, bool multifield, expr *test) {
  NetworkField nf;
  nf.multifield = multifield;
  nf.endsSlot = false;
  nf.fieldsLeft = f->sfAfter;
  nf.fieldIndex = f->fieldPosition > 0 ? static_cast<unsigned>(f->fieldPosition) : 0u;
  nf.slotIndex = static_cast<unsigned>(f->slotPosition > 0 ? f->slotPosition - 1 : 0);
  nf.test = test;
  return nf;
}

// Bits 0-7 hold the number of single fields, bit 8 says whether the length must be exactly that,
// and bits 9-16 hold the slot. Two fields, exact, in slot 1 give 2 + 256 + 512 = 770.
expr *SlotLengthTest(unsigned minimum, bool exact, unsigned slot) {
  return PackedNode(FACT_SLOT_LENGTH, PutBits(minimum, 0, 8) | PutBits(exact, 8, 1) | PutBits(slot, 9, 8));
}

// Turns the fields of a multifield slot into levels, leaving out fields that neither test anything
// nor need their multifield split tried.
void PruneContainer(const lhsNode *container, std::vector<NetworkField> &out) {
  unsigned slot = static_cast<unsigned>(container->slotPosition > 0 ? container->slotPosition - 1 : 0);
  const lhsNode *first = container->below;
  // A slot written without fields matches only an empty value, so its single level is an exact
  // length test of 0.
  if (first == nullptr) {
    NetworkField nf = FieldOf(container, false, SlotLengthTest(0, true, slot));
    nf.fieldIndex = 0;
    nf.fieldsLeft = 0;
    nf.slotIndex = slot;
    out.push_back(nf);
    return;
  }
  unsigned singles = 0;
  bool anyMultifield = false;
  for (const lhsNode *f = first; f != nullptr; f = f->next) {
    if (IsMultifieldKind(f)) anyMultifield = true;
    else singles++;
  }
  expr *lengthTest = nullptr;
  // A leading multifield with no single fields after it means the slot has none at all, and a
  // minimum of 0 would hold for any length. Otherwise the test is needed: one single field
  // followed by a multifield gives a minimum of 1, not exact.
  if (!(IsMultifieldKind(first) && first->sfAfter == 0)) lengthTest = SlotLengthTest(singles, !anyMultifield, slot);
  size_t begin = out.size();
  for (const lhsNode *f = first; f != nullptr; f = f->next) {
    expr *test = CopyExpression(f->test);
    // The length test rides on the slot's first field, so deeper levels are reached only by facts
    // with a suitable length. It also makes that field's test non-null, so the level carrying it
    // is not dropped below.
    if (f == first && lengthTest != nullptr) test = CombineExpressions(lengthTest, test);
    bool multi = IsMultifieldKind(f);
    // With no other multifield in the slot, the bounds follow from the single fields around it.
    // There is one way to bind it, and an ordinary node will do.
    bool alone = f->mfBefore == 0 && f->mfAfter == 0;
    if (!multi) {
      if (test == nullptr) continue;
      out.push_back(FieldOf(f, false, test));
    } else if (alone) {
      if (test == nullptr) continue;
      out.push_back(FieldOf(f, false, test));
    } else {
      // With several multifields the level is kept even without a test, because the walk tries the
      // possible lengths at this node and leaves a marker for the levels below.
      out.push_back(FieldOf(f, true, test));
    }
  }
  // The size check keeps a slot that yielded no level from marking the last level of the slot
  // before it.
  if (out.size() > begin) out.back().endsSlot = true;
}

// Makes a node that knows its parent but is not yet in any sibling list; FactAddPattern links it.
factPatternNode *NewNode(const NetworkField &nf, factPatternNode *parent) {
  auto *n = PoolGetRecord<factPatternNode>();
  n->header.alphaMemory = nullptr;
  n->header.alphaTail = nullptr;
  n->header.entryJoins = nullptr;
  n->header.keyTables = nullptr;
  n->header.isSingleField = nf.multifield ? 0 : 1;
  n->header.isMultifield = nf.multifield ? 1 : 0;
  n->header.isTerminal = 0;
  // With incremental reset on, a new node starts out open, so that facts already present can be
  // pushed to it.
  n->header.irInitialize = GetIncrementalReset() ? 1 : 0;
  n->header.scratchMark = 0;
  n->header.beginsSlot = 0;
  n->header.endsSlot = nf.endsSlot ? 1 : 0;
  n->saveIndex = 0;
  n->fieldIndex = nf.fieldIndex;
  n->slotIndex = nf.slotIndex;
  n->fieldsLeft = nf.fieldsLeft;
  // The node holds the shared copy; the level's own copy stays with the caller, who frees it.
  n->test = ShareExpression(nf.test);
  n->children = nullptr;
  n->parent = parent;
  n->prevSibling = nullptr;
  n->nextSibling = nullptr;
  n->run = nullptr;
  n->runVersion = 0;
  // Runs noted on nodes are valid for one version of the networks. A new sibling may lengthen or
  // split a run, so the change of version makes the matcher work them out again.
  Data().patternNetworkVersion++;
  return n;
}

// Node tests are shared copies, so a node tests what the field does exactly
// when its test is the field's shared copy (sharedTest).
bool Matches(const factPatternNode *n, const NetworkField &nf, const expr *sharedTest) {
  if ((n->header.isMultifield != 0) != nf.multifield) return false;
  if ((n->header.endsSlot != 0) != nf.endsSlot) return false;
  if (nf.multifield && n->fieldsLeft != nf.fieldsLeft) return false;
  return n->fieldIndex == nf.fieldIndex && n->slotIndex == nf.slotIndex && n->test == sharedTest;
}

// The templates whose network is not empty, so that the last top-level
// node can clear its template's network field.
struct networkRoot {
  deftemplate *templatePtr;
  networkRoot *next;
};

} // namespace

// Walks down the template's network as long as existing nodes match the pattern's levels and adds
// nodes from there on. Returns the node where the pattern ends, or null when the relation name or
// its template is not found.
factPatternNode *FactAddPattern(lhsNode *pattern) {
  lhsNode *relation = pattern->below;
  if (relation == nullptr || relation->below == nullptr) return nullptr;
  auto *name = static_cast<symbolHashNode *>(relation->below->value);
  // The parser resolved the name among the templates visible from the
  // rule's module, which may be imported from another module.
  int count = 0;
  auto *templatePtr =
      static_cast<deftemplate *>(FindVisibleConstruct("deftemplate", nullptr, name->contents, &count, true, nullptr));
  if (templatePtr == nullptr) return nullptr;

  std::vector<NetworkField> fields;
  // The relation field itself gives no level, since each template has its own network.
  for (lhsNode *f = relation->next; f != nullptr; f = f->next) {
    if (f->isSlotContainer) {
      PruneContainer(f, fields);
    } else if (f->test != nullptr) {
      fields.push_back(FieldOf(f, false, CopyExpression(f->test)));
    }
  }
  // A pattern that tests nothing still needs a node to end at. Fixed zero positions let all such
  // patterns of a template share that node.
  if (fields.empty()) {
    NetworkField nf = FieldOf(relation, false, nullptr);
    nf.fieldIndex = 0;
    nf.slotIndex = 0;
    nf.fieldsLeft = 0;
    fields.push_back(nf);
  }

  factPatternNode *parent = nullptr;
  factPatternNode *node = nullptr;
  for (const NetworkField &nf : fields) {
    factPatternNode *level = parent == nullptr ? templatePtr->patternNetwork : parent->children;
    node = nullptr;
    const expr *sharedTest = FindSharedExpression(nf.test);
    // A test nothing shares yet is held by no node.
    bool mayMatch = nf.test == nullptr || sharedTest != nullptr;
    for (factPatternNode *n = mayMatch ? level : nullptr; n != nullptr; n = n->nextSibling) {
      if (Matches(n, nf, sharedTest)) {
        node = n;
        break;
      }
    }
    if (node == nullptr) {
      node = NewNode(nf, parent);
      // New nodes go in front of their siblings, so the head pointer of the level has to move to
      // them below.
      node->nextSibling = level;
      if (level != nullptr) level->prevSibling = node;
      if (parent == nullptr) {
        // The template's first top-level node also enters it in the root list, through which
        // removal and teardown find the template.
        if (templatePtr->patternNetwork == nullptr) {
          auto *root = PoolGetRecord<networkRoot>();
          root->templatePtr = templatePtr;
          root->next = static_cast<networkRoot *>(Data().networkRoots);
          Data().networkRoots = root;
        }
        templatePtr->patternNetwork = node;
      } else {
        parent->children = node;
      }
    }
    parent = node;
  }
  // The copies are needed until the last level has been looked up; the nodes keep shared copies of
  // their own.
  for (NetworkField &nf : fields) FreeExpression(nf.test);
  // The list of levels is never empty here, so a node exists. It may be an older one with
  // children, which means a pattern can end in the middle of the network.
  node->header.isTerminal = 1;
  return node;
}

// Takes the node FactAddPattern returned. The pattern's joins must be unlinked from it first:
// while one remains in entryJoins, the node stays terminal and in the network.
void FactRemovePattern(void *terminal) {
  auto *node = static_cast<factPatternNode *>(terminal);
  // Match-list entries of every fact that refer to the node.
  for (fact *f = NextFactAfter(nullptr); f != nullptr; f = NextFactAfter(f)) {
    patternMatch **link = &f->patternMatches;
    while (*link != nullptr) {
      patternMatch *p = *link;
      if (p->matchingPattern == &node->header) {
        *link = p->next;
        SlabReturn(p, sizeof(patternMatch));
      } else {
        link = &p->next;
      }
    }
  }
  if (node->header.entryJoins == nullptr) node->header.isTerminal = 0;
  // A node with children lies on the path of longer patterns and has to stay.
  if (node->children != nullptr || node->header.isTerminal) return;

  NetworkData &data = Data();
  // Climbs from the node towards the top, removing nodes that no longer lead anywhere. In a path
  // A, B, C where only C is terminal and A has a sibling, C and B go, then A is unlinked and the
  // climb ends.
  while (node != nullptr) {
    factPatternNode *parent = node->parent;
    bool hasSiblings = node->prevSibling != nullptr || node->nextSibling != nullptr;
    if (hasSiblings) {
      if (node->prevSibling != nullptr) node->prevSibling->nextSibling = node->nextSibling;
      if (node->nextSibling != nullptr) node->nextSibling->prevSibling = node->prevSibling;
      if (node->prevSibling == nullptr) {
        if (parent != nullptr) {
          parent->children = node->nextSibling;
        } else {
          // A top-level node has no pointer to its template, so the root list is searched for the
          // one whose network begins with it.
          for (auto *r = static_cast<networkRoot *>(data.networkRoots); r != nullptr; r = r->next) {
            if (r->templatePtr->patternNetwork == node) r->templatePtr->patternNetwork = node->nextSibling;
          }
        }
      }
      // The remaining siblings keep the parent in use, which ends the climb.
      parent = nullptr;
    } else if (parent != nullptr) {
      parent->children = nullptr;
      // A terminal parent still ends another pattern, even without children.
      if (parent->header.isTerminal) parent = nullptr;
    } else {
      // This was the last node of its template, so the template's network becomes empty and its
      // root record goes too.
      auto **link = reinterpret_cast<networkRoot **>(&data.networkRoots);
      while (*link != nullptr) {
        networkRoot *r = *link;
        if (r->templatePtr->patternNetwork == node) {
          r->templatePtr->patternNetwork = nullptr;
          *link = r->next;
          PoolReturnRecord(r);
        } else {
          link = &r->next;
        }
      }
    }
    UnshareExpression(node->test);
    FreePatternRun(node);
    PoolReturnRecord(node);
    // Runs noted on former siblings may still point to the freed node; the new version keeps them
    // from being used.
    data.patternNetworkVersion++;
    node = parent;
  }
}

// Frees the root records only, not the networks. ReleaseFactNetworks finds the networks through
// these records, so it has to run before this.
void ReleaseNetworkRoots() {
  NetworkData &data = Data();
  auto *r = static_cast<networkRoot *>(data.networkRoots);
  while (r != nullptr) {
    networkRoot *next = r->next;
    PoolReturnRecord(r);
    r = next;
  }
  data.networkRoots = nullptr;
}

namespace {

// A match freed at teardown: its owned "not" bind and dependency entries
// go with it; the entities it referred to are not touched.
void FreeMatchAtTeardown(partialMatch *m) {
  m->busy = 0;
  // The owned bind is the last one. It is cleared once returned, so that ReleaseMatch does not
  // meet a freed pointer.
  if (m->fromNegatedJoin && !m->isBlocked && m->bindCount > 0) {
    alphaMatch *notMatch = m->binds[m->bindCount - 1].theMatch;
    if (notMatch != nullptr) SlabReturn(notMatch, sizeof(alphaMatch));
    m->binds[m->bindCount - 1].theMatch = nullptr;
  }
  ReleaseMatch(m);
}

void FreeMemoryAtTeardown(partialMatch *list) {
  while (list != nullptr) {
    partialMatch *next = list->next;
    FreeMatchAtTeardown(list);
    list = next;
  }
}

} // namespace

// Frees the pattern networks and joins of all templates in three stages: collect every node and
// join, cut the links from entities while the matches can still be followed, then free. The root
// records themselves are left for ReleaseNetworkRoots.
void ReleaseFactNetworks() {
  NetworkData &data = Data();
  std::vector<factPatternNode *> nodes;
  std::vector<joinNode *> joins;
  std::unordered_set<joinNode *> seen;
  std::vector<joinNode *> pending;
  for (auto *r = static_cast<networkRoot *>(data.networkRoots); r != nullptr; r = r->next) {
    std::vector<factPatternNode *> stack;
    for (factPatternNode *n = r->templatePtr->patternNetwork; n != nullptr; n = n->nextSibling) stack.push_back(n);
    r->templatePtr->patternNetwork = nullptr;
    while (!stack.empty()) {
      factPatternNode *n = stack.back();
      stack.pop_back();
      nodes.push_back(n);
      for (factPatternNode *c = n->children; c != nullptr; c = c->nextSibling) stack.push_back(c);
      for (joinNode *j = n->header.entryJoins; j != nullptr; j = j->nextForPattern) pending.push_back(j);
    }
  }
  // A join closing a group is reached both from its parent and from the
  // group's last join.
  while (!pending.empty()) {
    joinNode *j = pending.back();
    pending.pop_back();
    // The insertion fails for a join already collected; taking it twice would free it twice.
    if (!seen.insert(j).second) continue;
    joins.push_back(j);
    for (joinNode *c = j->firstChild; c != nullptr; c = c->nextSibling) pending.push_back(c);
  }
  // The entity halves of the two-way links go first, while every match
  // that leads to an entity still exists.
  for (joinNode *j : joins) {
    for (partialMatch *m = j->betaMemory; m != nullptr; m = m->next) {
      // The match's list leads to the entities, and each entity's whole list is freed at once. A
      // second match that leads to the same entity finds an empty list.
      for (dependency *d = GetDependencySlot(m); d != nullptr; d = d->next) {
        auto *entity = static_cast<patternEntity *>(d->dPtr);
        for (dependency *e = entity->dependencies; e != nullptr;) {
          dependency *next = e->next;
          PoolReturnRecord(e);
          e = next;
        }
        entity->dependencies = nullptr;
      }
    }
  }
  for (factPatternNode *n : nodes) {
    for (partialMatch *a = n->header.alphaMemory; a != nullptr; a = a->next) {
      auto *theFact = reinterpret_cast<fact *>(a->binds[0].theMatch->entity);
      // The first alpha match of a fact frees all of the fact's entries, so its other matches find
      // nothing left. This reads the alpha matches and must precede their release below.
      while (theFact->patternMatches != nullptr) {
        patternMatch *next = theFact->patternMatches->next;
        SlabReturn(theFact->patternMatches, sizeof(patternMatch));
        theFact->patternMatches = next;
      }
    }
  }
  for (joinNode *j : joins) {
    // The rule outlives its joins here, so its pointers to them are cleared.
    if (defrule *rule = j->terminalRule) {
      rule->lastJoin = nullptr;
      rule->logicalJoin = nullptr;
    }
    FreeMemoryAtTeardown(j->betaMemory);
    UnshareExpression(j->test);
    FreeJoinIndex(j);
    PoolReturnRecord(j);
    data.joinCount--;
  }
  for (factPatternNode *n : nodes) {
    FreeMemoryAtTeardown(n->header.alphaMemory);
    UnshareExpression(n->test);
    FreePatternRun(n);
    PoolReturnRecord(n);
  }
  data.patternNetworkVersion++;
}
