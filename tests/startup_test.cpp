// Start-up on the simulated desktop: what each step leaves for the loop, the order the toasts show
// it in, the steps whose failure ends the program, and the first argument.

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/auth.h"
#include "logging.h"
#include "platform/sim/desktop.h"
#include "support/startup_fixture.h"

namespace qm {
namespace {

using fakes::AccountApiFake;
using platform::sim::KeyboardCall;
using platform::sim::WindowsCall;

// Adds nothing to StartupTest. The cases drive start-up and single loop passes through it.
class Startup : public testing::StartupTest {};

// One start() should install the hook once, create the overlay hidden, set up toasts, and copy the
// configuration into the engine's state. A single loop pass then expands a mapping.
TEST_F(Startup, LeavesTheEngineHookOverlayAndToastsReadyAndTheFirstPassExpands) {
    add_mapping("omw", "On my way!");
    set("show_popup", "false");
    store(sign_in(3600));
    platform::WindowHandle app = windows().open_app("Notes");
    start();

    EXPECT_EQ(keyboard().hook_count(), 1u);
    EXPECT_TRUE(hook_state_handle()->lock()->hook.has_value());
    auto overlay = windows().popup(overlay_window());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->class_name, kOverlayClassName);
    // The overlay exists from start-up but stays hidden until something shows it.
    EXPECT_FALSE(overlay->visible);
    EXPECT_EQ(overlay->alpha, std::optional<std::uint8_t>(kOverlayAlpha));
    EXPECT_TRUE(windows().class_registered(kToastClassName));
    EXPECT_TRUE(toast_receiver_slot().lock()->get().has_value());
    // The show_popup setting made before start() reached the hook state, so the configuration is
    // loaded before the engine is set up.
    EXPECT_FALSE(hook_state_handle()->lock()->config.show_popup);
    EXPECT_TRUE(loop().snapshot.signed_in) << "the first snapshot is read from the store";
    EXPECT_FALSE(loop().snapshot.token_expired);

    // Typing "omw " ends the abbreviation. One loop pass expands it, and Continue means the loop
    // goes on.
    ASSERT_TRUE(keyboard().type_text("omw "));
    EXPECT_EQ(pass(), PassEnd::Continue);
    // The space that ended the abbreviation is kept after the replacement.
    EXPECT_EQ(windows().text(app), "On my way! ");
}

TEST_F(Startup, TheEngineTakesTheEnabledFlagFromTheConfiguration) {
    add_mapping("omw", "On my way!");
    set("enabled", "false");
    platform::WindowHandle app = windows().open_app("Notes");
    start();
    // The hook is still there, but the engine is off because the configuration said so.
    EXPECT_FALSE(hook_state_handle()->lock()->enabled);
    ASSERT_TRUE(keyboard().type_text("omw "));
    (void)pass();
    // The typed text stays exactly as typed, because a disabled engine expands nothing.
    EXPECT_EQ(windows().text(app), "omw ");
}

// The first sign-in stage runs before toasts are set up. Its notice is dropped with an error line
// instead of being queued.
TEST_F(Startup, AToastOfTheFirstSignInStageIsDropped) {
    store(sign_in(3600));
    api.script(AccountApiFake::kValidate, fakes::error_reply(401, "TOKEN_REVOKED"));
    ::testing::internal::CaptureStderr();
    start();
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Toast notification system not initialized"), std::string::npos) << errors;
    EXPECT_FALSE(stored());
    (void)pass();
    // Even after a loop pass nothing is shown, because the notice was never queued.
    EXPECT_EQ(shown_toast(), std::nullopt);
}

TEST_F(Startup, ASecondStageSignOutNoticeIsShownByTheFirstPass) {
    // Created one second past the session limit, while its ID token is still valid for an hour.
    AuthToken old = sign_in(3600);
    old.created_at = now() - kSessionLimitSeconds - 1;
    store(old);
    // No answer in the first stage: the sign-in stays for the second, which applies the 30-day limit.
    api.script(AccountApiFake::kValidate, fakes::Reply::dropped());
    start();
    EXPECT_FALSE(stored());
    EXPECT_EQ(shown_toast(), std::nullopt) << "queued, not shown, before the loop";
    (void)pass();
    // The first loop pass shows the notice the second stage queued.
    EXPECT_EQ(shown_toast(), std::optional<std::string>("user@example.com signed out of Orvex Cloud"));
}

// Each case fails one platform call with a Win32 code. Start-up must end with that code as its
// error, leaving no hook installed.
TEST_F(Startup, EachFatalStepEndsStartUpWithItsErrorAndNoHook) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"cursor", [] { windows().fail(WindowsCall::LoadCursor, 1813); }, "WIN32_ERROR(1813)"},
        {"overlay window", [] { windows().fail(WindowsCall::CreatePopup, 8); }, "WIN32_ERROR(8)"},
        {"hook", [] { keyboard().fail(KeyboardCall::InstallHook, 5); }, "WIN32_ERROR(5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto result = run_program();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().full(), c.error);
        EXPECT_EQ(keyboard().hook_count(), 0u);
        // All three failures are cleared after every case, so the next case fails only at its own
        // step.
        windows().clear_failure(WindowsCall::LoadCursor);
        windows().clear_failure(WindowsCall::CreatePopup);
        keyboard().clear_failure(KeyboardCall::InstallHook);
    }
}

