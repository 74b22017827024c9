/*
 * Simulates a keyboard on the US layout. send_input and the physical key calls turn inputs into
 * RawKeys; route either delivers them at once or queues them to the newest hook's thread through
 * SimWindows. deliver runs each key through a copy of the hook chain, then updates held and
 * toggled keys and hands a text edit to the focused control. A thread-local stack of chain frames
 * lets call_next_hook find the chain it is called from, even when a hook sends input that is
 * delivered nested. One mutex guards hooks, key state, the send record and the budget; it is
 * released before hooks run so they can call back in.
 */
#include "platform/sim/keyboard.h"

#include <array>
#include <chrono>

#include "support/utf.h"

namespace qm::platform::sim {

namespace {

// One key of the layout: its virtual key and the characters it gives without and with Shift.
struct LayoutKey {
    std::uint32_t vk;
    char32_t plain;
    char32_t shifted;
};

// Main keys first, so that a character maps back to the key a typist would use.
constexpr std::array<LayoutKey, 26> kSymbolKeys{{
    {0x30, U'0', U')'}, {0x31, U'1', U'!'}, {0x32, U'2', U'@'}, {0x33, U'3', U'#'}, {0x34, U'4', U'$'},
    {0x35, U'5', U'%'}, {0x36, U'6', U'^'}, {0x37, U'7', U'&'}, {0x38, U'8', U'*'}, {0x39, U'9', U'('},
    {kVkSpace, U' ', U' '}, {kVkOem1, U';', U':'}, {kVkOemPlus, U'=', U'+'}, {kVkOemComma, U',', U'<'},
    {kVkOemMinus, U'-', U'_'}, {kVkOemPeriod, U'.', U'>'}, {kVkOem2, U'/', U'?'}, {kVkOem3, U'`', U'~'},
    {kVkOem4, U'[', U'{'}, {kVkOem5, U'\\', U'|'}, {kVkOem6, U']', U'}'}, {kVkOem7, U'\'', U'"'},
    {kVkMultiply, U'*', U'*'}, {kVkAdd, U'+', U'+'}, {kVkSubtract, U'-', U'-'}, {kVkDivide, U'/', U'/'},
}};

// Steady-clock milliseconds cut to 32 bits, so the value wraps about every 49.7 days.
std::uint32_t tick_count() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A to Z are 26 consecutive codes starting at kVkA.
bool is_letter_key(std::uint32_t vk) { return vk >= kVkA && vk <= kVkA + 25; }

}  // namespace

std::optional<char32_t> us_layout_char(std::uint32_t vk, bool shift) {
    // Example: key kVkA+2 with Shift gives U'A'+2, which is 'C'.
    if (is_letter_key(vk)) return static_cast<char32_t>((shift ? U'A' : U'a') + (vk - kVkA));
    // Numpad digits ignore Shift.
    if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) return static_cast<char32_t>(U'0' + (vk - kVkNumpad0));
    if (vk == kVkDecimal) return U'.';
    // For Space and the numpad operators both columns hold the same character, so Shift changes
    // nothing.
    for (const auto& key : kSymbolKeys)
        if (key.vk == vk) return shift ? key.shifted : key.plain;
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, bool>> us_layout_key(char32_t character) {
    if (character >= U'a' && character <= U'z') return std::pair{kVkA + (character - U'a'), false};
    if (character >= U'A' && character <= U'Z') return std::pair{kVkA + (character - U'A'), true};
    if (character == U'\n') return std::pair{kVkReturn, false};
    if (character == U'\t') return std::pair{kVkTab, false};
    // The first plain or shifted match in table order wins, so '*' maps to Shift+8 rather than
    // kVkMultiply, and '+' to Shift+= rather than kVkAdd.
    for (const auto& key : kSymbolKeys) {
        if (key.plain == character) return std::pair{key.vk, false};
        if (key.shifted == character) return std::pair{key.vk, true};
    }
    return std::nullopt;
}

// The hooks an event runs through, and how far down the chain it has come.
struct SimKeyboard::ChainFrame {
    // A snapshot of the hooks, newest first, taken when the event started; `next` indexes the hook
    // that runs next.
    std::vector<Hook> hooks;
    std::size_t next = 0;
};

thread_local std::vector<SimKeyboard::ChainFrame*> SimKeyboard::chain_frames_;

Status SimKeyboard::install_hook(HookProcedure procedure, HookHandle& hook) {
    // Cleared before any failure return, so a failed install leaves no stale handle.
    hook = kNoHook;
    if (auto code = failures_.code(KeyboardCall::InstallHook)) return *code;
    ThreadId thread = windows_.current_thread_id();
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles count up from 0x500; new hooks go to the front, so the newest runs first.
    HookHandle handle = next_hook_++;
    hooks_.insert(hooks_.begin(), Hook{handle, std::move(procedure), thread});
    // With null handles on, the hook is still installed, but the caller receives kNoHook.
    if (!null_handles_) hook = handle;
    return kStatusSuccess;
}

// Removes the first hook with that handle; an unknown handle gives kStatusInvalidHandle.
Status SimKeyboard::remove_hook(HookHandle hook) {
    if (auto code = failures_.code(KeyboardCall::RemoveHook)) return *code;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
        if (it->handle == hook) {
            hooks_.erase(it);
            return kStatusSuccess;
        }
    }
    return kStatusInvalidHandle;
}

