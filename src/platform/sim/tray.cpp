/*
 * Simulates a tray whose menus are built as item vectors, moved into a numbered icon by
 * create_icon() and read back by tests. Menus, icons and the SimTray share one State through
 * shared_ptr, and every access to it takes State's mutex, so an icon's destructor can reach it
 * from any thread. Clicks and delivered events join one numbered queue; poll_event() records the
 * number it takes, event_handled() marks that number handled, and wait_handled() blocks a test on
 * both through the condition variable. Scripted failures kept in State are checked by
 * make_image(), menu appends and create_icon().
 */
#include "platform/sim/tray.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace qm::platform::sim {

struct SimTray::State {
    std::mutex mutex;
    // Item identifiers count up across all menus of this tray, so two menus never hand out the
    // same identifier.
    std::uint64_t next_item = 1;
    std::uint64_t next_icon = 1;
    struct Shown {
        std::string tooltip;
        TrayImage image;
        std::vector<SimTrayItem> items;
    };
    std::map<std::uint64_t, Shown> icons;  // by icon number; the newest is the last
    std::vector<std::string> history;
    std::deque<std::pair<std::uint64_t, std::string>> events;  // numbered from 1
    std::uint64_t next_event = 1;
    // The number of the event poll_event() took last; event_handled() copies it into handled, and
    // both only rise because events leave the queue in number order.
    std::uint64_t taken = 0;
    std::uint64_t handled = 0;
    std::condition_variable event_progress;
    // Counts down once for each make_image() call it fails.
    int failing_images = 0;
    std::string image_error;
    std::optional<std::string> failing_label;
    std::string append_error;
    std::optional<std::string> icon_error;

    std::string new_id() { return fmt::format("tray-{}", next_item++); }
};

namespace {

using State = SimTray::State;

// Collects appended items in its own vector; nothing reaches State until create_icon() takes them,
// so a menu under construction is invisible to items() and click().
class SimMenu final : public TrayMenu {
public:
    explicit SimMenu(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Result<std::string> append_item(const std::string& label, bool enabled) override {
        return append({{}, TrayItemKind::Item, label, enabled, false, {}});
    }
    Result<std::string> append_check_item(const std::string& label, bool enabled, bool checked) override {
        return append({{}, TrayItemKind::Check, label, enabled, checked, {}});
    }
    Result<void> append_separator() override {
        // A separator gets no identifier, so the returned string is dropped and only success or
        // the scripted error is passed on.
        auto appended = append({{}, TrayItemKind::Separator, {}, true, false, {}});
        if (!appended) return appended.error();
        return ok_result();
    }
    Result<std::string> append_submenu(const std::string& label, bool enabled,
                                       std::unique_ptr<TrayMenu> submenu) override {
        // The submenu's items become this item's children and are moved out, leaving it empty; the
        // submenu object itself is destroyed when this call returns.
        SimTrayItem item{{}, TrayItemKind::Submenu, label, enabled, false, {}};
        // Menus of one tray are all SimMenus.
        item.children = std::move(static_cast<SimMenu&>(*submenu).items_);
        return append(std::move(item));
    }

    std::vector<SimTrayItem> take_items() { return std::move(items_); }

private:
    Result<std::string> append(SimTrayItem item) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The scripted failure is checked before an identifier is drawn, so a failed append uses
        // no identifier and adds nothing.
        if (state_->failing_label && *state_->failing_label == item.label) return Error(state_->append_error);
        if (item.kind != TrayItemKind::Separator) item.id = state_->new_id();
        std::string id = item.id;
        items_.push_back(std::move(item));
        return id;
    }

    std::shared_ptr<State> state_;
    std::vector<SimTrayItem> items_;
};

class SimIcon final : public TrayIcon {
public:
    SimIcon(std::shared_ptr<State> state, std::uint64_t number) : state_(std::move(state)), number_(number) {}
    // Removing the entry makes items(), tooltip() and image() fall back to the next newest icon
    // still shown.
    ~SimIcon() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->icons.erase(number_);
        state_->history.push_back(fmt::format("removed {}", number_));
    }
    SimIcon(const SimIcon&) = delete;
    SimIcon& operator=(const SimIcon&) = delete;

private:
    std::shared_ptr<State> state_;
    std::uint64_t number_;
};

// Mutable depth-first search for set_checked; items without an identifier, such as separators,
// never match.
SimTrayItem* find_by_id(std::vector<SimTrayItem>& items, const std::string& id) {
    for (auto& item : items) {
        if (!item.id.empty() && item.id == id) return &item;
        if (auto* inner = find_by_id(item.children, id)) return inner;
    }
    return nullptr;
}

// Depth first, each item before its children, matching on either the identifier or the label;
// items whose chosen field is empty never match.
const SimTrayItem* find_by(const std::vector<SimTrayItem>& items, std::string_view key, bool by_id) {
    for (const auto& item : items) {
        const std::string& field = by_id ? item.id : item.label;
        if (!field.empty() && field == key) return &item;
        if (const auto* inner = find_by(item.children, key, by_id)) return inner;
    }
    return nullptr;
}

}  // namespace

