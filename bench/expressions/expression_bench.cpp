// Coordinate expressions are parsed once per command and evaluated per use; both paths are
// measured with the parameter map the report generator passes.

#include <benchmark/benchmark.h>

#include "expressions/expression.h"

namespace {

constexpr std::string_view kExpression = "[PDF:currentY] + 2 * [SAVED:top] - 10";

expressions::MapParameters Params() {
  return {{"PDF:currentY", 100.0}, {"SAVED:top", 20.0}, {"PDF:currentX", 50.0}};
}

void BM_EvaluateParsed(benchmark::State& state) {
  auto e = expressions::NewEvaluableExpression(kExpression);
  const auto params = Params();
  for (auto _ : state) {
    auto v = e->EvaluateNumber(params);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateParsed);

void BM_ParseAndEvaluate(benchmark::State& state) {
  const auto params = Params();
  for (auto _ : state) {
    auto e = expressions::NewEvaluableExpression(kExpression);
    auto v = e->EvaluateNumber(params);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndEvaluate);

}  // namespace

BENCHMARK_MAIN();
