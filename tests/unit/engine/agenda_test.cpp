// Tests of activations, their ordering under every strategy, salience
// evaluation and the agenda commands.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "engine/agenda_fixture.h"
#include "functions/miscfun.h"

namespace {

TEST_F(AgendaTest, SalienceDominatesAndDepthPutsNewestFirst) {
  defrule *low = Rule("low", -5);
  defrule *a = Rule("a");
  defrule *b = Rule("b");
  defrule *high = Rule("high", 10);
  Activate(low, {1});
  Activate(a, {2});
  Activate(high, {3});
  Activate(b, {4});
  EXPECT_EQ(Agenda(), "high b a low");
}

struct OrderCase {
  int strategy;
  const char *expected;
};

// Rules x (complexity 1), y (3), z (3) activated in the order x, y, z on
// facts of rising time tags; one higher-salience activation is always first.
TEST_F(AgendaTest, EachStrategyOrdersEqualSalience) {
  const OrderCase cases[] = {
      {DEPTH_STRATEGY, "top z y x"},      {BREADTH_STRATEGY, "top x y z"},  {COMPLEXITY_STRATEGY, "top y z x"},
      {SIMPLICITY_STRATEGY, "top x y z"}, {LEX_STRATEGY, "top z y x"},      {MEA_STRATEGY, "top z y x"},
  };
  for (const OrderCase &c : cases) {
    ChangeStrategy(c.strategy);
    defrule *x = Rule("x", 0, 1);
    defrule *y = Rule("y", 0, 3);
    defrule *z = Rule("z", 0, 3);
    defrule *top = Rule("top", 1);
    Activate(x, {1});
    Activate(top, {0});
    Activate(y, {2});
    Activate(z, {3});
    EXPECT_EQ(Agenda(), c.expected) << StrategyName(c.strategy);
    RemoveAllActivations();
  }
}

TEST_F(AgendaTest, LexComparesSortedRecencyThenLength) {
  ChangeStrategy(LEX_STRATEGY);
  defrule *older = Rule("older");  // (4, 3)
  defrule *newer = Rule("newer");  // (5, 1)
  defrule *longer = Rule("longer");  // (5, 1, 0)
  Activate(longer, {5, 1, 0});
  Activate(older, {4, 3});
  Activate(newer, {1, 5});  // sorted into (5, 1)
  EXPECT_EQ(Agenda(), "longer newer older");
}

TEST_F(AgendaTest, LexKeepsAnEmptyNotBindInItsPlace) {
  ChangeStrategy(LEX_STRATEGY);
  // (2, not, 9) cannot sort 9 past the empty bind: it reads (2, -, 9) and
  // loses to (3, ...) although it matched the newest fact.
  defrule *p = Rule("p");
  defrule *q = Rule("q");
  Activate(p, {2, -1, 9});
  Activate(q, {3, 1});
  EXPECT_EQ(Agenda(), "q p");
}

TEST_F(AgendaTest, MeaLooksAtTheFirstPatternFirst) {
  ChangeStrategy(MEA_STRATEGY);
  defrule *firstNewer = Rule("first-newer");
  defrule *restNewer = Rule("rest-newer");
  Activate(firstNewer, {7, 1});
  Activate(restNewer, {2, 9});
  EXPECT_EQ(Agenda(), "first-newer rest-newer");
  ChangeStrategy(LEX_STRATEGY);
  EXPECT_EQ(Agenda(), "rest-newer first-newer");
}

TEST_F(AgendaTest, RandomOrderFollowsTheKeysAndTheSeed) {
  ChangeStrategy(RANDOM_STRATEGY);
  auto build = [this]() {
    SeedRandom(42);
    for (int i = 0; i < 12; i++) Activate(Rule(("r" + std::to_string(i)).c_str()), {i});
    std::string order = Agenda();
    int previous = -1;
    for (activation *a = GetDefruleModule(nullptr)->agenda; a != nullptr; a = a->next) {
      EXPECT_LE(previous, a->randomKey);
      previous = a->randomKey;
    }
    RemoveAllActivations();
    return order;
  };
  std::string first = build();
  EXPECT_EQ(first, build());
}

TEST_F(AgendaTest, ChangingStrategyResortsAndTheSameStrategyLeavesTheAgenda) {
  for (int i = 0; i < 4; i++) Activate(Rule(("r" + std::to_string(i)).c_str()), {i});
  EXPECT_EQ(Agenda(), "r3 r2 r1 r0");
  EXPECT_EQ(ChangeStrategy(BREADTH_STRATEGY), DEPTH_STRATEGY);
  EXPECT_EQ(Agenda(), "r0 r1 r2 r3");
  SetAgendaChanged(0);
  EXPECT_EQ(ChangeStrategy(BREADTH_STRATEGY), BREADTH_STRATEGY);
  EXPECT_EQ(GetAgendaChanged(), 0);
  EXPECT_EQ(Agenda(), "r0 r1 r2 r3");
}

// The ordering index must give exactly the place a walk from the head
// gives.  The same insertions go into one agenda whose index is kept and
// one whose index is broken after every insertion (so it is walked).
TEST_F(AgendaTest, IndexedInsertionMatchesTheWalkWithManyEqualMatches) {
  Module("WALKED");
  for (int strategy = DEPTH_STRATEGY; strategy <= RANDOM_STRATEGY; strategy++) {
    ChangeStrategy(strategy);
    SeedRandom(7);
    defrule *indexed[3] = {Rule("a", 0, 2), Rule("b", 0, 5), Rule("c", 5, 2)};
    defrule *walked[3] = {Rule("a", 0, 2, "WALKED"), Rule("b", 0, 5, "WALKED"), Rule("c", 5, 2, "WALKED")};
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> pick(0, 2), tag(0, 4), coin(0, 3);
    for (int i = 0; i < 150; i++) {
      int which = pick(generator);
      std::vector<long> tags = {tag(generator), tag(generator)};
      if (coin(generator) == 0) tags.push_back(-1);
      activation *x = Activate(indexed[which], tags);
      activation *y = Activate(walked[which], tags);
      y->randomKey = x->randomKey;  // the same key for both copies
      // Re-place y with the copied key by the walk.
      defruleModule *module = GetDefruleModule(LookupModule("WALKED"));
      RemoveFromAgenda(module, y);
      InvalidateAgendaIndex(module);
      InsertActivation(module, y);
    }
    EXPECT_EQ(Agenda(), Agenda("WALKED")) << StrategyName(strategy);
    std::string listed;
    for (activation *a = GetDefruleModule(nullptr)->agenda; a != nullptr; a = a->next) {
      char text[64];
      ActivationText(text, sizeof text, a);
      listed += text;
      listed += "|";
    }
    std::string walkedListed;
    for (activation *a = GetDefruleModule(LookupModule("WALKED"))->agenda; a != nullptr; a = a->next) {
      char text[64];
      ActivationText(text, sizeof text, a);
      walkedListed += text;
      walkedListed += "|";
    }
    EXPECT_EQ(listed, walkedListed) << StrategyName(strategy);
    RemoveAllActivations();
  }
}

// Depth puts the newest first among equal saliences, breadth the oldest;
// higher salience always goes first.  The steps take activations off the
// front, the back and the middle of a run of one salience, and the only
// one of another, and place new ones next to each.
// Takes the first activation off the agenda, as a run does before firing
// it.
activation *FireFirst() {
  activation *first = GetDefruleModule(nullptr)->agenda;
  UnlinkActivation(first);
  DropActivation(first, false, true);
  return first;
}

// Takes an activation off the agenda and places it again.
void PlaceAgain(activation *moved) {
  defruleModule *module = GetDefruleModule(nullptr);
  RemoveFromAgenda(module, moved);
  InsertActivation(module, moved);
}

// The agenda's list, its back links checked, against the order expected
// after a step.
void ExpectListed(const std::vector<activation *> &expected, int step) {
  std::vector<activation *> listed;
  for (activation *a = GetDefruleModule(nullptr)->agenda; a != nullptr; a = a->next) {
    if (a->next != nullptr) {
      ASSERT_EQ(a->next->prev, a) << "step " << step;
    }
    listed.push_back(a);
  }
  ASSERT_EQ(listed, expected) << "step " << step << " under " << StrategyName(CurrentStrategy());
}

// The agenda listed after each step of a sequence, against the listings
// expected under one strategy.
template <size_t Steps>
struct StepsCase {
  int strategy;
  const char *expected[Steps];
};

template <size_t Steps>
void ExpectSteps(const StepsCase<Steps> &c, const std::vector<std::string> &seen) {
  ASSERT_EQ(seen.size(), Steps) << StrategyName(c.strategy);
  for (size_t i = 0; i < Steps; i++) EXPECT_EQ(seen[i], c.expected[i]) << StrategyName(c.strategy) << " " << i;
}

using RunEdgeCase = StepsCase<8>;

TEST_F(AgendaTest, RemovingEitherEndOfARunKeepsLaterPlacementExact) {
  const RunEdgeCase cases[] = {
      {DEPTH_STRATEGY,
       {"h c b a", "h b a", "h d b a", "h d b", "d b", "g d b l", "g m d b l", "g n m b k l"}},
      {BREADTH_STRATEGY,
       {"h a b c", "h a b", "h a b d", "h b d", "b d", "g b d l", "g b d m l", "g b m n l k"}},
  };
  for (const RunEdgeCase &c : cases) {
    ChangeStrategy(c.strategy);
    std::vector<std::string> seen;
    activation *a = Activate(Rule("a"), {1});
    activation *h = Activate(Rule("h", 5), {2});
    Activate(Rule("b"), {3});
    activation *cc = Activate(Rule("c"), {4});
    seen.push_back(Agenda());
    DropActivation(cc, true, true);
    seen.push_back(Agenda());
    activation *d = Activate(Rule("d"), {5});
    seen.push_back(Agenda());
    DropActivation(a, true, true);
    seen.push_back(Agenda());
    DropActivation(h, true, true);
    seen.push_back(Agenda());
    Activate(Rule("l", -2), {6});
    Activate(Rule("g", 5), {7});
    seen.push_back(Agenda());
    Activate(Rule("m"), {8});
    seen.push_back(Agenda());
    DropActivation(d, true, true);
    Activate(Rule("n"), {9});
    Activate(Rule("k", -2), {10});
    seen.push_back(Agenda());
    ExpectSteps(c, seen);
    RemoveAllActivations();
  }
}

struct ReplaceCase {
  int strategy;
  const char *inOrder;
  const char *withNewest;
};

// An activation taken off and placed again (not made just now) goes back by
// its time tag, whichever end of its run that is; the runs stay exact for
// the activations placed after.
TEST_F(AgendaTest, ReplacingAnOldActivationPutsItBackByItsTimeTag) {
  const ReplaceCase cases[] = {
      {DEPTH_STRATEGY, "d c b a", "e d c b a"},
      {BREADTH_STRATEGY, "a b c d", "a b c d e"},
  };
  for (const ReplaceCase &c : cases) {
    ChangeStrategy(c.strategy);
    Activate(Rule("top", 1), {0});
    activation *a = Activate(Rule("a"), {1});
    activation *b = Activate(Rule("b"), {2});
    activation *cc = Activate(Rule("c"), {3});
    activation *d = Activate(Rule("d"), {4});
    Activate(Rule("low", -1), {5});
    for (activation *moved : {a, b, a, d, cc, a, b}) {
      PlaceAgain(moved);
      EXPECT_EQ(Agenda(), std::string("top ") + c.inOrder + " low")
          << StrategyName(c.strategy) << " " << moved->rule->header.name->contents;
    }
    Activate(Rule("e"), {6});
    EXPECT_EQ(Agenda(), std::string("top ") + c.withNewest + " low") << StrategyName(c.strategy);
    RemoveAllActivations();
  }
}

using SalienceChangeCase = StepsCase<6>;

// q's salience rises from 0 to 4 by refresh-agenda while p, q and r share a
// run; the later activations and removals go by the new runs.
TEST_F(AgendaTest, RefreshedSalienceMovesAnActivationToItsNewRun) {
  const SalienceChangeCase cases[] = {
      {DEPTH_STRATEGY, {"r q p", "q r p", "t q s r p", "t s r p", "s r p", "u s r p"}},
      {BREADTH_STRATEGY, {"p q r", "q p r", "q t p r s", "t p r s", "p r s", "u p r s"}},
  };
  for (const SalienceChangeCase &c : cases) {
    ChangeStrategy(c.strategy);
    std::vector<std::string> seen;
    defrule *q = Rule("q");
    q->dynamicSalience = NewExpression(INTEGER, InternInteger(4));
    Activate(Rule("p"), {1});
    activation *qa = Activate(q, {2});
    Activate(Rule("r"), {3});
    seen.push_back(Agenda());
    RefreshAgendaSaliences(nullptr);
    seen.push_back(Agenda());
    Activate(Rule("s"), {4});
    activation *t = Activate(Rule("t", 4), {5});
    seen.push_back(Agenda());
    DropActivation(qa, true, true);
    seen.push_back(Agenda());
    DropActivation(t, true, true);
    seen.push_back(Agenda());
    Activate(Rule("u", 4), {6});
    seen.push_back(Agenda());
    ExpectSteps(c, seen);
    RemoveAllActivations();
  }
}

// Random activations, removals (anywhere, and from the front as a run
// does), re-placements of old activations, salience refreshes and switches
// between depth and breadth with a full agenda, checked after every step
// against the order the two strategies define: salience first, then the
// time tag, newest first under depth and oldest first under breadth.
TEST_F(AgendaTest, DepthAndBreadthFollowSalienceThenTimeTagThroughAnySequence) {
  std::mt19937 generator(5);
  defrule *rules[5] = {Rule("a", -3), Rule("b"), Rule("c"), Rule("d", 7), Rule("e")};
  defrule *dynamic = rules[4];
  dynamic->dynamicSalience = NewExpression(INTEGER, InternInteger(0));
  std::vector<activation *> live;
  auto pick = [&generator](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(generator); };
  auto take = [&live](size_t at) { live.erase(live.begin() + static_cast<std::ptrdiff_t>(at)); };
  ChangeStrategy(DEPTH_STRATEGY);
  for (int step = 0; step < 600; step++) {
    int op = std::uniform_int_distribution<int>(0, 19)(generator);
    if (op < 9 || live.empty()) {
      live.push_back(Activate(rules[pick(5)], {step}));
    } else if (op < 13) {
      size_t at = pick(live.size());
      DropActivation(live[at], true, true);
      take(at);
    } else if (op < 15) {
      activation *first = FireFirst();
      take(static_cast<size_t>(std::find(live.begin(), live.end(), first) - live.begin()));
    } else if (op < 17) {
      PlaceAgain(live[pick(live.size())]);
    } else if (op < 18) {
      FreeExpression(dynamic->dynamicSalience);
      dynamic->dynamicSalience = NewExpression(INTEGER, InternInteger(static_cast<long long>(pick(11)) - 5));
      RefreshAgendaSaliences(nullptr);
    } else {
      ChangeStrategy(CurrentStrategy() == DEPTH_STRATEGY ? BREADTH_STRATEGY : DEPTH_STRATEGY);
    }
    std::vector<activation *> expected = live;
    bool depth = CurrentStrategy() == DEPTH_STRATEGY;
    std::sort(expected.begin(), expected.end(), [depth](activation *x, activation *y) {
      if (x->salience != y->salience) return x->salience > y->salience;
      return depth ? x->timetag > y->timetag : x->timetag < y->timetag;
    });
    ExpectListed(expected, step);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(CountActivations(), static_cast<long>(live.size()));
}

// Under lex the recencies of a match made before the strategy was lex, or
// of one with many binds, are sorted on demand; the others are made with
// the activation.  All of them compare alike: newest first, element by
// element.
TEST_F(AgendaTest, LexOrdersMatchesWhoseRecenciesWereMadeAtAnyTime) {
  defrule *p = Rule("p");  // (18, 3), made under depth
  Activate(p, {3, 18});
  ChangeStrategy(LEX_STRATEGY);
  std::vector<long> old(17), newer(17);
  for (long i = 0; i < 17; i++) {
    old[static_cast<size_t>(i)] = i;        // (16, 15, ..., 0)
    newer[static_cast<size_t>(i)] = i + 1;  // (17, 16, ..., 1)
  }
  Activate(Rule("q"), old);
  Activate(Rule("r"), {2, 18});  // (18, 2)
  EXPECT_EQ(Agenda(), "p r q");
  Activate(Rule("s"), newer);
  EXPECT_EQ(Agenda(), "p r s q");
  ChangeStrategy(MEA_STRATEGY);  // first patterns: p 3, q 0, r 2, s 1
  EXPECT_EQ(Agenda(), "p r s q");
  Activate(Rule("t"), {2, 5});  // the first pattern ties with r's, then (5, 2) < (18, 2)
  EXPECT_EQ(Agenda(), "p r t s q");
}

// The recencies of a match as lex reads them, worked out here from the
// binds: newest first within each run between empty "not" binds (-1).
std::vector<long> ExpectedRecencies(const partialMatch *m) {
  std::vector<long> out;
  size_t runStart = 0;
  for (unsigned i = 0; i < m->bindCount; i++) {
    alphaMatch *bind = m->binds[i].theMatch;
    long value = bind->entity == nullptr ? -1 : bind->entity->timeTag;
    out.push_back(value);
    if (value < 0) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(runStart), out.end() - 1, std::greater<long>());
      runStart = out.size();
    }
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(runStart), out.end(), std::greater<long>());
  return out;
}

