#pragma once
// Toast notifications: the requests any thread posts and the channel that carries them to the main
// thread. Showing them (the popup window) builds on the receiving slot below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/channel.h"
#include "support/guarded.h"

namespace qm {

inline constexpr const char* kToastTitle = "Quillmate";
inline constexpr std::uint64_t kDefaultToastDurationMs = 4000;

struct ToastRequest {
    std::string title;
    std::string message;
    bool warning = false;
    std::optional<std::uint64_t> duration_ms;  // none: kDefaultToastDurationMs
    bool operator==(const ToastRequest&) const = default;
};

// The two ends of one toast channel. Dropping the receiving end closes the channel, so later sends fail.
class ToastSender {
public:
    explicit ToastSender(std::shared_ptr<Channel<ToastRequest>> channel) : channel_(std::move(channel)) {}
    // False when the receiving end is gone.
    bool send(ToastRequest request) { return channel_->send(std::move(request)); }

private:
    std::shared_ptr<Channel<ToastRequest>> channel_;
};

class ToastReceiver {
public:
    explicit ToastReceiver(std::shared_ptr<Channel<ToastRequest>> channel) : channel_(std::move(channel)) {}
    ToastReceiver(ToastReceiver&&) = default;
    ToastReceiver& operator=(ToastReceiver&& other) noexcept {
        if (this != &other) {
            close();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ToastReceiver(const ToastReceiver&) = delete;
    ToastReceiver& operator=(const ToastReceiver&) = delete;
    ~ToastReceiver() { close(); }
    std::optional<ToastRequest> try_recv() { return channel_->try_recv(); }

private:
    void close() {
        if (channel_) channel_->close();
    }
    std::shared_ptr<Channel<ToastRequest>> channel_;
};

// A new unbounded channel, many senders and one receiver, in arrival order.
[[nodiscard]] std::pair<ToastSender, ToastReceiver> toast_channel();

// The process-wide slots of the two ends; both are empty until start-up fills them.
Guarded<std::optional<ToastSender>>& toast_sender_slot();
Guarded<std::optional<ToastReceiver>>& toast_receiver_slot();
// Start-up: makes the channel and puts its ends in their slots.
void install_toast_channel();

// Entry points, callable from any thread; each posts a "Quillmate" toast without a duration.
void notify(std::string_view text, std::uint8_t severity);  // warning when severity >= 2
void notify_kind(std::string text, std::uint8_t severity);  // warning when severity >= 2
void notify_owned(std::string text, bool warning);
void show_toast(std::string_view text, bool warning);
// Hands a request to the channel; never waits for it to be shown. Failures go to standard error.
void send_toast(ToastRequest request);

// Takes every request waiting in the channel without blocking, in arrival order (empty when the
// receiving slot is empty).
[[nodiscard]] std::vector<ToastRequest> take_queued_toasts();

}  // namespace qm
