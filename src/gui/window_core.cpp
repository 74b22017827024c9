/*
 * Runs one window's frames on the GUI thread. open makes the window's ImGui context current, lets
 * on_create install fonts, builds the atlas and opens the native window, whose callback asks for
 * two frames. The caller uses due and next_due to decide when to call draw: a frame is due while
 * frames are owed, input is pending, captures are waiting or the timer has passed. draw applies
 * queued input, runs the frame function, renders, answers captures and passes the markers that
 * input reached on to after_frame_, where take_after_frame collects them; settle holds them back
 * one frame. destroy frees textures and the native window and hands over anything still waiting.
 */
#include "gui/window_core.h"

#include <algorithm>
#include <exception>

#include <imgui_internal.h>

namespace qm::gui {

namespace {
// While a key or button is held, frames go on at about 60 per second so that key repeat and drags
// advance without new input.
constexpr auto kHeldInputInterval = std::chrono::milliseconds(16);  // key repeat, drags
constexpr auto kCaretBlinkInterval = std::chrono::milliseconds(530);

// True when any key or mouse button is down.
bool anything_held(const ImGuiIO& io) {
    return std::any_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool d) { return d; }) ||
           std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
}
}  // namespace

void Frame::close() { window_.close(); }
void Frame::settle() { window_.settle(); }
bool Frame::first() const { return window_.first_frame(); }
ImTextureID Frame::texture(const std::string& name, const RgbaImage& image) { return window_.texture(name, image); }
void Frame::set_inner_size(WindowSize size) { window_.set_inner_size(size); }
void Frame::redraw_after(std::chrono::milliseconds delay) { window_.redraw_after(delay); }
bool Frame::key_pressed(Key key) const {
    // Repeat is off, so a held key counts only in the frame where it went down.
    auto pressed = [](Key k) { return ImGui::IsKeyPressed(static_cast<int>(k), false); };
    return pressed(key) || (key == Key::Enter && pressed(Key::KeypadEnter));
}
Context& Frame::context() { return window_.context(); }

WindowCore::WindowCore(std::uint64_t id, WindowOptions options, FrameFunction frame)
    : id_(id), options_(std::move(options)), frame_(std::move(frame)) {}

WindowCore::~WindowCore() { destroy(); }

Result<void> WindowCore::open(WindowSystem& system) {
    context_.make_current();
    if (options_.on_create) options_.on_create(context_);
    ImGuiIO& io = ImGui::GetIO();
    // The atlas has to hold at least one font before it is built, so a set without fonts gets
    // ImGui's default.
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    if (!io.Fonts->IsBuilt()) io.Fonts->Build();
    auto native = system.open(options_, input_, [this] { request_frames(2); });
    // On failure native_ stays empty and the error goes back to the caller.
    if (!native) return native.error();
    native_ = std::move(native).value();
    return ok_result();
}

bool WindowCore::due(Clock::time_point now) const {
    return owed_frames_ > 0 || input_.pending() || !captures_.empty() || (timer_ && *timer_ <= now);
}

std::optional<Clock::time_point> WindowCore::next_due() const {
    // The minimum time point means "draw now"; no value means wait for input or the native
    // callback.
    if (owed_frames_ > 0 || input_.pending() || !captures_.empty()) return Clock::time_point::min();
    return timer_;
}

void WindowCore::redraw_after(std::chrono::milliseconds delay) {
    auto at = Clock::now() + delay;
    // Keeps the earliest request: a 50 ms request while one for 100 ms is pending wins, and a
    // later one is ignored.
    if (!timer_ || at < *timer_) timer_ = at;
}

void WindowCore::set_inner_size(WindowSize size) {
    // Clamped here too: without a window manager nothing holds a window to its limits.
    if (const auto& low = options_.min_size) size = {std::max(size.width, low->width), std::max(size.height, low->height)};
    if (const auto& high = options_.max_size) size = {std::min(size.width, high->width), std::min(size.height, high->height)};
    native_->set_inner_size(size);
    // One more frame draws the content at the new size.
    request_frames(1);
}

void WindowCore::request_capture(OneShotSender<Result<RgbaImage>> reply) { captures_.push_back(std::move(reply)); }

ImTextureID WindowCore::texture(const std::string& name, const RgbaImage& image) {
    auto it = textures_.find(name);
    // Textures are cached by name alone, so another image under a name already used returns the
    // first texture.
    if (it != textures_.end()) return it->second;
    ImTextureID id = native_->create_texture(image);
    textures_.emplace(name, id);
    return id;
}

