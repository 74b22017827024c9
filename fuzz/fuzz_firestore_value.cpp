// The typed-value reader: anything read back from its own wire form is the same value, and its
// plain JSON survives the trip back into typed values; nesting beyond the limit is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firestore_fuzz_checks.h"

#include "firestore/value.h"

using qm::fuzz::depth_of;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qm::parse_json(text);
    if (!parsed) return 0;
    require(depth_of(*parsed) <= qm::kMaxJsonDepth);
    auto value = qm::deserialize_firestore_value(*parsed);
    if (value) {
        qm::Json wire = qm::serialize_typed_value(*value);
        auto again = qm::deserialize_firestore_value(wire);
        require(again.ok() && *again == *value);
        require(qm::serialize_typed_value(*again) == wire);
        if (auto plain = qm::firestore_value_to_json(*value)) {
            auto back = qm::firestore_value_to_json(qm::json_to_firestore_value(*plain));
            require(back.ok() && *back == *plain);
        }
    }
    if (auto fields = qm::fields_from_json(*parsed)) {
        auto reread = qm::fields_from_json_text(qm::serialize_fields(*fields).dump());
        require(reread.ok() && *reread == *fields);
    }
    return 0;
}
