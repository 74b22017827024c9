/*
 * Reads the sign-in state and the last sync attempt's time, status and error from the database.
 * From these and the current time it builds one coloured "Last Sync" line, and it draws the about
 * window with the version, that line, two links and a Close button. refresh rebuilds the line on
 * every frame from the readings and unix_now, and the row getters draw from the stored line.
 * show_about_window registers the window kind when it is free, runs the window until it closes,
 * then releases the registration.
 */
#include "about_window.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>
#include <imgui.h>

#include "database.h"
#include "gui/placement.h"
#include "gui/widgets.h"
#include "hardware_id.h"
#include "support/build_settings.h"
#include "support/clock.h"
#include "theme_detection.h"
#include "ui_theme.h"
#include "window_registry.h"

namespace qm {

namespace {

constexpr gui::WindowSize kAboutSize{440, 340};
constexpr gui::Colour kLinkColour{0, 102, 204};
constexpr gui::Colour kBlack{0, 0, 0};
constexpr std::string_view kLastSyncPrefix = "Last Sync:";

// from_chars takes an optional minus and digits only, and it must use up the whole text. "",
// "17x", "+5" and values beyond int64 give nothing.
std::optional<std::int64_t> parse_decimal(const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "%Y-%m-%d %I:%M:%S %p" in the local time zone; none outside the range of dates.
std::optional<std::string> local_time_text(std::int64_t unix_seconds) {
    auto t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    // localtime_r fails for a stamp it cannot break down, so a time far outside the calendar gives
    // no text.
    if (!localtime_r(&t, &local)) return std::nullopt;
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %I:%M:%S %p", &local);
    // strftime returns 0 when the text would not fit in 64 bytes; that also counts as no text.
    if (n == 0) return std::nullopt;
    return std::string(buffer, n);
}

// An "error" status shows the stored message when it is set and non-empty, else a generic hint.
// Any status other than the three known ones reads "Unknown".
std::string status_text(const std::string& status, const LastSyncReadings& readings) {
    if (status == "success") return "Success";
    if (status == "conflict") return "Conflict";
    if (status == "error") {
        if (readings.error_message && !readings.error_message->empty()) return *readings.error_message;
        return "Sync failed (check network or sign in again)";
    }
    return "Unknown";
}

gui::Colour status_colour(const std::string& status) {
    if (status == "success") return kSyncSuccessColour;
    if (status == "error") return kSyncErrorColour;
    if (status == "conflict") return kSyncConflictColour;
    return kSyncUnknownColour;
}

// Only space, tab, CR and LF are trimmed; text made only of them becomes empty.
std::string trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// A failed lock or token load returns the readings as default-constructed. Status and error
// message are read only when an attempt time is stored, so without one they stay empty even if
// set.
LastSyncReadings read_last_sync() {
    LastSyncReadings readings;
    auto db = database_handle();
    auto lock = db.lock();
    if (!lock) return readings;
    auto token = load_auth_token(lock->conn());
    // A failed load and a load that finds no stored token both count as signed out.
    if (!token || !token->has_value()) return readings;
    readings.signed_in = true;
    auto setting = [&](std::string_view key) -> std::optional<std::string> {
        auto value = get_setting(lock->conn(), key);
        // A failed read is treated the same as an absent setting.
        return value ? *value : std::nullopt;
    };
    readings.attempt_at = setting("last_sync_attempt_at");
    if (readings.attempt_at) {
        readings.status = setting("last_sync_status");
        readings.error_message = setting("last_sync_error_message");
    }
    return readings;
}

// Negative ages clamp to 0. For example, 3725 gives "[1h 2m 5s ago]", 125 gives "[2m 5s ago]" and
// 59 gives "[59s ago]".
std::string format_sync_age(std::int64_t age) {
    if (age < 0) age = 0;
    std::int64_t hours = age / 3600, minutes = age % 3600 / 60, seconds = age % 60;
    if (age >= 3600) return fmt::format("[{}h {}m {}s ago]", hours, minutes, seconds);
    if (age < 60) return fmt::format("[{}s ago]", seconds);
    return fmt::format("[{}m {}s ago]", minutes, seconds);
}

// Signed out gives an empty LastSync. An absent, unparsable or unformattable attempt stamp gives
// "Last Sync: Never".
LastSync work_out_last_sync(const LastSyncReadings& readings, std::int64_t now) {
    if (!readings.signed_in) return {};
    auto never = LastSync{"Last Sync: Never", kSyncUnknownColour};
    if (!readings.attempt_at) return never;
    auto attempt = parse_decimal(*readings.attempt_at);
    if (!attempt) return never;  // "Invalid last_sync_attempt_at timestamp"
    auto when = local_time_text(*attempt);
    if (!when) return never;
    // A missing status becomes "unknown", which status_text shows as "Unknown".
    std::string status = readings.status.value_or("unknown");
    std::int64_t age = 0;  // a stamp in the future counts as now
    // now - attempt overflows when attempt is negative and now exceeds INT64_MAX + attempt, so the
    // age saturates there. For attempt -10 and now INT64_MAX - 5, the age is INT64_MAX.
    if (*attempt < now) age = *attempt < 0 && now > INT64_MAX + *attempt ? INT64_MAX : now - *attempt;
    // The line break puts the status text on a second line, below the time and age.
    return {fmt::format("Last Sync: {} {}\n{}", *when, format_sync_age(age), status_text(status, readings)),
            status_colour(status)};
}

// This runs on every frame, so the shown age counts up while the window is open.
void AboutWindow::refresh() {
    LastSync line = work_out_last_sync(read(), unix_now());
    last_sync = std::move(line.text);
    last_sync_colour = line.colour;
}

// With no line, it shows an em dash. Otherwise it drops the "Last Sync:" prefix that the row
// already draws as a separate label, then trims the rest.
std::string AboutWindow::row_value() const {
    if (!last_sync) return "\xE2\x80\x94";  // an em dash
    std::string_view text = *last_sync;
    if (text.starts_with(kLastSyncPrefix)) text.remove_prefix(kLastSyncPrefix.size());
    return trim(text);
}

gui::Colour AboutWindow::row_colour() const { return last_sync ? last_sync_colour : kSyncUnknownColour; }

namespace {

// The block is at most 360 wide and centred. The value starts at offset 72 and wraps at the
// block's right edge, so a long error message stays in the value column.
void last_sync_row(const AboutWindow& state) {
    float width = std::min(360.0f, ImGui::GetContentRegionAvail().x);
    gui::center_next(width);
    float left = ImGui::GetCursorPosX();
    ImGui::PushTextWrapPos(left + width);
    ImGui::BeginGroup();
    gui::label(kLastSyncPrefix, gui::TextStyle().in(kBlack));
    ImGui::SameLine(72);
    ImGui::BeginGroup();
    gui::label(state.row_value(), gui::TextStyle().in(state.row_colour()));
    ImGui::EndGroup();
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();
}

}  // namespace

void about_window_update(gui::Frame& frame, AboutWindow& state) {
    gui::apply_style(build_theme_style());
    state.refresh();
    gui::CentralPanel panel;
    gui::heading("Quillmate", true);
    gui::space(10);
    gui::label(fmt::format("Version: Build v{}", state.version), gui::TextStyle().centre());
    gui::space(8);
    last_sync_row(state);
    gui::space(20);
    bool link_clicked = gui::link("Built by Orvex Works", build_settings().maker_url, kLinkColour, true);
    gui::space(10);
    gui::label("Related Links:", gui::TextStyle().centre());
    gui::space(5);
    // |= still draws the second link after the first is clicked, where a short-circuiting || would
    // skip it.
    link_clicked |= gui::link("Quillmate", build_settings().product_url, kLinkColour, true);
    gui::space(10);
    gui::center_next(100);
    bool close_clicked = primary_button("Close").show({100, 40});
    gui::space(15);
    // A click on either link, Close, Enter or Escape all end the window.
    if (close_clicked || link_clicked || frame.key_pressed(gui::Key::Enter) || frame.key_pressed(gui::Key::Escape)) {
        frame.close();
    }
}

// The window has a fixed size and cannot be resized. It opens near the notification area of the
// primary screen, and fonts are installed once its context is created.
gui::WindowOptions about_window_options() {
    gui::WindowOptions options;
    options.title = "About Quillmate";
    options.kind = std::string(window_kind_name(WindowKind::About));
    options.inner_size = kAboutSize;
    options.position = gui::near_notification_area(kAboutSize, gui::primary_screen_size());
    options.resizable = false;
    options.icon = load_window_icon();
    options.on_create = [](gui::Context& context) { install_fonts(context); };
    return options;
}

Result<void> show_about_window() {
    // The tray usually holds the kind already; then this run registers nothing.
    std::optional<WindowId> id = try_open_window(WindowKind::About);
    AboutWindow state;
    state.version = app_version();
    auto ran = gui::run_window(about_window_options(), [&state](gui::Frame& frame) { about_window_update(frame, state); });
    // Only a registration made by this call is released, and it is released even when the window
    // failed to run.
    if (id) mark_window_closed(*id);
    // A run failure is reported after the registration is released, with its message wrapped.
    if (!ran) return make_error("Failed to run about window: {}", ran.error().message());
    return ok_result();
}

}  // namespace qm
