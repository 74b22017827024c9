#pragma once
// The simulated dialogs area: message boxes answered from a script and recorded.

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dialogs.h"

namespace qm::platform::sim {

class SimDialogs final : public Dialogs {
public:
    // Takes the next scripted answer; unscripted boxes are answered with their first button.
    Result<MessageBoxAnswer> message_box(const MessageBoxRequest& request) override;

    // Scripting: answers (or failures) for the next boxes, first in first out.
    void script_message_box(Result<MessageBoxAnswer> answer);
    // Every box shown, in order.
    [[nodiscard]] std::vector<MessageBoxRequest> message_boxes() const;

private:
    mutable std::mutex mutex_;
    struct Scripted {
        MessageBoxAnswer answer = MessageBoxAnswer::Ok;
        std::optional<Error> error;
    };
    std::deque<Scripted> answers_;
    std::vector<MessageBoxRequest> shown_;
};

}  // namespace qm::platform::sim
