// Toasts, the tray and the runtime: services of the running program, never of a parser.
#include "runtime.h"
#include "harness.h"
#include "toast.h"
#include "tray.h"

namespace qm {

void notify_owned(std::string, bool) { fuzz::unreachable("a toast"); }
void request_menu_rebuild() { fuzz::unreachable("the tray menu"); }
bool is_main_thread() { fuzz::unreachable("the runtime"); }
bool on_runtime_thread() { fuzz::unreachable("the runtime"); }
namespace detail {
void run_on_bridge_and_pump(const std::function<void()>&) { fuzz::unreachable("the runtime bridge"); }
}  // namespace detail

}  // namespace qm
