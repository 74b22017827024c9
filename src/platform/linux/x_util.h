#pragma once
// Small helpers over Xlib shared by the X11 areas: one process-wide error handler that records
// failures per thread instead of ending the process, and property reads.

#include "platform/linux/xlib.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm::platform::x11 {

// Installs the recording error handler once; every connection of ours is opened through here.
// None when the display cannot be opened.
[[nodiscard]] Display* open_display();
// The display name the connection would use, for messages.
[[nodiscard]] std::string display_name();

// Counts the X errors this thread meets between its construction and ok().
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    // Syncs, so every error of the requests so far has arrived; true when none did.
    [[nodiscard]] bool ok();

private:
    Display* display_;
    unsigned long errors_before_;
};

// The first 32-bit item of a window property of type WINDOW or CARDINAL.
[[nodiscard]] std::optional<std::uint32_t> read_cardinal(Display* display, Window window, Atom property,
                                                          Atom type);

}  // namespace qm::platform::x11
