#pragma once
// The simulated dialogs area: message boxes and file dialogs answered from a script and recorded.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace qm::platform::sim {

class SimDialogs final : public Dialogs {
public:
    // Takes the next scripted answer; unscripted boxes are answered with their first button.
    Result<MessageBoxAnswer> message_box(const MessageBoxRequest& request) override;

    // Takes the next scripted file answer; an unscripted dialog is cancelled.
    Result<std::optional<std::string>> file_dialog(FileDialogKind kind,
                                                   const FileDialogRequest& request) override;

    // Scripting: answers (or failures) for the next boxes, first in first out.
    void script_message_box(Result<MessageBoxAnswer> answer);
    // Every box shown, in order.
    [[nodiscard]] std::vector<MessageBoxRequest> message_boxes() const;
    // The same for file dialogs: a path, nothing (cancel) or a failure.
    void script_file_dialog(Result<std::optional<std::string>> answer);
    struct ShownFileDialog {
        FileDialogKind kind = FileDialogKind::Open;
        FileDialogRequest request;
    };
    [[nodiscard]] std::vector<ShownFileDialog> file_dialogs() const;

private:
    mutable std::mutex mutex_;
    struct Scripted {
        MessageBoxAnswer answer = MessageBoxAnswer::Ok;
        std::optional<Error> error;
    };
    std::deque<Scripted> answers_;
    std::vector<MessageBoxRequest> shown_;
    std::deque<Result<std::optional<std::string>>> file_answers_;
    std::vector<ShownFileDialog> shown_files_;
};

}  // namespace qm::platform::sim
