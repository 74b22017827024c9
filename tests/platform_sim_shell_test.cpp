/*
 * Tests the simulated desktop's shell, URL and folder opener, and message boxes. Each one answers
 * as scripted and otherwise falls back to a default. Every request is recorded in order, including
 * the ones that fail, so tests can compare the history afterwards.
 */
#include <gtest/gtest.h>

#include "platform/sim/desktop.h"

namespace qm::platform {
namespace {

using sim::LaunchedCommand;

sim::SimDesktop& sim_desktop() { return sim::desktop(); }

TEST(SimLauncher, RecordsCommandsAndAnswersAsScripted) {
    auto& shell = sim_desktop().shell();
    ProcessOutput listing{0, "\"quillmate.exe\",\"4242\"\r\n", ""};
    // The script keyed "TASKLIST" answers the command "tasklist", so matching ignores case.
    shell.script_run("TASKLIST", listing);
    shell.script_run("powershell", ProcessOutput{1, "", "not signed"});
    shell.fail_launch("cmd.exe", "The system cannot find the file specified.");

    auto tasklist = shell.run_and_capture({"tasklist", "/FI", "IMAGENAME eq quillmate.exe"});
    ASSERT_TRUE(tasklist.ok());
    EXPECT_EQ(tasklist->standard_output, listing.standard_output);
    EXPECT_EQ(shell.run_and_capture({"powershell", "-NoProfile"})->exit_code, 1);
    // An unscripted run exits with 0 and empty output.
    auto unscripted = shell.run_and_capture({"whoami"});
    EXPECT_EQ(unscripted->exit_code, 0);
    EXPECT_EQ(unscripted->standard_output, "");
    EXPECT_TRUE(shell.launch_detached({"explorer.exe", "C:\\config"}).ok());
    auto refused = shell.launch_detached({"cmd.exe", "/c", "start", "", "setup.exe"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "The system cannot find the file specified.");

    // The flag is true for detached launches and false for run_and_capture. The refused launch is
    // recorded too.
    std::vector<LaunchedCommand> expected = {
        {{"tasklist", "/FI", "IMAGENAME eq quillmate.exe"}, false},
        {{"powershell", "-NoProfile"}, false},
        {{"whoami"}, false},
        {{"explorer.exe", "C:\\config"}, true},
        {{"cmd.exe", "/c", "start", "", "setup.exe"}, true},
    };
    EXPECT_EQ(shell.launched(), expected);
}

TEST(SimBrowser, RecordsAddressesAndFoldersUnlessOpeningFails) {
    auto& shell = sim_desktop().shell();
    EXPECT_TRUE(shell.open_url("https://orvex.works/auth?app=quillmate").ok());
    EXPECT_TRUE(shell.open_folder("/home/u/.config/Orvex").ok());
    // Once the failure is set, open_url returns that error and the address is not recorded.
    shell.set_open_failure("No default browser");
    EXPECT_EQ(shell.open_url("https://x").error().message(), "No default browser");
    EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://orvex.works/auth?app=quillmate"});
    EXPECT_EQ(shell.opened_folders(), std::vector<std::filesystem::path>{"/home/u/.config/Orvex"});
}

TEST(SimDialogs, MessageBoxesTakeScriptedAnswersInOrder) {
    auto& dialogs = sim_desktop().dialogs();
    // Scripted answers are used in order, and an Error entry makes that call fail. Once they run
    // out, the first button is returned: Yes for YesNo, Ok for Ok.
    dialogs.script_message_box(MessageBoxAnswer::No);
    dialogs.script_message_box(Error("MessageBoxW failed"));
    MessageBoxRequest question{"Quillmate", "Continue?", MessageBoxButtons::YesNo, MessageBoxIcon::Warning};
    MessageBoxRequest notice{"No PIN Set", "No PIN is currently set up.", MessageBoxButtons::Ok,
                             MessageBoxIcon::Information};
    EXPECT_EQ(*dialogs.message_box(question), MessageBoxAnswer::No);
    EXPECT_EQ(dialogs.message_box(notice).error().message(), "MessageBoxW failed");
    EXPECT_EQ(*dialogs.message_box(question), MessageBoxAnswer::Yes);  // unscripted: the first button
    EXPECT_EQ(*dialogs.message_box(notice), MessageBoxAnswer::Ok);
    EXPECT_EQ(dialogs.message_boxes(), (std::vector<MessageBoxRequest>{question, notice, question, notice}));
}

}  // namespace
}  // namespace qm::platform
