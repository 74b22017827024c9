#pragma once
// What both document-store harnesses check with.

#include <algorithm>
#include <cstdlib>

#include "firestore/value.h"

namespace qm::fuzz {

// Nesting of a parsed value as the JSON library sees it, without any limit of ours.
inline int depth_of(const Json& j) {
    if (!j.is_structured()) return 0;
    int deepest = 0;
    for (const auto& child : j) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace qm::fuzz
