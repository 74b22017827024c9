// Rich-text reduction and typing a replacement into the simulated desktop.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"
#include "rtf_parser.h"
#include "support/clock.h"

namespace qm {
namespace {

using platform::KeyInput;
namespace vk = platform;

TEST(RtfToPlainText, ReducesTheSubset) {
    struct Case {
        const char* rtf;
        const char* plain;
    };
    const Case cases[] = {
        {R"({\rtf1 Hello\par World})", "Hello\nWorld"},
        {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}{\colortbl;\red0;}\f0\fs24 Hi})", "Hi"},
        {R"({\rtf1 caf\'e9})", "caf\u00e9"},
        {R"({\rtf1 \{x\}\\\-\_})", "{x}\\-_"},
        {R"({\rtf1 price \u8364? 5})", "price ? 5"},
        {R"({\rtf1 a\emdash b\endash c\bullet\ldblquote q\rdblquote\lquote r\rquote\tab t\line l})",
         "a\u2014b\u2013c\u2022\"q\"'r'\tt\nl"},
        {R"({\rtf1 a  \par b)" "\t}", "a\nb"},
        {R"({\rtf1 a\Par b})", "ab"},
        {R"({\rtf1 x\'zzy\~z})", "xyz"},
        {R"({\rtf1 x\'e)", "x"},
        {"{\\rtf1 a\x01" "b\x7f}", "ab"},
        {R"({\rtf1 a\par})", "a"},
        {R"({\rtf1 a\par\par b})", "a\n\nb"},
        {R"({\rtf1 {\i x\par}y})", "\ny"},
        {"{\\rtf1 \\a\u00e9 b}", "b"},
        {R"({\rtf1 \par-12 x\par12 y})", "\nx\ny"},
        {"{\\rtf1 line one\r\n\\par two}", "line one\n\ntwo"},  // literal breaks count too
        {R"({\rtf1 \pard\plain})", ""},
    };
    // A failing case prints its RTF source, so the row at fault can be found.
    for (const auto& c : cases) EXPECT_EQ(rtf_to_plain_text(c.rtf), c.plain) << c.rtf;
}

// Only spaces, newlines, tabs and the no-break space U+00A0 may come before the {\rtf header, and
// {\rtx is not a header.
TEST(RtfToPlainText, DetectsRichTextAfterLeadingWhiteSpaceOnly) {
    EXPECT_TRUE(is_rtf_text("{\\rtf1 x}"));
    EXPECT_TRUE(is_rtf_text(" \n\t\u00a0{\\rtf1 x}"));
    EXPECT_FALSE(is_rtf_text("see {\\rtf1 x}"));
    EXPECT_FALSE(is_rtf_text("{\\rtx}"));
}

// Every test runs on a manual clock in a Notes window opened for it, so typing delays move the
// manual clock and the text lands in that window.
class Typing : public ::testing::Test {
protected:
    void SetUp() override {
        set_clock(manual);
        app = desktop().windows().open_app("Notes");
    }

    static platform::sim::SimDesktop& desktop() { return platform::sim::desktop(); }
    std::string text() { return desktop().windows().text(app); }
    std::vector<platform::sim::SentInput> sent() { return desktop().keyboard().sent_inputs(); }
    // Types and returns what went to standard error.
    std::string type(std::string trigger, std::string replacement) {
        ::testing::internal::CaptureStderr();
        type_replacement(trigger, std::move(replacement));
        return ::testing::internal::GetCapturedStderr();
    }

    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    platform::WindowHandle app = platform::kNoWindow;
};

