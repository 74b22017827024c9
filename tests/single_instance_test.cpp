/*
 * Tests single-instance start-up in four areas: registering the deep-link URL scheme in the
 * simulated registry, the named mutex that decides which start becomes the instance, the private
 * hand-off file through which a later start passes its link, and the rules for taking that file
 * back. Each test runs with XDG_RUNTIME_DIR pointing at its own temporary folder and with a manual
 * clock. The last two tests fork real processes and read a fake process tree built from folders
 * and symlinks.
 */
#include "single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::sim::ShellCall;

// The scheme's key under the current user's classes, and its open command key below it.
constexpr const char* kSchemeKey = "Software\\Classes\\zelto";
constexpr const char* kCommandKey = "Software\\Classes\\zelto\\shell\\open\\command";
// A deep link in the registered scheme, used as the link one start hands to another.
constexpr const char* kLink = "zelto://auth?token=abc&state=xyz";

// Reads the whole file as bytes. A missing file gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets the mode after writing, so the file ends with exactly the given permissions whatever the
// umask, 0600 by default.
void write_text(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0600)) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Returns the permission bits, setuid, setgid and sticky included, for comparison against octal
// values.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Its own private folder (XDG_RUNTIME_DIR/quillmate), so the lock and the hand-off file are the
// test's alone; a manual clock so the registration's pause costs nothing.
class SingleInstanceTest : public testing::AppDataTest {
protected:
    // Clears TEMP and TMP and points XDG_RUNTIME_DIR at the test's own folder, which is where
    // private_folder expects the lock and the hand-off file.
    void SetUp() override {
        AppDataTest::SetUp();
        auto& process = platform::sim::desktop().process();
        process.unset_env("TEMP");
        process.unset_env("TMP");
        process.set_env("XDG_RUNTIME_DIR", runtime_.path().string());
        (void)manual_clock();
    }
    [[nodiscard]] fs::path private_folder() const { return runtime_.path() / "quillmate"; }
    [[nodiscard]] fs::path handoff_file() const { return private_folder() / kDeepLinkHandoffFileName; }
    static platform::sim::SimShell& shell() { return platform::sim::desktop().shell(); }
    // What another running instance holds.
    static std::unique_ptr<platform::NamedMutex> hold_mutex() {
        // Creates the named mutex the way another running instance would. The test expects the
        // name to be new, and on failure nullptr is returned.
        auto created = shell().create_named_mutex(kSingleInstanceMutexName);
        EXPECT_TRUE(created.ok() && !created->already_existed);
        return created.ok() ? std::move(created->handle) : nullptr;
    }

private:
    testing::TempFolder runtime_;
};

TEST_F(SingleInstanceTest, RegistersTheSchemeWithTheProgramPathAfterClearingTheOldKey) {
    struct Case {
        const char* executable;
        const char* registered;
    };
    // An executable path with the long-path prefix is registered without it. A POSIX path is
    // registered unchanged.
    for (Case c : {Case{"\\\\?\\C:\\Program Files\\Quillmate\\quillmate.exe", "C:\\Program Files\\Quillmate\\quillmate.exe"},
                   Case{"/opt/quillmate/quillmate", "/opt/quillmate/quillmate"}}) {
        SCOPED_TRACE(c.executable);
        // Stale values are planted first; the checks below show the old key was deleted, not
        // merged.
        sim_registry().put_string(RegistryRoot::CurrentUser, kSchemeKey, "Stale", "old");
        sim_registry().put_string(RegistryRoot::CurrentUser, kCommandKey, "", "\"C:\\old.exe\" \"%1\"");
        platform::sim::desktop().process().set_executable_path(c.executable);
        MonoTime before = clock().mono_now();

        ASSERT_TRUE(register_url_scheme().ok());

        // The registration's pause shows up as exactly 100 ms on the manual clock.
        EXPECT_EQ(clock().mono_now() - before, std::chrono::milliseconds(100));
        auto value = [](const char* key, const char* name) {
            return sim_registry().read_string(RegistryRoot::CurrentUser, key, name);
        };
        EXPECT_EQ(value(kSchemeKey, ""), "Quillmate");
        EXPECT_EQ(value(kSchemeKey, "URL Protocol"), "");
        EXPECT_EQ(value(kSchemeKey, "FriendlyAppName"), "Quillmate");
        // The command quotes both the program path and the "%1" argument.
        EXPECT_EQ(value(kCommandKey, ""), fmt::format("\"{}\" \"%1\"", c.registered));
        EXPECT_EQ(value(kSchemeKey, "Stale"), std::nullopt);
        // Every registry key the registration opened has been closed again.
        EXPECT_EQ(sim_registry().open_handle_count(), 0u);
    }
}

