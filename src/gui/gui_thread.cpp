// The GUI thread: owns every window, draws frames when input, a timer or a request asks for one,
// and sleeps in the window system's wait otherwise.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "gui/automation.h"
#include "gui/window_core.h"
#include "platform/platform.h"

namespace qm::gui {

namespace {

// Passed to platform::pump_until while run_window's caller waits for its window to finish.
constexpr auto kCallerPumpWait = std::chrono::milliseconds(250);
// Used when no window has a frame due; post() wakes the window system, so commands are not held up
// by it.
constexpr auto kIdleWait = std::chrono::hours(1);

// Shared between the calling thread and the GUI thread. The GUI thread writes error before setting
// done, and the caller reads error only after seeing done.
struct OpenRequest {
    std::atomic<bool> done{false};
    std::optional<Error> error;
    // The thread that gets an empty thread message once done is set.
    platform::ThreadId caller = 0;
};

// Snapshot of one window for other threads, read and written only under published_mutex_.
struct Published {
    OpenWindowInfo info;
    std::vector<WidgetRecord> widgets;
    // Zero until the window has drawn a frame; wait_for waits for a nonzero count.
    int frames = 0;
};

// Set when the GUI thread starts; until then it holds a default id that equals no running thread.
std::atomic<std::thread::id> gui_thread_id{};

// Initialised during static initialisation so the control commands are registered; the value
// itself is not used.
[[maybe_unused]] const bool g_control_commands = register_control_commands();

class GuiThread {
public:
    // The first call creates the window system and starts the GUI thread.
    static GuiThread& instance() {
        static GuiThread* thread = new GuiThread;  // never destroyed: windows may outlive main
        return *thread;
    }

    // Callable from any thread. The command runs on the GUI thread in the next run_commands; the
    // wake happens outside the lock.
    void post(std::function<void()> command) {
        {
            std::lock_guard<std::mutex> lock(commands_mutex_);
            commands_.push_back(std::move(command));
        }
        system_->wake();
    }

    [[nodiscard]] std::string system_name() const { return std::string(system_->name()); }

    // GUI thread only.
    void open(std::shared_ptr<OpenRequest> request, WindowOptions options, FrameFunction frame);
    WindowCore* find(std::string_view title);

    // Any thread.
    std::vector<OpenWindowInfo> list();
    Result<std::vector<WidgetRecord>> widgets(std::string_view title);
    bool wait_for(std::string_view title, std::chrono::milliseconds timeout);

private:
    struct Entry {
        std::unique_ptr<WindowCore> core;
        std::shared_ptr<OpenRequest> request;
    };

    // The thread is detached and runs loop() forever; its id is stored before detaching so
    // on_gui_thread works from the outset.
    GuiThread() : system_(choose_window_system()) {
        std::thread thread([this] { loop(); });
        gui_thread_id = thread.get_id();
        thread.detach();
    }

    void loop();
    void run_commands();
    void draw_due();
    void retire_closed();
    std::chrono::milliseconds next_wait() const;
    void publish(const WindowCore& core);
    void unpublish(std::uint64_t id);

    std::unique_ptr<WindowSystem> system_;
    std::mutex commands_mutex_;
    std::deque<std::function<void()>> commands_;
    // Closed windows stay here until retire_closed removes them.
    std::vector<Entry> entries_;  // GUI thread only
    // Ids are never reused, even when a window fails to open.
    std::uint64_t next_id_ = 1;

    std::mutex published_mutex_;
    std::condition_variable published_changed_;
    std::vector<Published> published_;
};

// Each pass runs posted commands, which may open windows or queue input, draws windows that are
// due, retires closed ones, and sleeps until the next frame is due or a wake arrives.
void GuiThread::loop() {
    while (true) {
        run_commands();
        draw_due();
        retire_closed();
        system_->wait(next_wait());
    }
}

void GuiThread::run_commands() {
    std::deque<std::function<void()>> commands;
    {
        std::lock_guard<std::mutex> lock(commands_mutex_);
        // The queue is swapped out so commands run without the lock; a command that calls post()
        // adds to the next batch instead of deadlocking.
        commands.swap(commands_);
    }
    for (auto& command : commands) command();
}

void GuiThread::draw_due() {
    auto now = Clock::now();
    for (auto& entry : entries_) {
        WindowCore& core = *entry.core;
        // Closed windows are left for retire_closed.
        if (core.closed() || !core.due(now)) continue;
        core.draw(now);
        // Published after every frame, so wait_for sees the frame count and scripts see fresh
        // widgets.
        publish(core);
        // If the frame closed the window, its callbacks are left for retire_closed to run after
        // teardown.
        if (!core.closed()) {
            for (auto& done : core.take_after_frame()) done();
        }
    }
}

// For each closed window: destroy it, collect its pending callbacks, record any failure, drop its
// published record, free the core, then set done and wake the caller before running the callbacks.
void GuiThread::retire_closed() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->core->closed()) {
            ++it;
            continue;
        }
        // Moved out before erasing so the entry survives the erase.
        Entry entry = std::move(*it);
        it = entries_.erase(it);
        entry.core->destroy();
        auto waiting = entry.core->take_after_frame();
        entry.request->error = entry.core->failure();
        unpublish(entry.core->id());
        entry.core.reset();  // the frame function goes before its caller returns
        // Set only after the error is written and the core freed, so run_window returns with both
        // settled.
        entry.request->done = true;
        (void)platform::windows().post_thread_message(entry.request->caller, platform::Message{});
        // Run after the window is gone, so a script waiting on one sees the window already
        // unpublished.
        for (auto& done : waiting) done();
    }
}

