#pragma once
// Dialogs: message boxes and open/save file dialogs with named filters.

#include <optional>
#include <string>
#include <vector>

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

// One filter row of a file dialog: "JSON files" for the extension "json" (no dot).
struct FileFilter {
    std::string name;
    std::string extension;
    bool operator==(const FileFilter&) const = default;
};

struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::string proposed_name;  // save dialogs only; empty for none
    bool operator==(const FileDialogRequest&) const = default;
};

enum class FileDialogKind { Open, Save };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box without an owner window; blocks until the user answers.
    virtual Result<MessageBoxAnswer> message_box(const MessageBoxRequest& request) = 0;
    // A modal file dialog; the chosen path, or nothing when the user cancelled.
    virtual Result<std::optional<std::string>> file_dialog(FileDialogKind kind,
                                                           const FileDialogRequest& request) = 0;
};

}  // namespace qm::platform
