// app/modules/orm/wal_batch.hpp: SQLite's write-ahead log written in one system call per transaction
// (see wal_batch.cpp). Installed as SQLite's default file system before the first SQLite database opens.
#pragma once

namespace zelvora::orm::detail {

// Idempotent; thread-safe.
void InstallWalBatching();

}  // namespace zelvora::orm::detail
