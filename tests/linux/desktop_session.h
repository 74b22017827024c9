#pragma once
// What the real-desktop tests drive: the X server's own keyboard device (through XTest, so the
// keys look physical to the program under test), the GTK entry application, and quillmate with
// the linux backend, each in its own process. Every wait has a deadline and watches observable
// state: the application's reports, the program's grab of the commit keys.

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 20s;

// A child process with its standard input and output on pipes; its output is read line by line.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          const std::filesystem::path& log);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send_line(const std::string& line);
    // Waits until the lines read so far satisfy the predicate; false at the deadline.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds deadline = kDeadline);
    [[nodiscard]] bool running();
    // Ends the process at once (SIGKILL), as a crash would, and reaps it.
    void kill_now();

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// The GTK application with a plain and a password entry.
class EntryApp {
public:
    explicit EntryApp(const std::filesystem::path& folder);
    // Focuses the entry ("plain" or "password") and waits until its window has the focus.
    [[nodiscard]] bool focus(const std::string& name);
    // Waits until the entry's last reported content is `text`.
    [[nodiscard]] bool wait_for_text(const std::string& name, const std::string& text,
                                     std::chrono::milliseconds deadline = kDeadline);
    [[nodiscard]] std::string text(const std::string& name);
    // Every content the entry reported, oldest first, one a line (for failure messages).
    [[nodiscard]] std::string history(const std::string& name);
    // How many lines the application has reported so far.
    [[nodiscard]] std::size_t reports();
    // Waits until a report after the first `since` says the entry holds `text`, and gives the
    // application's monotonic time of it in microseconds (the clock std::chrono::steady_clock
    // reads); none at the deadline.
    [[nodiscard]] std::optional<std::int64_t> time_of_text(const std::string& name, const std::string& text,
                                                           std::size_t since,
                                                           std::chrono::milliseconds deadline = kDeadline);
    // Empties the entry and waits until it says so.
    [[nodiscard]] bool clear(const std::string& name);

private:
    // Sends a command and waits for the answer line it causes.
    [[nodiscard]] bool command(const std::string& command, const std::string& answer);
    Child child_;
};

// The server's keyboard device, played through XTest; and the window manager's presence.
class Keys {
public:
    Keys();
    ~Keys();
    [[nodiscard]] bool ready() const { return device_ != nullptr; }
    void press(KeySym keysym);
    void release(KeySym keysym);
    // Press and release, with Shift around characters that need it (US layout).
    void tap(char c, std::chrono::milliseconds pause);
    void type(const std::string& ascii, std::chrono::milliseconds pause = 5ms);
    // True once another client holds a passive grab of Space (the program is listening).
    [[nodiscard]] bool space_is_grabbed();
    [[nodiscard]] bool wait_until_space_is_free(std::chrono::milliseconds deadline = kDeadline);
    [[nodiscard]] bool wait_for_window_manager();
    // Waits until one client has asked the server for the input focus `count` times since the call:
    // the program polls the focus, and nothing else here asks for it again and again.
    [[nodiscard]] bool wait_for_focus_polls(int count, std::chrono::milliseconds deadline = kDeadline);

private:
    Display* display_ = nullptr;
    // The key that carries a keysym on the keyboard as it was before the program started: the
    // program maps spare keycodes to characters for a while, and a physical key is never one.
    [[nodiscard]] KeyCode code_of(KeySym keysym);

    XDevice* device_ = nullptr;
    std::map<KeySym, KeyCode> codes_;
};

// quillmate with the linux backend, its own folders, seeded with mappings, and a stored sign-in
// (for sensitive mappings) whose checks fail fast against a closed loopback port.
class Quillmate {
public:
    struct Mapping {
        std::string trigger;
        std::string replacement;
        bool sensitive = false;
    };
    Quillmate(const std::filesystem::path& folder, const std::vector<Mapping>& mappings);
    // Waits until the program grabs the commit keys, i.e. its hook is installed.
    [[nodiscard]] bool wait_until_listening(Keys& keys);
    [[nodiscard]] std::string log() const;
    void kill_now() { child_->kill_now(); }

private:
    std::filesystem::path folder_;
    std::optional<Child> child_;
};

}  // namespace qm::testing
