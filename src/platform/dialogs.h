#pragma once
// Dialogs: message boxes (open and save file dialogs with named filters join later).

#include <string>

#include "support/result.h"

namespace qm::platform {

enum class MessageBoxButtons { Ok, OkCancel, YesNo };
enum class MessageBoxIcon { None, Information, Warning, Error };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    bool operator==(const MessageBoxRequest&) const = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box without an owner window; blocks until the user answers.
    virtual Result<MessageBoxAnswer> message_box(const MessageBoxRequest& request) = 0;
};

}  // namespace qm::platform
