// app/modules/orm/orm.hpp: the one process-wide database handle and the small query surface on top of it.
//
// Invariants:
// 1. Every value reaches SQL as a bound parameter. Raw SQL takes "?" placeholders and a list of values; the
//    table helpers (Insert, FindById, UpdateById...) take column names that must belong to the record's
//    description (app/model), so neither values nor column names from outside are ever spliced into SQL.
//    Table names come only from TableName() (the prefix rules) and are quoted as identifiers.
// 2. Date-times are stored in UTC with whole seconds, as "YYYY-MM-DD HH:MM:SS": a DATETIME column on MySQL,
//    the same text in a DATETIME-declared column on SQLite (sortable, and what SQLite's own date functions
//    read). Bind a `Time` and it is written in that form; read it back with Row::TimeAt. JSON replies show
//    times as RFC 3339 (ToRfc3339).
// 3. One pool of connections (soci::connection_pool) serves every thread; each call leases one connection
//    for its own duration and never nests a second lease. SQLite runs in exclusive locking mode, which lets
//    only one connection of the process use the file, so its pool holds exactly one connection.
//
// Thread: Open/connectDB/Close on the start thread before other threads exist (Close: tests only); every
// other function from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "helper/result.hpp"
#include "model/model.hpp"

namespace soci {
class session;
}

namespace zelvora::orm {

using Time = std::chrono::sys_seconds;

// A bound value or a read cell. monostate is SQL NULL. Booleans travel as 0/1 integers.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Time>;

// Column/value pairs for inserts, updates and equality filters, in SQL order.
using Values = std::vector<std::pair<std::string, Value>>;

// Helpers so callers can write {"priority", orm::Int(10)} without casts.
inline Value Int(std::int64_t v) {
  return Value{v};
}
inline Value Text(std::string v) {
  return Value{std::move(v)};
}
inline Value Flag(bool v) {
  return Value{std::int64_t{v ? 1 : 0}};
}

// One result row: cells by column name (as the database reports it) and by position.
class Row {
 public:
  void Add(std::string name, Value value);

  bool Has(std::string_view column) const;
  bool IsNull(std::string_view column) const;       // absent columns read as null
  const Value& Get(std::string_view column) const;  // absent: a null value
  std::string TextOf(
      std::string_view column) const;  // numbers in decimal, times in the storage form, null ""
  std::int64_t IntOf(std::string_view column) const;  // text parsed as decimal; 0 when it does not parse
  std::optional<Time> TimeOf(std::string_view column) const;  // null or unreadable: nullopt
  std::size_t size() const { return cells_.size(); }
  const std::vector<std::pair<std::string, Value>>& cells() const { return cells_; }

