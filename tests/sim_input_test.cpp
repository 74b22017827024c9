// The simulated desktop's input and focus: hook chain, nested and queued input, key state, text
// controls, focus and caret geometry, accessibility answers, scripted failures.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace qm::platform {
namespace {

// Shorthand for the simulated desktop that every test in this file drives.
sim::SimDesktop& desk() { return sim::desktop(); }
// Maps a lowercase letter onto consecutive virtual-key codes starting at kVkA, e.g. letter('k') is
// kVkA + 10. Any other character gives a code outside that run.
constexpr std::uint32_t letter(char c) { return kVkA + static_cast<std::uint32_t>(c - 'a'); }

// One delivery as a hook saw it: the message, key and scan codes, whether the injected flag was
// set, and the thread the hook ran on.
struct SeenEvent {
    std::uint32_t message;
    std::uint32_t vk;
    std::uint32_t scan;
    bool injected;
    ThreadId thread;
};

// Records what reaches a hook, then hands it on.
struct RecordingHook {
    std::vector<SeenEvent> seen;
    // Zero passes the event on down the chain. Any other value is returned at once, which swallows
    // the event.
    std::int64_t result = 0;
    // Filled in by install_hook. It stays kNoHook until install runs.
    HookHandle handle = kNoHook;

    // The procedure captures this, so the RecordingHook must stay where it is for as long as its
    // hook is installed. A failed ASSERT here leaves only install, not the test.
    void install() {
        auto proc = [this](int code, std::uint32_t message, const KeyEvent& event) {
            seen.push_back({message, event.vk_code, event.scan_code, (event.flags & kLlkhfInjected) != 0,
                            desk().windows().current_thread_id()});
            if (result != 0) return result;
            return desk().keyboard().call_next_hook(kNoHook, code, message, event);
        };
        ASSERT_EQ(desk().keyboard().install_hook(proc, handle), kStatusSuccess);
    }
};

TEST(SimInput, HookChainRunsOnTheHookThreadsPumpNewestFirstAndCanSwallow) {
    RecordingHook older, newer;
    older.install();
    newer.install();
    WindowHandle app = desk().windows().open_app("Notes");
    ThreadId self = desk().windows().current_thread_id();

    // Input pressed on another thread is queued for the hook thread rather than run on the
    // pressing thread.
    std::thread user([] { desk().keyboard().press(letter('a')); });
    user.join();
    EXPECT_TRUE(newer.seen.empty()) << "delivered before the hook thread pumped";
    EXPECT_EQ(desk().windows().text(app), "");
    desk().windows().pump_until_idle();
    ASSERT_EQ(newer.seen.size(), 2u);
    EXPECT_EQ(newer.seen[0].message, kWmKeyDown);
    EXPECT_EQ(newer.seen[1].message, kWmKeyUp);
    // Every hook runs on the thread that installed it, here the test's own thread, during its
    // pump.
    EXPECT_EQ(newer.seen[0].thread, self);
    // The older hook saw both messages too, because the newer one handed them on through
    // call_next_hook.
    EXPECT_EQ(older.seen.size(), 2u);
    EXPECT_EQ(desk().windows().text(app), "a");

    newer.result = 1;  // swallows: the older hook, the key state and the control never see it
    desk().keyboard().key_down(kVkLShift);
    desk().windows().pump_until_idle();
    EXPECT_EQ(older.seen.size(), 2u);
    // With the left shift swallowed, the generic shift key state stays up.
    EXPECT_FALSE(is_down(desk().keyboard().get_key_state(kVkShift)));
    newer.result = 0;
    EXPECT_EQ(desk().keyboard().remove_hook(newer.handle), kStatusSuccess);
    // A handle that was already removed is rejected, and only the older hook remains.
    EXPECT_EQ(desk().keyboard().remove_hook(newer.handle), kStatusInvalidHandle);
    EXPECT_EQ(desk().keyboard().hook_count(), 1u);
}

TEST(SimInput, InputSentInsideACallbackIsDeliveredNestedAndFromOtherThreadsQueued) {
    std::vector<SeenEvent> seen;
    HookHandle hook = kNoHook;
    auto proc = [&](int code, std::uint32_t message, const KeyEvent& event) {
        bool injected = (event.flags & kLlkhfInjected) != 0;
        seen.push_back({message, event.vk_code, event.scan_code, injected, 0});
        // Only a real space key-down injects. The injected x carries the injected flag, so it does
        // not trigger another injection when it comes back through this same hook.
        if (message == kWmKeyDown && event.vk_code == kVkSpace && !injected) {
            // A UNICODE input carries its character in the scan field with a zero virtual key.
            // Each character needs a down and an up.
            std::vector<KeyInput> x{{0, 'x', kKeyEventUnicode}, {0, 'x', kKeyEventUnicode | kKeyEventKeyUp}};
            EXPECT_EQ(desk().keyboard().send_input(x), 2u);
        }
        return desk().keyboard().call_next_hook(kNoHook, code, message, event);
    };
    ASSERT_EQ(desk().keyboard().install_hook(proc, hook), kStatusSuccess);
    WindowHandle app = desk().windows().open_app("Notes");

    desk().keyboard().press(kVkSpace);
    desk().windows().pump_until_idle();
    EXPECT_EQ(desk().windows().text(app), "x ") << "the nested input reaches the control first";
    // The four events in order: space down, then the nested x down and x up, then space up. The
    // hook reports the x with kVkPacket as its virtual key and the character as its scan code.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].vk, kVkPacket);
    EXPECT_EQ(seen[1].scan, static_cast<std::uint32_t>('x'));
    EXPECT_TRUE(seen[1].injected);

    // Input sent from another thread is only queued. The text is unchanged until the pump runs.
    std::thread other([] {
        std::vector<KeyInput> y{{0, 'y', kKeyEventUnicode}, {0, 'y', kKeyEventUnicode | kKeyEventKeyUp}};
        EXPECT_EQ(desk().keyboard().send_input(y), 2u);
    });
    other.join();
    EXPECT_EQ(desk().windows().text(app), "x ");
    desk().windows().pump_until_idle();
    EXPECT_EQ(desk().windows().text(app), "x y");
}

TEST(SimInput, TextControlAppliesKeysUnicodeAndModifiers) {
    auto& kb = desk().keyboard();
    WindowHandle app = desk().windows().open_app("Notes");  // no hook: delivered at once
    ASSERT_TRUE(kb.type_text("Hi there!"));
    EXPECT_EQ(desk().windows().text(app), "Hi there!");
    // Left puts the caret before "!". Home then Tab inserts a tab at the front, and End then
    // Shift+Return appends a newline.
    kb.press(kVkLeft);
    kb.press(kVkBack);  // removes "e"
    kb.press(kVkHome);
    kb.press(kVkTab);
    kb.press(kVkEnd);
    kb.key_down(kVkLShift);
    kb.press(kVkReturn);
    kb.key_up(kVkLShift);
    EXPECT_EQ(desk().windows().text(app), "\tHi ther!\n");

    // One character outside the 16-bit range, sent as its two UTF-16 halves. The control joins the
    // halves into U+1F600.
    std::vector<KeyInput> emoji{{0, 0xD83D, kKeyEventUnicode}, {0, 0xD83D, kKeyEventUnicode | kKeyEventKeyUp},
                                {0, 0xDE00, kKeyEventUnicode}, {0, 0xDE00, kKeyEventUnicode | kKeyEventKeyUp}};
    EXPECT_EQ(kb.send_input(emoji), 4u);
    EXPECT_EQ(desk().windows().text(app), "\tHi ther!\n\U0001F600");
    kb.press(kVkBack);  // one character, both halves
    EXPECT_EQ(desk().windows().text(app), "\tHi ther!\n");

    kb.press(kVkCapital);
    // Bit 0 of the key state is the toggle, and it is set after one press of Caps Lock.
    EXPECT_EQ(kb.get_key_state(kVkCapital) & 1, 1);
    // With Caps Lock on, this letter arrives as "O".
    kb.press(letter('o'));
    kb.key_down(kVkLControl);
    kb.press(letter('k'));  // a shortcut, not text
    EXPECT_TRUE(is_down(kb.get_key_state(kVkControl)));
    kb.key_up(kVkLControl);
    EXPECT_EQ(desk().windows().text(app), "\tHi ther!\nO");
    // type_text refuses this text. The final check below shows none of it reached the control.
    EXPECT_FALSE(kb.type_text("é"));

    // The first send_input after this succeeds; from the next one on, nothing is inserted. The log
    // still records the failed call, with an inserted count of 0.
    kb.fail_send_input_after(1);
    std::vector<KeyInput> z{{0, 'z', kKeyEventUnicode}};
    EXPECT_EQ(kb.send_input(z), 1u);
    EXPECT_EQ(kb.send_input(z), 0u);
    auto sent = kb.sent_inputs();
    EXPECT_EQ(sent.back().inserted, 0u);
    EXPECT_EQ(desk().windows().text(app), "\tHi ther!\nOz");
}

TEST(SimInput, FocusCaretAndGeometry) {
    auto& win = desk().windows();
    sim::WindowSpec spec;
    spec.title = "Editor";
    spec.rect = Rect{200, 100, 1000, 700};
    WindowHandle top = win.create_window(spec);
    // The text control is created with a default ControlSpec.
    WindowHandle edit = win.create_text_control(top, sim::ControlSpec{});
    win.set_foreground(top);
    win.set_text(edit, "ab\ncd");

    EXPECT_EQ(win.foreground_window(), top);
    auto info = win.gui_thread_info(0);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->focus, edit);
    EXPECT_EQ(info->caret, edit);
    // After "ab\ncd" the caret sits at the end of line two, column two. With 4 px padding, 7 px
    // characters and 16 px lines that gives left 18, top 20, right 19, bottom 36.
    EXPECT_EQ(info->caret_rect, (Rect{4 + 2 * 7, 4 + 16, 4 + 2 * 7 + 1, 4 + 32}));
    EXPECT_EQ(*win.window_thread_id(edit), *win.window_thread_id(top));
    // Point (1,2) in the control lands at (211,112) on screen, so the control's client origin sits
    // at (210,110), 10 px right of and below the window's corner at (200,100).
    EXPECT_EQ(*win.client_to_screen(edit, Point{1, 2}), (Point{211, 112}));
    // The client rect is the window's full 800x600, with no frame taken off.
    EXPECT_EQ(*win.client_rect(top), (Rect{0, 0, 800, 600}));
    // Offset 1 is one character into the first line, so the caret's left edge is 4 + 7.
    win.set_caret_position(edit, 1);
    EXPECT_EQ(win.gui_thread_info(0)->caret_rect.left, 4 + 7);
    // An explicit caret rect replaces the computed one.
    win.set_caret_rect(edit, Rect{0, 0, 1, 16});
    EXPECT_EQ(win.gui_thread_info(0)->caret_rect, (Rect{0, 0, 1, 16}));
    EXPECT_EQ(win.system_metrics(kSmCxScreen), 1920);
    win.set_screen_size(1280, 720);
    EXPECT_EQ(win.system_metrics(kSmCyScreen), 720);
    win.set_cursor_pos(Point{5, 6});
    EXPECT_EQ(*win.cursor_pos(), (Point{5, 6}));

