// The keyboard engine end to end on the simulated desktop, and its search as plain functions.

#include <gtest/gtest.h>

#include <random>

#include "hook.h"
#include "support/engine_fixture.h"
#include "support/eventually.h"

namespace qm {
namespace {

using namespace platform;  // key codes
using qm::testing::eventually;
using qm::testing::key_of;

// start also warms the password cache, so the first typed key finds an answer ready. Tests that
// study lookup timing call start_engine alone.
class Engine : public qm::testing::EngineTest {
protected:
    void start() {
        start_engine();
        warm_password_cache();
    }
    std::size_t backspace_calls() {
        std::size_t count = 0;
        // Counts send calls rather than keys: a call is counted when its first input is a
        // backspace.
        for (const auto& call : keyboard().sent_inputs()) count += call.inputs.front().vk == kVkBack;
        return count;
    }
};

// The three trigger letters are erased with one backspace call each. Each of the 10 characters of
// "On my way!" is then sent in its own call, giving 3 + 10 calls. The space is the user's own key,
// passed on after the replacement.
TEST_F(Engine, TriggerThenSpaceIsReplacedAndTheSpaceFollows) {
    add_mapping("omw", "On my way!");
    start();
    type("omw");
    ASSERT_TRUE(pending_match());
    EXPECT_EQ(pending_match()->replacement, "On my way!");
    type(" ");
    EXPECT_EQ(text(), "On my way! ");
    EXPECT_EQ(typed_buffer(), "");
    EXPECT_FALSE(pending_match());
    EXPECT_EQ(backspace_calls(), 3u);
    EXPECT_EQ(keyboard().sent_inputs().size(), 3u + 10u);
}

TEST_F(Engine, TabAndEnterCommitToo) {
    add_mapping("omw", "On my way!");
    start();
    type("omw\t");
    type("omw\n");
    EXPECT_EQ(text(), "On my way!\tOn my way!\n");
}

// The text is cleared before each case. After "[" or "." the trigger starts a word and expands.
// After a letter or a digit it does not.
TEST_F(Engine, WhatStandsBeforeTheTriggerDecides) {
    add_mapping("omw", "On my way!");
    start();
    struct Case {
        const char* typed;
        const char* result;
    };
    // "(" is Shift+9, which the engine's fixed layout reads as the digit 9.
    for (const Case& c : {Case{"[omw ", "[On my way! "}, Case{"xomw ", "xomw "}, Case{"a.omw ", "a.On my way! "},
                          Case{"1omw ", "1omw "}, Case{"(omw ", "(omw "}}) {
        windows().set_text(app, "");
        type(c.typed);
        EXPECT_EQ(text(), c.result) << c.typed;
    }
}

// "esig" matches both triggers, and the longer one wins. After a space and ";", the buffer holds
// more than the trigger, so the walk decides. It also prefers "esig" to its suffix "sig". In
// "x;sig", only "sig" starts after punctuation.
TEST_F(Engine, LongestTriggerWinsThroughTheMapAndThroughTheWalk) {
    add_mapping("sig", "S");
    add_mapping("esig", "E");
    start();
    type("esig");
    EXPECT_EQ(pending_match()->trigger, "esig");  // the whole buffer: the map
    type(" ;esig");
    EXPECT_EQ(pending_match()->trigger, "esig");  // after punctuation: the walk, longest first
    type(" ");
    EXPECT_EQ(text(), "E ;E ");
    type("x;sig ");
    EXPECT_EQ(text(), "E ;E x;S ");
}

// "hi!" needs Shift+1, which the engine reads as "1", so it never matches. The accented letter has
// no key in the fixed layout. With Caps Lock on, the screen shows capitals while the engine sees
// lower case. Shift gives the engine real capitals.
TEST_F(Engine, TriggersTheLayoutCannotProduceNeverMatch) {
    add_mapping("hi!", "hello");
    add_mapping("caf\u00e9", "coffee");
    add_mapping("OMW", "ON MY WAY");
    start();
    type("hi! caf ");
    press(kVkCapital);
    type("omw ");  // upper case on screen, lower case to the engine
    EXPECT_EQ(text(), "hi! caf OMW ");
    press(kVkCapital);
    type("OMW ");
    EXPECT_EQ(text(), "hi! caf OMW ON MY WAY ");
}

// 201 bytes are trimmed to the last 150 (typed.substr(51) is 150 long). The next key is then
// appended, giving 151, not another cut.
TEST_F(Engine, TheBufferKeepsItsLast150BytesAt201) {
    start();
    std::string typed;
    for (int i = 0; i < 201; ++i) typed += static_cast<char>('a' + i % 26);
    type(typed);
    EXPECT_EQ(typed_buffer(), typed.substr(51));
    type("b");
    EXPECT_EQ(typed_buffer(), typed.substr(51) + "b");
}

TEST_F(Engine, KeysWithoutACharacterKeepThePendingMatch) {
    add_mapping("omw", "On my way!");
    start();
    type("omw");
    for (std::uint32_t vk : {kVkLeft, kVkRight, kVkUp, kVkF1, kVkLShift, kVkSeparator}) press(vk);
    ASSERT_TRUE(pending_match());
    EXPECT_EQ(typed_buffer(), "omw");
    type(" ");
    EXPECT_EQ(text(), "On my way! ");
}

// Each of Ctrl, Alt and Win with a letter empties the buffer and drops the match. Shift only
// changes the letter's case. Shift+Left later leaves a rebuilt match intact.
TEST_F(Engine, CtrlAltOrWinDropThePendingMatchAndShiftDoesNot) {
    add_mapping("omw", "On my way!");
    start();
    for (std::uint32_t modifier : {kVkLControl, kVkRControl, kVkLMenu, kVkLWin, kVkRWin}) {
        type("omw");
        ASSERT_TRUE(pending_match());
        press_with(modifier, key_of('c'));
        EXPECT_FALSE(pending_match()) << modifier;
        EXPECT_EQ(typed_buffer(), "") << modifier;
    }
    type("om");
    press_with(kVkLShift, key_of('w'));  // "omW" is no trigger, but Shift alone drops nothing
    EXPECT_EQ(typed_buffer(), "omW");
    press(kVkBack);
    type("w");
    press_with(kVkLShift, kVkLeft);
    ASSERT_TRUE(pending_match());
}

// Backspace removes the last typed byte. Escape drops the match but keeps "omw" in the buffer, so
// the following space expands nothing.
TEST_F(Engine, BackspaceAndEscape) {
    add_mapping("omw", "On my way!");
    start();
    type("omx");
    press(kVkBack);
    EXPECT_EQ(typed_buffer(), "om");
    type("w");
    press(kVkEscape);
    EXPECT_FALSE(pending_match());
    EXPECT_EQ(typed_buffer(), "omw");
    type(" ");
    EXPECT_EQ(text(), "omw ");
    press(kVkBack);
    press(kVkBack);
    EXPECT_EQ(typed_buffer(), "");
}

TEST_F(Engine, DisabledTracksNothing) {
    add_mapping("omw", "On my way!");
    start();
    // The flag is changed under the state's lock, as the hook reads it.
    hook_state_handle()->lock()->enabled = false;
    type("omw ");
    EXPECT_EQ(text(), "omw ");
    EXPECT_EQ(typed_buffer(), "");
    EXPECT_TRUE(keyboard().sent_inputs().empty());
}

class PasswordField : public Engine, public ::testing::WithParamInterface<bool> {
protected:
    // Either by the window's ES_PASSWORD style or by the accessibility answer alone.
    WindowHandle open_password_field() {
        // The parameter chooses how the field is recognised. With true, the window is opened with
        // the password style. With false, only the accessibility answer marks it.
        WindowHandle field = windows().open_app("Login", GetParam());
        if (!GetParam()) {
            sim::ElementAnswer answer;
            answer.is_password = true;
            desktop().accessibility().set_answer(field, answer);
        }
        warm_password_cache();
        return field;
    }
};

// Signing in is needed for the sensitive replacement to be decrypted. In the password field, "omw"
// is not previewed, while "pw" is, and it expands on the space.
TEST_P(PasswordField, OnlySensitiveMappingsExpand) {
    sign_in("alice");
    add_mapping("omw", "On my way!");
    add_sensitive_mapping("pw", "s3cret");
    start();
    app = open_password_field();
    type("omw");
    EXPECT_FALSE(pending_match()) << "not taken, so not previewed";
    type(" pw");
    ASSERT_TRUE(pending_match());
    EXPECT_TRUE(pending_match()->is_sensitive);
    type(" ");
    EXPECT_EQ(text(), "omw s3cret ");
}

// Moving into a password field drops the match found elsewhere. The key typed there is not
// recorded either, so the buffer stays empty.
TEST_P(PasswordField, AnOrdinaryPendingMatchFromElsewhereIsDroppedWithTheKey) {
    add_mapping("omw", "On my way!");
    start();
    type("omw");
    ASSERT_TRUE(pending_match());
    app = open_password_field();
    type("x");
    EXPECT_FALSE(pending_match());
    EXPECT_EQ(typed_buffer(), "") << "the key itself is not added";
    type(" ");
    EXPECT_EQ(text(), "x ");
}

INSTANTIATE_TEST_SUITE_P(ByStyleOrAccessibility, PasswordField, ::testing::Bool());

// The sensitive mapping belongs to another user than the one signed in. Decryption fails, one line
// is written to stderr, and the trigger stays as typed.
TEST_F(Engine, AnUndecryptableSensitiveMappingDoesNotExpand) {
    sign_in("alice");
    add_sensitive_mapping("pw", "s3cret", "bob");
    start();
    ::testing::internal::CaptureStderr();
    type("pw ");
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text(), "pw ");
    EXPECT_EQ(errors.rfind("Failed to decrypt sensitive mapping: ", 0), 0u) << errors;
}

// The poisoned store fails once while matching the typed trigger and once in the reload. Each
// failure writes one line. The lookup keeps its single earlier trigger.
TEST_F(Engine, StoreFailuresPreventTheMatchOnly) {
    add_mapping("omw", "On my way!");
    start();
    hook_state_handle()->lock()->database.poison_for_tests();
    ::testing::internal::CaptureStderr();
    type("omw ");
    reload_trigger_lookup();
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text(), "omw ");
    EXPECT_EQ(errors,
              "Failed to acquire database lock: poisoned lock: another task failed inside\n"
              "Failed to acquire database lock: poisoned lock: another task failed inside\n");
    EXPECT_EQ(hook_state_handle()->lock()->lookup.sorted_triggers.size(), 1u) << "the tables stay as they were";
}

