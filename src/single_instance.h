#pragma once
// One instance per desktop session, the sign-in URL scheme, and the hand-off file through which a
// second start passes its sign-in link to the running instance.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "support/result.h"

namespace qm {

inline constexpr std::string_view kSingleInstanceMutexName = "OrvexQuillmate_SingleInstance";
inline constexpr std::string_view kDeepLinkHandoffFileName = "quillmate_deep_link.txt";
// A first argument that begins so is a sign-in link, never a switch.
inline constexpr std::string_view kSignInLinkPrefix = "zelto://";

// Registers the running program as the handler of the zelto URL scheme for the current user.
[[nodiscard]] Result<void> register_url_scheme();
// Start-up's registration: a failure is reported with its two warning lines and survived.
void register_url_scheme_or_warn();

enum class InstanceRole { Instance, AnotherRunning };
struct InstanceCheck {
    InstanceRole role = InstanceRole::Instance;
    std::unique_ptr<platform::NamedMutex> mutex;  // held by the instance until the process ends
};
// Takes the single-instance mutex. When another instance runs, hands the sign-in link (if any)
// over through the hand-off file and answers AnotherRunning.
[[nodiscard]] Result<InstanceCheck> check_single_instance(std::optional<std::string_view> sign_in_link);

// The hand-off file in the per-user temporary folder; none when the folder cannot be had.
[[nodiscard]] std::optional<std::filesystem::path> deep_link_handoff_path();
// Reads and deletes the hand-off file. A file that another user owns or others can read is
// deleted unread.
[[nodiscard]] std::optional<std::string> take_deep_link_handoff();

}  // namespace qm