TEST_F(Typing, ErasesTheTriggerThenTypesEachCharacterAsUnicodeInput) {
    desktop().windows().set_text(app, "so omw");
    auto start = manual->mono_now();
    // Empty standard error means the replacement went through.
    EXPECT_EQ(type("omw", "On my way!"), "");
    EXPECT_EQ(text(), "so On my way!");
    // The whole replacement moves the manual clock forward by exactly 70 ms.
    EXPECT_EQ(manual->mono_now() - start, std::chrono::milliseconds(70));
    auto calls = sent();
    // One call per erased character and one per typed character: 3 for omw and 10 for On my way!.
    ASSERT_EQ(calls.size(), 3u + 10u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(calls[i].inputs, (std::vector<KeyInput>{{vk::kVkBack, 0, 0}, {vk::kVkBack, 0, vk::kKeyEventKeyUp}}));
    EXPECT_EQ(calls[3].inputs, (std::vector<KeyInput>{{0, 'O', vk::kKeyEventUnicode},
                                                      {0, 'O', vk::kKeyEventUnicode | vk::kKeyEventKeyUp}}));
}

TEST_F(Typing, LineBreaksBecomeShiftEnter) {
    const std::vector<KeyInput> shift_enter{{vk::kVkShift, 0, 0},
                                            {vk::kVkReturn, 0, 0},
                                            {vk::kVkReturn, 0, vk::kKeyEventKeyUp},
                                            {vk::kVkShift, 0, vk::kKeyEventKeyUp}};
    struct Case {
        const char* replacement;
        std::size_t breaks;
        const char* typed;
    };
    // \r\n and \n\r each turn into one break while a lone \r or \n counts on its own, so a\rb\n
    // gives two breaks.
    for (const Case& c : {Case{"one\r\ntwo", 1, "one\ntwo"}, Case{"one\n\ntwo", 2, "one\n\ntwo"},
                          Case{"one\n\rtwo", 1, "one\ntwo"}, Case{"a\rb\n", 2, "a\nb\n"}}) {
        desktop().windows().set_text(app, "x");
        desktop().keyboard().clear_sent_inputs();
        type("x", c.replacement);
        EXPECT_EQ(text(), c.typed) << c.replacement;
        std::size_t breaks = 0;
        // Counts the calls whose inputs are exactly the four-step Shift+Enter sequence.
        for (const auto& call : sent()) breaks += call.inputs == shift_enter;
        EXPECT_EQ(breaks, c.breaks) << c.replacement;
    }
}

TEST_F(Typing, RichTextIsReducedAndOtherTextTypedAsItStands) {
    desktop().windows().set_text(app, "sig");
    // Rich text is still recognised after leading spaces, which are typed as they stand before the
    // reduced text.
    type("sig", "  {\\rtf1 Best,\\par Ann}");
    EXPECT_EQ(text(), "  Best,\nAnn");
    desktop().windows().set_text(app, "raw");
    // An RTF header after other text leaves the replacement as plain text.
    type("raw", "x {\\rtf1 y}");
    EXPECT_EQ(text(), "x {\\rtf1 y}");
    desktop().windows().set_text(app, "e");
    desktop().keyboard().clear_sent_inputs();
    // The replacement reduces to nothing, so only the one backspace for e is sent.
    type("e", "{\\rtf1 {\\fonttbl x}}");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(sent().size(), 1u) << "only the Backspace";
}

TEST_F(Typing, AnEmojiArrivesWholeAsTwoCodeUnits) {
    desktop().windows().set_text(app, "smile");
    // smile takes 5 backspaces, then 3 calls follow: one for each of the emoji's two UTF-16 code
    // units, then one for !.
    type("smile", "\U0001F600!");
    EXPECT_EQ(text(), "\U0001F600!");
    auto calls = sent();
    ASSERT_EQ(calls.size(), 5u + 3u);
    EXPECT_EQ(calls[5].inputs[0].scan, 0xD83D);
    EXPECT_EQ(calls[6].inputs[0].scan, 0xDE00);
}

TEST_F(Typing, LimitsOfTextAndTrigger) {
    std::string ten_thousand;
    // 10,000 characters but 15,000 bytes, since é takes two bytes in UTF-8; the limit counts
    // characters.
    for (int i = 0; i < 10'000; ++i) ten_thousand += i % 2 ? "\u00e9" : "a";  // characters, not bytes
    desktop().windows().set_text(app, "t");
    EXPECT_EQ(type("t", ten_thousand), "");
    EXPECT_EQ(text(), ten_thousand);

    desktop().windows().set_text(app, "t");
    desktop().keyboard().clear_sent_inputs();
    // One character over the limit is refused before anything is sent, backspaces included.
    EXPECT_EQ(type("t", ten_thousand + "b"), "Warning: Replacement text too long: 10001 chars\n");
    EXPECT_TRUE(sent().empty());

    std::string trigger(1'000, 'k');
    desktop().windows().set_text(app, trigger);
    // A 1,000-character trigger, erased with 1,000 backspaces, is still accepted.
    EXPECT_EQ(type(trigger, "ok"), "");
    EXPECT_EQ(text(), "ok");

    desktop().keyboard().clear_sent_inputs();
    // A 1,001-character trigger fails before any input is sent.
    EXPECT_EQ(type(trigger + "k", "no"), "Error sending backspaces: Too many backspaces requested: 1001\n");
    EXPECT_TRUE(sent().empty());

    // An empty trigger is refused and nothing is sent.
    EXPECT_EQ(type("", "x"), "Warning: Attempted replacement with empty trigger\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Typing, AFailedInputStopsWhereItFailed) {
    struct Case {
        std::size_t calls_allowed;
        const char* replacement;
        const char* message;
        const char* typed;
    };
    // calls_allowed counts the send calls that succeed before failures begin. For example, with 2
    // + 2: two backspaces erase om, a and b are typed, c fails, and ab is left.
    const Case cases[] = {
        {1, "abc", "Error sending backspaces: Failed to send backspace input\n", "o"},
        {2 + 2, "abc", "Error sending replacement text: Failed to send character input: 'c'\n", "ab"},
        {2 + 1, "a\nb", "Error sending replacement text: Failed to send line break: Failed to send Shift+Enter for "
                        "line break\n", "a"},
        {2 + 1, "a\U0001F600", "Error sending replacement text: Failed to send character input: '\U0001F600'\n", "a"},
    };
    for (const auto& c : cases) {
        desktop().windows().set_text(app, "om");
        desktop().keyboard().fail_send_input_after(c.calls_allowed);
        EXPECT_EQ(type("om", c.replacement), c.message);
        EXPECT_EQ(text(), c.typed) << c.replacement;
        // Sets the failure point far away again, so later cases and tests are not affected.
        desktop().keyboard().fail_send_input_after(1'000'000);
    }
}

}  // namespace
}  // namespace qm
