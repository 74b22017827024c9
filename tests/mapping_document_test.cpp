/*
 * Tests for how trigger-to-replacement mappings become Firestore documents and how pushes of local
 * mappings behave. The free readers pull a trigger, format, sensitivity flag, string field or
 * update time from a document, and each accepts only one value kind. PushTest runs
 * push_local_mappings against the FirestoreTest context, then lists the collection back and keys
 * it by trigger to check what arrived. A recording clock records the one-second pause after each
 * write so most tests do not wait, while one test removes the clock to measure the real delay. The
 * tests also show that pushes skip entries and report failed writes without failing the call.
 */
#include <gtest/gtest.h>

#include "fakes/firestore_proxy.h"
#include "firestore/mapping_document.h"
#include "platform/sim/desktop.h"
#include "support/firestore_fixture.h"
#include "support/recording_clock.h"
#include "support/time_format.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using testing::FirestoreTest;
using testing::RecordingClock;

// Builds a document with only a name and fields, leaving the two trailing members empty, which is
// enough for the readers tested here.
FirestoreDocument doc(std::string name, FirestoreFields fields) { return {std::move(name), std::move(fields), {}, {}}; }

// Builds a non-sensitive mapping. With updated_at left empty the mapping counts as undated, a case
// that PushesOnlyWhatIsNewerThanTheCloud compares against the age of the cloud copy.
StoredMapping ordinary(std::string trigger, std::string text, std::optional<std::int64_t> updated_at = {}) {
    StoredMapping m;
    m.trigger = std::move(trigger);
    m.replacement_plaintext = std::move(text);
    m.updated_at = updated_at;
    return m;
}

// Builds a sensitive mapping that carries only ciphertext. WritesTheDocumentLayout expects its
// replacement_type of 2 to come back as replacement_format 2.
StoredMapping sensitive(std::string trigger, Bytes encrypted) {
    StoredMapping m;
    m.trigger = std::move(trigger);
    m.is_sensitive = true;
    m.replacement_encrypted = std::move(encrypted);
    m.replacement_type = 2;
    return m;
}

TEST(MappingDocument, TriggerOfADocument) {
    using V = FirestoreValue;
    // Each '/' becomes _SLASH_ and each '\' becomes _BACKSLASH_, so any trigger fits in one path
    // segment of the document name.
    EXPECT_EQ(document_id_for_trigger("a/b\\c"), "a_SLASH_b_BACKSLASH_c");
    struct Case {
        FirestoreDocument d;
        std::optional<std::string> trigger;
    };
    // A string trigger field wins over the name, and a trigger field of another kind gives no
    // trigger instead of falling back to the name. With no field, the last name segment is used
    // with _SLASH_ turned back into '/' while _BACKSLASH_ is left as written. A name ending in '/'
    // has an empty segment and gives no trigger.
    const Case cases[] = {
        {doc("p/mappings/x", {{"trigger", V::of_string("a/b")}}), "a/b"},
        {doc("p/mappings/x", {{"trigger", V::of_integer(1)}}), std::nullopt},
        {doc("p/mappings/a_SLASH_b_BACKSLASH_c", {}), "a/b_BACKSLASH_c"},
        {doc("p/mappings/", {}), std::nullopt},
    };
    // The document name is streamed so that a failing case says which one it was.
    for (const auto& c : cases) EXPECT_EQ(document_trigger(c.d), c.trigger) << c.d.name;
}

