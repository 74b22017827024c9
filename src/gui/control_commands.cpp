// The control socket's view of the GUI: the windows open now, and reading and driving one of them
// by its title through the automation calls.

#include "gui/automation.h"
#include "platform/control.h"

namespace qm::gui {

namespace {

Json widgets_json(const std::vector<WidgetRecord>& widgets) {
    Json out = Json::array();
    for (const auto& w : widgets)
        out.push_back(Json{{"kind", w.kind}, {"label", w.label}, {"value", w.value}, {"enabled", w.enabled}});
    return out;
}

// Turns a finished action into an empty JSON object, or passes its error on.
Result<Json> done(Result<void> result) {
    if (!result) return result.error();
    return Json::object();
}

Result<Json> windows_command(const Json&) {
    Json out = Json::array();
    // The request is not read, and window ids are left out: only titles and kinds are returned.
    for (const auto& window : open_windows()) out.push_back(Json{{"title", window.title}, {"kind", window.kind}});
    return Json{{"windows", std::move(out)}};
}

Result<Json> ui_command(const Json& request) {
    auto title = platform::control_string(request, "title");
    if (!title) return title.error();
    auto action = platform::control_string(request, "action");
    if (!action) return action.error();
    if (*action == "read") {
        // Only read waits for the window to open and draw, up to the default automation timeout;
        // click and type go straight to the automation calls.
        if (auto opened = wait_for_window(*title); !opened) return opened.error();
        auto widgets = read_widgets(*title);
        if (!widgets) return widgets.error();
        return Json{{"widgets", widgets_json(*widgets)}};
    }
    // An unknown action is refused before the label is required, so its error names the action
    // rather than a missing label.
    if (*action != "click" && *action != "type") return make_error("Unknown ui action '{}' (read, click, type)", *action);
    auto label = platform::control_string(request, "label");
    if (!label) return label.error();
    if (*action == "click") return done(click(*title, *label));
    // text is required only for type.
    auto text = platform::control_string(request, "text");
    if (!text) return text.error();
    return done(type_text(*title, *label, *text));
}

}  // namespace

bool register_control_commands() {
    platform::register_control_command("windows", windows_command);
    // Only the ui registration's result is returned; the windows registration's result is not
    // checked.
    return platform::register_control_command("ui", ui_command);
}

}  // namespace qm::gui
