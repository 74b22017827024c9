// Log masking over long runs of the characters its rules match, which must stay linear.
#include <benchmark/benchmark.h>

#include <string>

#include "logging.h"

namespace {

// Whole units are appended until the text reaches at least `bytes`, so it can overshoot:
// repeated("eyJa", 10'001) gives 2,501 units, which is 10,004 bytes.
std::string repeated(const char* unit, long bytes) {
    std::string text;
    while (static_cast<long>(text.size()) < bytes) text += unit;
    return text;
}

void BM_MaskDottedRun(benchmark::State& state) {
    std::string text = repeated("a.", state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qm::mask_sensitive(text));
    state.SetComplexityN(state.range(0));
}
// Complexity() fits the timings against the N given by SetComplexityN, which is the requested byte
// count.
BENCHMARK(BM_MaskDottedRun)->RangeMultiplier(4)->Range(10'000, 160'000)->Complexity();

void BM_MaskTokenStartRun(benchmark::State& state) {
    std::string text = repeated("eyJa", state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qm::mask_sensitive(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MaskTokenStartRun)->RangeMultiplier(4)->Range(10'000, 160'000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