    // Passing true opens the app with a password-style text control.
    WindowHandle password = win.open_app("Login", true);
    EXPECT_EQ(*win.get_window_long(password, kGwlStyle) & kEsPassword, kEsPassword);
    // 0x1 names no window, so the lookup fails.
    EXPECT_FALSE(win.get_window_long(0x1, kGwlStyle).ok());
    win.destroy_window(password);
    // Destroying the foreground app leaves no foreground window, and thread info then fails too.
    EXPECT_EQ(win.foreground_window(), kNoWindow);
    EXPECT_FALSE(win.gui_thread_info(0).ok());
}

TEST(SimInput, EveryWindowsCallCanBeMadeToFail) {
    auto& win = desk().windows();
    WindowHandle app = win.open_app("Notes");
    using sim::WindowsCall;
    // Every call in this list now fails with access denied.
    for (auto call : {WindowsCall::PostThreadMessage, WindowsCall::ForegroundWindow, WindowsCall::GetWindowLong, WindowsCall::WindowThreadId,
                      WindowsCall::GuiThreadInfo, WindowsCall::ClientRect, WindowsCall::ClientToScreen,
                      WindowsCall::SystemMetrics, WindowsCall::CursorPos})
        win.fail(call, kStatusAccessDenied);
    EXPECT_EQ(win.post_thread_message(win.current_thread_id(), Message{}), kStatusAccessDenied);
    // The failed post queued nothing, so there is no message to peek.
    EXPECT_FALSE(win.peek_message());
    EXPECT_EQ(win.foreground_window(), kNoWindow);
    EXPECT_EQ(win.get_window_long(app, kGwlStyle).error().message(), "WIN32_ERROR(5)");
    EXPECT_FALSE(win.window_thread_id(app).ok());
    EXPECT_FALSE(win.gui_thread_info(0).ok());
    EXPECT_FALSE(win.client_rect(app).ok());
    EXPECT_FALSE(win.client_to_screen(app, {}).ok());
    // System metrics report failure as 0 rather than as an error.
    EXPECT_EQ(win.system_metrics(kSmCxScreen), 0);
    EXPECT_FALSE(win.cursor_pos().ok());

    auto& kb = desk().keyboard();
    HookHandle hook = kNoHook;
    kb.fail(sim::KeyboardCall::InstallHook, kStatusAccessDenied);
    EXPECT_EQ(kb.install_hook([](int, std::uint32_t, const KeyEvent&) { return std::int64_t{0}; }, hook),
              kStatusAccessDenied);
    kb.clear_failure(sim::KeyboardCall::InstallHook);
    kb.give_null_hook_handles(true);
    EXPECT_EQ(kb.install_hook([](int, std::uint32_t, const KeyEvent&) { return std::int64_t{0}; }, hook),
              kStatusSuccess);
    // The null-handle mode succeeds but leaves the handle at kNoHook.
    EXPECT_EQ(hook, kNoHook);
    kb.fail(sim::KeyboardCall::SendInput, kStatusAccessDenied);
    std::vector<KeyInput> a{{static_cast<std::uint16_t>(letter('a')), 0, 0}};
    EXPECT_EQ(kb.send_input(a), 0u);
    kb.fail(sim::KeyboardCall::RemoveHook, kStatusAccessDenied);
    // Removing the null handle reports the scripted failure.
    EXPECT_EQ(kb.remove_hook(hook), kStatusAccessDenied);
}

