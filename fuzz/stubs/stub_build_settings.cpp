/*
 * Aborts the run when a harness reaches the build settings or the update service's address.
 */
#include "support/build_settings.h"
#include "harness.h"

namespace qm {

const BuildSettings& build_settings() { fuzz::unreachable("the build settings"); }
std::string update_service_base_url(const BuildSettings&) { fuzz::unreachable("the update service's address"); }

}  // namespace qm
