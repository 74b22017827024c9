// The store's bulk paths at 10,000 mappings: the editor's save and the full listing.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "database.h"
#include "platform/sim/desktop.h"
#include "support/temp_folder.h"

namespace {

constexpr int kMappings = 10'000;

// Triggers are padded to five digits ("trigger00042"), so all 10,000 are distinct. The last field
// alternates 0 and 1.
std::vector<qm::EditorRow> editor_rows() {
    std::vector<qm::EditorRow> rows;
    rows.reserve(kMappings);
    for (int i = 0; i < kMappings; ++i)
        rows.push_back({std::nullopt, fmt::format("trigger{:05}", i),
                        fmt::format("Replacement text number {} with a few more words in it", i), false,
                        static_cast<std::uint8_t>(i % 2)});
    return rows;
}

void BM_ReplaceAllMappings(benchmark::State& state) {
    qm::Database db = qm::database_handle();
    auto rows = editor_rows();
    // Each iteration replaces the full set with the same 10,000 rows, so every iteration after the
    // first swaps identical contents.
    for (auto _ : state) {
        auto r = qm::replace_all_mappings(db, rows);
        if (!r) state.SkipWithError(r.error().full().c_str());
    }
}
BENCHMARK(BM_ReplaceAllMappings)->Unit(benchmark::kMillisecond);

void BM_ListMappings(benchmark::State& state) {
    qm::Database db = qm::database_handle();
    // The store is filled once, before timing starts. If that fails, the benchmark is marked as an
    // error and its listings then fail the count check.
    if (auto r = qm::replace_all_mappings(db, editor_rows()); !r) state.SkipWithError(r.error().full().c_str());
    for (auto _ : state) {
        // The lock is taken inside the loop, so every timed listing includes the cost of taking
        // it.
        auto lock = db.lock();
        auto list = qm::list_mappings(lock->conn());
        if (!list || list->size() != kMappings) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListMappings)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The store lives in a folder of its own, removed when the run ends.
    qm::testing::TempFolder folder;
    // APPDATA is set before any benchmark runs, so each database_handle call opens its store in
    // the temporary folder.
    qm::platform::sim::desktop().process().set_env("APPDATA", folder.path().string());
    benchmark::Initialize(&argc, argv);
    // An unrecognized argument ends the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