std::int64_t SimKeyboard::next_in_chain(ChainFrame& frame, int code, std::uint32_t message, const KeyEvent& event) {
    // Past the last hook the chain answers 0, which means the event was not swallowed.
    if (frame.next >= frame.hooks.size()) return 0;
    const Hook& hook = frame.hooks[frame.next++];
    return hook.procedure(code, message, event);
}

// The handle is ignored: the innermost frame on this thread decides which chain continues, and a
// call made outside any hook returns 0.
std::int64_t SimKeyboard::call_next_hook(HookHandle, int code, std::uint32_t message, const KeyEvent& event) {
    if (chain_frames_.empty()) return 0;
    return next_in_chain(*chain_frames_.back(), code, message, event);
}

// Copies the hooks under the lock and runs them without it, so a hook may install, remove or send
// input; such changes do not affect the event already running.
std::int64_t SimKeyboard::run_chain(std::uint32_t message, const KeyEvent& event) {
    ChainFrame frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame.hooks = hooks_;
    }
    if (frame.hooks.empty()) return 0;
    // Keeps the frame on the stack while the chain runs and pops it even if a hook throws, so
    // nested input's frame always sits above this one.
    struct FramePush {
        explicit FramePush(ChainFrame* f) { chain_frames_.push_back(f); }
        ~FramePush() { chain_frames_.pop_back(); }
        FramePush(const FramePush&) = delete;
        FramePush& operator=(const FramePush&) = delete;
    } push(&frame);
    return next_in_chain(frame, kHcAction, message, event);
}

// Caller holds mutex_. The generic Shift, Control and Menu codes count as down when either side's
// key is down.
bool SimKeyboard::down_locked(std::uint32_t vk) const {
    auto held = [&](std::uint32_t k) { return down_.count(k) != 0; };
    if (vk == kVkShift) return held(kVkShift) || held(kVkLShift) || held(kVkRShift);
    if (vk == kVkControl) return held(kVkControl) || held(kVkLControl) || held(kVkRControl);
    if (vk == kVkMenu) return held(kVkMenu) || held(kVkLMenu) || held(kVkRMenu);
    return held(vk);
}

// A scripted failure makes every key read as up and untoggled. Bit 0x8000 means down and bit 1
// means toggled, so a held key reads as negative, for example -32768 for Shift.
std::int16_t SimKeyboard::get_key_state(std::uint32_t vk) {
    if (failures_.code(KeyboardCall::KeyState)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned state = (down_locked(vk) ? 0x8000u : 0u) | (toggled_.count(vk) != 0 ? 1u : 0u);
    return static_cast<std::int16_t>(state);
}

// Unicode input inserts its scan field as a code unit whatever modifiers are held, and editing
// keys map before modifiers are checked, so Ctrl+Backspace still deletes.
std::optional<ControlEdit> SimKeyboard::edit_for(const RawKey& key) {
    using Kind = ControlEdit::Kind;
    if (key.unicode) return ControlEdit{Kind::InsertUnit, key.scan};
    switch (key.vk) {
        case kVkBack: return ControlEdit{Kind::Backspace, 0};
        case kVkReturn: return ControlEdit{Kind::Insert, U'\n'};
        case kVkTab: return ControlEdit{Kind::Insert, U'\t'};
        case kVkLeft: return ControlEdit{Kind::Left, 0};
        case kVkRight: return ControlEdit{Kind::Right, 0};
        case kVkHome: return ControlEdit{Kind::Home, 0};
        case kVkEnd: return ControlEdit{Kind::End, 0};
        default: break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Shortcuts are the application's business, not text.
    if (down_locked(kVkControl) || down_locked(kVkMenu) || down_locked(kVkLWin) || down_locked(kVkRWin))
        return std::nullopt;
    bool shift = down_locked(kVkShift);
    // Caps Lock flips Shift only for letters: with it on, Shift+a gives 'a'.
    if (is_letter_key(key.vk) && toggled_.count(kVkCapital) != 0) shift = !shift;
    auto character = us_layout_char(key.vk, shift);
    if (!character) return std::nullopt;
    return ControlEdit{Kind::Insert, *character};
}

void SimKeyboard::deliver(const RawKey& key) {
    bool alt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alt = down_locked(kVkMenu);
    }
    // Alt is read before this key updates the state, so an Alt press is marked as a system message
    // explicitly, and its release is one because Alt is still down.
    bool system = alt || (!key.up && (key.vk == kVkMenu || key.vk == kVkLMenu || key.vk == kVkRMenu));
    std::uint32_t message = key.up ? (system ? kWmSysKeyUp : kWmKeyUp) : (system ? kWmSysKeyDown : kWmKeyDown);
    KeyEvent event;
    // Unicode packets reach hooks as kVkPacket, with the character in scan_code.
    event.vk_code = key.unicode ? kVkPacket : key.vk;
    event.scan_code = key.scan;
    event.flags = (key.up ? kLlkhfUp : 0) | (key.injected ? kLlkhfInjected : 0) | (alt ? kLlkhfAltDown : 0);
    event.time = tick_count();
    // A nonzero chain result swallows the event, leaving the key state and the focused control
    // unchanged.
    if (run_chain(message, event) != 0) return;  // swallowed by a hook
    // Unicode packets change no key state.
    if (!key.unicode) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key.up) {
            down_.erase(key.vk);
        } else {
            // Caps Lock toggles only on a press that finds it up, so repeated downs do not flip it
            // again; an erase that removes nothing means it was off, so it is inserted.
            if (key.vk == kVkCapital && down_.count(key.vk) == 0 && !toggled_.erase(key.vk)) toggled_.insert(key.vk);
            down_.insert(key.vk);
        }
    }
    if (key.up) return;
    if (auto edit = edit_for(key)) windows_.apply_to_focus(*edit);
}

