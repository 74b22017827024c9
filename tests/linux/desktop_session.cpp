/*
 * Provides the harness that Linux desktop tests use to run real processes on an X display. Child
 * spawns a program with piped stdin and stdout, gathers its stdout lines on a reader thread, and
 * lets callers wait on a predicate over all lines so far. EntryApp builds on Child: it sends text
 * commands and parses reports of the form "text <name> <hex> <micros>". Keys injects key events
 * through XTest on a physical slave keyboard, and probes the server for a space grab, for clients
 * polling the input focus, and for a window manager. Quillmate seeds a shared store, launches the
 * application with an isolated environment whose service URLs point at a closed port, and treats
 * the space grab as its sign of readiness.
 */
#include "linux/desktop_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "database.h"
#include "encryption.h"
#include "support/clock.h"
#include "support/temp_folder.h"

// The process environment is copied after extra_env, so the extra entries come first in the
// child's environment.
extern char** environ;

namespace qm::testing {

// ---- Child ----

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const std::filesystem::path& log) {
    // in feeds the child's stdin and out carries its stdout. O_CLOEXEC keeps the test's ends of
    // the pipes out of the child, which gets its own copies through the dup2 actions.
    int in[2];
    int out[2];
    // If a pipe can't be made, the object has no process and no reader thread.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // stderr is appended to the log file, so output from several runs in one folder accumulates.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // args[0] is used as a path, since posix_spawn does not search PATH. A failed spawn sets pid_
    // to -1, but the reader still starts; with the write end closed below, its read ends at once
    // and marks the stream closed.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    // The reader splits stdout into lines and keeps any unterminated tail in pending. Each
    // complete line is appended under mutex_ and wakes the waiters. End of stream or a read error
    // sets closed_, and a final partial line is dropped.
    reader_ = std::thread([this] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(from_child_, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    });
}

// stdin is closed first so that a child reading it sees end of input, and then SIGTERM is sent.
Child::~Child() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        // Polls every 10 ms for up to five seconds, then sends SIGKILL and waits for the child
        // without a limit.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // Joined once the child has exited, when its stdout is closed and the reader's read returns.
    if (reader_.joinable()) reader_.join();
    if (from_child_ >= 0) ::close(from_child_);
}

void Child::send_line(const std::string& line) {
    std::string text = line + "\n";
    // The result of the write is discarded.
    [[maybe_unused]] auto written = ::write(to_child_, text.data(), text.size());
}

bool Child::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                     std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true only if done holds. A closed stream also ends the wait, and the final call to
    // done tells that case apart from success. done runs under mutex_, so it must not call back
    // into this Child.
    return changed_.wait_for(lock, deadline, [&] { return done(lines_) || closed_; }) && done(lines_);
}

void Child::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Reaps the child if it has exited.
bool Child::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

// ---- EntryApp ----

namespace {
// Turns each pair of hex digits into one byte, for example "41" into "A". "-" stands for empty
// text, and an odd last digit is ignored.
std::string from_hex(const std::string& hex) {
    if (hex == "-") return "";
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The last content reported for an entry.
std::optional<std::string> last_text(const std::vector<std::string>& lines, const std::string& name) {
    // Scans from the newest line so the latest report wins, and uses only the first field after
    // the prefix, the hex text.
    std::string prefix = "text " + name + " ";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->starts_with(prefix)) {
            std::istringstream fields(it->substr(prefix.size()));
            std::string hex;
            fields >> hex;
            return from_hex(hex);
        }
    return std::nullopt;
}
}  // namespace

// Waits for a first line of "ready". The result is ignored, so a child that never becomes ready
// shows up later as failed commands.
EntryApp::EntryApp(const std::filesystem::path& folder)
    : child_({QM_ENTRY_APP_EXE}, {}, folder / "entry_app.log") {
    (void)child_.wait_for([](const auto& lines) { return !lines.empty() && lines.front() == "ready"; });
}

bool EntryApp::command(const std::string& command, const std::string& answer) {
    // Counting the lines before sending means only an answer that arrives after this command
    // counts, not an earlier identical line.
    std::size_t before = reports();
    child_.send_line(command);
    return child_.wait_for([&](const auto& lines) {
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i] == answer) return true;
        return false;
    });
}