// Whether x goes in front of y under lex (or mea): salience, then (mea)
// the first pattern's recency, then the sorted recencies newest first, the
// longer list, the more complex rule and the older activation.
bool ExpectedRecencyOrder(bool mea, activation *x, activation *y) {
  if (x->salience != y->salience) return x->salience > y->salience;
  std::vector<long> xr = ExpectedRecencies(x->basis), yr = ExpectedRecencies(y->basis);
  if (mea) {
    long xf = x->basis->binds[0].theMatch->entity == nullptr ? -1 : x->basis->binds[0].theMatch->entity->timeTag;
    long yf = y->basis->binds[0].theMatch->entity == nullptr ? -1 : y->basis->binds[0].theMatch->entity->timeTag;
    if (xf != yf) return xf > yf;
  }
  size_t shorter = std::min(xr.size(), yr.size());
  for (size_t i = 0; i < shorter; i++) {
    if (xr[i] != yr[i]) return xr[i] > yr[i];
  }
  if (xr.size() != yr.size()) return xr.size() > yr.size();
  if (x->rule->complexity != y->rule->complexity) return x->rule->complexity > y->rule->complexity;
  return x->timetag < y->timetag;
}

// Random activations with short and long matches, many equal recencies and
// empty binds, removals (anywhere and from the front), re-placements, and
// switches between lex and mea (and through depth, so that some records
// are made only when lex comes back), checked after every step against
// the order lex and mea define: salience, then (mea) the first pattern's
// recency, then the sorted recencies newest first, the longer list, the
// more complex rule and the older activation.
TEST_F(AgendaTest, LexAndMeaFollowTheirOrderThroughAnySequence) {
  std::mt19937 generator(23);
  defrule *rules[5] = {Rule("a", -2, 1), Rule("b", 0, 3), Rule("c", 0, 1), Rule("d", 4, 2), Rule("e", 0, 3)};
  std::vector<activation *> live;
  auto pick = [&generator](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(generator); };
  auto take = [&live](size_t at) { live.erase(live.begin() + static_cast<std::ptrdiff_t>(at)); };
  auto newMatch = [&]() {
    // Mostly the few binds of a rule, now and then more than are kept with
    // the activation.
    size_t binds = pick(8) == 0 ? 17 + pick(4) : 1 + pick(5);
    std::vector<long> tags;
    for (size_t i = 0; i < binds; i++) tags.push_back(pick(6) == 0 ? -1 : static_cast<long>(pick(8)));
    return tags;
  };
  ChangeStrategy(LEX_STRATEGY);
  int checked[2] = {0, 0};
  for (int step = 0; step < 800; step++) {
    int op = std::uniform_int_distribution<int>(0, 19)(generator);
    if (op < 10 || live.empty()) {
      live.push_back(Activate(rules[pick(5)], newMatch()));
    } else if (op < 12) {
      size_t at = pick(live.size());
      DropActivation(live[at], true, true);
      take(at);
    } else if (op < 13) {
      // The newest goes again (its match is undone at once), and the next
      // one most often takes its place.
      DropActivation(live.back(), true, true);
      live.pop_back();
    } else if (op < 15) {
      activation *first = FireFirst();
      take(static_cast<size_t>(std::find(live.begin(), live.end(), first) - live.begin()));
    } else if (op < 17) {
      PlaceAgain(live[pick(live.size())]);
    } else if (op < 19) {
      ChangeStrategy(CurrentStrategy() == LEX_STRATEGY ? MEA_STRATEGY : LEX_STRATEGY);
    } else {
      int back = CurrentStrategy();
      ChangeStrategy(DEPTH_STRATEGY);
      live.push_back(Activate(rules[pick(5)], newMatch()));
      ChangeStrategy(back);
    }
    bool mea = CurrentStrategy() == MEA_STRATEGY;
    std::vector<activation *> expected = live;
    std::sort(expected.begin(), expected.end(),
              [mea](activation *x, activation *y) { return ExpectedRecencyOrder(mea, x, y); });
    ExpectListed(expected, step);
    if (HasFatalFailure()) return;
    checked[mea ? 1 : 0]++;
  }
  EXPECT_EQ(CountActivations(), static_cast<long>(live.size()));
  // Both strategies were checked many times.
  EXPECT_GT(checked[0], 100);
  EXPECT_GT(checked[1], 100);
}

