#pragma once
// Containers and indicators beside the plain widgets: a scroll area with a greatest height, a
// collapsible section, a filled box around a group of widgets and a progress bar. Each records
// itself in the frame's widget list as the widgets do.

#include <optional>
#include <string>
#include <string_view>

#include "gui/style.h"

namespace qm::gui {

// A vertical scroll area `height` high. It does not shrink to a shorter content: ImGui measures
// content only after drawing it, so a shrinking area would move what follows it a frame later,
// under the pointer.
class ScrollArea {
public:
    ScrollArea(std::string_view id, float height);
    ~ScrollArea();
    ScrollArea(const ScrollArea&) = delete;
    ScrollArea& operator=(const ScrollArea&) = delete;
};

// A collapsible section's header; true while it is open. Recorded as "section", value "open"/"closed".
bool collapsible_section(std::string_view title, bool open_at_first);

// A box across the available width around what is drawn while it lives: a fill, an optional
// border, an inner margin and rounded corners. Text inside wraps at the margin.
class FramedBox {
public:
    FramedBox(Colour fill, std::optional<Stroke> border, float margin, float rounding);
    ~FramedBox();
    FramedBox(const FramedBox&) = delete;
    FramedBox& operator=(const FramedBox&) = delete;

private:
    Colour fill_;
    std::optional<Stroke> border_;
    float margin_;
    float rounding_;
    ImVec2 start_;
    float width_;
};

// A bar across the available width filled to `fraction` (held between 0 and 1) with its
// percentage written on it. Recorded as "progress", the percentage as label, the fraction as value.
void progress_bar(float fraction);

}  // namespace qm::gui
