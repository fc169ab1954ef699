// app/modules/orm/write_health.cpp: whether the database takes writes, as the latest writes found out.
//
// State: healthy --a failure that refuses writes--> failing(reason) --a write that changed rows, or a
// commit--> healthy. Failures of the request itself (a constraint, bad SQL) leave the state alone: they
// say nothing about the database. A read that fails because the file or server is gone counts too (the
// next write would fail the same way); only a write ends the failing state, since a read succeeds on a
// full disk.
// Thread: any. One mutex guards the reason; the flag is an atomic so readiness reads it without a lock.
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>
#include <mutex>

#include "model/model.hpp"
#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

std::atomic<bool> g_failing{false};
std::mutex g_reason_mutex;  // guards: g_reason
std::string g_reason;

// SQLite's primary result codes that mean the file cannot take a write now.
bool SqliteRefuses(int code) {
  using namespace sqlite_api;
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

// MySQL's server errors that refuse every write, and the client library's (2000-2999: no connection,
// connection lost, server gone).
bool MysqlRefuses(unsigned int code) {
  constexpr unsigned int kRefusing[] = {
      1021,  // disk full
      1040,  // too many connections
      1053,  // server shutdown in progress
      1114,  // table is full
      1290,  // --read-only (or another option) prevents the statement
      1792,  // read-only transaction
      1836,  // read-only mode
      1927,  // connection killed
  };
  if (code >= 2000 && code < 3000) return true;
  for (unsigned int refusing : kRefusing) {
    if (code == refusing) return true;
  }
  return false;
}

}  // namespace

namespace detail {

void NoteFailure(const std::exception& e, const std::string& text) {
  bool refuses = false;
  if (const auto* sqlite = dynamic_cast<const soci::sqlite3_soci_error*>(&e)) {
    refuses = SqliteRefuses(sqlite->result());
  } else if (const auto* mysql = dynamic_cast<const soci::mysql_soci_error*>(&e)) {
    refuses = MysqlRefuses(mysql->err_num_);
  }
  if (!refuses) return;
  {
    std::lock_guard lock(g_reason_mutex);
    g_reason = text;
  }
  g_failing.store(true);
}

void NoteWriteSucceeded() {
  if (g_failing.load()) g_failing.store(false);
}

}  // namespace detail

WriteHealth CurrentWriteHealth() {
  WriteHealth health;
  health.failing = g_failing.load();
  if (health.failing) {
    std::lock_guard lock(g_reason_mutex);
    health.reason = g_reason;
  }
  return health;
}

void ProbeWrites() {
  (void)Upsert(model::kSetting,
               {{"setting_key", Text(std::string(kWriteProbeKey))}, {"setting_value", Now()}}, "setting_key",
               {"setting_value"});
}

void ResetWriteHealthForTest() {
  g_failing.store(false);
}

}  // namespace zelvora::orm
