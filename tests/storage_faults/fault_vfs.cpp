// tests/storage_faults/fault_vfs.cpp: see fault_vfs.hpp.
#include "storage_faults/fault_vfs.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zelvora::testing::faults {
namespace {

constexpr char kVfsName[] = "zelvora-test-faults";

sqlite3_vfs* g_real = nullptr;

// The plan in force; written by Arm/Disarm, read by the file methods (any thread).
std::atomic<bool> g_armed{false};
std::atomic<int> g_operation{0};
std::atomic<std::int64_t> g_nth{0};
std::atomic<int> g_outcome{0};
std::atomic<int> g_error{0};
std::atomic<int> g_persistence{0};

std::atomic<bool> g_read_only{false};

std::atomic<std::int64_t> g_writes{0};
std::atomic<std::int64_t> g_syncs{0};
std::atomic<std::int64_t> g_truncates{0};
std::atomic<std::int64_t> g_injected{0};

// SQLITE_OK to go ahead; otherwise the error to return (a crash does not return).
int Inject(Operation operation, std::atomic<std::int64_t>& counter) {
  const std::int64_t n = counter.fetch_add(1) + 1;
  if (!g_armed.load() || g_operation.load() != static_cast<int>(operation)) return SQLITE_OK;
  const std::int64_t nth = g_nth.load();
  const bool hit =
      n == nth || (n > nth && g_persistence.load() == static_cast<int>(Persistence::kUntilDisarm));
  if (!hit) return SQLITE_OK;
  if (g_outcome.load() == static_cast<int>(Outcome::kCrash)) ::_exit(kCrashExitStatus);
  g_injected.fetch_add(1);
  return g_error.load();
}

struct FaultFile {
  sqlite3_file base;  // first: SQLite sees this struct as a sqlite3_file
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) {
  return reinterpret_cast<FaultFile*>(file)->real;
}
const sqlite3_io_methods& RealMethods(sqlite3_file* file) {
  return *Real(file)->pMethods;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  const int injected = Inject(Operation::kWrite, g_writes);
  if (injected == SQLITE_OK) return RealMethods(file).xWrite(Real(file), data, amount, offset);
  if ((injected & 0xff) == SQLITE_FULL && amount > 1) {
    // The disk filled up half-way through this write.
    (void)RealMethods(file).xWrite(Real(file), data, amount / 2, offset);
  }
  return injected;
}

int Sync(sqlite3_file* file, int flags) {
  const int injected = Inject(Operation::kSync, g_syncs);
  return injected == SQLITE_OK ? RealMethods(file).xSync(Real(file), flags) : injected;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  const int injected = Inject(Operation::kTruncate, g_truncates);
  return injected == SQLITE_OK ? RealMethods(file).xTruncate(Real(file), size) : injected;
}

int Close(sqlite3_file* file) {
  return RealMethods(file).xClose(Real(file));
}
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return RealMethods(file).xRead(Real(file), data, amount, offset);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealMethods(file).xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
  return RealMethods(file).xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  return RealMethods(file).xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealMethods(file).xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return RealMethods(file).xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
  return RealMethods(file).xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return RealMethods(file).xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return RealMethods(file).xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealMethods(file).xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  RealMethods(file).xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return RealMethods(file).xShmUnmap(Real(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealMethods(file).xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return RealMethods(file).xUnfetch(Real(file), offset, page);
}

// One table per method version, so SQLite never calls a method the wrapped file lacks.
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}
const sqlite3_io_methods kMethods[3] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* self = reinterpret_cast<FaultFile*>(file);
  if (g_read_only.load() && (flags & SQLITE_OPEN_MAIN_DB)) {
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  self->base.pMethods = nullptr;  // nothing to close unless the open succeeds
  self->real = reinterpret_cast<sqlite3_file*>(self + 1);
  const int opened = g_real->xOpen(g_real, name, self->real, flags, out_flags);
  if (opened != SQLITE_OK || !self->real->pMethods) return opened;
  const int version = self->real->pMethods->iVersion;
  self->base.pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  return SQLITE_OK;
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = [] {
      sqlite3_vfs v = *g_real;  // every method but xOpen is the real one's, called with its own object
      v.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
      v.zName = kVfsName;
      v.pNext = nullptr;
      v.xOpen = Open;
      v.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
        return g_real->xDelete(g_real, name, sync);
      };
      v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
        return g_real->xAccess(g_real, name, flags, out);
      };
      v.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
        return g_real->xFullPathname(g_real, name, size, out);
      };
      v.xDlOpen = nullptr;
      v.xDlError = nullptr;
      v.xDlSym = nullptr;
      v.xDlClose = nullptr;
      v.xRandomness = [](sqlite3_vfs*, int size, char* out) {
        return g_real->xRandomness(g_real, size, out);
      };
      v.xSleep = [](sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); };
      v.xCurrentTime = [](sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); };
      v.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
        return g_real->xGetLastError(g_real, size, out);
      };
      v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
        return g_real->xCurrentTimeInt64(g_real, out);
      };
      v.xSetSystemCall = nullptr;
      v.xGetSystemCall = nullptr;
      v.xNextSystemCall = nullptr;
      return v;
    }();
    sqlite3_vfs_register(&vfs, 1);
  });
}

void Arm(const Plan& plan) {
  g_armed = false;
  g_writes = 0;
  g_syncs = 0;
  g_truncates = 0;
  g_injected = 0;
  g_operation = static_cast<int>(plan.operation);
  g_nth = plan.nth;
  g_outcome = static_cast<int>(plan.outcome);
  g_error = plan.error;
  g_persistence = static_cast<int>(plan.persistence);
  g_armed = true;
}

void Disarm() {
  g_armed = false;
}

void OpenReadOnly(bool on) {
  g_read_only = on;
}

Counts CountsSinceArm() {
  return {g_writes.load(), g_syncs.load(), g_truncates.load(), g_injected.load()};
}

}  // namespace zelvora::testing::faults
