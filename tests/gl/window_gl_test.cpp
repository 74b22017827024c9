// Real windows: GLFW and OpenGL under a display (scripts/test.sh starts Xvfb for these).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "gui/automation.h"
#include "gui/widgets.h"
#include "gui/window.h"
#include "platform/sim/desktop.h"
#include "support/gui_session.h"

namespace qm {
namespace {

using testing::WindowSession;

// Only a DISPLAY that is set and non-empty counts as a display; an empty value is treated like an
// unset one.
bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Without a display the test is skipped, unless QM_REQUIRE_DISPLAY is set, in which case it fails
// instead. A run that must exercise real windows therefore cannot pass by skipping them. FAIL()
// returns from the test body, so the skip is not reached after it.
#define REQUIRE_DISPLAY()                                                              \
    do {                                                                               \
        if (!has_display()) {                                                          \
            if (std::getenv("QM_REQUIRE_DISPLAY")) FAIL() << "no DISPLAY for GL tests"; \
            GTEST_SKIP() << "no display; scripts/test.sh runs these under Xvfb";        \
        }                                                                              \
    } while (0)

// Every window gets the same fixed 300x200 inner size and cannot be resized, so captures can check
// exact dimensions. Only the title and the horizontal position vary. With positions 20 and 360,
// the first window ends at 320, before the second begins.
gui::WindowOptions options(std::string title, int x) {
    gui::WindowOptions o;
    o.title = std::move(title);
    o.inner_size = {300, 200};
    o.position = platform::Point{x, 40};
    o.resizable = false;
    o.icon = decode_ico(app_icon_ico()).value();
    return o;
}

// The frame draws text, a texture and a button so that a captured picture holds several colours.
// The icon pixels are static: they are decoded once and shared by every frame of every window.
// They are requested under the same texture name on each frame. Clicking Close ends the window.
void sample_frame(gui::Frame& frame) {
    gui::CentralPanel panel;
    gui::heading("Heading");
    gui::label("Some text in the window");
    static const RgbaImage pixels = decode_ico(app_icon_ico()).value();
    ImTextureID icon = frame.texture("app_icon", pixels);
    gui::image("app_icon", icon, {48, 48});
    if (gui::button("Close", {100, 40})) frame.close();
}

// Colours are read as 4 bytes per pixel, with the fourth byte ignored. Collecting stops once there
// are 17, because callers only compare against a small threshold. The i + 3 guard skips a trailing
// partial pixel. For example, a picture of one flat background colour gives 1, which fails the
// caller's check for more than 4.
std::size_t distinct_colours(const RgbaImage& image) {
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        colours.insert(std::uint32_t{image.pixels[i]} << 16 | std::uint32_t{image.pixels[i + 1]} << 8 | image.pixels[i + 2]);
        if (colours.size() > 16) break;
    }
    return colours.size();
}

// Both windows must be open before either is captured. They are closed by clicking, the second one
// first, to show that closing one leaves the other running until its own click.
TEST(GlWindow, TwoWindowsFromTwoThreadsRenderAndClose) {
    REQUIRE_DISPLAY();
    WindowSession first(options("First", 20), sample_frame);
    WindowSession second(options("Second", 360), sample_frame);
    first.wait_open();
    second.wait_open();
    EXPECT_EQ(gui::window_system_name(), "gl");
    for (const char* title : {"First", "Second"}) {
        auto pixels = gui::capture_window(title);
        ASSERT_TRUE(pixels.ok()) << pixels.error().full();
        EXPECT_EQ(pixels->width, 300u);
        EXPECT_EQ(pixels->height, 200u);
        EXPECT_GT(distinct_colours(*pixels), 4u) << title << " is not a uniform picture";
    }
    ASSERT_TRUE(gui::click("Second", "Close").ok());
    EXPECT_TRUE(second.finish().ok());
    ASSERT_TRUE(gui::click("First", "Close").ok());
    EXPECT_TRUE(first.finish().ok());
}

// run_window blocks the calling thread until the frame closes. Each frame posts one delivery to
// that thread while fewer than 3 have run, and asks for another frame after 5 ms. The count can
// only reach 3 if the blocked caller keeps running work posted to it.
TEST(GlWindow, CallerKeepsPumpingWhileARealWindowIsOpen) {
    REQUIRE_DISPLAY();
    auto& sim = platform::sim::desktop().windows();
    platform::ThreadId caller = sim.current_thread_id();
    std::atomic<int> delivered{0};
    auto result = gui::run_window(options("Pump", 20), [&](gui::Frame& frame) {
        gui::CentralPanel panel;
        gui::label("Waiting");
        if (delivered < 3) {
            sim.post_delivery(caller, [&] { ++delivered; });
            frame.redraw_after(std::chrono::milliseconds(5));
        } else {
            frame.close();
        }
    });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().full());
    EXPECT_EQ(delivered, 3);
}

// The frame reads the request in asked: 1 asks for height 350, 2 asks for 900. It then sets asked
// to -1, or leaves it at 0, so each request is made in only one frame. For example, the helper
// sets 1, the next frame requests 350, and asked becomes -1.
TEST(GlWindow, AFrameResizesItsWindowWithinTheLimits) {
    REQUIRE_DISPLAY();
    auto o = options("Growing", 40);
    o.resizable = true;
    o.min_size = gui::WindowSize{300, 200};
    o.max_size = gui::WindowSize{300, 400};
    std::atomic<int> asked{0};
    WindowSession session(o, [&](gui::Frame& frame) {
        if (asked == 1) frame.set_inner_size({300, 350});
        if (asked == 2) frame.set_inner_size({300, 900});
        asked = asked == 0 ? 0 : -1;
        if (gui::button("Close")) frame.close();
    });
    session.wait_open();
    // The window system applies a new size in its own time: look until it shows, a bounded number of frames.
    auto height_after = [&](int request, std::uint32_t expected) {
        asked = request;
        std::uint32_t height = 0;
        for (int i = 0; i < 100 && height != expected; ++i) {
            auto pixels = gui::capture_window("Growing");
            if (pixels.ok()) height = pixels->height;
        }
        return height;
    };
    EXPECT_EQ(height_after(1, 350), 350u);
    // The frame requests 900, above max_size's height of 400, so the window is expected to stop at
    // 400.
    EXPECT_EQ(height_after(2, 400), 400u) << "kept within the maximum";
    ASSERT_TRUE(gui::click("Growing", "Close").ok());
    EXPECT_TRUE(session.finish().ok());
}

// Both display variables are cleared and the gl window system is forced, so GLFW cannot start.
// rfind with position 0 tests that the message begins with the given prefix.
TEST(GlWindow, WithoutADisplayTheWindowFailsWithGlfwsReason) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QUILLMATE_GUI", "gl", 1);
    auto result = gui::run_window(options("Nowhere", 0), [](gui::Frame& frame) { frame.close(); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind("Failed to initialise GLFW: ", 0), 0u) << result.error().message();
}

}  // namespace
}  // namespace qm