TEST(SimInput, AccessibilityAnswersFromTheControlOrAsScripted) {
    auto& acc = desk().accessibility();
    auto& win = desk().windows();
    // create_automation fails on a thread that has not been initialized.
    EXPECT_EQ(acc.create_automation().error().message(), "HRESULT(0x800401F0)");
    ASSERT_TRUE(acc.initialize_thread().ok());
    auto automation = acc.create_automation();
    ASSERT_TRUE(automation.ok());

    WindowHandle login = win.open_app("Login", true);
    WindowHandle control = win.text_control_of(login);
    auto element = (*automation)->focused_element();
    ASSERT_TRUE(element.ok());
    // The focused element is the login's password control.
    EXPECT_TRUE(*(*element)->is_password());
    auto origin = *win.client_to_screen(control, {0, 0});
    auto rects = (*element)->caret_rectangles();
    ASSERT_TRUE(rects.ok() && rects->has_value());
    // Caret rectangles come back as x, y, width and height doubles. The empty control puts the
    // caret at the 4 px padding, 1 px wide and 16 px tall.
    EXPECT_EQ(**rects, (std::vector<double>{origin.x + 4.0, origin.y + 4.0, 1, 16}));

    // A scripted answer for the login window replaces what the control would report.
    sim::ElementAnswer answer;
    answer.is_password = false;
    answer.has_caret_range = false;
    answer.bounding_rectangle = Rect{1, 2, 3, 4};
    answer.password_failure = kHresultFail;
    acc.set_answer(login, answer);
    element = (*automation)->focused_element();
    EXPECT_FALSE((*element)->is_password().ok());
    EXPECT_FALSE((*element)->caret_rectangles()->has_value());
    EXPECT_EQ(*(*element)->bounding_rectangle(), (Rect{1, 2, 3, 4}));

    // A held answer blocks focused_element until release is called.
    answer.held = true;
    acc.set_answer(login, answer);
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        ASSERT_TRUE(acc.initialize_thread().ok());
        auto own = acc.create_automation();
        EXPECT_TRUE((*own)->focused_element().ok());
        answered = true;
    });
    while (acc.focused_element_calls() < 3) std::this_thread::yield();
    EXPECT_FALSE(answered);
    acc.release(login);
    asker.join();
    EXPECT_TRUE(answered);

    acc.fail(sim::AccessibilityCall::FocusedElement, kHresultElementNotAvailable);
    EXPECT_FALSE((*automation)->focused_element().ok());
    acc.fail(sim::AccessibilityCall::InitializeThread, kHresultChangedMode);
    EXPECT_EQ(acc.initialize_thread().error().message(), "HRESULT(0x80010106)");
}

}  // namespace
}  // namespace qm::platform
