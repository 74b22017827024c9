/*
 * Turns every database entry point that a linked module could reach into a call that aborts the
 * run. A harness that opens the store, takes its lock, reads or writes settings, mappings or the
 * stored sign-in, or maps a lock error then stops and names what it touched.
 */
#include "database.h"
#include "harness.h"

namespace qm {

Database database_handle() { fuzz::unreachable("the database"); }
// Each body ends in a no-return call, so none builds a Result, and the declared return types need
// no value.
Result<Database::Lock> Database::lock() { fuzz::unreachable("the database lock"); }
Result<std::filesystem::path> database_path() { fuzz::unreachable("the database path"); }
Result<std::optional<std::string>> get_setting(Connection&, std::string_view) { fuzz::unreachable("get_setting"); }
Result<void> set_setting(Connection&, std::string_view, std::string_view) { fuzz::unreachable("set_setting"); }
Result<std::vector<StoredMapping>> list_mappings(Connection&) { fuzz::unreachable("list_mappings"); }
Result<std::int64_t> insert_mapping(Connection&, const StoredMapping&) { fuzz::unreachable("insert_mapping"); }
Result<std::optional<AuthToken>> load_auth_token(Connection&) { fuzz::unreachable("load_auth_token"); }
Result<void> store_auth_token(Connection&, const AuthToken&) { fuzz::unreachable("store_auth_token"); }
Result<void> delete_auth_token(Connection&) { fuzz::unreachable("delete_auth_token"); }
Error lock_error(const Error&) { fuzz::unreachable("lock_error"); }

}  // namespace qm