// One activation of a pair: its rule's salience and complexity and the
// time tags of its match (-1: an empty "not" bind).
struct PairSide {
  int salience;
  unsigned complexity;
  std::vector<long> tags;
};

// Which of a and b goes first under lex and under mea ('=' when nothing
// but their age tells them apart: the older first).
struct PairCase {
  const char *what;
  PairSide a;
  PairSide b;
  char lexFirst;
  char meaFirst;
};

// Time tags around 2^32 (and past it).
constexpr long kTwo32 = 1L << 32;

// Pairs of activations placed in both orders under lex and mea, each
// against the order the strategy defines.
TEST_F(AgendaTest, LexAndMeaOrderPairsOfActivations) {
  const PairCase cases[] = {
      {"newer first recency", {0, 1, {5, 1}}, {0, 1, {4, 3}}, 'a', 'a'},
      {"sorted before compared", {0, 1, {1, 5}}, {0, 1, {4, 3}}, 'a', 'b'},
      {"salience over recency", {0, 1, {9}}, {1, 1, {1}}, 'b', 'b'},
      {"negative saliences", {-3, 1, {9}}, {-2, 1, {1}}, 'b', 'b'},
      {"seventh recency decides", {0, 1, {9, 8, 7, 6, 5, 4, 3}}, {0, 1, {9, 8, 7, 6, 5, 4, 2}}, 'a', 'a'},
      {"eighth recency decides", {0, 1, {9, 8, 7, 6, 5, 4, 3, 1}}, {0, 1, {2, 3, 4, 5, 6, 7, 8, 9}}, 'b', 'a'},
      {"longer after six equal", {0, 1, {9, 8, 7, 6, 5, 4}}, {0, 1, {4, 5, 6, 7, 8, 9, 1}}, 'b', 'a'},
      {"longer after seven equal", {0, 1, {7, 6, 5, 4, 3, 2, 1, -1}}, {0, 1, {7, 6, 5, 4, 3, 2, 1}}, 'a', 'a'},
      {"longer by an empty bind", {0, 1, {5, 4}}, {0, 1, {5, 4, -1}}, 'b', 'b'},
      {"empty bind below time tag 0", {0, 1, {5, -1}}, {0, 1, {5, 0}}, 'b', 'b'},
      {"empty bind keeps its place", {0, 1, {3, -1, 9}}, {0, 1, {3, 1}}, 'b', 'b'},
      {"empty first bind", {0, 1, {-1, 9}}, {0, 1, {0}}, 'b', 'b'},
      {"equal recencies, more complex first", {0, 2, {3, 1}}, {0, 5, {1, 3}}, 'b', 'a'},
      {"equal in everything", {0, 3, {3, -1, 1}}, {0, 3, {3, -1, 1}}, '=', '='},
      {"equal long lists", {0, 3, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, 3, {8, 7, 6, 5, 4, 3, 2, 1}}, '=', 'b'},
      {"2^32 - 4 twice, the next decides", {0, 1, {kTwo32 - 4, 2}}, {0, 1, {kTwo32 - 4, 1}}, 'a', 'a'},
      {"2^32 - 3 against 2^32 - 4", {0, 1, {kTwo32 - 3, 1}}, {0, 1, {kTwo32 - 4, 9}}, 'a', 'a'},
      {"2^32 - 3 against 2^32 - 2", {0, 1, {kTwo32 - 3, 9}}, {0, 1, {kTwo32 - 2, 1}}, 'b', 'b'},
      {"2^32 - 3 twice, the next decides", {0, 1, {kTwo32 - 3, 1}}, {0, 1, {kTwo32 - 3, 2}}, 'b', 'b'},
      {"equal past 2^32, the next decides", {0, 1, {kTwo32 + 5, 1}}, {0, 1, {kTwo32 + 5, 2}}, 'b', 'b'},
      {"equal past 2^32, the longer first", {0, 1, {kTwo32 + 5, 1}}, {0, 1, {kTwo32 + 5, 1, -1}}, 'b', 'b'},
      {"past 2^32 in a later run, equal", {0, 1, {9, -1, kTwo32, 4}}, {0, 1, {9, -1, kTwo32, 5}}, 'b', 'b'},
      {"past 2^32 in a later run, different", {0, 1, {9, -1, kTwo32 + 1, 1}}, {0, 1, {9, -1, kTwo32, 7}}, 'a', 'a'},
      {"2^32 - 4 against 2^32 - 3 in a later run", {0, 1, {9, -1, kTwo32 - 4, 7}}, {0, 1, {9, -1, kTwo32 - 3, 1}},
       'b', 'b'},
      {"all past 2^32 and equal", {0, 4, {kTwo32, kTwo32 + 1}}, {0, 4, {kTwo32 + 1, kTwo32}}, '=', 'b'},
  };
  for (int strategy : {LEX_STRATEGY, MEA_STRATEGY}) {
    ChangeStrategy(strategy);
    for (const PairCase &c : cases) {
      char first = strategy == LEX_STRATEGY ? c.lexFirst : c.meaFirst;
      for (bool aFirst : {true, false}) {
        defrule *a = Rule("a", c.a.salience, c.a.complexity);
        defrule *b = Rule("b", c.b.salience, c.b.complexity);
        if (aFirst) {
          Activate(a, c.a.tags);
          Activate(b, c.b.tags);
        } else {
          Activate(b, c.b.tags);
          Activate(a, c.a.tags);
        }
        bool aLeads = first == 'a' || (first == '=' && aFirst);
        EXPECT_EQ(Agenda(), aLeads ? "a b" : "b a")
            << c.what << " under " << StrategyName(strategy) << (aFirst ? ", a placed first" : ", b placed first");
        RemoveAllActivations();
      }
    }
  }
}

