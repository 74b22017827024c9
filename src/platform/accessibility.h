#pragma once
// Accessibility: the focused element's password flag, caret rectangles and bounding rectangle.

namespace qm::platform {

class Accessibility {
public:
    virtual ~Accessibility() = default;
};

}  // namespace qm::platform
