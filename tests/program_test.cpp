// The real quillmate binary, started as a user would start it and driven through its control
// socket on the simulated desktop. (The sanitizer build has no program to start.)
#ifndef QM_NO_PROGRAM_TESTS

#include <chrono>
#include <string>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings_values.h"
#include "database.h"
#include "encryption.h"
#include "fakes/account_api_fake.h"
#include "pin.h"
#include "platform/sim/desktop.h"
#include "support/control_client.h"
#include "support/program_process.h"

namespace qm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ControlClient;
using testing::ProgramHome;
using testing::ProgramProcess;
using Json = nlohmann::json;

// Every fresh start in these tests waits for a window with this title and clicks its OK before it
// sends any other command.
constexpr const char* kFirstRunTitle = "Quillmate is Running";

// Holds one program home, one control connection and the started process. control must be
// connected, by start_instance or by a direct connect, before window_opens, open_app or text_of
// are used.
class ProgramTest : public ::testing::Test {
protected:
    // Starts the instance and answers its first-run window, so the main loop runs.
    void start_instance(std::vector<std::string> arguments = {}) {
        // A legacy config with a single plain mapping, omw, so that the tests have a trigger to
        // type; it is written before the process is created.
        home.write_legacy_config(R"({"version": 1, "enabled": true, "show_popup": true,
            "mappings": [{"trigger": "omw", "replacement": "On my way!", "is_sensitive": false}]})");
        program = std::make_unique<ProgramProcess>(home, std::move(arguments));
        // If the connection fails, the child's standard error is attached to the failure message.
        ASSERT_TRUE(control.connect(home.socket())) << program->standard_error();
        ASSERT_TRUE(window_opens(kFirstRunTitle)) << program->standard_error();
        expect_ok(control.request({{"cmd", "ui"}, {"title", kFirstRunTitle}, {"action", "click"}, {"label", "OK"}}));
    }

    // Polls the window list every 20 ms for up to 20 seconds. Returns true as soon as a window
    // with exactly this title appears, and false at the deadline.
    bool window_opens(const std::string& title) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            Json answer = control.request({{"cmd", "windows"}});
            // A reply without a windows array counts as no windows.
            for (const auto& window : answer.value("windows", Json::array()))
                if (window.value("title", "") == title) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // "Exit" is answered before the program ends.
    static void click_exit(ControlClient& client) {
        // Goes through the tray menu item; callers then wait on the process for its exit code.
        expect_ok(client.request({{"cmd", "tray_click"}, {"label", "Exit"}}));
    }

    // A reply counts as success only when it carries ok set to true; otherwise the whole reply is
    // printed.
    static void expect_ok(const Json& answer) { EXPECT_TRUE(answer.value("ok", false)) << answer.dump(); }

    // Opens an app window on the simulated desktop with password set to false. Returns the window
    // number from the reply, or 0 when the reply has none.
    int open_app(const std::string& title) {
        Json answer = control.request({{"cmd", "open_app"}, {"title", title}, {"password", false}});
        expect_ok(answer);
        return answer.value("window", 0);
    }

    std::string text_of(int window) {
        return control.request({{"cmd", "text"}, {"window", window}}).value("text", std::string("<none>"));
    }

    ProgramHome home;
    ControlClient control;
    // Empty until start_instance or a test creates the process; tests that start their own
    // ProgramProcess leave it empty.
    std::unique_ptr<ProgramProcess> program;
};

TEST_F(ProgramTest, ExpandsATypedTriggerThenQuitsWithSuccess) {
    start_instance();
    int notes = open_app("Notes");
    expect_ok(control.request({{"cmd", "type"}, {"text", "omw "}}));
    EXPECT_EQ(text_of(notes), "On my way! ");
    // The typed separator stays after each replacement: omw followed by a space, then hello omw
    // followed by Tab, gives the text checked below.
    expect_ok(control.request({{"cmd", "type"}, {"text", "hello omw"}}));
    expect_ok(control.request({{"cmd", "key"}, {"key", "Tab"}}));
    EXPECT_EQ(text_of(notes), "On my way! hello On my way!\t");

    // quit ends the instance, and exit code 0 shows it ended cleanly.
    expect_ok(control.request({{"cmd", "quit"}}));
    EXPECT_EQ(program->wait(), 0) << program->standard_error();
}

