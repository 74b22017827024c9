#pragma once
// The registry: keys under two roots, typed values, Windows status codes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace qm::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };
enum class RegistryValueType : std::uint32_t { None = 0, String = 1, Dword = 4, Binary = 3 };

using RegistryKey = std::uint64_t;

class Registry {
public:
    virtual ~Registry() = default;
    // Opens an existing key for reading (KEY_READ).
    virtual Status open_key(RegistryRoot root, std::string_view path, RegistryKey& key) = 0;
    // Opens a key, creating it and its parents when missing.
    virtual Status create_key(RegistryRoot root, std::string_view path, RegistryKey& key) = 0;
    // Reads a value's type and raw bytes (strings: UTF-16LE with the terminating NUL). A value longer
    // than buffer_bytes fails with kStatusMoreData. An empty name is the key's default value.
    virtual Status query_value(RegistryKey key, std::string_view name, std::size_t buffer_bytes,
                               RegistryValueType& type, std::vector<std::uint8_t>& data) = 0;
    virtual Status set_string_value(RegistryKey key, std::string_view name, std::string_view utf8) = 0;
    virtual Status set_dword_value(RegistryKey key, std::string_view name, std::uint32_t value) = 0;
    // Deletes a key with all its subkeys and values.
    virtual Status delete_tree(RegistryRoot root, std::string_view path) = 0;
    virtual Status close_key(RegistryKey key) = 0;
};

// "WIN32_ERROR(2)": how a status code is written in messages.
[[nodiscard]] std::string status_text(Status status);

}  // namespace qm::platform
