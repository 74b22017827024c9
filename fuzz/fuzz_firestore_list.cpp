// The list answer: a page deeper than the nesting limit is refused, and every document read from
// a page reads back the same from its own wire form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firestore_fuzz_checks.h"

#include "firestore/document.h"

using qm::fuzz::depth_of;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto page = qm::read_list_page(text);
    if (!page) return 0;
    try {
        require(depth_of(qm::Json::parse(text)) <= qm::kMaxJsonDepth);
    } catch (const qm::Json::exception&) {
        std::abort();  // the page was read, so the text is JSON
    }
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
