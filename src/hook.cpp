#include "hook.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "overlay.h"
#include "password_detection.h"
#include "platform/platform.h"
#include "rtf_parser.h"
#include "support/hex.h"
#include "support/utf.h"

namespace qm {

namespace {

using platform::kNoWindow;

constexpr auto kPasswordAnswerFreshFor = std::chrono::seconds(2);

void report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

void wipe_typed_buffer(std::string& buffer) {
    secure_zero(buffer.data(), buffer.capacity());
    buffer.clear();
}

bool take_pending(HookState& state) {
    bool had = state.pending_match.has_value();
    state.pending_match.reset();
    return had;
}

// The character that ends at byte `end` of the text (U+FFFD when it is not valid UTF-8).
char32_t character_before(std::string_view text, std::size_t end) {
    auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return last;
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::u32string decoded = utf8_to_utf32(text.substr(start, end - start));
    return decoded.size() == 1 ? decoded.front() : U'\uFFFD';
}

// A trigger of this length at the buffer's end starts the buffer or follows a separator.
bool starts_a_word(std::string_view buffer, std::size_t trigger_length) {
    if (trigger_length == buffer.size()) return true;
    char32_t before = character_before(buffer, buffer.size() - trigger_length);
    return is_unicode_white_space(before) || is_ascii_punctuation_char(before);
}

std::optional<bool> cached_password_flag(platform::WindowHandle key, bool fresh_only) {
    auto cache = password_field_cache().lock();
    if (!cache) return std::nullopt;
    auto it = (*cache)->find(key);
    if (it == (*cache)->end()) return std::nullopt;
    if (fresh_only && clock().mono_now() - it->second.at > kPasswordAnswerFreshFor) return std::nullopt;
    return it->second.is_password;
}

// The foreground window's ES_PASSWORD style, else the accessibility answer for the caret's owner:
// fresh from the cache, else asked for with a short wait, else whatever the cache holds.
bool focused_control_is_password_field() {
    auto& windows = platform::windows();
    platform::WindowHandle foreground = windows.foreground_window();
    if (foreground != kNoWindow) {
        auto style = windows.get_window_long(foreground, platform::kGwlStyle);
        if (style && (*style & platform::kEsPassword) != 0) return true;
    }
    auto info = windows.gui_thread_info(0);
    if (!info) return false;
    platform::WindowHandle key = info->caret;
    if (auto fresh = cached_password_flag(key, true)) return *fresh;
    auto answer = request_password_lookup(key, kLookupWait);
    if (!answer) {
        report(fmt::format("[password_detection] Failed to send lookup request: {}", answer.error().message()));
        return false;
    }
    if (*answer) return **answer;
    return cached_password_flag(key, false).value_or(false);
}

bool modifier_held() {
    auto& keyboard = platform::keyboard();
    for (std::uint32_t vk : {platform::kVkControl, platform::kVkMenu, platform::kVkLWin, platform::kVkRWin})
        if (platform::is_down(keyboard.get_key_state(vk))) return true;
    return false;
}

// The mapping's clear replacement, read under the database lock; none counts as no match.
std::optional<std::string> clear_replacement(Database& database, const StoredMapping& mapping) {
    auto db = database.lock();
    if (!db) {
        report(fmt::format("Failed to acquire database lock: {}", db.error().message()));
        return std::nullopt;
    }
    if (!mapping.is_sensitive) return mapping.replacement_plaintext;
    auto text = mapping_replacement_text(db->conn(), mapping);
    if (!text) {
        report(fmt::format("Failed to decrypt sensitive mapping: {}", text.error().message()));
        return std::nullopt;
    }
    return text->str();
}

// Looks the buffer up; an accepted match becomes the pending match and is returned for the preview.
std::optional<PendingMatch> search_typed_buffer(HookState& state, bool password_field) {
    const std::string& buffer = state.typed_buffer;
    if (buffer.empty() || buffer.size() > kMaxSearchBytes) return std::nullopt;
    const StoredMapping* mapping = find_trigger(state.lookup, buffer);
    if (!mapping) return std::nullopt;
    auto replacement = clear_replacement(state.database, *mapping);
    if (!replacement) return std::nullopt;
    if (password_field && !mapping->is_sensitive) return std::nullopt;
    state.pending_match = PendingMatch{mapping->trigger, std::move(*replacement), mapping->is_sensitive};
    return state.pending_match;
}

void commit(SharedHookState::Lock& state) {
    std::optional<PendingMatch> job = std::move(state->pending_match);
    state->pending_match.reset();
    bool had_pending = job.has_value();
    if (job && !state->typed_buffer.ends_with(job->trigger)) job.reset();
    state->typed_buffer.clear();
    state.unlock();
    if (job) {
        hide_overlay();
        type_replacement(job->trigger, std::move(job->replacement));
        clear_typed_buffer();
    } else if (had_pending) {
        hide_overlay();
    }
}

void apply_length_cap(std::string& buffer) {
    if (buffer.size() >= kTypedBufferLimit) buffer.erase(0, buffer.size() - kTypedBufferKeep);
}

// Only these triggers can ever match. The lookup's tables grow with the longest trigger they hold.
bool fits_typed_buffer(const StoredMapping& mapping) {
    return !mapping.trigger.empty() && mapping.trigger.size() <= kTypedBufferMaxBytes;
}

void build_walk_index(TriggerLookup& lookup) {
    WalkIndex& index = lookup.walk_index;
    index.lengths.clear();
    index.first_position.clear();
    index.first_position.reserve(lookup.sorted_triggers.size());
    for (std::size_t i = 0; i < lookup.sorted_triggers.size(); ++i) {
        const std::string& trigger = lookup.sorted_triggers[i].first;
        if (index.lengths.empty() || index.lengths.back() != trigger.size()) index.lengths.push_back(trigger.size());
        index.first_position.try_emplace(trigger, i);
    }
}

}  // namespace

// ---- Tables ----

void fill_trigger_lookup(TriggerLookup& lookup, std::vector<StoredMapping> mappings) {
    lookup.exact_map.clear();
    lookup.sorted_triggers.clear();
    lookup.exact_map.reserve(mappings.size());
    lookup.sorted_triggers.reserve(mappings.size());
    // A stable sort by length, longest first, done as a counting sort: lengths are few.
    std::vector<std::size_t> per_length;
    for (const StoredMapping& mapping : mappings) {
        if (!fits_typed_buffer(mapping)) continue;
        lookup.exact_map.insert_or_assign(mapping.trigger, mapping);
        if (per_length.size() <= mapping.trigger.size()) per_length.resize(mapping.trigger.size() + 1);
        ++per_length[mapping.trigger.size()];
    }
    std::vector<std::size_t> next_slot(per_length.size());
    std::size_t slot = 0;
    for (std::size_t length = per_length.size(); length-- > 0;) {
        next_slot[length] = slot;
        slot += per_length[length];
    }
    std::vector<std::optional<StoredMapping>> placed(slot);
    for (StoredMapping& mapping : mappings)
        if (fits_typed_buffer(mapping)) placed[next_slot[mapping.trigger.size()]++] = std::move(mapping);
    for (auto& mapping : placed) {
        std::string trigger = mapping->trigger;
        lookup.sorted_triggers.emplace_back(std::move(trigger), std::move(*mapping));
    }
    build_walk_index(lookup);
}

const StoredMapping* find_walk_match_linear(const TriggerLookup& lookup, std::string_view buffer) {
    for (const auto& [trigger, mapping] : lookup.sorted_triggers)
        if (buffer.ends_with(trigger) && starts_a_word(buffer, trigger.size())) return &mapping;
    return nullptr;
}

const StoredMapping* find_walk_match(const TriggerLookup& lookup, std::string_view buffer) {
    const WalkIndex& index = lookup.walk_index;
    for (std::size_t length : index.lengths) {
        if (length > buffer.size() || !starts_a_word(buffer, length)) continue;
        auto it = index.first_position.find(buffer.substr(buffer.size() - length));
        if (it != index.first_position.end()) return &lookup.sorted_triggers[it->second].second;
    }
    return nullptr;
}

const StoredMapping* find_trigger(const TriggerLookup& lookup, std::string_view buffer) {
    auto exact = lookup.exact_map.find(buffer);
    if (exact != lookup.exact_map.end()) return &exact->second;
    return find_walk_match(lookup, buffer);
}

// ---- State ----

HookState init_hook_state() {
    HookState state{std::string(), default_config(), TriggerLookup{}, database_handle(), std::nullopt, true,
                    std::nullopt};
    state.typed_buffer.reserve(kTypedBufferReserve);
    auto db = state.database.lock();
    if (!db) {
        report(fmt::format("Failed to acquire database lock during TriggerLookup initialization: {}",
                           db.error().message()));
        return state;
    }
    auto mappings = list_mappings(db->conn());
    if (!mappings) {
        report(fmt::format("Failed to load mappings for trigger lookup: {}", mappings.error().message()));
        return state;
    }
    fill_trigger_lookup(state.lookup, std::move(*mappings));
    return state;
}

std::shared_ptr<SharedHookState> hook_state_handle() {
    static auto* shared = new std::shared_ptr<SharedHookState>(std::make_shared<SharedHookState>(init_hook_state()));
    return *shared;
}

void rebuild_trigger_lookup(HookState& state) {
    std::vector<StoredMapping> mappings;
    {
        auto db = state.database.lock();
        if (!db) {
            report(fmt::format("Failed to acquire database lock: {}", db.error().message()));
            return;
        }
        auto listed = list_mappings(db->conn());
        if (!listed) {
            report(fmt::format("Failed to load mappings for trigger lookup update: {}", listed.error().message()));
            return;
        }
        mappings = std::move(*listed);
    }
    fill_trigger_lookup(state.lookup, std::move(mappings));
}

void reload_trigger_lookup() {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    rebuild_trigger_lookup(*state);
}

void clear_typed_buffer() {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    wipe_typed_buffer(state->typed_buffer);
}

void clear_pending_match() {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    state->pending_match.reset();
}

// ---- Keys ----

std::optional<char> vk_to_char(std::uint32_t vk) {
    using namespace platform;
    bool shift = is_down(keyboard().get_key_state(kVkShift));
    if (vk >= kVkA && vk <= kVkA + 25) return static_cast<char>((shift ? 'A' : 'a') + (vk - kVkA));
    if (vk >= kVk0 && vk <= kVk0 + 9) return static_cast<char>('0' + (vk - kVk0));
    if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) return static_cast<char>('0' + (vk - kVkNumpad0));
    switch (vk) {
        case kVkMultiply: return '*';
        case kVkAdd: return '+';
        case kVkSubtract: return '-';
        case kVkDecimal: return '.';
        case kVkDivide: return '/';
        case kVkOem1: return shift ? ':' : ';';
        case kVkOemPlus: return shift ? '+' : '=';
        case kVkOemComma: return shift ? '<' : ',';
        case kVkOemMinus: return shift ? '_' : '-';
        case kVkOemPeriod: return shift ? '>' : '.';
        case kVkOem2: return shift ? '?' : '/';
        case kVkOem4: return shift ? '{' : '[';
        case kVkOem5: return shift ? '|' : '\\';
        case kVkOem6: return shift ? '}' : ']';
        case kVkOem7: return shift ? '"' : '\'';
        case kVkTab: return '\t';
        case kVkReturn: return '\n';
        case kVkSpace: return ' ';
        default: return std::nullopt;
    }
}

