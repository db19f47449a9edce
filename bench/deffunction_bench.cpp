// A recursive deffunction and a long loop inside one: time per run, and the
// bytes the pools report before and after, which must stay flat.
#include <benchmark/benchmark.h>

#include "core/engine.h"
#include "core/memory.h"
#include "eval/expressn.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

void RunDeffunction(benchmark::State &state, const char *definition, const char *name, const char *arguments) {
  Engine *engine = CreateEngine();
  InitializeEngine();
  ExecuteCommandText(definition, false);
  DATA_VALUE result;
  CallFunctionByName(name, arguments, &result);  // interns the atoms once
  PeriodicCleanup(true, false);
  const int32_t before = BytesAllocated();
  for (auto _ : state) {
    CallFunctionByName(name, arguments, &result);
    benchmark::DoNotOptimize(result.value);
    PeriodicCleanup(true, false);
  }
  const int32_t after = BytesAllocated();
  state.counters["bytes_before"] = before;
  state.counters["bytes_after"] = after;
  if (after != before) state.SkipWithError("memory in use grew across iterations");
  DestroyEngine(engine);
}

void RecursiveFibonacci(benchmark::State &state) {
  RunDeffunction(state, "(deffunction fib (?n) (if (< ?n 2) then ?n else (+ (fib (- ?n 1)) (fib (- ?n 2)))))",
                 "fib", "25");
}
BENCHMARK(RecursiveFibonacci)->Unit(benchmark::kMillisecond);

void MillionIterationLoop(benchmark::State &state) {
  RunDeffunction(state, "(deffunction spin (?n) (bind ?s 0) (loop-for-count (?i 1 ?n) (bind ?s (+ ?s 1))) ?s)",
                 "spin", "1000000");
}
BENCHMARK(MillionIterationLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