// Matches that share their newest recencies, with time tags on both sides
// of 2^32 and empty binds, placed and taken away at random and checked
// after every step against the order lex and mea define.
TEST_F(AgendaTest, LexAndMeaOrderMatchesThatShareLongPrefixes) {
  std::mt19937 generator(5);
  auto pick = [&generator](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(generator); };
  const long pool[] = {-1, 0, 1, 2, kTwo32 - 5, kTwo32 - 4, kTwo32 - 3, kTwo32 - 2, kTwo32 - 1, kTwo32, kTwo32 * 5};
  defrule *rules[3] = {Rule("a", 0, 2), Rule("b", 0, 4), Rule("c", 1, 2)};
  std::vector<activation *> live;
  std::vector<std::vector<long>> made;
  // Most new matches are an earlier one with one time tag changed, one
  // added or one dropped, so long equal prefixes are common.
  auto newTags = [&]() {
    std::vector<long> tags;
    if (made.empty() || pick(5) == 0) {
      for (size_t n = 1 + pick(9); n > 0; n--) tags.push_back(pool[pick(std::size(pool))]);
      return tags;
    }
    tags = made[pick(made.size())];
    size_t change = pick(3);
    if (change == 0 || tags.size() == 1) {
      tags[pick(tags.size())] = pool[pick(std::size(pool))];
    } else if (change == 1) {
      tags.push_back(pool[pick(std::size(pool))]);
    } else {
      tags.pop_back();
    }
    return tags;
  };
  ChangeStrategy(LEX_STRATEGY);
  int ties = 0;
  for (int step = 0; step < 600; step++) {
    size_t op = pick(10);
    if (op < 6 || live.empty()) {
      std::vector<long> tags = newTags();
      made.push_back(tags);
      live.push_back(Activate(rules[pick(3)], tags));
    } else if (op < 8) {
      size_t at = pick(live.size());
      DropActivation(live[at], true, true);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 9) {
      activation *first = FireFirst();
      live.erase(std::find(live.begin(), live.end(), first));
    } else {
      ChangeStrategy(CurrentStrategy() == LEX_STRATEGY ? MEA_STRATEGY : LEX_STRATEGY);
    }
    bool mea = CurrentStrategy() == MEA_STRATEGY;
    std::vector<activation *> expected = live;
    std::sort(expected.begin(), expected.end(),
              [mea](activation *x, activation *y) { return ExpectedRecencyOrder(mea, x, y); });
    ExpectListed(expected, step);
    if (HasFatalFailure()) return;
    for (size_t i = 1; i < expected.size(); i++) {
      if (ExpectedRecencies(expected[i - 1]->basis) == ExpectedRecencies(expected[i]->basis)) ties++;
    }
  }
  // Neighbours with equal recencies, left to the rule and the age, came up.
  EXPECT_GT(ties, 100);
}