// Succeeds once the app reports back the same "focus <name>" line.
bool EntryApp::focus(const std::string& name) { return command("focus " + name, "focus " + name); }

bool EntryApp::wait_for_text(const std::string& name, const std::string& text, std::chrono::milliseconds deadline) {
    // An entry with no report yet counts as empty, so waiting for "" succeeds at once.
    return child_.wait_for([&](const auto& lines) { return last_text(lines, name).value_or("") == text; }, deadline);
}

// wait_for is used here only to read lines_ under the lock: the predicate copies the value out and
// returns true at once.
std::string EntryApp::text(const std::string& name) {
    std::string text;
    (void)child_.wait_for([&](const auto& lines) {
        text = last_text(lines, name).value_or("");
        return true;
    });
    return text;
}

std::string EntryApp::history(const std::string& name) {
    std::string out;
    (void)child_.wait_for([&](const auto& lines) {
        out.clear();
        std::string prefix = "text " + name + " ";
        for (const auto& line : lines)
            if (line.starts_with(prefix)) {
                std::istringstream fields(line.substr(prefix.size()));
                std::string hex;
                std::string micros;
                fields >> hex >> micros;
                // Each report becomes an indented line holding its microsecond stamp and the
                // quoted text, such as `  1200 "ab"`.
                out += "  " + micros + " \"" + from_hex(hex) + "\"\n";
            }
        return true;
    });
    return out;
}

// The number of stdout lines received so far, read under the lock.
std::size_t EntryApp::reports() {
    std::size_t count = 0;
    (void)child_.wait_for([&](const auto& lines) {
        count = lines.size();
        return true;
    });
    return count;
}

// Rescans from index since on every wakeup and stops at the first report whose text matches. It
// returns that report's stamp, or nullopt if the deadline passes first.
std::optional<std::int64_t> EntryApp::time_of_text(const std::string& name, const std::string& text,
                                                   std::size_t since, std::chrono::milliseconds deadline) {
    std::optional<std::int64_t> micros;
    std::string prefix = "text " + name + " ";
    (void)child_.wait_for(
        [&](const auto& lines) {
            for (std::size_t i = since; i < lines.size() && !micros; ++i) {
                if (!lines[i].starts_with(prefix)) continue;
                std::istringstream fields(lines[i].substr(prefix.size()));
                std::string hex;
                std::int64_t at = 0;
                fields >> hex >> at;
                if (from_hex(hex) == text) micros = at;
            }
            return micros.has_value();
        },
        deadline);
    return micros;
}

bool EntryApp::clear(const std::string& name) {
    // Keys typed before the application has read the command could be cleared with it.
    return command("clear " + name, "cleared " + name) && wait_for_text(name, "");
}

// ---- Keys ----

namespace {
// Counts X errors raised on this thread; space_is_grabbed compares it before and after a request.
thread_local int x_errors = 0;
// Replaces Xlib's default handler, which would end the process on an error such as a refused grab.
int count_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}
}  // namespace

Keys::Keys() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // The handler is process-wide, so once a Keys exists every Xlib error in the process is
    // counted instead of fatal.
    XSetErrorHandler(count_error);
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    // Takes the first slave keyboard that is not an XTEST device, so events are injected through a
    // physical keyboard rather than the XTEST virtual one.
    for (int i = 0; i < count; ++i)
        if (info[i].use == XISlaveKeyboard && !std::strstr(info[i].name, "XTEST")) {
            device_ = XOpenDevice(display_, static_cast<XID>(info[i].deviceid));
            break;
        }
    if (info) XIFreeDeviceInfo(info);
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) return;
    // Walks from the highest keycode down, so when a keysym sits on several keycodes the lowest
    // one is kept. Only the unshifted symbol, the first in each group of per_code, is indexed.
    for (int code = max_code; code >= min_code; --code) {
        KeySym plain = map[static_cast<std::ptrdiff_t>(code - min_code) * per_code];
        if (plain != NoSymbol) codes_[plain] = static_cast<KeyCode>(code);
    }
    XFree(map);
}

KeyCode Keys::code_of(KeySym keysym) {
    auto it = codes_.find(keysym);
    // 0 when no key on this keyboard produces the keysym.
    return it == codes_.end() ? 0 : it->second;
}

