// Match-network costs per asserted and retracted fact.
//
// - Join activation against a memory full of unrelated facts: the rule
//   (a ?x) (b ?x) with M facts in the opposite memory whose ?x differs from
//   the new fact's.  Indexed join memories keep the cost flat in M.
// - One fact among many rules: N rules, each over relations of its own;
//   a fact of one rule's relation reaches only that rule's nodes and joins,
//   so the cost stays flat in N.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/engine.h"
#include "eval/exprnpsr.h"
#include "facts/factmngr.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

// A command from a format with up to three numbers.
void Command(const char *format, long a, long b = 0, long c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  ExecuteCommandText(text, false);
}

// The assert call parsed once, so that the loop measures matching only.
expr *ParseCall(const char *text) {
  OpenStringSource("bench-call", text, 0);
  expr *call = ParseCallFromStart("bench-call");
  CloseStringSource("bench-call");
  InstallExpression(call);
  return call;
}

void AssertAndRetract(benchmark::State &state, expr *assertCall) {
  for (auto _ : state) {
    DATA_VALUE result;
    EvaluateExpression(assertCall, &result);
    Retract(static_cast<fact *>(result.value));
  }
  state.SetItemsProcessed(state.iterations());
}

// side 0: the new fact enters the join from the left, (a -1) meeting M
// facts (b i); side 1: from the right, (b -1) meeting M facts (a i).
void BM_JoinWithUnrelatedFacts(benchmark::State &state) {
  const long others = state.range(0);
  const bool fromRight = state.range(1) != 0;
  SetCurrentEngine(nullptr);
  Engine *engine = InitializeEngine();
  Command("(defrule r (a ?x) (b ?x) =>)", 0);
  for (long i = 0; i < others; i++) Command(fromRight ? "(assert (a %ld))" : "(assert (b %ld))", i);
  expr *call = ParseCall(fromRight ? "(assert (b -1))" : "(assert (a -1))");
  AssertAndRetract(state, call);
  DeinstallExpression(call);
  ReturnExpression(call);
  DestroyEngine(engine);
}

void BM_OneFactAmongManyRules(benchmark::State &state) {
  const long rules = state.range(0);
  SetCurrentEngine(nullptr);
  Engine *engine = InitializeEngine();
  for (long i = 0; i < rules; i++) {
    Command("(defrule r%ld (item%ld ?x) (other%ld ?x) =>)", i, i, i);
    Command("(assert (other%ld 1))", i);
  }
  expr *call = ParseCall("(assert (item7 1))");
  AssertAndRetract(state, call);
  DeinstallExpression(call);
  ReturnExpression(call);
  DestroyEngine(engine);
}

}  // namespace

BENCHMARK(BM_JoinWithUnrelatedFacts)->ArgsProduct({{0, 100, 1000, 10000}, {0, 1}});
BENCHMARK(BM_OneFactAmongManyRules)->Arg(10)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
