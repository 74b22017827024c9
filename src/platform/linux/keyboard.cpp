#include "platform/linux/keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/key_map.h"
#include "platform/linux/x_util.h"

namespace qm::platform::x11 {

thread_local std::vector<LinuxKeyboard::ChainFrame*> LinuxKeyboard::chain_frames_;

namespace {
using SteadyClock = std::chrono::steady_clock;

// Our passive grabs cover these modifier states only; a commit key pressed with any other modifier
// (Control, Alt, Super, AltGr) reaches the application unheld.
constexpr std::array<unsigned, 8> kGrabModifiers{0,
                                                 ShiftMask,
                                                 LockMask,
                                                 Mod2Mask,
                                                 ShiftMask | LockMask,
                                                 ShiftMask | Mod2Mask,
                                                 LockMask | Mod2Mask,
                                                 ShiftMask | LockMask | Mod2Mask};

bool is_ungrabbed_modifier(KeySym keysym) {
    switch (keysym) {
        case XK_Control_L: case XK_Control_R: case XK_Alt_L: case XK_Alt_R: case XK_Super_L:
        case XK_Super_R: case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift: case XK_Hyper_L:
        case XK_Hyper_R:
            return true;
        default:
            return false;
    }
}

// The user's keyboards: every slave keyboard but the XTest one, through which we inject.
std::set<int> user_keyboards(Display* display) {
    std::set<int> ids;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (info[i].use == XISlaveKeyboard && !std::strstr(info[i].name, "XTEST")) ids.insert(info[i].deviceid);
    if (info) XIFreeDeviceInfo(info);
    return ids;
}

void select_raw_keys(Display* display) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
}
}  // namespace

bool LinuxKeyboard::start(std::string& reason) {
    listen_ = open_display();
    Display* inject = open_display();
    if (!listen_ || !inject) {
        reason = "cannot open a second connection to the X display";
        return false;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(listen_, "XInputExtension", &xi_opcode_, &event_base, &error_base) ||
        XIQueryVersion(listen_, &major, &minor) != Success) {
        reason = "the X server lacks XInput 2.2";
        return false;
    }
    for (KeySym keysym : {XK_space, XK_Tab, XK_Return, XK_KP_Enter})
        if (KeyCode code = XKeysymToKeycode(listen_, keysym); code != 0) commit_codes_.push_back(code);
    if (!injector_.start(inject)) {
        reason = "the X server lacks XTest or has no spare keycode";
        return false;
    }
    keyboards_ = user_keyboards(listen_);
    select_raw_keys(listen_);
    XSync(listen_, False);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        reason = "cannot make an event descriptor";
        return false;
    }
    thread_ = std::thread([this] { run(); });
    thread_.detach();
    return true;
}

void LinuxKeyboard::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

// ---- The X thread ----

void LinuxKeyboard::run() {
    int fd = ConnectionNumber(listen_);
    for (;;) {
        while (XPending(listen_) > 0) {
            XEvent event;
            XNextEvent(listen_, &event);
            // An event's serial is the last request the server had handled when it sent it.
            bool early = grab_serial_ && event.xany.serial < *grab_serial_;
            if (!early) grab_serial_.reset();
            handle_event(event, early ? Arrival::BeforeGrab : Arrival::Live);
        }
        check_holds();
        auto next = injector_.restore_idle_slots();
        int timeout = -1;
        if (next) timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now()).count());
        if (grab_retry_at_) {
            int left = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*grab_retry_at_ - SteadyClock::now()).count());
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        if (devices_grabbed_) {
            auto watchdog = hold_since_ + kWatchdog - SteadyClock::now();
            int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(watchdog).count());
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
        ::poll(fds.data(), fds.size(), timeout < 0 ? -1 : std::max(timeout, 0));
        std::uint64_t drained = 0;
        [[maybe_unused]] auto got = ::read(wake_fd_, &drained, sizeof drained);
    }
}

void LinuxKeyboard::handle_event(XEvent& event, Arrival arrival) {
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(listen_, cookie)) return;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // Each key comes once from its own device and once more through its master: take the first.
        if (raw->deviceid == raw->sourceid && keyboards_.count(raw->sourceid) != 0) {
            UserKey key;
            key.keycode = static_cast<unsigned>(raw->detail);
            key.keysym = XkbKeycodeToKeysym(listen_, static_cast<KeyCode>(raw->detail), 0, 0);
            key.press = cookie->evtype == XI_RawKeyPress;
            key.time = static_cast<std::uint32_t>(raw->time);
            handle_raw_key(key, arrival);
        }
    }
    XFreeEventData(listen_, cookie);
}

