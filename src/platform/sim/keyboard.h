#pragma once
// The simulated keyboard: the hook chain, key state, synthesised and physical input.
//
// A key event first runs through the installed hooks on the thread of the newest hook (from that
// thread's pump), then, unless a hook swallows it, updates the key state and reaches the focused
// control. Input sent on the hook's thread while a hook callback runs is delivered at once, nested,
// before send_input returns; input from any other thread, and physical input, is queued to the hook
// thread's pump. Without a hook everything is delivered at once.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keyboard.h"
#include "platform/sim/failures.h"
#include "platform/sim/windows.h"

namespace qm::platform::sim {

enum class KeyboardCall { InstallHook, RemoveHook, SendInput, KeyState };

// One send_input call as the keyboard saw it.
struct SentInput {
    std::vector<KeyInput> inputs;
    std::uint32_t inserted = 0;
};

// The US layout: the character a key gives (Shift held or not), and the key that gives a character.
[[nodiscard]] std::optional<char32_t> us_layout_char(std::uint32_t vk, bool shift);
[[nodiscard]] std::optional<std::pair<std::uint32_t, bool>> us_layout_key(char32_t character);

class SimKeyboard final : public Keyboard {
public:
    explicit SimKeyboard(SimWindows& windows) : windows_(windows) {}

    Status install_hook(HookProcedure procedure, HookHandle& hook) override;
    Status remove_hook(HookHandle hook) override;
    std::int64_t call_next_hook(HookHandle hook, int code, std::uint32_t message, const KeyEvent& event) override;
    std::int16_t get_key_state(std::uint32_t vk) override;
    std::uint32_t send_input(std::span<const KeyInput> inputs) override;

    // Physical input, as the user's keyboard makes it.
    void key_down(std::uint32_t vk);
    void key_up(std::uint32_t vk);
    void press(std::uint32_t vk);
    // Each character as a key press of the US layout (Shift around capitals and shifted symbols;
    // line feed is Enter). False, and nothing typed, when a character has no key.
    bool type_text(std::string_view utf8);
    // Runs `done` once the input queued so far has been handled: on the hook thread right after
    // that input, or at once when no hook is installed (input is then delivered as it is made).
    void after_queued_input(std::function<void()> done);

    void fail(KeyboardCall call, Status status) { failures_.set(call, status); }
    void clear_failure(KeyboardCall call) { failures_.clear(call); }
    // After this many more successful calls, send_input refuses every call.
    void fail_send_input_after(std::size_t calls);
    // Installs a hook whose install reports success with a null handle.
    void give_null_hook_handles(bool on);

    [[nodiscard]] std::vector<SentInput> sent_inputs();
    void clear_sent_inputs();
    [[nodiscard]] std::size_t hook_count();

private:
    struct Hook {
        HookHandle handle = kNoHook;
        HookProcedure procedure;
        ThreadId thread = 0;
    };
    struct RawKey {
        std::uint32_t vk = 0;
        std::uint16_t scan = 0;
        bool up = false;
        bool unicode = false;
        bool injected = false;
    };
    struct ChainFrame;
    // The chains this thread is inside, innermost last (nested input pushes another).
    static thread_local std::vector<ChainFrame*> chain_frames_;

    void route(std::vector<RawKey> keys);
    void deliver(const RawKey& key);
    std::int64_t run_chain(std::uint32_t message, const KeyEvent& event);
    static std::int64_t next_in_chain(ChainFrame& frame, int code, std::uint32_t message, const KeyEvent& event);
    [[nodiscard]] bool down_locked(std::uint32_t vk) const;
    std::optional<ControlEdit> edit_for(const RawKey& key);

    SimWindows& windows_;
    std::mutex mutex_;
    std::vector<Hook> hooks_;  // newest first
    HookHandle next_hook_ = 0x500;
    bool null_handles_ = false;
    std::set<std::uint32_t> down_;
    std::set<std::uint32_t> toggled_;
    std::vector<SentInput> sent_;
    std::optional<std::size_t> send_budget_;
    FailureSwitches<KeyboardCall> failures_;
};

}  // namespace qm::platform::sim
