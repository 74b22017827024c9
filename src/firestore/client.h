#pragma once
// The document store's REST client: addresses, headers, and the four document requests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "firestore/document.h"
#include "support/http.h"
#include "support/result.h"

namespace qm {

struct FirestoreClient {
    std::string project_id;
    std::string id_token;  // the bearer credential, never renewed during the client's life
    std::string user_id;
    http::Client http;
};

struct CloudSyncContext {
    explicit CloudSyncContext(Database db) : database(std::move(db)) {}
    std::optional<FirestoreClient> client;
    std::optional<std::string> user_id;
    Database database;
};

// A path as its caller writes it: "{}" marks where an id built from data goes, in order. The ids
// are checked and percent-encoded when the address is made, so no id can change the path's shape.
struct DocumentPath {
    DocumentPath(const char* p) : pattern(p) {}  // NOLINT: a literal path has no ids
    DocumentPath(std::string p, std::vector<std::string> i = {}) : pattern(std::move(p)), ids(std::move(i)) {}  // NOLINT
    std::string pattern;
    std::vector<std::string> ids;

    // The path with the ids inserted as they are, for messages.
    [[nodiscard]] std::string display() const;
};

// The users' area: "users/{}/apps/quillmate/" followed by the collection and, when given, a document id.
[[nodiscard]] DocumentPath user_collection_path(std::string_view user_id, std::string_view collection);
[[nodiscard]] DocumentPath user_document_path(std::string_view user_id, std::string_view collection,
                                              std::string_view document_id);

// False for an id the store can never hold: empty, ".", "..", "__…__", or over 1,500 bytes.
[[nodiscard]] bool is_storable_document_id(std::string_view id);

[[nodiscard]] Result<void> firestore_client_new(CloudSyncContext& context, const std::string& id_token,
                                               const std::string& user_id);
// The context's client and user id, or "Firestore client not initialized" / "User ID not set".
[[nodiscard]] Result<const FirestoreClient*> context_client(const CloudSyncContext& context);

[[nodiscard]] Result<std::string> document_url(const FirestoreClient& client, const DocumentPath& path);
[[nodiscard]] Result<std::vector<http::Header>> firestore_auth_headers(const FirestoreClient& client);

// Every document of the collection, following the pages to the last.
[[nodiscard]] Result<std::vector<FirestoreDocument>> list_documents(const FirestoreClient& client,
                                                                    const DocumentPath& collection);
// The answer text of one document; 404 fails with "Document not found: {path}".
[[nodiscard]] Result<std::string> get_document(const FirestoreClient& client, const DocumentPath& path);
// Writes the plain JSON object `record` as the whole document.
[[nodiscard]] Result<void> patch_document(const FirestoreClient& client, const DocumentPath& path, const Json& record);
[[nodiscard]] Result<void> delete_document(const FirestoreClient& client, const DocumentPath& path);

// The error text of a non-success answer status.
[[nodiscard]] std::string firestore_status_message(int status, std::string_view body);

}  // namespace qm
