/*
 * Simulates UI Automation on the simulated desktop. A thread-local depth stands for COM
 * initialization, automation objects forward to SimAccessibility::focused_element, and each
 * element snapshots the focused control together with the scripted answer for it. Answers are kept
 * per text control under one mutex. A held answer blocks focused_element until set_answer or
 * release clears it and notify_all wakes the waiters. Every call checks its scripted failure
 * before doing anything else.
 */
#include "platform/sim/accessibility.h"

#include <thread>

#include "platform/keys.h"

namespace qm::platform::sim {

namespace {

// Counts initialize_thread calls not yet undone on this thread. create_automation fails as
// uninitialized where it is zero, and uninitialize_thread never takes it below zero.
thread_local int t_apartment_depth = 0;

Error hresult_error(HResult code) { return Error(hresult_text(code)); }

// A snapshot of the focused control and its answer, taken when the element was asked for.
class SimElement final : public AutomationElement {
public:
    SimElement(FocusedControl control, ElementAnswer answer) : control_(control), answer_(std::move(answer)) {}

    Result<bool> is_password() override {
        if (answer_.password_failure) return hresult_error(*answer_.password_failure);
        return answer_.is_password.value_or((control_.style & kEsPassword) != 0);
    }

    Result<std::optional<std::vector<double>>> caret_rectangles() override {
        if (answer_.caret_failure) return hresult_error(*answer_.caret_failure);
        if (!answer_.has_caret_range) return std::optional<std::vector<double>>();
        if (answer_.caret_rectangles) return std::optional(*answer_.caret_rectangles);
        // With a caret range but no scripted rectangles, the control's caret becomes left, top,
        // width, height. A control without a caret gives an empty list, which is not the same as
        // the none returned when there is no caret range.
        std::vector<double> rects;
        if (const auto& caret = control_.caret_screen_rect)
            rects = {double(caret->left), double(caret->top), double(caret->width()), double(caret->height())};
        return std::optional(rects);
    }

    Result<Rect> bounding_rectangle() override {
        if (answer_.bounding_failure) return hresult_error(*answer_.bounding_failure);
        return answer_.bounding_rectangle.value_or(control_.screen_rect);
    }

private:
    FocusedControl control_;
    ElementAnswer answer_;
};

class SimAutomation final : public Automation {
public:
    explicit SimAutomation(SimAccessibility& owner) : owner_(owner) {}
    Result<std::unique_ptr<AutomationElement>> focused_element() override { return owner_.focused_element(); }

private:
    SimAccessibility& owner_;
};

}  // namespace

Result<void> SimAccessibility::initialize_thread() {
    if (auto code = failures_.code(AccessibilityCall::InitializeThread)) return hresult_error(*code);
    ++t_apartment_depth;
    return {};
}

void SimAccessibility::uninitialize_thread() {
    if (t_apartment_depth > 0) --t_apartment_depth;
}

Result<std::unique_ptr<Automation>> SimAccessibility::create_automation() {
    if (auto code = failures_.code(AccessibilityCall::CreateAutomation)) return hresult_error(*code);
    if (t_apartment_depth == 0) return hresult_error(kHresultNotInitialized);
    return std::unique_ptr<Automation>(std::make_unique<SimAutomation>(*this));
}

Result<std::unique_ptr<AutomationElement>> SimAccessibility::focused_element() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the failure check, so calls that then fail are counted too.
        ++focused_calls_;
    }
    if (auto code = failures_.code(AccessibilityCall::FocusedElement)) return hresult_error(*code);
    auto control = windows_.focused_control();
    if (!control) return hresult_error(kHresultElementNotAvailable);
    ElementAnswer answer;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // operator[] inserts a default, unheld answer for a control never scripted, so such a
        // control answers at once. The copy is taken under the lock, so later scripting does not
        // change this element.
        released_.wait(lock, [&] { return !answers_[control->handle].held; });
        answer = answers_[control->handle];
    }
    // The sleep runs after the lock is dropped, so a slow answer blocks neither scripting nor
    // other calls.
    if (answer.latency.count() > 0) std::this_thread::sleep_for(answer.latency);
    return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(*control, std::move(answer)));
}

void SimAccessibility::set_answer(WindowHandle window, ElementAnswer answer) {
    WindowHandle control = windows_.text_control_of(window);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A window without a text control keys the answer by itself; waiting calls re-check the
        // held flag of the new answer.
        answers_[control != kNoWindow ? control : window] = std::move(answer);
    }
    released_.notify_all();
}

void SimAccessibility::release(WindowHandle window) {
    WindowHandle control = windows_.text_control_of(window);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only held is cleared; latency and the other scripted values stay in force.
        answers_[control != kNoWindow ? control : window].held = false;
    }
    released_.notify_all();
}

std::size_t SimAccessibility::focused_element_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return focused_calls_;
}

}  // namespace qm::platform::sim