void WindowCore::run_frame_function() {
    Frame frame(*this);
    std::optional<std::string> failed;
    // An exception closes only this window, and the error becomes its failure.
    try {
        frame_(frame);
    } catch (const std::exception& e) {
        failed = e.what();
    } catch (...) {
        failed = "unknown exception";
    }
    if (failed) {
        // Closes the Begin calls and pushes the failed frame left open, so Render can still run.
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        failure_ = make_error("The window's frame failed: {}", *failed);
        close_asked_ = true;
    }
}

void WindowCore::draw(Clock::time_point now) {
    context_.make_current();
    FrameGeometry geometry = native_->begin_frame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = geometry.size;
    io.DisplayFramebufferScale = geometry.framebuffer_scale;
    // The first frame assumes 1/60 s; later frames are floored at 0.1 ms, because ImGui requires a
    // positive delta.
    io.DeltaTime = last_frame_ ? std::max(1e-4f, std::chrono::duration<float>(now - *last_frame_).count()) : 1.0f / 60;
    last_frame_ = now;
    // Cleared before every frame; the frame function and schedule_after_frame set it again if they
    // need one.
    timer_.reset();
    auto reached = input_.apply(io);
    context_.widgets.clear();
    ImGui::NewFrame();
    run_frame_function();
    ImGui::Render();
    RgbaImage pixels;
    bool capturing = !captures_.empty();
    auto rendered = native_->end_frame(ImGui::GetDrawData(), capturing ? &pixels : nullptr);
    // Every waiting capture gets either the pixels or the render error, never nothing.
    for (auto& reply : captures_) reply.send(rendered ? Result<RgbaImage>(pixels) : Result<RgbaImage>(rendered.error()));
    captures_.clear();
    if (!rendered) {
        failure_ = rendered.error();
        close_asked_ = true;
    }
    native_->set_cursor(ImGui::GetMouseCursor());
    // Tests read the finished frame's list while the next frame builds a new one.
    last_widgets_ = std::move(context_.widgets);
    context_.widgets.clear();
    ++frames_drawn_;
    if (owed_frames_ > 0) --owed_frames_;
    // Markers held back by the previous frame go now, whatever this one asks: a delay of one frame.
    for (auto& marker : settling_) after_frame_.push_back(std::move(marker));
    settling_.clear();
    // Settling is skipped when the window is closing, since no next frame would release the
    // markers.
    if (settle_asked_ && !close_asked_) {
        settling_ = std::move(reached);
        request_frames(1);
    } else {
        for (auto& marker : reached) after_frame_.push_back(std::move(marker));
    }
    settle_asked_ = false;
    schedule_after_frame(now);
    if (close_asked_ || native_->close_requested()) closed_ = true;
}

void WindowCore::schedule_after_frame(Clock::time_point now) {
    const ImGuiIO& io = ImGui::GetIO();
    auto at_most = [&](Clock::time_point at) {
        // Keeps the earlier of the pending timer and this deadline.
        if (!timer_ || at < *timer_) timer_ = at;
    };
    if (anything_held(io)) at_most(now + kHeldInputInterval);
    if (io.WantTextInput) at_most(now + kCaretBlinkInterval);
}

std::vector<std::function<void()>> WindowCore::take_after_frame() {
    std::vector<std::function<void()>> out;
    // Swapping hands over the callbacks and leaves the list empty for the next frame.
    out.swap(after_frame_);
    return out;
}

void WindowCore::destroy() {
    closed_ = true;
    if (native_) {
        // The context is made current first so the textures are freed in the context that made
        // them.
        context_.make_current();
        for (auto& [name, id] : textures_) native_->destroy_texture(id);
        textures_.clear();
        native_->shutdown();
        native_.reset();
    }
    // Captures never rendered get an error instead of waiting forever.
    for (auto& reply : captures_) reply.send(Error("The window closed"));
    captures_.clear();
    for (auto& marker : settling_) after_frame_.push_back(std::move(marker));
    settling_.clear();
    // Held, settling and still-queued markers all move to after_frame_, so none is lost when the
    // window closes.
    for (auto& marker : input_.take_markers()) after_frame_.push_back(std::move(marker));
}

}  // namespace qm::gui
