#include "gui/window_system.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/control.h"
#include "platform/platform.h"

namespace qm::gui {

namespace {

class HeadlessWindow final : public NativeWindow {
public:
    explicit HeadlessWindow(const WindowOptions& options) { HeadlessWindow::set_inner_size(options.inner_size); }
    void set_inner_size(WindowSize size) override {
        size_ = {static_cast<float>(size.width), static_cast<float>(size.height)};
    }
    FrameGeometry begin_frame() override { return {size_, {1, 1}}; }
    Result<void> end_frame(ImDrawData*, RgbaImage* capture) override {
        if (capture) return Error("A headless window has no pixels");
        return ok_result();
    }
    ImTextureID create_texture(const RgbaImage&) override {
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++next_texture_));
    }
    void destroy_texture(ImTextureID) override {}
    void set_cursor(ImGuiMouseCursor) override {}
    [[nodiscard]] bool close_requested() const override { return false; }
    void shutdown() override {}

private:
    ImVec2 size_;
    std::uintptr_t next_texture_ = 0;
};

class HeadlessWindowSystem final : public WindowSystem {
public:
    [[nodiscard]] std::string_view name() const override { return "headless"; }
    Result<std::unique_ptr<NativeWindow>> open(const WindowOptions& options, InputQueue&, FrameRequest) override {
        return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(options));
    }
    void wait(std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return woken_; });
        woken_ = false;
    }
    void wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

std::mutex& factories_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, WindowSystemFactory>& factories() {
    static auto* f = new std::map<std::string, WindowSystemFactory>;
    return *f;
}

std::optional<WindowSystemFactory> factory(const std::string& name) {
    std::lock_guard<std::mutex> lock(factories_mutex());
    auto it = factories().find(name);
    if (it == factories().end()) return std::nullopt;
    return it->second;
}

bool has_display() {
    auto& process = platform::process();
    auto set = [&](std::string_view name) {
        auto value = process.get_env(name);
        return value && !value->empty();
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Stands in for a window system that was asked for but is not linked: every window fails.
class MissingWindowSystem final : public WindowSystem {
public:
    explicit MissingWindowSystem(std::string name)
        : name_(std::move(name)), reason_(fmt::format("The window system '{}' is not available in this program", name_)) {}
    MissingWindowSystem(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    Result<std::unique_ptr<NativeWindow>> open(const WindowOptions&, InputQueue&, FrameRequest) override {
        return Error(reason_);
    }
    void wait(std::chrono::milliseconds timeout) override { headless_.wait(timeout); }
    void wake() override { headless_.wake(); }

private:
    std::string name_;
    std::string reason_;
    HeadlessWindowSystem headless_;
};

}  // namespace

bool register_window_system(std::string name, WindowSystemFactory make) {
    std::lock_guard<std::mutex> lock(factories_mutex());
    factories()[std::move(name)] = std::move(make);
    return true;
}

std::unique_ptr<WindowSystem> make_headless_window_system() { return std::make_unique<HeadlessWindowSystem>(); }

std::unique_ptr<WindowSystem> choose_window_system() {
    std::string wanted = platform::process().get_env("QUILLMATE_GUI").value_or("");
    if (wanted.empty()) {
        bool gl_linked = factory("gl").has_value();
        bool sim = platform::backend().name() == "sim";
        // A window that nothing can see or close must not block its caller: on the simulated
        // desktop windows run headless while the control socket can read and click them, and a
        // program without a display and without the socket cannot run one at all.
        if (sim && platform::control_socket_on()) wanted = "headless";
        else if (!gl_linked) wanted = "headless";
        else if (has_display() || !sim) wanted = "gl";
        else return std::make_unique<MissingWindowSystem>("gl", "There is no display to show the window on");
    }
    if (wanted == "headless") return make_headless_window_system();
    if (auto make = factory(wanted)) return (*make)();
    return std::make_unique<MissingWindowSystem>(wanted);
}

}  // namespace qm::gui
