// The installer's checks: its SHA-256 digest and its Authenticode signer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/platform.h"
#include "support/build_settings.h"
#include "support/hex.h"
#include "support/utf.h"
#include "updater/install.h"
#include "updater/install_steps.h"

namespace qm::updater {

namespace {

using detail::io_error;
using Kind = UpdateError::Kind;

// Bytes read and hashed per step.
constexpr std::size_t kDigestPiece = 8192;

std::string_view trim(std::string_view s) {
    // Cast to unsigned char before isspace, since negative char values are outside its defined
    // input.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) { return utf32_to_utf8(utf8_to_utf32(bytes)); }

UpdateError signature_invalid(std::string text) { return UpdateError::make(Kind::SignatureInvalid, std::move(text)); }

// Frees the digest context on every return path of sha256_of_file.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

UpdateResult<std::string> sha256_of_file(const std::filesystem::path& path) {
    // The unique_ptr below closes the descriptor on every later return, errors included.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error("Failed to open file for checksum", errno);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return UpdateError::make(Kind::Io, "Failed to read file for checksum: SHA-256 is not available");
    std::array<unsigned char, kDigestPiece> piece{};
    for (;;) {
        ssize_t n = ::read(fd, piece.data(), piece.size());
        // A read interrupted by a signal is retried instead of failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error("Failed to read file for checksum", errno);
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n)) != 1)
            return UpdateError::make(Kind::Io, "Failed to read file for checksum: SHA-256 failed");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
        return UpdateError::make(Kind::Io, "Failed to read file for checksum: SHA-256 failed");
    // Hex of the digest's own length; for SHA-256, 32 bytes give 64 characters.
    return to_hex(digest.data(), size);
}

// The pinned signers of the build, lower-case; empty when none are pinned.
std::vector<std::string> pinned_signers() {
    std::vector<std::string> out;
    std::string_view text = build_settings().update_signer_thumbprints;
    while (!text.empty()) {
        // A missing comma is clamped to the text's end, and the prefix removal never passes it.
        // "AB, ,cd" gives "ab" and "cd"; blank pieces are dropped.
        auto comma = std::min(text.find(','), text.size());
        if (auto piece = trim(text.substr(0, comma)); !piece.empty()) out.push_back(detail::ascii_lower(piece));
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return out;
}

void warn_failed_command(const platform::ProcessOutput& output) {
    fmt::print(stderr, "[WARN] [VERIFY] PowerShell command failed: {}\n", lossy_utf8(output.standard_error));
}

// Fails when PowerShell cannot run, when it exits non-zero (standard error is logged), or when its
// trimmed output is anything but "Valid".
UpdateResult<void> check_status(const std::filesystem::path& path) {
    auto status = platform::signature().authenticode_status(path);
    if (!status)
        return signature_invalid(
            fmt::format("Failed to run PowerShell for signature verification: {}", status.error().message()));
    if (status->exit_code != 0) {
        warn_failed_command(*status);
        return signature_invalid("Authenticode signature verification failed");
    }
    if (trim(lossy_utf8(status->standard_output)) != "Valid")
        return signature_invalid("Authenticode signature verification failed");
    return {};
}

// Compares the signer's thumbprint with the expected one, ignoring case. A non-zero exit or empty
// output gives a mismatch with an empty actual value. When the build pins signers, the thumbprint
// must also be among them; that error reports the whole pinned-settings text as expected.
UpdateResult<void> check_signer(const std::filesystem::path& path, const std::string& expected) {
    auto output = platform::signature().signer_thumbprint(path);
    if (!output)
        return signature_invalid(
            fmt::format("Failed to run PowerShell for thumbprint extraction: {}", output.error().message()));
    std::string actual;
    if (output->exit_code != 0) warn_failed_command(*output);
    else actual = std::string(trim(lossy_utf8(output->standard_output)));
    if (actual.empty()) {
        fmt::print(stderr, "[WARN] [VERIFY] Could not extract certificate thumbprint\n");
        return UpdateError::mismatch(Kind::CertificateMismatch, expected, "");
    }
    if (detail::ascii_lower(actual) != detail::ascii_lower(expected)) return UpdateError::mismatch(Kind::CertificateMismatch, expected, actual);
    auto pins = pinned_signers();
    if (!pins.empty() && std::find(pins.begin(), pins.end(), detail::ascii_lower(actual)) == pins.end())
        return UpdateError::mismatch(Kind::CertificateMismatch, build_settings().update_signer_thumbprints, actual);
    return {};
}

}  // namespace

// Only the expected value is lower-cased before the comparison; the computed hex is compared as
// produced.
UpdateResult<void> verify_checksum(const std::filesystem::path& path, const std::string& expected) {
    auto actual = sha256_of_file(path);
    if (!actual) return actual.error();
    if (detail::ascii_lower(expected) != actual.value()) {
        fmt::print(stderr, "[ERROR] [VERIFY] Checksum mismatch: expected={}, actual={}\n", expected, actual.value());
        return UpdateError::mismatch(Kind::ChecksumMismatch, expected, actual.value());
    }
    return {};
}

// Only Authenticode-signed installers with a named signer are accepted.
UpdateResult<void> verify_signature(const std::filesystem::path& path, const UpdateInfo& info) {
    // The checks run in order: signature type, presence of a thumbprint, a UTF-8 path, then the
    // Authenticode status and the signer. Only the last two run PowerShell, so those commands
    // never see a rejected path.
    if (info.signature_type != "authenticode")
        return signature_invalid(fmt::format("unsupported signature type '{}'", info.signature_type));
    if (!info.certificate_thumbprint || info.certificate_thumbprint->empty())
        return signature_invalid("no signer thumbprint");
    if (!is_valid_utf8(path.string())) return UpdateError::make(Kind::Io, "Invalid file path");
    if (auto status = check_status(path); !status) return status;
    return check_signer(path, *info.certificate_thumbprint);
}

}  // namespace qm::updater
