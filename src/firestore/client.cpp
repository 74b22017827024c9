/*
 * Calls the Firestore REST API for one user's documents. A DocumentPath pairs a pattern with ids:
 * document_url fills each "{}" with the next id and "{userId}" with the client's user id, checking
 * and percent-encoding each part. send adds the bearer and JSON headers and turns a 404 (when
 * asked), an unread body or a non-success status into errors. list_documents follows page tokens
 * until none is left. firestore_client_new stores the client in the CloudSyncContext, and
 * context_client hands it out once both the client and the user id are set.
 */
#include "firestore/client.h"

#include <fmt/format.h>

#include "support/build_settings.h"

namespace qm {

namespace {

// The store gives at most 300 per page (the emulator 150); the token is followed to the last.
constexpr int kPageSize = 300;
// Document ids longer than this many bytes are refused before any request is made.
constexpr std::size_t kMaxDocumentIdBytes = 1500;

// This text only feeds error messages; any method other than Patch or Delete is shown as GET.
const char* method_text(http::Method method) {
    switch (method) {
        case http::Method::Patch: return "PATCH";
        case http::Method::Delete: return "DELETE";
        default: return "GET";
    }
}

bool has_header_breaking_char(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// The answer's body must have arrived whole before its status is judged.
Result<void> read_whole_body(const http::Response& response) {
    if (response.body_error) return response.body_error->wrap("Failed to read response");
    return {};
}

// Sends one request and maps what comes back; `not_found` is the get's own 404 text.
Result<http::Response> send(const FirestoreClient& client, http::Method method, const DocumentPath& path,
                            std::string_view query, std::optional<std::string> body,
                            const std::optional<std::string>& not_found = std::nullopt) {
    auto url = document_url(client, path);
    if (!url) return url.error();
    auto headers = firestore_auth_headers(client);
    if (!headers) return headers.error();
    http::Request request{method, *url + std::string(query), std::move(*headers), std::move(body)};
    auto response = client.http.send(request);
    if (!response) return response.error().wrap(fmt::format("Failed to send {} request", method_text(method)));
    // The 404 check comes before the body check, so a get reports "Document not found" even if the
    // body was cut short. Without the not_found text, a 404 falls through to the status message.
    if (not_found && response->status == 404) return Error(*not_found);
    if (auto read = read_whole_body(*response); !read) return read.error();
    if (!response->is_success()) return Error(firestore_status_message(response->status, response->body));
    return response;
}

}  // namespace

std::string DocumentPath::display() const {
    std::string out;
    std::size_t next = 0;
    // Slots beyond the supplied ids stay as a literal "{}", and "{userId}" is not filled here. For
    // example, "users/{}/x/{}" with ids u1 and k gives "users/u1/x/k".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0 && next < ids.size()) {
            out += ids[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

DocumentPath user_collection_path(std::string_view user_id, std::string_view collection) {
    // "{{}}" is fmt's escape for a literal "{}", so the user id fills the first slot. The
    // collection name goes into the pattern as it is.
    return {fmt::format("users/{{}}/apps/quillmate/{}", collection), {std::string(user_id)}};
}

DocumentPath user_document_path(std::string_view user_id, std::string_view collection, std::string_view document_id) {
    return {fmt::format("users/{{}}/apps/quillmate/{}/{{}}", collection),
            {std::string(user_id), std::string(document_id)}};
}

bool is_storable_document_id(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.size() > kMaxDocumentIdBytes) return false;
    // Names that both start and end with "__" and are at least 4 bytes long are refused. "__a__"
    // and "____" are refused, while "___" passes this check.
    return !(id.size() >= 4 && id.starts_with("__") && id.ends_with("__"));
}

Result<void> firestore_client_new(CloudSyncContext& context, const std::string& id_token, const std::string& user_id) {
    if (id_token.empty()) return Error("ID token cannot be empty");
    if (user_id.empty()) return Error("User ID cannot be empty");
    const auto& settings = build_settings();
    // The HTTP client takes an empty first setting and the timeout from the build settings.
    auto http = http::Client::create({"", settings.firestore_timeout});
    if (!http) return http.error().wrap("Failed to create HTTP client");
    // Any earlier client is replaced, and the user id is kept both in the client and in the
    // context.
    context.client = FirestoreClient{settings.firestore_project, id_token, user_id, std::move(*http)};
    context.user_id = user_id;
    return {};
}

Result<const FirestoreClient*> context_client(const CloudSyncContext& context) {
    if (!context.client) return Error("Firestore client not initialized");
    if (!context.user_id) return Error("User ID not set");
    return &*context.client;
}

Result<std::string> document_url(const FirestoreClient& client, const DocumentPath& path) {
    // The pattern is checked before filling; ids are checked one by one below.
    if (path.pattern.find("..") != std::string::npos || path.pattern.find("//") != std::string::npos)
        return Error("Invalid path: contains dangerous characters");
    if (client.user_id.find_first_of("/\\") != std::string::npos)
        return Error("Invalid user ID: contains path separators");
    constexpr std::string_view kUserId = "{userId}";
    const std::string& pattern = path.pattern;
    std::string filled;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // "{userId}" comes from the client and does not use up an id from path.ids.
        if (pattern.compare(i, kUserId.size(), kUserId) == 0) {
            filled += http::percent_encode(client.user_id);
            i += kUserId.size() - 1;
        } else if (pattern.compare(i, 2, "{}") == 0 && next < path.ids.size()) {
            const std::string& id = path.ids[next++];
            if (!is_storable_document_id(id)) return make_error("Invalid document ID: {}", id);
            filled += http::percent_encode(id);
            ++i;
        } else {
            filled += pattern[i];
        }
    }
    // Always addresses the "(default)" database of the client's project under the base URL from
    // the build settings.
    return fmt::format("{}/v1/projects/{}/databases/(default)/documents/{}", build_settings().firestore_base_url,
                       client.project_id, filled);
}

Result<std::vector<http::Header>> firestore_auth_headers(const FirestoreClient& client) {
    if (has_header_breaking_char(client.id_token)) return Error("Failed to create authorization header");
    return std::vector<http::Header>{{"Authorization", "Bearer " + client.id_token},
                                     {"Content-Type", "application/json"}};
}

std::string firestore_status_message(int status, std::string_view body) {
    // A 403 whose body mentions "PERMISSION_DENIED" or "permission" gets the re-register message;
    // other 403s get a generic one.
    if (status == 403) {
        if (body.find("PERMISSION_DENIED") != body.npos || body.find("permission") != body.npos)
            return "PERMISSION_DENIED: Device not authorized. Please re-register device.";
        return "Firestore permission denied (status: 403)";
    }
    if (status == 429) return "Firestore rate limit exceeded. Please try again later.";
    return fmt::format("Firestore operation failed (status: {})", http::status_text(status));
}

Result<std::vector<FirestoreDocument>> list_documents(const FirestoreClient& client, const DocumentPath& collection) {
    std::vector<FirestoreDocument> all;
    std::optional<std::string> token;
    do {
        std::string query = fmt::format("?pageSize={}", kPageSize);
        // Each token is percent-encoded, and every page asks for kPageSize documents.
        if (token) query += "&pageToken=" + http::percent_encode(*token);
        auto response = send(client, http::Method::Get, collection, query, std::nullopt);
        // A failure on any page discards the documents gathered so far.
        if (!response) return response.error();
        auto page = read_list_page(response->body);
        if (!page) return page.error();
        for (auto& doc : page->documents) all.push_back(std::move(doc));
        // The loop ends on the first page that has no next token.
        token = std::move(page->next_page_token);
    } while (token);
    return all;
}

Result<std::string> get_document(const FirestoreClient& client, const DocumentPath& path) {
    auto response = send(client, http::Method::Get, path, "", std::nullopt,
                         fmt::format("Document not found: {}", path.display()));
    if (!response) return response.error();
    return std::move(response->body);
}

Result<void> patch_document(const FirestoreClient& client, const DocumentPath& path, const Json& record) {
    auto fields = json_to_firestore_fields(record);
    if (!fields) return fields.error();
    std::string body;
    try {
        // dump throws on text it cannot encode, such as invalid UTF-8, and this becomes a "Failed
        // to serialize data" error.
        body = Json{{"fields", serialize_fields(*fields)}}.dump();
    } catch (const Json::exception& e) {
        return Error(e.what()).wrap("Failed to serialize data");
    }
    auto response = send(client, http::Method::Patch, path, "", std::move(body));
    if (!response) return response.error();
    return {};
}

Result<void> delete_document(const FirestoreClient& client, const DocumentPath& path) {
    // Only errors are passed on; the body of a successful DELETE is dropped.
    auto response = send(client, http::Method::Delete, path, "", std::nullopt);
    if (!response) return response.error();
    return {};
}

}  // namespace qm
