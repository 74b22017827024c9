// From an offered release to a started installer: the sequence of download, checks and reports,
// and the launch.
#include "updater/install.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "hardware_id.h"
#include "platform/platform.h"
#include "runtime.h"
#include "support/clock.h"
#include "support/utf.h"
#include "toast.h"

namespace qm::updater {

namespace {

using Kind = UpdateError::Kind;

// hardware_id() gives a value that tests false when no id is known; that case becomes nullopt, so
// every report of the run leaves hardwareId out of its body.
std::optional<std::string> known_hardware_id() {
    auto id = hardware_id();
    if (!id) return std::nullopt;
    return *id;
}

// The difference is clamped before the unsigned cast: a monotonic reading 5 ms earlier than
// `since` gives -5, which would wrap to a huge count, so it reads as 0 instead.
std::uint64_t elapsed_ms(MonoTime since) {
    auto elapsed = clock().mono_now() - since;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Reports never change the flow: the answer is awaited and dropped.
void send_report(const Updater& updater, UpdateReportRequest request) {
    (void)report_update_status(updater, request);
}

// Three check failures keep their own report codes; every other kind that verify can return is
// reported as "verification_failed".
std::string_view failure_code(Kind kind) {
    switch (kind) {
        case Kind::ChecksumMismatch: return "checksum_mismatch";
        case Kind::SignatureInvalid: return "signature_invalid";
        case Kind::CertificateMismatch: return "certificate_mismatch";
        default: return "verification_failed";
    }
}

// One Failed report carries the code, the error's display text and the download time; the launch
// path passes nullopt, so downloadDurationMs is then left out of the body.
void report_failure(const Updater& updater, const std::optional<std::string>& hardware, const UpdateInfo& info,
                    std::string_view code, const UpdateError& error, std::optional<std::uint64_t> download_ms) {
    auto report = make_report(updater, hardware, info.version, UpdateReportStatus::Failed);
    report.error_code = std::string(code);
    report.error_message = error.display();
    report.download_duration_ms = download_ms;
    send_report(updater, std::move(report));
}

// A missing temporary folder becomes an Io error before any byte is fetched; otherwise the file
// name is stamped with the current unix seconds and the version.
UpdateResult<std::filesystem::path> target_path(const UpdateInfo& info) {
    auto folder = platform::shell().temp_folder();
    if (!folder) return UpdateError::make(Kind::Io, "Failed to create directory: the temporary folder is not available");
    return installer_path(*folder, unix_now(), info.version);
}

// The digest is checked first, and the signature only when the digest matched, so the error
// returned is that of the first check that failed.
UpdateResult<void> verify(const std::filesystem::path& path, const UpdateInfo& info) {
    auto checksum = verify_checksum(path, info.sha256_checksum);
    if (!checksum) return checksum;
    return verify_signature(path, info);
}

void remove_failed_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) fmt::print(stderr, "[WARN] [UPDATER] Failed to remove temp file {}: {}\n", path.string(), ec.message());
}

}  // namespace

// Reports go out in a fixed order: Started, Downloaded after the transfer, then Verified or
// Failed. A failure to get the path or to download returns at once, and only a failed check sends
// a Failed report.
UpdateResult<std::filesystem::path> download_and_verify_update(const Updater& updater, const UpdateInfo& info,
                                                               const DownloadProgress& progress) {
    // Refused before any request, the reports included.
    if (auto refused = refuse_download_url(info.download_url)) return *refused;
    // The id is read once, so every report of this run carries the same value.
    const auto hardware = known_hardware_id();
    send_report(updater, make_report(updater, hardware, info.version, UpdateReportStatus::Started));

    // The clock starts before the path is built, so the download time also covers the
    // temporary-folder lookup.
    const auto download_start = clock().mono_now();
    auto path = target_path(info);
    if (!path) return path.error();
    auto downloaded = download_installer(updater.download_client, info.download_url, path.value(), progress);
    if (!downloaded) return downloaded.error();
    // This figure is reused in both the Failed and the Verified report, so each of them states how
    // long the transfer took.
    const auto download_ms = elapsed_ms(download_start);
    auto report = make_report(updater, hardware, info.version, UpdateReportStatus::Downloaded);
    report.download_duration_ms = download_ms;
    send_report(updater, std::move(report));

    const auto verification_start = clock().mono_now();
    if (auto checked = verify(path.value(), info); !checked) {
        // The rejected file is deleted before the report goes out, so it is not left for the
        // start-up sweep of day-old installers.
        remove_failed_file(path.value());
        report_failure(updater, hardware, info, failure_code(checked.error().kind), checked.error(), download_ms);
        return checked.error();
    }
    report = make_report(updater, hardware, info.version, UpdateReportStatus::Verified);
    report.download_duration_ms = download_ms;
    // The verification time comes from its own start mark, so it excludes the download and the
    // Downloaded report.
    report.verification_duration_ms = elapsed_ms(verification_start);
    send_report(updater, std::move(report));
    return path;
}

// The installer is started as a program of its own, its path one literal argument: no shell and
// no command line that could read anything in the path as syntax.
UpdateResult<void> launch_installer(const Updater& updater, const std::filesystem::path& path,
                                    const UpdateInfo& info) {
    const auto hardware = known_hardware_id();
    const std::string text = path.string();
    fmt::print(stderr, "[UPDATER] Launching installer interactively: {}\n", text);
    // This refusal returns without a Failed report, unlike a start that fails below.
    if (!is_valid_utf8(text)) return UpdateError::make(Kind::Io, "Installer path contains invalid UTF-8");
    if (auto started = platform::shell().launch_detached({text}); !started) {
        auto error = UpdateError::make(Kind::Io, started.error().message());
        report_failure(updater, hardware, info, "launch_failed", error, std::nullopt);
        return error;
    }
    // Installed means the installer process was started, not that the installation finished.
    send_report(updater, make_report(updater, hardware, info.version, UpdateReportStatus::Installed));
    return {};
}

// Each step runs through run_blocking, and the launch runs only after a verified path was
// returned. Passing nullptr builds an empty DownloadProgress, so no progress is reported.
std::optional<InstallError> install_update_now(const Updater& updater, const UpdateInfo& info) {
    notify_kind(fmt::format("Downloading Quillmate {}...", info.version), 0);
    auto path = run_blocking([&] { return download_and_verify_update(updater, info, nullptr); });
    // The step text tells the caller which of the two stages failed; the stage's own error rides
    // along as the cause.
    if (!path) return InstallError{"Failed to download and verify update", path.error()};
    auto launched = run_blocking([&] { return launch_installer(updater, path.value(), info); });
    if (!launched) return InstallError{"Failed to launch installer", launched.error()};
    notify("The update installer is opening. It will close Quillmate when you proceed with installation.", 0);
    return std::nullopt;
}

}  // namespace qm::updater
