// The window system with a display: one GLFW window and OpenGL 3.3 context per dialog, drawn by
// ImGui's OpenGL3 renderer. Input comes through our own GLFW callbacks on each window (not the
// ImGui GLFW backend's shared ones), so each window's input reaches its own context.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "gui/window_system.h"
#include "support/utf.h"

namespace qm::gui {

namespace {

// glfwGetError leaves the description null when no error is pending, so the fixed text stands in
// for it.
std::string glfw_error_text() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "unknown GLFW error";
}

// Any GLFW key outside this list maps to None, which the key callback drops, so unlisted keys
// never reach the queue.
Key map_key(int key) {
    switch (key) {
        case GLFW_KEY_TAB: return Key::Tab;
        case GLFW_KEY_LEFT: return Key::Left;
        case GLFW_KEY_RIGHT: return Key::Right;
        case GLFW_KEY_UP: return Key::Up;
        case GLFW_KEY_DOWN: return Key::Down;
        case GLFW_KEY_PAGE_UP: return Key::PageUp;
        case GLFW_KEY_PAGE_DOWN: return Key::PageDown;
        case GLFW_KEY_HOME: return Key::Home;
        case GLFW_KEY_END: return Key::End;
        case GLFW_KEY_INSERT: return Key::Insert;
        case GLFW_KEY_DELETE: return Key::Delete;
        case GLFW_KEY_BACKSPACE: return Key::Backspace;
        case GLFW_KEY_SPACE: return Key::Space;
        case GLFW_KEY_ENTER: return Key::Enter;
        case GLFW_KEY_ESCAPE: return Key::Escape;
        case GLFW_KEY_KP_ENTER: return Key::KeypadEnter;
        case GLFW_KEY_A: return Key::A;
        case GLFW_KEY_C: return Key::C;
        case GLFW_KEY_V: return Key::V;
        case GLFW_KEY_X: return Key::X;
        case GLFW_KEY_Y: return Key::Y;
        case GLFW_KEY_Z: return Key::Z;
        case GLFW_KEY_LEFT_SHIFT: return Key::LeftShift;
        case GLFW_KEY_RIGHT_SHIFT: return Key::RightShift;
        case GLFW_KEY_LEFT_CONTROL: return Key::LeftCtrl;
        case GLFW_KEY_RIGHT_CONTROL: return Key::RightCtrl;
        case GLFW_KEY_LEFT_ALT: return Key::LeftAlt;
        case GLFW_KEY_RIGHT_ALT: return Key::RightAlt;
        case GLFW_KEY_LEFT_SUPER: return Key::LeftSuper;
        case GLFW_KEY_RIGHT_SUPER: return Key::RightSuper;
        default: return Key::None;
    }
}

// Only four ImGui shapes have a GLFW standard cursor here; every other shape, including
// ImGuiMouseCursor_None, shows the arrow.
int glfw_cursor_shape(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: return GLFW_IBEAM_CURSOR;
        case ImGuiMouseCursor_Hand: return GLFW_HAND_CURSOR;
        case ImGuiMouseCursor_ResizeNS: return GLFW_VRESIZE_CURSOR;
        case ImGuiMouseCursor_ResizeEW: return GLFW_HRESIZE_CURSOR;
        default: return GLFW_ARROW_CURSOR;
    }
}