TEST_F(SingleInstanceTest, EmptyUrlProtocolValueIsOneTerminatingZero) {
    ASSERT_TRUE(register_url_scheme().ok());
    auto& registry = sim_registry();
    platform::RegistryKey key = 0;
    ASSERT_EQ(registry.open_key(RegistryRoot::CurrentUser, kSchemeKey, key), 0u);
    platform::RegistryValueType type{};
    std::vector<std::uint8_t> data;
    ASSERT_EQ(registry.query_value(key, "URL Protocol", 64, type, data), 0u);
    EXPECT_EQ(type, platform::RegistryValueType::String);
    // The empty string is stored as two zero bytes, one 16-bit terminator.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 0}));
    (void)registry.close_key(key);
}

TEST_F(SingleInstanceTest, EachFailingStepEndsTheRegistrationWithItsStatusText) {
    enum class Fail { Delete, CreateKey, Default, UrlProtocol, FriendlyName, CreateCommand, Command };
    struct Case {
        Fail fail;
        const char* error;  // none: the registration succeeds
        bool default_written;
    };
    // The steps fail in the order they run. A failed friendly name is the only failure that still
    // lets registration succeed. default_written is true from the point where the description step
    // has run.
    const Case cases[] = {
        {Fail::Delete, "Failed to delete protocol registry key: WIN32_ERROR(5)", false},
        {Fail::CreateKey, "Failed to create protocol registry key: WIN32_ERROR(5)", false},
        {Fail::Default, "Failed to set protocol description: WIN32_ERROR(5)", false},
        {Fail::UrlProtocol, "Failed to set URL Protocol value: WIN32_ERROR(5)", true},
        {Fail::FriendlyName, nullptr, true},
        {Fail::CreateCommand, "Failed to create command registry key: WIN32_ERROR(1021)", true},
        {Fail::Command, "Failed to set command: WIN32_ERROR(1021)", true},
    };
    auto& registry = sim_registry();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fail));
        registry.clear_write_failures();
        // Each case restarts from a key whose description is "old", so default_written reflects
        // this run alone.
        registry.remove_key(RegistryRoot::CurrentUser, kSchemeKey);
        registry.put_string(RegistryRoot::CurrentUser, kSchemeKey, "", "old");
        switch (c.fail) {
            case Fail::Delete: registry.fail_write(RegistryRoot::CurrentUser, kSchemeKey, 5); break;
            case Fail::CreateKey: registry.fail_open(RegistryRoot::CurrentUser, kSchemeKey, 5); break;
            case Fail::Default: registry.fail_set_value(RegistryRoot::CurrentUser, kSchemeKey, "", 5); break;
            case Fail::UrlProtocol:
                registry.fail_set_value(RegistryRoot::CurrentUser, kSchemeKey, "URL Protocol", 5);
                break;
            case Fail::FriendlyName:
                registry.fail_set_value(RegistryRoot::CurrentUser, kSchemeKey, "FriendlyAppName", 5);
                break;
            case Fail::CreateCommand: registry.fail_open(RegistryRoot::CurrentUser, kCommandKey, 1021); break;
            case Fail::Command: registry.fail_set_value(RegistryRoot::CurrentUser, kCommandKey, "", 1021); break;
        }
        auto result = register_url_scheme();
        if (!c.error) {
            EXPECT_TRUE(result.ok()) << result.error().full();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().full(), c.error);
        }
        EXPECT_EQ(registry.read_string(RegistryRoot::CurrentUser, kSchemeKey, "") == "Quillmate", c.default_written);
    }
}

TEST_F(SingleInstanceTest, FailedRegistrationIsReportedWithTwoWarningLines) {
    sim_registry().fail_open(RegistryRoot::CurrentUser, kSchemeKey, 5);
    ::testing::internal::CaptureStderr();
    register_url_scheme_or_warn();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARNING] Failed to register deep link protocol: Failed to create protocol registry key: WIN32_ERROR(5)\n"
              "[WARNING] Sign-in may not work correctly. Please check registry permissions.\n");
}

TEST_F(SingleInstanceTest, FirstStartHoldsTheLockInThePrivateFolder) {
    auto check = check_single_instance(std::nullopt);
    ASSERT_TRUE(check.ok()) << check.error().full();
    EXPECT_EQ(check->role, InstanceRole::Instance);
    ASSERT_NE(check->mutex, nullptr);
    // The private folder is owner-only, and the lock file is readable and writable by its owner
    // alone.
    EXPECT_EQ(mode_of(private_folder()), 0700u);
    EXPECT_EQ(mode_of(private_folder() / "OrvexQuillmate_SingleInstance.lock"), 0600u);

    auto again = shell().create_named_mutex(kSingleInstanceMutexName);
    ASSERT_TRUE(again.ok());
    // A second create reports that the name already existed while the first handle is held.
    EXPECT_TRUE(again->already_existed);
    check->mutex.reset();  // the process ends: the name goes with the last holder
    EXPECT_FALSE(shell().create_named_mutex(kSingleInstanceMutexName)->already_existed);
}

