// The legacy config reader at 100,000 mappings against a plain parse of the same text: its
// repeated-key check must keep it close to the plain parse.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "config.h"
#include "support/json.h"

namespace {

constexpr int kMappings = 100'000;

// The text is built once, on the first call, in a function-local static, so all three benchmarks
// parse the same bytes and none of them times the building.
const std::string& legacy_text() {
    static const std::string text = [] {
        // Every mapping after the first starts with a comma, so i = 0 adds {"trigger": "t0", ...}
        // and i = 1 adds ,{"trigger": "t1", ...}. The triggers t0 to t99999 never repeat, and the
        // doubled braces are fmt escapes for literal braces.
        std::string out = R"({"version": 2, "enabled": true, "mappings": [)";
        for (int i = 0; i < kMappings; ++i)
            out += fmt::format(R"({}{{"trigger": "t{}", "replacement": "Replacement number {}", "is_sensitive": false}})",
                               i ? "," : "", i, i);
        return out + "]}";
    }();
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = legacy_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

void BM_ParseLegacyConfig(benchmark::State& state) {
    const std::string& text = legacy_text();
    for (auto _ : state) {
        auto config = qm::parse_legacy_config(text);
        // If the parse fails or returns a count other than kMappings, the run is marked as an
        // error instead of timing a short result.
        if (!config || config->mappings.size() != kMappings) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ParseLegacyConfig)->Unit(benchmark::kMillisecond);

void BM_StrictParse(benchmark::State& state) {
    const std::string& text = legacy_text();
    // Times the strict parse on the same text but never checks what it returns.
    for (auto _ : state) benchmark::DoNotOptimize(qm::parse_json_strict(text));
}
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
