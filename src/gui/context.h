#pragma once
// One window's ImGui context with what our widgets keep beside it: the style, the text sizes and
// the widgets the current frame has drawn.

#include <string>
#include <vector>

#include "gui/style.h"
#include "gui/widget_record.h"

struct ImGuiContext;
struct ImFont;

namespace qm::gui {

// The sizes of the proportional text styles, in pixels. Without installed fonts ImGui's one
// default font is scaled to them.
struct TextSizes {
    float small = 10;
    float body = 13;
    float button = 13;
    float heading = 18;
    float monospace = 13;
};

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    [[nodiscard]] ImGuiContext* imgui() const { return imgui_; }
    void make_current();
    // The Context whose ImGui context is current, if it is one of ours.
    [[nodiscard]] static Context* current();

    Style style = light_style();
    TextSizes text_sizes;
    std::vector<WidgetRecord> widgets;  // drawn in the frame under way
    std::vector<ImFont*> semibold_fonts;  // one per text size when the installed fonts have a semi-bold face

private:
    ImGuiContext* imgui_;
};

}  // namespace qm::gui