Keys::~Keys() {
    if (device_) XCloseDevice(display_, device_);
    if (display_) XCloseDisplay(display_);
}

void Keys::press(KeySym keysym) {
    // Sent as a device event on the chosen keyboard with no delay; XFlush pushes it to the server
    // at once.
    XTestFakeDeviceKeyEvent(display_, device_, code_of(keysym), True, nullptr, 0, CurrentTime);
    XFlush(display_);
}

void Keys::release(KeySym keysym) {
    XTestFakeDeviceKeyEvent(display_, device_, code_of(keysym), False, nullptr, 0, CurrentTime);
    XFlush(display_);
}

void Keys::tap(char c, std::chrono::milliseconds pause) {
    // The two tables pair each shifted punctuation mark with its unshifted key in a US layout, so
    // '!' becomes '1' with shift. Latin-1 keysyms equal their character codes, which lets a char
    // convert directly.
    static const std::string kShifted = "~!@#$%^&*()_+{}|:\"<>?";
    static const std::string kPlain = "`1234567890-=[]\\;',./";
    KeySym keysym = static_cast<unsigned char>(c);
    bool shift = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (auto at = kShifted.find(c); at != std::string::npos) {
        keysym = static_cast<unsigned char>(kPlain[at]);
        shift = true;
    }
    // Uppercase letters become their lowercase keysym, and shift is pressed for them.
    if (shift) keysym = static_cast<KeySym>(std::tolower(static_cast<int>(keysym)));
    // Space, tab and newline have named keysyms that differ from their character codes.
    if (c == ' ') keysym = XK_space;
    if (c == '\t') keysym = XK_Tab;
    if (c == '\n') keysym = XK_Return;
    // Shift wraps both the press and the release, and the pause follows every character.
    if (shift) press(XK_Shift_L);
    press(keysym);
    release(keysym);
    if (shift) release(XK_Shift_L);
    std::this_thread::sleep_for(pause);
}

void Keys::type(const std::string& ascii, std::chrono::milliseconds pause) {
    for (char c : ascii) tap(c, pause);
}

