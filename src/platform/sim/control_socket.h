#pragma once
// The line-based control socket: a Unix stream socket (mode 0600) that serves each connection on
// a thread of its own, one answer line per request line, in order. Only the user the program runs
// as may talk to it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

namespace qm::platform::sim {

inline constexpr const char* kControlSocketVariable = "QUILLMATE_SIM_CONTROL";
// A longer request line is answered with an error and skipped.
inline constexpr std::size_t kMaxControlLine = 64 * 1024;

// Turns one request line (without its line feed) into one answer line (without it).
using LineHandler = std::function<std::string(std::string_view line)>;

class ControlSocket {
public:
    // Listens at the path. A socket file left there by a program that is gone is replaced; a live
    // one, a symbolic link or any other file is refused.
    [[nodiscard]] static Result<std::unique_ptr<ControlSocket>> listen(const std::filesystem::path& path,
                                                                        LineHandler handler);
    // Stops listening, ends every connection (waiting for answers being made) and removes the file.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;

    struct State;

private:
    explicit ControlSocket(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class SimDesktop;

// The simulated desktop's start: with QUILLMATE_SIM_CONTROL set, listens there for the rest of the
// run and serves the control commands. A socket that cannot be opened ends the process with its
// error; one that another program serves is left to it, with a warning.
void start_control_socket_from_environment(SimDesktop& desktop);

}  // namespace qm::platform::sim
