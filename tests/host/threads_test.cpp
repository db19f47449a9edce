// Two engines, each with its own knowledge base, on two threads at once:
// each must give exactly the answer it gives alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"

namespace {

// Runs small programs in separate engines, first alone and then on two threads at once, and
// compares the printed text. A KnowledgeBase holds the constructs to define, the commands to run
// and the expected output. Consult turns one into its answer inside a private engine, so calls
// share nothing but the constant program text. Each concurrent test takes its reference answers
// first and reads the threads' results only after both joins.
struct KnowledgeBase {
  std::vector<const char *> constructs;
  std::vector<const char *> queries;
  const char *answer;  // what the queries print
};

// A host function of each engine's own, registered in both engines.
int Offset() { return static_cast<int>(RtnLong(1)) + 1000; }

// Builds, uses and destroys a whole engine within one call. The order matters: host function, then
// constructs, then a reset to set globals and facts, then the queries.
std::string Consult(const KnowledgeBase &base) {
  HostEngine host;
  RegisterFunctionWithRestrictions("offset", 'i', AsRoutine(Offset), "Offset", "11i");
  for (const char *construct : base.constructs) ExecuteCommandText(construct, false);
  PerformReset();
  for (const char *query : base.queries) ExecuteCommandText(query, false);
  return host.Take();
}

// The number of calls for n is 2*fib(n+1)-1, so fib 20 makes 2*10946-1 = 21891. It is printed
// before the third query runs fib again; that one gives 55+1000 = 1055.
const KnowledgeBase kFibonacci = {
    {"(defglobal ?*calls* = 0)",
     "(deffunction fib (?n) (bind ?*calls* (+ ?*calls* 1)) (if (< ?n 2) then ?n else (+ (fib (- ?n 1)) (fib (- ?n 2)))))"},
    {"(printout t \"fib \" (fib 20) crlf)", "(printout t \"calls \" ?*calls* crlf)",
     "(printout t (offset (fib 10)) crlf)"},
    "fib 6765\ncalls 21891\n1055\n",
};

// Appending i mod 10 for 1 to 3000 yields 3000 digits that begin 123456789012. The list from spell
// holds x1 to x2000, so its element 1999 is x1999.
const KnowledgeBase kStrings = {
    {"(defglobal ?*text* = \"\")",
     "(deffunction spell (?n) (bind ?out (create$)) (loop-for-count (?i 1 ?n) (bind ?out (create$ ?out (sym-cat x ?i)))) ?out)"},
    {"(loop-for-count (?i 1 3000) (bind ?*text* (str-cat ?*text* (mod ?i 10))))",
     "(printout t (str-length ?*text*) \" \" (sub-string 1 12 ?*text*) crlf)",
     "(printout t (length$ (spell 2000)) \" \" (nth$ 1999 (spell 2000)) crlf)", "(printout t (offset -1) crlf)"},
    "3000 123456789012\n2000 x1999\n999\n",
};

// Rules counting up through facts: each step retracts the counter and
// asserts the next one, so the match network and the agenda keep changing.
const KnowledgeBase kCounting = {
    {"(defglobal ?*sum* = 0)", "(deffacts numbers (limit 1000))",
     "(defrule start (limit ?) (not (counter ?)) => (assert (counter 1)))",
     "(defrule step ?c <- (counter ?i) (limit ?n&:(< ?i ?n)) => (retract ?c) (bind ?*sum* (+ ?*sum* ?i)) "
     "(assert (counter (+ ?i 1))))",
     "(defrule done (counter ?i) (limit ?i) => (printout t \"sum \" ?*sum* crlf))"},
    {"(run)", "(printout t (offset (length$ (get-defrule-list))) crlf)"},
    "sum 499500\n1003\n",
};

// In kCounting the step rule fires for 1 to 999, whose sum is 499500, and done fires at 1000. Its
// three rules plus 1000 give the 1003.
TEST(EngineThreadsTest, EachEngineAloneGivesItsKnownAnswer) {
  for (const KnowledgeBase *base : {&kFibonacci, &kStrings, &kCounting}) EXPECT_EQ(Consult(*base), base->answer);
}

TEST(EngineThreadsTest, TwoEnginesOnTwoThreadsGiveTheAnswersTheyGiveAlone) {
  const std::string aloneFibonacci = Consult(kFibonacci);
  const std::string aloneStrings = Consult(kStrings);
  constexpr int kRounds = 4;
  // Each thread writes to its own vector, sized beforehand, so no lock is needed.
  std::vector<std::string> fibonacci(kRounds);
  std::vector<std::string> strings(kRounds);
  std::thread first([&] {
    for (std::string &answer : fibonacci) answer = Consult(kFibonacci);
  });
  std::thread second([&] {
    for (std::string &answer : strings) answer = Consult(kStrings);
  });
  first.join();
  second.join();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(fibonacci[round], aloneFibonacci);
    EXPECT_EQ(strings[round], aloneStrings);
  }
}

// Pairs a program that works through facts, matching and the agenda with one that works through
// recursive function calls.
TEST(EngineThreadsTest, TwoRuleEnginesOnTwoThreadsGiveTheAnswersTheyGiveAlone) {
  const std::string aloneCounting = Consult(kCounting);
  const std::string aloneFibonacci = Consult(kFibonacci);
  constexpr int kRounds = 4;
  std::vector<std::string> counting(kRounds);
  std::vector<std::string> fibonacci(kRounds);
  std::thread first([&] {
    for (std::string &answer : counting) answer = Consult(kCounting);
  });
  std::thread second([&] {
    for (std::string &answer : fibonacci) answer = Consult(kFibonacci);
  });
  first.join();
  second.join();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(counting[round], aloneCounting);
    EXPECT_EQ(fibonacci[round], aloneFibonacci);
  }
}

TEST(EngineThreadsTest, EnginesOnOtherThreadsLeaveTheCallersEngineCurrent) {
  HostEngine host;
  ExecuteCommandText("(defglobal ?*mine* = 42)", false);
  std::string other;
  // The worker makes its own engine current on its own thread, so the global defined here must
  // still be 42 afterwards.
  std::thread worker([&] { other = Consult(kStrings); });
  worker.join();
  EXPECT_EQ(other, kStrings.answer);
  ExecuteCommandText("?*mine*", true);
  EXPECT_EQ(host.Take(), "42\n");
}

} // namespace
