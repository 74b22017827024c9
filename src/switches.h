#pragma once
// The one-shot command-line switches: each does its one job and ends the program; "--debug" only
// turns debug logging on and lets the normal start go on.

#include <string_view>

#include "support/result.h"

namespace qm {

enum class SwitchOutcome { ContinueStart, EndProgram };

// Runs the switch named by the first argument (an unknown one only reports itself). A failure is
// the text the program ends with.
[[nodiscard]] Result<SwitchOutcome> run_command_line_switch(std::string_view argument);

}  // namespace qm
