/*
 * Answers the simulated desktop's control protocol. Each line is one JSON object whose "cmd" picks
 * a handler, first from this file's table and then from the shared control commands. The answer is
 * a one-line JSON object with "ok" and either the handler's fields or an "error" message. Handlers
 * drive the simulated windows, keyboard, accessibility, dialogs, shell and tray. Commands that
 * feed input or click the tray return only once the program has handled it, and overlay waits out
 * a pending paint; each wait is bounded by kControlInputDeadline.
 */
#include "platform/sim/control_commands.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <thread>

#include "platform/control.h"
#include "support/channel.h"
#include "support/utf.h"

namespace qm::platform::sim {

namespace {

using Command = Result<Json> (*)(SimDesktop& desktop, const Json& request);

// The overlay command rechecks the popup this often while it waits for a paint.
constexpr auto kPaintPoll = std::chrono::milliseconds(1);
// Upper bound for latency_ms in set_accessibility, in milliseconds.
constexpr std::uint64_t kMaxLatencyMs = 60'000;

// The deepest nesting of arrays and objects, counted before parsing so no depth is ever built.
int nesting_depth(std::string_view text) {
    // Brackets inside strings are skipped, escapes included, so {"a":"[["} has depth 1 and
    // [1,{"b":[2]}] reaches 3. Unbalanced text is not rejected here; the strict parser does that.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

Result<Json> parse_request(std::string_view line) {
    // A request exactly kMaxControlDepth deep still passes; one more level is refused.
    if (nesting_depth(line) > kMaxControlDepth)
        return make_error("The request nests deeper than {} levels", kMaxControlDepth);
    auto request = parse_json_strict(line);
    if (!request) return make_error("The request is not valid JSON: {}", request.error().message());
    if (!request->is_object()) return Error("The request must be a JSON object");
    return request;
}

Result<WindowHandle> window_field(SimDesktop& desktop, const Json& request) {
    auto window = control_unsigned(request, "window");
    if (!window) return window.error();
    // Only handles the simulated desktop knows are accepted, so the handlers never act on an
    // unknown window.
    if (!desktop.windows().has_window(*window)) return make_error("No window {}", *window);
    return WindowHandle{*window};
}

// Waits until the hook thread has handled every key queued so far (it must be pumping).
Result<void> wait_for_input(SimKeyboard& keyboard) {
    // The callback runs on the hook thread after the keys already queued. It captures the sender
    // by value and is mutable because sending changes it. A timeout means the hook thread did not
    // get that far before the deadline.
    auto [reply, handled] = make_one_shot<bool>();
    keyboard.after_queued_input([reply]() mutable { reply.send(true); });
    if (!handled.wait_for(kControlInputDeadline))
        return make_error("The program did not take the input within {} s", kControlInputDeadline.count());
    return ok_result();
}

Result<std::uint32_t> key_code(std::string_view name) {
    static const std::map<std::string_view, std::uint32_t> named{
        {"Space", kVkSpace}, {"Tab", kVkTab},   {"Enter", kVkReturn}, {"Backspace", kVkBack},
        {"Escape", kVkEscape}, {"Left", kVkLeft}, {"Right", kVkRight}, {"Up", kVkUp},
        {"Down", kVkDown},   {"Home", kVkHome}, {"End", kVkEnd},
    };
    // Lookup order is named keys, then one letter or digit, then F1 to F12. Letters ignore case,
    // so "c" and "C" both give kVkA + 2. A lone "F" is the letter key, and "f5" is unknown.
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return kVkA + static_cast<std::uint32_t>(c - 'a');
        if (c >= 'A' && c <= 'Z') return kVkA + static_cast<std::uint32_t>(c - 'A');
        if (c >= '0' && c <= '9') return kVk0 + static_cast<std::uint32_t>(c - '0');
    }
    for (std::uint32_t n = 1; n <= 12; ++n)
        if (name == "F" + std::to_string(n)) return kVkF1 + n - 1;
    return make_error("Unknown key '{}'", name);
}

Result<std::vector<std::uint32_t>> modifier_codes(const Json& request) {
    static const std::map<std::string, std::uint32_t, std::less<>> named{
        {"shift", kVkLShift}, {"ctrl", kVkLControl}, {"alt", kVkLMenu}, {"win", kVkLWin}};
    std::vector<std::uint32_t> codes;
    auto mods = request.find("mods");
    // A missing field means no modifiers.
    if (mods == request.end()) return codes;
    if (!mods->is_array()) return Error("Field 'mods' must be a list of names");
    for (const auto& mod : *mods) {
        // A non-string entry is treated as not found, so it gets the same error, quoted through
        // dump.
        auto it = mod.is_string() ? named.find(mod.get<std::string>()) : named.end();
        if (it == named.end()) return make_error("Unknown modifier {} (shift, ctrl, alt, win)", mod.dump());
        codes.push_back(it->second);
    }
    return codes;
}

Result<Json> open_app(SimDesktop& desktop, const Json& request) {
    auto title = control_string(request, "title");
    if (!title) return title.error();
    bool password = false;
    // password is optional and defaults to false; the reply carries the new window's handle.
    if (request.contains("password")) {
        auto flag = control_bool(request, "password");
        if (!flag) return flag.error();
        password = *flag;
    }
    return Json{{"window", desktop.windows().open_app(std::move(*title), password)}};
}

Result<Json> focus(SimDesktop& desktop, const Json& request) {
    auto window = window_field(desktop, request);
    if (!window) return window.error();
    desktop.windows().focus_window(*window);
    return Json::object();
}

Result<Json> type(SimDesktop& desktop, const Json& request) {
    auto text = control_string(request, "text");
    if (!text) return text.error();
    // Every code point is checked before any is typed, so a text with one character missing from
    // the US layout types nothing.
    for (char32_t c : utf8_to_utf32(*text)) {
        if (!us_layout_key(c)) return make_error("'{}' has no key on a US keyboard", utf32_to_utf8(std::u32string(1, c)));
    }
    (void)desktop.keyboard().type_text(*text);
    if (auto handled = wait_for_input(desktop.keyboard()); !handled) return handled.error();
    return Json::object();
}

Result<Json> key(SimDesktop& desktop, const Json& request) {
    auto name = control_string(request, "key");
    if (!name) return name.error();
    auto vk = key_code(*name);
    if (!vk) return vk.error();
    auto mods = modifier_codes(request);
    if (!mods) return mods.error();
    SimKeyboard& keyboard = desktop.keyboard();
    // Modifiers go down in the order listed and come up in reverse, so ctrl, shift with Tab gives
    // LControl down, LShift down, Tab, LShift up, LControl up.
    for (auto mod : *mods) keyboard.key_down(mod);
    keyboard.press(*vk);
    for (auto mod = mods->rbegin(); mod != mods->rend(); ++mod) keyboard.key_up(*mod);
    if (auto handled = wait_for_input(keyboard); !handled) return handled.error();
    return Json::object();
}

Result<Json> text(SimDesktop& desktop, const Json& request) {
    auto window = window_field(desktop, request);
    if (!window) return window.error();
    // Asking for the text of a window without a text control is an error, not an empty string.
    if (desktop.windows().text_control_of(*window) == kNoWindow)
        return make_error("The window {} holds no text control", *window);
    return Json{{"text", desktop.windows().text(*window)}};
}

Result<Json> set_accessibility(SimDesktop& desktop, const Json& request) {
    auto window = window_field(desktop, request);
    if (!window) return window.error();
    // A fresh answer is built, so fields missing from the request fall back to defaults. It
    // replaces any earlier scripting for the control, held included.
    ElementAnswer answer;
    if (request.contains("password")) {
        auto password = control_bool(request, "password");
        if (!password) return password.error();
        answer.is_password = *password;
    }
    if (request.contains("latency_ms")) {
        auto latency = control_unsigned(request, "latency_ms");
        if (!latency) return latency.error();
        if (*latency > kMaxLatencyMs) return make_error("Field 'latency_ms' must be at most {}", kMaxLatencyMs);
        answer.latency = std::chrono::milliseconds(*latency);
    }
    desktop.accessibility().set_answer(*window, answer);
    return Json::object();
}

// The texts of a paint, one line each, as they were drawn (measuring calls left out).
std::string painted_text(const std::vector<PaintCall>& calls) {
    std::string out;
    for (const auto& call : calls) {
        const auto* text = std::get_if<TextCall>(&call);
        if (!text || text->measure_only) continue;
        // Lines are joined with a newline; a text that fails UTF-16 conversion adds only its
        // separator.
        if (!out.empty()) out += '\n';
        if (auto utf8 = utf16_to_utf8(text->text)) out += *utf8;
    }
    return out;
}

Result<Json> overlay(SimDesktop& desktop, const Json&) {
    // These defaults are the answer when the overlay has no popup.
    Json out{{"visible", false}, {"text", ""}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
    WindowHandle window = named_control_window("overlay");
    SimWindows& windows = desktop.windows();
    // A shown popup is painted by its thread's pump once that has nothing else to do: wait for it.
    auto deadline = std::chrono::steady_clock::now() + kControlInputDeadline;
    std::optional<PopupView> view = windows.popup(window);
    // Only a visible popup with a paint pending is waited for; a hidden one is reported at once.
    while (view && view->visible && view->paint_pending) {
        if (std::chrono::steady_clock::now() > deadline) return Error("The overlay was not painted in time");
        std::this_thread::sleep_for(kPaintPoll);
        view = windows.popup(window);
    }
    if (!view) return out;
    out["visible"] = view->visible;
    // Text is read only from a visible popup, but the rectangle is reported either way.
    if (view->visible) out["text"] = painted_text(windows.last_paint(window));
    out["x"] = view->rect.left;
    out["y"] = view->rect.top;
    out["width"] = view->rect.width();
    out["height"] = view->rect.height();
    return out;
}

Result<Json> next_file_dialog(SimDesktop& desktop, const Json& request) {
    auto answer = request.find("answer");
    if (answer == request.end()) return Error("Missing field 'answer'");
    // null scripts the next file dialog with no path and a string scripts it with that path; any
    // other JSON type is refused.
    if (answer->is_null()) desktop.dialogs().script_file_dialog(std::optional<std::string>());
    else if (answer->is_string()) desktop.dialogs().script_file_dialog(std::optional(answer->get<std::string>()));
    else return Error("Field 'answer' must be a path or null");
    return Json::object();
}

Result<Json> next_message_box(SimDesktop& desktop, const Json& request) {
    static const std::map<std::string, MessageBoxAnswer, std::less<>> answers{
        {"yes", MessageBoxAnswer::Yes}, {"no", MessageBoxAnswer::No},
        {"ok", MessageBoxAnswer::Ok},   {"cancel", MessageBoxAnswer::Cancel}};
    auto answer = control_string(request, "answer");
    if (!answer) return answer.error();
    auto it = answers.find(*answer);
    if (it == answers.end()) return make_error("Unknown answer '{}' (yes, no, ok, cancel)", *answer);
    desktop.dialogs().script_message_box(it->second);
    return Json::object();
}

Result<Json> browser(SimDesktop& desktop, const Json&) { return Json{{"opened", desktop.shell().opened_urls()}}; }

Result<Json> launched(SimDesktop& desktop, const Json&) {
    Json commands = Json::array();
    // Each launch is reported as its argv list.
    for (const auto& command : desktop.shell().launched()) commands.push_back(command.argv);
    return Json{{"commands", commands}};
}

const char* tray_kind_name(TrayItemKind kind) {
    switch (kind) {
    case TrayItemKind::Check: return "check";
    case TrayItemKind::Submenu: return "submenu";
    case TrayItemKind::Separator: return "separator";
    case TrayItemKind::Item: break;
    }
    // Item, and any value outside the named cases, are reported as item.
    return "item";
}

Json tray_items_json(const std::vector<SimTrayItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        // children is filled recursively, so submenus nest in the JSON as they do in the tray.
        out.push_back({{"id", item.id},
                       {"kind", tray_kind_name(item.kind)},
                       {"label", item.label},
                       {"enabled", item.enabled},
                       {"checked", item.checked},
                       {"children", tray_items_json(item.children)}});
    }
    return out;
}

Result<Json> tray(SimDesktop& desktop, const Json&) { return Json{{"items", tray_items_json(desktop.tray().items())}}; }

// Answers once the program has run the item's command, windows it opened included.
Result<Json> tray_click(SimDesktop& desktop, const Json& request) {
    // id is used when present; label is used only without it.
    auto key = request.contains("id") ? control_string(request, "id") : control_string(request, "label");
    if (!key) return key.error();
    auto event = desktop.tray().click(*key);
    if (!event) return event.error();
    if (!desktop.tray().wait_handled(*event, kControlInputDeadline))
        return Error("The program did not take the click in time");
    return Json::object();
}

Result<Json> post_to_main_thread(SimDesktop& desktop, std::uint32_t message, std::uint64_t wparam) {
    auto thread = main_thread();
    // Fails until a main thread has been recorded; a failed post turns its status code into
    // message text.
    if (!thread) return Error("The program has no main thread yet");
    Status status = desktop.windows().post_thread_message(*thread, Message{kNoWindow, message, wparam, 0});
    if (status != kStatusSuccess) return Error(status_text(status));
    return Json::object();
}

// end_session posts kWmEndSession with wparam 1 to the main thread, and quit posts kWmQuit with
// wparam 0.
Result<Json> end_session(SimDesktop& desktop, const Json&) { return post_to_main_thread(desktop, kWmEndSession, 1); }
Result<Json> quit(SimDesktop& desktop, const Json&) { return post_to_main_thread(desktop, kWmQuit, 0); }

const std::map<std::string, Command, std::less<>>& desktop_commands() {
    // Built once on first use; the transparent comparator lets find take any string-like key.
    static const std::map<std::string, Command, std::less<>> commands{
        {"open_app", open_app},
        {"focus", focus},
        {"type", type},
        {"key", key},
        {"text", text},
        {"set_accessibility", set_accessibility},
        {"overlay", overlay},
        {"next_file_dialog", next_file_dialog},
        {"next_message_box", next_message_box},
        {"browser", browser},
        {"launched", launched},
        {"tray", tray},
        {"tray_click", tray_click},
        {"end_session", end_session},
        {"quit", quit},
    };
    return commands;
}

Result<Json> run_request(SimDesktop& desktop, std::string_view line) {
    auto request = parse_request(line);
    if (!request) return request.error();
    auto name = control_string(*request, "cmd");
    if (!name) return name.error();
    try {
        const auto& commands = desktop_commands();
        // This table is searched first, so a name here shadows a shared control command of the
        // same name.
        if (auto it = commands.find(*name); it != commands.end()) return it->second(desktop, *request);
        if (auto handler = find_control_command(*name)) return (*handler)(*request);
    } catch (const std::exception& e) {
        return make_error("The command '{}' failed: {}", *name, e.what());
    }
    return make_error("Unknown command '{}'", *name);
}

}  // namespace

std::string answer_control_line(SimDesktop& desktop, std::string_view line) {
    auto result = run_request(desktop, line);
    Json answer = Json::object();
    // A successful result that is not an object is dropped and only ok is sent; an ok key in the
    // result is overwritten.
    if (result && result->is_object()) answer = std::move(*result);
    if (result) answer["ok"] = true;
    else answer = Json{{"ok", false}, {"error", result.error().message()}};
    // Indent -1 keeps the answer on one line, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

LineHandler control_line_handler(SimDesktop& desktop) {
    // The handler holds the desktop by reference, so the desktop must outlive it.
    return [&desktop](std::string_view line) { return answer_control_line(desktop, line); };
}

}  // namespace qm::platform::sim