TEST_F(Startup, AConfigurationThatCannotBeLoadedEndsStartUpBeforeTheHook) {
    // A folder in config.json's place cannot be read: the load fails instead of replacing it.
    std::filesystem::create_directories(config_dir() / "config.json");
    // The load error ends start-up instead of falling back to defaults.
    auto result = start_up();
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().full().empty());
    EXPECT_EQ(keyboard().hook_count(), 0u);
    // No overlay was created either, so the configuration load comes before both the overlay and
    // the hook.
    EXPECT_TRUE(windows().popups_of_class(kOverlayClassName).empty());
}

TEST_F(Startup, ASignInLinkIsNeverASwitchAndAnyOtherFirstArgumentIs) {
    // An auth link as the first argument is passed over, and start-up goes on normally.
    desktop().process().set_arguments({"quillmate", "zelto://auth?token=abc"});
    start();
    EXPECT_EQ(keyboard().hook_count(), 1u) << "a link goes on to a normal start";
}

TEST_F(Startup, AFirstArgumentThatEndsTheProgramLeavesNothingStarted) {
    desktop().process().set_arguments({"quillmate", "--Debug", "--debug"});
    ::testing::internal::CaptureStderr();
    // "--Debug" is not "--debug": matching is case-sensitive, so the first argument is unknown and
    // start-up stops.
    auto result = start_up();
    std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.ok());
    // An ok result holding no value means the program ends without an error and without starting
    // anything.
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(debug_logging()) << "arguments after the first are never looked at";
    EXPECT_NE(errors.find("Unknown argument: --Debug"), std::string::npos);
    EXPECT_EQ(keyboard().hook_count(), 0u);
    // Nothing is written to the configuration folder, not even a debug log.
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "debug.log"));
}

TEST_F(Startup, DebugGoesOnToANormalStartWithItsDiagnostics) {
    // "--debug" as the first argument turns on diagnostics and still leads to a normal start.
    desktop().process().set_arguments({"quillmate", "--debug"});
    ::testing::internal::CaptureStderr();
    start();
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(debug_logging());
    EXPECT_EQ(keyboard().hook_count(), 1u);
    auto loading = errors.find("[STARTUP] Loading configuration...");
    auto loaded = errors.find("[STARTUP] Configuration loaded successfully");
    ASSERT_NE(loading, std::string::npos) << errors;
    // The loading line must come before the loaded line, so the diagnostics follow the real order
    // of the steps.
    EXPECT_GT(loaded, loading);
}

}  // namespace
}  // namespace qm
