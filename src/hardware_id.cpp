#include "hardware_id.h"

#include "build_settings_values.h"
#include "platform/platform.h"
#include "support/utf.h"

namespace qm {

namespace {

constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";
constexpr const char* kMachineGuidValue = "MachineGuid";
constexpr std::size_t kFirstBuffer = 256;
constexpr std::size_t kLargestBuffer = 64 * 1024;

// A REG_SZ's bytes (UTF-16LE, NUL-terminated) as UTF-8.
Result<std::string> string_value_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() % 2 != 0) return Error("MachineGuid is not a valid UTF-16 string");
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return std::move(utf16_to_utf8(wide)).context("MachineGuid is not a valid UTF-16 string");
}

Result<std::string> read_machine_guid(platform::RegistryKey key) {
    auto& registry = platform::registry();
    platform::RegistryValueType type{};
    std::vector<std::uint8_t> data;
    platform::Status status = registry.query_value(key, kMachineGuidValue, kFirstBuffer, type, data);
    if (status == platform::kStatusMoreData)
        status = registry.query_value(key, kMachineGuidValue, kLargestBuffer, type, data);
    if (status != platform::kStatusSuccess)
        return make_error("Failed to read MachineGuid: {}", platform::status_text(status));
    if (type != platform::RegistryValueType::String) return Error("MachineGuid is not a string value");
    return string_value_text(data);
}

Result<std::string> machine_guid() {
    if (auto wow64 = platform::process().is_wow64_process(); !wow64)
        return std::move(wow64.error()).wrap("Failed to query WOW64 status");
    platform::RegistryKey key = 0;
    platform::Status status =
        platform::registry().open_key(platform::RegistryRoot::LocalMachine, kCryptographyKey, key);
    if (status != platform::kStatusSuccess)
        return make_error("Failed to open HKLM\\{}: {}", kCryptographyKey, platform::status_text(status));
    auto guid = read_machine_guid(key);
    (void)platform::registry().close_key(key);
    return guid;
}

}  // namespace

Result<std::string> hardware_id() {
    auto guid = machine_guid();
    if (!guid) return make_error("Failed to generate hardware ID: {}", guid.error().full());
    return guid;
}

std::string_view app_version() { return QM_SETTING_APP_VERSION; }

}  // namespace qm
