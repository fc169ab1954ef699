// app/modules/orm/detail/pool.hpp: the open connection pool, shared by the orm's own translation units.
// Thread: any, between Open and Close.
#pragma once

#include <soci/soci.h>

#include <string_view>

#include "modules/orm/orm.hpp"

namespace sqlite_api {
struct sqlite3;  // SOCI declares SQLite's interface in this namespace
struct sqlite3_stmt;
}  // namespace sqlite_api

namespace zelvora::orm::detail {

// The pool of the open database; only valid while IsOpen().
soci::connection_pool& Pool();

// Reopens a leased MySQL connection the server has closed (throws when it cannot).
void EnsureConnected(soci::session& sql);

// True when database.log is "info": every statement text (never its values) is logged.
bool LogStatements();

// "?" placeholders rewritten to SOCI's ":pN" form, leaving quoted literals and identifiers alone.
std::string RewritePlaceholders(std::string_view sql);

// The error value for a failed database call; notes the failure for the write health (NoteFailure).
helper::Error DbError(const std::exception& e);

// Write health (write_health.cpp): a failure with its error text, and a write that changed rows or a
// commit.
void NoteFailure(const std::exception& e, const std::string& text);
void NoteWriteSucceeded();

// Runs one statement on a connection the caller already holds (transactions, insert-then-read-id).
// Throws the driver's exception; the caller converts it with DbError.
std::int64_t ExecOn(soci::session& sql, std::string_view sql_text, const std::vector<Value>& params);
// The same for a query; returns its rows.
std::vector<Row> QueryOn(soci::session& sql, std::string_view sql_text, const std::vector<Value>& params);

// SQLite only: the connection under a SOCI session (a public member of SOCI's backend).
sqlite_api::sqlite3* SqliteHandle(soci::session& sql);

// SQLite only: checkpoints move to the intake writer's idle moments (CheckpointWhenIdle); after a commit
// the log is copied into the database at once only when it has grown large.
void DeferCheckpoints(soci::session& sql);

// SQLite only: the statement for `sql_text` on `db`, prepared on first use and reset (no bindings) on
// every later one. The caller holds the connection while it uses the statement and leaves it reset.
// Throws std::runtime_error with SQLite's message when the text does not prepare.
sqlite_api::sqlite3_stmt* CachedStatement(sqlite_api::sqlite3* db, const std::string& sql_text);
// Finalizes every cached statement; called before the connections close.
void FinalizeCachedStatements();

// SQLite only: runs the one-row statement `sql_text` ("?" placeholders, one per column) for each of
// rows[first, first + count), binding that row's values in order, with one prepared statement; returns
// each row's rowid. Parsing a statement once instead of a multi-row statement per chunk is what makes
// bulk inserts cheap here. Throws soci::sqlite3_soci_error with SQLite's message and code (never a value).
std::vector<std::int64_t> SqliteRunPerRow(soci::session& sql, const std::string& sql_text,
                                          const std::vector<Values>& rows, std::size_t first,
                                          std::size_t count);

}  // namespace zelvora::orm::detail
