#pragma once
// The real quillmate binary in a process of its own, on the simulated desktop with its control
// socket, in a private set of folders: its own APPDATA, TMPDIR and XDG_RUNTIME_DIR, so parallel
// tests never meet each other's lock or files.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace qm::testing {

// The folders one simulated user session owns.
struct ProgramHome {
    TempFolder root;
    std::filesystem::path app_data() const { return root.path() / "appdata"; }
    std::filesystem::path temp() const { return root.path() / "tmp"; }
    std::filesystem::path runtime() const { return root.path() / "run"; }
    std::filesystem::path socket() const { return root.path() / "control.sock"; }
    std::filesystem::path config_dir() const { return app_data() / "Orvex" / "Quillmate" / "config"; }
    // A configuration of the older kind, which the first start migrates into the store.
    void write_legacy_config(const std::string& json) const {
        std::filesystem::create_directories(config_dir());
        std::ofstream(config_dir() / "config.json") << json;
    }
    ProgramHome() {
        for (const auto& folder : {app_data(), temp(), runtime()}) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
    }
};

class ProgramProcess {
public:
    // Starts the binary with these arguments (after its own name) in `home`; `control` opens the
    // control socket.
    ProgramProcess(const ProgramHome& home, std::vector<std::string> arguments, bool control = true,
                   std::map<std::string, std::string> extra_env = {})
        : out_(home.root.path() / ("out-" + std::to_string(++counter()))),
          err_(home.root.path() / ("err-" + std::to_string(counter()))) {
        std::map<std::string, std::string> env = current_environment();
        env["QUILLMATE_PLATFORM"] = "sim";
        env["APPDATA"] = home.app_data().string();
        env["TMPDIR"] = home.temp().string();
        env["XDG_RUNTIME_DIR"] = home.runtime().string();
        env.erase("TEMP");
        env.erase("TMP");
        env.erase("QUILLMATE_GUI");
        // No service is reached unless a test points it at a fake: a closed loopback port.
        for (const char* service : {"QUILLMATE_TEST_WEBSITE_BASE_URL", "QUILLMATE_TEST_FIRESTORE_BASE_URL",
                                    "QUILLMATE_TEST_SECURE_TOKEN_URL", "QUILLMATE_TEST_UPDATE_URL"})
            env[service] = "http://127.0.0.1:9";
        if (control) env["QUILLMATE_SIM_CONTROL"] = home.socket().string();
        else env.erase("QUILLMATE_SIM_CONTROL");
        for (auto& [key, value] : extra_env) env[key] = value;
        spawn(arguments, env);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() {
        if (!exit_code_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // The exit status once the process has ended, waiting up to the deadline; none when it still
    // runs then. A process killed by a signal reports 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        auto give_up = std::chrono::steady_clock::now() + deadline;
        while (!exit_code_) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exit_code_;
    }

    [[nodiscard]] std::string standard_output() const { return read_file(out_); }
    [[nodiscard]] std::string standard_error() const { return read_file(err_); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }

    static std::map<std::string, std::string> current_environment() {
        std::map<std::string, std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        return env;
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env) {
        std::vector<std::string> argv_text{QM_QUILLMATE_BINARY};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv_text[0]);
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

}  // namespace qm::testing
