/*
 * Creates the toast channel, keeps its two ends in process-wide guarded slots, and funnels every
 * notify variant into send_toast. Sends succeed only after install_toast_channel has filled both
 * slots; before that, send_toast prints that the system is not initialized. Any thread may send,
 * while take_queued_toasts drains the receiving end without blocking. Failures are printed to
 * standard error and never returned.
 */
#include "toast.h"

#include <cstdio>

#include <fmt/format.h>

namespace qm {

namespace {
constexpr const char* kClosedChannelText = "sending on a closed channel";
}  // namespace

std::pair<ToastSender, ToastReceiver> toast_channel() {
    auto channel = std::make_shared<Channel<ToastRequest>>();
    return {ToastSender(channel), ToastReceiver(channel)};
}

Guarded<std::optional<ToastSender>>& toast_sender_slot() {
    // Allocated once and never freed, so the slot stays usable even late in process exit.
    static auto* slot = new Guarded<std::optional<ToastSender>>;
    return *slot;
}

Guarded<std::optional<ToastReceiver>>& toast_receiver_slot() {
    static auto* slot = new Guarded<std::optional<ToastReceiver>>;
    return *slot;
}

void install_toast_channel() {
    auto [sender, receiver] = toast_channel();
    // Receiving end first: a request sent as soon as the sender is visible must find it.
    if (auto slot = toast_receiver_slot().lock()) slot->get() = std::move(receiver);
    if (auto slot = toast_sender_slot().lock()) slot->get() = std::move(sender);
}

void send_toast(ToastRequest request) {
    auto slot = toast_sender_slot().lock();
    if (!slot) {
        fmt::print(stderr, "Failed to send toast notification: {}\n", slot.error().message());
        return;
    }
    auto& sender = slot->get();
    if (!sender) {
        fmt::print(stderr, "Toast notification system not initialized\n");
        return;
    }
    if (!sender->send(std::move(request)))
        fmt::print(stderr, "Failed to send toast notification: {}\n", kClosedChannelText);
}

void notify_owned(std::string text, bool warning) {
    send_toast(ToastRequest{kToastTitle, std::move(text), warning, std::nullopt});
}

// Severity 1 gives a plain toast; 2 and above give a warning.
void notify(std::string_view text, std::uint8_t severity) { notify_owned(std::string(text), severity >= 2); }

void notify_kind(std::string text, std::uint8_t severity) { notify_owned(std::move(text), severity >= 2); }

void show_toast(std::string_view text, bool warning) { notify_owned(std::string(text), warning); }

std::vector<ToastRequest> take_queued_toasts() {
    std::vector<ToastRequest> out;
    auto slot = toast_receiver_slot().lock();
    if (!slot || !slot->get()) return out;
    auto& receiver = *slot->get();
    while (auto request = receiver.try_recv()) out.push_back(std::move(*request));
    return out;
}

}  // namespace qm
