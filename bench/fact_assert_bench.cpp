// Cost per fact of asserting distinct facts and of refusing duplicates, for
// fact lists of 10^5 and 10^6 facts.  The time per fact should not grow with
// the number of facts already entered.  The integer atoms are made before
// timing starts: the atom tables have a fixed number of buckets, and their
// cost is measured by the atom benchmarks, not here.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/engine.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "toplevel/setup.h"

namespace {

// Interned and retained integers 0..count-1.
std::vector<integerHashNode *> Integers(long count) {
  std::vector<integerHashNode *> numbers(static_cast<size_t>(count));
  for (long i = 0; i < count; i++) {
    numbers[static_cast<size_t>(i)] = InternInteger(static_cast<int32_t>(i));
    RetainInteger(numbers[static_cast<size_t>(i)]);
  }
  return numbers;
}

// An ordered fact (n i x) of the implied template n.
fact *MakeFact(deftemplate *relation, integerHashNode *number) {
  fact *f = CreateFact(relation);
  multifield *values = static_cast<multifield *>(f->fields.value(0));
  FreeMultifield(values);
  values = NewMultifield(2);
  SetMFType(values, 0, INTEGER);
  SetMFValue(values, 0, number);
  SetMFType(values, 1, SYMBOL);
  SetMFValue(values, 1, InternSymbol("x"));
  f->fields.setValue(0, values);
  return f;
}

deftemplate *Relation() { return CreateImpliedDeftemplate(InternSymbol("n"), 1); }

void BM_AssertDistinctFacts(benchmark::State &state) {
  const long count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    SetCurrentEngine(nullptr);
    Engine *engine = InitializeEngine();
    deftemplate *relation = Relation();
    std::vector<integerHashNode *> numbers = Integers(count);
    state.ResumeTiming();
    for (integerHashNode *number : numbers) benchmark::DoNotOptimize(Assert(MakeFact(relation, number)));
    state.PauseTiming();
    DestroyEngine(engine);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_RefuseDuplicateFacts(benchmark::State &state) {
  const long count = state.range(0);
  SetCurrentEngine(nullptr);
  Engine *engine = InitializeEngine();
  deftemplate *relation = Relation();
  std::vector<integerHashNode *> numbers = Integers(count);
  for (integerHashNode *number : numbers) Assert(MakeFact(relation, number));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Assert(MakeFact(relation, numbers[i])));
    i = (i + 7919) % numbers.size();
  }
  state.SetItemsProcessed(state.iterations());
  DestroyEngine(engine);
}

}  // namespace

BENCHMARK(BM_AssertDistinctFacts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RefuseDuplicateFacts)->Arg(100000)->Arg(1000000)->Iterations(200000);

BENCHMARK_MAIN();