TEST_F(SingleInstanceTest, SecondStartWithoutLinkEndsSilently) {
    auto running = hold_mutex();
    // The shell fake now reports that the program is running, so the held name counts as a live
    // instance.
    shell().script_program_running(true);
    ::testing::internal::CaptureStderr();
    auto check = check_single_instance(std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->role, InstanceRole::AnotherRunning);
    EXPECT_EQ(check->mutex, nullptr);
    EXPECT_FALSE(fs::exists(handoff_file()));
}

TEST_F(SingleInstanceTest, SecondStartWithLinkHandsItOverInAPrivateFile) {
    auto running = hold_mutex();
    shell().script_program_running(true);
    // An older hand-off file, readable by others, is already in place.
    write_text(handoff_file(), "zelto://auth?older", fs::perms(0644));
    ::testing::internal::CaptureStderr();
    auto check = check_single_instance(kLink);
    std::string path = handoff_file().string();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Writing deep link to file: " + path + "\nDeep link written successfully to: " + path + "\n");
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->role, InstanceRole::AnotherRunning);
    // The older link is replaced, and the file's mode is tightened to 0600.
    EXPECT_EQ(read_text(handoff_file()), kLink);
    EXPECT_EQ(mode_of(handoff_file()), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(private_folder()), {}), 2) << "the lock and the hand-off file";
}

TEST_F(SingleInstanceTest, UnwritableHandOffIsWarnedAndTheStartStillEnds) {
    auto running = hold_mutex();
    shell().script_program_running(true);
    // A folder at the hand-off path makes the write fail.
    fs::create_directory(handoff_file());
    ::testing::internal::CaptureStderr();
    auto check = check_single_instance(kLink);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->role, InstanceRole::AnotherRunning);
    EXPECT_NE(err.find("Warning: Failed to write deep link to file: Failed to write deep link file: "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("written successfully"), std::string::npos);
    // The two entries are the lock and that folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(private_folder()), {}), 2) << "no partial file left";
}

TEST_F(SingleInstanceTest, NameInUseWithoutARunningProgramIsTakenOver) {
    for (bool list_fails : {false, true}) {
        SCOPED_TRACE(list_fails);
        auto stale = hold_mutex();
        // The name is held but no running program is reported, or the process list fails outright.
        // In both cases the start becomes the instance and writes no hand-off file.
        shell().script_program_running(false);
        if (list_fails) shell().fail(ShellCall::ProcessList, 5);
        auto check = check_single_instance(kLink);
        ASSERT_TRUE(check.ok());
        EXPECT_EQ(check->role, InstanceRole::Instance);
        EXPECT_NE(check->mutex, nullptr);
        EXPECT_FALSE(fs::exists(handoff_file()));
        // stale goes out of scope at the end of each iteration, freeing the name for the next one.
        shell().clear_failure(ShellCall::ProcessList);
    }
}

TEST_F(SingleInstanceTest, MutexThatCannotBeCreatedFailsTheCheck) {
    shell().fail(ShellCall::CreateNamedMutex, 5);
    auto check = check_single_instance(std::nullopt);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().full(), "Failed to create mutex: WIN32_ERROR(5)");
}

TEST_F(SingleInstanceTest, TakingTheHandOffReadsAndDeletesIt) {
    // With no file present, nothing is returned.
    EXPECT_EQ(take_deep_link_handoff(), std::nullopt);  // the usual case: no file
    write_text(handoff_file(), kLink);
    EXPECT_EQ(take_deep_link_handoff(), kLink);
    EXPECT_FALSE(fs::exists(handoff_file()));
    // A second take finds nothing, because the first one deleted the file.
    EXPECT_EQ(take_deep_link_handoff(), std::nullopt);

    write_text(handoff_file(), "not valid \xff utf-8");
    // Text that is not valid UTF-8 is rejected, and the file is deleted anyway.
    EXPECT_EQ(take_deep_link_handoff(), std::nullopt);
    EXPECT_FALSE(fs::exists(handoff_file()));
}

