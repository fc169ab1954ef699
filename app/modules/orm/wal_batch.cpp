// app/modules/orm/wal_batch.cpp: SQLite's write-ahead log written in one system call per transaction.
//
// SQLite appends each page of a commit to the write-ahead log with two writes (a 24-byte frame header,
// then the page). Under the intake's group commits that is dozens of system calls per commit, the largest
// cost of a commit. This file system layer wraps the default one and, for write-ahead logs only, keeps
// consecutive appends in memory and writes them together:
// - when the frame that completes a transaction arrives (its header names the database size, which only a
//   commit frame does): once with its header, once with its page. So a commit is in the operating system,
//   as before, by the time SQLite reports it done: durable against a crash of this process, and with
//   synchronous=NORMAL the checkpoint's sync still covers power loss;
// - before anything else touches the file (a read, a write elsewhere, sync, truncate, size, close, file
//   controls), so every other operation sees exactly the file SQLite wrote;
// - when the batch would pass kMaxBatchBytes (a large transaction is written in parts; frames without
//   their commit frame are ignored by recovery, as after any crash mid-transaction).
// A failed write is reported by the write that triggered it, so a commit whose frames cannot be written
// fails. Every other file is passed through untouched.
//
// While a log is being written, a thread of its own syncs it every few milliseconds (BackgroundSync), so
// the sync before a checkpoint copies the log no longer waits for everything written since the last one.
#include "modules/orm/wal_batch.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace zelvora::orm::detail {
namespace {

// The default (unix) file system writes at most 128 KiB - 1 per call: it masks larger sizes.
constexpr std::size_t kMaxBatchBytes = (128 << 10) - 1;
constexpr int kFrameHeaderBytes = 24;
constexpr sqlite3_int64 kWalHeaderBytes = 32;
constexpr char kVfsName[] = "zelvora-wal-batch";

sqlite3_vfs* g_real_vfs = nullptr;

// Syncs a write-ahead log in the background while SQLite keeps appending to it, so that the sync the
// checkpoint makes (and the one after each restart of the log) finds little left to write. The device
// flush costs time in proportion to the data written since the last one; done here it is no longer on
// the writer's path. Only ever adds durability: SQLite's own syncs are unchanged. Uses a descriptor of its
// own (a write-ahead log carries no locks, so closing it drops none).
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~BackgroundSync() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(fd_);
  }
  void Written() {
    {
      std::lock_guard lock(mutex_);
      if (pending_) return;
      pending_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
      lock.unlock();
      (void)::fdatasync(fd_);  // a failure is SQLite's to see at its own sync
      std::this_thread::sleep_for(kPause);
      lock.lock();
    }
  }

  // Between two syncs: bounds them to a few hundred a second while the log is being written.
  static constexpr std::chrono::milliseconds kPause{2};
  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Nothing when the log cannot be opened a second time or no thread can start: SQLite's own syncs suffice.
