// Interim start: load or migrate the configuration as start-up will, then show where it lives.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config.h"
#include "platform/sim/desktop.h"
#include "support/result.h"

namespace {

qm::Result<void> run() {
    auto config = qm::load_or_migrate_config();
    if (!config) return config.error();
    auto dirs = qm::project_dirs();
    if (!dirs) return qm::Error("Failed to determine project directories");
    fmt::print("{}\n", dirs->config_dir.string());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    qm::platform::sim::desktop().process().set_arguments(std::vector<std::string>(argv, argv + argc));
    auto result = run();
    if (!result) {
        fmt::print(stderr, "Error: {}\n", result.error().full());
        return 1;
    }
    return 0;
}
