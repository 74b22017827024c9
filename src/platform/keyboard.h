#pragma once
// Keyboard: the low-level hook chain, key state and synthesised input.

#include <cstdint>
#include <functional>
#include <span>

#include "platform/keys.h"
#include "platform/types.h"

namespace qm::platform {

using HookHandle = std::uint64_t;
inline constexpr HookHandle kNoHook = 0;

// What a low-level keyboard hook learns about one key event.
struct KeyEvent {
    std::uint32_t vk_code = 0;
    std::uint32_t scan_code = 0;
    std::uint32_t flags = 0;  // kLlkhf*
    std::uint32_t time = 0;
    std::uint64_t extra_info = 0;
};

// One synthesised keyboard record: a virtual key, or with kKeyEventUnicode a UTF-16 code unit in
// `scan` (and `vk` 0).
struct KeyInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;  // kKeyEvent*
    std::uint32_t time = 0;
    std::uint64_t extra_info = 0;
    bool operator==(const KeyInput&) const = default;
};

// (code, message, event) → the result handed back; a non-zero result swallows the event.
using HookProcedure = std::function<std::int64_t(int code, std::uint32_t message, const KeyEvent& event)>;

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Installs a low-level hook for every thread. Its procedure runs on the calling thread, from
    // that thread's message pump, so the thread must keep pumping. Success may come with a null
    // handle, as the system allows.
    virtual Status install_hook(HookProcedure procedure, HookHandle& hook) = 0;
    virtual Status remove_hook(HookHandle hook) = 0;
    // Hands the event on to the next hook of the chain (the handle may be kNoHook); 0 past the last.
    virtual std::int64_t call_next_hook(HookHandle hook, int code, std::uint32_t message,
                                        const KeyEvent& event) = 0;
    // Bit 15 set while the key is down, bit 0 its toggle (Caps Lock).
    virtual std::int16_t get_key_state(std::uint32_t vk) = 0;
    // The number of records inserted into the input stream; 0 when the input was refused.
    virtual std::uint32_t send_input(std::span<const KeyInput> inputs) = 0;
};

[[nodiscard]] inline bool is_down(std::int16_t key_state) { return key_state < 0; }

}  // namespace qm::platform
