// The password-detection thread against the simulated accessibility answers.

#include <gtest/gtest.h>

#include <memory>

#include "password_detection.h"
#include "platform/sim/desktop.h"
#include "support/clock.h"
#include "support/eventually.h"

namespace qm {
namespace {

using platform::Rect;
using platform::WindowHandle;
using qm::testing::eventually;

constexpr auto kPatient = std::chrono::seconds(10);  // for answers that are not held

platform::sim::SimDesktop& desktop() { return platform::sim::desktop(); }

// Copies the entry for a key out of the shared password cache under its lock, or gives nullopt
// when there is none.
std::optional<PasswordFieldEntry> cached(WindowHandle key) {
    auto cache = password_field_cache().lock();
    auto it = (*cache)->find(key);
    if (it == (*cache)->end()) return std::nullopt;
    return it->second;
}

// Copies the shared caret cache under its lock.
CaretCache cached_caret() { return **caret_cache().lock(); }

class PasswordDetection : public ::testing::Test {
protected:
    // The manual clock makes cache timestamps exact and comparable.
    void SetUp() override { set_clock(manual); }
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
};

TEST_F(PasswordDetection, LookupAnswersTheFocusedElementAndFillsTheCache) {
    // The login app's focused element is reported as a password field, so the first lookup answers
    // true.
    WindowHandle login = desktop().windows().open_app("Login", true);
    auto answer = request_password_lookup(0x77, kPatient);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, std::optional<bool>(true));
    auto entry = cached(0x77);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->is_password);
    EXPECT_EQ(entry->at, manual->mono_now());

    platform::sim::ElementAnswer plain;
    plain.is_password = false;
    desktop().accessibility().set_answer(login, plain);
    manual->advance(std::chrono::seconds(1));
    EXPECT_EQ(*request_password_lookup(0x77, kPatient), std::optional<bool>(false));
    EXPECT_EQ(cached(0x77)->at, manual->mono_now()) << "entries are replaced";

    // A failed password query gives false, not an error.
    plain.password_failure = platform::kHresultFail;
    desktop().accessibility().set_answer(login, plain);
    EXPECT_EQ(*request_password_lookup(0x78, kPatient), std::optional<bool>(false));

