#pragma once
// JSON text nested `depth` times around the value 1, for the readers' depth bound.

#include <string>
#include <string_view>

namespace qm::testing {

inline std::string nested_json(std::string_view open, std::string_view close, std::size_t depth) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace qm::testing
