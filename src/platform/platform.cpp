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
struct Registered {
    std::string name;
    BackendFactory factory;
};

// Filled by static initialisers before main; never destroyed.
std::vector<Registered>& registered_backends() {
    static auto* list = new std::vector<Registered>;
    return *list;
}

Backend* choose_backend() {
    const char* requested = std::getenv("QUILLMATE_PLATFORM");
    std::string name = requested ? requested : "";
    if (name.empty() || name == "sim") return &sim::desktop();
    std::string available = "sim";
    for (const auto& entry : registered_backends()) {
        if (entry.name == name) return entry.factory();
        available += ", " + entry.name;
    }
    fmt::print(stderr, "Error: Unsupported platform backend '{}' (available: {})\n", name, available);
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

bool register_backend(std::string_view name, BackendFactory factory) {
    registered_backends().push_back(Registered{std::string(name), factory});
    return true;
}

Backend& backend() {
    // Never destroyed: detached threads may use it while the process exits.
    static Backend* chosen = choose_backend();
    return *chosen;
}

}  // namespace qm::platform