std::chrono::milliseconds GuiThread::next_wait() const {
    auto now = Clock::now();
    std::optional<Clock::time_point> soonest;
    for (const auto& entry : entries_) {
        auto due = entry.core->next_due();
        if (due && (!soonest || *due < *soonest)) soonest = due;
    }
    // No window has a frame scheduled.
    if (!soonest) return std::chrono::duration_cast<std::chrono::milliseconds>(kIdleWait);
    if (*soonest <= now) return std::chrono::milliseconds(0);
    // Rounded up so a frame due in 0.4 ms waits 1 ms rather than 0, which would spin until it came
    // due.
    return std::chrono::ceil<std::chrono::milliseconds>(*soonest - now);
}

// Runs on the GUI thread from the command run_window posts.
void GuiThread::open(std::shared_ptr<OpenRequest> request, WindowOptions options, FrameFunction frame) {
    auto core = std::make_unique<WindowCore>(next_id_++, std::move(options), std::move(frame));
    auto opened = core->open(*system_);
    // On failure the core is freed before done is set and the caller woken, just as retire_closed
    // does.
    if (!opened) {
        core.reset();
        request->error = opened.error();
        request->done = true;
        (void)platform::windows().post_thread_message(request->caller, platform::Message{});
        return;
    }
    // Published at once with zero frames, so list() shows the window before wait_for reports it
    // ready.
    publish(*core);
    entries_.push_back({std::move(core), std::move(request)});
}

// The first open window with an exactly matching title; closed ones awaiting retirement are
// skipped.
WindowCore* GuiThread::find(std::string_view title) {
    for (auto& entry : entries_) {
        if (!entry.core->closed() && entry.core->options().title == title) return entry.core.get();
    }
    return nullptr;
}

// Adds a record the first time a window is seen, then refreshes its widgets and frame count;
// waiters are notified after the lock is released.
void GuiThread::publish(const WindowCore& core) {
    {
        std::lock_guard<std::mutex> lock(published_mutex_);
        auto it = std::find_if(published_.begin(), published_.end(), [&](const Published& p) { return p.info.id == core.id(); });
        if (it == published_.end()) {
            published_.push_back({{core.id(), core.options().title, core.options().kind}, {}, 0});
            it = std::prev(published_.end());
        }
        it->widgets = core.last_widgets();
        it->frames = core.frames_drawn();
    }
    published_changed_.notify_all();
}

void GuiThread::unpublish(std::uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(published_mutex_);
        std::erase_if(published_, [&](const Published& p) { return p.info.id == id; });
    }
    published_changed_.notify_all();
}

std::vector<OpenWindowInfo> GuiThread::list() {
    std::lock_guard<std::mutex> lock(published_mutex_);
    std::vector<OpenWindowInfo> out;
    for (const auto& p : published_) out.push_back(p.info);
    return out;
}

// The first published window with the title; an error if none.
Result<std::vector<WidgetRecord>> GuiThread::widgets(std::string_view title) {
    std::lock_guard<std::mutex> lock(published_mutex_);
    for (const auto& p : published_) {
        if (p.info.title == title) return p.widgets;
    }
    return make_error("No window titled '{}' is open", title);
}

// Returns false if no window with this title has drawn a frame before the timeout.
bool GuiThread::wait_for(std::string_view title, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(published_mutex_);
    return published_changed_.wait_for(lock, timeout, [&] {
        return std::any_of(published_.begin(), published_.end(),
                           [&](const Published& p) { return p.info.title == title && p.frames > 0; });
    });
}

// The first widget with this label whose kind is one of kinds, or null.
const WidgetRecord* find_widget(const std::vector<WidgetRecord>& widgets, std::string_view label,
                                std::initializer_list<std::string_view> kinds) {
    for (const auto& w : widgets) {
        if (w.label != label) continue;
        if (std::find(kinds.begin(), kinds.end(), w.kind) != kinds.end()) return &w;
    }
    return nullptr;
}

// Runs a script on the GUI thread against a window and waits for its reply.
template <typename T>
Result<T> with_window(std::string_view title, std::function<void(WindowCore&, OneShotSender<Result<T>>)> script) {
    // The script's reply comes from the GUI thread, so waiting for it there would never end.
    if (on_gui_thread()) return Error("Windows cannot be scripted from the GUI thread");
    // Waiting for a drawn frame means the window has a widget list for the script to search.
    if (!GuiThread::instance().wait_for(title, kAutomationTimeout)) {
        return make_error("No window titled '{}' is open", title);
    }
    // Named copies rather than structured bindings: clang 14 cannot capture a binding.
    auto channel = make_one_shot<Result<T>>();
    auto& answer = channel.second;
    GuiThread::instance().post([title = std::string(title), script = std::move(script), reply = channel.first]() mutable {
        // Looked up again on the GUI thread because the window may have closed since wait_for
        // returned.
        WindowCore* window = GuiThread::instance().find(title);
        if (!window) {
            reply.send(make_error("No window titled '{}' is open", title));
            return;
        }
        script(*window, reply);
        // Asks for a frame so queued input gets applied and any after-frame reply is sent.
        window->request_frames(1);
    });
    auto result = answer.wait_for(kAutomationTimeout);
    if (!result) return make_error("The window '{}' did not answer in time", title);
    return std::move(*result);
}

