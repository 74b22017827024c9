/*
 * Answers dialogs from scripts. Each call first records its request in the shown list, then takes
 * the oldest queued answer, or a default when the queue is empty. One mutex guards both queues and
 * both records, so scripting from one thread and showing dialogs from another keeps its order.
 */
#include "platform/sim/dialogs.h"

namespace qm::platform::sim {

namespace {
// The default answer: Yes for a Yes/No box, Ok for any other button set.
MessageBoxAnswer first_button(MessageBoxButtons buttons) {
    return buttons == MessageBoxButtons::YesNo ? MessageBoxAnswer::Yes : MessageBoxAnswer::Ok;
}
}  // namespace

Result<MessageBoxAnswer> SimDialogs::message_box(const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return first_button(request.buttons);
    Scripted next = std::move(answers_.front());
    answers_.pop_front();
    // A scripted failure is returned as the error, and its answer field goes unused.
    if (next.error) return *next.error;
    return next.answer;
}

void SimDialogs::script_message_box(Result<MessageBoxAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failure is queued with a placeholder Ok next to the error.
    if (answer) answers_.push_back({*answer, std::nullopt});
    else answers_.push_back({MessageBoxAnswer::Ok, answer.error()});
}

std::vector<MessageBoxRequest> SimDialogs::message_boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

Result<std::optional<std::string>> SimDialogs::file_dialog(FileDialogKind kind,
                                                           const FileDialogRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_files_.push_back({kind, request});
    // An empty queue gives an empty optional, the same result as a cancelled dialog.
    if (file_answers_.empty()) return std::optional<std::string>{};
    Result<std::optional<std::string>> next = std::move(file_answers_.front());
    file_answers_.pop_front();
    return next;
}

void SimDialogs::script_file_dialog(Result<std::optional<std::string>> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_answers_.push_back(std::move(answer));
}

std::vector<SimDialogs::ShownFileDialog> SimDialogs::file_dialogs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_files_;
}

}  // namespace qm::platform::sim
