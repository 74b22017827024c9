/*
 * Tests update_sync_metadata against an emulator-backed fixture by reading the stored document
 * back after each call. They check how run counters accumulate, how the status is chosen, that an
 * unusable record is replaced, how failed reads are retried, and which preconditions stop a call
 * before any request. A recording clock is installed, so each backoff delay is recorded instead of
 * waited out and can be compared exactly. Some tests route the client through a proxy that can
 * script faults and that logs every request line. The last test checks sync_status and the JSON
 * validation of a record on their own, with no emulator.
 */
#include <gtest/gtest.h>

#include "fakes/firestore_proxy.h"
#include "firestore/sync_metadata.h"
#include "hardware_id.h"
#include "platform/sim/desktop.h"
#include "support/firestore_fixture.h"
#include "support/recording_clock.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using fakes::FirestoreProxy;
using fakes::ProxyFault;

class SyncMetadataTest : public testing::FirestoreTest {
protected:
    // The base SetUp runs first because it provides the client and user id. The path is built from
    // the same user id and hardware id that update_sync_metadata uses, so stored() reads the very
    // document the code under test writes. The ASSERT ends SetUp early when no hardware id can be
    // read.
    void SetUp() override {
        FirestoreTest::SetUp();
        clock = &testing::install_recording_clock();
        auto hw = hardware_id();
        ASSERT_TRUE(hw.ok());
        path = sync_metadata_path(user_id(), *hw);
    }

    // Fetches the document directly rather than through update_sync_metadata, then turns the typed
    // Firestore fields into plain JSON. A failed fetch is recorded as a test failure and returns
    // null; a body that is not a document also yields null.
    Json stored() {
        auto text = get_document(client(), path);
        EXPECT_TRUE(text.ok()) << text.error().full();
        if (!text) return nullptr;
        auto doc = document_from_json(*parse_json(*text));
        return doc ? *firestore_fields_to_json(doc->fields) : Json(nullptr);
    }

    // The proxy forwards to the emulator. Once the client points at it, every later request can be
    // faulted or counted, while requests made earlier are not logged.
    void use_proxy() {
        proxy = std::make_unique<FirestoreProxy>(emulator());
        point_at(proxy->base_url());
    }

    testing::RecordingClock* clock = nullptr;
    // Left empty until SetUp builds the real path.
    DocumentPath path{""};
    std::unique_ptr<FirestoreProxy> proxy;
};

// The three braces are errors, mappings and conflicts. Run 1 has two errors, so the status is
// error and total_syncs stays 0, yet its 2 mappings still count. Run 2 has 3 conflicts and no
// errors, so the status is conflict and the mapping total stays at 2. Run 3 is a success:
// total_syncs becomes 1, the mapping total becomes 2 + 4 = 6, the conflict total keeps 3 and the
// per-run counts reset.
TEST_F(SyncMetadataTest, RunsAccumulateIntoOneRecord) {
    ASSERT_TRUE(update_sync_metadata(context(), {{"first", "second"}, 2, 0}).ok());
    Json r = stored();
    EXPECT_EQ(r["last_sync_status"], "error");
    EXPECT_TRUE(r["last_sync_at"].is_null());
    EXPECT_EQ(r["last_sync_errors"], (Json{"first", "second"}));
    EXPECT_EQ(r["total_syncs"], 0);
    EXPECT_EQ(r["total_mappings_synced"], 2);

    clock->advance(5s);
    ASSERT_TRUE(update_sync_metadata(context(), {{}, 0, 3}).ok());
    r = stored();
    EXPECT_EQ(r["last_sync_status"], "conflict");
    EXPECT_TRUE(r["last_sync_at"].is_null());  // a stored null reads as absent and stays so
    EXPECT_EQ(r["total_mappings_synced"], 2);  // carried forward, so the record was read back
    EXPECT_EQ(r["total_conflicts_detected"], 3);
    EXPECT_EQ(r["last_sync_conflicts_count"], 3);

    clock->advance(5s);
    ASSERT_TRUE(update_sync_metadata(context(), {{}, 4, 0}).ok());
    r = stored();
    EXPECT_EQ(r["last_sync_status"], "success");
    EXPECT_EQ(r["total_syncs"], 1);
    EXPECT_EQ(r["total_mappings_synced"], 6);
    EXPECT_EQ(r["last_sync_mappings_count"], 4);
    EXPECT_EQ(r["total_conflicts_detected"], 3);
    EXPECT_EQ(r["last_sync_conflicts_count"], 0);
    EXPECT_EQ(r["last_sync_errors"], Json::array());
    // Only a successful run sets last_sync_at, and it uses the same timestamp as the attempt and
    // updated_at.
    EXPECT_EQ(r["last_sync_at"], r["last_sync_attempt_at"]);
    EXPECT_EQ(r["updated_at"], r["last_sync_attempt_at"]);
    EXPECT_EQ(r["hardware_id"], *hardware_id());
    // No read failed, so no retry ever slept.
    EXPECT_TRUE(clock->sleeps().empty());
}

