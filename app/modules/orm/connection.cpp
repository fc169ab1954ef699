// app/modules/orm/connection.cpp: opening the database, the process-wide handle and the start step.
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

// Exclusive locking (below) lets exactly one connection of this process use the SQLite file.
constexpr std::size_t kSqlitePoolSize = 1;
// Handlers and the engine each hold a connection only for one statement or one short transaction.
constexpr std::size_t kMysqlPoolSize = 8;
constexpr std::string_view kDefaultTimezone = "Asia/Jakarta";

// Written by Open/Close on the start thread before any other thread exists (or after all have ended);
// read-only in between, so it needs no lock.
struct Database {
  std::unique_ptr<soci::connection_pool> pool;
  Dialect dialect = Dialect::kSqlite;
  std::string prefix;
  std::string database_prefix;  // database.prefix as configured (the second prefix rule needs it)
  bool with_autoreply_beta = false;
  bool log_statements = false;
  bool held_exclusively = false;  // SQLite only, see HeldExclusively
  std::string start_damage;       // see StartDamage
};
Database g_db;

// SOCI's MySQL connection string splits on blanks; a value is quoted with a quote it does not contain.
std::string QuoteConnectValue(const std::string& value) {
  const char quote = value.find('\'') == std::string::npos ? '\'' : '"';
  return quote + value + quote;
}

void PrepareMysqlSession(soci::session& sql) {
  // Stored date-times are UTC: the session zone makes NOW() and friends agree with what we bind.
  sql << "SET time_zone = '+00:00'";
}

// Library-wide SQLite settings, before the library's first use (later calls are refused and change
// nothing). A connection is only ever used by the thread leasing it from the pool, so SQLite's own
// per-connection locks and its allocation statistics (a global lock around every allocation) are pure
// cost on the intake's path.
void ConfigureSqliteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace sqlite_api;
    (void)sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

helper::Status OpenPool(const std::string& backend, const std::string& connect, std::size_t size) {
  auto pool = std::make_unique<soci::connection_pool>(size);
  try {
    for (std::size_t i = 0; i < size; ++i) {
      if (backend == "sqlite3") {
        ConfigureSqliteLibrary();
        pool->at(i).open(*soci::factory_sqlite3(), connect);
      } else {
        pool->at(i).open(*soci::factory_mysql(), connect);
        PrepareMysqlSession(pool->at(i));
      }
    }
  } catch (const std::exception& e) {
    return helper::MakeError("open", e.what());
  }
  g_db.pool = std::move(pool);
  return {};
}

// Tuning of the SQLite file. Each pragma runs on its own (SOCI prepares one statement per text); failures
// are ignored: the database works, only slower or with another journal mode.
void TuneSqlite() {
  for (std::string_view pragma : {"PRAGMA main.cache_size=10000", "PRAGMA main.locking_mode=EXCLUSIVE",
                                  "PRAGMA main.synchronous=NORMAL", "PRAGMA main.journal_mode=WAL"}) {
    (void)Query(pragma);
  }
  soci::session sql(*g_db.pool);
  detail::DeferCheckpoints(sql);
}

std::string ConfiguredTimezone() {
  std::string zone = appconfig::GetString("app.timezone");
  if (zone.empty()) {
    zone = kDefaultTimezone;
    appconfig::Set("app.timezone", std::string_view{zone});
    (void)appconfig::WriteConfig();
  }
  return zone;
}

}  // namespace

namespace detail {
soci::connection_pool& Pool() {
  return *g_db.pool;
}
bool LogStatements() {
  return g_db.log_statements;
}

void EnsureConnected(soci::session& sql) {
  // MySQL closes connections that sat idle longer than its wait_timeout (8 hours by default); a quiet night
  // must not leave the pool with dead connections. SQLite connections never go away.
  if (g_db.dialect != Dialect::kMysql || sql.is_connected()) return;
  sql.reconnect();
  PrepareMysqlSession(sql);
}
}  // namespace detail

std::string MysqlConnectString() {
  std::string port = appconfig::GetString("database.port");
  if (port.empty()) port = "3306";
  return "db=" + QuoteConnectValue(appconfig::GetString("database.name")) +
         " user=" + QuoteConnectValue(appconfig::GetString("database.user")) +
         " password=" + QuoteConnectValue(appconfig::GetString("database.password")) +
         " host=" + QuoteConnectValue(appconfig::GetString("database.host")) +
         " port=" + QuoteConnectValue(port) + " charset='utf8mb4'";
}

