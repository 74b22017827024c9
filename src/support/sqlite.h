#pragma once
// A thin wrapper over one SQLite connection: prepared (and cached) statements, bound parameters,
// transactions and the online backup API.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.h"
#include "support/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::sql {

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind_blob(int index, const std::uint8_t* data, std::size_t size);
    Result<void> bind_blob(int index, const Bytes& bytes) { return bind_blob(index, bytes.data(), bytes.size()); }
    Result<void> bind_null(int index);
    Result<void> bind(int index, std::optional<std::int64_t> value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end, for statements that return no rows.
    Result<void> execute();

    [[nodiscard]] ColumnType column_type(int index) const;
    [[nodiscard]] std::int64_t column_int64(int index) const;
    [[nodiscard]] std::string column_text(int index) const;
    [[nodiscard]] Bytes column_blob(int index) const;
    [[nodiscard]] int column_count() const;

    void reset();

private:
    Result<void> check_bind(int rc);
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// A cached statement lent out; it is reset (bindings cleared) when returned.
class StatementRef {
public:
    explicit StatementRef(Statement* stmt) : stmt_(stmt) {}
    StatementRef(StatementRef&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    StatementRef(const StatementRef&) = delete;
    StatementRef& operator=(const StatementRef&) = delete;
    StatementRef& operator=(StatementRef&&) = delete;
    ~StatementRef() {
        if (stmt_) stmt_->reset();
    }
    Statement* operator->() { return stmt_; }
    Statement& operator*() { return *stmt_; }

private:
    Statement* stmt_;
};

class Connection {
public:
    // Opens (creating when absent) for reading and writing.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Result<void> set_busy_timeout(int milliseconds);
    // Runs one or more statements that return no rows.
    Result<void> execute(std::string_view sql);
    // A statement of its own, finalised when released.
    Result<std::unique_ptr<Statement>> prepare(std::string_view sql);
    // A statement from the connection's cache, prepared on first use.
    Result<StatementRef> prepare_cached(const std::string& sql);

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] std::string last_error() const;
    [[nodiscard]] bool in_transaction() const;

    // Copies the whole database, write-ahead log included, to a file (overwritten).
    Result<void> backup_to(const std::filesystem::path& destination);

    sqlite3* raw() { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

// A transaction rolled back on release unless committed.
class Transaction {
public:
    // Deferred: takes the write lock at the first write.
    static Result<Transaction> begin(Connection& conn);
    // Takes the write lock at once, waiting out another writer within the busy time-out; a deferred
    // transaction that reads first would fail at its first write instead.
    static Result<Transaction> begin_immediate(Connection& conn);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    static Result<Transaction> begin_with(Connection& conn, std::string_view statement);
    Connection* conn_;
};

}  // namespace qm::sql
