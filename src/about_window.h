#pragma once
// The About window: name, build version, the last cloud sync and the maker's and product's links.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gui/style.h"
#include "gui/window.h"
#include "support/result.h"

namespace qm {

// What the last-sync line is worked out from, as read from the store; a failed read leaves its
// field empty.
struct LastSyncReadings {
    bool signed_in = false;                    // a stored sign-in exists (expired or not)
    std::optional<std::string> attempt_at;     // last_sync_attempt_at
    std::optional<std::string> status;         // last_sync_status
    std::optional<std::string> error_message;  // last_sync_error_message
};

// Reads them under the database lock; a lock or sign-in failure reads as not signed in.
[[nodiscard]] LastSyncReadings read_last_sync();

inline constexpr gui::Colour kSyncSuccessColour{0, 150, 0};
inline constexpr gui::Colour kSyncErrorColour{200, 0, 0};
inline constexpr gui::Colour kSyncConflictColour{200, 150, 0};
inline constexpr gui::Colour kSyncUnknownColour{160, 160, 160};

struct LastSync {
    std::optional<std::string> text;  // "Last Sync: {time} {age}\n{status}", or none when signed out
    gui::Colour colour = kSyncUnknownColour;
};

// The line at `now` (Unix seconds).
[[nodiscard]] LastSync work_out_last_sync(const LastSyncReadings& readings, std::int64_t now);
// "[59s ago]", "[1m 0s ago]", "[1h 0m 0s ago]"; a negative age counts as 0.
[[nodiscard]] std::string format_sync_age(std::int64_t age_seconds);

struct AboutWindow {
    std::string version;
    std::optional<std::string> last_sync;
    gui::Colour last_sync_colour = kSyncUnknownColour;
    std::function<LastSyncReadings()> read = read_last_sync;

    // Works the last-sync line out again (every frame).
    void refresh();
    // The row's value: the line without its "Last Sync:" and trimmed, or a grey em dash.
    [[nodiscard]] std::string row_value() const;
    [[nodiscard]] gui::Colour row_colour() const;
};

// The frame: draws the window and closes it on Close, a link, Enter or Escape.
void about_window_update(gui::Frame& frame, AboutWindow& state);
[[nodiscard]] gui::WindowOptions about_window_options();
// Registers the window (kind About) when it can, runs it and releases the registration.
[[nodiscard]] Result<void> show_about_window();

}  // namespace qm