// One dialog's GLFW window. The GLFW callbacks reach this object through the window user pointer,
// push events into the window's InputQueue and request a frame. Cursors are created on first use
// and freed with the window.
class GlWindow final : public NativeWindow {
public:
    GlWindow(GLFWwindow* window, InputQueue& input, FrameRequest request_frame)
        : window_(window), input_(input), request_frame_(std::move(request_frame)) {
        // The user pointer is set before the callbacks are installed, because every callback finds
        // this object through of().
        glfwSetWindowUserPointer(window_, this);
        install_callbacks();
    }
    // Cursors go before the window. Destroying the window also ends its GL context, so shutdown()
    // is the step that releases the renderer's objects while that context still exists.
    ~GlWindow() override {
        for (auto& [shape, cursor] : cursors_) glfwDestroyCursor(cursor);
        glfwDestroyWindow(window_);
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // The context is made current before the renderer's NewFrame, so GL objects made there belong
    // to this window. For example, a 400x300 window with an 800x600 framebuffer gives scale 2,2. A
    // minimised 0x0 window keeps scale 1,1 instead of dividing by zero.
    FrameGeometry begin_frame() override {
        glfwMakeContextCurrent(window_);
        ImGui_ImplOpenGL3_NewFrame();
        int w = 0, h = 0, fw = 0, fh = 0;
        glfwGetWindowSize(window_, &w, &h);
        glfwGetFramebufferSize(window_, &fw, &fh);
        FrameGeometry geometry{{static_cast<float>(w), static_cast<float>(h)}, {1, 1}};
        if (w > 0 && h > 0) geometry.framebuffer_scale = {static_cast<float>(fw) / w, static_cast<float>(fh) / h};
        return geometry;
    }

    // Relies on the context that begin_frame made current. It clears to ImGui's window background
    // with alpha forced to 1, then draws. The capture reads the back buffer before the swap, whose
    // contents are not kept afterwards. The result is always ok.
    Result<void> end_frame(ImDrawData* draw, RgbaImage* capture) override {
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window_, &fw, &fh);
        glViewport(0, 0, fw, fh);
        ImVec4 fill = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        glClearColor(fill.x, fill.y, fill.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(draw);
        if (capture) read_pixels(fw, fh, *capture);
        glfwSwapBuffers(window_);
        return ok_result();
    }

    // Texture names belong to a context, so this window's context is made current first. The
    // previously bound texture is restored, so the renderer's binding is left as it found it. The
    // GL name travels inside ImTextureID through uintptr_t.
    ImTextureID create_texture(const RgbaImage& image) override {
        glfwMakeContextCurrent(window_);
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    }

    // Must run in the context that created the texture, hence the make-current.
    void destroy_texture(ImTextureID id) override {
        glfwMakeContextCurrent(window_);
        auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
        glDeleteTextures(1, &texture);
    }

    // glfwSetCursor is called only when the shape changes. Each shape's standard cursor is created
    // once and kept in cursors_ until the window is destroyed.
    void set_cursor(ImGuiMouseCursor cursor) override {
        int shape = glfw_cursor_shape(cursor);
        if (shape == shape_) return;
        shape_ = shape;
        auto it = cursors_.find(shape);
        if (it == cursors_.end()) it = cursors_.emplace(shape, glfwCreateStandardCursor(shape)).first;
        glfwSetCursor(window_, it->second);
    }

    void set_inner_size(WindowSize size) override { glfwSetWindowSize(window_, size.width, size.height); }

    // Set by the close callback. The window stays open; its owner reads this flag in the frame
    // that the callback requested.
    [[nodiscard]] bool close_requested() const override { return close_requested_; }

    void shutdown() override {
        glfwMakeContextCurrent(window_);
        ImGui_ImplOpenGL3_Shutdown();
    }

private:
    // Only valid for windows whose user pointer was set by the constructor.
    static GlWindow& of(GLFWwindow* window) { return *static_cast<GlWindow*>(glfwGetWindowUserPointer(window)); }

    // Every input event also requests a frame, so an event-driven loop wakes to take it.
    void push(InputEvent event) {
        input_.push(std::move(event));
        request_frame_();
    }

    void install_callbacks();
    void read_pixels(int width, int height, RgbaImage& out);

    GLFWwindow* window_;
    InputQueue& input_;
    FrameRequest request_frame_;
    std::map<int, GLFWcursor*> cursors_;
    // Starts as the arrow, which GLFW shows when no cursor has been set, so a first arrow request
    // changes nothing.
    int shape_ = GLFW_ARROW_CURSOR;
    bool close_requested_ = false;
};

// The callbacks are captureless lambdas, so they convert to GLFW's function pointers; all state
// comes through of().
void GlWindow::install_callbacks() {
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
        of(w).push(InputEvent::mouse_move(static_cast<float>(x), static_cast<float>(y)));
    });
    glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
        // Leaving the window moves the pointer to -FLT_MAX, which ImGui reads as no mouse
        // position, so hover ends.
        if (!entered) of(w).push(InputEvent::mouse_move(-FLT_MAX, -FLT_MAX));
    });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
        // GLFW's buttons 0 to 2 have the same numbers as MouseButton's Left, Right and Middle;
        // higher buttons are ignored.
        if (button < 0 || button > 2 || action == GLFW_REPEAT) return;
        of(w).push(InputEvent::mouse_button(static_cast<MouseButton>(button), action == GLFW_PRESS));
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double x, double y) {
        of(w).push(InputEvent::wheel(static_cast<float>(x), static_cast<float>(y)));
    });
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
        Key mapped = map_key(key);
        if (mapped == Key::None || action == GLFW_REPEAT) return;  // ImGui repeats held keys itself
        of(w).push(InputEvent::key(mapped, action == GLFW_PRESS));
    });
    // Each code point becomes its own one-character UTF-8 text event.
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int code_point) {
        std::string text;
        append_utf8(text, static_cast<char32_t>(code_point));
        of(w).push(InputEvent::chars(std::move(text)));
    });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
        // Only losing focus is queued; gaining it produces no event.
        if (!focused) of(w).push(InputEvent::focus_lost());
    });
    // Closing only raises the flag; the requested frame lets the owner see it.
    glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) {
        of(w).close_requested_ = true;
        of(w).request_frame_();
    });
    // Refreshes and framebuffer resizes only redraw; they queue no input.
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).request_frame_(); });
    glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).request_frame_(); });
}

// Pack alignment 1 keeps rows tightly packed at width*4 bytes. The swap then turns the image
// top-down: for height 5, rows 0 and 4 swap, then 1 and 3, and row 2 stays.
void GlWindow::read_pixels(int width, int height, RgbaImage& out) {
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.pixels.data());
    std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {  // OpenGL's rows run bottom to top
        std::swap_ranges(out.pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                         out.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         out.pixels.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
    }
}

