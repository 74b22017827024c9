/*
 * Wraps the SQLite C API in owning C++ types that report failures as Result values carrying
 * SQLite's message. Connection owns the database handle and a map of prepared statements keyed by
 * their SQL text. prepare_cached lends statements out through StatementRef, which resets a
 * statement and clears its bindings when released, so the next borrower starts clean. Statement
 * owns one compiled statement and reads errors from its connection's handle. Transaction runs
 * BEGIN through Connection::execute and rolls back in its destructor unless commit succeeded.
 */
#include "support/sqlite.h"

#include <sqlite3.h>

namespace qm::sql {

namespace {
// sqlite3_open can fail before a handle exists, which leaves the pointer null; otherwise the text
// is the connection's most recent error message.
Error sqlite_error(sqlite3* db) { return Error(db ? sqlite3_errmsg(db) : "out of memory"); }
}  // namespace

// Finalising a null statement does nothing, so a Statement built around a null pointer is still
// destroyed without harm.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return sqlite_error(db_);
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may point into a
    // temporary that dies right afterwards; the explicit length means no terminating NUL is
    // needed.
    return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, const std::uint8_t* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t empty = 0;
    // SQLite binds NULL when given a null pointer, which an empty vector's data() may be; with
    // size 0 the static byte is never read, only its address is used.
    return check_bind(sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as a busy database or a constraint failure, becomes an error with the
    // connection's message.
    return sqlite_error(db_);
}

Result<void> Statement::execute() {
    // Stepping until DONE runs the statement to completion even if it yields rows; those rows are
    // discarded.
    while (true) {
        auto row = step();
        if (!row) return row.error();
        if (!*row) return {};
    }
}

ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Float;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        // SQLITE_NULL and any unknown code both map to Null.
        default: return ColumnType::Null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
    // The text pointer is fetched before the byte count, so the count describes the text form just
    // produced; a NULL column gives a null pointer and an empty string.
    const auto* text = sqlite3_column_text(stmt_, index);
    int size = sqlite3_column_bytes(stmt_, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Bytes Statement::column_blob(int index) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    // NULL and a zero-length blob both come back as empty Bytes; only column_type tells them
    // apart.
    if (!data || size <= 0) return {};
    return Bytes(data, data + size);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

void Statement::reset() {
    // reset rewinds the statement to its start and clear_bindings sets every parameter back to
    // NULL, so a borrower that binds fewer parameters never inherits the previous borrower's
    // values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    // FULLMUTEX makes SQLite serialise every use of this handle across threads.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still allocate a handle, so the message is read from it before it is
        // closed; closing a null handle is a no-op.
        Error e = db ? Error(sqlite3_errmsg(db)) : Error(sqlite3_errstr(rc));
        sqlite3_close(db);
        return e;
    }
    // With extended codes off, rc values stay primary codes, so the comparisons against SQLITE_OK,
    // SQLITE_ROW and SQLITE_DONE in this file hold.
    sqlite3_extended_result_codes(db, 0);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Cached statements must be finalised before the handle is closed, or the close leaves the
    // connection open.
    cache_.clear();
    sqlite3_close(db_);
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return sqlite_error(db_);
    return {};
}

Result<void> Connection::execute(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text in order and stops at the first failure; it
    // needs a NUL-terminated string, hence the copy.
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        return e;
    }
    return {};
}

Result<std::unique_ptr<Statement>> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Passing the length lets the view lack a terminating NUL; only the first statement in the
    // text is compiled and any tail is ignored.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // Text holding only whitespace or comments returns OK with a null statement, reported here as
    // "empty statement".
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return rc != SQLITE_OK ? sqlite_error(db_) : Error("empty statement");
    }
    return std::make_unique<Statement>(db_, stmt);
}

Result<StatementRef> Connection::prepare_cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        auto stmt = prepare(sql);
        if (!stmt) return stmt.error();
        // Map nodes never move and entries are removed only by the destructor, so the lent pointer
        // stays valid as long as the connection lives.
        it = cache_.emplace(sql, std::move(*stmt)).first;
    }
    // Two StatementRefs for the same SQL text share one statement, so borrowers of the same text
    // must not overlap; releasing either resets it for both.
    return StatementRef(it->second.get());
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Connection::last_error() const { return sqlite3_errmsg(db_); }
// SQLite turns autocommit off exactly while a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<void> Connection::backup_to(const std::filesystem::path& destination) {
    sqlite3* target = nullptr;
    // The target handle is opened without FULLMUTEX; it is used only within this call and closed
    // before returning.
    int rc = sqlite3_open_v2(destination.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Error e = target ? Error(sqlite3_errmsg(target)) : Error(sqlite3_errstr(rc));
        sqlite3_close(target);
        return e;
    }
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
    if (!backup) {
        Error e(sqlite3_errmsg(target));
        sqlite3_close(target);
        return e;
    }
    // A page count of -1 copies every page in a single step.
    rc = sqlite3_backup_step(backup, -1);
    // finish is called on every path to release the backup object; the step's code alone decides
    // the result.
    sqlite3_backup_finish(backup);
    Result<void> result;
    // After a full single step, DONE is the only success code.
    if (rc != SQLITE_DONE) result = Error(sqlite3_errstr(rc));
    sqlite3_close(target);
    return result;
}

Result<Transaction> Transaction::begin(Connection& conn) { return begin_with(conn, "BEGIN DEFERRED"); }

Result<Transaction> Transaction::begin_immediate(Connection& conn) { return begin_with(conn, "BEGIN IMMEDIATE"); }

Result<Transaction> Transaction::begin_with(Connection& conn, std::string_view statement) {
    auto r = conn.execute(statement);
    if (!r) return r.error();
    // The Transaction keeps a pointer, so the connection must outlive it.
    return Transaction(&conn);
}

Transaction::~Transaction() {
    // conn_ is null after a successful commit or a move; the in_transaction check skips ROLLBACK
    // when SQLite has already ended the transaction. A destructor cannot report, so the result is
    // dropped.
    if (conn_ && conn_->in_transaction()) (void)conn_->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
    auto r = conn_->execute("COMMIT");
    // conn_ is kept when COMMIT fails, so the destructor still rolls the transaction back.
    if (r) conn_ = nullptr;
    return r;
}

}  // namespace qm::sql
