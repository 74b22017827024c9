#pragma once
// From an offered release to a started installer: download, checks, launch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/http.h"
#include "updater/update_records.h"
#include "updater/updater.h"

namespace qm::updater {

// Bytes written so far and the announced total (0 when none); called from the downloading thread.
using DownloadProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

// Downloads the release into the temporary folder, checks length, digest and signature, reports
// each step, and gives the verified file's path. A file that fails a check is deleted. Blocking.
[[nodiscard]] UpdateResult<std::filesystem::path> download_and_verify_update(const Updater& updater,
                                                                            const UpdateInfo& info,
                                                                            const DownloadProgress& progress);

// https, or plain http to 127.0.0.1 where the test override allows it.
[[nodiscard]] bool is_allowed_download_url(std::string_view url);
// The DownloadFailed error for an address that is not allowed; none for one that is.
[[nodiscard]] std::optional<UpdateError> refuse_download_url(std::string_view url);

// The GET of one installer into path, following redirects to allowed addresses; DownloadFailed or Io.
[[nodiscard]] UpdateResult<std::filesystem::path> download_installer(const http::Client& client,
                                                                    const std::string& url,
                                                                    const std::filesystem::path& path,
                                                                    const DownloadProgress& progress);
[[nodiscard]] UpdateResult<void> verify_checksum(const std::filesystem::path& path, const std::string& expected);
[[nodiscard]] UpdateResult<void> verify_signature(const std::filesystem::path& path, const UpdateInfo& info);

// "quillmate_update_{unix seconds}_Quillmate-{version}-setup.exe" in the temporary folder.
[[nodiscard]] std::filesystem::path installer_path(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                                   const std::string& version);

// Starts the verified installer as a process of its own and reports "installed". Blocking.
[[nodiscard]] UpdateResult<void> launch_installer(const Updater& updater, const std::filesystem::path& path,
                                                  const UpdateInfo& info);

// Toast, download and verify, launch, toast; for a background thread (never the runtime's own).
// The error text names the failed step; the cause is the step's UpdateError.
struct InstallError {
    std::string step;  // "Failed to download and verify update" / "Failed to launch installer"
    UpdateError cause;
};
[[nodiscard]] std::optional<InstallError> install_update_now(const Updater& updater, const UpdateInfo& info);

// Start-up: removes "quillmate_update_*" files 24 hours old or older from the temporary folder.
void delete_old_installers();

}  // namespace qm::updater
