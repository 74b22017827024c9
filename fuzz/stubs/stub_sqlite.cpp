/*
 * Aborts the run at any database copy, or at any transaction's begin or commit, that a linked
 * module could start.
 */
#include "support/sqlite.h"
#include "harness.h"

namespace qm::sql {

Result<void> Connection::backup_to(const std::filesystem::path&) { fuzz::unreachable("a database copy"); }
Result<Transaction> Transaction::begin(Connection&) { fuzz::unreachable("a transaction"); }
Result<Transaction> Transaction::begin_immediate(Connection&) { fuzz::unreachable("a transaction"); }
Result<void> Transaction::commit() { fuzz::unreachable("a transaction"); }
// Defaulted rather than aborting, so destroying a Transaction does not itself stop the run.
Transaction::~Transaction() = default;

}  // namespace qm::sql
