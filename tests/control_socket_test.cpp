// The control socket on the simulated desktop, driven over a real Unix socket: its file, the line
// protocol and its errors, every desktop command, the commands the toast and GUI layers register,
// and two connections at once.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "gui/widgets.h"
#include "gui/window.h"
#include "gui/window_system.h"
#include "overlay.h"
#include "platform/control.h"
#include "platform/sim/control_commands.h"
#include "platform/sim/control_socket.h"
#include "platform/sim/desktop.h"
#include "runtime.h"
#include "support/app_data_fixture.h"
#include "support/control_client.h"
#include "support/eventually.h"
#include "toast.h"

namespace qm {
namespace {

using Json = nlohmann::json;
using platform::Message;
using platform::sim::ControlSocket;
using testing::ControlClient;

// Short form for the simulated desktop that the socket's line handler, the program thread and the
// test bodies all act on, so what one request changes the next check can see.
platform::sim::SimDesktop& desktop() { return platform::sim::desktop(); }

// One keyboard event as the hook saw it: its virtual-key code, whether the message was a key-down
// or system-key-down, whether the injected flag was set, and the thread the hook ran on, which the
// typed-keys test compares with the program thread's id.
struct SeenKey {
    std::uint32_t vk;
    bool down;
    bool injected;
    platform::ThreadId thread;
};

// Stands in for the program's main thread: marks itself main, may install a keyboard hook, and
// pumps like the main loop, keeping the thread messages it receives.
class ProgramThread {
public:
    // Blocks until the new thread has marked itself main, recorded its id and installed any hook,
    // so id() is set and the hook is in place before the test sends its first request; the promise
    // is only touched before that wait ends.
    explicit ProgramThread(platform::HookProcedure hook = {}) {
        std::promise<void> ready;
        thread_ = std::thread([this, hook = std::move(hook), &ready] {
            mark_main_thread();
            id_ = desktop().windows().current_thread_id();
            platform::HookHandle handle = platform::kNoHook;
            // The hook is installed from the program thread; the typed-keys test expects every
            // hook call to arrive on this thread.
            if (hook) (void)desktop().keyboard().install_hook(hook, handle);
            ready.set_value();
            pump();
        });
        ready.get_future().wait();
    }
    // Sets stop_ first, then posts an empty thread message to wake the pump out of its wait, so
    // the loop sees the flag at once instead of after its 50 ms wait runs out, and join can
    // return.
    ~ProgramThread() {
        stop_ = true;
        (void)desktop().windows().post_thread_message(id_, Message{});
        thread_.join();
    }
    ProgramThread(const ProgramThread&) = delete;
    ProgramThread& operator=(const ProgramThread&) = delete;

    [[nodiscard]] platform::ThreadId id() const { return id_; }

    // Runs the work on this thread and waits for it.
    void run(std::function<void()> work) {
        // The work and the promise are captured by reference, which holds because this call waits
        // for done before returning; the overlay and toast tests use it to call the program's code
        // on the thread marked main.
        std::promise<void> done;
        desktop().windows().post_delivery(id_, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Returns a copy taken under the lock, since the pump appends from the program thread while
    // the test reads from its own.
    std::vector<Message> thread_messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    // Drains every waiting message, dispatching those addressed to a window and keeping other
    // thread messages, then waits up to 50 ms for more; stop_ is checked only between these
    // rounds.
    void pump() {
        auto& windows = desktop().windows();
        while (!stop_) {
            while (auto message = windows.peek_message()) {
                if (message->window != platform::kNoWindow) {
                    windows.dispatch_message(*message);
                } else if (message->id != platform::kWmNull) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    messages_.push_back(*message);
                }
            }
            windows.wait_for_messages(std::chrono::milliseconds(50));
        }
    }

    std::thread thread_;
    platform::ThreadId id_ = 0;
    // Atomic because the destructor sets it on the test's thread while pump() reads it on the
    // program thread.
    std::atomic<bool> stop_{false};
    // Guards messages_ only; id_ is written before the constructor's wait ends and only read
    // afterwards.
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// Gives each test a socket listening at control.sock in its own app-data folder, answered by the
// simulated desktop's line handler, and a client already connected to it.
class ControlSocketTest : public testing::AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        path_ = app_data() / "control.sock";
        // A failed listen stops SetUp with the error's full text, and the test body then does not
        // run.
        auto opened = ControlSocket::listen(path_, platform::sim::control_line_handler(desktop()));
        ASSERT_TRUE(opened.ok()) << opened.error().full();
        socket_ = std::move(opened).value();
        ASSERT_TRUE(client_.connect(path_));
    }

