/*
 * Tests load_env_file, which searches from the working folder upward for a .env file. It applies
 * the file's name=value lines to the simulated process environment and leaves variables that are
 * already set alone. The fixture works inside a temporary tree, so the file can be placed at
 * different heights. Cases cover quoting, escapes, comments, a BOM and CRLF endings, stopping at
 * the first bad line, skipping entries that are not regular files, and refusing files that others
 * may change.
 */
#include "env_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/sim/desktop.h"
#include "support/temp_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Runs in root/a/b/c, so a .env can sit in the working folder or above it.
class EnvFileTest : public ::testing::Test {
protected:
    // Saves the working folder before moving into the deepest folder, so TearDown can return to
    // it. The search starts from the current folder.
    void SetUp() override {
        fs::create_directories(work_dir());
        original_ = fs::current_path();
        fs::current_path(work_dir());
    }
    void TearDown() override { fs::current_path(original_); }

    [[nodiscard]] fs::path root() const { return temp_.path(); }
    [[nodiscard]] fs::path work_dir() const { return temp_.path() / "a" / "b" / "c"; }
    // Binary mode keeps CRLF and BOM bytes exactly as written. The default 0600 passes the
    // ownership and write checks, and callers pass other modes to test those checks.
    static void write_env(const fs::path& folder, std::string_view text, fs::perms mode = fs::perms(0600)) {
        std::ofstream(folder / ".env", std::ios::binary) << text;
        fs::permissions(folder / ".env", mode);
    }
    static std::optional<std::string> env(const char* name) { return platform::sim::desktop().process().get_env(name); }

private:
    testing::TempFolder temp_;
    fs::path original_;
};

TEST_F(EnvFileTest, ParsesTheUsualForms) {
    using Vars = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* text;
        Vars expected;  // none: must stay unset
    };
    // Single quotes keep text literally, a # and backslashes included. Double quotes turn \n and
    // \" into their characters but keep an unknown escape such as \x. An unquoted value ends at a
    // # that follows white space, so v#1 keeps its #. The word export directly followed by = is
    // read as a variable name.
    const Case cases[] = {
        {"QMT_A=1\n# comment\n\n   \nexport QMT_B=two\n  QMT_C = spaced value  \n",
         {{"QMT_A", "1"}, {"QMT_B", "two"}, {"QMT_C", "spaced value"}}},
        {"QMT_A='x # \"y\" \\n'\nQMT_B=\"line\\nnext \\\"q\\\" \\x\"\nQMT_C=v#1 # comment\nQMT_D=\"\"\nQMT_E=\n",
         {{"QMT_A", "x # \"y\" \\n"}, {"QMT_B", "line\nnext \"q\" \\x"}, {"QMT_C", "v#1"}, {"QMT_D", ""}, {"QMT_E", ""}}},
        {"\xEF\xBB\xBFQMT_A='one\ntwo'\r\nQMT_B=\"3\" # done\r\nexport=4\r\n",
         {{"QMT_A", "one\ntwo"}, {"QMT_B", "3"}, {"export", "4"}}},
        // A bad line ends the loading; what came before it stays applied.
        {"QMT_A=1\nnot a pair\nQMT_B=2\n", {{"QMT_A", "1"}, {"QMT_B", std::nullopt}}},
        {"QMT_A=1\nQMT_B=\"open\nQMT_C=3\n", {{"QMT_A", "1"}, {"QMT_B", std::nullopt}, {"QMT_C", std::nullopt}}},
        {"QMT_A='x' y\nQMT_B=2\n", {{"QMT_A", std::nullopt}, {"QMT_B", std::nullopt}}},
        {"1QMT_A=x\nQMT_B=2\n", {{"QMT_B", std::nullopt}}},
        {"export QMT_A\nQMT_B=2\n", {{"QMT_A", std::nullopt}, {"QMT_B", std::nullopt}}},
    };
    auto& process = platform::sim::desktop().process();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Variables that are already set keep their values, so each case first unsets its names.
        // Otherwise values from an earlier case would hide the result.
        for (const auto& [name, value] : c.expected) process.unset_env(name);
        write_env(work_dir(), c.text);
        load_env_file();
        for (const auto& [name, value] : c.expected) EXPECT_EQ(env(name.c_str()), value) << name;
    }
}

TEST_F(EnvFileTest, FirstFileUpwardIsUsedAndSetVariablesKeepTheirValues) {
    platform::sim::desktop().process().set_env("QMT_KEPT", "from the environment");
    // The search visits c, where .env is a folder, then b, which has nothing, then a, where it
    // stops. The file in root must not be read.
    fs::create_directory(work_dir() / ".env");  // not a regular file: the search goes on
    write_env(root() / "a", "QMT_FOUND=two up\nQMT_KEPT=from the file\n");
    write_env(root(), "QMT_FOUND=too far\n");
    load_env_file();
    EXPECT_EQ(env("QMT_FOUND"), "two up");
    EXPECT_EQ(env("QMT_KEPT"), "from the environment");
}

TEST_F(EnvFileTest, FileOthersCanChangeIsSkippedWithAWarning) {
    struct Case {
        fs::perms mode;
        bool used;
    };
    // Group or other write bits (0620, 0602) make the file skipped. 0644 only adds read rights, so
    // that file is used.
    for (Case c : {Case{fs::perms(0620), false}, Case{fs::perms(0602), false}, Case{fs::perms(0644), true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        platform::sim::desktop().process().unset_env("QMT_UNSAFE");
        write_env(work_dir(), "QMT_UNSAFE=1\n", c.mode);
        ::testing::internal::CaptureStderr();
        load_env_file();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(env("QMT_UNSAFE").has_value(), c.used);
        if (c.used) EXPECT_EQ(err, "");
        else EXPECT_EQ(err, "Warning: Skipping " + (work_dir() / ".env").string() +
                                ": not owned by the current user or writable by group or others\n");
    }
}

TEST_F(EnvFileTest, FileOfAnotherUserIsSkipped) {
    // Only root can hand the file to another uid, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    write_env(work_dir(), "QMT_FOREIGN=1\n");
    ASSERT_EQ(::chown((work_dir() / ".env").c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    load_env_file();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: Skipping "), std::string::npos);
    EXPECT_EQ(env("QMT_FOREIGN"), std::nullopt);
}

}  // namespace
}  // namespace qm