 private:
  std::vector<std::pair<std::string, Value>> cells_;
};

enum class Dialect { kSqlite, kMysql };
enum class Direction { kAscending, kDescending };

struct OrderBy {
  std::string_view column = "id";
  Direction direction = Direction::kAscending;
};

// ---- connection ----

// Start step: opens the database named by the configuration and brings its schema up to date, then writes
// app.installed (and app.timezone when it was empty) back to the configuration file. On the failures of the
// start sequence it ends the process with status 1 ("Error creating database connection: ..." for MySQL,
// "Error connecting to database : error=..." for SQLite, kDatabaseInUse for a SQLite file another process
// holds, nothing for an unknown database.connection).
void connectDB();
inline constexpr std::string_view kDatabaseInUse =
    "the database is in use by a running zelvora (SQLite allows one process): stop the service first, or "
    "change the setting on the dashboard";

// What the start's quick integrity check (SQLite: PRAGMA quick_check, run by connectDB before the schema
// upkeep) found wrong with the file: its first problems joined by "; ", or "" when it is intact (always
// on MySQL). A damaged file is served on, but is never reported ready (appserver/ops) and the start says
// so (main).
const std::string& StartDamage();
// The quick check itself: "" when intact, otherwise the first problems. Blocks for a read of the whole
// file.
helper::Result<std::string> QuickCheck();

// Opens the database named by the configuration without touching the schema and without ending the
// process. Error codes: "unknown_connection" (database.connection neither "mysql" nor "sqlite"), "open",
// "locked" (SQLite: another process holds the file, as a running gateway does in exclusive mode).
helper::Status Open();

// Closes the pool (tests, and an orderly shutdown). Safe when nothing is open.
void Close();

bool IsOpen();
Dialect DBType();
// True when this process holds the SQLite file alone: exclusive locking took effect on the one pooled
// connection, so no other process or connection can commit to it while it is open.
bool HeldExclusively();
// SQLite: copies the write-ahead log into the database when it holds at least a thousand pages (what
// SQLite would do after a commit). The intake writer calls it in its pauses, so under load the copying
// does not delay commits; a log that grows to ten thousand pages is copied after its commit all the same
// (fewer, larger copies: a page changed by many commits is written once). Nothing on MySQL, or while the
// database is closed.
void CheckpointWhenIdle();
std::string_view DBTypeName();  // "mysql" or "sqlite"
const std::string& Prefix();    // the table prefix P

// The real name of a record's table, by the prefix rules and the configuration read at Open.
std::string TableName(const model::Table& table);

// An identifier quoted for the open dialect ("x" on SQLite, `x` on MySQL); for raw SQL table names.
std::string QuoteName(std::string_view identifier);
std::string QuoteIdentifier(std::string_view identifier, Dialect dialect);

// The SOCI connection string for the configured MySQL server (values quoted; not for logging: it holds the
// password).
std::string MysqlConnectString();

// ---- schema upkeep ----

// Creates the table when missing and adds missing columns and indexes; never drops or narrows anything.
helper::Status Migrate(const model::Table& table);

// The whole upkeep of a start: every table due under the configuration, in order, then the login-code table
// check and the media hash column check. Individual failures do not stop the rest; the first is returned.
helper::Status MigrateSchema();

// The generated CREATE TABLE statement and index statements for one dialect (exposed for tests and review).
std::string CreateTableSql(const model::Table& table, std::string_view table_name, Dialect dialect);
std::string ColumnDefinition(const model::Column& column, Dialect dialect);

// ---- raw SQL with bound parameters ----

// `sql` uses "?" for every value. Errors come back with code "db" and the driver's text.
helper::Result<std::vector<Row>> Query(std::string_view sql, const std::vector<Value>& params = {});
helper::Result<std::int64_t> Exec(std::string_view sql,
                                  const std::vector<Value>& params = {});  // rows affected
helper::Result<std::int64_t> QueryInt(std::string_view sql,
                                      const std::vector<Value>& params = {});  // 1st cell
helper::Result<std::vector<std::string>> QueryColumn(std::string_view sql,
                                                     const std::vector<Value>& params = {});

// ---- record helpers (column names checked against app/model) ----

// Inserts one row; created_at/updated_at are set to now unless given. Returns the new id.
helper::Result<std::uint64_t> Insert(const model::Table& table, const Values& values);
// Inserts many rows in one transaction (all or nothing).
helper::Status InsertBatch(const model::Table& table, const std::vector<Values>& rows);
// Inserts one row and, in the same transaction, `children` rows of `child` whose `link_column` is set to the
// new row's id (all or nothing): a reader never sees the row without the rows that complete it. Returns
// the new id.
helper::Result<std::uint64_t> InsertWithChildren(const model::Table& table, const Values& values,
                                                 const model::Table& child, std::string_view link_column,
                                                 const std::vector<Values>& children);
// Inserts, or on a conflict on `conflict_column` (a UNIQUE column) updates `update_columns` and updated_at.
helper::Status Upsert(const model::Table& table, const Values& values, std::string_view conflict_column,
                      const std::vector<std::string_view>& update_columns);

// ---- many statements in one transaction (the intake's group commit) ----

// What WithTransaction hands its work: statements on the one connection it leased, inside its transaction.
// A failed call leaves the transaction to be rolled back by WithTransaction (return the error).
class Transaction {
 public:
  // Inserts the rows; created_at/updated_at as Insert. Consecutive rows naming the same columns share a
  // statement: a multi-row INSERT on MySQL (at most kMaxParamsPerStatement values each, one round trip),
  // one prepared one-row INSERT run per row on SQLite (no round trips there; parsing is the cost).
  helper::Status InsertRows(const model::Table& table, const std::vector<Values>& rows);
  // The same, and returns the new ids in row order: on MySQL read back by `key_column` (an indexed column
  // whose values are unique among the new rows and new to the table, e.g. a fresh UUID), on SQLite each
  // row's rowid. `key_column` must be distinct in every row on both.
  helper::Result<std::vector<std::uint64_t>> InsertRowsWithIds(const model::Table& table,
                                                               const std::vector<Values>& rows,
                                                               std::string_view key_column);
  // Upsert (as Upsert) of many rows naming the same columns, statements shared as InsertRows.
  helper::Status UpsertRows(const model::Table& table, const std::vector<Values>& rows,
                            std::string_view conflict_column,
                            const std::vector<std::string_view>& update_columns);

