#pragma once
// The one way the program reaches the desktop: the backend chosen once at start.

#include <string_view>

#include "platform/accessibility.h"
#include "platform/dialogs.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/signature.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace qm::platform {

class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    virtual Keyboard& keyboard() = 0;
    virtual Windows& windows() = 0;
    virtual Accessibility& accessibility() = 0;
    virtual Registry& registry() = 0;
    virtual Shell& shell() = 0;
    virtual Process& process() = 0;
    virtual Tray& tray() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual Signature& signature() = 0;
};

// The backend named by QUILLMATE_PLATFORM ("sim", or one registered below; unset means "sim").
// Chosen on first use and kept for the whole run; an unknown name ends the process with a message.
Backend& backend();

// Lets a backend outside the core (linked by the executable) be chosen by name. The factory runs
// at most once; a backend that cannot start ends the process itself with its message.
using BackendFactory = Backend* (*)();
bool register_backend(std::string_view name, BackendFactory factory);

inline Keyboard& keyboard() { return backend().keyboard(); }
inline Windows& windows() { return backend().windows(); }
inline Accessibility& accessibility() { return backend().accessibility(); }
inline Registry& registry() { return backend().registry(); }
inline Shell& shell() { return backend().shell(); }
inline Process& process() { return backend().process(); }
inline Tray& tray() { return backend().tray(); }
inline Dialogs& dialogs() { return backend().dialogs(); }
inline Signature& signature() { return backend().signature(); }

}  // namespace qm::platform
