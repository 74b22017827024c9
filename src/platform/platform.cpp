#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/keys.h"
#include "platform/sim/desktop.h"

namespace qm::platform {

std::string status_text(Status status) { return fmt::format("WIN32_ERROR({})", status); }

namespace {
Backend* choose_backend() {
    const char* requested = std::getenv("QUILLMATE_PLATFORM");
    std::string name = requested ? requested : "";
    if (name.empty() || name == "sim") return &sim::desktop();
    fmt::print(stderr, "Error: Unsupported platform backend '{}' (available: sim)\n", name);
    std::fflush(stderr);
    std::_Exit(1);
}
}  // namespace

bool pump_pending_messages() {
    bool any = false;
    while (auto message = windows().peek_message()) {
        windows().dispatch_message(*message);
        any = true;
    }
    return any;
}

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds poll) {
    auto& win = windows();
    std::vector<Message> kept;
    while (!done()) {
        while (auto message = win.peek_message()) {
            if (message->window != kNoWindow) win.dispatch_message(*message);
            else if (message->id != kWmNull) kept.push_back(*message);
        }
        if (done()) break;
        win.wait_for_messages(poll);
    }
    ThreadId self = win.current_thread_id();
    for (const auto& message : kept) (void)win.post_thread_message(self, message);
}

Backend& backend() {
    // Never destroyed: detached threads may use it while the process exits.
    static Backend* chosen = choose_backend();
    return *chosen;
}

}  // namespace qm::platform