// Tries to grab unmodified space on the root window. If another client holds that grab, the server
// answers with an error and the counter moves; otherwise the trial grab is released. XSync waits
// for the server, so the counter is current when it is read.
bool Keys::space_is_grabbed() {
    Window root = DefaultRootWindow(display_);
    KeyCode space = code_of(XK_space);
    int before = x_errors;
    XGrabKey(display_, space, 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (x_errors != before) return true;
    XUngrabKey(display_, space, 0, root);
    XSync(display_, False);
    return false;
}

bool Keys::wait_until_space_is_free(std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (space_is_grabbed()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

namespace {
// Counts GetInputFocus requests per client, keyed by the client's resource id base, and keeps the
// largest count in most.
struct FocusAsks {
    std::map<XID, int> per_client;
    int most = 0;
};

void count_focus_ask(XPointer closure, XRecordInterceptData* data) {
    auto* asks = reinterpret_cast<FocusAsks*>(closure);
    // Only requests from clients are counted, and every intercepted record is freed.
    if (data->category == XRecordFromClient) asks->most = std::max(asks->most, ++asks->per_client[data->id_base]);
    XRecordFreeData(data);
}
}  // namespace

// Returns true once any one client has asked for the input focus count times before the deadline.
bool Keys::wait_for_focus_polls(int count, std::chrono::milliseconds deadline) {
    // Recording needs a connection of its own besides the one that controls it.
    Display* control = XOpenDisplay(nullptr);
    Display* data = XOpenDisplay(nullptr);
    bool seen = false;
    if (control && data) {
        // Records only the core GetInputFocus request, from all clients.
        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = X_GetInputFocus;
        range->core_requests.last = X_GetInputFocus;
        XRecordClientSpec clients = XRecordAllClients;
        XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control, False);
        FocusAsks asks;
        // The async enable returns at once. The loop polls the data connection every 20 ms, and
        // XRecordProcessReplies runs count_focus_ask for each intercepted request.
        if (context && XRecordEnableContextAsync(data, context, count_focus_ask, reinterpret_cast<XPointer>(&asks))) {
            auto until = std::chrono::steady_clock::now() + deadline;
            while (asks.most < count && std::chrono::steady_clock::now() < until) {
                pollfd ready{ConnectionNumber(data), POLLIN, 0};
                (void)::poll(&ready, 1, 20);
                XRecordProcessReplies(data);
            }
            seen = asks.most >= count;
            // Disabled before asks goes out of scope, so the callback can't write to it
            // afterwards.
            XRecordDisableContext(control, context);
        }
        if (context) XRecordFreeContext(control, context);
        XSync(control, False);
    }
    if (data) XCloseDisplay(data);
    if (control) XCloseDisplay(control);
    return seen;
}

// A window manager following EWMH sets _NET_SUPPORTING_WM_CHECK on the root window to a single
// window. This polls every 20 ms until the property holds one item or kDeadline passes.
bool Keys::wait_for_window_manager() {
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data);
        if (data) XFree(data);
        if (items == 1) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// ---- Quillmate ----

namespace {
// The store this test process writes is opened once and kept for the whole run, so every test's
// program shares one application-data folder that outlives the tests (mappings accumulate; the
// tests give each trigger one replacement).
const std::filesystem::path& shared_app_data() {
    // The folder is allocated and never deleted, so TempFolder's destructor never runs and the
    // folder lasts until the process ends.
    static const auto* folder = new TempFolder;
    return folder->path();
}

// Writes through this process's database handle, and skips seeding if the lock fails. A token
// valid for an hour is stored first, because sensitive replacements are encrypted with its uid.
// Insert results are ignored.
void seed_store(const std::vector<Quillmate::Mapping>& mappings) {
    auto db = database_handle().lock();
    if (!db) return;
    AuthToken token;
    token.id_token = "id-tester";
    token.uid = "tester";
    token.expires_at = unix_now() + 3600;
    token.created_at = unix_now();
    (void)store_auth_token(db->conn(), token);
    (void)set_setting(db->conn(), "first_run_notification_shown", "true");
    for (const auto& entry : mappings) {
        StoredMapping mapping;
        mapping.trigger = entry.trigger;
        mapping.is_sensitive = entry.sensitive;
        // Sensitive entries are stored only in encrypted form.
        if (entry.sensitive) mapping.replacement_encrypted = *encrypt_with_user_key(entry.replacement, token.uid);
        else mapping.replacement_plaintext = entry.replacement;
        (void)insert_mapping(db->conn(), mapping);
    }
}
}  // namespace

Quillmate::Quillmate(const std::filesystem::path& folder, const std::vector<Mapping>& mappings) : folder_(folder) {
    // runtime is made owner-only because it is handed out as XDG_RUNTIME_DIR, and the XDG base
    // directory rules require that directory to be private to its owner.
    for (const char* sub : {"runtime", "config", "home"}) std::filesystem::create_directories(folder / sub);
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    ::setenv("APPDATA", shared_app_data().c_str(), 1);
    seed_store(mappings);
    // Port 1 on loopback, so each service the app contacts fails quickly, bounded by the 500 ms
    // test timeout given below.
    const std::string closed = "http://127.0.0.1:1";
    child_.emplace(std::vector<std::string>{QM_QUILLMATE_EXE},
                   std::vector<std::string>{
                       "QUILLMATE_PLATFORM=linux", "APPDATA=" + shared_app_data().string(),
                       "TEMP=" + (folder / "runtime").string(), "TMP=" + (folder / "runtime").string(),
                       "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                       "XDG_CONFIG_HOME=" + (folder / "config").string(), "HOME=" + (folder / "home").string(),
                       "QUILLMATE_TEST_WEBSITE_BASE_URL=" + closed, "QUILLMATE_TEST_SECURE_TOKEN_URL=" + closed,
                       "QUILLMATE_TEST_FIRESTORE_BASE_URL=" + closed, "QUILLMATE_TEST_TIMEOUT_MS=500"},
                   folder / "quillmate.log");
}

// The app's space grab is taken as the sign that it is ready for keys. Returns false early if the
// process has already exited.
bool Quillmate::wait_until_listening(Keys& keys) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
        if (keys.space_is_grabbed()) return true;
        if (!child_->running()) return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Returns the child's stderr log as one string.
std::string Quillmate::log() const {
    std::ifstream in(folder_ / "quillmate.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qm::testing
