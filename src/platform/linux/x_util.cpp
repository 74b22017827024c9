#include "platform/linux/x_util.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qm::platform::x11 {

namespace {
thread_local unsigned long errors_seen = 0;

int record_error(Display*, XErrorEvent*) {
    ++errors_seen;
    return 0;
}

// A broken connection (the server went away) cannot be recovered from: end quietly with a message.
int connection_lost(Display*) {
    std::fputs("Error: the connection to the X display was lost\n", stderr);
    std::_Exit(1);
}
}  // namespace

Display* open_display() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_error);
        XSetIOErrorHandler(connection_lost);
    });
    return XOpenDisplay(nullptr);
}

std::string display_name() {
    const char* name = XDisplayName(nullptr);
    return name && *name ? name : "DISPLAY is not set";
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), errors_before_(errors_seen) {}

bool ErrorTrap::ok() {
    XSync(display_, False);
    return errors_seen == errors_before_;
}

std::optional<std::uint32_t> read_cardinal(Display* display, Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    int rc = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type, &format, &count, &after,
                                &data);
    bool fine = trap.ok() && rc == Success && data && format == 32 && count == 1;
    std::optional<std::uint32_t> value;
    // Format 32 items arrive as longs whatever the long's size.
    if (fine) value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
}

}  // namespace qm::platform::x11
