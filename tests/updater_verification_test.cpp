/*
 * Tests the checks run on a downloaded installer: a SHA-256 checksum compared with the release's
 * digest, and an Authenticode check made of two PowerShell queries, one for signature status and
 * one for signer thumbprint, answered by the simulated desktop's signature component.
 * VerificationTest writes "abc" into a temporary installer so the known digest matches, builds a
 * release that names authenticode and a signer, and scripts the simulator's two answers before
 * calling verify_signature. Further tests cover pinned signers from the build settings, how paths
 * are quoted into the PowerShell command, and how the simulator answers unscripted files and
 * records the commands it is asked to run.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/sim/desktop.h"
#include "support/build_settings.h"
#include "support/temp_folder.h"
#include "updater/install.h"

namespace qm {
namespace {

using platform::ProcessOutput;
using platform::SignatureQuery;
using updater::UpdateError;
using Kind = UpdateError::Kind;

// SHA-256 of "abc".
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Thumbprint named by the default release and returned by the scripted thumbprint query.
constexpr const char* kSigner = "3F2A9C4E1B7D8E6F5A4B3C2D1E0F9A8B7C6D5E4F";

platform::sim::SimSignature& sim_signature() { return platform::sim::desktop().signature(); }

class VerificationTest : public ::testing::Test {
protected:
    // Each test starts with a file whose digest is kAbcDigest.
    void SetUp() override { std::ofstream(file_, std::ios::binary) << "abc"; }

    // Defaults are a valid authenticode release naming kSigner, so each test changes only the
    // field it checks.
    static updater::UpdateInfo release(std::string type = "authenticode",
                                       std::optional<std::string> thumbprint = std::string(kSigner)) {
        updater::UpdateInfo info;
        info.version = "2.0.0";
        info.sha256_checksum = kAbcDigest;
        info.signature_type = std::move(type);
        info.certificate_thumbprint = std::move(thumbprint);
        return info;
    }
    // Scripts both query answers for this test's file; verify_signature reads the status answer
    // and then the thumbprint answer.
    void script(Result<ProcessOutput> status, Result<ProcessOutput> thumbprint) {
        sim_signature().script(SignatureQuery::AuthenticodeStatus, file_, std::move(status));
        sim_signature().script(SignatureQuery::SignerThumbprint, file_, std::move(thumbprint));
    }

    testing::TempFolder temp_;
    // Declared after temp_, so temp_ is built first and its path exists when this member is
    // initialised.
    std::filesystem::path file_ = temp_.path() / "installer.exe";
};

// Upper-case hex is accepted, but a trailing space, all zeros or an empty value are mismatches;
// each error carries the expected value as given and the lower-case actual digest.
TEST_F(VerificationTest, ChecksumInEitherCaseButNothingTrimmed) {
    EXPECT_TRUE(updater::verify_checksum(file_, kAbcDigest).ok());
    std::string upper = kAbcDigest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(updater::verify_checksum(file_, upper).ok());

    for (std::string expected : {std::string(kAbcDigest) + " ", std::string(64, '0'), std::string()}) {
        auto result = updater::verify_checksum(file_, expected);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), UpdateError::mismatch(Kind::ChecksumMismatch, expected, kAbcDigest));
    }
    auto missing = updater::verify_checksum(temp_.path() / "missing.exe", kAbcDigest);
    ASSERT_FALSE(missing.ok());
    // A missing file gives an Io error with the system's message, not a mismatch.
    EXPECT_EQ(missing.error().kind, Kind::Io);
    EXPECT_EQ(missing.error().text, "Failed to open file for checksum: No such file or directory");
}

TEST_F(VerificationTest, ChecksumOfAFileLargerThanOnePiece) {
    // 20,000 bytes checked against the wrong value "x", so the error's `actual` field shows the
    // digest computed over the whole file.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string(20'000, 'x');
    auto result = updater::verify_checksum(file_, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().actual, "42e8bc96b8eec8c4e5d503483ba0cb843ce95243c8ca8575ffc69cd25d12c61c");
}

// The status is trimmed but must read exactly "Valid" with exit code 0. The thumbprint is compared
// without regard to case. An empty or failed thumbprint query is a certificate mismatch with an
// empty actual value; a query that cannot run at all is SignatureInvalid with the runner's error.
TEST_F(VerificationTest, EachSignatureAnswer) {
    const ProcessOutput valid{0, "Valid\r\n", ""};
    const ProcessOutput signer{0, std::string(kSigner) + "\r\n", ""};
    const ProcessOutput other_signer{0, "0000000000000000000000000000000000000000\n", ""};
    const auto invalid = UpdateError::make(Kind::SignatureInvalid, "Authenticode signature verification failed");
    struct Case {
        const char* name;
        Result<ProcessOutput> status;
        Result<ProcessOutput> thumbprint;
        std::optional<UpdateError> expected;
    };
    std::string lower_signer = kSigner;
    for (auto& c : lower_signer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"valid", valid, signer, std::nullopt},
        {"signer in other case", ProcessOutput{0, "  Valid  ", ""}, ProcessOutput{0, lower_signer, ""}, std::nullopt},
        {"not signed", ProcessOutput{0, "NotSigned\r\n", ""}, signer, invalid},
        {"hash mismatch", ProcessOutput{0, "HashMismatch\r\n", ""}, signer, invalid},
        {"valid in lower case", ProcessOutput{0, "valid", ""}, signer, invalid},
        {"check failed", ProcessOutput{1, "Valid", "Get-AuthenticodeSignature: \xFF"}, signer, invalid},
        {"check cannot run", Error("program not found"), signer,
         UpdateError::make(Kind::SignatureInvalid,
                           "Failed to run PowerShell for signature verification: program not found")},
        {"wrong signer", valid, other_signer,
         UpdateError::mismatch(Kind::CertificateMismatch, kSigner, "0000000000000000000000000000000000000000")},
        {"no signer read", valid, ProcessOutput{0, " \r\n", ""},
         UpdateError::mismatch(Kind::CertificateMismatch, kSigner, "")},
        {"signer check failed", valid, ProcessOutput{1, kSigner, "boom"},
         UpdateError::mismatch(Kind::CertificateMismatch, kSigner, "")},
        {"signer check cannot run", valid, Error("program not found"),
         UpdateError::make(Kind::SignatureInvalid,
                           "Failed to run PowerShell for thumbprint extraction: program not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.status, c.thumbprint);
        auto result = updater::verify_signature(file_, release());
        if (!c.expected) {
            EXPECT_TRUE(result.ok()) << result.error().display();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.expected) << result.error().display();
        }
    }
}

TEST_F(VerificationTest, OnlyAuthenticodeWithANamedSignerIsAccepted) {
    script(ProcessOutput{0, "Valid", ""}, ProcessOutput{0, kSigner, ""});
    // Only the exact lower-case "authenticode" is accepted, so "Authenticode" and the empty type
    // are refused like the others.
    for (const char* type : {"none", "gpg", "apple-codesign", "Authenticode", ""}) {
        auto result = updater::verify_signature(file_, release(type));
        ASSERT_FALSE(result.ok()) << type;
        EXPECT_EQ(result.error().display(),
                  fmt::format("Signature verification failed: unsupported signature type '{}'", type));
    }
    for (std::optional<std::string> thumbprint : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto result = updater::verify_signature(file_, release("authenticode", thumbprint));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), "Signature verification failed: no signer thumbprint");
    }
    // No command was recorded, so these refusals happen before any query runs.
    EXPECT_TRUE(sim_signature().commands().empty()) << "refused before any check runs";
}

TEST_F(VerificationTest, PinnedSignersLimitWhatTheReleaseMayName) {
    BuildSettings settings = build_settings();
    // The list is split on commas, trimmed, compared without regard to case, and its trailing
    // empty entry is ignored.
    settings.update_signer_thumbprints = "aa11, 3f2a9c4e1b7d8e6f5a4b3c2d1e0f9a8b7c6d5e4f ,";
    override_build_settings_for_tests(settings);

    script(ProcessOutput{0, "Valid", ""}, ProcessOutput{0, kSigner, ""});
    EXPECT_TRUE(updater::verify_signature(file_, release()).ok());

    script(ProcessOutput{0, "Valid", ""}, ProcessOutput{0, "BB22", ""});
    auto outside = updater::verify_signature(file_, release("authenticode", "bb22"));
    ASSERT_FALSE(outside.ok());
    // A signer outside the pinned list is a mismatch whose expected value is the raw setting text
    // and whose actual value is the thumbprint read back, "BB22".
    EXPECT_EQ(outside.error(),
              UpdateError::mismatch(Kind::CertificateMismatch, settings.update_signer_thumbprints, "BB22"));
}

TEST(SignatureCommand, PathsAreQuotedLiterallyForPowerShell) {
    // Each path is wrapped in single quotes with every single quote doubled, so "''" becomes 2 +
    // 2×2 = 6 quotes; &, %, [ ], and $ stay literal. The escaped multibyte sequences show four
    // characters doubled the same way and the last one kept once.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/a b/x.exe", "'/tmp/a b/x.exe'"},
        {"C:\\Users\\O'Brien\\x.exe", "'C:\\Users\\O''Brien\\x.exe'"},
        {"/tmp/R&D 100%/[x]/$env:PATH/x.exe", "'/tmp/R&D 100%/[x]/$env:PATH/x.exe'"},
        {"/tmp/\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B/\xE2\x80\x9C",
         "'/tmp/\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B/"
         "\xE2\x80\x9C'"},
        {"''", "''''''"},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(platform::powershell_quote(path), quoted) << path;
    // The command is powershell -NoProfile -Command with an expression reading .Status or
    // .SignerCertificate.Thumbprint of the quoted path.
    EXPECT_EQ(platform::authenticode_command("/t/O'B.exe", SignatureQuery::AuthenticodeStatus),
              (std::vector<std::string>{"powershell", "-NoProfile", "-Command",
                                        "(Get-AuthenticodeSignature '/t/O''B.exe').Status"}));
    EXPECT_EQ(platform::authenticode_command("/t/x.exe", SignatureQuery::SignerThumbprint)[3],
              "(Get-AuthenticodeSignature '/t/x.exe').SignerCertificate.Thumbprint");
}

TEST(SimSignature, UnscriptedFilesAreNotSignedAndEveryCommandIsRecorded) {
    auto& sim = sim_signature();
    // An unscripted file reads as "NotSigned" with an empty thumbprint, which verify_signature
    // rejects.
    auto status = sim.authenticode_status("/tmp/it's.exe");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->standard_output, "NotSigned\r\n");
    auto thumbprint = sim.signer_thumbprint("/tmp/it's.exe");
    ASSERT_TRUE(thumbprint.ok());
    EXPECT_EQ(thumbprint->standard_output, "");
    // A default answer applies to any file that has no answer of its own.
    sim.script_default(SignatureQuery::AuthenticodeStatus, ProcessOutput{0, "Valid", ""});
    EXPECT_EQ(sim.authenticode_status("/tmp/other.exe")->standard_output, "Valid");
    EXPECT_FALSE(sim.authenticode_status("/tmp/\xFF.exe").ok());
    // The path with the \xFF byte fails and does not appear here, so only the three runnable
    // commands are recorded.
    EXPECT_EQ(sim.commands(),
              (std::vector<std::vector<std::string>>{
                  platform::authenticode_command("/tmp/it's.exe", SignatureQuery::AuthenticodeStatus),
                  platform::authenticode_command("/tmp/it's.exe", SignatureQuery::SignerThumbprint),
                  platform::authenticode_command("/tmp/other.exe", SignatureQuery::AuthenticodeStatus)}));
}

}  // namespace
}  // namespace qm