// A mapping added after start is unknown until reload_trigger_lookup rebuilds the tables. The
// empty trigger never enters the exact map.
TEST_F(Engine, TheLookupFollowsTheStoreOnlyAtARebuild) {
    add_mapping("omw", "On my way!");
    add_mapping("", "never");
    start();
    add_mapping("brb", "Be right back");
    type("brb ");
    EXPECT_EQ(text(), "brb ");
    reload_trigger_lookup();
    type("brb ");
    EXPECT_EQ(text(), "brb Be right back ");
    EXPECT_EQ(hook_state_handle()->lock()->lookup.exact_map.count(""), 0u);
}

TEST_F(Engine, TheHookPassesEveryEventOn) {
    int below = 0;
    HookHandle lower = kNoHook;
    // This hook is installed before the engine starts, so it sits below the engine's hook and sees
    // what the engine passes on.
    ASSERT_EQ(keyboard().install_hook(
                  [&](int code, std::uint32_t message, const KeyEvent& event) {
                      ++below;
                      return keyboard().call_next_hook(kNoHook, code, message, event);
                  },
                  lower),
              kStatusSuccess);
    add_mapping("omw", "On my way!");
    start();
    type("omw ");
    // The 4 typed keys give 8 events, with down and up for each. The 3 backspaces and 10
    // characters give 2 × 13 more.
    EXPECT_EQ(below, 8 + 2 * (3 + 10)) << "every key and every synthesised event reaches the next hook";
    // A hook code other than 0 must be passed on untouched; the engine returns 0 and records
    // nothing.
    EXPECT_EQ(keyboard_hook_proc(-1, kWmKeyDown, KeyEvent{key_of('o')}), 0);
    EXPECT_EQ(typed_buffer(), "") << "a code other than 0 is not looked at";
}

