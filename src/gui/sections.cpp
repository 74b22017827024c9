/*
 * Scoped ImGui containers and two recorded indicators. ScrollArea and FramedBox open an ImGui
 * child or group in their constructor and close it in their destructor, so they must end in
 * reverse order within the same frame and window. The section header and the progress bar then
 * record themselves with the style's text colour.
 */
#include "gui/sections.h"

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/widgets.h"

namespace qm::gui {

ScrollArea::ScrollArea(std::string_view id, float height) {
    std::string name(id);
    // The height is held at 1 or more, because a height of 0 in BeginChild means filling the
    // remaining space.
    ImGui::BeginChild(name.c_str(), ImVec2(0, std::max(1.0f, height)), false);
}

ScrollArea::~ScrollArea() { ImGui::EndChild(); }

bool collapsible_section(std::string_view title, bool open_at_first) {
    TextSizeScope scope(0);
    std::string id(title);
    bool open = ImGui::CollapsingHeader(id.c_str(), open_at_first ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    record_last_item("section", visible_label(title), open ? "open" : "closed",
                     from_vec4(ImGui::GetStyle().Colors[ImGuiCol_Text]));
    return open;
}

FramedBox::FramedBox(Colour fill, std::optional<Stroke> border, float margin, float rounding)
    : fill_(fill), border_(border), margin_(margin), rounding_(rounding) {
    start_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    // The fill is drawn once the content's height is known, behind the content.
    ImGui::GetWindowDrawList()->ChannelsSplit(2);
    // The content goes to channel 1. The fill goes to channel 0, which is drawn first when the
    // channels merge.
    ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({start_.x + margin_, start_.y + margin_});
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, width_ - 2 * margin_));
}

FramedBox::~FramedBox() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // EndGroup makes the group the last item, so its bottom plus the margin is the box's bottom.
    ImVec2 end{start_.x + width_, ImGui::GetItemRectMax().y + margin_};
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start_, end, fill_.u32(), rounding_);
    if (border_ && border_->width > 0) draw->AddRect(start_, end, border_->colour.u32(), rounding_, 0, border_->width);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(start_);
    // Reserves the whole box so layout continues below it; for example, margin 8 around content 40
    // high gives 56.
    ImGui::Dummy({width_, end.y - start_.y});
}

// The label is rounded to a whole percent: 0.456 shows "46%" and is recorded with value "0.46".
void progress_bar(float fraction) {
    TextSizeScope scope(0);
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    std::string percent = fmt::format("{:.0f}%", fraction * 100);
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, 0), percent.c_str());
    record_last_item("progress", percent, fmt::format("{:.2f}", fraction),
                     from_vec4(ImGui::GetStyle().Colors[ImGuiCol_Text]));
}

}  // namespace qm::gui