// Every identifier in the whole tree is tried before any label, so an identifier wins even when an
// earlier item has a label equal to it.
const SimTrayItem* find_tray_item(const std::vector<SimTrayItem>& items, std::string_view key) {
    if (const auto* by_id = find_by(items, key, true)) return by_id;
    return find_by(items, key, false);
}

SimTray::SimTray() : state_(std::make_shared<State>()) {}

Result<TrayImage> SimTray::make_image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->failing_images > 0) {
            --state_->failing_images;
            return Error(state_->image_error);
        }
    }
    // The scripted failure above is consumed before this check, so it fails even well-formed data.
    // Widening to size_t keeps the product from wrapping in 32 bits; e.g. width 2, height 3 needs
    // exactly 24 bytes.
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
        return make_error("The image data does not match its size {} x {}", width, height);
    return TrayImage{width, height, std::move(rgba)};
}

std::unique_ptr<TrayMenu> SimTray::new_menu() { return std::make_unique<SimMenu>(state_); }

Result<std::unique_ptr<TrayIcon>> SimTray::create_icon(std::unique_ptr<TrayMenu> menu, const std::string& tooltip,
                                                       const TrayImage& image) {
    // The items are moved out before the icon_error check, so a scripted failure still leaves the
    // menu empty.
    std::vector<SimTrayItem> items = static_cast<SimMenu&>(*menu).take_items();
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->icon_error) return Error(*state_->icon_error);
    // Icon numbers only increase, so the map's last entry is the newest icon still shown.
    std::uint64_t number = state_->next_icon++;
    state_->icons[number] = State::Shown{tooltip, image, std::move(items)};
    state_->history.push_back(fmt::format("shown {}", number));
    return std::unique_ptr<TrayIcon>(std::make_unique<SimIcon>(state_, number));
}

// Updates the item in every shown icon that holds this identifier, not only the newest; an unknown
// identifier changes nothing.
void SimTray::set_checked(const std::string& id, bool checked) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [number, shown] : state_->icons) {
        if (auto* item = find_by_id(shown.items, id)) item->checked = checked;
    }
}

std::optional<std::string> SimTray::poll_event() {
    std::optional<std::string> id;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->events.empty()) return std::nullopt;
        // Recorded before the notify below so that wait_handled() sees this event as taken; the
        // notify runs after the lock is released.
        state_->taken = state_->events.front().first;
        id = std::move(state_->events.front().second);
        state_->events.pop_front();
    }
    state_->event_progress.notify_all();
    return id;
}

void SimTray::event_handled() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Marks the last taken event handled; repeating the call, or calling it before any poll,
        // only restores the same number.
        state_->handled = state_->taken;
    }
    state_->event_progress.notify_all();
}

// The first wait is bounded by take_deadline and ends once taken reaches the event, the second has
// no limit; e.g. for event 3 with taken at 2, it waits for the next poll, then until
// event_handled() sets handled to 3.
bool SimTray::wait_handled(std::uint64_t event, std::chrono::milliseconds take_deadline) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->event_progress.wait_for(lock, take_deadline, [&] { return state_->taken >= event; })) return false;
    state_->event_progress.wait(lock, [&] { return state_->handled >= event; });
    return true;
}

void SimTray::fail_images(int count, std::string error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failing_images = count;
    state_->image_error = std::move(error);
}

void SimTray::fail_append(std::optional<std::string> label, std::string error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failing_label = std::move(label);
    state_->append_error = std::move(error);
}

void SimTray::fail_icons(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->icon_error = std::move(error);
}

std::vector<SimTrayItem> SimTray::items() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->icons.empty()) return {};
    return state_->icons.rbegin()->second.items;
}

std::optional<std::string> SimTray::tooltip() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->icons.empty()) return std::nullopt;
    return state_->icons.rbegin()->second.tooltip;
}

std::optional<TrayImage> SimTray::image() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->icons.empty()) return std::nullopt;
    return state_->icons.rbegin()->second.image;
}

std::size_t SimTray::shown_icon_count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->icons.size();
}

std::vector<std::string> SimTray::icon_history() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->history;
}

Result<std::uint64_t> SimTray::click(std::string_view id_or_label) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->icons.empty()) return Error("No tray icon is shown");
    // Only the newest icon's menu is searched.
    const SimTrayItem* item = find_tray_item(state_->icons.rbegin()->second.items, id_or_label);
    // Separators and submenus cannot be clicked and get the same error as an unknown key.
    if (!item || item->kind == TrayItemKind::Separator || item->kind == TrayItemKind::Submenu)
        return make_error("No tray item '{}'", id_or_label);
    if (!item->enabled) return make_error("The tray item '{}' is disabled", id_or_label);
    std::uint64_t number = state_->next_event++;
    // The queued event carries the item's identifier even when the item was found by its label.
    state_->events.emplace_back(number, item->id);
    return number;
}

// No lookup is made, so any identifier can be queued; it draws from the same numbering as click().
std::uint64_t SimTray::deliver_event(std::string id) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::uint64_t number = state_->next_event++;
    state_->events.emplace_back(number, std::move(id));
    return number;
}

// next_event is not reset, so later events keep rising numbers and stay comparable with taken and
// handled.
void SimTray::clear_events() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->events.clear();
}

}  // namespace qm::platform::sim