// ---- The password-field test's timing ----

TEST_F(Engine, AnAnswerAtMostTwoSecondsOldIsUsedWithoutARequest) {
    // At exactly two seconds, the cached answer is still fresh, so the key-down asks nothing. One
    // nanosecond later it is stale, and the key-down sends its own request.
    add_mapping("omw", "On my way!");
    start();
    auto& accessibility = desktop().accessibility();
    auto requests_served = [&] {
        // A request of our own, answered after every earlier one, tells how many were served.
        EXPECT_TRUE(request_password_lookup(0x1234, std::chrono::seconds(10))->has_value());
        return accessibility.focused_element_calls() - 1;
    };
    std::size_t before = requests_served();
    manual_clock().advance(std::chrono::seconds(2));
    type("o");
    EXPECT_EQ(requests_served(), before + 1) << "only our own request";
    manual_clock().advance(std::chrono::nanoseconds(1));
    type("m");
    EXPECT_EQ(requests_served(), before + 3) << "the key-down asked";
}

// The held answer never arrives in time, so each key-down gives up after 10 ms and treats the
// field as ordinary. Once released, the answer is cached under the caret's key, and the space then
// reads it as a password field.
TEST_F(Engine, ALateAnswerCountsAsNoPasswordFieldAndServesTheNextKey) {
    add_mapping("omw", "On my way!");
    start_engine();
    sim::ElementAnswer held;
    held.is_password = true;
    held.held = true;
    desktop().accessibility().set_answer(app, held);
    type("omw");
    ASSERT_TRUE(pending_match()) << "each key-down waited 10 ms and went on";
    desktop().accessibility().release(app);
    auto key = windows().gui_thread_info(0)->caret;
    EXPECT_TRUE(eventually([&] { return password_field_cache().lock().value()->count(key) == 1; }));
    type(" ");
    EXPECT_EQ(text(), "omw ") << "the fresh answer says password field: the ordinary match is dropped";
}

