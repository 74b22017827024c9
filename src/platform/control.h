#pragma once
// What an outside test may ask the running program through the sim backend's control socket, and
// the facts it needs from the layers above: commands those layers answer (their state lives above
// the platform), the windows they name, and the program's main thread. Other backends ignore it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/windows.h"
#include "support/json.h"
#include "support/result.h"

namespace qm::platform {

// Answers one request: the answer's fields besides "ok", or the error it reports.
using ControlHandler = std::function<Result<Json>(const Json& request)>;

// Makes a command available under its "cmd" name (a later one of the name replaces it). The module
// that owns the state registers it; true so that a static initialiser can call it.
bool register_control_command(std::string name, ControlHandler handler);
[[nodiscard]] std::optional<ControlHandler> find_control_command(std::string_view name);

// Names a window for the commands that read it ("overlay"); kNoWindow forgets the name.
void name_control_window(std::string_view role, WindowHandle window);
[[nodiscard]] WindowHandle named_control_window(std::string_view role);

// Where "quit" and "end_session" post: the thread that marked itself the main thread.
void set_main_thread(ThreadId thread);
[[nodiscard]] std::optional<ThreadId> main_thread();

// True once the control socket listens (GUI windows then run headless, to be read and clicked).
[[nodiscard]] bool control_socket_on();
void set_control_socket_on(bool on);

// Reading a request's fields; the errors are the texts the answer carries.
[[nodiscard]] Result<std::string> control_string(const Json& request, std::string_view field);
[[nodiscard]] Result<bool> control_bool(const Json& request, std::string_view field);
[[nodiscard]] Result<std::uint64_t> control_unsigned(const Json& request, std::string_view field);

}  // namespace qm::platform
