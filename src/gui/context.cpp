/*
 * Wraps one ImGui context per window, with io.UserData pointing back at the Context so current()
 * finds the wrapper. Construction restores any previously current context, or else leaves the new
 * one current; destruction clears the current context only when it was the one destroyed.
 */
#include "gui/context.h"

#include <imgui.h>

#include "gui/input.h"

namespace qm::gui {

Context::Context() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.UserData = this;
    configure_io(io);
    apply_style(style);
    if (previous) ImGui::SetCurrentContext(previous);
}

Context::~Context() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(imgui_);
    ImGui::SetCurrentContext(previous == imgui_ ? nullptr : previous);
}

void Context::make_current() { ImGui::SetCurrentContext(imgui_); }

Context* Context::current() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<Context*>(ImGui::GetIO().UserData);
}

}  // namespace qm::gui
