// app/modules/orm/statement_cache.cpp: SQLite statements prepared once per connection and text.
//
// The intake writer runs the same few insert texts for every group it commits; parsing them each time
// was a tenth of its work. A cached statement is reset before each use and finalized before its
// connection closes (SQLite refuses to close a connection with statements still open).
#include <soci/sqlite3/soci-sqlite3.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "modules/orm/detail/pool.hpp"

namespace zelvora::orm::detail {
namespace {

using namespace sqlite_api;

// More distinct texts than the writer uses (its optional columns make a few dozen at most); past it the
// cache starts over, so odd texts cannot make it grow without bound.
constexpr std::size_t kMaxStatements = 64;

std::mutex g_mutex;  // guards: g_statements
std::map<std::pair<sqlite3*, std::string>, sqlite3_stmt*> g_statements;

void FinalizeAllLocked() {
  for (auto& [key, statement] : g_statements) sqlite3_finalize(statement);
  g_statements.clear();
}

}  // namespace

sqlite3_stmt* CachedStatement(sqlite3* db, const std::string& sql_text) {
  std::lock_guard lock(g_mutex);
  auto key = std::make_pair(db, sql_text);
  if (auto it = g_statements.find(key); it != g_statements.end()) {
    sqlite3_reset(it->second);  // a failed earlier use may have left it mid-way
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db, sql_text.c_str(), static_cast<int>(sql_text.size()), &prepared, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(prepared);
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  if (g_statements.size() >= kMaxStatements) FinalizeAllLocked();
  g_statements.emplace(std::move(key), prepared);
  return prepared;
}

void FinalizeCachedStatements() {
  std::lock_guard lock(g_mutex);
  FinalizeAllLocked();
}

}  // namespace zelvora::orm::detail
