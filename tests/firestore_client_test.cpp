/*
 * Tests the Firestore client in three settings. Offline, they cover client creation, URL building,
 * auth headers and list-page parsing. Against the emulator through FirestoreTest, they cover
 * paging, replacing patches and awkward document ids. Through a FirestoreProxy that scripts
 * faults, they cover the error texts each status or broken connection maps to, and the refusal of
 * bad paths before anything is sent.
 */
#include <gtest/gtest.h>

#include "fakes/firestore_proxy.h"
#include "firestore/client.h"
#include "firestore/mapping_document.h"
#include "support/firestore_fixture.h"

namespace qm {
namespace {

using fakes::FirestoreProxy;
using fakes::ProxyFault;
using testing::AppDataTest;
using testing::FirestoreTest;

// Fixes the base address so document_url results compare as text, then creates a client with token
// "tok" and user "user-1", which later checks expect to survive refused calls.
class FirestoreOffline : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        BuildSettings settings = build_settings();
        settings.firestore_base_url = "https://store.example";
        override_build_settings_for_tests(settings);
        context.emplace(database_handle());
        ASSERT_TRUE(firestore_client_new(*context, "tok", "user-1").ok());
    }
    std::optional<CloudSyncContext> context;
};

TEST_F(FirestoreOffline, ClientNewRefusesEmptyValuesAndKeepsTheContext) {
    struct Case {
        const char* token;
        const char* user;
        const char* error;
    };
    // The token is checked before the user: with both empty, the token's message is the one
    // returned.
    const Case cases[] = {{"", "", "ID token cannot be empty"},
                          {"", "u", "ID token cannot be empty"},
                          {"t", "", "User ID cannot be empty"}};
    for (const auto& c : cases) {
        auto made = firestore_client_new(*context, c.token, c.user);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().message(), c.error);
        // A refused call leaves the client already held by the context unchanged.
        EXPECT_EQ(context->client->id_token, "tok");
        EXPECT_EQ(*context->user_id, "user-1");
    }
    EXPECT_EQ(context->client->project_id, build_settings().firestore_project);
    // context_client reports a missing client first, then a missing user id once a client is
    // present.
    CloudSyncContext empty(database_handle());
    EXPECT_EQ(context_client(empty).error().message(), "Firestore client not initialized");
    empty.client = context->client;
    EXPECT_EQ(context_client(empty).error().message(), "User ID not set");
}

TEST_F(FirestoreOffline, DocumentUrlChecksTheCallersPathAndEncodesIds) {
    const auto& client = *context->client;
    const std::string base =
        fmt::format("https://store.example/v1/projects/{}/databases/(default)/documents/", client.project_id);
    // A path template has its "{userId}" replaced by the client's user.
    EXPECT_EQ(*document_url(client, "users/{userId}/apps/quillmate/mappings"),
              base + "users/user-1/apps/quillmate/mappings");
    // Ids are encoded: '/' and '\' become _SLASH_ and _BACKSLASH_; space, '#', '?' and '%' are
    // percent-encoded, and 'é' becomes its UTF-8 bytes %C3%A9; dots inside an id stay as they are.
    EXPECT_EQ(*document_url(client, mapping_document_path("user-1", "a/b\\c #?%é..")),
              base + "users/user-1/apps/quillmate/mappings/a_SLASH_b_BACKSLASH_c%20%23%3F%25%C3%A9..");
    // A template's "{userId}" never reaches into an id built from data.
    EXPECT_EQ(*document_url(client, mapping_document_path("user-1", "{userId}")),
              base + "users/user-1/apps/quillmate/mappings/%7BuserId%7D");
    // A ".." or an empty segment anywhere in a path is refused with one message.
    for (const char* bad : {"users/a..b/x", "users//x", "users/x//"})
        EXPECT_EQ(document_url(client, bad).error().message(), "Invalid path: contains dangerous characters") << bad;
    // Empty, "." and ".." ids and ids shaped like "__x__" are refused while "..." is accepted;
    // 1500 characters is the longest id accepted.
    for (const char* id : {"", ".", "..", "__x__"})
        EXPECT_FALSE(document_url(client, mapping_document_path("user-1", id)).ok()) << id;
    EXPECT_TRUE(document_url(client, mapping_document_path("user-1", "...")).ok());
    EXPECT_TRUE(document_url(client, mapping_document_path("user-1", std::string(1500, 'a'))).ok());
    EXPECT_FALSE(document_url(client, mapping_document_path("user-1", std::string(1501, 'a'))).ok());

    // A user id holding a separator is refused even when the path has no template to place it in.
    FirestoreClient other = client;
    other.user_id = "a\\b";
    EXPECT_EQ(document_url(other, "users/fixed/x").error().message(), "Invalid user ID: contains path separators");
}

