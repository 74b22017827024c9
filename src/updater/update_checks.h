#pragma once
// The program's own update checks: once after start-up and whenever the interval has passed.

#include "updater/update_records.h"
#include "updater/updater.h"

namespace qm::updater {

// Window, toast, rollback installation or shutdown request, by outcome. Blocking.
void handle_update_check_result(UpdateCheckResult result, const Updater& updater);
// Thread bodies.
void run_initial_update_check();
void run_periodic_update_check();

}  // namespace qm::updater