// The seeded record lacks required fields such as total_syncs and last_sync_errors, so it cannot
// be parsed. Its total of 50 is discarded and counting restarts at 1.
TEST_F(SyncMetadataTest, UnusableRecordIsReplaced) {
    ASSERT_TRUE(patch_document(client(), path,
                               Json{{"hardware_id", "h"}, {"last_sync_status", "success"}, {"total_mappings_synced", 50}})
                    .ok());
    ASSERT_TRUE(update_sync_metadata(context(), {{}, 1, 0}).ok());
    Json r = stored();
    EXPECT_EQ(r["total_syncs"], 1);
    EXPECT_EQ(r["total_mappings_synced"], 1);

    use_proxy();
    // A 200 answer whose errors array holds a number in place of a list is received but unusable.
    // The three logged requests show one read with no retry, a delete of the bad record, and then
    // a fresh write.
    proxy->script(ProxyFault::answer(
        200, R"({"name":"x","fields":{"last_sync_errors":{"arrayValue":{"values":7}}}})"));
    ASSERT_TRUE(update_sync_metadata(context(), {{}, 2, 0}).ok());
    auto requests = proxy->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("GET "));
    EXPECT_TRUE(requests[1].starts_with("DELETE "));
    EXPECT_TRUE(requests[2].starts_with("PATCH "));
    EXPECT_EQ(stored()["total_mappings_synced"], 2);
}

// Both kinds of fault are retried: a dropped connection and a 403 answer. Four scripted failures
// use up every read attempt, the three waits between them double from 1000 ms, and the update
// still succeeds by writing as if no record existed.
TEST_F(SyncMetadataTest, RetryableReadFailuresWaitOneTwoFourSeconds) {
    use_proxy();
    const ProxyFault faults[] = {ProxyFault::of(ProxyFault::Kind::Drop), ProxyFault::answer(403, "{}")};
    int round = 0;
    for (const auto& fault : faults) {
        for (int i = 0; i < 4; ++i) proxy->script(fault);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(update_sync_metadata(context(), {{}, 1, 0}).ok());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err,
                  "[SYNC_ERROR] Retry attempt 1 failed, waiting 1000ms before retry\n"
                  "[SYNC_ERROR] Retry attempt 2 failed, waiting 2000ms before retry\n"
                  "[SYNC_ERROR] Retry attempt 3 failed, waiting 4000ms before retry\n");
        ++round;
        // The clock's sleep log grows by three waits in each round.
        EXPECT_EQ(clock->sleeps().size(), 3u * round);
    }
    EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 1000ms, 2000ms, 4000ms}));
    // Two rounds of four GETs and one PATCH each make 10 requests.
    EXPECT_EQ(proxy->requests().size(), 10u);  // four reads and one write each time
    EXPECT_EQ(stored()["total_mappings_synced"], 1);  // the first record is lost behind the failed reads
}

// The checks run in this order: client, then user id, then machine id. Each failure returns before
// a request reaches the proxy.
TEST_F(SyncMetadataTest, NothingIsSentWithoutClientUserOrMachineId) {
    use_proxy();
    CloudSyncContext bare(database_handle());
    EXPECT_EQ(update_sync_metadata(bare, {}).error().message(), "Firestore client not initialized");
    bare.client = client();
    EXPECT_EQ(update_sync_metadata(bare, {}).error().message(), "User ID not set");
    // With the MachineGuid value removed, the full context still fails, which covers the
    // hardware-id step.
    platform::sim::desktop().registry().remove_value(platform::RegistryRoot::LocalMachine,
                                                     "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
    EXPECT_FALSE(update_sync_metadata(context(), {}).ok());
    EXPECT_TRUE(proxy->requests().empty());
}

TEST(SyncMetadataRecord, StatusAndRequiredFields) {
    // Errors take precedence over conflicts. Conflicts without errors give conflict, and a run
    // with neither gives success.
    EXPECT_EQ(sync_status({{"e"}, 0, 2}), "error");
    EXPECT_EQ(sync_status({{}, 0, 2}), "conflict");
    EXPECT_EQ(sync_status({{}, 5, 0}), "success");
    SyncMetadata m;
    m.hardware_id = "h";
    m.last_sync_status = "success";
    m.updated_at = "t";
    Json full = sync_metadata_to_json(m);
    EXPECT_TRUE(sync_metadata_from_json(full).ok());
    // Removing any one of these five fields makes parsing fail.
    for (const char* required : {"hardware_id", "last_sync_status", "total_syncs", "last_sync_errors", "updated_at"}) {
        Json missing = full;
        missing.erase(required);
        EXPECT_FALSE(sync_metadata_from_json(missing).ok()) << required;
    }
    // The two timestamps may be absent, which matches a record with no successful run yet.
    for (const char* optional : {"last_sync_at", "last_sync_attempt_at"}) {
        Json missing = full;
        missing.erase(optional);
        EXPECT_TRUE(sync_metadata_from_json(missing).ok()) << optional;
    }
    Json wrong = full;
    // A negative count is rejected, not accepted.
    wrong["total_syncs"] = -1;
    EXPECT_FALSE(sync_metadata_from_json(wrong).ok());
    wrong = full;
    // An errors array must hold only strings.
    wrong["last_sync_errors"] = Json{"a", 1};
    EXPECT_FALSE(sync_metadata_from_json(wrong).ok());
}

}  // namespace
}  // namespace qm
