// Opens one of the program's windows with sample data on a real display and writes its pixels as
// a PNG: quillmate_screenshot WINDOW OUT.png (WINDOW: about, first-run).

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "about_window.h"
#include "first_run_window.h"
#include "gui/automation.h"
#include "gui/window.h"
#include "hardware_id.h"
#include "support/clock.h"
#include "theme_detection.h"

namespace {

using qm::Result;

struct Sample {
    qm::gui::WindowOptions options;
    qm::gui::FrameFunction frame;
};

std::optional<Sample> sample(const std::string& name) {
    if (name == "about") {
        auto state = std::make_shared<qm::AboutWindow>();
        state->version = qm::app_version();
        state->read = [] {
            return qm::LastSyncReadings{true, std::to_string(qm::unix_now() - 125), "success", std::nullopt};
        };
        return Sample{qm::about_window_options(), [state](qm::gui::Frame& f) { qm::about_window_update(f, *state); }};
    }
    if (name == "first-run") {
        auto state = std::make_shared<qm::FirstRunWindow>();
        state->icon = qm::load_window_icon();
        return Sample{qm::first_run_window_options(state->icon),
                      [state](qm::gui::Frame& f) { qm::first_run_window_update(f, *state); }};
    }
    return std::nullopt;
}

Result<qm::RgbaImage> capture(const std::string& title) {
    if (auto opened = qm::gui::wait_for_window(title); !opened) return opened.error();
    (void)qm::gui::capture_window(title);  // let the layout settle over a frame or two
    return qm::gui::capture_window(title);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: {} about|first-run OUT.png\n", argv[0]);
        return 2;
    }
    auto window = sample(argv[1]);
    if (!window) {
        fmt::print(stderr, "Unknown window '{}' (about, first-run)\n", argv[1]);
        return 2;
    }
    std::string title = window->options.title;
    std::optional<Result<void>> ran;
    std::thread runner([&] { ran.emplace(qm::gui::run_window(std::move(window->options), std::move(window->frame))); });
    auto pixels = capture(title);
    (void)qm::gui::press_key(title, qm::gui::Key::Escape);
    runner.join();
    if (ran && !ran->ok()) {
        fmt::print(stderr, "Error: {}\n", ran->error().full());
        return 1;
    }
    if (!pixels) {
        fmt::print(stderr, "Error: {}\n", pixels.error().full());
        return 1;
    }
    int w = static_cast<int>(pixels->width), h = static_cast<int>(pixels->height);
    if (!stbi_write_png(argv[2], w, h, 4, pixels->pixels.data(), w * 4)) {
        fmt::print(stderr, "Error: cannot write {}\n", argv[2]);
        return 1;
    }
    fmt::print("{} ({}x{})\n", argv[2], w, h);
    return 0;
}
