// The batched write-ahead log: what a commit returns is in the files (as another process would read them
// after a crash of this one), whatever the size of the transaction, and a failed transaction leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "modules/orm/wal_batch.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing {
namespace {

namespace fs = std::filesystem;

class Db {
 public:
  // `vfs` empty: the default file system (ours, once installed).
  Db(const std::string& path, const char* vfs = nullptr) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of the first row, as text ("" when there is none).
  std::string Value(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
  }
  long long Count() { return std::stoll("0" + Value("SELECT COUNT(*) FROM t")); }

 private:
  sqlite3* db_ = nullptr;
};

// The database and its log as they are on disk now, opened by a plain connection (SQLite's own file
// system) from a copy: what recovery would find if this process died at this moment.
long long RowsOnDisk(const fs::path& dir) {
  const fs::path copy = dir / "copy";
  fs::remove_all(copy);
  fs::create_directories(copy);
  for (const char* name : {"z.db", "z.db-wal"}) {
    if (fs::exists(dir / name)) fs::copy_file(dir / name, copy / name);
  }
  Db plain((copy / "z.db").string(), "unix");
  return plain.Count();
}

TEST(WalBatching, EveryCommitIsOnDiskWhenItReturnsAndRollbacksLeaveNothing) {
  orm::detail::InstallWalBatching();
  TempDir dir;
  const fs::path& folder = dir.path();
  Db db((folder / "z.db").string());
  for (const char* pragma :
       {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA synchronous=NORMAL", "PRAGMA journal_mode=WAL",
        // No checkpoint after a commit: its reads would write out whatever a commit left held back.
        "PRAGMA wal_autocheckpoint=0"})
    ASSERT_EQ(db.Exec(pragma), SQLITE_OK);
  ASSERT_EQ(db.Exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"), SQLITE_OK);
  ASSERT_EQ(db.Exec("CREATE INDEX t_b ON t(b)"), SQLITE_OK);

  struct Step {
    const char* what;
    int rows;             // rows of 2000 random characters in one transaction
    bool committed;       // false: rolled back
    bool spills = false;  // a tiny page cache: pages go to the log mid-transaction and are rewritten there
  };
  // One page, then a transaction far larger than one write of the file system (128 KiB), a rollback, and
  // a transaction that overwrites its own log frames (SQLite then rewrites frame headers at the commit).
  const Step steps[] = {{"one row", 1, true},
                        {"large", 400, true},
                        {"rolled back", 50, false},
                        {"after the rollback", 3, true},
                        {"spilled and rewritten", 300, true, true}};
  long long expected = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(db.Exec(step.spills ? "PRAGMA cache_size=4" : "PRAGMA cache_size=2000"), SQLITE_OK);
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    const std::string insert =
        "INSERT INTO t(b) SELECT hex(randomblob(1000)) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < " +
        std::to_string(step.rows) + ") SELECT i FROM n)";
    ASSERT_EQ(db.Exec(insert), SQLITE_OK) << step.what;
    if (step.spills) ASSERT_EQ(db.Exec("UPDATE t SET b = lower(b)"), SQLITE_OK) << step.what;
    ASSERT_EQ(db.Exec(step.committed ? "COMMIT" : "ROLLBACK"), SQLITE_OK) << step.what;
    if (step.committed) expected += step.rows;
    EXPECT_EQ(RowsOnDisk(folder), expected) << step.what;  // first: a read of ours would write what is held
    EXPECT_EQ(db.Count(), expected) << step.what;
  }
  // A checkpoint, then the log restarts from its beginning.
  ASSERT_EQ(db.Exec("PRAGMA wal_checkpoint(PASSIVE)"), SQLITE_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(db.Exec("INSERT INTO t(b) VALUES (hex(randomblob(1000)))"), SQLITE_OK);
    ++expected;
  }
  EXPECT_EQ(RowsOnDisk(folder), expected) << "after a checkpoint";
  EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace zelvora::testing
