#pragma once
// The simulated desktop: every platform area in-process, deterministic and scriptable.

#include "platform/platform.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/dialogs.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/process.h"
#include "platform/sim/registry.h"
#include "platform/sim/shell.h"
#include "platform/sim/signature.h"
#include "platform/sim/tray.h"
#include "platform/sim/windows.h"

namespace qm::platform::sim {

class SimDesktop final : public Backend {
public:
    [[nodiscard]] std::string_view name() const override { return "sim"; }
    SimKeyboard& keyboard() override { return keyboard_; }
    SimWindows& windows() override { return windows_; }
    SimAccessibility& accessibility() override { return accessibility_; }
    SimRegistry& registry() override { return registry_; }
    SimShell& shell() override { return shell_; }
    SimProcess& process() override { return process_; }
    SimTray& tray() override { return tray_; }
    SimDialogs& dialogs() override { return dialogs_; }
    SimSignature& signature() override { return signature_; }

private:
    SimWindows windows_;  // first: the keyboard and accessibility areas work on its desktop
    SimKeyboard keyboard_{windows_};
    SimAccessibility accessibility_{windows_};
    SimRegistry registry_;
    SimShell shell_;
    SimProcess process_;
    SimTray tray_;
    SimDialogs dialogs_;
    SimSignature signature_;
};

// The process's one simulated desktop, made on first use and never destroyed.
SimDesktop& desktop();

}  // namespace qm::platform::sim
