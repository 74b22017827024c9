/*
 * Tests the install flow. The steps covered are: download and verify an installer into the TEMP
 * folder, report each step to the update service, launch the installer, install right away with
 * toasts, and remove old installers. InstallTest builds on a fixture that supplies the fake
 * service and make_updater. SetUp turns on loopback downloads and points TEMP at a folder whose
 * name is full of quoting hazards. It also scripts the simulated signature queries to pass with
 * the expected signer and serves the installer bytes. Reports are read back from the fake service
 * as JSON, in arrival order.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

#include "fakes/update_download_fake.h"
#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/temp_folder.h"
#include "support/update_service_fixture.h"
#include "toast.h"
#include "updater/install.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using platform::ProcessOutput;
using platform::SignatureQuery;
using updater::UpdateError;
using Kind = UpdateError::Kind;

// The simulated signer query returns this thumbprint by default and release() expects it, so the
// signer check passes unless a case changes one side.
constexpr const char* kSigner = "3F2A9C4E1B7D8E6F5A4B3C2D1E0F9A8B7C6D5E4F";
// release() puts the digest of these bytes in, so the checksum check passes.
const std::string kInstaller(50'000, 'i');

// OpenSSL's one-shot EVP_Digest fills size with the digest length, 32 bytes for SHA-256, which
// to_hex turns into 64 characters.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return to_hex(digest, size);
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A folder name with every character a shell, a wildcard or PowerShell's quoting would read.
constexpr const char* kAwkwardFolder = "R&D 100% [x] O'Brien";

class InstallTest : public testing::UpdateServiceTest {
protected:
    void SetUp() override {
        UpdateServiceTest::SetUp();
        BuildSettings settings = build_settings();
        settings.loopback_http_downloads = true;
        override_build_settings_for_tests(settings);
        std::filesystem::create_directory(temp_folder_);
        // Installers are placed under TEMP, so this puts them in the awkward folder.
        platform::sim::desktop().process().set_env("TEMP", temp_folder_.string());
        sim().signature().script_default(SignatureQuery::AuthenticodeStatus, ProcessOutput{0, "Valid\r\n", ""});
        sim().signature().script_default(SignatureQuery::SignerThumbprint, ProcessOutput{0, kSigner, ""});
        downloads_.serve("setup.exe", kInstaller);
    }

    static platform::sim::SimDesktop& sim() { return platform::sim::desktop(); }

    updater::UpdateInfo release() const {
        updater::UpdateInfo info;
        info.version = "2.0.0";
        info.download_url = downloads_.url("setup.exe");
        info.sha256_checksum = sha256_hex(kInstaller);
        info.signature_type = "authenticode";
        info.certificate_thumbprint = kSigner;
        info.release_date = "2026-12-01";
        info.changelog = "Fixes";
        return info;
    }
    // Rebuilds the name the download used from the clock's current second. It only matches while
    // unix_now() gives the same second as during the download.
    [[nodiscard]] std::filesystem::path expected_path() const {
        return updater::installer_path(temp_folder_, unix_now(), "2.0.0");
    }
    // The reports received, as JSON, in order.
    [[nodiscard]] std::vector<Json> reports() const {
        std::vector<Json> out;
        // Parses each report request body as JSON.
        for (const auto& request : service.reports()) out.push_back(Json::parse(request.body));
        return out;
    }
    [[nodiscard]] std::vector<std::string> report_statuses() const {
        std::vector<std::string> out;
        for (const auto& report : reports()) out.push_back(report.at("status"));
        return out;
    }

    testing::TempFolder temp_;
    std::filesystem::path temp_folder_ = temp_.path() / kAwkwardFolder;
    fakes::UpdateDownloadFake downloads_;
};

TEST_F(InstallTest, AVerifiedInstallerIsLeftInTheTemporaryFolderAndEveryStepReported) {
    std::vector<std::uint64_t> written;
    auto path = updater::download_and_verify_update(make_updater(), release(),
                                                    [&](std::uint64_t now, std::uint64_t) { written.push_back(now); });
    ASSERT_TRUE(path.ok()) << path.error().display();
    EXPECT_EQ(path.value(), expected_path());
    EXPECT_EQ(written, std::vector<std::uint64_t>{kInstaller.size()});
    // After a success, the verified installer is the only file in the folder.
    EXPECT_EQ(folder_entries(temp_folder_), std::vector<std::string>{expected_path().filename()});

    auto sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(report_statuses(), (std::vector<std::string>{"started", "downloaded", "verified"}));
    // started has no durations, downloaded adds the download duration, and verified adds the
    // verification duration. Both are zero here because time does not move during the call.
    EXPECT_FALSE(sent[0].contains("downloadDurationMs"));
    EXPECT_EQ(sent[1].at("downloadDurationMs"), 0);
    EXPECT_FALSE(sent[1].contains("verificationDurationMs"));
    EXPECT_EQ(sent[2].at("downloadDurationMs"), 0);
    EXPECT_EQ(sent[2].at("verificationDurationMs"), 0);
    for (const auto& report : sent) EXPECT_EQ(report.at("toVersion"), "2.0.0");

    // The signature checks name the path as one quoted literal.
    const std::string quoted = platform::powershell_quote(expected_path().string());
    EXPECT_NE(quoted.find("O''Brien"), std::string::npos);
    // The status query runs first, then the signer query, both on the same path.
    EXPECT_EQ(sim().signature().commands(),
              (std::vector<std::vector<std::string>>{
                  platform::authenticode_command(expected_path().string(), SignatureQuery::AuthenticodeStatus),
                  platform::authenticode_command(expected_path().string(), SignatureQuery::SignerThumbprint)}));
}

TEST_F(InstallTest, AFailedCheckRemovesTheFileAndReportsItsCode) {
    struct Case {
        const char* name;
        std::function<void(updater::UpdateInfo&)> change;
        const char* code;
        Kind kind;
    };
    // Each case breaks exactly one check and expects its error kind and report code.
    const Case cases[] = {
        {"wrong digest", [](auto& info) { info.sha256_checksum = std::string(64, 'a'); }, "checksum_mismatch",
         Kind::ChecksumMismatch},
        {"not signed",
         [](auto&) {
             sim().signature().script_default(SignatureQuery::AuthenticodeStatus, ProcessOutput{0, "NotSigned", ""});
         },
         "signature_invalid", Kind::SignatureInvalid},
        {"wrong signer", [](auto& info) { info.certificate_thumbprint = "00"; }, "certificate_mismatch",
         Kind::CertificateMismatch},
        {"unsupported type", [](auto& info) { info.signature_type = "none"; }, "signature_invalid",
         Kind::SignatureInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the requests keeps only this case's reports for the reads below.
        service.server().clear_requests();
        // The status is reset to Valid before each case, so the scripted NotSigned affects only
        // its own case.
        sim().signature().script_default(SignatureQuery::AuthenticodeStatus, ProcessOutput{0, "Valid", ""});
        auto info = release();
        c.change(info);
        auto path = updater::download_and_verify_update(make_updater(), info, nullptr);
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error().kind, c.kind);
        // A failed check leaves no file behind.
        EXPECT_TRUE(folder_entries(temp_folder_).empty());
        auto sent = reports();
        ASSERT_EQ(report_statuses(), (std::vector<std::string>{"started", "downloaded", "failed"}));
        EXPECT_EQ(sent[2].at("errorCode"), c.code);
        EXPECT_EQ(sent[2].at("errorMessage"), path.error().display());
        EXPECT_FALSE(sent[2].contains("verificationDurationMs"));
        // Key order is checked in the raw body: errorCode, then errorMessage, then
        // downloadDurationMs.
        const std::string body = service.reports()[2].body;
        EXPECT_LT(body.find("\"errorCode\""), body.find("\"errorMessage\""));
        EXPECT_LT(body.find("\"errorMessage\""), body.find("\"downloadDurationMs\""));
        EXPECT_NE(body.find("\"downloadDurationMs\""), std::string::npos);
    }
}

TEST_F(InstallTest, ADownloadFailureSendsOnlyTheStartAndARefusedAddressNothing) {
    downloads_.serve("setup.exe", Reply::text(404, "none"));
    // A download that fails sends the started report but no failed report.
    auto missing = updater::download_and_verify_update(make_updater(), release(), nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(),
              "Download failed: Update file not found. The update may have been removed or the URL is invalid.");
    EXPECT_EQ(report_statuses(), std::vector<std::string>{"started"});
    EXPECT_TRUE(folder_entries(temp_folder_).empty());

    service.server().clear_requests();
    auto info = release();
    info.download_url = "http://example.com/Quillmate-2.0.0-setup.exe";
    // A refused address fails before anything is sent, not even started.
    auto refused = updater::download_and_verify_update(make_updater(), info, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::DownloadFailed);
    EXPECT_TRUE(service.reports().empty());
}

TEST_F(InstallTest, FailingReportsChangeNothing) {
    // Reports answered with 500 are still sent, and the download and launch succeed regardless.
    service.server().set_default(fakes::UpdateServiceFake::kReportPath, Reply::text(500, "down"));
    auto path = updater::download_and_verify_update(make_updater(), release(), nullptr);
    ASSERT_TRUE(path.ok()) << path.error().display();
    EXPECT_EQ(service.reports().size(), 3u);
    ASSERT_TRUE(updater::launch_installer(make_updater(), path.value(), release()).ok());
    EXPECT_EQ(sim().shell().launched().size(), 1u);
}

TEST_F(InstallTest, TheInstallerIsStartedWithItsPathAsTheOneArgument) {
    const auto path = expected_path();
    ASSERT_TRUE(updater::launch_installer(make_updater(), path, release()).ok());
    EXPECT_EQ(sim().shell().launched(),
              (std::vector<platform::sim::LaunchedCommand>{{{path.string()}, true}}));
    // The installed report carries no durations and no error fields.
    auto sent = reports();
    ASSERT_EQ(report_statuses(), std::vector<std::string>{"installed"});
    for (const char* member : {"downloadDurationMs", "verificationDurationMs", "errorCode", "errorMessage"})
        EXPECT_FALSE(sent[0].contains(member)) << member;
}

TEST_F(InstallTest, AnInstallerThatCannotStartIsReportedAsFailed) {
    const auto path = expected_path();
    sim().shell().fail_launch(path.string(), "The system cannot find the file specified.");
    auto launched = updater::launch_installer(make_updater(), path, release());
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error().display(), "I/O error: The system cannot find the file specified.");
    ASSERT_EQ(report_statuses(), std::vector<std::string>{"failed"});
    EXPECT_EQ(reports()[0].at("errorCode"), "launch_failed");

    // A path whose bytes are not valid UTF-8 fails before any launch. The launch record still
    // holds only the failed attempt above.
    auto not_unicode = updater::launch_installer(make_updater(), temp_folder_ / "\xFF.exe", release());
    ASSERT_FALSE(not_unicode.ok());
    EXPECT_EQ(not_unicode.error().text, "Installer path contains invalid UTF-8");
    EXPECT_EQ(sim().shell().launched().size(), 1u);
}

TEST_F(InstallTest, InstallNowTellsTheUserEachStep) {
    install_toast_channel();
    // An empty result means success. A value carries the failed step and its cause.
    auto done = updater::install_update_now(make_updater(), release());
    EXPECT_FALSE(done.has_value()) << done->cause.display();
    auto toasts = take_queued_toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].message, "Downloading Quillmate 2.0.0...");
    EXPECT_EQ(toasts[1].message,
              "The update installer is opening. It will close Quillmate when you proceed with installation.");
    EXPECT_EQ(sim().shell().launched().size(), 1u);

    std::string closed_url;
    {
        fakes::UpdateDownloadFake gone;
        closed_url = gone.url("setup.exe");
    }
    auto info = release();
    info.download_url = closed_url;
    // The address points at a closed port, so only the "downloading" toast is queued and nothing
    // is launched.
    auto failed = updater::install_update_now(make_updater(), info);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->step, "Failed to download and verify update");
    EXPECT_EQ(failed->cause.kind, Kind::DownloadFailed);
    toasts = take_queued_toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, "Downloading Quillmate 2.0.0...");
    EXPECT_EQ(sim().shell().launched().size(), 1u) << "nothing more was started";

    // A download that succeeds followed by a failing launch reports the launch step with an Io
    // cause.
    sim().shell().fail_launch(expected_path().string(), "denied");
    failed = updater::install_update_now(make_updater(), release());
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->step, "Failed to launch installer");
    EXPECT_EQ(failed->cause.kind, Kind::Io);
}

// Writes a small file and sets its modification time by converting the wall time to the file
// clock.
void touch(const std::filesystem::path& path, WallTime written) {
    std::ofstream(path) << "installer";
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(written)));
}

TEST(OldInstallers, OnlyOurInstallersOf24HoursOrMoreAreRemoved) {
    testing::TempFolder temp;
    platform::sim::desktop().process().set_env("TEMP", temp.path().string());
    auto clock = std::make_shared<ManualClock>();
    // The manual clock fixes now, so the ages below are exact.
    set_clock(clock);
    const WallTime now = clock->wall_now();

    const std::filesystem::path folder = temp.path();
    // Files exactly 24 h and 72 h old are removed. One second younger than 24 h and a time in the
    // future both stay.
    touch(folder / "quillmate_update_1_Quillmate-1.0.0-setup.exe", now - 24h);
    touch(folder / "quillmate_update_2_Quillmate-1.0.1-setup.exe", now - 72h);
    touch(folder / "quillmate_update_3_Quillmate-1.0.2-setup.exe", now - 24h + 1s);
    touch(folder / "quillmate_update_4_Quillmate-1.0.3-setup.exe", now + 48h);
    // The prefix is matched with its letter case and the extension must be .exe. A directory with
    // a matching name stays.
    touch(folder / "quillmate_update_5.msi", now - 72h);
    touch(folder / "Quillmate_update_6.exe", now - 72h);
    touch(folder / "other.exe", now - 72h);
    std::filesystem::create_directory(folder / "quillmate_update_7.exe");

    updater::delete_old_installers();

    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"Quillmate_update_6.exe", "other.exe",
                                        "quillmate_update_3_Quillmate-1.0.2-setup.exe",
                                        "quillmate_update_4_Quillmate-1.0.3-setup.exe", "quillmate_update_5.msi",
                                        "quillmate_update_7.exe"}));
}

}  // namespace
}  // namespace qm
