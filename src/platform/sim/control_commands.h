#pragma once
// The control socket's commands on the simulated desktop: one JSON request line in, one JSON answer
// line out ({"ok":true,…} or {"ok":false,"error":"…"}). Commands the desktop cannot answer itself
// come from the registry in platform/control.h.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/sim/control_socket.h"
#include "platform/sim/desktop.h"

namespace qm::platform::sim {

// How long a request waits for the program to take its input before it answers with an error.
inline constexpr std::chrono::seconds kControlInputDeadline{10};
// How deep a request may nest.
inline constexpr int kMaxControlDepth = 64;

[[nodiscard]] std::string answer_control_line(SimDesktop& desktop, std::string_view line);
[[nodiscard]] LineHandler control_line_handler(SimDesktop& desktop);

}  // namespace qm::platform::sim
