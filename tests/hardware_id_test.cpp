/*
 * These tests cover hardware_id against the simulated registry and process. A normal read returns
 * the simulated default GUID, and a value changed in the registry is returned by the next call.
 * Each parameterised failure case arranges one fault and expects its full error message, including
 * the outer "Failed to generate hardware ID: " prefix. Every test also checks that no registry
 * handle is left open, so failing paths must close what they opened.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hardware_id.h"
#include "platform/sim/desktop.h"

namespace qm {
namespace {

using platform::RegistryRoot;
// This key path under HKLM is where every case reads or changes MachineGuid.
constexpr const char* kKey = "SOFTWARE\\Microsoft\\Cryptography";

platform::sim::SimDesktop& sim() { return platform::sim::desktop(); }

// A successful read of a value longer than the first buffer shows that the read retries with
// enough room. It does not truncate the value.
TEST(HardwareId, ReadsMachineGuidAfreshEachCall) {
    auto first = hardware_id();
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, platform::sim::kDefaultMachineGuid);
    EXPECT_EQ(sim().registry().open_handle_count(), 0u);

    std::string long_value(300, 'a');  // longer than the first read's buffer
    sim().registry().put_string(RegistryRoot::LocalMachine, kKey, "MachineGuid", long_value);
    EXPECT_EQ(hardware_id().value(), long_value);
    EXPECT_EQ(app_version(), "1.0.79");
}

// Describes one failure scenario. name labels the generated test, arrange changes the simulated
// state before the call, and expected is the exact message hardware_id must return.
struct FailureCase {
    const char* name;
    std::function<void()> arrange;
    const char* expected;
};

// Lets GoogleTest print a case by its name, since its std::function member has no readable form.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HardwareIdFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HardwareIdFailure, NamesTheCause) {
    GetParam().arrange();
    auto id = hardware_id();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message(), GetParam().expected);
    EXPECT_EQ(sim().registry().open_handle_count(), 0u);
}

// The last argument names each generated test after its case, for example
// Cases/HardwareIdFailure.NamesTheCause/KeyMissing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareIdFailure,
    ::testing::Values(
        FailureCase{"Wow64QueryFails", [] { sim().process().set_wow64(Error("Access is denied.")); },
                    "Failed to generate hardware ID: Failed to query WOW64 status: Access is denied."},
        FailureCase{"KeyMissing", [] { sim().registry().remove_key(RegistryRoot::LocalMachine, kKey); },
                    "Failed to generate hardware ID: Failed to open HKLM\\SOFTWARE\\Microsoft\\Cryptography: "
                    "WIN32_ERROR(2)"},
        FailureCase{"ValueMissing",
                    [] { sim().registry().remove_value(RegistryRoot::LocalMachine, kKey, "MachineGuid"); },
                    "Failed to generate hardware ID: Failed to read MachineGuid: WIN32_ERROR(2)"},
        FailureCase{"ValueNotAString",
                    [] { sim().registry().put_dword(RegistryRoot::LocalMachine, kKey, "MachineGuid", 7); },
                    "Failed to generate hardware ID: MachineGuid is not a string value"},
        FailureCase{"ReadDenied",
                    [] { sim().registry().fail_query(RegistryRoot::LocalMachine, kKey, "MachineGuid", 5); },
                    "Failed to generate hardware ID: Failed to read MachineGuid: WIN32_ERROR(5)"},
        FailureCase{"UnpairedSurrogate",
                    [] {
                        // The raw bytes are stored with the string type, bypassing put_string, so
                        // the failure comes from hardware_id's own UTF-16 check.
                        sim().registry().put_raw(RegistryRoot::LocalMachine, kKey, "MachineGuid",
                                                 platform::RegistryValueType::String, {0x00, 0xD8, 0, 0});
                    },
                    "Failed to generate hardware ID: MachineGuid is not a valid UTF-16 string: unpaired surrogate "
                    "at position 0"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qm
