#pragma once
// Tray: the notification-area icon, its menu tree and the queue of menu events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace qm::platform {

// Pixels the icon is made from: 8-bit RGBA, rows top to bottom.
struct TrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const TrayImage&) const = default;
};

// A menu not shown yet. Every append gives the new item's identifier (unique for the whole run),
// which is what a menu event carries; an append can fail with a text.
class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual Result<std::string> append_item(const std::string& label, bool enabled) = 0;
    virtual Result<std::string> append_check_item(const std::string& label, bool enabled, bool checked) = 0;
    virtual Result<void> append_separator() = 0;
    // The submenu is filled before it is appended; it becomes part of this menu.
    virtual Result<std::string> append_submenu(const std::string& label, bool enabled,
                                               std::unique_ptr<TrayMenu> submenu) = 0;
};

// A shown icon; dropping it removes it and its menu from the notification area.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Fails when the pixels do not make an icon (a size that does not match the data, say).
    virtual Result<TrayImage> make_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height) = 0;
    virtual std::unique_ptr<TrayMenu> new_menu() = 0;
    // Makes a visible icon with the menu as its context menu.
    virtual Result<std::unique_ptr<TrayIcon>> create_icon(std::unique_ptr<TrayMenu> menu, const std::string& tooltip,
                                                          const TrayImage& image) = 0;
    // Sets a check item's mark; an identifier no shown menu has is ignored.
    virtual void set_checked(const std::string& id, bool checked) = 0;
    // The next chosen item's identifier, without waiting.
    virtual std::optional<std::string> poll_event() = 0;
    // The event taken last has been handled to its end (a scripted click waits for this).
    virtual void event_handled() {}
};

}  // namespace qm::platform
