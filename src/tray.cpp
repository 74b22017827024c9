#include "tray.h"

#include "database.h"

namespace qm {

namespace {
constexpr const char* kMenuRebuildNeededKey = "menu_rebuild_needed";
}  // namespace

void request_menu_rebuild() {
    Database db = database_handle();
    auto lock = db.lock();
    if (!lock) return;
    (void)set_setting(lock->conn(), kMenuRebuildNeededKey, "true");
}

}  // namespace qm
