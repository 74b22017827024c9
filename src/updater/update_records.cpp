/*
 * Turns the update service's JSON answers into the records declared in update_records.h and writes
 * an UpdateInfo back as JSON. Each read_* function pulls its struct's fields by key through a
 * RecordReader, nesting into the next read_* function for sub-objects. The public parse functions
 * hand read_record the top JsonRecord description and the matching reader. The JsonRecord
 * constants link each nested key to the description of the object under it. write_update_info
 * produces the form parse_update_info accepts, offered_release picks out an outcome's release, and
 * UpdateError::display gives an error's user-facing text.
 */
#include "updater/update_records.h"

#include <fmt/format.h>

#include "support/json.h"
#include "updater/record_reader.h"

namespace qm::updater {

namespace {

// The descriptions chain response, then "data", then "update", then "releaseNotes". Each constant
// takes the address of one defined above it, so they must stay in this order.
const JsonRecord kNotesRecord{};
const JsonRecord kInfoRecord{{}, {{"releaseNotes", &kNotesRecord}}};
const JsonRecord kDataRecord{{}, {{"update", &kInfoRecord}}};
const JsonRecord kResponseRecord{{}, {{"data", &kDataRecord}}};
const JsonRecord kErrorRecord{};

// Every notes list is optional, so an absent key stays std::nullopt, while an empty array becomes
// an empty vector; the two are kept apart.
ReleaseNotes read_notes(RecordReader& r) {
    ReleaseNotes notes;
    notes.features = r.optional_texts("features");
    notes.bugfixes = r.optional_texts("bugfixes");
    notes.security = r.optional_texts("security");
    notes.breaking = r.optional_texts("breaking");
    notes.deprecated = r.optional_texts("deprecated");
    return notes;
}

// version, downloadUrl, sha256Checksum, signatureType, releaseDate and changelog are required
// texts. isCritical reads as false when absent, and releaseNotes is an optional nested object read
// by read_notes.
UpdateInfo read_info(RecordReader& r) {
    UpdateInfo info;
    info.version = r.text("version");
    info.download_url = r.text("downloadUrl");
    info.sha256_checksum = r.text("sha256Checksum");
    info.signature_type = r.text("signatureType");
    info.certificate_thumbprint = r.optional_text("certificateThumbprint");
    info.gpg_signature_url = r.optional_text("gpgSignatureUrl");
    info.file_size = r.optional_u64("fileSize");
    info.release_date = r.text("releaseDate");
    info.changelog = r.text("changelog");
    info.is_critical = r.flag_or_false("isCritical");
    info.security_advisory = r.optional_text("securityAdvisory");
    info.release_notes = r.optional_record<ReleaseNotes>("releaseNotes", "struct ReleaseNotes", read_notes);
    return info;
}

// All five booleans and nextCheckInHours are required; nextCheckInHours is read into an unsigned
// 32-bit value. The release under "update" is optional, because a NoUpdate or Maintenance answer
// need not carry one.
UpdateCheckData read_data(RecordReader& r) {
    UpdateCheckData data;
    data.update_available = r.boolean("updateAvailable");
    data.force_update = r.boolean("forceUpdate");
    data.force_rollback = r.boolean("forceRollback");
    data.current_version_blocked = r.boolean("currentVersionBlocked");
    data.maintenance_mode = r.boolean("maintenanceMode");
    data.maintenance_message = r.optional_text("maintenanceMessage");
    data.next_check_in_hours = r.u32("nextCheckInHours");
    data.current_version = r.text("currentVersion");
    data.latest_version = r.text("latestVersion");
    data.minimum_version = r.optional_text("minimumVersion");
    data.recommended_version = r.optional_text("recommendedVersion");
    data.update = r.optional_record<UpdateInfo>("update", "struct UpdateInfo", read_info);
    data.user_message = r.optional_text("userMessage");
    return data;
}

// Unlike "update", the "data" object is required, so a response without it is refused as a whole.
UpdateCheckResponse read_response(RecordReader& r) {
    UpdateCheckResponse response;
    response.success = r.boolean("success");
    response.data = r.record<UpdateCheckData>("data", "struct UpdateCheckData", read_data);
    response.request_id = r.optional_text("requestId");
    return response;
}

// Only success is required here; the other fields of an error answer stay std::nullopt when
// absent.
ApiErrorResponse read_api_error(RecordReader& r) {
    ApiErrorResponse response;
    response.success = r.boolean("success");
    response.error = r.optional_text("error");
    response.message = r.optional_text("message");
    response.code = r.optional_text("code");
    response.request_id = r.optional_text("requestId");
    return response;
}

// An absent list becomes JSON null, while a present list, even an empty one, becomes an array, so
// the absent and empty cases survive a round trip through write_update_info.
OrderedJson text_list(const std::optional<std::vector<std::string>>& list) {
    if (!list) return nullptr;
    return OrderedJson(*list);
}

// Serves both the optional texts and the optional file size: absent becomes null, present becomes
// the plain value.
template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return OrderedJson(*value);
}

}  // namespace

