#pragma once
// The simulated registry: typed values in memory; any key or value can be missing, mistyped or
// made to fail with a status code.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace qm::platform::sim {

class SimRegistry final : public Registry {
public:
    SimRegistry();

    Status open_key(RegistryRoot root, std::string_view path, RegistryKey& key) override;
    Status create_key(RegistryRoot root, std::string_view path, RegistryKey& key) override;
    Status query_value(RegistryKey key, std::string_view name, std::size_t buffer_bytes, RegistryValueType& type,
                       std::vector<std::uint8_t>& data) override;
    Status set_string_value(RegistryKey key, std::string_view name, std::string_view utf8) override;
    Status set_dword_value(RegistryKey key, std::string_view name, std::uint32_t value) override;
    Status delete_tree(RegistryRoot root, std::string_view path) override;
    Status close_key(RegistryKey key) override;

    // Scripting for tests (paths and names compare without regard to case, as on Windows).
    void put_string(RegistryRoot root, std::string_view path, std::string_view name, std::string_view utf8);
    void put_dword(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t value);
    void put_raw(RegistryRoot root, std::string_view path, std::string_view name, RegistryValueType type,
                 std::vector<std::uint8_t> bytes);
    void remove_value(RegistryRoot root, std::string_view path, std::string_view name);
    void remove_key(RegistryRoot root, std::string_view path);
    // Every open (or create) of this key fails with the status.
    void fail_open(RegistryRoot root, std::string_view path, Status status);
    // Every read of this value fails with the status.
    void fail_query(RegistryRoot root, std::string_view path, std::string_view name, Status status);
    // Every write under this key (values, creation, deletion) fails with the status.
    void fail_write(RegistryRoot root, std::string_view path, Status status);
    // Every write of this one value fails with the status.
    void fail_set_value(RegistryRoot root, std::string_view path, std::string_view name, Status status);
    // Opens and writes succeed again (scripted query failures stay).
    void clear_write_failures();

    [[nodiscard]] bool key_exists(RegistryRoot root, std::string_view path) const;
    // A string value read back as UTF-8 (none when missing or not a string).
    [[nodiscard]] std::optional<std::string> read_string(RegistryRoot root, std::string_view path,
                                                         std::string_view name) const;
    [[nodiscard]] std::size_t open_handle_count() const;

private:
    struct Value {
        RegistryValueType type = RegistryValueType::None;
        std::vector<std::uint8_t> bytes;
    };
    struct Key {
        std::map<std::string, Value> values;  // by lower-case name
        std::map<std::string, Status> failing_queries;
    };
    using KeyId = std::pair<RegistryRoot, std::string>;  // lower-case path

    static KeyId id_of(RegistryRoot root, std::string_view path);
    Key& ensure_key_locked(const KeyId& id);
    Status write_failure_locked(const KeyId& id) const;
    Status value_write_failure_locked(const KeyId& id, std::string_view name) const;

    mutable std::mutex mutex_;
    std::map<KeyId, Key> keys_;
    std::map<KeyId, Status> failing_opens_;
    std::map<KeyId, Status> failing_writes_;
    std::map<std::pair<KeyId, std::string>, Status> failing_value_writes_;  // by lower-case name
    std::map<RegistryKey, KeyId> handles_;
    RegistryKey next_handle_ = 1;
};

// The MachineGuid the simulated machine carries unless QUILLMATE_SIM_MACHINE_GUID is set.
inline constexpr const char* kDefaultMachineGuid = "6f1c2a9e-4b7d-4e8a-9c3f-0d5e7a1b2c4d";

}  // namespace qm::platform::sim
