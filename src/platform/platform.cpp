#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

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

Backend& backend() {
    // Never destroyed: detached threads may use it while the process exits.
    static Backend* chosen = choose_backend();
    return *chosen;
}

}  // namespace qm::platform
