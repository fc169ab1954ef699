// tests/storage_faults/trial.hpp: one fault trial, and what makes it pass.
//
// A trial runs in a forked child, so a crash point can end it like a kill -9 and every trial starts from
// a process that never opened the database. The child opens a copy of a prepared database through the
// orm exactly as the program does, arms the fault, runs the workload (intake commits through the group
// writer, delivery updates through the engine's conditional writes, settings writes through the store,
// checkpoints), disarms, and then writes once more of each kind (the disk has space again) and closes.
// Whatever the program reported as done goes down a pipe as it happens, so the parent knows it even when
// the child dies.
//
// The parent then opens the file through the orm, as the next start would, and requires:
// 1. PRAGMA integrity_check says "ok";
// 2. every intake commit reported done is there with its sid and its metadata rows, every delivery update
//    reported done reads "sent" with its token;
// 3. every setting row of the prepared database is still there; a written key holds one of the values
//    written to it (or its first one), and after a clean end exactly the value of the last write;
// 4. the schema upkeep and the settings load of a start succeed on it;
// 5. after a clean end (no crash), the writes after Disarm succeeded: the program recovers by itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage_faults/fault_vfs.hpp"

namespace zelvora::testing::faults {

struct Workload {
  int steps = 12;  // each: an intake commit, and by turns a delivery update, a settings write, a checkpoint
  int cache_pages = 40;  // SQLite's page cache during the workload
};

// The prepared database (schema and default settings) that every trial starts from a copy of.
struct Template {
  std::filesystem::path folder;  // holds zelvora.db
};
// Creates it in `folder` (slow: the default settings hash a generated password).
Template PrepareTemplate(const std::filesystem::path& folder);

struct TrialResult {
  bool crashed = false;               // the child ended at the crash point
  faults::Counts counts;              // operations the child's workload made while armed (clean ends only)
  std::vector<std::string> failures;  // empty: the trial passed
};

// Runs one trial in `folder` (emptied first); nullopt plan: no fault (counts the operations).
TrialResult RunTrial(const Template& from, const std::filesystem::path& folder, const Workload& workload,
                     const std::optional<Plan>& plan);

}  // namespace zelvora::testing::faults
