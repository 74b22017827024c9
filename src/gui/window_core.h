#pragma once
// One open window on the GUI thread: its context, input, native window and frame function.
// Internal to the window layer.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/context.h"
#include "gui/input.h"
#include "gui/window.h"
#include "gui/window_system.h"
#include "support/channel.h"

namespace qm::gui {

using Clock = std::chrono::steady_clock;

class WindowCore {
public:
    WindowCore(std::uint64_t id, WindowOptions options, FrameFunction frame);
    ~WindowCore();
    WindowCore(const WindowCore&) = delete;
    WindowCore& operator=(const WindowCore&) = delete;

    // Creates the context's fonts and the native window.
    Result<void> open(WindowSystem& system);
    // Whether a frame is due now, and when the next one will be.
    [[nodiscard]] bool due(Clock::time_point now) const;
    [[nodiscard]] std::optional<Clock::time_point> next_due() const;
    void draw(Clock::time_point now);
    // Releases the textures, the renderer and the native window; runs what waited on frames.
    void destroy();

    // What waited for the frames drawn so far (scripted input); run once the window list is up to date.
    std::vector<std::function<void()>> take_after_frame();
    void request_frames(int count) { owed_frames_ = std::max(owed_frames_, count); }
    void request_capture(OneShotSender<Result<RgbaImage>> reply);

    [[nodiscard]] std::uint64_t id() const { return id_; }
    [[nodiscard]] const WindowOptions& options() const { return options_; }
    [[nodiscard]] bool closed() const { return closed_; }
    [[nodiscard]] const std::optional<Error>& failure() const { return failure_; }
    [[nodiscard]] const std::vector<WidgetRecord>& last_widgets() const { return last_widgets_; }
    [[nodiscard]] int frames_drawn() const { return frames_drawn_; }
    InputQueue& input() { return input_; }
    Context& context() { return context_; }

    // For Frame.
    void close() { close_asked_ = true; }
    void settle() { settle_asked_ = true; }
    [[nodiscard]] bool first_frame() const { return frames_drawn_ == 0; }
    ImTextureID texture(const std::string& name, const RgbaImage& image);
    void redraw_after(std::chrono::milliseconds delay);
    void set_inner_size(WindowSize size);

private:
    void run_frame_function();
    void schedule_after_frame(Clock::time_point now);

    std::uint64_t id_;
    WindowOptions options_;
    FrameFunction frame_;
    Context context_;
    InputQueue input_;
    std::unique_ptr<NativeWindow> native_;
    std::map<std::string, ImTextureID> textures_;
    std::vector<std::function<void()>> after_frame_;
    std::vector<OneShotSender<Result<RgbaImage>>> captures_;
    std::vector<WidgetRecord> last_widgets_;
    std::optional<Clock::time_point> timer_;
    std::optional<Clock::time_point> last_frame_;
    std::optional<Error> failure_;
    int owed_frames_ = 3;  // ImGui settles a new window's layout over its first frames
    int frames_drawn_ = 0;
    bool close_asked_ = false;
    bool settle_asked_ = false;
    std::vector<std::function<void()>> settling_;  // markers held back for one frame
    bool closed_ = false;
};

}  // namespace qm::gui
