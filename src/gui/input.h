#pragma once
// Input of one window: a queue of mouse, key and text events that frames take in order. Native
// callbacks and scripts (tests, the sim control socket) feed the same queue.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiIO;

namespace qm::gui {

// Keys the windows react to; the values index ImGuiIO::KeysDown.
enum class Key : std::uint8_t {
    None = 0,
    Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert, Delete, Backspace, Space,
    Enter, Escape, KeypadEnter, A, C, V, X, Y, Z,
    LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, LeftSuper, RightSuper,
    Count
};

// "Enter", "Escape", "Tab", "Left", "A", …; none for an unknown name.
[[nodiscard]] std::optional<Key> key_from_name(std::string_view name);

enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

struct InputEvent {
    enum class Type : std::uint8_t { MouseMove, MouseButton, MouseWheel, Key, Text, FocusLost, Marker };
    Type type = Type::MouseMove;
    float x = 0;  // pointer position, or wheel steps (x horizontal, y vertical)
    float y = 0;
    int code = 0;  // mouse button or key
    bool down = false;
    std::string text;  // UTF-8
    std::function<void()> marker;  // runs once the frame that reached it has ended

    static InputEvent mouse_move(float x, float y);
    static InputEvent mouse_button(MouseButton button, bool down);
    static InputEvent wheel(float x, float y);
    static InputEvent key(Key key, bool down);
    static InputEvent chars(std::string text);
    static InputEvent focus_lost();
    static InputEvent after_frame(std::function<void()> done);
};

// The input of one window, taken a frame at a time. A frame takes at most one change of each
// button or key (a press and its release in one frame would be lost to immediate-mode widgets),
// and text only in a frame without button or key changes, so a click lands before the typing
// that follows it.
class InputQueue {
public:
    void push(InputEvent event) { events_.push_back(std::move(event)); }
    [[nodiscard]] bool pending() const { return !events_.empty(); }
    // Applies what this frame may take to the context's IO; returns the markers reached.
    std::vector<std::function<void()>> apply(ImGuiIO& io);
    // Drops every event and gives the markers among them (the window has closed).
    std::vector<std::function<void()>> take_markers();

private:
    std::vector<InputEvent> events_;
};

// Key map, navigation and the settings every window context shares (no .ini file).
void configure_io(ImGuiIO& io);

}  // namespace qm::gui