TEST(MappingDocument, FieldReadingRules) {
    using V = FirestoreValue;
    struct Case {
        FirestoreValue format;
        std::uint8_t expected;
    };
    // Only integer-kind values from 0 to 255 are read. Both 256 and "-1" give 0 rather than
    // wrapping, the string "7" and the double 7 give 0 because they are other kinds, and the
    // integer text "007" parses to 7. Integer values carry their digits as text (c.format.text),
    // which is why these cases can hold odd digit strings.
    const Case formats[] = {{V::of_integer(7), 7},       {V::of_integer(255), 255}, {V::of_integer(256), 0},
                            {V::of_integer("-1"), 0},    {V::of_string("7"), 0},    {V::of_double(7), 0},
                            {V::of_integer("007"), 7}};
    for (const auto& c : formats)
        EXPECT_EQ(document_format(doc("p/x", {{"replacement_format", c.format}})), c.expected) << c.format.text;
    // is_sensitive counts only as a bool value, so the string "true" on the next line reads as
    // false.
    EXPECT_TRUE(document_is_sensitive(doc("p/x", {{"is_sensitive", V::of_bool(true)}})));
    EXPECT_FALSE(document_is_sensitive(doc("p/x", {{"is_sensitive", V::of_string("true")}})));
    // A field of the wrong kind gives nullopt and is never converted to a string.
    EXPECT_EQ(document_string_field(doc("p/x", {{"replacement_plaintext", V::of_integer(1)}}), "replacement_plaintext"),
              std::nullopt);

    // The time is parsed from a string value and the offset is applied: 12:00 at +02:00 is the
    // same instant as 10:00Z.
    auto offset = document_time(doc("p/x", {{"updated_at", V::of_string("2025-01-01T12:00:00+02:00")}}));
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, *parse_rfc3339("2025-01-01T10:00:00Z"));
    // A Timestamp-kind value is refused even when its text is valid, so only string values are
    // read as times. Unparsable text such as "yesterday" also gives none.
    EXPECT_FALSE(document_time(doc("p/x", {{"updated_at", V::of_text(V::Kind::Timestamp, "2025-01-01T10:00:00Z")}})));
    EXPECT_FALSE(document_time(doc("p/x", {{"updated_at", V::of_string("yesterday")}})));
}

// Fixture whose pushes run against the emulator context of FirestoreTest. Each test installs its
// own clock.
class PushTest : public FirestoreTest {
protected:
    void SetUp() override {
        FirestoreTest::SetUp();
        // Fixing COMPUTERNAME makes the device name, and with it updated_by_source, predictable as
        // "Quillmate (DESK-7)".
        platform::sim::desktop().process().set_env("COMPUTERNAME", "DESK-7");
    }

    // The cloud list is what local mappings are compared against. held_back names triggers that
    // must not be written.
    Result<PushOutcome> push(const std::vector<StoredMapping>& local, const std::vector<FirestoreDocument>& cloud = {},
                             const std::set<std::string>& held_back = {}) {
        return push_local_mappings(context(), cloud, local, held_back);
    }
    // Reads the collection back and keys it by trigger. The dereference requires every listed
    // document to yield a trigger.
    std::map<std::string, FirestoreDocument> cloud_by_trigger() {
        std::map<std::string, FirestoreDocument> out;
        auto listed = list_documents(client(), mappings_collection_path(user_id()));
        EXPECT_TRUE(listed.ok());
        for (auto& d : *listed) out[*document_trigger(d)] = d;
        return out;
    }
};

TEST_F(PushTest, WritesTheDocumentLayoutOneWriteASecond) {
    auto& clock = testing::install_recording_clock();
    clock.advance(123ms);  // a fraction of a second in the upload time
    auto pushed = push({ordinary("a/b\\c", "hello"), sensitive("pin", {0xAB, 0x01, 0xFF}), ordinary("empty", "")});
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->written, 3u);
    EXPECT_TRUE(pushed->errors.empty());
    // One 1000 ms pause is recorded for each written document, the last one included. The
    // recording clock only notes these pauses and does not sleep.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 1000ms}));

    auto cloud = cloud_by_trigger();
    ASSERT_EQ(cloud.size(), 3u);
    const auto& plain = cloud.at("a/b\\c");
    // The document id is the escaped trigger from document_id_for_trigger.
    EXPECT_TRUE(plain.name.ends_with("/a_SLASH_b_BACKSLASH_c"));
    auto fields = *firestore_fields_to_json(plain.fields);
    EXPECT_EQ(fields["replacement_plaintext"], "hello");
    // Every document holds both replacement fields, and the one that is not used is written as an
    // empty string.
    EXPECT_EQ(fields["replacement_encrypted"], "");
    EXPECT_EQ(fields["replacement_format"], 0);
    EXPECT_EQ(fields["is_sensitive"], false);
    EXPECT_EQ(fields["updated_by_source"], "Quillmate (DESK-7)");
    // The upload time keeps milliseconds and a +00:00 offset, so the 123 ms advance appears as
    // ".123+00:00".
    EXPECT_TRUE(fields["updated_at"].get<std::string>().ends_with(".123+00:00")) << fields["updated_at"];
    // The JSON view shows a plain 0, so the raw field is checked to confirm that the format is
    // stored as an Integer and not a double.
    EXPECT_EQ(plain.fields.at("replacement_format").kind, FirestoreValue::Kind::Integer);

    auto secret = *firestore_fields_to_json(cloud.at("pin").fields);
    // Ciphertext bytes are written as lowercase hex, two digits a byte: {0xAB, 0x01, 0xFF} becomes
    // "ab01ff".
    EXPECT_EQ(secret["replacement_encrypted"], "ab01ff");
    EXPECT_EQ(secret["replacement_plaintext"], "");
    EXPECT_EQ(secret["replacement_format"], 2);
    EXPECT_EQ(secret["is_sensitive"], true);
}

