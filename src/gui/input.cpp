/*
 * Feeds queued input events into Dear ImGui's IO state, one frame's worth per call to
 * InputQueue::apply, and returns the marker callbacks reached along the way. Key values index
 * io.KeysDown directly, and configure_io maps ImGui's navigation and shortcut keys to those same
 * indices. Modifier flags are recomputed from the left and right key states after each apply.
 */
#include "gui/input.h"

#include <array>
#include <cfloat>
#include <utility>

#include <imgui.h>

namespace qm::gui {

namespace {
struct KeyName {
    std::string_view name;
    Key key;
};
// Names accepted by key_from_name, matched exactly and case-sensitively.
constexpr std::array kKeyNames{
    KeyName{"Tab", Key::Tab},           KeyName{"Left", Key::Left},
    KeyName{"Right", Key::Right},       KeyName{"Up", Key::Up},
    KeyName{"Down", Key::Down},         KeyName{"PageUp", Key::PageUp},
    KeyName{"PageDown", Key::PageDown}, KeyName{"Home", Key::Home},
    KeyName{"End", Key::End},           KeyName{"Insert", Key::Insert},
    KeyName{"Delete", Key::Delete},     KeyName{"Backspace", Key::Backspace},
    KeyName{"Space", Key::Space},       KeyName{"Enter", Key::Enter},
    KeyName{"Escape", Key::Escape},     KeyName{"KeypadEnter", Key::KeypadEnter},
    KeyName{"A", Key::A},               KeyName{"C", Key::C},
    KeyName{"V", Key::V},               KeyName{"X", Key::X},
    KeyName{"Y", Key::Y},               KeyName{"Z", Key::Z},
};

// A Key's value is its index in io.KeysDown and the index that configure_io stores in io.KeyMap.
int index(Key key) { return static_cast<int>(key); }

void release_everything(ImGuiIO& io) {
    for (bool& down : io.KeysDown) down = false;
    for (bool& down : io.MouseDown) down = false;
    // -FLT_MAX is ImGui's value for a mouse that is not over the window.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

void update_modifiers(ImGuiIO& io) {
    auto down = [&](Key a, Key b) { return io.KeysDown[index(a)] || io.KeysDown[index(b)]; };
    io.KeyShift = down(Key::LeftShift, Key::RightShift);
    io.KeyCtrl = down(Key::LeftCtrl, Key::RightCtrl);
    io.KeyAlt = down(Key::LeftAlt, Key::RightAlt);
    io.KeySuper = down(Key::LeftSuper, Key::RightSuper);
}
}  // namespace

// Linear search of kKeyNames; an unknown name gives nothing.
std::optional<Key> key_from_name(std::string_view name) {
    for (const auto& entry : kKeyNames) {
        if (entry.name == name) return entry.key;
    }
    return std::nullopt;
}

InputEvent InputEvent::mouse_move(float x, float y) {
    InputEvent e;
    e.type = Type::MouseMove;
    e.x = x;
    e.y = y;
    return e;
}
InputEvent InputEvent::mouse_button(MouseButton button, bool down) {
    InputEvent e;
    e.type = Type::MouseButton;
    e.code = static_cast<int>(button);
    e.down = down;
    return e;
}
InputEvent InputEvent::wheel(float x, float y) {
    InputEvent e;
    e.type = Type::MouseWheel;
    e.x = x;
    e.y = y;
    return e;
}
InputEvent InputEvent::key(Key key, bool down) {
    InputEvent e;
    e.type = Type::Key;
    e.code = index(key);
    e.down = down;
    return e;
}
InputEvent InputEvent::chars(std::string text) {
    InputEvent e;
    e.type = Type::Text;
    e.text = std::move(text);
    return e;
}
InputEvent InputEvent::focus_lost() {
    InputEvent e;
    e.type = Type::FocusLost;
    return e;
}
InputEvent InputEvent::after_frame(std::function<void()> done) {
    InputEvent e;
    e.type = Type::Marker;
    e.marker = std::move(done);
    return e;
}

// Stops at the first event that needs a later frame: a second button or key change, a move or text
// after a change, or a key or button after text. Move, press, release becomes move and press in
// one frame, release in the next. Wheel, focus loss and markers never stop it.
std::vector<std::function<void()>> InputQueue::apply(ImGuiIO& io) {
    std::vector<std::function<void()>> reached;
    bool changed = false;  // a button or key changed in this frame
    bool typed = false;
    std::size_t taken = 0;
    for (; taken < events_.size(); ++taken) {
        InputEvent& e = events_[taken];
        using Type = InputEvent::Type;
        if (e.type == Type::MouseMove) {
            if (changed) break;
            io.MousePos = ImVec2(e.x, e.y);
        } else if (e.type == Type::MouseButton || e.type == Type::Key) {
            // Key events index KeysDown with the Key value; button events index MouseDown with the
            // button value.
            if (changed || typed) break;
            (e.type == Type::Key ? io.KeysDown[e.code] : io.MouseDown[e.code]) = e.down;
            changed = true;
        } else if (e.type == Type::Text) {
            if (changed) break;
            io.AddInputCharactersUTF8(e.text.c_str());
            typed = true;
        } else if (e.type == Type::MouseWheel) {
            io.MouseWheelH += e.x;
            io.MouseWheel += e.y;
        } else if (e.type == Type::FocusLost) {
            release_everything(io);
        } else {
            // Markers are returned in queue order once every event before them has been applied.
            reached.push_back(std::move(e.marker));
        }
    }
    // Only applied events are removed; the rest wait for the next frame.
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken));
    // Updated even when nothing was applied, so modifiers follow the current key state.
    update_modifiers(io);
    return reached;
}

// Drops every pending event but hands back the marker callbacks, so waiters are still answered.
std::vector<std::function<void()>> InputQueue::take_markers() {
    std::vector<std::function<void()>> markers;
    for (auto& e : events_) {
        if (e.type == InputEvent::Type::Marker) markers.push_back(std::move(e.marker));
    }
    events_.clear();
    return markers;
}

void configure_io(ImGuiIO& io) {
    // Null names stop ImGui from reading or writing settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const std::pair<ImGuiKey, Key> map[] = {
        {ImGuiKey_Tab, Key::Tab},           {ImGuiKey_LeftArrow, Key::Left},
        {ImGuiKey_RightArrow, Key::Right},  {ImGuiKey_UpArrow, Key::Up},
        {ImGuiKey_DownArrow, Key::Down},    {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},
        {ImGuiKey_End, Key::End},           {ImGuiKey_Insert, Key::Insert},
        {ImGuiKey_Delete, Key::Delete},     {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Space, Key::Space},       {ImGuiKey_Enter, Key::Enter},
        {ImGuiKey_Escape, Key::Escape},     {ImGuiKey_KeyPadEnter, Key::KeypadEnter},
        {ImGuiKey_A, Key::A},               {ImGuiKey_C, Key::C},
        {ImGuiKey_V, Key::V},               {ImGuiKey_X, Key::X},
        {ImGuiKey_Y, Key::Y},               {ImGuiKey_Z, Key::Z},
    };
    // ImGui then reads each of these keys from io.KeysDown at the index of the matching Key.
    for (const auto& [imgui_key, key] : map) io.KeyMap[imgui_key] = index(key);
}

}  // namespace qm::gui
