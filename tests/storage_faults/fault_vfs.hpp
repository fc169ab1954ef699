// tests/storage_faults/fault_vfs.hpp: a file layer under SQLite that fails or crashes at the Nth write,
// sync or truncate, the way SQLite's own test suite injects I/O errors and crashes.
//
// It is registered as SQLite's default file system over the one that was the default (the unix one), so
// every layer the program puts between SQLite and the disk sits above it and meets the faults as it
// would meet a full or failing disk. Counting covers every file SQLite opens (database and its log).
//
// A failed write with SQLITE_FULL first writes half of its bytes, as a disk filling up in the middle of a
// write does (the unix layer reports such a short write as SQLITE_FULL); SQLITE_IOERR writes nothing. A
// crash ends the process with _exit before the operation reaches the file: everything written before it
// is in the operating system, as after a kill -9.
//
// Thread: Install on the test's main thread before the first database opens; Arm/Disarm/Counts from any
// thread (the counters are atomics; SQLite calls the layer from the thread that runs the statement).
#pragma once

#include <cstdint>

namespace zelvora::testing::faults {

enum class Operation { kWrite, kSync, kTruncate };

enum class Outcome {
  kFail,   // the operation returns `error` (SQLITE_FULL, SQLITE_IOERR_...)
  kCrash,  // the process ends (_exit(kCrashExitStatus)) instead of doing it
};

enum class Persistence {
  kOnce,         // only the Nth operation fails; the next ones succeed (a transient error)
  kUntilDisarm,  // the Nth and every later one fail until Disarm (a full disk until space is freed)
};

struct Plan {
  Operation operation = Operation::kWrite;
  std::int64_t nth = 1;  // counted from Arm, 1-based
  Outcome outcome = Outcome::kFail;
  int error = 0;  // SQLite result code for kFail
  Persistence persistence = Persistence::kOnce;
};

inline constexpr int kCrashExitStatus = 77;

// Registers the layer as the default file system (idempotent).
void Install();

// Starts counting from zero and injects `plan` when its operation's count reaches plan.nth.
void Arm(const Plan& plan);
// Counting goes on, nothing more is injected.
void Disarm();

// While on, files are opened read-only, as the unix layer opens a file whose permissions or mount refuse
// writes (SQLite then answers every write with SQLITE_READONLY).
void OpenReadOnly(bool on);

struct Counts {
  std::int64_t writes = 0;
  std::int64_t syncs = 0;
  std::int64_t truncates = 0;
  std::int64_t injected = 0;  // operations that were failed since Arm
};
// The operations seen since the last Arm.
Counts CountsSinceArm();

}  // namespace zelvora::testing::faults