// Whether a grab of ours kept the key from the application. What decides is when the server
// handled it, not when we read it: on a busy machine we read keys well after the server sent them.
bool LinuxKeyboard::was_held(const UserKey& key, Arrival arrival) {
    if (arrival == Arrival::Released) return true;
    if (arrival == Arrival::Live) return devices_grabbed_;
    bool held = commit_down_.has_value();
    if (held && !key.press && key.keycode == *commit_down_) commit_down_.reset();
    return held;
}

void LinuxKeyboard::handle_raw_key(const UserKey& key_in, Arrival arrival) {
    static thread_local std::set<KeySym> modifiers_down;
    UserKey key = key_in;
    if (is_ungrabbed_modifier(key.keysym)) {
        if (key.press) modifiers_down.insert(key.keysym);
        else modifiers_down.erase(key.keysym);
    }
    key.replay = was_held(key, arrival);
    bool held_by_grab = commit_grabbed_ && modifiers_down.empty();
    key.commit = key.press && is_commit_keysym(key.keysym) && (key.replay || held_by_grab);
    bool hooked = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooked = !hooks_.empty();
    }
    if (!hooked) {
        if (key.commit) (void)injector_.send_commit_key(key.keysym);
        else if (key.replay) (void)injector_.send_keycode(key.keycode, key.press);
        return;
    }
    if (key.commit && !key.replay) {
        // The passive grab holds the keyboard now: hand it over to a grab of the user's devices,
        // so what they type meanwhile waits for the hooks, and our own input reaches the window.
        grab_serial_ = NextRequest(listen_);
        grab_devices();
        commit_down_ = key.keycode;
        XUngrabKeyboard(listen_, CurrentTime);
        XFlush(listen_);
    }
    bool hold = key.commit || key.replay;
    if (hold) ++holds_posted_;
    ThreadId target = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hooks_.empty()) target = hooks_.front().thread;
    }
    pump_.post_delivery(target, [this, key] { deliver(key); });
}

void LinuxKeyboard::grab_devices() {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_KeyPress);
    XISetMask(bits.data(), XI_KeyRelease);
    // A grabbing client gets the raw events of the grabbed device only when its grab asks for them.
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
    for (int id : keyboards_) {
        mask.deviceid = id;
        XIGrabDevice(listen_, id, DefaultRootWindow(listen_), CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync,
                     False, &mask);
    }
    devices_grabbed_ = true;
    hold_since_ = SteadyClock::now();
}

void LinuxKeyboard::release_devices() {
    for (int id : keyboards_) XIUngrabDevice(listen_, id, CurrentTime);
    XSync(listen_, False);
    // Keys read by that round trip were typed while the grab held them: they are replayed too.
    while (QLength(listen_) > 0) {
        XEvent event;
        XNextEvent(listen_, &event);
        handle_event(event, Arrival::Released);
    }
    devices_grabbed_ = false;
    grab_serial_.reset();
    commit_down_.reset();
}

void LinuxKeyboard::grab_commit_keys(bool grab) {
    ErrorTrap trap(listen_);
    Window root = DefaultRootWindow(listen_);
    for (unsigned code : commit_codes_)
        for (unsigned modifiers : kGrabModifiers) {
            if (grab) XGrabKey(listen_, static_cast<int>(code), modifiers, root, False, GrabModeAsync, GrabModeAsync);
            else XUngrabKey(listen_, static_cast<int>(code), modifiers, root);
        }
    commit_grabbed_ = grab;
    if (grab && !trap.ok()) {
        // Another client holds one of them: hold none (a partial grab would double some keys) and
        // try again shortly.
        grab_commit_keys(false);
        grab_retry_at_ = SteadyClock::now() + kGrabRetry;
    }
}

void LinuxKeyboard::check_holds() {
    std::uint64_t done = holds_done_.load();
    bool idle = done == holds_posted_.load();
    // The watchdog watches the hook's progress: a backlog of held keys is fine while it shrinks.
    if (done != holds_done_seen_) {
        holds_done_seen_ = done;
        hold_since_ = SteadyClock::now();
    }
    if (devices_grabbed_ && idle) release_devices();
    if (devices_grabbed_ && SteadyClock::now() - hold_since_ >= kWatchdog) {
        std::fputs("Warning: the keyboard hook is not answering; releasing the keyboard\n", stderr);
        release_devices();
        grab_commit_keys(false);
        watchdog_tripped_ = true;
    }
    bool hooked = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooked = !hooks_.empty();
    }
    if (watchdog_tripped_ && holds_done_.load() == holds_posted_.load()) watchdog_tripped_ = false;
    bool want = hooked && !watchdog_tripped_;
    if (want && !commit_grabbed_ && grab_retry_at_ && SteadyClock::now() < *grab_retry_at_) return;
    grab_retry_at_.reset();
    if (want != commit_grabbed_) grab_commit_keys(want);
}