bool is_ascii_punctuation_char(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

std::int64_t keyboard_hook_proc(int code, std::uint32_t message, const platform::KeyEvent& event) {
    auto& keyboard = platform::keyboard();
    if (code != platform::kHcAction) return keyboard.call_next_hook(platform::kNoHook, code, message, event);
    if (message == platform::kWmKeyDown || message == platform::kWmSysKeyDown) handle_key_down(event.vk_code & 0xFFFF);
    return keyboard.call_next_hook(platform::kNoHook, code, message, event);
}

void handle_key_down(std::uint32_t vk) {
    auto shared = hook_state_handle();
    auto state = shared->lock();
    if (!state->enabled) return;
    bool password_field = focused_control_is_password_field();
    if (password_field && state->pending_match && !state->pending_match->is_sensitive) {
        state->pending_match.reset();
        wipe_typed_buffer(state->typed_buffer);
        state.unlock();
        hide_overlay();
        return;
    }
    bool modifier = modifier_held();
    if (modifier || vk == platform::kVkBack || vk == platform::kVkEscape) {
        if (modifier) state->typed_buffer.clear();
        else if (vk == platform::kVkBack && !state->typed_buffer.empty()) state->typed_buffer.pop_back();
        bool had_pending = take_pending(*state);
        state.unlock();
        if (had_pending) hide_overlay();
        return;
    }
    auto c = vk_to_char(vk);
    if (!c) return;  // keys without a character leave buffer and pending match alone
    if (*c == '\t' || *c == '\n' || *c == '\r' || *c == ' ') {
        commit(state);
        return;
    }
    bool had_pending = take_pending(*state);
    state->typed_buffer.push_back(*c);
    apply_length_cap(state->typed_buffer);
    std::optional<PendingMatch> preview;
    if (!is_ascii_punctuation_char(static_cast<unsigned char>(*c))) preview = search_typed_buffer(*state, password_field);
    state.unlock();
    if (had_pending) hide_overlay();
    if (preview) show_overlay(preview->trigger, preview->replacement, preview->is_sensitive);
}

}  // namespace qm
