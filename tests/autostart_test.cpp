/*
 * Tests the startup-shortcut functions against a simulated desktop. The fixture derives the
 * per-user Startup folder and the link path from the test's app-data root. Each test sets the
 * simulated process's executable path or environment, then calls create_startup_shortcut,
 * remove_startup_shortcut, is_startup_enabled or startup_folder. It checks the result, the error
 * text, or the target and working directory that the simulated shell stored. Together the cases
 * pin down several rules: symlinks are resolved, the extended-length prefix is removed, forward
 * slashes become backslashes, and the target's parent folder becomes the working directory.
 * Failure injection on the simulated shell lets one test reach each shell-link step in turn.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "autostart.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using platform::sim::ShortcutRecord;
using platform::sim::ShortcutStep;

// Shorthand for the shared simulated desktop; its process and shell settings are what the code
// under test reads.
platform::sim::SimDesktop& sim() { return platform::sim::desktop(); }

// Fixture on AppDataTest; its app_data() root is the folder under which the Startup folder is
// expected to appear.
class Autostart : public testing::AppDataTest {
protected:
    // The Startup folder the code is expected to use below APPDATA; create_startup_shortcut must
    // make it when absent.
    fs::path startup() const { return app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup"; }
    // The one link file the tests expect; the directory count in the first test relies on nothing
    // else being written beside it.
    fs::path link() const { return startup() / "Quillmate.lnk"; }
    // Where the Windows writer's messages put the link: its path text as the shell link holds it.
    std::string link_text() const { return *platform::sim::shell_link_path_text(link()); }
    // A real executable reached through a symbolic link.
    fs::path linked_executable() const {
        // Makes a real file and a symbolic link to it, so the path the process reports differs
        // from the path the shortcut must hold.
        fs::create_directories(app_data() / "Program Files" / "Quillmate");
        fs::path real = app_data() / "Program Files" / "Quillmate" / "quillmate";
        std::ofstream(real) << "binary";
        fs::create_symlink(real, app_data() / "quillmate-link");
        return app_data() / "quillmate-link";
    }
};

// Both creations must succeed and leave exactly one entry in the Startup folder.
TEST_F(Autostart, CreateTwiceThenRemoveTwice) {
    sim().process().set_executable_path(linked_executable());
    EXPECT_FALSE(is_startup_enabled());
    ASSERT_TRUE(create_startup_shortcut().ok());
    auto second = create_startup_shortcut();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_TRUE(is_startup_enabled());
    EXPECT_EQ(std::distance(fs::directory_iterator(startup()), fs::directory_iterator()), 1);

    // The link is resolved to the real file; canonical() is applied to the app-data root too, so a
    // symlink in the temporary root itself is resolved the same way.
    fs::path real = fs::canonical(app_data()) / "Program Files" / "Quillmate" / "quillmate";
    // Both expected fields go through the same shell-link path conversion as the stored record, so
    // the comparison holds for a POSIX path too.
    auto as_link_text = [](const fs::path& p) { return *platform::sim::shell_link_path_text(p); };
    EXPECT_EQ(platform::sim::SimShell::read_shortcut(link()),
              (ShortcutRecord{as_link_text(real), as_link_text(real.parent_path())}));

    ASSERT_TRUE(remove_startup_shortcut().ok());
    EXPECT_FALSE(fs::exists(link()));
    EXPECT_FALSE(is_startup_enabled());
    // Removing when no link exists still reports success.
    EXPECT_TRUE(remove_startup_shortcut().ok());
}

TEST_F(Autostart, ExtendedPathPrefixIsStripped) {
    // Extended-length prefix with forward slashes; the expected record shows the prefix stripped
    // and every separator turned into a backslash.
    sim().process().set_executable_path(R"(\\?\C:/Program Files/Quillmate/quillmate.exe)");
    ASSERT_TRUE(create_startup_shortcut().ok());
    EXPECT_EQ(platform::sim::SimShell::read_shortcut(link()),
              (ShortcutRecord{R"(C:\Program Files\Quillmate\quillmate.exe)", R"(C:\Program Files\Quillmate)"}));
}

// The working directory is the target's parent; for C:\quillmate.exe that parent keeps its
// trailing backslash and gives C:\, not C:.
TEST_F(Autostart, WorkingDirectoryOfABackslashPath) {
    struct Case {
        const char* executable;
        ShortcutRecord expected;
    };
    const Case cases[] = {
        {R"(C:\Program Files\Quillmate\quillmate.exe)", {R"(C:\Program Files\Quillmate\quillmate.exe)", R"(C:\Program Files\Quillmate)"}},
        {R"(\\?\C:\Apps\quillmate.exe)", {R"(C:\Apps\quillmate.exe)", R"(C:\Apps)"}},
        {R"(C:\quillmate.exe)", {R"(C:\quillmate.exe)", R"(C:\)"}},
    };
    // Each pass overwrites the same link, so each read returns only that case's record.
    for (const auto& c : cases) {
        sim().process().set_executable_path(c.executable);
        ASSERT_TRUE(create_startup_shortcut().ok()) << c.executable;
        EXPECT_EQ(platform::sim::SimShell::read_shortcut(link()), c.expected) << c.executable;
    }
}

// An absent and an empty APPDATA are treated alike: create and remove fail with one message, and
// is_startup_enabled reads false rather than failing.
TEST_F(Autostart, AppDataUnsetOrEmpty) {
    for (bool empty : {false, true}) {
        if (empty) sim().process().set_env("APPDATA", "");
        else sim().process().unset_env("APPDATA");
        EXPECT_FALSE(is_startup_enabled());
        for (auto result : {create_startup_shortcut(), remove_startup_shortcut()}) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), "Failed to get APPDATA environment variable");
        }
        EXPECT_EQ(startup_folder().error().message(), "Failed to get APPDATA environment variable");
    }
}

// Each shell-link step can be failed with a code; the message names the step, the path for the
// path-setting steps and the save, and the code, and no link file is left behind.
TEST_F(Autostart, EachComStepFailsWithItsText) {
    sim().process().set_executable_path(R"(\\?\C:/Apps/quillmate.exe)");
    struct Case {
        ShortcutStep step;
        std::string expected;
    };
    // Later steps first: a failing step stays failing.
    std::vector<Case> cases = {
        {ShortcutStep::Save, "Failed to save shortcut to '" + link_text() + "': E_ACCESSDENIED"},
        {ShortcutStep::QueryPersistFile, "Failed to query IPersistFile interface: E_ACCESSDENIED"},
        {ShortcutStep::SetWorkingDirectory, R"(Failed to set shortcut working directory 'C:\Apps': E_ACCESSDENIED)"},
        {ShortcutStep::SetPath, R"(Failed to set shortcut target path 'C:\Apps\quillmate.exe': E_ACCESSDENIED)"},
        {ShortcutStep::CreateShellLink, "Failed to create IShellLink: E_ACCESSDENIED"},
        {ShortcutStep::InitializeCom, "Failed to initialize COM: E_ACCESSDENIED"},
    };
    for (const auto& c : cases) {
        // The Save message uses link_text(), the path as the shell link holds it, rather than
        // link().string().
        sim().shell().fail_shortcut_step(c.step, "E_ACCESSDENIED");
        auto result = create_startup_shortcut();
        ASSERT_FALSE(result.ok()) << c.expected;
        EXPECT_EQ(result.error().message(), c.expected);
        EXPECT_FALSE(fs::exists(link()));
    }
}

TEST_F(Autostart, FileSystemFailures) {
    // The 0xff byte is not valid UTF-8, so creation is refused before any shell step.
    sim().process().set_executable_path("/opt/quillmate/bad\xff" "name");
    auto invalid = create_startup_shortcut();
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "Shortcut path contains invalid UTF-8");

    sim().process().set_executable_path("/opt/quillmate/quillmate");
    // The simulated save reports success but writes no file, so the existence check after saving
    // must catch it; this message uses the plain link path.
    sim().shell().set_shortcut_save_writes_nothing(true);
    auto vanished = create_startup_shortcut();
    ASSERT_FALSE(vanished.ok());
    EXPECT_EQ(vanished.error().message(),
              "Shortcut creation appeared successful but file does not exist at: " + link().string());

    // A non-empty folder at the link path makes removal fail with the file system's own message.
    fs::create_directories(link() / "occupied");  // a folder where the shortcut should be
    auto stuck = remove_startup_shortcut();
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().message(), "Failed to remove startup shortcut: Directory not empty");

    // APPDATA now names a regular file, so making the Startup folder below it fails with Not a
    // directory.
    std::ofstream(app_data() / "not-a-folder") << "x";
    sim().process().set_env("APPDATA", (app_data() / "not-a-folder").string());
    auto blocked = create_startup_shortcut();
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message(), "Failed to create startup folder: Not a directory");
}

}  // namespace
}  // namespace qm
