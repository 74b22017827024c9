// Start-up and idle memory, each run in a fresh process as the real program starts: the time from
// the process's start to "hook installed, main loop entered" with 10,000 stored mappings and the
// first-run window already shown (pauses taken through the injectable sleeper, such as the URL
// scheme registration's 100 ms, are not counted), and the resident memory after 5 s of idle main
// loop with no window open. Prints each run and the medians.
//
//   startup_bench [runs]     (default 5; each run idles 5 s)

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "database.h"
#include "main_loop.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "runtime.h"
#include "startup.h"
#include "support/clock.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

constexpr int kMappings = 10'000;
constexpr auto kIdle = std::chrono::seconds(5);

using Steady = std::chrono::steady_clock;

std::int64_t steady_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count(); }

// The system clock, counting the time start-up spends in deliberate pauses.
class CountingClock final : public qm::Clock {
public:
    qm::WallTime wall_now() override { return system_.wall_now(); }
    qm::MonoTime mono_now() override { return system_.mono_now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        slept_ns_ += duration.count();
        system_.sleep_for(duration);
    }
    [[nodiscard]] std::int64_t slept_ns() const { return slept_ns_.load(); }

private:
    qm::SystemClock system_;
    std::atomic<std::int64_t> slept_ns_{0};
};

int prepare_store() {
    std::vector<qm::EditorRow> rows;
    rows.reserve(kMappings);
    for (int i = 0; i < kMappings; ++i)
        rows.push_back({std::nullopt, fmt::format("trigger{:05}", i),
                        fmt::format("Replacement text number {} with a few more words in it", i), false, 0});
    qm::Database db = qm::database_handle();
    if (auto r = qm::replace_all_mappings(db, rows); !r) {
        fmt::print(stderr, "prepare: {}\n", r.error().full());
        return 1;
    }
    auto lock = db.lock();
    if (!lock || !qm::set_setting(lock->conn(), "first_run_notification_shown", "true")) return 1;
    return 0;
}

// CPU time of this process so far: on a busy machine the wall time says more about the others.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// One start: prints "<start-up ms> <start-up CPU ms> <resident kB>".
int measure(std::int64_t spawned_at_ns) {
    auto clock = std::make_shared<CountingClock>();
    qm::set_clock(clock);
    qm::mark_main_thread();
    qm::platform::sim::desktop().process().set_arguments({"quillmate"});
    auto started = qm::start_up();
    const std::int64_t entered_ns = steady_ns();
    const double startup_cpu_ms = cpu_ms();
    if (!started || !*started) {
        fmt::print(stderr, "start-up did not reach the loop{}\n", started ? "" : ": " + started.error().full());
        return 1;
    }
    const double startup_ms = static_cast<double>(entered_ns - spawned_at_ns - clock->slept_ns()) / 1e6;
    auto& windows = qm::platform::windows();
    const auto main_thread = windows.current_thread_id();
    std::thread([&windows, main_thread] {
        std::this_thread::sleep_for(kIdle);
        (void)windows.post_thread_message(main_thread, {qm::platform::kNoWindow, qm::platform::kWmQuit, 0, 0});
    }).detach();
    (void)qm::run_main_loop((*started)->loop);
    fmt::print("{:.2f} {:.2f} {}\n", startup_ms, startup_cpu_ms, resident_kb());
    std::fflush(stdout);
    std::_Exit(0);  // the figures are out; the shutdown is not measured
}

// Runs this program again with the arguments; its standard output, or none when it failed.
std::optional<std::string> run_child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> full = {"/proc/self/exe"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run_parent(int runs) {
    qm::testing::TempFolder root;
    setenv("APPDATA", root.path().c_str(), 1);
    setenv("TEMP", root.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    unsetenv("QUILLMATE_SIM_CONTROL");
    if (!run_child({"--prepare"})) {
        fmt::print(stderr, "Could not prepare the store\n");
        return 1;
    }
    std::vector<double> times;
    std::vector<double> cpu;
    std::vector<double> memory;
    for (int i = 0; i < runs; ++i) {
        auto answer = run_child({"--measure", std::to_string(steady_ns())});
        double ms = 0;
        double cpu_time = 0;
        long kb = 0;
        if (!answer || std::sscanf(answer->c_str(), "%lf %lf %ld", &ms, &cpu_time, &kb) != 3) {
            fmt::print(stderr, "run {} failed\n", i + 1);
            return 1;
        }
        fmt::print("run {}: start-up {:.2f} ms ({:.2f} ms CPU), resident after {} s idle {:.1f} MB\n", i + 1, ms,
                   cpu_time, kIdle.count(), static_cast<double>(kb) / 1024);
        times.push_back(ms);
        cpu.push_back(cpu_time);
        memory.push_back(static_cast<double>(kb) / 1024);
    }
    fmt::print("median start-up to main loop ({} mappings): {:.2f} ms, {:.2f} ms CPU (goal < 150 ms)\n", kMappings,
               median(times), median(cpu));
    fmt::print("median resident memory after {} s idle: {:.1f} MB (goal < 20 MB)\n", kIdle.count(), median(memory));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--prepare") return prepare_store();
    if (args.size() == 2 && args[0] == "--measure") return measure(std::stoll(args[1]));
    int runs = args.empty() ? 5 : std::max(1, std::atoi(args[0].c_str()));
    return run_parent(runs);
}