    // When the focused element cannot be had, the failure is logged and false is still answered
    // and cached.
    desktop().accessibility().fail(platform::sim::AccessibilityCall::FocusedElement,
                                   platform::kHresultElementNotAvailable);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(*request_password_lookup(0x79, kPatient), std::optional<bool>(false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[password_detection] GetFocusedElement failed: HRESULT(0x80040201)\n");
    EXPECT_FALSE(cached(0x79)->is_password);
}

TEST_F(PasswordDetection, AHeldAnswerTimesOutAndFillsTheCacheLater) {
    WindowHandle login = desktop().windows().open_app("Login", true);
    platform::sim::ElementAnswer held;
    held.held = true;
    desktop().accessibility().set_answer(login, held);
    // The short default wait ends before the held answer, so the request returns ok with no value
    // and caches nothing. The thread still finishes the lookup once the answer is released.
    auto answer = request_password_lookup(0x42);  // the hook's 10 ms
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer->has_value());
    EXPECT_FALSE(cached(0x42));
    desktop().accessibility().release(login);
    EXPECT_TRUE(eventually([] { return cached(0x42).has_value(); }));
    EXPECT_TRUE(cached(0x42)->is_password);
}

TEST_F(PasswordDetection, CaretIsTheCaretRectangleElseTheElementsCorner) {
    auto& windows = desktop().windows();
    WindowHandle app = windows.open_app("Notes");
    WindowHandle control = windows.text_control_of(app);
    auto origin = *windows.client_to_screen(control, {0, 0});

    // The simulated control puts its caret 4 px right and 4 px down from its client origin. The
    // result is also cached with the current time.
    auto position = request_caret_position(kPatient);
    ASSERT_TRUE(position.ok() && position->has_value());
    EXPECT_EQ(**position, (CaretPosition{origin.x + 4.0, origin.y + 4.0}));
    ASSERT_TRUE(cached_caret());
    EXPECT_EQ(cached_caret()->x, origin.x + 4.0);
    EXPECT_EQ(cached_caret()->at, manual->mono_now());

    struct Case {
        bool has_caret_range;
        std::vector<double> rectangles;
        bool caret_fails;
        std::optional<CaretPosition> expected;
    };
    // A caret rectangle needs at least four numbers, of which the first two are used. In every
    // other case here the position falls back to the top-left corner of the element's bounds,
    // (300, 400).
    const Case cases[] = {
        {true, {10.5, 20.25, 1, 16}, false, CaretPosition{10.5, 20.25}},
        {false, {}, false, CaretPosition{300, 400}},                  // no text pattern
        {true, {}, false, CaretPosition{300, 400}},                   // a caret range without rectangles
        {true, {1, 2, 3}, false, CaretPosition{300, 400}},            // fewer than four numbers
        {true, {1, 2, 3, 4}, true, CaretPosition{300, 400}},          // a failed call
    };
    for (const auto& c : cases) {
        platform::sim::ElementAnswer answer;
        answer.has_caret_range = c.has_caret_range;
        answer.caret_rectangles = c.rectangles;
        if (c.caret_fails) answer.caret_failure = platform::kHresultFail;
        answer.bounding_rectangle = Rect{300, 400, 500, 600};
        desktop().accessibility().set_answer(app, answer);
        EXPECT_EQ(**request_caret_position(kPatient), c.expected);
    }

    platform::sim::ElementAnswer nothing;
    nothing.has_caret_range = false;
    nothing.bounding_failure = platform::kHresultFail;
    desktop().accessibility().set_answer(app, nothing);
    // With neither a caret nor bounds, the request succeeds and holds an empty position.
    auto none = request_caret_position(kPatient);
    ASSERT_TRUE(none->has_value());
    EXPECT_FALSE(none->value().has_value());
    // The empty answer also clears the caret cache.
    EXPECT_FALSE(cached_caret()) << "no position forgets the old one";
}

TEST_F(PasswordDetection, ACaretRequestWaitsTwentyMilliseconds) {
    WindowHandle app = desktop().windows().open_app("Notes");
    platform::sim::ElementAnswer held;
    held.held = true;
    desktop().accessibility().set_answer(app, held);
    auto before = std::chrono::steady_clock::now();
    // By default the request waits kCaretWait for an answer and then returns no value, while the
    // thread later fills the cache.
    auto position = request_caret_position();
    EXPECT_GE(std::chrono::steady_clock::now() - before, kCaretWait);
    ASSERT_TRUE(position.ok());
    EXPECT_FALSE(position->has_value());
    desktop().accessibility().release(app);
    EXPECT_TRUE(eventually([] { return cached_caret().has_value(); }));
}

TEST_F(PasswordDetection, AThreadWhoseSetUpFailedMakesEverySendFail) {
    desktop().accessibility().fail(platform::sim::AccessibilityCall::InitializeThread, platform::kHresultFail);
    ::testing::internal::CaptureStderr();
    // A failed thread setup is logged and the thread ends, closing its channel. The wait allows
    // for the thread starting asynchronously.
    ensure_password_detection();
    EXPECT_TRUE(eventually([] { return !request_password_lookup(0x1, std::chrono::milliseconds(0)).ok(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[password_detection] CoInitializeEx failed: HRESULT(0x80004005)\n");
    // After that every request, lookup or caret, fails with the closed-channel error.
    EXPECT_EQ(request_caret_position().error().message(), "sending on a closed channel");
    EXPECT_EQ(request_password_lookup(0x1).error().message(), "sending on a closed channel");
}

TEST_F(PasswordDetection, AFailedAutomationClientEndsTheThreadToo) {
    // A failure to create the automation client also ends the thread, and later requests fail the
    // same way.
    desktop().accessibility().fail(platform::sim::AccessibilityCall::CreateAutomation, platform::kHresultNoInterface);
    ::testing::internal::CaptureStderr();
    ensure_password_detection();
    EXPECT_TRUE(eventually([] { return !request_password_lookup(0x1, std::chrono::milliseconds(0)).ok(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[password_detection] CoCreateInstance(CUIAutomation) failed: HRESULT(0x80004002)\n");
}

TEST_F(PasswordDetection, LastCaretAndShutdown) {
    // With no window the point is returned but not stored. With a window it is stored with the
    // clock's time.
    EXPECT_EQ(store_last_caret(platform::kNoWindow, 5, 6), (platform::Point{5, 6}));
    EXPECT_FALSE(**last_caret().lock());
    store_last_caret(0x9, 7, 8);
    auto last = **last_caret().lock();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->window, 0x9u);
    EXPECT_EQ(last->y, 8);
    EXPECT_EQ(last->at, manual->mono_now());

    shutdown_password_detection();  // never started: nothing to stop
    desktop().windows().open_app("Notes");
    ASSERT_TRUE(request_password_lookup(0x5, kPatient)->has_value());
    ASSERT_TRUE(request_caret_position(kPatient)->has_value());
    // Shutdown clears both caches and closes the channel, so later lookups fail.
    shutdown_password_detection();
    EXPECT_FALSE(cached(0x5));
    EXPECT_FALSE(cached_caret());
    EXPECT_TRUE(eventually([] { return !request_password_lookup(0x5, std::chrono::milliseconds(0)).ok(); }));
}

}  // namespace
}  // namespace qm