// Each kind of hand-off is refused without being read, a warning is printed, and the entry is
// removed from the private folder.
TEST_F(SingleInstanceTest, UntrustedHandOffIsDeletedUnread) {
    enum class Kind { ReadableByOthers, ReadableByGroup, OtherOwner, Symlink, Folder };
    testing::TempFolder elsewhere;
    fs::path target = elsewhere.path() / "target";
    for (Kind kind : {Kind::ReadableByOthers, Kind::ReadableByGroup, Kind::OtherOwner, Kind::Symlink, Kind::Folder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        (void)deep_link_handoff_path();  // makes the private folder
        switch (kind) {
            case Kind::ReadableByOthers: write_text(handoff_file(), kLink, fs::perms(0604)); break;
            case Kind::ReadableByGroup: write_text(handoff_file(), kLink, fs::perms(0640)); break;
            case Kind::OtherOwner:
                // Only root can give a file to another owner, so this case is skipped otherwise.
                if (::geteuid() != 0) continue;  // only root can give a file away
                write_text(handoff_file(), kLink);
                ASSERT_EQ(::chown(handoff_file().c_str(), 65534, 65534), 0);
                break;
            case Kind::Symlink:
                write_text(target, kLink);
                fs::create_symlink(target, handoff_file());
                break;
            case Kind::Folder: fs::create_directory(handoff_file()); break;
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(take_deep_link_handoff(), std::nullopt);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: Ignored deep link file"), std::string::npos);
        // symlink_status checks for the link itself, so a leftover symlink would still count as
        // present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(handoff_file())));
        EXPECT_EQ(std::distance(fs::directory_iterator(private_folder()), {}), 0) << "nothing left behind";
    }
    // Removing the symlink does not touch its target.
    EXPECT_EQ(read_text(target), kLink) << "a link's target is left alone";
}

// Twenty processes of this program start at once: one instance, nineteen that end.
TEST_F(SingleInstanceTest, SimultaneousStartsLeaveExactlyOneInstance) {
    constexpr int kStarts = 20;
    (void)deep_link_handoff_path();  // the private folder exists before anyone races for it
    // go starts all the children at once, results carries one answer byte from each child, and
    // release keeps the children alive until the parent is done reading.
    int go[2], results[2], release[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            ::close(release[1]);
            char c;
            (void)::read(go[0], &c, 1);  // returns when the parent closes its end: all start together
            auto check = check_single_instance(std::nullopt);
            // 'E' means the check failed, 'I' means this start became the instance, and 'A' means
            // another instance is running.
            char answer = !check.ok() ? 'E' : check->role == InstanceRole::Instance ? 'I' : 'A';
            (void)::write(results[1], &answer, 1);
            (void)::read(release[0], &c, 1);  // the instance keeps its lock until every start has answered
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    ::close(results[1]);
    ::close(release[0]);
    std::string answers;
    pollfd readable{results[0], POLLIN, 0};
    // Each wait lasts at most 60 s. The loop stops early on a timeout, an error or end of file,
    // and the size check below then fails.
    while (answers.size() < kStarts && ::poll(&readable, 1, 60'000) > 0) {
        char buffer[kStarts];
        ssize_t n = ::read(results[0], buffer, sizeof buffer);
        if (n <= 0) break;
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(release[1]);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    EXPECT_EQ(answers.size(), std::size_t{kStarts});
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'I'), 1) << answers;
    EXPECT_EQ(std::count(answers.begin(), answers.end(), 'A'), kStarts - 1) << answers;
}

// A fake process tree: each numeric folder stands for a process, and its "exe" symlink points at
// the executable.
TEST(ProcessList, CountsOtherProcessesOfTheSameExecutable) {
    testing::TempFolder proc;
    auto program = proc.path() / "quillmate";
    auto other_program = proc.path() / "editor";
    write_text(program, "program");
    write_text(other_program, "editor");
    auto process = [&](const char* pid, const fs::path& exe) {
        fs::create_directories(proc.path() / pid);
        fs::create_symlink(exe, proc.path() / pid / "exe");
    };
    process("100", program);  // this process
    process("200", other_program);
    process("self", program);  // not a process id
    process("300", proc.path() / "gone");  // a process whose executable cannot be read
    // The answer is false because process 200 runs another program and process 300's executable
    // cannot be read.
    EXPECT_EQ(platform::sim::same_executable_running(proc.path(), "100").value(), false);
    // A process id with no folder in the tree is an error.
    EXPECT_FALSE(platform::sim::same_executable_running(proc.path(), "999").ok());

    process("400", program);
    // Process 400 runs the same executable as process 100, so the answer becomes true.
    EXPECT_EQ(platform::sim::same_executable_running(proc.path(), "100").value(), true);
}

}  // namespace
}  // namespace qm