// An answer 300 ms late cannot decide this key-down. The key still waited at least 10 ms before
// going on as a non-password field.
TEST_F(Engine, AKeyDownWaitsTenMillisecondsForThePasswordAnswerAndNoLonger) {
    add_mapping("o", "Oh");
    start_engine();
    sim::ElementAnswer late;
    late.is_password = true;
    // Thirty times the wait: only a far longer wait would let it decide this key-down.
    late.latency = std::chrono::milliseconds(300);
    desktop().accessibility().set_answer(app, late);
    auto begin = std::chrono::steady_clock::now();
    type("o");
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(10)) << "the key-down waited for the answer";
    EXPECT_TRUE(pending_match()) << "the answer came too late to count";
}

// At start, the cache records a password field. Three seconds later the entry is stale and the
// fresh answer is held back, so the old entry decides and nothing expands. The held answer is
// released at the end.
TEST_F(Engine, ALateAnswerFallsBackToAnOldEntry) {
    add_mapping("omw", "On my way!");
    sim::ElementAnswer answer;
    answer.is_password = true;
    desktop().accessibility().set_answer(app, answer);
    start();  // leaves "password field" in the cache
    manual_clock().advance(std::chrono::seconds(3));
    answer.held = true;
    desktop().accessibility().set_answer(app, answer);
    type("omw ");
    EXPECT_EQ(text(), "omw ");
    EXPECT_FALSE(pending_match());
    desktop().accessibility().release(app);
}