// Whether x goes in front of y under a strategy that is not grouped by
// salience: salience first, then lex and mea by their recencies,
// complexity the more complex rule, simplicity the simpler, random the
// smaller key, and at last the older activation.
bool ExpectedOrder(int strategy, activation *x, activation *y) {
  if (strategy == LEX_STRATEGY || strategy == MEA_STRATEGY) {
    return ExpectedRecencyOrder(strategy == MEA_STRATEGY, x, y);
  }
  if (x->salience != y->salience) return x->salience > y->salience;
  if (strategy == COMPLEXITY_STRATEGY && x->rule->complexity != y->rule->complexity) {
    return x->rule->complexity > y->rule->complexity;
  }
  if (strategy == SIMPLICITY_STRATEGY && x->rule->complexity != y->rule->complexity) {
    return x->rule->complexity < y->rule->complexity;
  }
  if (strategy == RANDOM_STRATEGY && x->randomKey != y->randomKey) return x->randomKey < y->randomKey;
  return x->timetag < y->timetag;
}

// The ordering tree as the activations' links hold it, below node: each
// child points back at its parent, no red node has a red child, and every
// path down passes the same number of black nodes (returned).  The nodes
// are appended in order.
int CheckSubtree(activation *node, std::vector<activation *> &inOrder, bool &sound) {
  if (node == nullptr) return 1;
  for (activation *child : {node->orderLeft, node->orderRight}) {
    if (child == nullptr) continue;
    if (child->orderParent != node || (node->orderRed && child->orderRed)) sound = false;
  }
  int left = CheckSubtree(node->orderLeft, inOrder, sound);
  inOrder.push_back(node);
  int right = CheckSubtree(node->orderRight, inOrder, sound);
  if (left != right) sound = false;
  return left + (node->orderRed ? 0 : 1);
}

