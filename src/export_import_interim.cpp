// Stand-ins until the export and import commands are merged; delete this file then.
#include "export_import.h"

namespace qm {

void run_export_triggers() {}
void run_import_triggers() {}

}  // namespace qm
