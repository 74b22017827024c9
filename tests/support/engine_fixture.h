#pragma once
// The keyboard engine on the simulated desktop: a fresh store in the test's own APPDATA, a manual
// clock (the typing's pauses pass at once), a focused text control, and the engine's hook
// installed on the test's thread, which pumps it after each burst of input.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database.h"
#include "encryption.h"
#include "hook.h"
#include "password_detection.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"

namespace qm::testing {

class EngineTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        manual_clock();
        app = windows().open_app("Notes");
    }

    static platform::sim::SimDesktop& desktop() { return platform::sim::desktop(); }
    static platform::sim::SimWindows& windows() { return desktop().windows(); }
    static platform::sim::SimKeyboard& keyboard() { return desktop().keyboard(); }

    // Stores a mapping; each one a second newer than the one before, so the listing order is known.
    void add_mapping(const std::string& trigger, const std::string& replacement) {
        StoredMapping mapping;
        mapping.trigger = trigger;
        mapping.replacement_plaintext = replacement;
        insert(mapping);
    }
    // A sensitive mapping encrypted for the user id (the signed-in user's unless told otherwise).
    void add_sensitive_mapping(const std::string& trigger, const std::string& replacement,
                               const std::string& uid = "alice") {
        StoredMapping mapping;
        mapping.trigger = trigger;
        mapping.is_sensitive = true;
        mapping.replacement_encrypted = std::move(encrypt_with_user_key(replacement, uid)).value();
        insert(mapping);
    }
    void sign_in(const std::string& uid) {
        AuthToken token;
        token.id_token = "id-" + uid;
        token.uid = uid;
        token.expires_at = unix_now() + 3600;
        token.created_at = unix_now();
        auto db = database_handle().lock();
        ASSERT_TRUE(store_auth_token(db->conn(), token).ok());
    }

    // Installs the engine's hook on this thread and builds the lookup from the store.
    void start_engine() {
        ASSERT_EQ(keyboard().install_hook(keyboard_hook_proc, hook), platform::kStatusSuccess);
        reload_trigger_lookup();
    }
    // Leaves the focused control's password answer in the cache, so that no key-down waits for it.
    void warm_password_cache() {
        auto key = windows().gui_thread_info(0)->caret;
        ASSERT_TRUE(request_password_lookup(key, std::chrono::seconds(10))->has_value());
    }

    void type(const std::string& text) {
        ASSERT_TRUE(keyboard().type_text(text));
        windows().pump_until_idle();
    }
    void press(std::uint32_t vk) {
        keyboard().press(vk);
        windows().pump_until_idle();
    }
    // A key pressed while a modifier is held.
    void press_with(std::uint32_t modifier, std::uint32_t vk) {
        keyboard().key_down(modifier);
        keyboard().press(vk);
        keyboard().key_up(modifier);
        windows().pump_until_idle();
    }

    std::string text() { return windows().text(app); }
    static std::string typed_buffer() { return hook_state_handle()->lock()->typed_buffer; }
    static std::optional<PendingMatch> pending_match() { return hook_state_handle()->lock()->pending_match; }

    platform::WindowHandle app = platform::kNoWindow;
    platform::HookHandle hook = platform::kNoHook;

private:
    void insert(const StoredMapping& mapping) {
        manual_clock().advance(std::chrono::seconds(1));
        auto db = database_handle().lock();
        ASSERT_TRUE(insert_mapping(db->conn(), mapping).ok());
    }
};

constexpr std::uint32_t key_of(char letter) { return platform::kVkA + static_cast<std::uint32_t>(letter - 'a'); }

}  // namespace qm::testing
