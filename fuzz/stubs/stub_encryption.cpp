/*
 * Aborts the run when a harness reaches encryption with the user key.
 */
#include "encryption.h"
#include "harness.h"

namespace qm {

Result<Bytes> encrypt_with_user_key(std::string_view, std::string_view) { fuzz::unreachable("encryption"); }

}  // namespace qm
