#pragma once
// Documents as the store answers them: one document, and one page of a list answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firestore/value.h"

namespace qm {

struct FirestoreDocument {
    std::string name;
    FirestoreFields fields;
    std::optional<std::string> create_time;
    std::optional<std::string> update_time;
};

// A document from one element of a list answer (or a whole get answer).
[[nodiscard]] Result<FirestoreDocument> document_from_json(const Json& json);
// The documents of one list answer's text, unreadable ones skipped, and its next-page token.
struct ListPage {
    std::vector<FirestoreDocument> documents;
    std::optional<std::string> next_page_token;
};
[[nodiscard]] Result<ListPage> read_list_page(std::string_view body);

}  // namespace qm