TEST_F(FirestoreOffline, HeadersCarryTheBearerToken) {
    FirestoreClient client = *context->client;
    // A tab is allowed in the token, while LF, CR and DEL are each refused with the same message.
    client.id_token = "a\tb";
    auto headers = firestore_auth_headers(client);
    ASSERT_TRUE(headers.ok());
    // Authorization comes before Content-Type.
    EXPECT_EQ(*headers, (std::vector<http::Header>{{"Authorization", "Bearer a\tb"},
                                                   {"Content-Type", "application/json"}}));
    for (const char* token : {"a\nb", "a\rb", "a\x7f"}) {
        client.id_token = token;
        EXPECT_EQ(firestore_auth_headers(client).error().message(), "Failed to create authorization header");
    }
}

TEST(FirestoreListAnswer, UnreadableDocumentsAreSkipped) {
    // An answer without `documents` is an empty page, not an error.
    EXPECT_TRUE(read_list_page("{}")->documents.empty());
    auto page = read_list_page(R"({"documents":[
        {"name":"p/a","fields":{"x":{"stringValue":"1"}},"createTime":"t1","updateTime":null},
        {"name":"p/b","fields":{"x":{"integerValue":1}}},
        {"name":"p/c","fields":{}}], "nextPageToken":"n"})");
    ASSERT_TRUE(page.ok());
    // The document whose integerValue is a JSON number is dropped, the one with empty fields is
    // kept, and a null updateTime reads as absent.
    ASSERT_EQ(page->documents.size(), 2u);
    EXPECT_EQ(page->documents[0].create_time, "t1");
    EXPECT_FALSE(page->documents[0].update_time);
    EXPECT_EQ(page->documents[1].name, "p/c");
    EXPECT_FALSE(page->documents[1].create_time);
    EXPECT_EQ(page->next_page_token, "n");
    // Empty text, a JSON array and broken JSON all give the same parse error.
    for (const char* bad : {"", "[1]", "{"})
        EXPECT_EQ(read_list_page(bad).error().message(), "Failed to parse Firestore list response") << bad;
}

// Against the emulator.

TEST_F(FirestoreTest, ListFollowsEveryPage) {
    const auto collection = mappings_collection_path(user_id());
    // At the page size of 300 that the client requests (checked in DangerousPathsSendNothing), 320
    // documents come back as a page of 300 and then one of 20; the set confirms that no document
    // came twice.
    constexpr int kCount = 320;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(patch_document(client(), mapping_document_path(user_id(), fmt::format("t{:03}", i)),
                                   Json{{"n", i}})
                        .ok());
    auto listed = list_documents(client(), collection);
    ASSERT_TRUE(listed.ok()) << listed.error().full();
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(kCount));
    std::set<std::string> names;
    for (const auto& doc : *listed) names.insert(doc.name);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kCount));
    // A collection that was never written lists as empty, not as an error.
    EXPECT_TRUE(list_documents(client(), user_collection_path(user_id(), "empty"))->empty());
}

TEST_F(FirestoreTest, GetPatchDeleteRoundTrip) {
    const auto path = user_document_path(user_id(), "sync_metadata", "device-1");
    auto missing = get_document(client(), path);
    ASSERT_FALSE(missing.ok());
    // A missing document is an error naming its displayed path.
    EXPECT_EQ(missing.error().message(), "Document not found: " + path.display());

    ASSERT_TRUE(patch_document(client(), path, Json{{"a", "x"}, {"b", {1, 2}}, {"c", Json::object()}}).ok());
    ASSERT_TRUE(patch_document(client(), path, Json{{"a", "y"}}).ok());  // the whole document is replaced
    auto text = get_document(client(), path);
    ASSERT_TRUE(text.ok()) << text.error().full();
    auto doc = document_from_json(*parse_json(*text));
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    // Only `a` remains after the second patch, which shows that the whole field map was replaced.
    EXPECT_EQ(*firestore_fields_to_json(doc->fields), (Json{{"a", "y"}}));
    EXPECT_TRUE(doc->create_time && doc->update_time);

    ASSERT_TRUE(delete_document(client(), path).ok());
    EXPECT_FALSE(get_document(client(), path).ok());
}

TEST_F(FirestoreTest, TriggersWithAwkwardCharactersKeepTheirOwnDocument) {
    // Each trigger holds characters the id encoding must handle, and pairs such as "sl/ash" and
    // "%2F" must not end up in the same document.
    const std::vector<std::string> triggers = {"a#b", "c?d=e&f", "50%", "two words", "back\\slash", "sl/ash",
                                               "héllo wörld ✓", "...", "%2F", "a+b"};
    for (const auto& t : triggers)
        ASSERT_TRUE(patch_document(client(), mapping_document_path(user_id(), t), Json{{"n", t}}).ok()) << t;
    auto listed = list_documents(client(), mappings_collection_path(user_id()));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), triggers.size());
    std::map<std::string, std::string> by_id;
    for (const auto& doc : *listed) {
        // Keys each stored `n` by the last segment of the document name, which is its id.
        by_id[doc.name.substr(doc.name.rfind('/') + 1)] = doc.fields.at("n").text;
    }
    for (const auto& t : triggers) EXPECT_EQ(by_id[document_id_for_trigger(t)], t) << t;
}