// Accessibility fails to start on the detection thread, which closes its channel. The wait lasts
// until a lookup fails outright, and output from that wait is discarded. Each later key-down then
// writes one line: 4 typed keys, 3 backspaces and 10 characters. After the third typed key, the
// preview's caret request adds its own line.
TEST_F(Engine, AThreadWhoseComStartFailedMakesEveryKeyDownWriteItsLine) {
    add_mapping("omw", "On my way!");
    desktop().accessibility().fail(sim::AccessibilityCall::InitializeThread, kHresultFail);
    start_engine();
    ::testing::internal::CaptureStderr();
    ensure_password_detection();
    ASSERT_TRUE(eventually([] { return !request_password_lookup(0x1, std::chrono::milliseconds(0)).ok(); }));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    type("omw ");
    std::string errors = ::testing::internal::GetCapturedStderr();
    std::string line = "[password_detection] Failed to send lookup request: sending on a closed channel\n";
    std::string expected;
    for (int i = 0; i < 4 + 3 + 10; ++i) {  // typed and synthesised key-downs
        expected += line;
        if (i == 2) expected += "[password_detection] Failed to send caret request: sending on a closed channel\n";
    }
    EXPECT_EQ(errors, expected) << "the preview's caret search asks too, after the match";
    EXPECT_EQ(text(), "On my way! ") << "no field counts as a password field";
}

// ---- The search as plain functions ----

StoredMapping mapping_of(std::string trigger, std::string replacement = "r") {
    // Only the trigger and the plaintext replacement are set. Every other field keeps
    // StoredMapping's default.
    StoredMapping m;
    m.trigger = std::move(trigger);
    m.replacement_plaintext = std::move(replacement);
    return m;
}

// The empty trigger is left out. Both "ab" entries are kept, giving 4 triggers ordered longest
// first, so "cab" leads. A trigger must follow the start, white space or punctuation, not a
// letter. After ";", "b" is found on its own.
TEST(TriggerSearch, DuplicatesAndTheWordStart) {
    TriggerLookup lookup;
    fill_trigger_lookup(lookup, {mapping_of("ab", "first"), mapping_of("b"), mapping_of("ab", "second"),
                                 mapping_of("cab"), mapping_of("")});
    EXPECT_EQ(lookup.sorted_triggers.size(), 4u);
    EXPECT_EQ(lookup.sorted_triggers[0].first, "cab");
    EXPECT_EQ(*find_trigger(lookup, "ab")->replacement_plaintext, "second");  // the map keeps the later one
    EXPECT_EQ(*find_walk_match(lookup, "ab")->replacement_plaintext, "first");   // the walk finds the earlier
    EXPECT_EQ(*find_trigger(lookup, " ab")->replacement_plaintext, "first");
    EXPECT_EQ(find_trigger(lookup, "xab"), nullptr) << "a letter before: no trigger starts a word";
    EXPECT_EQ(find_trigger(lookup, "xcab"), nullptr);
    ASSERT_NE(find_trigger(lookup, "ab;b"), nullptr);
    EXPECT_EQ(find_trigger(lookup, "ab;b")->trigger, "b");
    ASSERT_NE(find_trigger(lookup, "\xc2\xa0" "ab"), nullptr) << "Unicode white space counts";
}