helper::Status Open() {
  Close();
  const std::string connection = appconfig::GetString("database.connection");
  g_db.database_prefix = appconfig::GetString("database.prefix");
  g_db.prefix = model::TablePrefix(g_db.database_prefix);
  g_db.with_autoreply_beta = appconfig::GetBool("app.with_autoreply_beta");
  g_db.log_statements = appconfig::GetString("database.log") == "info";
  if (connection == "mysql") {
    g_db.dialect = Dialect::kMysql;
    auto opened = OpenPool("mysql", MysqlConnectString(), kMysqlPoolSize);
    return opened;
  }
  if (connection == "sqlite") {
    g_db.dialect = Dialect::kSqlite;
    const std::string path = appconfig::GetString("database.file_path");
    if (path.empty()) return helper::MakeError("open", "database.file_path is empty");
    // SOCI's SQLite connection string takes a path with blanks only inside double quotes.
    const std::string connect = path.find(' ') == std::string::npos ? "db=" + path : "db=\"" + path + "\"";
    auto opened = OpenPool("sqlite3", connect, kSqlitePoolSize);
    if (!opened) return opened;
    TuneSqlite();
    // Another process holding the file in exclusive mode fails every statement: say so at once rather
    // than let each later step fail on its own.
    if (auto probe = Query("SELECT COUNT(*) FROM sqlite_master"); !probe) {
      Close();
      const bool locked = probe.error().text.find("locked") != std::string::npos ||
                          probe.error().text.find("busy") != std::string::npos;
      return helper::MakeError(locked ? "locked" : "open", probe.error().text);
    }
    auto mode = QueryColumn("PRAGMA main.locking_mode");
    g_db.held_exclusively = kSqlitePoolSize == 1 && mode && !mode->empty() && mode->front() == "exclusive";
    return {};
  }
  return helper::MakeError("unknown_connection", "database.connection is neither mysql nor sqlite");
}

void connectDB() {
  (void)ConfiguredTimezone();
  auto opened = Open();
  if (!opened) {
    if (opened.error().code == "locked") {
      logger::Print(kDatabaseInUse);
    } else if (opened.error().code == "open") {
      if (appconfig::GetString("database.connection") == "mysql") {
        logger::Log("Error creating database connection: " + opened.error().text);
      } else {
        logger::Logf("Error connecting to database : error={}", opened.error().text);
      }
    }
    std::exit(1);
  }
  if (g_db.dialect == Dialect::kSqlite) {
    auto checked = QuickCheck();
    g_db.start_damage = checked ? *checked : checked.error().text;
  }
  // The start goes on: what upkeep could not add is missing, not broken (it never drops or narrows).
  if (auto upkept = MigrateSchema(); !upkept) logger::Log("Schema upkeep incomplete:", upkept.error().text);
  appconfig::Set("app.installed", true);
  (void)appconfig::WriteConfig();
}

const std::string& StartDamage() {
  return g_db.start_damage;
}

helper::Result<std::string> QuickCheck() {
  // The first few problems say enough; the check stops counting there.
  constexpr int kProblemsShown = 5;
  auto found = QueryColumn("PRAGMA main.quick_check(" + std::to_string(kProblemsShown) + ")");
  if (!found) return found.error();
  if (found->size() == 1 && found->front() == "ok") return std::string();
  std::string problems;
  for (const auto& line : *found) problems += (problems.empty() ? "" : "; ") + line;
  return problems;
}

void Close() {
  if (g_db.pool && g_db.dialect == Dialect::kSqlite) detail::FinalizeCachedStatements();
  g_db.pool.reset();
  g_db.held_exclusively = false;
}

bool IsOpen() {
  return g_db.pool != nullptr;
}
Dialect DBType() {
  return g_db.dialect;
}
bool HeldExclusively() {
  return g_db.held_exclusively;
}
std::string_view DBTypeName() {
  return g_db.dialect == Dialect::kMysql ? "mysql" : "sqlite";
}
const std::string& Prefix() {
  return g_db.prefix;
}

std::string TableName(const model::Table& table) {
  return model::TableName(table, g_db.database_prefix, g_db.with_autoreply_beta);
}

std::string QuoteName(std::string_view identifier) {
  return QuoteIdentifier(identifier, g_db.dialect);
}

std::string QuoteIdentifier(std::string_view identifier, Dialect dialect) {
  const char quote = dialect == Dialect::kMysql ? '`' : '"';
  std::string out(1, quote);
  for (char c : identifier) {
    if (c == quote) out += quote;  // a doubled quote is the quote character itself
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace zelvora::orm
