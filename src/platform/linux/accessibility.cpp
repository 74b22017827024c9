/*
 * Answers the accessibility interface on Linux through AT-SPI. initialize_thread decides whether a
 * session bus is there and starts the library; create_automation passes that decision to an
 * AtspiAutomation, which on each focused_element call drains pending bus events, clears the
 * desktop cache, finds the first ACTIVE top-level window and asks it for one FOCUSED descendant. A
 * found element is wrapped in AtspiElement, which reads its role, caret extents and screen
 * extents; with no bus, desktop, active window or focus, a NoElement answers instead. Ref holds
 * one GObject reference, so every early return releases what it took.
 */
#include "platform/linux/accessibility.h"

#include <atspi/atspi.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace qm::platform::x11 {

namespace {
// Owns one reference to an AT-SPI object.
template <typename T>
class Ref {
public:
    // Adopts the reference passed in without adding one, so it may wrap only pointers whose
    // reference the caller already owns.
    explicit Ref(T* object = nullptr) : object_(object) {}
    ~Ref() {
        if (object_) g_object_unref(object_);
    }
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    // Only move construction is allowed, which is enough to return a Ref from a function.
    Ref& operator=(Ref&&) = delete;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_;
};

// Takes a GError's text and frees it.
std::string take_error(GError* error, std::string_view what) {
    // A null error or message gives "no answer", e.g. "Failed to read the element's extents: no
    // answer" when the call returned nothing without an error.
    std::string text = error && error->message ? error->message : "no answer";
    if (error) g_error_free(error);
    return fmt::format("{}: {}", what, text);
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    // A null state set counts as not having the state.
    return states && atspi_state_set_contains(states.get(), state);
}

// An element without anything to tell: what a missing bus or an empty desktop answers.
class NoElement final : public AutomationElement {
public:
    Result<bool> is_password() override { return false; }
    Result<std::optional<std::vector<double>>> caret_rectangles() override {
        return std::optional<std::vector<double>>();
    }
    // The only failing answer here; password and caret report "nothing" instead of failing.
    Result<Rect> bounding_rectangle() override { return Error("No focused element"); }
};

class AtspiElement final : public AutomationElement {
public:
    explicit AtspiElement(Ref<AtspiAccessible> accessible) : accessible_(std::move(accessible)) {}

    Result<bool> is_password() override {
        GError* error = nullptr;
        AtspiRole role = atspi_accessible_get_role(accessible_.get(), &error);
        if (error) return Error(take_error(error, "Failed to read the element's role"));
        // Only the password-text role counts; any other role is false.
        return role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    Result<std::optional<std::vector<double>>> caret_rectangles() override {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        // An element without a text interface has no caret, which is an answer, not an error.
        if (!text) return std::optional<std::vector<double>>();
        GError* error = nullptr;
        gint offset = atspi_text_get_caret_offset(text.get(), &error);
        if (error) return Error(take_error(error, "Failed to read the caret offset"));
        std::optional<AtspiRect> rect = extents_at(text.get(), offset);
        // At the end of the text there is no character: stand just after the last one.
        if ((!rect || (rect->width == 0 && rect->height == 0)) && offset > 0) {
            rect = extents_at(text.get(), offset - 1);
            if (rect) rect->x += rect->width, rect->width = 0;
        }
        if (!rect) return std::optional<std::vector<double>>();
        // The four values are left, top, width, height in screen pixels, the grouping the
        // interface promises.
        return std::optional<std::vector<double>>(std::vector<double>{
            double(rect->x), double(rect->y), double(rect->width), double(rect->height)});
    }

    Result<Rect> bounding_rectangle() override {
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_.get()));
        if (!component) return Error("The element has no extents");
        GError* error = nullptr;
        AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
        if (error || !rect) return Error(take_error(error, "Failed to read the element's extents"));
        // The third and fourth values are far edges, not sizes: x 10, width 100 gives 110.
        Rect out{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
        g_free(rect);
        return out;
    }

private:
    // Errors are dropped and read as no rectangle; the rectangle is copied out so the library's
    // allocation is freed here.
    static std::optional<AtspiRect> extents_at(AtspiText* text, gint offset) {
        GError* error = nullptr;
        AtspiRect* rect = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
        if (error) g_error_free(error);
        if (!rect) return std::nullopt;
        AtspiRect copy = *rect;
        g_free(rect);
        return copy;
    }