BackgroundSync* StartBackgroundSync(const char* wal_name) {
  const int fd = ::open(wal_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  try {
    return new BackgroundSync(fd);
  } catch (const std::exception&) {  // no memory, or no thread
    ::close(fd);
    return nullptr;
  }
}

struct BatchedFile {
  sqlite3_file base;  // first: SQLite sees this struct as a sqlite3_file
  sqlite3_file* real = nullptr;
  bool is_wal = false;
  std::string* batch = nullptr;  // appends not yet written; owned, only for write-ahead logs
  sqlite3_int64 batch_offset = 0;
  bool commit_frame_next = false;             // the last append was a commit frame's header: its page follows
  BackgroundSync* background_sync = nullptr;  // owned, only for write-ahead logs
};

BatchedFile* Of(sqlite3_file* file) {
  return reinterpret_cast<BatchedFile*>(file);
}
const sqlite3_io_methods& Real(BatchedFile* file) {
  return *file->real->pMethods;
}

int Flush(BatchedFile* file) {
  if (!file->batch || file->batch->empty()) return SQLITE_OK;
  const int written = Real(file).xWrite(file->real, file->batch->data(),
                                        static_cast<int>(file->batch->size()), file->batch_offset);
  file->batch->clear();
  file->commit_frame_next = false;
  if (written == SQLITE_OK && file->background_sync) file->background_sync->Written();
  return written;
}

// A write-ahead log frame header whose "database size after commit" field is set.
bool IsCommitFrameHeader(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeaderBytes || offset < kWalHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int Close(sqlite3_file* file) {
  BatchedFile* self = Of(file);
  const int flushed = Flush(self);
  const int closed = Real(self).xClose(self->real);
  delete self->batch;
  self->batch = nullptr;
  delete self->background_sync;
  self->background_sync = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  return Real(self).xRead(self->real, data, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  BatchedFile* self = Of(file);
  if (!self->batch) return Real(self).xWrite(self->real, data, amount, offset);
  const bool appends =
      self->batch->empty() || offset == self->batch_offset + static_cast<sqlite3_int64>(self->batch->size());
  if (!appends || self->batch->size() + static_cast<std::size_t>(amount) > kMaxBatchBytes) {
    if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  }
  if (self->batch->empty()) self->batch_offset = offset;
  try {
    self->batch->append(static_cast<const char*>(data), static_cast<std::size_t>(amount));
  } catch (const std::bad_alloc&) {
    self->batch->clear();
    return SQLITE_IOERR_NOMEM;
  }
  if (self->commit_frame_next) return Flush(self);  // the commit frame's page: the transaction is whole
  if (IsCommitFrameHeader(data, amount, offset)) {
    // Written at once too: at a commit SQLite may rewrite frame headers alone (their checksums, after a
    // frame was overwritten in place), and no page follows the last of them.
    const int flushed = Flush(self);
    self->commit_frame_next = true;
    return flushed;
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  return Real(self).xTruncate(self->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  return Real(self).xSync(self->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  return Real(self).xFileSize(self->real, size);
}

int Lock(sqlite3_file* file, int level) {
  return Real(Of(file)).xLock(Of(file)->real, level);
}
int Unlock(sqlite3_file* file, int level) {
  return Real(Of(file)).xUnlock(Of(file)->real, level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(Of(file)).xCheckReservedLock(Of(file)->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  if (op == SQLITE_FCNTL_VFSNAME) {
    // Name the layers the way SQLite's own shims do ("outer/inner").
    const int result = Real(self).xFileControl(self->real, op, arg);
    if (result == SQLITE_OK) {
      char* inner = *static_cast<char**>(arg);
      *static_cast<char**>(arg) = sqlite3_mprintf("%s/%z", kVfsName, inner);
    }
    return result;
  }
  return Real(self).xFileControl(self->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  return Real(Of(file)).xSectorSize(Of(file)->real);
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(Of(file)).xDeviceCharacteristics(Of(file)->real);
}

int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Real(Of(file)).xShmMap(Of(file)->real, page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(Of(file)).xShmLock(Of(file)->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  Real(Of(file)).xShmBarrier(Of(file)->real);
}
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Real(Of(file)).xShmUnmap(Of(file)->real, delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  BatchedFile* self = Of(file);
  if (const int flushed = Flush(self); flushed != SQLITE_OK) return flushed;
  return Real(self).xFetch(self->real, offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Real(Of(file)).xUnfetch(Of(file)->real, offset, page);
}

// One table per method version the default file system offers (the unix one offers version 3), so
// SQLite never calls a method the wrapped file lacks.
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = Close;
  methods.xRead = Read;
  methods.xWrite = Write;
  methods.xTruncate = Truncate;
  methods.xSync = Sync;
  methods.xFileSize = FileSize;
  methods.xLock = Lock;
  methods.xUnlock = Unlock;
  methods.xCheckReservedLock = CheckReservedLock;
  methods.xFileControl = FileControl;
  methods.xSectorSize = SectorSize;
  methods.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = ShmMap;
    methods.xShmLock = ShmLock;
    methods.xShmBarrier = ShmBarrier;
    methods.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = Fetch;
    methods.xUnfetch = Unfetch;
  }
  return methods;
}
const sqlite3_io_methods kMethods[3] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  BatchedFile* self = Of(file);
  self->base.pMethods = nullptr;  // nothing to close unless the open succeeds
  self->real = reinterpret_cast<sqlite3_file*>(self + 1);
  self->batch = nullptr;
  self->background_sync = nullptr;
  self->batch_offset = 0;
  self->commit_frame_next = false;
  self->is_wal = (flags & SQLITE_OPEN_WAL) != 0;
  const int opened = g_real_vfs->xOpen(g_real_vfs, name, self->real, flags, out_flags);
  if (opened != SQLITE_OK || !self->real->pMethods) return opened;
  if (self->is_wal) {
    self->batch = new (std::nothrow) std::string();
    if (!self->batch) {
      self->real->pMethods->xClose(self->real);
      return SQLITE_NOMEM;
    }
    self->background_sync = StartBackgroundSync(name);
  }
  const int version = self->real->pMethods->iVersion;
  self->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  return SQLITE_OK;
}

// The file system object: Open is ours, every other method is the default one's, called with the default
// object (methods may read their own object's data).
sqlite3_vfs MakeVfs(sqlite3_vfs* real) {
  sqlite3_vfs vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(BatchedFile)) + real->szOsFile;
  vfs.zName = kVfsName;
  vfs.pNext = nullptr;
  vfs.pAppData = nullptr;
  vfs.xOpen = Open;
  vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
    return g_real_vfs->xDelete(g_real_vfs, name, sync);
  };
  vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real_vfs->xAccess(g_real_vfs, name, flags, out);
  };
  vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
    return g_real_vfs->xFullPathname(g_real_vfs, name, size, out);
  };
  if (real->xDlOpen && real->xDlError && real->xDlSym && real->xDlClose) {
    vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return g_real_vfs->xDlOpen(g_real_vfs, name); };
    vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { g_real_vfs->xDlError(g_real_vfs, size, out); };
    vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
      return g_real_vfs->xDlSym(g_real_vfs, handle, symbol);
    };
    vfs.xDlClose = [](sqlite3_vfs*, void* handle) { g_real_vfs->xDlClose(g_real_vfs, handle); };
  }
  vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
    return g_real_vfs->xRandomness(g_real_vfs, size, out);
  };
  vfs.xSleep = [](sqlite3_vfs*, int micros) { return g_real_vfs->xSleep(g_real_vfs, micros); };
  vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return g_real_vfs->xCurrentTime(g_real_vfs, out); };
  vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
    return g_real_vfs->xGetLastError(g_real_vfs, size, out);
  };
  if (real->iVersion >= 2 && real->xCurrentTimeInt64) {
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
      return g_real_vfs->xCurrentTimeInt64(g_real_vfs, out);
    };
  }
  // Replacing system calls is for SQLite's own tests: not offered through this layer.
  if (vfs.iVersion >= 3) {
    vfs.xSetSystemCall = nullptr;
    vfs.xGetSystemCall = nullptr;
    vfs.xNextSystemCall = nullptr;
  }
  return vfs;
}

}  // namespace

void InstallWalBatching() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real_vfs = sqlite3_vfs_find(nullptr);
    if (!g_real_vfs) return;
    static sqlite3_vfs vfs = MakeVfs(g_real_vfs);
    sqlite3_vfs_register(&vfs, 1);
  });
}

}  // namespace zelvora::orm::detail
