// The diagnostic forms of the updater's records: the record's name, then its fields in order.
#include <fmt/format.h>

#include "support/json.h"
#include "updater/update_records.h"

namespace qm::updater {

namespace {

// Quotes a text as a one-line JSON string; the dump arguments keep non-ASCII characters as they
// are and replace bytes that are not valid UTF-8 instead of throwing, so describing a record never
// fails on odd bytes.
std::string quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An absent text shows as the bare word none, while a present text is always quoted, so
// std::nullopt gives none and the text "none" gives "none" in quotes.
std::string quoted(const std::optional<std::string>& text) { return text ? quoted(*text) : "none"; }

// Absent numbers also show as the bare word none; a present one is printed in decimal, for example
// 1048576.
std::string shown(const std::optional<std::uint64_t>& number) { return number ? std::to_string(*number) : "none"; }

// Absent gives none and an empty list gives []; a list of "a" and "b" gives ["a", "b"] with each
// item quoted.
std::string shown(const std::optional<std::vector<std::string>>& list) {
    if (!list) return "none";
    std::string out = "[";
    // The first item gets no separator; every later item is preceded by a comma and a space.
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + quoted((*list)[i]);
    return out + "]";
}

// The four outcomes that carry a release share one form.
template <typename Offer>
std::string offer_form(std::string_view name, const Offer& v) {
    // Doubled braces are literal braces in fmt. UpdateAvailable's message is optional, so overload
    // resolution picks the optional quoted and an absent message shows as none; the other three
    // always show a quoted text.
    return fmt::format("{} {{ update: {}, message: {} }}", name, describe(v.update), quoted(v.message));
}

// std::visit needs one call operator per alternative of UpdateCheckResult, so adding an outcome
// without adding a form here fails to compile.
struct Describer {
    std::string operator()(const outcome::Blocked& v) const { return offer_form("Blocked", v); }
    std::string operator()(const outcome::ForceRollback& v) const { return offer_form("ForceRollback", v); }
    std::string operator()(const outcome::ForceUpdate& v) const { return offer_form("ForceUpdate", v); }
    std::string operator()(const outcome::UpdateAvailable& v) const { return offer_form("UpdateAvailable", v); }
    std::string operator()(const outcome::Maintenance& v) const {
        return fmt::format("Maintenance {{ message: {}, next_check_hours: {} }}", quoted(v.message),
                           v.next_check_hours);
    }
    std::string operator()(const outcome::NoUpdate& v) const {
        return fmt::format("NoUpdate {{ next_check_hours: {} }}", v.next_check_hours);
    }
};

// The switch names all eleven kinds; the fallback after it is reached only for a value outside the
// enumerators, such as one cast from an integer.
std::string_view kind_name(UpdateError::Kind kind) {
    using Kind = UpdateError::Kind;
    switch (kind) {
        case Kind::Network: return "Network";
        case Kind::Api: return "Api";
        case Kind::ChecksumMismatch: return "ChecksumMismatch";
        case Kind::SignatureInvalid: return "SignatureInvalid";
        case Kind::CertificateMismatch: return "CertificateMismatch";
        case Kind::Io: return "Io";
        case Kind::UpdateCheckFailed: return "UpdateCheckFailed";
        case Kind::DownloadFailed: return "DownloadFailed";
        case Kind::JsonError: return "JsonError";
        case Kind::VersionBlocked: return "VersionBlocked";
        case Kind::Cancelled: return "Cancelled";
    }
    return "Unknown";
}

}  // namespace

// Fields appear in the struct's order, and each list uses shown, so absent lists read none.
std::string describe(const ReleaseNotes& notes) {
    return fmt::format("ReleaseNotes {{ features: {}, bugfixes: {}, security: {}, breaking: {}, deprecated: {} }}",
                       shown(notes.features), shown(notes.bugfixes), shown(notes.security), shown(notes.breaking),
                       shown(notes.deprecated));
}

// is_critical is formatted by fmt as true or false, and present release notes are nested in their
// own ReleaseNotes form.
std::string describe(const UpdateInfo& info) {
    return fmt::format(
        "UpdateInfo {{ version: {}, download_url: {}, sha256_checksum: {}, signature_type: {}, "
        "certificate_thumbprint: {}, gpg_signature_url: {}, file_size: {}, release_date: {}, changelog: {}, "
        "is_critical: {}, security_advisory: {}, release_notes: {} }}",
        quoted(info.version), quoted(info.download_url), quoted(info.sha256_checksum), quoted(info.signature_type),
        quoted(info.certificate_thumbprint), quoted(info.gpg_signature_url), shown(info.file_size),
        quoted(info.release_date), quoted(info.changelog), info.is_critical, quoted(info.security_advisory),
        info.release_notes ? describe(*info.release_notes) : "none");
}

std::string describe(const UpdateCheckResult& result) { return std::visit(Describer{}, result); }

// Only the two mismatch kinds show expected and actual, and Cancelled shows its name alone. Every
// other kind shows its carried text in parentheses, for example Network("timeout").
std::string describe(const UpdateError& error) {
    using Kind = UpdateError::Kind;
    switch (error.kind) {
        case Kind::ChecksumMismatch:
        case Kind::CertificateMismatch:
            return fmt::format("{} {{ expected: {}, actual: {} }}", kind_name(error.kind), quoted(error.expected),
                               quoted(error.actual));
        case Kind::Cancelled: return "Cancelled";
        default: return fmt::format("{}({})", kind_name(error.kind), quoted(error.text));
    }
}

}  // namespace qm::updater
