// The entry point: the program's result becomes the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sim/control_socket.h"
#include "platform/sim/desktop.h"
#include "startup.h"

int main(int argc, char** argv) {
    // Arguments are stored on the simulated desktop's process before run_program runs.
    qm::platform::sim::desktop().process().set_arguments(std::vector<std::string>(argv, argv + argc));
    auto result = qm::run_program();
    // Control answers are finished on success and on failure, before the exit status is chosen.
    qm::platform::sim::finish_control_answers();
    if (!result) {
        fmt::print(stderr, "Error: {}\n", result.error().full());
        return 1;
    }
    return 0;
}