// Separate events for move, press and release: InputQueue::apply handles the move and the press in
// one frame and the release in the next.
void queue_click(InputQueue& input, const WidgetRecord& widget) {
    input.push(InputEvent::mouse_move(widget.centre_x(), widget.centre_y()));
    input.push(InputEvent::mouse_button(MouseButton::Left, true));
    input.push(InputEvent::mouse_button(MouseButton::Left, false));
}

// Sends success once the marker is reached, after the events queued before it have been applied.
std::function<void()> reply_ok(OneShotSender<Result<void>> reply) {
    return [reply]() mutable { reply.send(ok_result()); };
}

// The widget a script acts on, or the reason it cannot.
Result<WidgetRecord> target(WindowCore& window, std::string_view label, std::initializer_list<std::string_view> kinds) {
    // Searches the widgets recorded in the window's last frame.
    const WidgetRecord* widget = find_widget(window.last_widgets(), label, kinds);
    if (!widget) return make_error("No widget labelled '{}' in the window '{}'", label, window.options().title);
    if (!widget->enabled) return make_error("The widget '{}' is disabled", label);
    return *widget;
}

}  // namespace

// False on every thread until the GUI thread has started.
bool on_gui_thread() { return std::this_thread::get_id() == gui_thread_id.load(); }

// Blocks the calling thread until the window closes or fails to open, returning the window's
// failure if there was one.
Result<void> run_window(WindowOptions options, FrameFunction frame) {
    if (on_gui_thread()) return Error("A window cannot be run from the GUI thread");
    auto request = std::make_shared<OpenRequest>();
    request->caller = platform::windows().current_thread_id();
    GuiThread::instance().post([request, options = std::move(options), frame = std::move(frame)]() mutable {
        GuiThread::instance().open(request, std::move(options), std::move(frame));
    });
    // The GUI thread posts a thread message to caller after setting done.
    platform::pump_until([&] { return request->done.load(); }, kCallerPumpWait);
    if (request->error) return *request->error;
    return ok_result();
}

std::vector<OpenWindowInfo> open_windows() { return GuiThread::instance().list(); }

Result<void> wait_for_window(std::string_view title, std::chrono::milliseconds timeout) {
    if (GuiThread::instance().wait_for(title, timeout)) return ok_result();
    return make_error("No window titled '{}' opened in time", title);
}

Result<std::vector<WidgetRecord>> read_widgets(std::string_view title) { return GuiThread::instance().widgets(title); }

Result<void> click(std::string_view title, std::string_view label) {
    return with_window<void>(title, [label = std::string(label)](WindowCore& window, OneShotSender<Result<void>> reply) {
        // Kinds that can be clicked; a label matching another kind is reported as not found.
        auto widget = target(window, label, {"button", "link", "checkbox", "radio", "input", "password", "section"});
        if (!widget) {
            reply.send(widget.error());
            return;
        }
        queue_click(window.input(), *widget);
        window.input().push(InputEvent::after_frame(reply_ok(reply)));
    });
}

Result<void> type_text(std::string_view title, std::string_view label, std::string_view text) {
    return with_window<void>(title, [label = std::string(label), text = std::string(text)](
                                        WindowCore& window, OneShotSender<Result<void>> reply) {
        auto widget = target(window, label, {"input", "password"});
        if (!widget) {
            reply.send(widget.error());
            return;
        }
        // Clicking focuses the field, and End then puts the cursor after any existing text so the
        // typed text is appended.
        queue_click(window.input(), *widget);
        window.input().push(InputEvent::key(Key::End, true));
        window.input().push(InputEvent::key(Key::End, false));
        window.input().push(InputEvent::chars(text));
        window.input().push(InputEvent::after_frame(reply_ok(reply)));
    });
}

Result<void> press_key(std::string_view title, Key key) {
    return with_window<void>(title, [key](WindowCore& window, OneShotSender<Result<void>> reply) {
        window.input().push(InputEvent::key(key, true));
        window.input().push(InputEvent::key(key, false));
        window.input().push(InputEvent::after_frame(reply_ok(reply)));
    });
}

Result<RgbaImage> capture_window(std::string_view title) {
    return with_window<RgbaImage>(title, [](WindowCore& window, OneShotSender<Result<RgbaImage>> reply) {
        // The window keeps the reply and sends it when it captures; with_window's frame request
        // provides the frame.
        window.request_capture(std::move(reply));
    });
}

std::string window_system_name() { return GuiThread::instance().system_name(); }

}  // namespace qm::gui
