#pragma once
// Runs a window on its own thread, as a caller of run_window would, so a test can script it.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "gui/automation.h"
#include "gui/widgets.h"
#include "gui/window.h"

namespace qm::testing {

class WindowSession {
public:
    WindowSession(gui::WindowOptions options, gui::FrameFunction frame)
        : title_(options.title), thread_([this, options = std::move(options), frame = std::move(frame)]() mutable {
              result_.emplace(gui::run_window(std::move(options), std::move(frame)));
          }) {}
    ~WindowSession() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits for the window's first frame.
    void wait_open() {
        auto opened = gui::wait_for_window(title_);
        ASSERT_TRUE(opened.ok()) << opened.error().full();
    }
    // The widgets of the last frame; fails the test when the window is gone.
    std::vector<gui::WidgetRecord> widgets() {
        auto read = gui::read_widgets(title_);
        EXPECT_TRUE(read.ok()) << read.error().full();
        return read.ok() ? *read : std::vector<gui::WidgetRecord>{};
    }
    // Waits for run_window to return and gives its result.
    Result<void> finish() {
        thread_.join();
        return *result_;
    }
    [[nodiscard]] const std::string& title() const { return title_; }

private:
    std::string title_;
    std::optional<Result<void>> result_;
    std::thread thread_;
};

// Lets a new window's first frames pass: a field given the focus in one frame takes it in the next,
// and a click arriving just then would land on a field that is taking the mouse.
inline void settle(std::string_view title) { EXPECT_TRUE(gui::press_key(title, gui::Key::Left).ok()); }

// The first widget with this label; a test failure and an empty record when there is none.
inline gui::WidgetRecord widget(const std::vector<gui::WidgetRecord>& widgets, std::string_view label) {
    for (const auto& w : widgets) {
        if (w.label == label) return w;
    }
    ADD_FAILURE() << "no widget labelled '" << label << "'";
    return {};
}

// The text field a label names, when a label drawn beside it has the same text.
inline gui::WidgetRecord field(const std::vector<gui::WidgetRecord>& widgets, std::string_view label) {
    for (const auto& w : widgets) {
        if (w.label == label && (w.kind == "password" || w.kind == "input")) return w;
    }
    ADD_FAILURE() << "no field labelled '" << label << "'";
    return {};
}

inline bool has_widget(const std::vector<gui::WidgetRecord>& widgets, std::string_view label) {
    for (const auto& w : widgets) {
        if (w.label == label) return true;
    }
    return false;
}

}  // namespace qm::testing