// The main module's agenda against the order expected, and its ordering
// tree (found from the first activation) against the list: a sound
// red-black tree, with a black root, whose in-order walk is the list.
void ExpectTreeAndList(const std::vector<activation *> &expected, const char *what, int step) {
  ExpectListed(expected, step);
  activation *first = GetDefruleModule(nullptr)->agenda;
  if (first == nullptr || ::testing::Test::HasFatalFailure()) return;
  activation *root = first;
  while (root->orderParent != nullptr) root = root->orderParent;
  std::vector<activation *> inOrder;
  bool sound = !root->orderRed;
  CheckSubtree(root, inOrder, sound);
  ASSERT_TRUE(sound) << what << ", step " << step << " under " << StrategyName(CurrentStrategy());
  ASSERT_EQ(inOrder, expected) << what << ", step " << step << " under " << StrategyName(CurrentStrategy());
}

// Where the activations of a run go: in front of all the others (each
// salience higher than the last), behind them (each lower), in front of
// the one placed last between two fixed ends, behind it, or among equal
// saliences, where the strategy alone decides.
enum class Placement { kFront, kBack, kMiddleRising, kMiddleFalling, kTies };
// Which activation goes when one is taken away.
enum class Removal { kFirst, kLast, kNewest, kAnywhere };

struct TreeRunCase {
  const char *what;
  Placement placement;
  Removal removal;
};