TEST_F(PushTest, PacingHoldsInRealTime) {
    // With no clock installed, the pauses between writes are real sleeps.
    set_clock(nullptr);
    auto started = std::chrono::steady_clock::now();
    auto pushed = push({ordinary("r1", "1"), ordinary("r2", "2"), ordinary("r3", "3")});
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->written, 3u);
    // Three writes with one second after each take at least 3 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(PushTest, PushesOnlyWhatIsNewerThanTheCloud) {
    auto& clock = testing::install_recording_clock();
    using V = FirestoreValue;
    // Cloud times are built relative to the recording clock's wall time, so their ages are exact.
    const std::int64_t now = to_unix_seconds(clock.wall_now());
    auto at = [&](std::int64_t unix) { return V::of_string(format_rfc3339_utc(from_unix_seconds(unix))); };
    // With no trigger field a document's trigger is its last name segment. The last entry holds a
    // trigger field instead, so its name "p/x" does not matter.
    const std::vector<FirestoreDocument> cloud = {
        doc("p/newer-local", {{"updated_at", at(now - 100)}}),
        doc("p/newer-cloud", {{"updated_at", at(now - 10)}}),
        doc("p/same", {{"updated_at", at(now - 50)}}),
        doc("p/undated-vs-recent", {{"updated_at", at(now - 200 * 86400)}}),
        doc("p/undated-vs-unreadable", {{"updated_at", V::of_string("soon")}}),
        doc("p/x", {{"trigger", V::of_string("undated-vs-old")}, {"updated_at", at(now - 400 * 86400)}}),
    };
    // Expected outcomes. newer-local (local −50 against cloud −100) is pushed. newer-cloud (−50
    // against −10) and same (−50 against −50) are not, so a dated mapping must be strictly newer.
    // An undated mapping overwrites a copy 400 days old but not one 200 days old, and it
    // overwrites a copy whose time cannot be read. local-only is pushed, and held is skipped
    // because it is held back, which makes 4 writes.
    const std::vector<StoredMapping> local = {
        ordinary("newer-local", "a", now - 50), ordinary("newer-cloud", "b", now - 50), ordinary("same", "c", now - 50),
        ordinary("undated-vs-recent", "d"),     ordinary("undated-vs-unreadable", "e"), ordinary("undated-vs-old", "f"),
        ordinary("local-only", "g"),            ordinary("held", "h")};
    auto pushed = push(local, cloud, {"held"});
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->written, 4u);
    auto written = cloud_by_trigger();
    std::set<std::string> triggers;
    for (const auto& [t, d] : written) triggers.insert(t);
    EXPECT_EQ(triggers,
              (std::set<std::string>{"newer-local", "undated-vs-unreadable", "undated-vs-old", "local-only"}));
}

