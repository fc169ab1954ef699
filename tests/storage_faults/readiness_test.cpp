// tests/storage_faults/readiness_test.cpp: readiness follows the database's writes: a full or failing disk
// and a read-only file make it "not ready" from the first refused write, with the reason, and a disk with
// space again makes it ready by itself (the refresher's probe write), with nothing else writing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/ops/ops.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "storage_faults/fault_vfs.hpp"
#include "support/config_yaml.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing::faults {
namespace {

using appserver::ops::AccountCheck;
using appserver::ops::CurrentReadiness;

class DatabaseThatRefusesWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    Install();
    const std::string config = dir_.File("config.yaml");
    testsupport::WriteFileText(config,
                               testsupport::DottedKeysToYaml({{"database.connection", "sqlite"},
                                                              {"database.file_path", dir_.File("z.db")},
                                                              {"database.prefix", "zlv_"}}));
    appconfig::LoadForTest(config);
    appsetting::ResetForTest();
    orm::ResetWriteHealthForTest();
    appserver::ops::ResetForTest();
    ASSERT_TRUE(orm::Open());
    ASSERT_TRUE(orm::MigrateSchema());
    appsetting::Set("sender.pause", "0");
    appserver::ops::Refresh();
    ASSERT_TRUE(CurrentReadiness(AccountCheck::kNotChecked).ready);
  }
  void TearDown() override {
    Disarm();
    OpenReadOnly(false);
    orm::Close();
    orm::ResetWriteHealthForTest();
  }
  TempDir dir_;
};

struct RefusalCase {
  const char* name;
  int error;
  const char* reason;
};
class FailingDisk : public DatabaseThatRefusesWrites, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FailingDisk, NotReadyFromTheFirstRefusedWriteAndReadyAgainByItself) {
  Arm({.operation = Operation::kWrite,
       .nth = 1,
       .error = GetParam().error,
       .persistence = Persistence::kUntilDisarm});
  appsetting::Set("sender.pause", "1");  // a settings write, as the dashboard makes
  auto r = CurrentReadiness(AccountCheck::kNotChecked);
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(r.database);
  EXPECT_EQ(r.reason.rfind("database refuses writes: ", 0), 0u) << r.reason;
  EXPECT_NE(r.reason.find(GetParam().reason), std::string::npos) << r.reason;

  appserver::ops::Refresh();  // the probe write fails too: still not ready
  EXPECT_FALSE(CurrentReadiness(AccountCheck::kNotChecked).ready);

  Disarm();  // space again
  appserver::ops::Refresh();
  r = CurrentReadiness(AccountCheck::kNotChecked);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.reason, "");
}

INSTANTIATE_TEST_SUITE_P(Disks, FailingDisk,
                         ::testing::Values(RefusalCase{"Full", SQLITE_FULL, "database or disk is full"},
                                           RefusalCase{"IoError", SQLITE_IOERR_WRITE, "disk I/O error"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseThatRefusesWrites, ConstraintFailuresSayNothingAboutTheDatabase) {
  auto duplicate = orm::Exec(
      "INSERT INTO zlv_settings (id, setting_key, setting_value) SELECT id, setting_key, "
      "setting_value FROM zlv_settings LIMIT 1");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(CurrentReadiness(AccountCheck::kNotChecked).ready);
}

TEST_F(DatabaseThatRefusesWrites, ReadOnlyFileIsNotReady) {
  orm::Close();
  OpenReadOnly(true);
  ASSERT_TRUE(orm::Open());
  appsetting::Set("sender.pause", "1");
  const auto r = CurrentReadiness(AccountCheck::kNotChecked);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(r.reason.rfind("database refuses writes: ", 0), 0u) << r.reason;
  EXPECT_NE(r.reason.find("attempt to write a readonly database"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace zelvora::testing::faults
