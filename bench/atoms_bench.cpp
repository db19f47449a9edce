// Interning atoms that already exist, pool get/return of records, and the
// collection of short-lived atoms: the time per operation, with the pool
// bytes reported so that growth is visible.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/atoms.h"
#include "core/engine.h"
#include "core/memory.h"

namespace {

void InternExistingSymbol(benchmark::State &state) {
  Engine *engine = CreateEngine();
  RetainSymbol(InternSymbol("an-existing-symbol-of-some-length"));
  const int32_t before = BytesAllocated();
  for (auto _ : state) {
    benchmark::DoNotOptimize(InternSymbol("an-existing-symbol-of-some-length"));
  }
  state.counters["mem-used-growth"] = static_cast<double>(BytesAllocated() - before);
  DestroyEngine(engine);
}
BENCHMARK(InternExistingSymbol);

void InternExistingInteger(benchmark::State &state) {
  Engine *engine = CreateEngine();
  for (int32_t i = 0; i < 1000; i++) RetainInteger(InternInteger(i));
  int32_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(InternInteger(next));
    next = (next + 1) % 1000;
  }
  DestroyEngine(engine);
}
BENCHMARK(InternExistingInteger);

void PoolRecordRoundTrip(benchmark::State &state) {
  Engine *engine = CreateEngine();
  struct Record {
    void *a, *b, *c;
  };
  PoolReturnRecord(PoolGetRecord<Record>());
  const int32_t before = BytesAllocated();
  for (auto _ : state) {
    Record *r = PoolGetRecord<Record>();
    benchmark::DoNotOptimize(r);
    PoolReturnRecord(r);
  }
  state.counters["mem-used-growth"] = static_cast<double>(BytesAllocated() - before);
  DestroyEngine(engine);
}
BENCHMARK(PoolRecordRoundTrip);

// Each iteration interns 1000 fresh symbols one level deep and collects them.
void InternAndCollect(benchmark::State &state) {
  Engine *engine = CreateEngine();
  char text[32];
  for (auto _ : state) {
    CurrentEngine().evaluation.evaluationDepth = 1;
    for (int i = 0; i < 1000; i++) {
      std::snprintf(text, sizeof text, "temporary-%d", i);
      benchmark::DoNotOptimize(InternSymbol(text));
    }
    CurrentEngine().evaluation.evaluationDepth = 0;
    PeriodicCleanup(false, false);
  }
  state.counters["ephemeral-left"] = static_cast<double>(CurrentEngine().atoms.ephemeralCount);
  DestroyEngine(engine);
}
BENCHMARK(InternAndCollect);

}  // namespace

BENCHMARK_MAIN();