// Runs of placements followed by removals until the agenda is empty; the
// second time through half as many are placed first, and then every
// second removal is followed by one more placement of the same kind.
// After every step the list is checked against the strategy's order and
// the tree against the list.
TEST_F(AgendaTest, OrderingTreeStaysSoundThroughRunsOfPlacementsAndRemovals) {
  const TreeRunCase cases[] = {
      {"front, then first", Placement::kFront, Removal::kFirst},
      {"front, then last", Placement::kFront, Removal::kLast},
      {"front, then anywhere", Placement::kFront, Removal::kAnywhere},
      {"back, then first", Placement::kBack, Removal::kFirst},
      {"back, then last", Placement::kBack, Removal::kLast},
      {"back, then newest", Placement::kBack, Removal::kNewest},
      {"middle rising, then anywhere", Placement::kMiddleRising, Removal::kAnywhere},
      {"middle falling, then last", Placement::kMiddleFalling, Removal::kLast},
      {"ties, then newest", Placement::kTies, Removal::kNewest},
      {"ties, then anywhere", Placement::kTies, Removal::kAnywhere},
  };
  const int strategies[] = {LEX_STRATEGY, MEA_STRATEGY, COMPLEXITY_STRATEGY, SIMPLICITY_STRATEGY, RANDOM_STRATEGY};
  constexpr int kPlacements = 160;
  for (int strategy : strategies) {
    ChangeStrategy(strategy);
    for (const TreeRunCase &c : cases) {
      std::mt19937 generator(31);
      auto pick = [&generator](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(generator); };
      std::vector<activation *> live;      // of the run, in the order they were made
      std::vector<activation *> expected;  // all, in the strategy's order
      auto order = [strategy](activation *x, activation *y) { return ExpectedOrder(strategy, x, y); };
      auto expect = [&](activation *a) {
        expected.insert(std::upper_bound(expected.begin(), expected.end(), a, order), a);
      };
      // The i-th placement of the run.
      auto place = [&](int i) {
        int salience = 0;
        switch (c.placement) {
        case Placement::kFront:
        case Placement::kMiddleRising:
          salience = -1000 + i;
          break;
        case Placement::kBack:
        case Placement::kMiddleFalling:
          salience = 1000 - i;
          break;
        case Placement::kTies:
          salience = static_cast<int>(pick(3));
          break;
        }
        std::vector<long> tags;
        for (size_t n = 1 + pick(3); n > 0; n--) tags.push_back(static_cast<long>(pick(6)));
        activation *a = Activate(Rule("r", salience, 1 + static_cast<unsigned>(pick(3))), tags);
        live.push_back(a);
        expect(a);
      };
      // The fixed ends of the middle cases stay until the run is gone.
      auto ofRun = [&live](activation *a) { return std::find(live.begin(), live.end(), a) != live.end(); };
      auto remove = [&]() {
        activation *a = nullptr;
        switch (c.removal) {
        case Removal::kFirst:
          a = *std::find_if(expected.begin(), expected.end(), ofRun);
          break;
        case Removal::kLast:
          a = *std::find_if(expected.rbegin(), expected.rend(), ofRun);
          break;
        case Removal::kNewest:
          a = live.back();
          break;
        case Removal::kAnywhere:
          a = live[pick(live.size())];
          break;
        }
        expected.erase(std::find(expected.begin(), expected.end(), a));
        live.erase(std::find(live.begin(), live.end(), a));
        DropActivation(a, true, true);
      };
      bool middle = c.placement == Placement::kMiddleRising || c.placement == Placement::kMiddleFalling;
      int step = 0;
      for (int pass = 0; pass < 2; pass++) {
        activation *ends[2] = {nullptr, nullptr};
        if (middle) {
          ends[0] = Activate(Rule("top", 9000), {0});
          ends[1] = Activate(Rule("bottom", -9000), {0});
          for (activation *a : ends) expect(a);
        }
        int placed = 0;
        for (; placed < kPlacements >> pass; placed++, step++) {
          place(placed);
          ExpectTreeAndList(expected, c.what, step);
          if (HasFatalFailure()) return;
        }
        for (int removed = 0; !live.empty(); removed++, step++) {
          remove();
          if (pass == 1 && removed % 2 == 1) place(placed++);
          ExpectTreeAndList(expected, c.what, step);
          if (HasFatalFailure()) return;
        }
        for (activation *a : ends) {
          if (a == nullptr) continue;
          expected.erase(std::find(expected.begin(), expected.end(), a));
          DropActivation(a, true, true);
        }
        ExpectTreeAndList(expected, c.what, step);
        if (HasFatalFailure()) return;
      }
      EXPECT_EQ(CountActivations(), 0) << c.what;
    }
  }
}