// The requires-expression selects the four outcomes with an update member: Blocked, ForceRollback,
// ForceUpdate and UpdateAvailable. Maintenance and NoUpdate give nullptr. The pointer points into
// result, so it is valid only while result lives and keeps the same alternative.
const UpdateInfo* offered_release(const UpdateCheckResult& result) {
    return std::visit(
        [](const auto& variant) -> const UpdateInfo* {
            if constexpr (requires { variant.update; }) return &variant.update;
            return nullptr;
        },
        result);
}

ParseResult<UpdateCheckResponse> parse_update_check_response(std::string_view json) {
    return read_record<UpdateCheckResponse>(json, kResponseRecord, "struct UpdateCheckResponse", read_response);
}

ParseResult<ApiErrorResponse> parse_api_error_response(std::string_view json) {
    return read_record<ApiErrorResponse>(json, kErrorRecord, "struct ApiErrorResponse", read_api_error);
}

// Accepts the text write_update_info produces, using the same read_info as the nested "update"
// object.
ParseResult<UpdateInfo> parse_update_info(std::string_view json) {
    return read_record<UpdateInfo>(json, kInfoRecord, "struct UpdateInfo", read_info);
}

// OrderedJson keeps insertion order, so the keys come out in this order. Every optional is written
// as null rather than left out, so all twelve keys are always present.
std::string write_update_info(const UpdateInfo& info) {
    OrderedJson out = OrderedJson::object();
    out["version"] = info.version;
    out["downloadUrl"] = info.download_url;
    out["sha256Checksum"] = info.sha256_checksum;
    out["signatureType"] = info.signature_type;
    out["certificateThumbprint"] = or_null(info.certificate_thumbprint);
    out["gpgSignatureUrl"] = or_null(info.gpg_signature_url);
    out["fileSize"] = or_null(info.file_size);
    out["releaseDate"] = info.release_date;
    out["changelog"] = info.changelog;
    out["isCritical"] = info.is_critical;
    out["securityAdvisory"] = or_null(info.security_advisory);
    // Present notes become an object with all five keys, each null or an array; absent notes
    // become a single null.
    if (info.release_notes) {
        const ReleaseNotes& notes = *info.release_notes;
        out["releaseNotes"] = OrderedJson::object();
        auto& written = out["releaseNotes"];
        written["features"] = text_list(notes.features);
        written["bugfixes"] = text_list(notes.bugfixes);
        written["security"] = text_list(notes.security);
        written["breaking"] = text_list(notes.breaking);
        written["deprecated"] = text_list(notes.deprecated);
    } else {
        out["releaseNotes"] = nullptr;
    }
    // Texts that are not UTF-8 can only come from the program itself; writing never fails.
    return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Mismatch kinds use expected and actual, Cancelled has a fixed text, and every other kind
// prefixes its carried text.
std::string UpdateError::display() const {
    switch (kind) {
        case Kind::Network: return fmt::format("Network error: {}", text);
        case Kind::Api: return fmt::format("API error: {}", text);
        case Kind::ChecksumMismatch: return fmt::format("Checksum mismatch: expected {}, got {}", expected, actual);
        case Kind::SignatureInvalid: return fmt::format("Signature verification failed: {}", text);
        case Kind::CertificateMismatch:
            return fmt::format("Certificate mismatch: expected {}, got {}", expected, actual);
        case Kind::Io: return fmt::format("I/O error: {}", text);
        case Kind::UpdateCheckFailed: return fmt::format("Update check failed: {}", text);
        case Kind::DownloadFailed: return fmt::format("Download failed: {}", text);
        case Kind::JsonError: return fmt::format("JSON error: {}", text);
        case Kind::VersionBlocked: return fmt::format("Version blocked: {}", text);
        case Kind::Cancelled: return "Update cancelled by user";
    }
    // Reached only for a kind outside the enumerators; it returns the carried text without a
    // prefix.
    return text;
}

}  // namespace qm::updater
