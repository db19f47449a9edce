// Keyed join memories on real rule bases: a keyed join that shares its left
// input with a group holds only matches made from that input, and the
// memories empty when the facts go.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/capture_router.h"
#include "core/engine.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "rules/network.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

class JoinIndexRulesTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(WERROR);
    Capture(WDISPLAY);
    Capture(STDOUT_NAME);
  }

  void Run(const char *text) {
    ExecuteCommandText(text, false);
    EXPECT_EQ(Captured(WERROR), "") << text;
  }

  // Every join of the rules, each once: the chain to the first join and,
  // for a closing join, the group it closes.
  static std::vector<joinNode *> JoinsOf(std::initializer_list<const char *> rules) {
    std::vector<joinNode *> joins;
    std::set<joinNode *> seen;
    std::vector<joinNode *> pending;
    for (const char *name : rules) pending.push_back(FindDefrule(name)->lastJoin);
    while (!pending.empty()) {
      joinNode *j = pending.back();
      pending.pop_back();
      if (j == nullptr || !seen.insert(j).second) continue;
      joins.push_back(j);
      pending.push_back(j->parent);
      if (j->entersFromJoin) pending.push_back(static_cast<joinNode *>(j->rightInput));
    }
    return joins;
  }

  // Matches of the join's memory whose left parent is not a match of the
  // join's parent's memory.
  static int MisplacedMatches(joinNode *join) {
    if (join->parent == nullptr) return 0;
    int count = 0;
    for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) {
      bool found = false;
      for (partialMatch *p = join->parent->betaMemory; p != nullptr && !found; p = p->next) found = p == m->links().leftParent;
      if (!found) count++;
    }
    return count;
  }

  static long MemorySize(joinNode *join) {
    long count = 0;
    for (partialMatch *m = join->betaMemory; m != nullptr; m = m->next) count++;
    return count;
  }
};

// Rule n's group (h ? ?) (not (y)) ends in a join whose one child closes the
// group; the keyed join (h ?x ?) of rule e is a sibling of that child.  The
// group's matches must not enter the keyed join's index.
TEST_F(JoinIndexRulesTest, GroupEndMatchesStayOutOfASiblingsKeyedJoin) {
  Run("(defrule e (g ?x) (exists (h ?x ?) (k)) => (printout t e crlf))");
  Run("(defrule n (g ?) (not (and (h ? ?) (not (y)))) => (printout t n crlf))");
  Run("(assert (g 2) (h 1 1) (h 2 1))");
  std::vector<joinNode *> joins = JoinsOf({"e", "n"});
  ASSERT_GE(joins.size(), 7u);
  for (joinNode *j : joins) EXPECT_EQ(MisplacedMatches(j), 0) << "join depth " << j->depth;

  Run("(retract 0)");
  for (joinNode *j : joins) EXPECT_EQ(MemorySize(j), 0) << "join depth " << j->depth;
  Run("(retract 2)");
  Run("(assert (g 2) (h 2 5) (k))");
  for (joinNode *j : joins) EXPECT_EQ(MisplacedMatches(j), 0) << "join depth " << j->depth;
  Run("(run)");
  EXPECT_EQ(Captured(STDOUT_NAME), "e\n");
}

} // namespace