  // Keeps one statement's bound values well below every driver's limit (SQLite: 32766).
  static constexpr std::size_t kMaxParamsPerStatement = 4000;

 private:
  explicit Transaction(soci::session& sql) : sql_(sql) {}
  friend helper::Status WithTransaction(const std::function<helper::Status(Transaction&)>& work);
  soci::session& sql_;
};

// Leases one connection, begins a transaction, runs `work` and commits when it succeeds; rolls back when
// it fails or throws (the error is returned, nothing is written). Never nest it in another lease.
helper::Status WithTransaction(const std::function<helper::Status(Transaction&)>& work);

helper::Result<std::optional<Row>> FindById(const model::Table& table, std::uint64_t id);
// Rows matching every equality in `where` (all rows when empty); limit 0 = no limit.
helper::Result<std::vector<Row>> FindWhere(const model::Table& table, const Values& where, OrderBy order = {},
                                           std::size_t limit = 0);
helper::Result<std::optional<Row>> FindFirst(const model::Table& table, const Values& where,
                                             OrderBy order = {});
helper::Result<std::int64_t> Count(const model::Table& table, const Values& where = {});
// Sets the given columns and updated_at; returns the number of rows changed (0: no such id).
helper::Result<std::int64_t> UpdateById(const model::Table& table, std::uint64_t id, const Values& set);
helper::Result<std::int64_t> DeleteById(const model::Table& table, std::uint64_t id);

// ---- write health (what readiness reports) ----

// Whether the database takes writes, as the latest writes found out: every failure of this module that
// means the database refuses writes (disk full, read-only or damaged file, I/O error, file held by another
// process, MySQL server gone or read-only) marks writes failing, with that failure's text as the reason;
// the next write that changes rows, or commits, ends it. A constraint violation or bad SQL does not count.
struct WriteHealth {
  bool failing = false;
  std::string reason;  // the driver's text of the latest refusing failure (no bound values)
};
WriteHealth CurrentWriteHealth();  // Thread: any; never touches the database
// One small real write (the row kWriteProbeKey of the settings table, set to the time): how a failing
// state ends when nothing else writes. Blocks on the database.
void ProbeWrites();
inline constexpr std::string_view kWriteProbeKey = "app2.write_probe";
void ResetWriteHealthForTest();

// ---- one-shot start step ----

// --delete-message: deletes the MessageDelivery row with that id, printing "Message deleted", or prints
// "Message not found". Returns the exit status: 0, or 1 after printing the error when the database
// failed (a failed lookup is not "not found").
int DeleteMessageFlag(std::int64_t id);

// ---- times ----

Time Now();
std::string FormatDbTime(Time t);                        // "2024-05-01 06:04:05" (UTC)
std::optional<Time> ParseDbTime(std::string_view text);  // accepts the storage form and RFC 3339 "T...Z"
std::string ToRfc3339(Time t);                           // "2024-05-01T06:04:05Z"

}  // namespace zelvora::orm