TEST_F(ProgramTest, EndOfSessionShutsDownWithSuccess) {
    start_instance({"--debug"});
    // The instance runs with --debug, and the log line checked below records this shutdown as
    // initiated by the system.
    expect_ok(control.request({{"cmd", "end_session"}}));
    EXPECT_EQ(program->wait(), 0) << program->standard_error();
    EXPECT_THAT(program->standard_error(), HasSubstr("[SHUTDOWN] Cleanup started (initiated by: system)"));
}

// A second start on the same desktop never becomes a second instance: it hands over its sign-in
// link, if any, and ends at once, whatever its argument.
TEST_F(ProgramTest, ASecondStartEndsAtOnce) {
    start_instance();
    // Covers an empty argument list, a link and two switches; every second start must exit 0 and
    // print nothing to standard output.
    for (const char* argument : {"", "zelto://auth?token=second", "--about", "--clear-database"}) {
        SCOPED_TRACE(argument);
        std::vector<std::string> arguments;
        // The empty string means no argument at all, so nothing is pushed.
        if (*argument) arguments.push_back(argument);
        // control is false because no command is ever sent to these starts.
        ProgramProcess second(home, arguments, /*control=*/false);
        EXPECT_EQ(second.wait(), 0) << second.standard_error();
        EXPECT_EQ(second.standard_output(), "");
    }
    Json windows = control.request({{"cmd", "windows"}});
    // No second start left a window open in the instance, and the mappings still expand
    // afterwards, even after --clear-database.
    EXPECT_EQ(windows.value("windows", Json::array()).size(), 0u) << windows.dump();
    int notes = open_app("Notes");
    expect_ok(control.request({{"cmd", "type"}, {"text", "omw "}}));
    EXPECT_EQ(text_of(notes), "On my way! ");  // the mappings are still there
    expect_ok(control.request({{"cmd", "quit"}}));
    EXPECT_EQ(program->wait(), 0);
    // The link handed over by a second start shows up in the instance's log.
    EXPECT_THAT(program->standard_error(), HasSubstr("Found deep link file: "));
}

