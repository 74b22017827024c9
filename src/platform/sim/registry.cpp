/*
 * Keeps an in-memory registry keyed by root and lower-cased path, so key paths and value names
 * match without regard to case. Open handles map to key ids rather than to keys, so a key deleted
 * while a handle is open makes queries report not found, while set_string_value and
 * set_dword_value recreate it. Scripted failures are kept per exact key for opens, per key subtree
 * for writes, per key and value name for value writes, and per value for queries; the put and
 * remove helpers bypass them. Construction seeds MachineGuid from an environment variable or from
 * kDefaultMachineGuid.
 */
#include "platform/sim/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "support/utf.h"

namespace qm::platform::sim {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Produces little-endian UTF-16 with a terminating NUL unit: A becomes the bytes 0x41, 0x00, 0x00,
// 0x00.
std::vector<std::uint8_t> utf16_bytes(std::string_view utf8) {
    std::u16string wide = utf8_to_utf16(utf8);
    wide.push_back(u'\0');
    std::vector<std::uint8_t> bytes;
    for (char16_t u : wide) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> dword_bytes(std::uint32_t value) {
    // Little-endian: 0x12345678 becomes 0x78, 0x56, 0x34, 0x12.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bool under(const std::string& path, const std::string& prefix) {
    // The prefix must end at a backslash boundary: a\b\c is under a\b, but a\bc is not.
    return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                              path[prefix.size()] == '\\');
}
}  // namespace

SimRegistry::SimRegistry() {
    // Read once at construction, so later changes to the variable are not seen.
    const char* guid = std::getenv("QUILLMATE_SIM_MACHINE_GUID");
    put_string(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
               guid ? guid : kDefaultMachineGuid);
}

SimRegistry::KeyId SimRegistry::id_of(RegistryRoot root, std::string_view path) { return {root, lower(path)}; }

SimRegistry::Key& SimRegistry::ensure_key_locked(const KeyId& id) {
    // Parents exist whenever a child does.
    std::string path = id.second;
    // For a\b\c this adds a and a\b, and the final lookup adds a\b\c; keys that already exist are
    // left as they are.
    for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1))
        keys_.try_emplace(KeyId{id.first, path.substr(0, pos)});
    return keys_[id];
}

Status SimRegistry::write_failure_locked(const KeyId& id) const {
    // Any failing subtree of the same root that covers the key applies; if several do, the first
    // in map order wins.
    for (const auto& [failing, status] : failing_writes_)
        if (failing.first == id.first && under(id.second, failing.second)) return status;
    return kStatusSuccess;
}

Status SimRegistry::value_write_failure_locked(const KeyId& id, std::string_view name) const {
    // A subtree write failure takes precedence over a per-value one.
    if (Status s = write_failure_locked(id)) return s;
    auto it = failing_value_writes_.find({id, lower(name)});
    return it == failing_value_writes_.end() ? kStatusSuccess : it->second;
}

Status SimRegistry::open_key(RegistryRoot root, std::string_view path, RegistryKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    KeyId id = id_of(root, path);
    // A scripted open failure applies even when the key exists.
    if (auto it = failing_opens_.find(id); it != failing_opens_.end()) return it->second;
    if (!keys_.count(id)) return kStatusFileNotFound;
    // Handles only grow, so a closed handle is never handed out again.
    key = next_handle_++;
    handles_[key] = id;
    return kStatusSuccess;
}

Status SimRegistry::create_key(RegistryRoot root, std::string_view path, RegistryKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    KeyId id = id_of(root, path);
    if (auto it = failing_opens_.find(id); it != failing_opens_.end()) return it->second;
    // Reopening an existing key ignores write failures; only creating a new key checks them.
    if (!keys_.count(id)) {
        if (Status s = write_failure_locked(id)) return s;
        ensure_key_locked(id);
    }
    key = next_handle_++;
    handles_[key] = id;
    return kStatusSuccess;
}

Status SimRegistry::query_value(RegistryKey key, std::string_view name, std::size_t buffer_bytes,
                                RegistryValueType& type, std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto h = handles_.find(key);
    if (h == handles_.end()) return kStatusInvalidHandle;
    auto k = keys_.find(h->second);
    // The handle outlives a deleted key, which then reads as not found.
    if (k == keys_.end()) return kStatusFileNotFound;
    std::string lname = lower(name);
    // A scripted query failure applies even when the value does not exist.
    if (auto f = k->second.failing_queries.find(lname); f != k->second.failing_queries.end()) return f->second;
    auto v = k->second.values.find(lname);
    if (v == k->second.values.end()) return kStatusFileNotFound;
    // type is filled before the size check, so kStatusMoreData still reports it: a 4-byte dword
    // read with a 2-byte buffer gives the type and leaves data untouched.
    type = v->second.type;
    if (v->second.bytes.size() > buffer_bytes) return kStatusMoreData;
    data = v->second.bytes;
    return kStatusSuccess;
}