// Through the fault proxy.

class FirestoreProxyTest : public FirestoreTest {
protected:
    void SetUp() override {
        FirestoreTest::SetUp();
        // After a fatal setup failure the proxy stays null, which TearDown checks.
        if (HasFatalFailure()) return;
        proxy = std::make_unique<FirestoreProxy>(emulator());
        // Sends the client's requests through the proxy, using testing::kStallTestTimeout.
        point_at(proxy->base_url(), testing::kStallTestTimeout);
    }
    void TearDown() override {
        // Releases any held requests so no proxy connection stays blocked after the test.
        if (proxy) proxy->release_stalls();
    }
    std::unique_ptr<FirestoreProxy> proxy;
};

TEST_F(FirestoreProxyTest, StatusTexts) {
    struct Case {
        int status;
        const char* body;
        const char* message;
    };
    // A 403 gives the device message when its JSON status is PERMISSION_DENIED or its text
    // contains lowercase "permission"; "Permission missing" misses that match and gets the plain
    // 403 text. Bodies never appear in the messages, and 599 has no reason phrase.
    const Case cases[] = {
        {401, "{}", "Firestore operation failed (status: 401 Unauthorized)"},
        {403, R"({"error":{"status":"PERMISSION_DENIED"}})",
         "PERMISSION_DENIED: Device not authorized. Please re-register device."},
        {403, "missing permission", "PERMISSION_DENIED: Device not authorized. Please re-register device."},
        {403, "Permission missing", "Firestore permission denied (status: 403)"},
        {429, "{}", "Firestore rate limit exceeded. Please try again later."},
        {500, "secret body", "Firestore operation failed (status: 500 Internal Server Error)"},
        {503, "{}", "Firestore operation failed (status: 503 Service Unavailable)"},
        {599, "{}", "Firestore operation failed (status: 599 <unknown status code>)"},
        {404, "{}", "Firestore operation failed (status: 404 Not Found)"},
    };
    const auto path = user_document_path(user_id(), "sync_metadata", "d");
    for (const auto& c : cases) {
        proxy->script(ProxyFault::answer(c.status, c.body));
        // A delete reports every status, 404 included, as a failed operation.
        auto deleted = delete_document(client(), path);
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error().message(), c.message) << c.status;
    }
    // A 404 on a get, by contrast, reads as a missing document.
    proxy->script(ProxyFault::answer(404, "{}"));
    EXPECT_EQ(get_document(client(), path).error().message(), "Document not found: " + path.display());
    proxy->script(ProxyFault::answer(500, "{}"));
    EXPECT_EQ(patch_document(client(), path, Json::object()).error().message(),
              "Firestore operation failed (status: 500 Internal Server Error)");
}

TEST_F(FirestoreProxyTest, NoAnswerIsAFailedSend) {
    const auto path = user_document_path(user_id(), "sync_metadata", "d");
    // A stall before the headers and a dropped connection both count as a failed send that names
    // the method.
    proxy->script(ProxyFault::of(ProxyFault::Kind::StallBeforeHeaders));
    EXPECT_EQ(get_document(client(), path).error().message(), "Failed to send GET request");
    proxy->script(ProxyFault::of(ProxyFault::Kind::Drop));
    EXPECT_EQ(patch_document(client(), path, Json::object()).error().message(), "Failed to send PATCH request");
    proxy->script(ProxyFault::of(ProxyFault::Kind::Drop));
    EXPECT_EQ(delete_document(client(), path).error().message(), "Failed to send DELETE request");
}

TEST_F(FirestoreProxyTest, ABodyCutShortIsAFailedRead) {
    const auto collection = mappings_collection_path(user_id());
    // A body that stalls or breaks off after the headers counts as a failed read.
    proxy->script(ProxyFault::of(ProxyFault::Kind::StallInBody));
    EXPECT_EQ(list_documents(client(), collection).error().message(), "Failed to read response");
    proxy->script(ProxyFault::of(ProxyFault::Kind::DropInBody));
    EXPECT_EQ(list_documents(client(), collection).error().message(), "Failed to read response");
}

TEST_F(FirestoreProxyTest, DangerousPathsSendNothing) {
    // Bad paths and a user id holding '/' fail before any request goes out, so the proxy records
    // nothing until the valid list.
    EXPECT_EQ(list_documents(client(), "users/x/../y").error().message(), "Invalid path: contains dangerous characters");
    EXPECT_EQ(get_document(client(), "users//y").error().message(), "Invalid path: contains dangerous characters");
    FirestoreClient other = client();
    other.user_id = "a/b";
    EXPECT_FALSE(delete_document(other, "users/fixed/y").ok());
    EXPECT_TRUE(proxy->requests().empty());
    ASSERT_TRUE(list_documents(client(), mappings_collection_path(user_id())).ok());
    ASSERT_EQ(proxy->requests().size(), 1u);
    EXPECT_NE(proxy->requests()[0].find("?pageSize=300"), std::string::npos);
}

}  // namespace
}  // namespace qm
