#include "support/build_settings.h"
#include "harness.h"

namespace qm {

const BuildSettings& build_settings() { fuzz::unreachable("the build settings"); }

}  // namespace qm
