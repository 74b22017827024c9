#pragma once
// The simulated tray area: shown icons with readable menu trees, clicks by identifier or label,
// and scripted failures of images, appends and icons.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace qm::platform::sim {

enum class TrayItemKind { Item, Check, Submenu, Separator };

struct SimTrayItem {
    std::string id;  // empty for separators
    TrayItemKind kind = TrayItemKind::Item;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::vector<SimTrayItem> children;  // submenus only
};

class SimTray final : public Tray {
public:
    SimTray();

    Result<TrayImage> make_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) override;
    std::unique_ptr<TrayMenu> new_menu() override;
    Result<std::unique_ptr<TrayIcon>> create_icon(std::unique_ptr<TrayMenu> menu, const std::string& tooltip,
                                                  const TrayImage& image) override;
    void set_checked(const std::string& id, bool checked) override;
    std::optional<std::string> poll_event() override;
    void event_handled() override;

    // Scripting: the next `count` images fail with the text.
    void fail_images(int count, std::string error);
    // Appending an entry with this label fails with the text (none: appends succeed again).
    void fail_append(std::optional<std::string> label, std::string error = {});
    // Creating an icon fails with the text (none: succeeds again).
    void fail_icons(std::optional<std::string> error);

    // The menu of the newest shown icon; empty when no icon is shown.
    [[nodiscard]] std::vector<SimTrayItem> items() const;
    [[nodiscard]] std::optional<std::string> tooltip() const;
    [[nodiscard]] std::optional<TrayImage> image() const;
    [[nodiscard]] std::size_t shown_icon_count() const;
    // "shown N" and "removed N" for icon N (counted from 1), in order.
    [[nodiscard]] std::vector<std::string> icon_history() const;

    // Chooses an enabled item or check item of the newest icon's menu, by identifier or else by
    // label (submenus are searched); fails when there is no such item or it is disabled. Gives the
    // event's number.
    Result<std::uint64_t> click(std::string_view id_or_label);
    // Queues an event for any identifier, a stale one included.
    std::uint64_t deliver_event(std::string id);
    // Waits until the program has taken the event (at most `take_deadline`), then until it has
    // handled it, however long its command runs. False when it was not taken in time.
    [[nodiscard]] bool wait_handled(std::uint64_t event, std::chrono::milliseconds take_deadline);
    // Empties the event queue.
    void clear_events();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The first item (depth first) whose identifier, or else whose label, is `key`.
[[nodiscard]] const SimTrayItem* find_tray_item(const std::vector<SimTrayItem>& items, std::string_view key);

}  // namespace qm::platform::sim
