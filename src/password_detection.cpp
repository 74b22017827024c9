// GCC 12 wrongly reports the requests' reply senders as maybe uninitialized when a request moves
// out of the channel into an optional.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "password_detection.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.h"

namespace qm {

namespace {

// The system keeps 15 characters of a thread's name.
constexpr const char* kThreadName = "password-detect";
// The error a request returns when the channel no longer accepts sends.
constexpr const char* kClosedChannelText = "sending on a closed channel";

void report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

// Never destroyed: callers on detached threads may send while the process exits.
struct DetectionThread {
    // Makes sure the thread is started at most once.
    std::once_flag once;
    RequestChannel channel;
    // Set only after channel is assigned. shutdown_password_detection reads it, so it never sends
    // on a channel that was never made.
    std::atomic<bool> started{false};
};

DetectionThread& detection() {
    static auto* state = new DetectionThread;
    return *state;
}

// The flag is false when the focused element or its password property cannot be read. The result
// is cached per window before replying, so the cache is filled even if the caller has stopped
// waiting.
void serve_lookup(platform::Automation& automation, LookupRequest& request) {
    bool flag = false;
    auto element = automation.focused_element();
    if (!element) {
        report(fmt::format("[password_detection] GetFocusedElement failed: {}", element.error().message()));
    } else {
        auto is_password = (*element)->is_password();
        flag = is_password.ok() && *is_password;
    }
    // A failed lock skips the cache but still sends the reply.
    if (auto cache = password_field_cache().lock())
        (*cache)->insert_or_assign(request.window, PasswordFieldEntry{clock().mono_now(), flag});
    request.reply.send(flag);
}

std::optional<CaretPosition> find_caret(platform::Automation& automation) {
    auto element = automation.focused_element();
    if (!element) return std::nullopt;
    auto rects = (*element)->caret_rectangles();
    // At least four numbers are needed; the first two are taken as x and y. Otherwise the
    // element's bounding top-left is used.
    if (rects.ok() && rects->has_value() && (*rects)->size() >= 4) return CaretPosition{(**rects)[0], (**rects)[1]};
    auto bounds = (*element)->bounding_rectangle();
    if (!bounds) return std::nullopt;
    return CaretPosition{static_cast<double>(bounds->left), static_cast<double>(bounds->top)};
}

void serve_caret(platform::Automation& automation, CaretRequest& request) {
    std::optional<CaretPosition> position = find_caret(automation);
    if (auto cache = caret_cache().lock()) {
        // Cleared when no caret is found, so automation_caret never reads an older position as
        // fresh.
        if (position) **cache = CaretCacheEntry{clock().mono_now(), position->x, position->y};
        else **cache = std::nullopt;
    }
    // The send's result is ignored; a caller that timed out no longer waits.
    request.reply.send(position);
}

// Once the thread has ended every send fails; requests still queued are dropped unanswered.
void close_requests(const RequestChannel& requests) {
    requests->close();
    while (requests->try_recv()) {
    }
}

}  // namespace

Guarded<PasswordFieldCache>& password_field_cache() {
    static auto* cache = new Guarded<PasswordFieldCache>;
    return *cache;
}

Guarded<CaretCache>& caret_cache() {
    static auto* cache = new Guarded<CaretCache>;
    return *cache;
}

Guarded<LastCaret>& last_caret() {
    static auto* cache = new Guarded<LastCaret>;
    return *cache;
}

// Concurrent first callers wait inside call_once until the channel is set.
void ensure_password_detection() {
    DetectionThread& state = detection();
    std::call_once(state.once, [&] {
        state.channel = start_password_detection_thread();
        state.started = true;
    });
}

// The channel is shared by the returned handle and the thread. Failing to start the thread ends
// the process.
RequestChannel start_password_detection_thread() {
    auto channel = std::make_shared<Channel<PasswordDetectionRequest>>();
    try {
        std::thread([channel] {
            // kThreadName is 15 characters, within the system's limit.
            pthread_setname_np(pthread_self(), kThreadName);
            password_detection_loop(channel);
        }).detach();
    } catch (const std::system_error& e) {
        report(fmt::format("CRITICAL: Failed to spawn password detection thread: {}", e.what()));
        report("Failed to spawn password detection thread - application cannot continue");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return channel;
}

void password_detection_loop(RequestChannel requests) {
    auto& accessibility = platform::accessibility();
    if (auto started = accessibility.initialize_thread(); !started) {
        report(fmt::format("[password_detection] CoInitializeEx failed: {}", started.error().message()));
        // Closing makes later requests fail at once with the closed-channel error instead of
        // waiting out their timeout.
        close_requests(requests);
        return;
    }
    auto automation = accessibility.create_automation();
    if (!automation || !*automation) {
        std::string cause = automation ? "null interface" : automation.error().message();
        report(fmt::format("[password_detection] CoCreateInstance(CUIAutomation) failed: {}", cause));
        accessibility.uninitialize_thread();
        close_requests(requests);
        return;
    }
    // Requests are served one at a time, in arrival order, on this thread.
    while (auto request = requests->recv()) {
        if (auto* lookup = std::get_if<LookupRequest>(&*request)) serve_lookup(**automation, *lookup);
        else if (auto* caret = std::get_if<CaretRequest>(&*request)) serve_caret(**automation, *caret);
        else break;  // Shutdown
    }
    // The automation interface is released before the thread's accessibility teardown.
    automation->reset();
    accessibility.uninitialize_thread();
    close_requests(requests);
}

Result<std::optional<bool>> request_password_lookup(platform::WindowHandle window, std::chrono::nanoseconds wait) {
    ensure_password_detection();
    auto [reply, answer] = make_one_shot<bool>();
    if (!detection().channel->send(LookupRequest{window, std::move(reply)})) return Error(kClosedChannelText);
    // The deadline is read from the steady clock, not the injectable one; a timeout gives an empty
    // optional.
    return answer.wait_until(std::chrono::steady_clock::now() + wait);
}

Result<std::optional<std::optional<CaretPosition>>> request_caret_position(std::chrono::nanoseconds wait) {
    ensure_password_detection();
    auto [reply, answer] = make_one_shot<std::optional<CaretPosition>>();
    if (!detection().channel->send(CaretRequest{std::move(reply)})) return Error(kClosedChannelText);
    return answer.wait_until(std::chrono::steady_clock::now() + wait);
}

platform::Point store_last_caret(platform::WindowHandle window, std::int32_t x, std::int32_t y) {
    if (window != platform::kNoWindow) {
        if (auto entry = last_caret().lock()) **entry = LastCaretEntry{window, x, y, clock().mono_now()};
    }
    return platform::Point{x, y};
}

// Sends the shutdown request only if the thread was started, so shutdown never starts it. The
// detached thread is not waited for.
void shutdown_password_detection() {
    DetectionThread& state = detection();
    if (state.started) state.channel->send(ShutdownRequest{});
    if (auto cache = password_field_cache().lock()) (*cache)->clear();
    if (auto cache = caret_cache().lock()) **cache = std::nullopt;
}

}  // namespace qm