// ---- The hook thread ----

void LinuxKeyboard::deliver(const UserKey& key) {
    std::optional<std::uint32_t> vk = vk_for_keysym(key.keysym);
    std::int64_t result = 0;
    if (vk) {
        update_key_state(*vk, key.press);
        bool alt = is_down(get_key_state(kVkMenu));
        bool ctrl = is_down(get_key_state(kVkControl));
        KeyEvent event;
        event.vk_code = *vk;
        event.scan_code = key.keycode >= 8 ? key.keycode - 8 : 0;
        event.time = key.time;
        if (!key.press) event.flags |= kLlkhfUp;
        if (alt) event.flags |= kLlkhfAltDown;
        if (key.keysym == XK_KP_Enter) event.flags |= kLlkhfExtended;
        bool sys = alt && !ctrl;
        std::uint32_t message = key.press ? (sys ? kWmSysKeyDown : kWmKeyDown) : (sys ? kWmSysKeyUp : kWmKeyUp);
        result = run_chain(message, event);
    }
    if (key.commit) {
        if (result == 0) (void)injector_.send_commit_key(key.keysym);
    } else if (key.replay && result == 0) {
        // The application never saw the press of a commit key we re-sent, so not its release either.
        if (key.press || !is_commit_keysym(key.keysym)) (void)injector_.send_keycode(key.keycode, key.press);
    }
    if (key.commit || key.replay) {
        ++holds_done_;
        wake();
    }
}

void LinuxKeyboard::update_key_state(std::uint32_t vk, bool press) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vk >= down_.size()) return;
    if (press && !down_[vk]) toggled_[vk] = !toggled_[vk];
    down_[vk] = press;
}

std::int16_t LinuxKeyboard::get_key_state(std::uint32_t vk) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vk >= down_.size()) return 0;
    auto held = [&](std::uint32_t k) { return down_[k]; };
    bool down = held(vk);
    if (vk == kVkShift) down = held(kVkLShift) || held(kVkRShift);
    if (vk == kVkControl) down = held(kVkLControl) || held(kVkRControl);
    if (vk == kVkMenu) down = held(kVkLMenu) || held(kVkRMenu);
    unsigned state = (down ? 0x8000u : 0u) | (toggled_[vk] ? 1u : 0u);
    return static_cast<std::int16_t>(state);
}

std::int64_t LinuxKeyboard::run_chain(std::uint32_t message, const KeyEvent& event) {
    ChainFrame frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frame.hooks = hooks_;
    }
    if (frame.hooks.empty()) return 0;
    chain_frames_.push_back(&frame);
    std::int64_t result = next_in_chain(frame, kHcAction, message, event);
    chain_frames_.pop_back();
    return result;
}

std::int64_t LinuxKeyboard::next_in_chain(ChainFrame& frame, int code, std::uint32_t message, const KeyEvent& event) {
    if (frame.next >= frame.hooks.size()) return 0;
    const Hook& hook = frame.hooks[frame.next++];
    return hook.procedure(code, message, event);
}

std::int64_t LinuxKeyboard::call_next_hook(HookHandle, int code, std::uint32_t message, const KeyEvent& event) {
    if (chain_frames_.empty()) return 0;
    return next_in_chain(*chain_frames_.back(), code, message, event);
}

Status LinuxKeyboard::install_hook(HookProcedure procedure, HookHandle& hook) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = next_hook_++;
        hooks_.insert(hooks_.begin(), Hook{hook, std::move(procedure), pump_.current_thread_id()});
    }
    wake();
    return kStatusSuccess;
}

Status LinuxKeyboard::remove_hook(HookHandle hook) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(hooks_.begin(), hooks_.end(), [&](const Hook& h) { return h.handle == hook; });
        if (it == hooks_.end()) return kStatusInvalidHandle;
        hooks_.erase(it);
    }
    wake();
    return kStatusSuccess;
}

std::uint32_t LinuxKeyboard::send_input(std::span<const KeyInput> inputs) { return injector_.send(inputs); }

}  // namespace qm::platform::x11
