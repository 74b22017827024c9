#pragma once
// The simulated accessibility area: one scriptable answer per text control, read on the thread
// that set up automation. By default a control answers from what the desktop knows of it (its
// ES_PASSWORD style, its caret and its rectangle) at once.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/accessibility.h"
#include "platform/sim/failures.h"
#include "platform/sim/windows.h"

namespace qm::platform::sim {

enum class AccessibilityCall { InitializeThread, CreateAutomation, FocusedElement };

inline constexpr HResult kHresultNotInitialized = 0x800401F0;

struct ElementAnswer {
    std::optional<bool> is_password;  // none: the control's ES_PASSWORD style decides
    std::optional<HResult> password_failure;
    bool has_caret_range = true;                          // false: the element offers no caret range
    std::optional<std::vector<double>> caret_rectangles;  // none: the control's caret rectangle
    std::optional<HResult> caret_failure;
    std::optional<Rect> bounding_rectangle;  // none: the control's screen rectangle
    std::optional<HResult> bounding_failure;
    std::chrono::milliseconds latency{0};  // real time the focused-element call takes
    bool held = false;                     // the focused-element call waits until released
};

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimWindows& windows) : windows_(windows) {}

    Result<void> initialize_thread() override;
    void uninitialize_thread() override;
    Result<std::unique_ptr<Automation>> create_automation() override;

    // A top-level window stands for its first text control.
    void set_answer(WindowHandle window, ElementAnswer answer);
    // Lets a held answer go (and every later one of that control).
    void release(WindowHandle window);
    void fail(AccessibilityCall call, HResult code) { failures_.set(call, code); }
    void clear_failure(AccessibilityCall call) { failures_.clear(call); }
    // How many focused-element calls have started.
    [[nodiscard]] std::size_t focused_element_calls();

    // What a focused-element call does, for the automation client.
    Result<std::unique_ptr<AutomationElement>> focused_element();

private:
    SimWindows& windows_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::map<WindowHandle, ElementAnswer> answers_;
    std::size_t focused_calls_ = 0;
    FailureSwitches<AccessibilityCall> failures_;
};

}  // namespace qm::platform::sim