// The newest hook's thread decides where keys go; input made on that thread while its chain runs
// is delivered nested at once, so it is handled before send_input returns.
void SimKeyboard::route(std::vector<RawKey> keys) {
    std::optional<ThreadId> hook_thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hooks_.empty()) hook_thread = hooks_.front().thread;
    }
    bool nested = hook_thread && *hook_thread == windows_.current_thread_id() && !chain_frames_.empty();
    if (!hook_thread || nested) {
        for (const auto& key : keys) deliver(key);
        return;
    }
    // Otherwise the keys are queued as one delivery to the hook thread and run there in order.
    windows_.post_delivery(*hook_thread, [this, keys = std::move(keys)] {
        for (const auto& key : keys) deliver(key);
    });
}

// Every call is recorded, a refused one with inserted 0. The budget counts successful calls down:
// a budget of 2 lets two calls through and refuses the third and every call after it.
std::uint32_t SimKeyboard::send_input(std::span<const KeyInput> inputs) {
    bool refused = failures_.code(KeyboardCall::SendInput).has_value();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!refused && send_budget_) {
            if (*send_budget_ == 0) refused = true;
            else --*send_budget_;
        }
        auto inserted = refused ? 0u : static_cast<std::uint32_t>(inputs.size());
        sent_.push_back(SentInput{{inputs.begin(), inputs.end()}, inserted});
    }
    if (refused) return 0;
    std::vector<RawKey> keys;
    for (const auto& input : inputs) {
        bool unicode = (input.flags & kKeyEventUnicode) != 0;
        // Unicode inputs carry no vk; all sent input is marked injected.
        keys.push_back(RawKey{unicode ? 0u : input.vk, input.scan, (input.flags & kKeyEventKeyUp) != 0, unicode, true});
    }
    route(std::move(keys));
    // Returns the full count even when delivery was queued to the hook thread and has not run yet.
    return static_cast<std::uint32_t>(inputs.size());
}

void SimKeyboard::key_down(std::uint32_t vk) { route({RawKey{vk, 0, false, false, false}}); }
void SimKeyboard::key_up(std::uint32_t vk) { route({RawKey{vk, 0, true, false, false}}); }

void SimKeyboard::press(std::uint32_t vk) {
    key_down(vk);
    key_up(vk);
}

bool SimKeyboard::type_text(std::string_view utf8) {
    std::vector<std::pair<std::uint32_t, bool>> keys;
    for (char32_t character : utf8_to_utf32(utf8)) {
        auto key = us_layout_key(character);
        if (!key) return false;
        keys.push_back(*key);
    }
    for (auto [vk, shift] : keys) {
        if (shift) key_down(kVkLShift);
        press(vk);
        if (shift) key_up(kVkLShift);
    }
    return true;
}

void SimKeyboard::after_queued_input(std::function<void()> done) {
    std::optional<ThreadId> hook_thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hooks_.empty()) hook_thread = hooks_.front().thread;
    }
    // Deliveries run in order, so this one runs after every key queued before it.
    if (hook_thread) windows_.post_delivery(*hook_thread, std::move(done));
    else done();
}

void SimKeyboard::fail_send_input_after(std::size_t calls) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The budget is empty until this is called, and send_input is then unlimited.
    send_budget_ = calls;
}

void SimKeyboard::give_null_hook_handles(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    null_handles_ = on;
}

std::vector<SentInput> SimKeyboard::sent_inputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the record can be read while input goes on.
    return sent_;
}

void SimKeyboard::clear_sent_inputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

std::size_t SimKeyboard::hook_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hooks_.size();
}

}  // namespace qm::platform::sim
