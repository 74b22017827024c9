#pragma once
// The program from its start to its end: start-up in its fixed order up to the main loop, then the
// loop and the shutdown.

#include <optional>

#include "main_loop.h"
#include "single_instance.h"
#include "support/result.h"

namespace qm {

// What start-up leaves for the main loop: the loop's state and the single-instance mutex, which is
// held until the process ends.
struct StartedProgram {
    InstanceCheck instance;
    MainLoop loop;
};

// Runs start-up up to the main loop. None when the program has ended already (another instance
// runs, or a one-shot switch did its job); an error ends the program with "Error: {}".
[[nodiscard]] Result<std::optional<StartedProgram>> start_up();

// The whole program on the calling (main) thread: start-up, the main loop and the shutdown.
[[nodiscard]] Result<void> run_program();

}  // namespace qm
