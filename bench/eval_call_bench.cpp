// Evaluation of one parsed call, repeated: the time per call, and the bytes
// the pools report before and after the loop, which must stay flat.
#include <benchmark/benchmark.h>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "functions/mathfun.h"

namespace {

expr *ParseText(const char *text) {
  OpenStringSource("bench-input", text, 0);
  expr *parsed = ParseCallFromStart("bench-input");
  CloseStringSource("bench-input");
  return parsed;
}

void EvaluateParsedCall(benchmark::State &state) {
  Engine *engine = CreateEngine();
  RegisterMathAndPredicateFunctions();
  RegisterExpansionFunctions();
  InitExpressionData();
  expr *call = ParseText("(+ 1 (* 2 3) 4.5)");
  if (call == nullptr) {
    state.SkipWithError("the call did not parse");
    DestroyEngine(engine);
    return;
  }

  DATA_VALUE result;
  EvaluateExpression(call, &result); // interns the result atoms once
  const int32_t before = BytesAllocated();
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      EvaluateExpression(call, &result);
      benchmark::DoNotOptimize(result.value);
    }
  }
  const int32_t after = BytesAllocated();
  state.counters["mem-used-before"] = static_cast<double>(before);
  state.counters["mem-used-after"] = static_cast<double>(after);
  state.counters["calls"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()));
  FreeExpression(call);
  DestroyEngine(engine);
}

} // namespace

BENCHMARK(EvaluateParsedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
