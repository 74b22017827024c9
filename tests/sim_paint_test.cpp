/*
 * Pins the simulated painting layer: the fixed text metrics for each font height, and how
 * layout_text wraps lines under the word-break and edit-control flags. It also checks that
 * RecordingSurface records each drawing call together with the pen and brush current at the time.
 */
#include <gtest/gtest.h>

#include "platform/sim/paint.h"
#include "support/utf.h"

namespace qm::platform::sim {
namespace {

// Every test in this file uses one face and weight and varies only the height, which it passes as
// a negative value.
Font font(int height) { return Font{height, 400, true, "Segoe UI Variable"}; }

TEST(SimPaint, MetricsArePinned) {
    EXPECT_EQ(text_metrics(font(-12)).char_width, 7);
    EXPECT_EQ(text_metrics(font(-12)).line_height, 16);
    EXPECT_EQ(text_metrics(font(-13)).char_width, 8);
    EXPECT_EQ(text_metrics(font(-13)).line_height, 17);
}

TEST(SimPaint, WrappingTable) {
    struct Case { const char* text; int width; std::uint32_t flags; std::vector<const char*> lines; };
    // At height -12 a character is 7 px wide, so a width of 35 fits five characters. With word
    // breaking only, a single long word stays whole; adding the edit-control flag splits it at
    // five. Without the word-break flag, nothing wraps. Empty text still gives one empty line.
    const Case cases[] = {
        {"On my way!", 700, kDtWordBreak, {"On my way!"}},
        {"On my way!", 35, kDtWordBreak, {"On my", "way!"}},
        {"a\r\nb\nc", 700, kDtWordBreak, {"a", "b", "c"}},
        {"abcdefghij", 35, kDtWordBreak, {"abcdefghij"}},
        {"abcdefghij", 35, kDtWordBreak | kDtEditControl, {"abcde", "fghij"}},
        {"one two", 14, 0, {"one two"}},
        {"", 100, kDtWordBreak, {""}},
    };
    for (const auto& c : cases) {
        auto layout = layout_text(utf8_to_utf16(c.text), font(-12), c.width, c.flags);
        std::vector<std::string> got;
        for (const auto& l : layout.lines) got.push_back(*utf16_to_utf8(l));
        std::vector<std::string> want(c.lines.begin(), c.lines.end());
        EXPECT_EQ(got, want) << c.text << " @" << c.width;
        // Height is the line count times the 16 px line height.
        EXPECT_EQ(layout.height, static_cast<int>(want.size()) * 16);
    }
}

TEST(SimPaint, RecordsCallsWithStateAndMeasures) {
    RecordingSurface s;
    s.set_pen(Pen{1, 0xD0D0D0});
    s.set_brush(0xF3F3F3);
    EXPECT_TRUE(s.round_rect(Rect{0, 0, 100, 40}, 12, 12));
    s.set_font(font(-12));
    Rect r{36, 8, 71, 1000};
    // The measured width is 35 px, which gives two lines, "On my" and "way!". So the call returns
    // 32, moves the bottom to 8 + 32 and the right to 36 + 5 * 7 for the wider line.
    EXPECT_EQ(s.draw_text(u"On my way!", r, kDtCalcRect | kDtWordBreak), 32);
    EXPECT_EQ(r.bottom, 40);
    EXPECT_EQ(r.right, 36 + 5 * 7);
    ASSERT_TRUE(s.move_to({328, 14}));
    ASSERT_TRUE(s.line_to({336, 22}));
    // Only the three drawing calls are recorded, with move_to and line_to forming one LineCall.
    // Setting the pen, brush or font records nothing.
    ASSERT_EQ(s.calls().size(), 3u);
    const auto& rr = std::get<RoundRectCall>(s.calls()[0]);
    EXPECT_EQ(rr.pen.colour, 0xD0D0D0u);
    EXPECT_EQ(*rr.brush, 0xF3F3F3u);
    EXPECT_TRUE(std::get<TextCall>(s.calls()[1]).measure_only);
    EXPECT_EQ(std::get<LineCall>(s.calls()[2]).from, (Point{328, 14}));
    s.fail_kind(0);
    // After fail_kind(0), fill_rect reports failure.
    EXPECT_FALSE(s.fill_rect(Rect{}, 0));
}

}  // namespace
}  // namespace qm::platform::sim
