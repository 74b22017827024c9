#pragma once
// Dialogs: open and save file dialogs with named filters, message boxes.

namespace qm::platform {

class Dialogs {
public:
    virtual ~Dialogs() = default;
};

}  // namespace qm::platform
