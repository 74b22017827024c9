/*
 * Exercises the simulated desktop that every test reaches through sim::desktop(): its registry,
 * the shell's roaming folder lookup and the window message queue. The registry test shows that
 * value names and key paths match without regard to case, and that a too-small buffer yields
 * kStatusMoreData. It also shows that an injected failure for a query, for a write under a parent
 * path or for an open replaces the normal result. The shell test shows APPDATA being used while it
 * is set and XDG_CONFIG_HOME once it is unset. The windows test shows that a delivery posted from
 * another thread runs only when the owning thread peeks its queue.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace qm::platform {
namespace {

sim::SimDesktop& sim_desktop() { return sim::desktop(); }

TEST(SimRegistry, TypedValuesStatusCodesAndFailures) {
    auto& reg = sim_desktop().registry();
    RegistryKey key = 0;
    ASSERT_EQ(reg.open_key(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", key), kStatusSuccess);
    RegistryValueType type{};
    std::vector<std::uint8_t> data;
    EXPECT_EQ(reg.query_value(key, "machineguid", 512, type, data), kStatusSuccess);
    EXPECT_EQ(type, RegistryValueType::String);
    // A String value comes back as two bytes per character plus a two-byte terminator; a
    // 3-character string, for example, gives (3 + 1) * 2 = 8 bytes.
    EXPECT_EQ(data.size(), (std::string(sim::kDefaultMachineGuid).size() + 1) * 2);
    // A 10-byte limit is smaller than the stored value, so the query reports kStatusMoreData.
    EXPECT_EQ(reg.query_value(key, "MachineGuid", 10, type, data), kStatusMoreData);
    EXPECT_EQ(reg.query_value(key, "Missing", 512, type, data), kStatusFileNotFound);
    // From here on, queries of this value return the injected status even though the value exists.
    reg.fail_query(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", kStatusAccessDenied);
    EXPECT_EQ(reg.query_value(key, "MachineGuid", 512, type, data), kStatusAccessDenied);
    EXPECT_EQ(reg.close_key(key), kStatusSuccess);
    // The one key opened above has been closed, so no handle is left open.
    EXPECT_EQ(reg.open_handle_count(), 0u);

    ASSERT_EQ(reg.create_key(RegistryRoot::CurrentUser, "Software\\Classes\\demo\\shell", key), kStatusSuccess);
    EXPECT_EQ(reg.set_dword_value(key, "Flag", 7), kStatusSuccess);
    // Creating the deepest key also created its parents, and the lookup ignores case in the path.
    EXPECT_TRUE(reg.key_exists(RegistryRoot::CurrentUser, "software\\classes\\DEMO"));
    // delete_tree removes the key and everything below it, so the shell child is gone too.
    EXPECT_EQ(reg.delete_tree(RegistryRoot::CurrentUser, "Software\\Classes\\demo"), kStatusSuccess);
    EXPECT_FALSE(reg.key_exists(RegistryRoot::CurrentUser, "Software\\Classes\\demo\\shell"));
    // A write failure set on a parent path also blocks creating a key beneath it.
    reg.fail_write(RegistryRoot::CurrentUser, "Software\\Classes", kStatusAccessDenied);
    EXPECT_EQ(reg.create_key(RegistryRoot::CurrentUser, "Software\\Classes\\x", key), kStatusAccessDenied);
    reg.fail_open(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", kStatusFileNotFound);
    EXPECT_EQ(reg.open_key(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography", key), kStatusFileNotFound);
}

TEST(SimShell, RoamingFolderFollowsAppDataThenXdg) {
    auto& proc = sim_desktop().process();
    proc.set_env("APPDATA", "/tmp/appdata-x");
    EXPECT_EQ(sim_desktop().shell().roaming_app_data(), std::filesystem::path("/tmp/appdata-x"));
    proc.unset_env("APPDATA");
    proc.set_env("XDG_CONFIG_HOME", "/tmp/xdg-x");
    EXPECT_EQ(sim_desktop().shell().roaming_app_data(), std::filesystem::path("/tmp/xdg-x"));
    sim_desktop().shell().set_known_folders_fail(true);
    EXPECT_FALSE(sim_desktop().shell().roaming_app_data().has_value());
}

TEST(SimWindows, DeliveriesRunOnTheOwningThreadsPump) {
    auto& win = sim_desktop().windows();
    ThreadId self = win.current_thread_id();
    ThreadId ran_on = 0;
    // The delivery is posted from another thread but targets this thread, so it waits in this
    // thread's queue.
    std::thread other([&] { win.post_delivery(self, [&] { ran_on = win.current_thread_id(); }); });
    other.join();
    // Posting alone runs nothing; ran_on stays 0 until this thread pumps.
    EXPECT_EQ(ran_on, 0u);
    win.post_thread_message(self, Message{kNoWindow, 0x0012, 0, 0});
    // The peek runs the pending delivery on this thread before it returns the posted message.
    auto message = win.peek_message();
    EXPECT_EQ(ran_on, self);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, 0x0012u);
    // The peek has already drained the queue, and pump_pending_messages returns false.
    EXPECT_FALSE(pump_pending_messages());
}

}  // namespace
}  // namespace qm::platform