// Longer triggers could never match, and would cost the rebuild time and memory by their length.
TEST(TriggerSearch, TriggersLongerThanTheTypedBufferAreLeftOut) {
    // A trigger exactly kTypedBufferMaxBytes long is kept. The one a byte longer, and the very
    // long one, are dropped. walk_index.lengths holds each kept length, longest first.
    const std::string longest(kTypedBufferMaxBytes, 'a');
    TriggerLookup lookup;
    fill_trigger_lookup(lookup, {mapping_of(longest, "fits"), mapping_of(std::string(kTypedBufferMaxBytes + 1, 'b')),
                                 mapping_of(std::string(1 << 20, 'c')), mapping_of("ab")});
    EXPECT_EQ(lookup.sorted_triggers.size(), 2u);
    EXPECT_EQ(lookup.exact_map.size(), 2u);
    EXPECT_EQ(lookup.walk_index.lengths, (std::vector<std::size_t>{kTypedBufferMaxBytes, 2}));
    ASSERT_NE(find_trigger(lookup, longest), nullptr);
    EXPECT_EQ(*find_trigger(lookup, longest)->replacement_plaintext, "fits");
}

TEST_F(Engine, ATriggerAsLongAsTheBufferHoldsStillExpands) {
    std::string trigger;
    for (std::size_t i = 0; i < kTypedBufferMaxBytes; ++i) trigger += static_cast<char>('a' + i % 26);
    add_mapping(trigger, "long");
    start();
    type(trigger + " ");
    EXPECT_EQ(text(), "long ");
}

// A small alphabet of letters, a digit, a space and punctuation makes word boundaries frequent.
// Texts are never empty, though a table may have no mappings. The fixed seed makes every run draw
// the same 200 tables of 200 probes each.
TEST(TriggerSearch, TheIndexFindsWhatTheWalkFindsOnRandomTables) {
    std::mt19937 random(20240611);
    const std::string alphabet = "ab1 ;.";
    auto random_text = [&](std::size_t max_length) {
        std::string text(1 + random() % max_length, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (int table = 0; table < 200; ++table) {
        std::vector<StoredMapping> mappings;
        std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) mappings.push_back(mapping_of(random_text(6), std::to_string(i)));
        TriggerLookup lookup;
        fill_trigger_lookup(lookup, mappings);
        for (int probe = 0; probe < 200; ++probe) {
            std::string buffer = random_text(12);
            EXPECT_EQ(find_walk_match(lookup, buffer), find_walk_match_linear(lookup, buffer)) << buffer;
        }
    }
}

// The fixed layout maps letters, row and numpad digits, OEM7 and Return to characters. The keys
// listed last map to none. Space, letters and non-ASCII characters are not ASCII punctuation.
TEST(TriggerSearch, FixedLayout) {
    EXPECT_EQ(vk_to_char(key_of('q')), 'q');
    EXPECT_EQ(vk_to_char(kVk0 + 7), '7');
    EXPECT_EQ(vk_to_char(kVkNumpad0 + 3), '3');
    EXPECT_EQ(vk_to_char(kVkOem7), '\'');
    EXPECT_EQ(vk_to_char(kVkReturn), '\n');
    for (std::uint32_t none : {kVkSeparator, kVkOem3, kVkLeft, kVkPacket, kVkF1}) EXPECT_FALSE(vk_to_char(none));
    EXPECT_TRUE(is_ascii_punctuation_char(U'!'));
    EXPECT_TRUE(is_ascii_punctuation_char(U'~'));
    EXPECT_FALSE(is_ascii_punctuation_char(U'a'));
    EXPECT_FALSE(is_ascii_punctuation_char(U' '));
    EXPECT_FALSE(is_ascii_punctuation_char(U'\u00bf'));
}

// Shift gives capitals and shifted punctuation such as '"' and '?', but Shift+1 still reads as the
// digit.
TEST_F(Engine, ShiftGivesTheShiftedLayoutButNotForDigits) {
    start();
    type("A!\"?");  // the US layout's Shift+1 is "!", which the engine sees as "1"
    EXPECT_EQ(typed_buffer(), "A1\"?");
}

}  // namespace
}  // namespace qm
