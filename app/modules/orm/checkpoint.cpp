// app/modules/orm/checkpoint.cpp: when SQLite's write-ahead log is copied into the database.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>

#include "modules/logger/console.hpp"
#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

using namespace sqlite_api;

constexpr int kIdleCheckpointFrames = 1000;     // SQLite's own threshold after a commit
constexpr int kCommitCheckpointFrames = 10000;  // about 40 MB of log: copied even without a pause

std::atomic<int> g_log_frames{0};  // pages in the log after the last commit

int AfterCommit(void*, sqlite3* db, const char* schema, int frames) {
  if (frames >= kCommitCheckpointFrames &&
      sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
    frames = 0;
  g_log_frames.store(frames, std::memory_order_relaxed);
  return SQLITE_OK;  // an error here would be reported as the commit's, which has succeeded
}

}  // namespace

namespace detail {
void DeferCheckpoints(soci::session& sql) {
  sqlite3_wal_hook(SqliteHandle(sql), AfterCommit, nullptr);
}
}  // namespace detail

void CheckpointWhenIdle() {
  if (g_log_frames.load(std::memory_order_relaxed) < kIdleCheckpointFrames || !IsOpen() ||
      DBType() != Dialect::kSqlite)
    return;
  try {
    soci::session sql(detail::Pool());
    const int done = sqlite3_wal_checkpoint_v2(detail::SqliteHandle(sql), "main", SQLITE_CHECKPOINT_PASSIVE,
                                               nullptr, nullptr);
    if (done == SQLITE_OK) {
      g_log_frames.store(0, std::memory_order_relaxed);
    } else {
      logger::Log("Checkpoint failed:", sqlite3_errstr(done));
    }
  } catch (const std::exception& e) {
    logger::Log("Checkpoint failed:", e.what());
  }
}

}  // namespace zelvora::orm
