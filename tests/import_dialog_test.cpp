/*
 * Drives the trigger-import dialog through a window session and the gui automation layer. Each
 * dialog test builds shared state for a number of new and existing triggers, runs
 * import_dialog_update as the frame callback, clicks radio buttons and buttons by their labels,
 * and reads the ImportOutcome back from the state once the session finishes. A sizing test checks
 * which mode changes ask for a resize, and checks the window options. The command test runs end to
 * end: it seeds the store, scripts the file picker, runs run_import_triggers on a thread, answers
 * its dialog, and checks the stored mappings and the toast.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "database.h"
#include "export_import.h"
#include "gui/automation.h"
#include "import_dialog.h"
#include "platform/sim/desktop.h"
#include "support/app_data_fixture.h"
#include "support/gui_session.h"
#include "toast.h"
#include "window_registry.h"

namespace qm {
namespace {

using testing::has_widget;
using testing::widget;

constexpr const char* kTitle = "Import Triggers";
// The labels embed the counts, so these constants match only a state made with 3 new and 5
// existing triggers.
constexpr const char* kClearLabel = "Clear all existing triggers and import 3 new trigger(s)";
constexpr const char* kMergeLabel = "Import into existing triggers (5 existing + 3 new)";

// Holds the state's lock only long enough to copy the outcome out.
ImportOutcome outcome_of(const SharedImportDialogState& state) { return (*state->lock())->outcome; }

TEST(ImportDialogTest, MergeShowsTheDuplicateChoiceAndImportRecordsTheChoices) {
    auto state = make_import_dialog_state(3, 5);
    // The app is owned by the frame callback, and mutable lets import_dialog_update change it from
    // frame to frame. The test keeps its own handle on the shared state.
    testing::WindowSession session(import_dialog_options(), [app = create_import_dialog_app(state)](gui::Frame& f) mutable {
        import_dialog_update(f, app);
    });
    session.wait_open();
    auto widgets = session.widgets();
    EXPECT_EQ(widget(widgets, kTitle).kind, "heading");
    EXPECT_TRUE(has_widget(widgets, "Triggers to import: 3"));
    EXPECT_TRUE(has_widget(widgets, "Existing triggers: 5"));
    // Clear-and-import is the starting mode, and the duplicate section stays hidden until merge is
    // chosen.
    EXPECT_EQ(widget(widgets, kClearLabel).value, "true");
    EXPECT_EQ(widget(widgets, kMergeLabel).value, "false");
    EXPECT_FALSE(has_widget(widgets, "Handle Duplicates"));

    ASSERT_TRUE(gui::click(kTitle, kMergeLabel).ok());
    widgets = session.widgets();
    EXPECT_EQ(widget(widgets, kMergeLabel).value, "true");
    EXPECT_EQ(widget(widgets, "Handle Duplicates").kind, "heading");
    EXPECT_EQ(widget(widgets, "Replace (use imported trigger)").value, "true");
    EXPECT_EQ(widget(widgets, "Skip (keep existing trigger)").value, "false");
    EXPECT_EQ(widget(widgets, "Import").y + widget(widgets, "Import").height, widget(widgets, "Cancel").y + 40)
        << "the buttons share a row";

    // Skip is chosen before switching back to clear mode. The final outcome still carries Skip, so
    // the duplicate choice survives even while its section is hidden.
    ASSERT_TRUE(gui::click(kTitle, "Skip (keep existing trigger)").ok());
    ASSERT_TRUE(gui::click(kTitle, kClearLabel).ok());
    EXPECT_FALSE(has_widget(session.widgets(), "Handle Duplicates"));
    // Nothing is recorded until Import is pressed.
    EXPECT_EQ(outcome_of(state).kind, ImportOutcome::Kind::Pending);
    ASSERT_TRUE(gui::click(kTitle, "Import").ok());
    EXPECT_TRUE(session.finish().ok());
    EXPECT_EQ(outcome_of(state),
              (ImportOutcome{ImportOutcome::Kind::Confirmed, ImportMode::ClearAndImport, DuplicateHandling::Skip}));
}

TEST(ImportDialogTest, CancelClosesWithCancelledAndAnEmptyStoreShowsZero) {
    auto state = make_import_dialog_state(1, 0);
    testing::WindowSession session(import_dialog_options(), [app = create_import_dialog_app(state)](gui::Frame& f) mutable {
        import_dialog_update(f, app);
    });
    session.wait_open();
    // With no existing triggers the merge choice is still offered, showing 0.
    EXPECT_TRUE(has_widget(session.widgets(), "Import into existing triggers (0 existing + 1 new)"));
    ASSERT_TRUE(gui::click(kTitle, "Cancel").ok());
    EXPECT_TRUE(session.finish().ok());
    EXPECT_EQ(outcome_of(state).kind, ImportOutcome::Kind::Cancelled);
}

TEST(ImportDialogTest, TheWindowIsResizedOnlyWhenTheModeChanges) {
    // size_for_mode gives a size only when the mode differs from the previous call. Tracing the
    // steps: clear matches the starting mode (none), merge gives 460, merge again gives none,
    // clear gives 350, and clear again gives none.
    ImportDialogApp app = create_import_dialog_app(make_import_dialog_state(1, 1));
    struct Step {
        ImportMode mode;
        std::optional<int> height;
    };
    const Step steps[] = {{ImportMode::ClearAndImport, std::nullopt}, {ImportMode::Merge, 460},
                          {ImportMode::Merge, std::nullopt},          {ImportMode::ClearAndImport, 350},
                          {ImportMode::ClearAndImport, std::nullopt}};
    for (const auto& step : steps) {
        auto size = app.size_for_mode(step.mode);
        EXPECT_EQ(size ? std::optional<int>(size->height) : std::nullopt, step.height);
        if (size) {
            EXPECT_EQ(size->width, 450);
        }
    }
    auto options = import_dialog_options();
    EXPECT_EQ(options.title, kTitle);
    EXPECT_EQ(options.kind, "ImportDialog");
    // The initial height equals the clear-mode height, which is why the first step expects no
    // resize.
    EXPECT_EQ(options.inner_size.height, 350);
    EXPECT_EQ(options.min_size->height, 350);
    EXPECT_EQ(options.max_size->height, 500);
    EXPECT_TRUE(options.resizable && options.always_on_top);
}

class ImportCommandTest : public testing::AppDataTest {};

TEST_F(ImportCommandTest, TheCommandImportsWhatIsChosenInItsWindow) {
    // Installed before the command runs, so the toast it raises can be taken and checked at the
    // end.
    install_toast_channel();
    {
        auto lock = database_handle().lock().value();
        // One existing trigger, omw, with the text "old". The file's omw collides with it, while
        // brb is new.
        ASSERT_TRUE(insert_mapping(lock.conn(), {std::nullopt, "omw", 0, "old", std::nullopt, false, std::nullopt}).ok());
    }
    std::string path = (app_data() / "in.json").string();
    std::ofstream(path) << R"({"mappings":[{"trigger":"omw","replacement_plaintext":"new"},{"trigger":"brb","replacement_plaintext":"b"}]})";
    // The next file dialog answers with this path.
    platform::sim::desktop().dialogs().script_file_dialog(std::optional<std::string>(path));
    // The command runs on its own thread because the test has to click its dialog while it waits.
    std::thread command([] { run_import_triggers(); });
    ASSERT_TRUE(gui::wait_for_window(kTitle).ok());
    EXPECT_TRUE(is_window_open(WindowKind::ImportDialog));
    ASSERT_TRUE(gui::click(kTitle, "Import into existing triggers (1 existing + 2 new)").ok());
    ASSERT_TRUE(gui::click(kTitle, "Skip (keep existing trigger)").ok());
    ASSERT_TRUE(gui::click(kTitle, "Import").ok());
    command.join();
    EXPECT_FALSE(any_window_open());
    auto lock = database_handle().lock().value();
    auto mappings = list_mappings(lock.conn()).value();
    std::map<std::string, std::optional<std::string>> stored;
    for (const auto& m : mappings) stored[m.trigger] = m.replacement_plaintext;
    // Skip kept omw's old text, and only brb was added.
    EXPECT_EQ(stored, (std::map<std::string, std::optional<std::string>>{{"brb", "b"}, {"omw", "old"}}));
    auto toasts = take_queued_toasts();
    ASSERT_EQ(toasts.size(), 1u);
    // The count is 1 because the skipped duplicate is not counted.
    EXPECT_EQ(toasts[0].message, "Imported 1 trigger(s) from: " + path);
}

}  // namespace
}  // namespace qm
