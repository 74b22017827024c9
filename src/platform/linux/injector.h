#pragma once
// Synthesised keys through XTest on a connection of its own. Characters are typed through spare
// keycodes (ones the keymap leaves empty) mapped to the character's keysym at both levels, so a
// held Shift changes nothing; a slot is remapped only once its last key is old enough for every
// client to have read it, and emptied again lazily. A few spare keycodes stay mapped to the commit
// keys for the whole run: re-sending a commit key through them is not caught by our own grab.

#include "platform/linux/xlib.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/keyboard.h"

namespace qm::platform::x11 {

class Injector {
public:
    // Takes the connection; false when XTest is missing or no spare keycode is left.
    [[nodiscard]] bool start(Display* display);
    // Inserts the records in order; the number inserted (0 when the first failed).
    std::uint32_t send(std::span<const KeyInput> inputs);
    // One press and release of a commit key (Space, Tab, Return, keypad Enter).
    bool send_commit_key(KeySym keysym);
    // One press or release of a keycode, as the user's keyboard gave it.
    bool send_keycode(unsigned keycode, bool press);
    // Empties the character slots not used for a while; the time of the next one due, if any.
    std::optional<std::chrono::steady_clock::time_point> restore_idle_slots();
    // Empties every slot this run mapped (at exit).
    void restore_all();

    // How long a remapped slot keeps its character before another may take it.
    static constexpr auto kSlotHold = std::chrono::milliseconds(100);
    // How long an unused slot keeps its character before it is emptied. A toolkit reads the keymap
    // when it gets to the key, which on a busy machine can be long after we sent it.
    static constexpr auto kSlotIdle = std::chrono::milliseconds(1500);

private:
    struct Slot {
        unsigned keycode = 0;
        KeySym keysym = NoSymbol;
        std::chrono::steady_clock::time_point used;
    };
    bool type_char_locked(char32_t c);
    // A slot holding the keysym (and its shifted one, when given), mapped for the purpose if need be.
    Slot* slot_for_locked(KeySym keysym, KeySym shifted);
    void map_locked(unsigned keycode, KeySym keysym, KeySym shifted = NoSymbol);
    bool fake_locked(unsigned keycode, bool press);
    bool send_record_locked(const KeyInput& input);

    std::mutex mutex_;
    Display* display_ = nullptr;
    std::vector<Slot> slots_;                     // character slots
    std::vector<std::pair<KeySym, unsigned>> commit_codes_;
    char16_t high_surrogate_ = 0;
};

}  // namespace qm::platform::x11
