#pragma once
// Paint: the drawing surface a popup paints on. Filled in with the popups.

namespace qm::platform {

class PaintSurface {
public:
    virtual ~PaintSurface() = default;
};

}  // namespace qm::platform