// Placements and removals at random among equal and different saliences,
// with the agenda rebuilt now and then (a salience refresh, or a switch to
// another strategy that keeps a tree), checked after every step.
TEST_F(AgendaTest, OrderingTreeStaysSoundThroughRebuilds) {
  std::mt19937 generator(17);
  auto pick = [&generator](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(generator); };
  const int strategies[] = {LEX_STRATEGY, MEA_STRATEGY, COMPLEXITY_STRATEGY, SIMPLICITY_STRATEGY, RANDOM_STRATEGY};
  defrule *dynamic = Rule("dynamic", 0, 2);
  dynamic->dynamicSalience = NewExpression(INTEGER, InternInteger(0));
  defrule *rules[4] = {Rule("a", -1, 1), Rule("b", 0, 3), Rule("c", 0, 1), dynamic};
  std::vector<activation *> live;
  int rebuilds = 0;
  ChangeStrategy(LEX_STRATEGY);
  for (int step = 0; step < 1200; step++) {
    size_t op = pick(40);
    if (op < 22 || live.empty()) {
      std::vector<long> tags;
      for (size_t n = 1 + pick(3); n > 0; n--) tags.push_back(static_cast<long>(pick(10)));
      live.push_back(Activate(rules[pick(4)], tags));
    } else if (op < 37) {
      size_t at = pick(live.size());
      DropActivation(live[at], true, true);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 38) {
      FreeExpression(dynamic->dynamicSalience);
      dynamic->dynamicSalience = NewExpression(INTEGER, InternInteger(static_cast<long long>(pick(5)) - 2));
      RefreshAgendaSaliences(nullptr);
      rebuilds++;
    } else {
      ChangeStrategy(strategies[pick(std::size(strategies))]);
      rebuilds++;
    }
    int strategy = CurrentStrategy();
    std::vector<activation *> expected = live;
    std::sort(expected.begin(), expected.end(),
              [strategy](activation *x, activation *y) { return ExpectedOrder(strategy, x, y); });
    ExpectTreeAndList(expected, "rebuilds", step);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(rebuilds, 50);
  EXPECT_EQ(CountActivations(), static_cast<long>(live.size()));
}

TEST_F(AgendaTest, PromotedActivationStaysFirstAndLaterInsertionsWalk) {
  defrule *r = Rule("r");
  activation *oldest = Activate(r, {1});
  Activate(Rule("s"), {2});
  EXPECT_TRUE(PromoteActivation(oldest));
  EXPECT_FALSE(PromoteActivation(oldest));
  EXPECT_EQ(Agenda(), "r s");
  // Under depth the walk stops at the first older activation: r (timetag 0).
  Activate(Rule("t"), {3});
  EXPECT_EQ(Agenda(), "t r s");
}

TEST_F(AgendaTest, ActivationTextAndWatchTraces) {
  defrule *r1 = Rule("r1");
  r1->watchActivations = 1;
  activation *a = Activate(r1, {1, 2});
  char text[64];
  ActivationText(text, sizeof text, a);
  EXPECT_STREQ(text, "0      r1: e-1,e-2");
  defrule *neg = Rule("neg", -12);
  activation *b = Activate(neg, {4, -1});
  ActivationText(text, sizeof text, b);
  EXPECT_STREQ(text, "-12    neg: e-4,");
  DropActivation(a, true, true);
  EXPECT_EQ(Captured(WTRACE), "==> Activation 0      r1: e-1,e-2\n<== Activation 0      r1: e-1,e-2\n");
  EXPECT_EQ(CountActivations(), 1);
}

TEST_F(AgendaTest, DropRuleActivationsTakesEveryDisjunct) {
  defrule *first = Rule("or-rule");
  defrule *second = Rule("or-rule");
  first->disjunct = second;
  Activate(first, {1});
  Activate(Rule("other"), {2});
  partialMatch *m = Match({3});
  MakeActivation(second, m);
  DropRuleActivations(first);
  EXPECT_EQ(Agenda(), "other");
  EXPECT_EQ(Slot(m), nullptr);
}

TEST_F(AgendaTest, DynamicSalienceFollowsTheEvaluationMode) {
  defrule *r = Rule("dyn", 5);
  r->dynamicSalience = NewExpression(INTEGER, InternInteger(42));
  EXPECT_EQ(ComputeSalience(r), 5);  // when-defined
  SetSalienceEvaluation(WHEN_ACTIVATED);
  activation *a = Activate(r, {1});
  EXPECT_EQ(a->salience, 42);
  FreeExpression(r->dynamicSalience);
  r->dynamicSalience = NewExpression(INTEGER, InternInteger(20000));
  EXPECT_EQ(ComputeSalience(r), 42);
  EXPECT_EQ(Captured(WERROR),
            "\n[PRNTUTIL9] Salience value out of range -10000 to 10000.\n"
            "\n[PRNTUTIL8] This error occurred while evaluating the salience for defrule dyn.\n");
  ClearCaptured();
  FreeExpression(r->dynamicSalience);
  r->dynamicSalience = NewExpression(SYMBOL, InternSymbol("high"));
  EXPECT_EQ(ComputeSalience(r), 42);
  EXPECT_EQ(Captured(WERROR),
            "\n[PRNTUTIL10] Salience value must be an integer value.\n"
            "\n[PRNTUTIL8] This error occurred while evaluating the salience for defrule dyn.\n");
  EXPECT_EQ(GetEvaluationError(), 1);
}

TEST_F(AgendaTest, RefreshAgendaReevaluatesEvenWhenDefined) {
  defrule *r = Rule("dyn", 0);
  r->dynamicSalience = NewExpression(INTEGER, InternInteger(7));
  Activate(r, {1});
  Activate(Rule("plain", 3), {2});
  EXPECT_EQ(Agenda(), "plain dyn");
  RefreshAgendaSaliences(nullptr);
  EXPECT_EQ(Agenda(), "dyn plain");
  EXPECT_EQ(GetSalienceEvaluation(), WHEN_DEFINED);
}

TEST_F(AgendaTest, StrategyAndSalienceCommands) {
  EXPECT_EQ(Evaluate("(get-strategy)"), "depth");
  EXPECT_EQ(Evaluate("(set-strategy foo)"), "depth");
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES5] Function set-strategy expected argument #1 to be of type symbol with value depth, breadth, "
            "lex, mea, complexity, simplicity, or random\n");
  EXPECT_EQ(Evaluate("(set-strategy mea)"), "depth");
  EXPECT_EQ(Evaluate("(get-strategy)"), "mea");
  EXPECT_STREQ(StrategyName(9), "unknown");
  ClearCaptured();
  EXPECT_EQ(Evaluate("(set-salience-evaluation sometimes)"), "when-defined");
  EXPECT_EQ(Captured(WERROR),
            "[ARGACCES5] Function set-salience-evaluation expected argument #1 to be of type symbol with value "
            "when-defined, when-activated, or every-cycle\n");
  EXPECT_EQ(Evaluate("(set-salience-evaluation every-cycle)"), "when-defined");
  EXPECT_EQ(Evaluate("(get-salience-evaluation)"), "every-cycle");
}

TEST_F(AgendaTest, AgendaCommandListsWithTotal) {
  Evaluate("(agenda)");
  EXPECT_EQ(Captured(WDISPLAY), "");
  Activate(Rule("r1"), {1, 2});
  Evaluate("(agenda)");
  EXPECT_EQ(Captured(WDISPLAY), "0      r1: e-1,e-2\nFor a total of 1 activation.\n");
  ClearCaptured();
  Activate(Rule("r2", 1), {3});
  Evaluate("(agenda MAIN)");
  EXPECT_EQ(Captured(WDISPLAY), "1      r2: e-3\n0      r1: e-1,e-2\nFor a total of 2 activations.\n");
  ClearCaptured();
  Evaluate("(agenda NOWHERE)");
  EXPECT_EQ(Captured(WDISPLAY), "");
  EXPECT_EQ(Captured(WERROR), "[ARGACCES5] Function agenda expected argument #1 to be of type defmodule name\n");
}

}  // namespace
