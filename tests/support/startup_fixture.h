#pragma once
// The program started on the simulated desktop as main() starts it, up to the main loop, on the
// test's thread (marked as the main thread): the account fakes, a manual clock, its own APPDATA
// and temporary folder, and no toast channel until start-up makes one. A test then drives the
// loop one pass at a time.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database.h"
#include "hook.h"
#include "main_loop.h"
#include "overlay.h"
#include "platform/sim/desktop.h"
#include "runtime.h"
#include "startup.h"
#include "support/account_fixture.h"
#include "support/temp_folder.h"
#include "toast.h"

namespace qm::testing {

class StartupTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        desktop().process().set_env("TEMP", temp_.path().string());
        mark_main_thread();
        if (auto slot = toast_sender_slot().lock()) slot->get().reset();
        if (auto slot = toast_receiver_slot().lock()) slot->get().reset();
        set("first_run_notification_shown", "true");  // the first-run window is its own module's
    }

    static platform::sim::SimDesktop& desktop() { return platform::sim::desktop(); }
    static platform::sim::SimWindows& windows() { return desktop().windows(); }
    static platform::sim::SimKeyboard& keyboard() { return desktop().keyboard(); }
    [[nodiscard]] const std::filesystem::path& temp_folder() const { return temp_.path(); }

    static void set(const std::string& key, const std::string& value) {
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(set_setting(lock->conn(), key, value).ok());
    }
    static void add_mapping(const std::string& trigger, const std::string& replacement) {
        StoredMapping mapping;
        mapping.trigger = trigger;
        mapping.replacement_plaintext = replacement;
        Database db = database_handle();
        auto lock = db.lock();
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(insert_mapping(lock->conn(), mapping).ok());
    }

    // Start-up up to the loop; the test fails unless it got there.
    void start() {
        auto started = start_up();
        ASSERT_TRUE(started.ok()) << started.error().full();
        ASSERT_TRUE(started->has_value()) << "start-up ended the program";
        program.emplace(std::move(**started));
    }
    PassEnd pass() { return run_loop_pass(program->loop); }
    MainLoop& loop() { return program->loop; }
    // Passes after moving the clock on, as the loop's own sleeps would.
    PassEnd pass_after(std::chrono::milliseconds wait) {
        manual_clock().advance(wait);
        return pass();
    }

    // The toast on screen: its message, none when none is shown.
    static std::optional<std::string> shown_toast() {
        auto& state = toast_state();
        if (!**state.shown_at.lock()) return std::nullopt;
        return **state.message.lock();
    }
    static platform::WindowHandle overlay_window() { return (**overlay_state().window.lock()).value_or(0); }
    static bool overlay_visible() {
        auto view = windows().popup(overlay_window());
        return view && view->visible;
    }
    static std::string typed_buffer() { return hook_state_handle()->lock()->typed_buffer; }

    std::optional<StartedProgram> program;

private:
    TempFolder temp_;
};

}  // namespace qm::testing
