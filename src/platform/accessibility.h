#pragma once
// Accessibility: the focused element's password flag, caret rectangles and bounding rectangle.
// Everything here belongs to the thread that set it up; nothing may leave that thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/types.h"
#include "support/result.h"

namespace qm::platform {

using HResult = std::uint32_t;
inline constexpr HResult kHresultFail = 0x80004005;
inline constexpr HResult kHresultNoInterface = 0x80004002;
inline constexpr HResult kHresultChangedMode = 0x80010106;
inline constexpr HResult kHresultElementNotAvailable = 0x80040201;

// "HRESULT(0x80004005)": how a failed call is written in messages.
[[nodiscard]] inline std::string hresult_text(HResult code) { return fmt::format("HRESULT(0x{:08X})", code); }

class AutomationElement {
public:
    virtual ~AutomationElement() = default;
    virtual Result<bool> is_password() = 0;
    // The caret range's bounding rectangles as (left, top, width, height) groups in screen pixels;
    // none when the element offers no caret range (no text pattern of that level).
    virtual Result<std::optional<std::vector<double>>> caret_rectangles() = 0;
    virtual Result<Rect> bounding_rectangle() = 0;
};

class Automation {
public:
    virtual ~Automation() = default;
    virtual Result<std::unique_ptr<AutomationElement>> focused_element() = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Enters a single-threaded apartment on the calling thread.
    virtual Result<void> initialize_thread() = 0;
    virtual void uninitialize_thread() = 0;
    // The automation client, usable only on the calling thread.
    virtual Result<std::unique_ptr<Automation>> create_automation() = 0;
};

}  // namespace qm::platform
