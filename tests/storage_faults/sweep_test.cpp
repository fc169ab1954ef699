// tests/storage_faults/sweep_test.cpp: the fault sweep over our database layer (trial.hpp says what one
// trial does and requires).
//
// For each kind of fault, a trial without faults counts the operations of the workload, then one trial
// per N puts the fault at the Nth operation. The short sweep (CI) takes every Nth up to a bounded number
// of trials per kind; ZELVORA_FAULT_SWEEP=long (bench/storage_faults.sh) takes every N of a longer
// workload. A failing N is printed with what failed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "storage_faults/fault_vfs.hpp"
#include "storage_faults/trial.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing::faults {
namespace {

struct SweepCase {
  const char* name;
  Operation operation;
  Outcome outcome;
  int error;
  Persistence persistence;
};

struct SweepSize {
  Workload workload;
  std::int64_t max_trials;  // per kind of fault
};

SweepSize Size() {
  const char* mode = std::getenv("ZELVORA_FAULT_SWEEP");
  SweepSize size{{.steps = 12}, 12};
  if (mode && std::string(mode) == "long") size = {{.steps = 60}, 1'000'000};
  if (const char* steps = std::getenv("ZELVORA_FAULT_STEPS")) size.workload.steps = std::atoi(steps);
  return size;
}

std::int64_t Operations(const Counts& counts, Operation operation) {
  switch (operation) {
    case Operation::kWrite:
      return counts.writes;
    case Operation::kSync:
      return counts.syncs;
    case Operation::kTruncate:
      return counts.truncates;
  }
  return 0;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  static void SetUpTestSuite() {
    // Registering a file system starts SQLite, so the orm's library-wide settings (thread mode,
    // allocation statistics) are refused in this executable; neither touches a file. The thread mode is
    // set as the program sets it.
    (void)sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    Install();  // before the first database opens: every layer of the program sits above it
    template_dir_ = new TempDir();
    template_ = PrepareTemplate(template_dir_->path() / "template");
  }
  static void TearDownTestSuite() {
    delete template_dir_;
    template_dir_ = nullptr;
  }
  static inline TempDir* template_dir_ = nullptr;
  static inline Template template_;
  TempDir dir_;
};

TEST_P(FaultSweep, EveryTrialLeavesAnIntactFileWithEveryReportedCommit) {
  const SweepCase& sweep = GetParam();
  const SweepSize size = Size();
  const TrialResult baseline = RunTrial(template_, dir_.path() / "baseline", size.workload, std::nullopt);
  ASSERT_TRUE(baseline.failures.empty()) << "without faults: " << baseline.failures.front();
  const std::int64_t total = Operations(baseline.counts, sweep.operation);
  ASSERT_GT(total, 0) << "the workload makes no such operation";
  const std::int64_t stride = std::max<std::int64_t>(1, (total + size.max_trials - 1) / size.max_trials);
  int trials = 0;
  int failed = 0;
  for (std::int64_t n = 1; n <= total; n += stride) {
    const Plan plan{sweep.operation, n, sweep.outcome, sweep.error, sweep.persistence};
    const TrialResult result = RunTrial(template_, dir_.path() / "trial", size.workload, plan);
    ++trials;
    if (result.failures.empty()) continue;
    ++failed;
    std::string text;
    for (const auto& failure : result.failures) text += "\n    " + failure;
    ADD_FAILURE() << sweep.name << " at operation " << n << " of " << total << ":" << text;
  }
  std::printf("%s: %d trials over %lld operations, %d failed\n", sweep.name, trials,
              static_cast<long long>(total), failed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultSweep,
    ::testing::Values(
        SweepCase{"write_full_until_space", Operation::kWrite, Outcome::kFail, SQLITE_FULL,
                  Persistence::kUntilDisarm},
        SweepCase{"write_full_once", Operation::kWrite, Outcome::kFail, SQLITE_FULL, Persistence::kOnce},
        SweepCase{"write_ioerr_once", Operation::kWrite, Outcome::kFail, SQLITE_IOERR_WRITE,
                  Persistence::kOnce},
        SweepCase{"sync_ioerr_once", Operation::kSync, Outcome::kFail, SQLITE_IOERR_FSYNC,
                  Persistence::kOnce},
        SweepCase{"sync_ioerr_until_fixed", Operation::kSync, Outcome::kFail, SQLITE_IOERR_FSYNC,
                  Persistence::kUntilDisarm},
        SweepCase{"truncate_ioerr_once", Operation::kTruncate, Outcome::kFail, SQLITE_IOERR_TRUNCATE,
                  Persistence::kOnce},
        SweepCase{"crash_at_write", Operation::kWrite, Outcome::kCrash, 0, Persistence::kOnce},
        SweepCase{"crash_at_sync", Operation::kSync, Outcome::kCrash, 0, Persistence::kOnce},
        SweepCase{"crash_at_truncate", Operation::kTruncate, Outcome::kCrash, 0, Persistence::kOnce}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::testing::faults
