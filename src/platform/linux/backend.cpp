// The real X11 desktop, chosen by QUILLMATE_PLATFORM=linux. It builds the keyboard, windows,
// accessibility and process areas; the popups and message pump (through the windows area), tray,
// dialogs, shell facts, signature and registry are still the simulated desktop's.

#include "platform/linux/xlib.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/accessibility.h"
#include "platform/linux/keyboard.h"
#include "platform/linux/process.h"
#include "platform/linux/windows.h"
#include "platform/linux/x_util.h"

namespace qm::platform::x11 {

namespace {
class LinuxDesktop final : public Backend {
public:
    LinuxDesktop() : sim_(sim::desktop()), windows_(sim_.windows()), keyboard_(sim_.windows()), process_(sim_.process()) {}

    // Connects to the server; the reason when it cannot.
    [[nodiscard]] bool start(std::string& reason) {
        Display* display = open_display();
        if (!display) {
            reason = fmt::format("cannot open the X display ({})", display_name());
            return false;
        }
        windows_.start(display);
        return keyboard_.start(reason);
    }
    void restore_keymap() { keyboard_.restore_keymap(); }

    [[nodiscard]] std::string_view name() const override { return "linux"; }
    Keyboard& keyboard() override { return keyboard_; }
    Windows& windows() override { return windows_; }
    Accessibility& accessibility() override { return accessibility_; }
    Registry& registry() override { return sim_.registry(); }
    Shell& shell() override { return sim_.shell(); }
    Process& process() override { return process_; }
    Tray& tray() override { return sim_.tray(); }
    Dialogs& dialogs() override { return sim_.dialogs(); }
    Signature& signature() override { return sim_.signature(); }

private:
    sim::SimDesktop& sim_;
    LinuxWindows windows_;
    LinuxKeyboard keyboard_;
    LinuxAccessibility accessibility_;
    LinuxProcess process_;
};

[[noreturn]] void refuse(std::string_view reason) {
    std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
    std::_Exit(1);
}

LinuxDesktop* started = nullptr;

Backend* make_linux_desktop() {
    const char* x_display = std::getenv("DISPLAY");
    bool no_x = !x_display || !*x_display;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (no_x && wayland && *wayland)
        refuse("this is a Wayland session without X11; the linux backend needs an X11 display (DISPLAY)");
    // Never destroyed: detached threads use it while the process exits.
    auto* desktop = new LinuxDesktop;
    std::string reason;
    if (!desktop->start(reason)) refuse(reason);
    started = desktop;
    std::atexit([] { started->restore_keymap(); });
    return desktop;
}

[[maybe_unused]] const bool registered = register_backend("linux", make_linux_desktop);
}  // namespace

}  // namespace qm::platform::x11
