// The document codec on 1,000 mapping documents, and listing 1,000 documents from the emulator
// (QM_FIRESTORE_EMULATOR, as scripts/firestore_emulator.sh exports it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "firestore/client.h"
#include "firestore/mapping_document.h"
#include "support/build_settings.h"
#include "support/firestore_fixture.h"

namespace {

constexpr int kDocuments = 1'000;

// Triggers are padded to four digits ("trigger0007"), so the 1,000 names are distinct.
// replacement_type alternates 0 and 1, and each record is stamped 1,700,000,000 + i seconds.
std::vector<qm::Json> mapping_records() {
    std::vector<qm::Json> records;
    for (int i = 0; i < kDocuments; ++i) {
        qm::StoredMapping m;
        m.trigger = fmt::format("trigger{:04}", i);
        m.replacement_plaintext = fmt::format("Replacement text number {} with a few more words in it", i);
        m.replacement_type = static_cast<std::uint8_t>(i % 2);
        records.push_back(qm::mapping_document_record(m, qm::WallTime(std::chrono::seconds(1'700'000'000 + i))));
    }
    return records;
}

// A list answer holding every record as a document.
std::string list_answer(const std::vector<qm::Json>& records) {
    qm::Json docs = qm::Json::array();
    // Each record becomes a document named after its "trigger" field. The dereference assumes the
    // field conversion succeeds for these generated records, and the two fixed timestamps are the
    // same for every document.
    for (const auto& r : records)
        docs.push_back({{"name", "projects/p/databases/(default)/documents/m/" + r["trigger"].get<std::string>()},
                        {"fields", qm::serialize_fields(*qm::json_to_firestore_fields(r))},
                        {"createTime", "2025-01-01T00:00:00.123456Z"},
                        {"updateTime", "2025-01-01T00:00:00.123456Z"}});
    return qm::Json{{"documents", docs}}.dump();
}

void BM_EncodeMappingDocuments(benchmark::State& state) {
    auto records = mapping_records();
    for (auto _ : state) {
        std::size_t bytes = 0;
        // The dumped sizes are summed so that every encoding feeds a result the optimizer must
        // keep.
        for (const auto& r : records)
            bytes += qm::Json{{"fields", qm::serialize_fields(*qm::json_to_firestore_fields(r))}}.dump().size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeMappingDocuments)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_DecodeMappingDocuments(benchmark::State& state) {
    // The answer text is built once, outside the loop, so only read_list_page is timed.
    const std::string answer = list_answer(mapping_records());
    for (auto _ : state) {
        auto page = qm::read_list_page(answer);
        if (!page || page->documents.size() != kDocuments) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_DecodeMappingDocuments)->Unit(benchmark::kMillisecond)->Repetitions(5);

std::optional<qm::FirestoreClient> emulator_client(const std::string& user) {
    const char* address = std::getenv("QM_FIRESTORE_EMULATOR");
    // Without an emulator address the benchmark skips instead of failing. The project name falls
    // back to "quillmate-bench" when QM_FIRESTORE_EMULATOR_PROJECT is unset or empty.
    if (!address || !*address) return std::nullopt;
    const char* project = std::getenv("QM_FIRESTORE_EMULATOR_PROJECT");
    qm::BuildSettings settings = qm::build_settings();
    // Replacing the base URL in the build settings points every request at the emulator over plain
    // HTTP.
    settings.firestore_base_url = fmt::format("http://{}", address);
    override_build_settings_for_tests(settings);
    auto http = qm::http::Client::create({"", std::chrono::seconds(60)});
    if (!http) return std::nullopt;
    return qm::FirestoreClient{project && *project ? project : "quillmate-bench", qm::testing::unsigned_jwt(user),
                               user, std::move(*http)};
}

void BM_ListDocumentsFromEmulator(benchmark::State& state) {
    // The steady-clock count makes each run's user, and so its collection, new, so documents from
    // earlier runs cannot pad the listing.
    const std::string user = fmt::format("bench-{}", std::chrono::steady_clock::now().time_since_epoch().count());
    auto client = emulator_client(user);
    if (!client) {
        state.SkipWithError("no Firestore emulator: source scripts/firestore_emulator.sh and run start_firestore_emulator");
        return;
    }
    auto records = mapping_records();
    std::vector<std::thread> writers;
    // Eight writers split the records by stride: writer w takes w, w + 8, w + 16 and so on, which
    // gives 125 documents each. Failed writes are ignored here and show up later as a listing
    // shorter than kDocuments.
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = w; i < kDocuments; i += 8)
                (void)qm::patch_document(*client, qm::mapping_document_path(user, records[i]["trigger"].get<std::string>()),
                                         records[i]);
        });
    // All writers are joined before timing starts, so the timed listings only read.
    for (auto& t : writers) t.join();
    for (auto _ : state) {
        auto listed = qm::list_documents(*client, qm::mappings_collection_path(user));
        if (!listed || listed->size() != kDocuments) {
            state.SkipWithError("listing failed");
            // After the error is set the loop stops, and no more requests go to the emulator.
            break;
        }
        benchmark::DoNotOptimize(listed);
    }
}
// Iterations(5) fixes the count at five listings per repetition, because each listing is a round
// trip to the emulator.
BENCHMARK(BM_ListDocumentsFromEmulator)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
