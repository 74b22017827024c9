// INTERIM — delete at merge. Stand-ins for the single instance, the switches and the .env loader,
// which are built on their own branches, so that this branch links and its tests run. They do
// the least that start-up needs: always the instance, only --debug, no .env, no registration.
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "env_file.h"
#include "logging.h"
#include "platform/platform.h"
#include "single_instance.h"

namespace qm {

void register_url_scheme_or_warn() {}

Result<InstanceCheck> check_single_instance(std::optional<std::string_view>) { return InstanceCheck{}; }

std::optional<std::filesystem::path> deep_link_handoff_path() {
    auto folder = platform::shell().temp_folder();
    if (!folder) return std::nullopt;
    return *folder / kDeepLinkHandoffFileName;
}

std::optional<std::string> take_deep_link_handoff() {
    auto path = deep_link_handoff_path();
    if (!path) return std::nullopt;
    std::FILE* file = std::fopen(path->c_str(), "rb");
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t size = 0;
    while ((size = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, size);
    std::fclose(file);
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return text;
}

void load_env_file() {}

}  // namespace qm
