/*
 * Keeps one process-wide registry, guarded by a single mutex, of named control commands, named
 * windows and the main thread, plus an atomic flag for whether the control socket listens. Each
 * registration or lookup holds the lock only for one map access and returns a copy, so a found
 * handler runs without the lock. The field readers go through field_of, which checks a field's
 * presence and JSON type before converting it and builds the error texts an answer carries.
 */
#include "platform/control.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace qm::platform {

namespace {

// std::less<> lets find take a string_view directly, without building a std::string per lookup.
struct ControlRegistry {
    std::mutex mutex;
    std::map<std::string, ControlHandler, std::less<>> commands;
    std::map<std::string, WindowHandle, std::less<>> windows;
    std::optional<ThreadId> main_thread;
};

// Never destroyed: static initialisers register into it and socket threads read it at exit.
ControlRegistry& registry() {
    static auto* instance = new ControlRegistry;
    return *instance;
}

// Kept outside the registry so reading the flag never waits on the mutex.
std::atomic<bool> g_socket_on{false};

// The member-function pointer picks the type test; with &Json::is_number_unsigned a present field
// of another kind yields "Field 'x' must be a whole number of at least 0". The returned pointer is
// valid only while the request lives.
Result<const Json*> field_of(const Json& request, std::string_view field, std::string_view type,
                             bool (Json::*is_type)() const noexcept) {
    auto it = request.find(field);
    if (it == request.end()) return make_error("Missing field '{}'", field);
    if (!((*it).*is_type)()) return make_error("Field '{}' must be {}", field, type);
    return &*it;
}

}  // namespace

bool register_control_command(std::string name, ControlHandler handler) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // operator[] replaces an existing handler of the same name; the result is always true.
    r.commands[std::move(name)] = std::move(handler);
    return true;
}

std::optional<ControlHandler> find_control_command(std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.commands.find(name);
    if (it == r.commands.end()) return std::nullopt;
    return it->second;
}

void name_control_window(std::string_view role, WindowHandle window) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // kNoWindow erases the role instead of storing it, so named_control_window then answers
    // kNoWindow through its not-found branch.
    if (window == kNoWindow) {
        if (auto it = r.windows.find(role); it != r.windows.end()) r.windows.erase(it);
    } else {
        r.windows[std::string(role)] = window;
    }
}

WindowHandle named_control_window(std::string_view role) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(role);
    return it == r.windows.end() ? kNoWindow : it->second;
}

void set_main_thread(ThreadId thread) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.main_thread = thread;
}

std::optional<ThreadId> main_thread() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.main_thread;
}

bool control_socket_on() { return g_socket_on.load(); }
void set_control_socket_on(bool on) { g_socket_on.store(on); }

Result<std::string> control_string(const Json& request, std::string_view field) {
    auto value = field_of(request, field, "a string", &Json::is_string);
    if (!value) return value.error();
    return (*value)->get<std::string>();
}

Result<bool> control_bool(const Json& request, std::string_view field) {
    auto value = field_of(request, field, "true or false", &Json::is_boolean);
    if (!value) return value.error();
    return (*value)->get<bool>();
}

Result<std::uint64_t> control_unsigned(const Json& request, std::string_view field) {
    auto value = field_of(request, field, "a whole number of at least 0", &Json::is_number_unsigned);
    if (!value) return value.error();
    return (*value)->get<std::uint64_t>();
}

}  // namespace qm::platform