Status SimRegistry::set_string_value(RegistryKey key, std::string_view name, std::string_view utf8) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto h = handles_.find(key);
    if (h == handles_.end()) return kStatusInvalidHandle;
    if (Status s = value_write_failure_locked(h->second, name)) return s;
    // ensure_key_locked recreates the key and its parents if the key was deleted after the handle
    // was opened.
    ensure_key_locked(h->second).values[lower(name)] = Value{RegistryValueType::String, utf16_bytes(utf8)};
    return kStatusSuccess;
}

Status SimRegistry::set_dword_value(RegistryKey key, std::string_view name, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto h = handles_.find(key);
    if (h == handles_.end()) return kStatusInvalidHandle;
    if (Status s = value_write_failure_locked(h->second, name)) return s;
    ensure_key_locked(h->second).values[lower(name)] = Value{RegistryValueType::Dword, dword_bytes(value)};
    return kStatusSuccess;
}

Status SimRegistry::delete_tree(RegistryRoot root, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    KeyId id = id_of(root, path);
    if (Status s = write_failure_locked(id)) return s;
    if (!keys_.count(id)) return kStatusFileNotFound;
    // Removes the key and all its descendants; open handles to them stay and then read as not
    // found.
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first.first == root && under(it->first.second, id.second)) it = keys_.erase(it);
        else ++it;
    }
    return kStatusSuccess;
}

Status SimRegistry::close_key(RegistryKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.erase(key) ? kStatusSuccess : kStatusInvalidHandle;
}

void SimRegistry::put_string(RegistryRoot root, std::string_view path, std::string_view name, std::string_view utf8) {
    put_raw(root, path, name, RegistryValueType::String, utf16_bytes(utf8));
}

void SimRegistry::put_dword(RegistryRoot root, std::string_view path, std::string_view name, std::uint32_t value) {
    put_raw(root, path, name, RegistryValueType::Dword, dword_bytes(value));
}

void SimRegistry::put_raw(RegistryRoot root, std::string_view path, std::string_view name, RegistryValueType type,
                          std::vector<std::uint8_t> bytes) {
    // Bypasses scripted failures and creates the key and its parents.
    std::lock_guard<std::mutex> lock(mutex_);
    ensure_key_locked(id_of(root, path)).values[lower(name)] = Value{type, std::move(bytes)};
}

void SimRegistry::remove_value(RegistryRoot root, std::string_view path, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto k = keys_.find(id_of(root, path)); k != keys_.end()) k->second.values.erase(lower(name));
}

void SimRegistry::remove_key(RegistryRoot root, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works like delete_tree but without failure checks, and a missing key is not an error.
    KeyId id = id_of(root, path);
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first.first == root && under(it->first.second, id.second)) it = keys_.erase(it);
        else ++it;
    }
}

void SimRegistry::fail_open(RegistryRoot root, std::string_view path, Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_opens_[id_of(root, path)] = status;
}

void SimRegistry::fail_query(RegistryRoot root, std::string_view path, std::string_view name, Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripting a query failure creates the key, and the failure survives clear_write_failures.
    ensure_key_locked(id_of(root, path)).failing_queries[lower(name)] = status;
}

void SimRegistry::fail_write(RegistryRoot root, std::string_view path, Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_writes_[id_of(root, path)] = status;
}

void SimRegistry::fail_set_value(RegistryRoot root, std::string_view path, std::string_view name, Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_value_writes_[{id_of(root, path), lower(name)}] = status;
}

void SimRegistry::clear_write_failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Open failures are cleared too, but query failures are not.
    failing_opens_.clear();
    failing_writes_.clear();
    failing_value_writes_.clear();
}

bool SimRegistry::key_exists(RegistryRoot root, std::string_view path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.count(id_of(root, path)) > 0;
}

std::optional<std::string> SimRegistry::read_string(RegistryRoot root, std::string_view path,
                                                    std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto k = keys_.find(id_of(root, path));
    if (k == keys_.end()) return std::nullopt;
    auto v = k->second.values.find(lower(name));
    if (v == k->second.values.end() || v->second.type != RegistryValueType::String) return std::nullopt;
    std::u16string wide;
    // Bytes are read as little-endian pairs, and an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < v->second.bytes.size(); i += 2)
        wide.push_back(static_cast<char16_t>(v->second.bytes[i] | (v->second.bytes[i + 1] << 8)));
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    auto text = utf16_to_utf8(wide);
    // Invalid UTF-16 reads as absent.
    if (!text) return std::nullopt;
    return *text;
}

std::size_t SimRegistry::open_handle_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts handles not yet closed, including those whose keys were deleted.
    return handles_.size();
}

}  // namespace qm::platform::sim
