/*
 * Turns the store's JSON answers into FirestoreDocument values: document_from_json checks one
 * document object and converts its fields, and read_list_page parses a list answer's text, keeping
 * the documents that convert and the token for the next page.
 */
#include "firestore/document.h"

namespace qm {

// Needs a string name and an object of fields; createTime and updateTime may be absent or null,
// but any other non-text value fails the whole document.
Result<FirestoreDocument> document_from_json(const Json& json) {
    if (!json.is_object()) return Error("invalid type: expected a document object");
    auto name = json.find("name");
    auto fields = json.find("fields");
    if (name == json.end() || !name->is_string()) return Error("missing field `name`");
    if (fields == json.end() || !fields->is_object()) return Error("missing field `fields`");
    FirestoreDocument doc;
    doc.name = name->get<std::string>();
    for (auto [key, slot] : {std::pair{"createTime", &doc.create_time}, std::pair{"updateTime", &doc.update_time}}) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_string()) return make_error("invalid type for `{}`", key);
        *slot = it->get<std::string>();
    }
    auto read = fields_from_json(*fields);
    if (!read) return read.error();
    doc.fields = std::move(*read);
    return doc;
}

Result<ListPage> read_list_page(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) {
        Error cause = parsed ? Error("the answer is not a JSON object") : parsed.error();
        return cause.wrap("Failed to parse Firestore list response");
    }
    ListPage page;
    // A missing or non-array documents member gives an empty page rather than an error, and an
    // element that document_from_json rejects is dropped without a message.
    if (auto docs = parsed->find("documents"); docs != parsed->end() && docs->is_array()) {
        for (const auto& element : *docs)
            if (auto doc = document_from_json(element)) page.documents.push_back(std::move(*doc));
    }
    // An empty token is kept as none, so the page reads as the last one.
    if (auto token = parsed->find("nextPageToken"); token != parsed->end() && token->is_string() &&
                                                     !token->get<std::string>().empty())
        page.next_page_token = token->get<std::string>();
    return page;
}

}  // namespace qm