TEST_F(ProgramTest, OfTwentySimultaneousStartsExactlyOneRuns) {
    // An empty mapping list is enough, because this test only counts which start survives.
    home.write_legacy_config(R"({"mappings": []})");
    std::vector<std::unique_ptr<ProgramProcess>> starts;
    for (int i = 0; i < 20; ++i) {
        // Each start gets its own control socket through the environment, so the survivor's socket
        // can be found again from its index.
        auto socket = home.root.path() / ("control-" + std::to_string(i) + ".sock");
        starts.push_back(std::make_unique<ProgramProcess>(
            home, std::vector<std::string>{}, true, std::map<std::string, std::string>{{"QUILLMATE_SIM_CONTROL", socket}}));
    }
    // Every start but one ends by itself; the one left is the instance.
    std::vector<int> running;
    // Polls for up to 60 seconds. A zero-timeout wait returns empty while a process still runs, so
    // running collects the indexes of live processes.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        running.clear();
        for (int i = 0; i < 20; ++i)
            if (!starts[i]->wait(std::chrono::milliseconds(0))) running.push_back(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (running.size() > 1 && std::chrono::steady_clock::now() < give_up);
    for (int i = 0; i < 20; ++i) {
        // Every start that ended must have ended with 0, because losing the race is not an error.
        if (auto code = starts[i]->wait(std::chrono::milliseconds(0))) {
            EXPECT_EQ(*code, 0) << starts[i]->standard_error();
        }
    }
    // ASSERT stops the test here, so running[0] is read only when exactly one process is left.
    ASSERT_EQ(running.size(), 1u);
    // The socket path is built from the index exactly as it was at launch.
    ASSERT_TRUE(control.connect(home.root.path() / ("control-" + std::to_string(running[0]) + ".sock")));
    ASSERT_TRUE(window_opens(kFirstRunTitle));
    expect_ok(control.request({{"cmd", "ui"}, {"title", kFirstRunTitle}, {"action", "click"}, {"label", "OK"}}));
    expect_ok(control.request({{"cmd", "quit"}}));
    EXPECT_EQ(starts[running[0]]->wait(), 0);
}

TEST_F(ProgramTest, TheTrayMenuIsReadAndClickedThroughTheSocket) {
    start_instance();
    auto enabled_mark = [&] {
        Json tree = control.request({{"cmd", "tray"}});
        for (const auto& item : tree.value("items", Json::array()))
            if (item.value("label", "") == "Enabled") return item.value("checked", false);
        ADD_FAILURE() << tree.dump();
        return false;
    };
    EXPECT_TRUE(enabled_mark());
    for (bool expected : {false, true}) {
        expect_ok(control.request({{"cmd", "tray_click"}, {"label", "Enabled"}}));
        EXPECT_EQ(enabled_mark(), expected);
    }
    click_exit(control);
    EXPECT_EQ(program->wait(), 0) << program->standard_error();
}

// What one installation exports, a fresh one imports through the "Import Triggers" window.
TEST_F(ProgramTest, TriggersExportedOnOneInstallationAreImportedIntoAFreshOne) {
    start_instance();
    const std::string file = (home.root.path() / "triggers.json").string();
    // The path is queued as the answer to the next file dialog before Export is clicked, so the
    // dialog returns it without any user input.
    expect_ok(control.request({{"cmd", "next_file_dialog"}, {"answer", file}}));
    expect_ok(control.request({{"cmd", "tray_click"}, {"label", "Export Triggers..."}}));
    ASSERT_TRUE(std::filesystem::exists(file));
    click_exit(control);
    ASSERT_EQ(program->wait(), 0);

    // A separate home, so the second program shares nothing with the first except the exported
    // file.
    ProgramHome fresh;
    fresh.write_legacy_config(R"({"mappings": []})");
    ProgramProcess other(fresh, {});
    // Two clients are needed: first blocks inside the Import click while second drives the window.
    ControlClient first;
    ASSERT_TRUE(first.connect(fresh.socket()));
    ControlClient second;
    ASSERT_TRUE(second.connect(fresh.socket()));
    // Same polling as window_opens, but through second, because the fixture's control is not
    // connected to this program.
    auto wait_for_window = [&](const std::string& title) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            for (const auto& w : second.request({{"cmd", "windows"}}).value("windows", Json::array()))
                if (w.value("title", "") == title) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(wait_for_window(kFirstRunTitle));
    expect_ok(second.request({{"cmd", "ui"}, {"title", kFirstRunTitle}, {"action", "click"}, {"label", "OK"}}));
    expect_ok(first.request({{"cmd", "next_file_dialog"}, {"answer", file}}));
    Json import_answer;
    // The Import click is not answered while the Import Triggers window is open, so it runs on its
    // own thread.
    std::thread importing([&] { import_answer = first.request({{"cmd", "tray_click"}, {"label", "Import Triggers..."}}); });
    bool opened = wait_for_window("Import Triggers");
    // Clicking only when the window opened still lets the join below go ahead whatever happened.
    if (opened) expect_ok(second.request({{"cmd", "ui"}, {"title", "Import Triggers"}, {"action", "click"}, {"label", "Import"}}));
    importing.join();
    // The assert comes after join, so a failure never leaves a joinable thread behind when the
    // test returns.
    ASSERT_TRUE(opened);
    expect_ok(import_answer);
    // The imported omw mapping expands in the fresh installation.
    int notes = second.request({{"cmd", "open_app"}, {"title", "Notes"}}).value("window", 0);
    expect_ok(second.request({{"cmd", "type"}, {"text", "omw "}}));
    EXPECT_EQ(second.request({{"cmd", "text"}, {"window", notes}}).value("text", ""), "On my way! ");
    expect_ok(second.request({{"cmd", "quit"}}));
    EXPECT_EQ(other.wait(), 0) << other.standard_error();
}

// The editor opened by its switch stores what it saves; the next start expands it.
TEST_F(ProgramTest, ATriggerAddedInTheEditorExpandsAfterTheNextStart) {
    {
        // The editor runs on the same home that start_instance uses later, so the later instance
        // reads what the editor saves.
        ProgramProcess editor(home, {"--triggers-editor"});
        ASSERT_TRUE(control.connect(home.socket())) << editor.standard_error();
        ASSERT_TRUE(window_opens("Triggers")) << editor.standard_error();
        auto ui = [&](const char* action, const char* label, const char* text = nullptr) {
            Json request = {{"cmd", "ui"}, {"title", "Triggers"}, {"action", action}, {"label", label}};
            if (text) request["text"] = text;
            expect_ok(control.request(request));
        };
        // The first Add comes before the two fields are filled and the second comes after, which
        // adds brb with its replacement.
        ui("click", "Add");
        ui("type", "Trigger", "brb");
        ui("type", "Replacement", "be right back");
        ui("click", "Add");
        // Save closes the window and so ends the switch's process, which may cut its answer off.
        try {
            (void)control.request({{"cmd", "ui"}, {"title", "Triggers"}, {"action", "click"}, {"label", "Save"}});
        } catch (const std::runtime_error&) {
        }
        // The answer to Save may be lost, so the exit code is what shows that the editor ended
        // normally.
        EXPECT_EQ(editor.wait(), 0) << editor.standard_error();
    }
    start_instance();
    int notes = open_app("Notes");
    expect_ok(control.request({{"cmd", "type"}, {"text", "brb "}}));
    EXPECT_EQ(text_of(notes), "be right back ");
    expect_ok(control.request({{"cmd", "quit"}}));
    EXPECT_EQ(program->wait(), 0) << program->standard_error();
}

TEST_F(ProgramTest, AOneShotSwitchEndsTheProgram) {
    // The switch prints one line and exits 0 without the test ever connecting to a control socket.
    ProgramProcess run(home, {"--reset-first-run"}, /*control=*/false);
    EXPECT_EQ(run.wait(), 0) << run.standard_error();
    EXPECT_EQ(run.standard_output(), "First run notification flag reset. The notification will show on next launch.\n");
    // Switches are matched with case: --DEBUG is reported as unknown, yet the exit code is 0 and
    // no Error appears.
    ProgramProcess unknown(home, {"--DEBUG"}, /*control=*/false);
    EXPECT_EQ(unknown.wait(), 0);
    EXPECT_THAT(unknown.standard_error(), HasSubstr("Unknown argument: --DEBUG"));
    EXPECT_THAT(unknown.standard_error(), Not(HasSubstr("Error")));
}

// The store as a signed-in user of user-1 left it: an ordinary and a sensitive mapping and a PIN,
// written through the store's own code into the program's folder before it starts.
void write_signed_in_store(const ProgramHome& home) {
    // APPDATA points the store at the program's folder, so database_handle() here writes the data
    // that the started program will read.
    platform::sim::desktop().process().set_env("APPDATA", home.app_data().string());
    // The database lock is held for all the writes below.
    auto lock = database_handle().lock();
    ASSERT_TRUE(lock.ok());
    AuthToken token;
    token.id_token = "id-1";
    token.email = "user@example.com";
    token.uid = "user-1";
    // Valid for an hour from now, so the sign-in has not expired when the program starts.
    token.expires_at = std::time(nullptr) + 3600;
    token.hardware_id = "hw";
    token.created_at = std::time(nullptr);
    ASSERT_TRUE(store_auth_token(lock->conn(), token).ok());
    StoredMapping plain;
    plain.trigger = "omw";
    plain.replacement_plaintext = "On my way!";
    ASSERT_TRUE(insert_mapping(lock->conn(), plain).ok());
    StoredMapping secret;
    secret.trigger = "pw";
    secret.is_sensitive = true;
    // The sensitive replacement is stored only in encrypted form, under the same user-1 that the
    // token's uid names.
    secret.replacement_encrypted = *encrypt_with_user_key("hunter2", "user-1");
    ASSERT_TRUE(insert_mapping(lock->conn(), secret).ok());
    // The PIN 1234 is stored as a hash; the test later resets it to 2468.
    ASSERT_TRUE(store_pin_hash(lock->conn(), "1234").ok());
}

TEST_F(ProgramTest, ResettingThePinFromTheTrayStopsTheSecretExpanding) {
    // Skipped unless the build reads the test endpoint variables passed below.
    if (!QM_TEST_ENDPOINTS) GTEST_SKIP() << "needs a build made with QM_TEST_ENDPOINTS (scripts/test.sh)";
    fakes::AccountApiFake api;  // accepts the stored sign-in at start-up
    write_signed_in_store(home);
    // The endpoints other than the fake account API point at this local address, and every request
    // is limited to 2000 ms.
    const std::string nowhere = "http://127.0.0.1:9";
    program = std::make_unique<ProgramProcess>(
        home, std::vector<std::string>{}, true,
        std::map<std::string, std::string>{{"QUILLMATE_TEST_WEBSITE_BASE_URL", api.base_url()},
                                           {"QUILLMATE_TEST_FIRESTORE_BASE_URL", nowhere + "/v1"},
                                           {"QUILLMATE_TEST_SECURE_TOKEN_URL", nowhere},
                                           {"QUILLMATE_TEST_TIMEOUT_MS", "2000"}});
    ASSERT_TRUE(control.connect(home.socket())) << program->standard_error();
    ASSERT_TRUE(window_opens(kFirstRunTitle)) << program->standard_error();
    expect_ok(control.request({{"cmd", "ui"}, {"title", kFirstRunTitle}, {"action", "click"}, {"label", "OK"}}));
    int notes = open_app("Notes");
    expect_ok(control.request({{"cmd", "type"}, {"text", "pw "}}));
    // With the stored sign-in accepted, the sensitive trigger expands to its decrypted
    // replacement.
    ASSERT_EQ(text_of(notes), "hunter2 ") << program->standard_error();

    ControlClient tray;
    ASSERT_TRUE(tray.connect(home.socket()));
    Json reset_answer;
    // The Reset PIN click waits for its window, so it runs on a separate client and thread while
    // control drives the window.
    std::thread resetting([&] { reset_answer = tray.request({{"cmd", "tray_click"}, {"label", "Reset PIN"}}); });
    const bool opened = window_opens("Reset PIN");
    auto ui = [&](const char* action, const char* label, const char* text = nullptr) {
        Json request{{"cmd", "ui"}, {"title", "Reset PIN"}, {"action", action}, {"label", label}};
        if (text) request["text"] = text;
        expect_ok(control.request(request));
    };
    // Steps through the new PIN, its confirmation, a second confirmation and a typed RESET; the
    // steps run only when the window opened.
    if (opened) {
        ui("type", "New PIN:", "2468");
        ui("type", "Confirm New PIN:", "2468");
        ui("click", "Continue");
        ui("click", "Yes, Reset PIN");
        ui("type", "Confirmation", "RESET");
        ui("click", "RESET PIN");
    }
    resetting.join();
    // Asserted only after join, so the thread never outlives the test.
    ASSERT_TRUE(opened);
    expect_ok(reset_answer);

    // Notes is focused again before typing, because typed text goes to the focused window.
    expect_ok(control.request({{"cmd", "focus"}, {"window", notes}}));
    expect_ok(control.request({{"cmd", "type"}, {"text", "pw omw "}}));
    // After the reset, pw stays as typed while omw still expands, so the reset reached the
    // sensitive mapping and left the plain one alone.
    EXPECT_EQ(text_of(notes), "hunter2 pw On my way! ");
    expect_ok(control.request({{"cmd", "quit"}}));
    EXPECT_EQ(program->wait(), 0) << program->standard_error();
    // verify_pin runs in the test process against the same store, which the program updated.
    EXPECT_TRUE(*verify_pin("2468"));
}

}  // namespace
}  // namespace qm

#endif  // QM_NO_PROGRAM_TESTS
