// The linux process area against the real process.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/process.h"

namespace qm::testing {
namespace {

TEST(LinuxProcessTest, AnswersFromTheRunningProcess) {
    platform::sim::SimProcess handed;
    handed.set_arguments({"quillmate", "--flag", "two words"});
    handed.set_executable_path("/nowhere/scripted");
    platform::x11::LinuxProcess process(handed);

    // The executable is this very binary, never a scripted path.
    auto exe = process.executable_path();
    ASSERT_TRUE(exe) << exe.error().full();
    EXPECT_EQ(exe->filename(), "quillmate_linux_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*exe));

    EXPECT_EQ(process.arguments(), (std::vector<std::string>{"quillmate", "--flag", "two words"}));

    // The environment is the process's own: what is set is seen by getenv, and back.
    process.set_env("QM_PROCESS_PROBE", "é value");
    EXPECT_STREQ(std::getenv("QM_PROCESS_PROBE"), "é value");
    ::setenv("QM_PROCESS_PROBE", "from libc", 1);
    EXPECT_EQ(process.get_env("QM_PROCESS_PROBE"), "from libc");
    process.unset_env("QM_PROCESS_PROBE");
    EXPECT_EQ(std::getenv("QM_PROCESS_PROBE"), nullptr);
    EXPECT_EQ(process.get_env("QM_PROCESS_PROBE"), std::nullopt);

    auto wow64 = process.is_wow64_process();
    ASSERT_TRUE(wow64);
    EXPECT_FALSE(*wow64);
    platform::LibraryHandle module = 0;
    EXPECT_EQ(process.load_library("kernel32.dll", module), 126);
    EXPECT_EQ(process.call_int_export(module, "Anything"), std::nullopt);
}

}  // namespace
}  // namespace qm::testing