// ImGui's clipboard hooks. Their user data is the GLFWwindow that open stores as
// ClipboardUserData.
const char* clipboard_text(void* window) { return glfwGetClipboardString(static_cast<GLFWwindow*>(window)); }
void set_clipboard_text(void* window, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(window), text); }

// GLFW starts on the first open. wait and wake may come earlier; until then a condition variable
// stands in for GLFW's event wait.
class GlWindowSystem final : public WindowSystem {
public:
    [[nodiscard]] std::string_view name() const override { return "gl"; }

    Result<std::unique_ptr<NativeWindow>> open(const WindowOptions& options, InputQueue& input,
                                               FrameRequest request_frame) override {
        if (auto started = start(); !started) return started.error();
        GLFWwindow* window = create(options);
        if (!window) return make_error("Failed to create the window: {}", glfw_error_text());
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);  // frames come on events; several windows must not wait for each other's vsync
        // Init and the GetIO below act on whichever ImGui context is current, so the caller must
        // have the new window's context current.
        if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
            glfwDestroyWindow(window);
            return Error("Failed to set up OpenGL for the window");
        }
        ImGuiIO& io = ImGui::GetIO();
        // Tells ImGui that this backend honours MouseCursor, which set_cursor applies.
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        io.ClipboardUserData = window;
        io.GetClipboardTextFn = clipboard_text;
        io.SetClipboardTextFn = set_clipboard_text;
        // The window is placed while still hidden, so it never shows at a default position first.
        place(window, options);
        glfwShowWindow(window);
        return std::unique_ptr<NativeWindow>(std::make_unique<GlWindow>(window, input, std::move(request_frame)));
    }

    // A pending wake is consumed under the lock. A wake that came before this call therefore makes
    // it poll instead of blocking. Before GLFW starts, the wait is on the condition variable, up
    // to the timeout or until a wake. After that, a zero timeout also polls without blocking.
    void wait(std::chrono::milliseconds timeout) override {
        bool woken = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!started_) {
                wake_.wait_for(lock, timeout, [&] { return woken_; });
                woken_ = false;
                return;
            }
            woken = std::exchange(woken_, false);
        }
        if (woken || timeout.count() == 0) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(std::chrono::duration<double>(timeout).count());
        }
    }

    // Sets the flag, wakes any condition-variable waiter and, once GLFW runs, posts an empty event
    // that ends glfwWaitEventsTimeout.
    void wake() override {
        bool started = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
            started = started_;
        }
        wake_.notify_all();
        if (started) glfwPostEmptyEvent();
    }

private:
    // started_ is set only after a successful init, so a failed init is tried again on the next
    // open.
    Result<void> start() {
        if (started_) return ok_result();
        if (glfwInit() != GLFW_TRUE) return make_error("Failed to initialise GLFW: {}", glfw_error_text());
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        return ok_result();
    }

    // Hints are reset first so one window's options never carry into the next. The 3.3 core
    // profile matches the "#version 330 core" that open passes to the renderer.
    static GLFWwindow* create(const WindowOptions& options) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_FLOATING, options.always_on_top ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // placed first, then shown
        return glfwCreateWindow(options.inner_size.width, options.inner_size.height, options.title.c_str(), nullptr,
                                nullptr);
    }

    static void place(GLFWwindow* window, const WindowOptions& options) {
        if (options.icon && !options.icon->pixels.empty()) {
            GLFWimage image{static_cast<int>(options.icon->width), static_cast<int>(options.icon->height),
                            const_cast<unsigned char*>(options.icon->pixels.data())};
            glfwSetWindowIcon(window, 1, &image);
        }
        // An absent bound becomes GLFW_DONT_CARE, which leaves that side unlimited.
        auto limit = [](const std::optional<WindowSize>& size, bool width) {
            if (!size) return GLFW_DONT_CARE;
            return width ? size->width : size->height;
        };
        glfwSetWindowSizeLimits(window, limit(options.min_size, true), limit(options.min_size, false),
                                limit(options.max_size, true), limit(options.max_size, false));
        if (options.position) {
            // GLFW places the client area; the position given is the frame's.
            int left = 0, top = 0, right = 0, bottom = 0;
            glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
            // For example, position (100,50) with a left frame of 8 and a top frame of 31 puts the
            // client area at (108,81), so the outer corner lands at (100,50).
            glfwSetWindowPos(window, options.position->x + left, options.position->y + top);
        }
    }

    // Guards woken_ and started_ between wait and wake.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool started_ = false;
};

// Registers the backend under "gl" during static initialisation; the flag exists only to force the
// call.
[[maybe_unused]] const bool registered =
    register_window_system("gl", [] { return std::unique_ptr<WindowSystem>(std::make_unique<GlWindowSystem>()); });

}  // namespace

}  // namespace qm::gui