    Ref<AtspiAccessible> accessible_;
};

// The first focused element under an accessible, asked of the application in one call.
Ref<AtspiAccessible> focused_under(AtspiAccessible* root) {
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
    if (!collection) return Ref<AtspiAccessible>();
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    // Matches any element whose state set contains FOCUSED, with no conditions on attributes,
    // roles or interfaces.
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    // Asks for at most one match (count 1), searching descendants (traverse TRUE), in canonical
    // order.
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    if (error) g_error_free(error);
    if (!matches) return Ref<AtspiAccessible>();
    // found adopts the first element's reference; any further ones are released, and freeing the
    // array with TRUE releases only its storage.
    Ref<AtspiAccessible> found(matches->len > 0 ? g_array_index(matches, AtspiAccessible*, 0) : nullptr);
    for (guint i = 1; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
    return found;
}

class AtspiAutomation final : public Automation {
public:
    explicit AtspiAutomation(bool available) : available_(available) {}

    Result<std::unique_ptr<AutomationElement>> focused_element() override {
        // Without a bus this is an empty element rather than a failure, so callers need no special
        // case.
        if (!available_) return std::unique_ptr<AutomationElement>(std::make_unique<NoElement>());
        // Take what the bus has sent meanwhile (applications that came or went).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return std::unique_ptr<AutomationElement>(std::make_unique<NoElement>());
        // Clearing the cache keeps stale states from reporting a focus that has moved.
        atspi_accessible_clear_cache(desktop.get());
        if (auto window = active_window(desktop.get()))
            if (auto focused = focused_under(window.get()))
                return std::unique_ptr<AutomationElement>(std::make_unique<AtspiElement>(std::move(focused)));
        return std::unique_ptr<AutomationElement>(std::make_unique<NoElement>());
    }

private:
    // Walks applications, then each one's top-level windows, and returns the first window in the
    // ACTIVE state; children that cannot be fetched come back null and are skipped.
    static Ref<AtspiAccessible> active_window(AtspiAccessible* desktop) {
        GError* error = nullptr;
        gint apps = atspi_accessible_get_child_count(desktop, &error);
        if (error) g_error_free(error);
        for (gint a = 0; a < apps; ++a) {
            Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop, a, nullptr));
            if (!app) continue;
            gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
            for (gint w = 0; w < windows; ++w) {
                Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
                if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) return window;
            }
        }
        return Ref<AtspiAccessible>();
    }

    bool available_;
};
}  // namespace

Result<void> LinuxAccessibility::initialize_thread() {
    // Without a session bus there is nobody to ask; looking for one could start a bus or wait.
    available_ = std::getenv("AT_SPI_BUS_ADDRESS") || std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!available_) return {};
    // atspi_init answers 0 when it starts and 1 when already started; both are accepted, and
    // larger codes mark the bus unavailable without failing.
    if (atspi_init() > 1) {
        available_ = false;
        return {};
    }
    // Calls time out after kCallTimeoutMs, and the allowance for an application still starting is
    // four times that.
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs * 4);
    return {};
}

void LinuxAccessibility::uninitialize_thread() {
    // atspi_exit runs only after a successful start; clearing the flag makes a second call do
    // nothing.
    if (available_) atspi_exit();
    available_ = false;
}

Result<std::unique_ptr<Automation>> LinuxAccessibility::create_automation() {
    // The automation copies the flag when created, so a later uninitialize_thread does not change
    // an automation that already exists.
    return std::unique_ptr<Automation>(std::make_unique<AtspiAutomation>(available_));
}

}  // namespace qm::platform::x11