    // Sends a request and expects it to succeed.
    Json ok(const Json& request) {
        // A missing "ok" field counts as a failure here, since the default given to value() is
        // false.
        Json answer = client_.request(request);
        EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
        return answer;
    }
    // Sends a request and gives the error it must answer with.
    std::string error(const Json& request) {
        // Here the default is true, so an answer without "ok" fails the expectation; a missing
        // "error" field gives an empty string.
        Json answer = client_.request(request);
        EXPECT_EQ(answer.value("ok", true), false) << request.dump() << " -> " << answer.dump();
        return answer.value("error", "");
    }

    std::filesystem::path path_;
    // Owning the server here lets a test end it by resetting the pointer, which the first test
    // shows also removes the socket file.
    std::unique_ptr<ControlSocket> socket_;
    ControlClient client_;
};

// The socket file must be a socket whose permission bits are exactly 0600, owner read and write
// only; the client is closed before the server is destroyed, and the file must then be gone.
TEST_F(ControlSocketTest, TheSocketIsTheOwnersAloneAndGoesWithTheServer) {
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    client_.close();
    socket_.reset();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// Builds a stale socket file, shows listen takes it over, then checks four refusals: that same
// path while the new server listens there, a symbolic link, a regular file and an over-long path,
// none of which may be changed.
TEST(ControlSocketPath, AStaleSocketIsReplacedAndAnythingElseRefused) {
    testing::TempFolder folder;
    auto handler = [](std::string_view) { return std::string("{}"); };

    auto stale = folder.path() / "stale.sock";
    {
        // bind creates the socket file; closing without listen leaves the file behind with nothing
        // accepting on it, which is the stale case listen must replace.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // its file stays behind, with nobody listening
    }
    // replaced stays alive through the loop below, so the first refusal finds a live listener at
    // the stale path.
    auto replaced = ControlSocket::listen(stale, handler);
    ASSERT_TRUE(replaced.ok()) << replaced.error().full();

    auto target = folder.path() / "target";
    auto link = folder.path() / "link.sock";
    std::filesystem::create_symlink(target, link);
    auto file = folder.path() / "notes.txt";
    std::ofstream(file) << "keep me";

    struct Case {
        std::filesystem::path path;
        std::string why;
    };
    // Each refusal names its path and reason in one fixed message; the 200-byte name alone is
    // longer than the 107 bytes the error allows.
    for (const auto& c : {Case{stale, "another program is listening there"}, Case{link, "it is a symbolic link"},
                          Case{file, "a file that is not a socket is in the way"},
                          Case{folder.path() / std::string(200, 'x'), "the path must have 1 to 107 bytes"}}) {
        auto refused = ControlSocket::listen(c.path, handler);
        ASSERT_FALSE(refused.ok()) << c.path;
        EXPECT_EQ(refused.error().message(),
                  fmt::format("Cannot open the control socket at '{}': {}", c.path.string(), c.why));
    }
    // The link's target must still not exist, so listen neither followed the link nor created
    // anything through it.
    EXPECT_FALSE(std::filesystem::exists(target));
    std::ifstream kept(file);
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "keep me");
}

// Each malformed line must get one error answer on the same connection, after which the next line
// is still served; errors are compared by prefix so the JSON parser's own detail after "not valid
// JSON: " may vary.
TEST_F(ControlSocketTest, BadRequestsAreAnsweredAndTheConnectionStaysUsable) {
    struct Case {
        std::string line;
        std::string error;
    };
    // 65 nested arrays, one level past the 64 the error names.
    std::string deep = std::string(65, '[') + std::string(65, ']');
    std::vector<Case> cases = {
        {"not json", "The request is not valid JSON: "},
        {"[1,2]", "The request must be a JSON object"},
        {deep, "The request nests deeper than 64 levels"},
        {R"({"cmd":"browser","cmd":"quit"})", "The request is not valid JSON: duplicate field `cmd`"},
        {"{}", "Missing field 'cmd'"},
        {R"({"cmd":5})", "Field 'cmd' must be a string"},
        {R"({"cmd":"fly"})", "Unknown command 'fly'"},
        {R"({"cmd":"text"})", "Missing field 'window'"},
        {R"({"cmd":"text","window":-1})", "Field 'window' must be a whole number of at least 0"},
        {R"({"cmd":"text","window":999})", "No window 999"},
        {R"({"cmd":"open_app"})", "Missing field 'title'"},
        {R"({"cmd":"open_app","title":"A","password":"yes"})", "Field 'password' must be true or false"},
        {R"({"cmd":"type","text":"caf\u00e9"})", "'\xC3\xA9' has no key on a US keyboard"},
        {R"({"cmd":"key","key":"Hyper"})", "Unknown key 'Hyper'"},
        {R"({"cmd":"key","key":"a","mods":["meta"]})", R"(Unknown modifier "meta" (shift, ctrl, alt, win))"},
        {R"({"cmd":"key","key":"a","mods":"ctrl"})", "Field 'mods' must be a list of names"},
        {R"({"cmd":"next_message_box","answer":"maybe"})", "Unknown answer 'maybe' (yes, no, ok, cancel)"},
        {R"({"cmd":"next_file_dialog"})", "Missing field 'answer'"},
        {R"({"cmd":"next_file_dialog","answer":3})", "Field 'answer' must be a path or null"},
        {R"({"cmd":"ui","title":"X","action":"poke"})", "Unknown ui action 'poke' (read, click, type)"},
        {R"({"cmd":"ui","title":"X","action":"click"})", "Missing field 'label'"},
        {R"({"cmd":"quit"})", "The program has no main thread yet"},
    };
    // No ProgramThread runs in this test, which is why quit is refused for lack of a main thread.
    for (const auto& c : cases) {
        client_.send_raw(c.line + "\n");
        auto line = client_.read_line();
        ASSERT_TRUE(line) << c.line;
        Json answer = Json::parse(*line);
        EXPECT_EQ(answer["ok"], false) << c.line;
        EXPECT_TRUE(answer.value("error", "").starts_with(c.error)) << c.line << " -> " << *line;
    }
    // One byte over the line limit is answered with an error rather than a dropped connection,
    // since the next request on the same client still gets its answer.
    client_.send_raw(std::string(platform::sim::kMaxControlLine + 1, ' ') + "\n");
    EXPECT_EQ(Json::parse(*client_.read_line())["error"], "A request line is limited to 65536 bytes");
    // The leading CR LF is a blank line and gets no answer, so the next line read must be the
    // browser answer; with nothing opened yet its list is empty.
    client_.send_raw("\r\n{\"cmd\":\"browser\"}\r\n");  // a blank line is no request; CR LF ends one
    EXPECT_EQ(Json::parse(*client_.read_line()), (Json{{"ok", true}, {"opened", Json::array()}}));
}

// The departing client sends one whole open_app line and the start of a second, waits for the
// first answer, then closes; the whole line must have run and the fragment must never run.
TEST_F(ControlSocketTest, AClientGoneMidLineLeavesNothingDone) {
    ProgramThread program;
    {
        ControlClient gone;
        ASSERT_TRUE(gone.connect(path_));
        gone.send_raw(R"({"cmd":"open_app","title":"Half"}
{"cmd":"qu)");
        // Waiting for this answer makes sure the first line ran before the connection closes.
        ASSERT_TRUE(gone.read_line());
    }
    // The end-session request on the fixture's connection gives the program thread a message to
    // wait for; once it has arrived, exactly that one message may be there, none from the cut-off
    // line.
    ok({{"cmd", "end_session"}});
    ASSERT_TRUE(testing::eventually([&] { return !program.thread_messages().empty(); }));
    ASSERT_EQ(program.thread_messages().size(), 1u);
    EXPECT_EQ(program.thread_messages()[0].id, platform::kWmEndSession);
    EXPECT_NE(desktop().windows().foreground_window(), platform::kNoWindow);  // the whole line ran
}

// Both commands become thread messages on the program thread, in the order sent; end_session
// carries wparam 1.
TEST_F(ControlSocketTest, QuitAndEndSessionArePostedToTheMainThread) {
    ProgramThread program;
    ok({{"cmd", "end_session"}});
    ok({{"cmd", "quit"}});
    ASSERT_TRUE(testing::eventually([&] { return program.thread_messages().size() == 2; }));
    auto messages = program.thread_messages();
    EXPECT_EQ(messages[0].id, platform::kWmEndSession);
    EXPECT_EQ(messages[0].wparam, 1u);
    EXPECT_EQ(messages[1].id, platform::kWmQuit);
}

// A hook that answers a typed Space by typing "!" in front of it, as a replacement would be typed.
class ControlSocketHooked : public ControlSocketTest {
protected:
    // Records every event under the fixture's lock, then answers a down Space that is not injected
    // by sending a down and an up for the Unicode character "!" through send_input; the injected
    // check keeps input flagged as injected from being answered in turn.
    platform::HookProcedure hook() {
        return [this](int, std::uint32_t message, const platform::KeyEvent& event) -> std::int64_t {
            bool down = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
            bool injected = (event.flags & platform::kLlkhfInjected) != 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The thread id is taken inside the hook, so it records which thread actually ran
                // each call.
                seen_.push_back({event.vk_code, down, injected, desktop().windows().current_thread_id()});
            }
            if (down && !injected && event.vk_code == platform::kVkSpace) {
                std::vector<platform::KeyInput> bang{{0, u'!', platform::kKeyEventUnicode, 0, 0},
                                                     {0, u'!', platform::kKeyEventUnicode | platform::kKeyEventKeyUp, 0, 0}};
                (void)desktop().keyboard().send_input(bang);
            }
            return 0;
        };
    }
    std::vector<SeenKey> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    std::mutex mutex_;
    std::vector<SeenKey> seen_;
};

// Traces "Ab C:": Shift and A give the capital, then b, then the Space makes the hook type "!"
// before it, then C and the colon, giving "Ab! C:"; later Backspace drops ":", then Home, "x", End
// and Enter give "xAb! C\n".
TEST_F(ControlSocketHooked, TypedKeysRunThroughTheHookThreadAndAreAnsweredOnceHandled) {
    ProgramThread program(hook());
    auto window = ok({{"cmd", "open_app"}, {"title", "Notes"}})["window"].get<platform::WindowHandle>();
    ok({{"cmd", "type"}, {"text", "Ab C:"}});
    // Read at once: the answer came after the hook had typed its "!".
    EXPECT_EQ(ok({{"cmd", "text"}, {"window", window}})["text"], "Ab! C:");
    auto keys = seen();
    ASSERT_FALSE(keys.empty());
    // Every hook call, including those for the socket's typed keys, must run on the program
    // thread.
    for (const auto& key : keys) EXPECT_EQ(key.thread, program.id());
    EXPECT_EQ(keys[0].vk, platform::kVkLShift);  // the capital's Shift comes first
    EXPECT_EQ(keys[1].vk, platform::kVkA);

    ok({{"cmd", "key"}, {"key", "Backspace"}});
    ok({{"cmd", "key"}, {"key", "Home"}});
    ok({{"cmd", "type"}, {"text", "x"}});
    ok({{"cmd", "key"}, {"key", "End"}});
    ok({{"cmd", "key"}, {"key", "Enter"}});
    EXPECT_EQ(ok({{"cmd", "text"}, {"window", window}})["text"], "xAb! C\n");

    auto before = seen().size();
    // Modifiers go down in the order listed, then F5 (kVkF1 + 4) goes down and up, then the
    // modifiers come up in reverse order; only the events seen after before are compared.
    ok({{"cmd", "key"}, {"key", "F5"}, {"mods", {"ctrl", "shift"}}});
    keys = seen();
    std::vector<std::pair<std::uint32_t, bool>> pressed;
    for (auto i = before; i < keys.size(); ++i) pressed.emplace_back(keys[i].vk, keys[i].down);
    EXPECT_EQ(pressed, (std::vector<std::pair<std::uint32_t, bool>>{{platform::kVkLControl, true},
                                                                     {platform::kVkLShift, true},
                                                                     {platform::kVkF1 + 4, true},
                                                                     {platform::kVkF1 + 4, false},
                                                                     {platform::kVkLShift, false},
                                                                     {platform::kVkLControl, false}}));
}

// Typing goes to the last window opened until focus picks another: "two" lands in the second app,
// "one" in the first after focus, and the password flag shows up as the window's password style
// bit.
TEST_F(ControlSocketTest, EachAppKeepsItsTextAndFocusPicksWhereTypingGoes) {
    auto first = ok({{"cmd", "open_app"}, {"title", "One"}})["window"];
    auto second = ok({{"cmd", "open_app"}, {"title", "Two"}, {"password", true}})["window"];
    ok({{"cmd", "type"}, {"text", "two"}});
    ok({{"cmd", "focus"}, {"window", first}});
    ok({{"cmd", "type"}, {"text", "one"}});
    EXPECT_EQ(ok({{"cmd", "text"}, {"window", first}})["text"], "one");
    EXPECT_EQ(ok({{"cmd", "text"}, {"window", second}})["text"], "two");
    EXPECT_EQ(desktop().windows().foreground_window(), first.get<platform::WindowHandle>());
    auto style = desktop().windows().get_window_long(second.get<platform::WindowHandle>(), platform::kGwlStyle);
    EXPECT_NE(*style & platform::kEsPassword, 0u);
}

// set_accessibility scripts what the accessibility layer reports for the window's focused element;
// 60000 ms is the largest latency accepted, so 60001 is refused.
TEST_F(ControlSocketTest, AccessibilityAnswersAreScriptedPerWindow) {
    auto window = ok({{"cmd", "open_app"}, {"title", "Login"}})["window"];
    auto password = [] { return *(*desktop().accessibility().focused_element())->is_password(); };
    EXPECT_FALSE(password());
    ok({{"cmd", "set_accessibility"}, {"window", window}, {"password", true}, {"latency_ms", 0}});
    EXPECT_TRUE(password());
    EXPECT_EQ(error({{"cmd", "set_accessibility"}, {"window", window}, {"latency_ms", 60'001}}),
              "Field 'latency_ms' must be at most 60000");
}

// Before any overlay window exists the command answers not visible; after it is made and shown on
// the program thread, the answer gives the shown text and the window's own rectangle, and hiding
// makes it not visible again.
TEST_F(ControlSocketTest, TheOverlayIsReadAsItWasPainted) {
    ProgramThread program;
    EXPECT_EQ(ok({{"cmd", "overlay"}})["visible"], false);  // not made yet
    ok({{"cmd", "open_app"}, {"title", "Notes"}});
    program.run([] {
        ASSERT_TRUE(create_overlay_window().ok());
        show_overlay("omw", "On my way!", false);
    });
    Json shown = ok({{"cmd", "overlay"}});
    EXPECT_EQ(shown["visible"], true);
    EXPECT_EQ(shown["text"], "On my way!");
    auto rect = *desktop().windows().window_rect(overlay_state().window.lock().value()->value());
    EXPECT_EQ(shown["x"], rect.left);
    EXPECT_EQ(shown["y"], rect.top);
    EXPECT_EQ(shown["width"], rect.width());
    EXPECT_EQ(shown["height"], rect.height());
    program.run([] { hide_overlay(); });
    EXPECT_EQ(ok({{"cmd", "overlay"}})["visible"], false);
}

// With no toast yet, shown is null and pending empty; the first toast is shown and the second
// waits behind it in pending, with its warning flag kept.
TEST_F(ControlSocketTest, ToastsShowTheOneOnScreenAndThoseWaiting) {
    ProgramThread program;
    EXPECT_EQ(ok({{"cmd", "toasts"}}), (Json{{"ok", true}, {"shown", nullptr}, {"pending", Json::array()}}));
    program.run([] {
        (void)register_toast_window_class();
        show_toast_now("Quillmate", "Saved", false, std::nullopt);
        show_toast_now("Quillmate", "Sync failed", true, std::nullopt);
    });
    Json toasts = ok({{"cmd", "toasts"}});
    EXPECT_EQ(toasts["shown"], (Json{{"title", "Quillmate"}, {"message", "Saved"}, {"warning", false}}));
    EXPECT_EQ(toasts["pending"],
              Json::array({Json{{"title", "Quillmate"}, {"message", "Sync failed"}, {"warning", true}}}));
}

// Scripted answers are used in order: the first file dialog gets the path, the second gets null,
// which it returns as no file chosen, and the message box answers No; browser and launched then
// list the shell calls made.
TEST_F(ControlSocketTest, DialogAnswersAreScriptedAndShellCallsRecorded) {
    ok({{"cmd", "next_file_dialog"}, {"answer", "/tmp/x.json"}});
    ok({{"cmd", "next_file_dialog"}, {"answer", nullptr}});
    ok({{"cmd", "next_message_box"}, {"answer", "no"}});
    auto& dialogs = desktop().dialogs();
    EXPECT_EQ(*dialogs.file_dialog(platform::FileDialogKind::Open, {}), std::optional<std::string>("/tmp/x.json"));
    EXPECT_EQ(*dialogs.file_dialog(platform::FileDialogKind::Save, {}), std::nullopt);
    EXPECT_EQ(*dialogs.message_box({"Quillmate", "Replace?", platform::MessageBoxButtons::YesNo, {}}),
              platform::MessageBoxAnswer::No);

    ASSERT_TRUE(desktop().shell().open_url("https://example.test/a").ok());
    ASSERT_TRUE(desktop().shell().launch_detached({"updater.exe", "/quiet"}).ok());
    EXPECT_EQ(ok({{"cmd", "browser"}})["opened"], Json::array({"https://example.test/a"}));
    EXPECT_EQ(ok({{"cmd", "launched"}})["commands"], Json::array({Json::array({"updater.exe", "/quiet"})}));
}

// The probe command's handler runs a window until it closes, so the first connection's request
// stays unanswered while a second connection fills in and clicks the window; only the click on
// Close lets the handler return the typed name.
TEST_F(ControlSocketTest, ASecondConnectionDrivesTheWindowTheFirstIsWaitingFor) {
    // A command that opens a window and answers once it has closed, as a menu command would.
    std::string name;
    platform::register_control_command("probe", [&](const Json&) -> Result<Json> {
        gui::WindowOptions options;
        options.title = "Probe";
        options.kind = "About";
        auto ran = gui::run_window(options, [&](gui::Frame& frame) {
            gui::CentralPanel panel;
            (void)gui::input_text("Name", name);
            if (gui::button("Close")) frame.close();
        });
        if (!ran) return ran.error();
        return Json{{"name", name}};
    });
    // The probe request runs on another thread because its answer only comes once the window has
    // closed.
    auto waiting = std::async(std::launch::async, [&] { return client_.request({{"cmd", "probe"}}); });

    ControlClient second;
    ASSERT_TRUE(second.connect(path_));
    auto request = [&](const Json& r) {
        Json answer = second.request(r);
        EXPECT_EQ(answer["ok"], true) << r.dump() << " -> " << answer.dump();
        return answer;
    };
    request({{"cmd", "ui"}, {"title", "Probe"}, {"action", "type"}, {"label", "Name"}, {"text", "brb"}});
    EXPECT_EQ(request({{"cmd", "windows"}})["windows"], Json::array({Json{{"title", "Probe"}, {"kind", "About"}}}));
    Json widgets = request({{"cmd", "ui"}, {"title", "Probe"}, {"action", "read"}})["widgets"];
    Json field{{"kind", "input"}, {"label", "Name"}, {"value", "brb"}, {"enabled", true}};
    EXPECT_NE(std::find(widgets.begin(), widgets.end(), field), widgets.end()) << widgets.dump();
    // A zero wait shows the first request is still pending after typing and reading.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    request({{"cmd", "ui"}, {"title", "Probe"}, {"action", "click"}, {"label", "Close"}});
    EXPECT_EQ(waiting.get(), (Json{{"ok", true}, {"name", "brb"}}));
    // Once the probe window has closed, no window is listed.
    EXPECT_EQ(request({{"cmd", "windows"}})["windows"], Json::array());
}

// With no display variables set and the socket off, the chosen window system refuses to open a
// window; once the socket is on, the headless system is chosen over the registered one.
TEST(ControlSocketWindows, WindowsRunHeadlessWithTheSocketAndNotAtAllWithoutDisplayOrSocket) {
    // Pretend the real renderer is linked; it must never be asked for here.
    (void)gui::register_window_system("gl", []() -> std::unique_ptr<gui::WindowSystem> { return nullptr; });
    auto& process = desktop().process();
    process.unset_env("QUILLMATE_GUI");
    process.unset_env("DISPLAY");
    process.unset_env("WAYLAND_DISPLAY");

    auto without = gui::choose_window_system();
    gui::InputQueue input;
    auto opened = without->open(gui::WindowOptions{}, input, [] {});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "There is no display to show the window on");

    platform::set_control_socket_on(true);
    EXPECT_EQ(gui::choose_window_system()->name(), "headless");
}

// Setting the variable in the real environment before the backend is first asked for must start
// the socket as backend() returns: control_socket_on turns true and a connection allowed no retry
// time succeeds at once, answering launched with an empty list.
TEST(ControlSocketStart, TheBackendOpensTheSocketNamedByTheEnvironmentAsItStarts) {
    testing::TempFolder folder;
    auto path = folder.path() / "program.sock";
    ::setenv(platform::sim::kControlSocketVariable, path.c_str(), 1);
    EXPECT_FALSE(platform::control_socket_on());
    EXPECT_EQ(platform::backend().name(), "sim");
    EXPECT_TRUE(platform::control_socket_on());
    ControlClient client;
    ASSERT_TRUE(client.connect(path, std::chrono::milliseconds(0)));
    EXPECT_EQ(client.request({{"cmd", "launched"}}), (Json{{"ok", true}, {"commands", Json::array()}}));
}

}  // namespace
}  // namespace qm