TEST_F(PushTest, LimitsAndUnwritableIdsAreSkippedWithTheirLine) {
    (void)testing::install_recording_clock();
    const std::vector<StoredMapping> local = {
        ordinary(std::string(100, 't'), "ok"),
        ordinary(std::string(101, 'u'), "no"),
        ordinary("text-10000", std::string(10'000, 'x')),
        ordinary("text-10001", std::string(10'001, 'x')),
        sensitive("enc-10000", Bytes(10'000, 1)),
        sensitive("enc-10001", Bytes(10'001, 1)),
        sensitive("enc-none", {}),
        ordinary("..", "dots"),
        ordinary("__reserved__", "r"),
        ordinary("...", "three dots"),
    };
    ::testing::internal::CaptureStderr();
    // The limits allow 100 trigger characters, 10,000 plaintext characters and 10,000 ciphertext
    // bytes, and one more than each is skipped. A sensitive mapping with no ciphertext is skipped.
    // "." and ".." are not allowed as Firestore document ids, nor are ids of the form __…__, but
    // "..." is allowed, so the 4 writes are the 100-character trigger, text-10000, enc-10000 and
    // "...".
    auto pushed = push(local);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pushed.ok());
    // Skipped mappings are only logged to stderr and never count as errors.
    EXPECT_TRUE(pushed->errors.empty()) << ::testing::PrintToString(pushed->errors);
    EXPECT_EQ(pushed->written, 4u);
    // Messages come in the order of the local list. The size messages leave out the trigger, while
    // the unencrypted and unwritable messages quote it.
    EXPECT_EQ(err,
              "[SECURITY] Skipping mapping - trigger too long (101 chars)\n"
              "[SECURITY] Skipping mapping - replacement too long\n"
              "[SECURITY] Skipping mapping - encrypted replacement too large\n"
              "[SECURITY] Skipping sensitive mapping 'enc-none' - not encrypted\n"
              "Warning: Skipping mapping '..' - the cloud cannot store its trigger as a document id\n"
              "Warning: Skipping mapping '__reserved__' - the cloud cannot store its trigger as a document id\n");
    auto cloud = cloud_by_trigger();
    EXPECT_TRUE(cloud.contains("..."));
    EXPECT_TRUE(cloud.contains("enc-10000"));
    EXPECT_TRUE(cloud.contains("text-10000"));
}

TEST_F(PushTest, FailedWritesBecomeErrors) {
    (void)testing::install_recording_clock();
    // The proxy stands between the client and the emulator, and each scripted fault is spent on
    // one of the requests that follow, in order.
    fakes::FirestoreProxy proxy(emulator());
    point_at(proxy.base_url());
    proxy.script(fakes::ProxyFault::answer(500, "{}"));
    proxy.script(fakes::ProxyFault::of(fakes::ProxyFault::Kind::Drop));
    // f1 meets the 500 answer and f2 the dropped connection, so only f3 is written and the two
    // failures become ordered error strings while the push itself succeeds.
    auto pushed = push({ordinary("f1", "1"), ordinary("f2", "2"), ordinary("f3", "3")});
    ASSERT_TRUE(pushed.ok());
    EXPECT_EQ(pushed->written, 1u);
    EXPECT_EQ(pushed->errors, (std::vector<std::string>{"Firestore operation failed (status: 500 Internal Server Error)",
                                                        "Failed to send PATCH request"}));
}

TEST_F(PushTest, NeedsClientAndUserId) {
    CloudSyncContext bare(database_handle());
    // The client is checked before the user id, so a context missing both reports the client.
    EXPECT_EQ(push_local_mappings(bare, {}, {}, {}).error().message(), "Firestore client not initialized");
    bare.client = client();
    EXPECT_EQ(push_local_mappings(bare, {}, {}, {}).error().message(), "User ID not set");
}

// COMPUTERNAME wins over HOSTNAME, and with neither set the name is "Unknown".
TEST(DeviceName, FallsBackFromComputerNameToHostName) {
    auto& process = platform::sim::desktop().process();
    process.unset_env("COMPUTERNAME");
    process.unset_env("HOSTNAME");
    EXPECT_EQ(device_name(), "Unknown");
    process.set_env("HOSTNAME", "box");
    EXPECT_EQ(device_name(), "box");
    process.set_env("COMPUTERNAME", "DESK");
    EXPECT_EQ(device_name(), "DESK");
}

}  // namespace
}  // namespace qm
