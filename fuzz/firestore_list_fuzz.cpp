// The list answer: a page deeper than the nesting limit is refused, and every document read from
// a page reads back the same from its own wire form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firestore/document.h"

namespace {

// Bracket depth of JSON text, strings skipped.
int text_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto page = qm::read_list_page(text);
    if (!page) return 0;
    require(text_depth(text) <= qm::kMaxJsonDepth);
    for (const auto& doc : page->documents) {
        qm::Json wire = {{"name", doc.name}, {"fields", qm::serialize_fields(doc.fields)}};
        if (doc.create_time) wire["createTime"] = *doc.create_time;
        if (doc.update_time) wire["updateTime"] = *doc.update_time;
        auto again = qm::document_from_json(wire);
        require(again.ok() && again->name == doc.name && again->fields == doc.fields &&
                again->create_time == doc.create_time && again->update_time == doc.update_time);
    }
    return 0;
}
