#pragma once
// What the update service answers, the outcome of a check, and the updater's error value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::updater {

struct ReleaseNotes {
    std::optional<std::vector<std::string>> features;
    std::optional<std::vector<std::string>> bugfixes;
    std::optional<std::vector<std::string>> security;
    std::optional<std::vector<std::string>> breaking;
    std::optional<std::vector<std::string>> deprecated;
    bool operator==(const ReleaseNotes&) const = default;
};

// One release offered by the service.
struct UpdateInfo {
    std::string version;
    std::string download_url;
    std::string sha256_checksum;
    std::string signature_type;
    std::optional<std::string> certificate_thumbprint;
    std::optional<std::string> gpg_signature_url;
    std::optional<std::uint64_t> file_size;
    std::string release_date;
    std::string changelog;
    bool is_critical = false;
    std::optional<std::string> security_advisory;
    std::optional<ReleaseNotes> release_notes;
    bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckData {
    bool update_available = false;
    bool force_update = false;
    bool force_rollback = false;
    bool current_version_blocked = false;
    bool maintenance_mode = false;
    std::optional<std::string> maintenance_message;
    std::uint32_t next_check_in_hours = 0;
    std::string current_version;
    std::string latest_version;
    std::optional<std::string> minimum_version;
    std::optional<std::string> recommended_version;
    std::optional<UpdateInfo> update;
    std::optional<std::string> user_message;
    bool operator==(const UpdateCheckData&) const = default;
};

struct UpdateCheckResponse {
    bool success = false;
    UpdateCheckData data;
    std::optional<std::string> request_id;
    bool operator==(const UpdateCheckResponse&) const = default;
};

struct ApiErrorResponse {
    bool success = false;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<std::string> request_id;
    bool operator==(const ApiErrorResponse&) const = default;
};

// The outcome of a check; the variants keep this order.
namespace outcome {
struct Blocked {
    UpdateInfo update;
    std::string message;
    bool operator==(const Blocked&) const = default;
};
struct ForceRollback {
    UpdateInfo update;
    std::string message;
    bool operator==(const ForceRollback&) const = default;
};
struct ForceUpdate {
    UpdateInfo update;
    std::string message;
    bool operator==(const ForceUpdate&) const = default;
};
struct UpdateAvailable {
    UpdateInfo update;
    std::optional<std::string> message;
    bool operator==(const UpdateAvailable&) const = default;
};
struct Maintenance {
    std::string message;
    std::uint32_t next_check_hours = 0;
    bool operator==(const Maintenance&) const = default;
};
struct NoUpdate {
    std::uint32_t next_check_hours = 0;
    bool operator==(const NoUpdate&) const = default;
};
}  // namespace outcome

using UpdateCheckResult = std::variant<outcome::Blocked, outcome::ForceRollback, outcome::ForceUpdate,
                                       outcome::UpdateAvailable, outcome::Maintenance, outcome::NoUpdate>;

// The release an outcome carries, when it carries one.
[[nodiscard]] const UpdateInfo* offered_release(const UpdateCheckResult& result);

// The updater's error value; the kinds keep this order.
struct UpdateError {
    enum class Kind {
        Network,
        Api,
        ChecksumMismatch,
        SignatureInvalid,
        CertificateMismatch,
        Io,
        UpdateCheckFailed,
        DownloadFailed,
        JsonError,
        VersionBlocked,
        Cancelled,
    };
    Kind kind = Kind::Network;
    std::string text;      // the carried text; for Io the system's description
    std::string expected;  // ChecksumMismatch, CertificateMismatch
    std::string actual;

    [[nodiscard]] static UpdateError make(Kind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
    [[nodiscard]] static UpdateError mismatch(Kind kind, std::string expected, std::string actual) {
        return {kind, {}, std::move(expected), std::move(actual)};
    }
    // "Network error: {}", "Checksum mismatch: expected {}, got {}", ...
    [[nodiscard]] std::string display() const;
    bool operator==(const UpdateError&) const = default;
};

// A value or an UpdateError.
template <typename T>
class [[nodiscard]] UpdateResult {
public:
    UpdateResult(T value) : data_(std::move(value)) {}            // NOLINT: implicit by design
    UpdateResult(UpdateError error) : data_(std::move(error)) {}  // NOLINT
    [[nodiscard]] bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const UpdateError& error() const { return std::get<1>(data_); }

private:
    std::variant<T, UpdateError> data_;
};

template <>
class [[nodiscard]] UpdateResult<void> {
public:
    UpdateResult() = default;
    UpdateResult(UpdateError error) : error_(std::move(error)) {}  // NOLINT
    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const UpdateError& error() const { return *error_; }

private:
    std::optional<UpdateError> error_;
};

// A record that cannot be read gives a text saying what was wrong.
template <typename T>
using ParseResult = std::variant<T, std::string>;

// Strict readers: duplicate keys, missing required keys and wrong kinds are refused; unknown keys
// are skipped.
[[nodiscard]] ParseResult<UpdateCheckResponse> parse_update_check_response(std::string_view json);
[[nodiscard]] ParseResult<ApiErrorResponse> parse_api_error_response(std::string_view json);
// Exactly one UpdateInfo object, white space around it allowed.
[[nodiscard]] ParseResult<UpdateInfo> parse_update_info(std::string_view json);
// Compact JSON with all twelve keys, absent values as null; parse_update_info reads it back.
[[nodiscard]] std::string write_update_info(const UpdateInfo& info);

// Diagnostic forms naming the record and its fields.
[[nodiscard]] std::string describe(const UpdateInfo& info);
[[nodiscard]] std::string describe(const ReleaseNotes& notes);
[[nodiscard]] std::string describe(const UpdateCheckResult& result);
[[nodiscard]] std::string describe(const UpdateError& error);

}  // namespace qm::updater
