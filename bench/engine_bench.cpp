// The keyboard engine per key-down at 10, 1,000 and 10,000 mappings (no match, a match through
// the exact map, a match through the list walk) with a warm password cache, and the lookup rebuild.
// Each key-down first puts the typed buffer back to the same prefix (one lock and a short copy).
#include <benchmark/benchmark.h>

#include <random>
#include <set>

#include <fmt/format.h>

#include "database.h"
#include "hook.h"
#include "password_detection.h"
#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/temp_folder.h"

namespace {

using qm::platform::kVkA;

// Distinct random lower-case triggers of 2 to 8 letters, and "omw" among them.
std::vector<qm::EditorRow> editor_rows(std::int64_t count) {
    std::mt19937 random(7);
    std::vector<qm::EditorRow> rows;
    std::set<std::string> seen{"omw"};
    rows.push_back({std::nullopt, "omw", "On my way!", false, 0});
    while (static_cast<std::int64_t>(rows.size()) < count) {
        std::string trigger(2 + random() % 7, 'a');
        for (char& c : trigger) c = static_cast<char>('a' + random() % 26);
        if (!seen.insert(trigger).second) continue;
        rows.push_back({std::nullopt, trigger, fmt::format("Replacement for {}", trigger), false, 0});
    }
    return rows;
}

void use_mappings(benchmark::State& state, std::int64_t count) {
    static std::int64_t current = -1;
    if (current == count) return;
    qm::Database db = qm::database_handle();
    if (auto r = qm::replace_all_mappings(db, editor_rows(count)); !r) state.SkipWithError(r.error().full().c_str());
    qm::reload_trigger_lookup();
    current = count;
}

void key_down_after(benchmark::State& state, const char* prefix, char last) {
    use_mappings(state, state.range(0));
    auto shared = qm::hook_state_handle();
    for (auto _ : state) {
        shared->lock()->typed_buffer.assign(prefix);
        qm::handle_key_down(kVkA + static_cast<std::uint32_t>(last - 'a'));
    }
}

void BM_handle_key_down_no_match(benchmark::State& state) { key_down_after(state, "hello wqz", 'j'); }
void BM_handle_key_down_exact(benchmark::State& state) { key_down_after(state, "om", 'w'); }
void BM_handle_key_down_walk(benchmark::State& state) { key_down_after(state, "say;om", 'w'); }
BENCHMARK(BM_handle_key_down_no_match)->Arg(10)->Arg(1'000)->Arg(10'000);
BENCHMARK(BM_handle_key_down_exact)->Arg(10)->Arg(1'000)->Arg(10'000);
BENCHMARK(BM_handle_key_down_walk)->Arg(10)->Arg(1'000)->Arg(10'000);

void BM_rebuild_trigger_lookup(benchmark::State& state) {
    use_mappings(state, state.range(0));
    auto shared = qm::hook_state_handle();
    for (auto _ : state) {
        auto locked = shared->lock();
        qm::rebuild_trigger_lookup(*locked);
    }
}
BENCHMARK(BM_rebuild_trigger_lookup)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The search alone: the index against the walk it stands for.
void BM_search_walk_indexed(benchmark::State& state) {
    use_mappings(state, state.range(0));
    auto shared = qm::hook_state_handle();
    auto locked = shared->lock();
    for (auto _ : state) benchmark::DoNotOptimize(qm::find_walk_match(locked->lookup, "say;omw"));
}
void BM_search_walk_linear(benchmark::State& state) {
    use_mappings(state, state.range(0));
    auto shared = qm::hook_state_handle();
    auto locked = shared->lock();
    for (auto _ : state) benchmark::DoNotOptimize(qm::find_walk_match_linear(locked->lookup, "say;omw"));
}
BENCHMARK(BM_search_walk_indexed)->Arg(10'000);
BENCHMARK(BM_search_walk_linear)->Arg(10'000);

}  // namespace

int main(int argc, char** argv) {
    // The store lives in a folder of its own, removed when the run ends; the clock stands still, so
    // the password answer stays fresh.
    qm::testing::TempFolder folder;
    auto& desktop = qm::platform::sim::desktop();
    desktop.process().set_env("APPDATA", folder.path().string());
    qm::set_clock(std::make_shared<qm::ManualClock>());
    desktop.windows().open_app("Notes");
    auto caret_owner = desktop.windows().gui_thread_info(0)->caret;
    if (auto warm = qm::request_password_lookup(caret_owner, std::chrono::seconds(10)); !warm || !*warm) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
