// Engine commands and scheduled restarts: which setting ends the process with which status, and what is
// acknowledged on the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"

namespace zelvora::wamd::testing {
namespace {

// Runs doRoutineJobs on settings stored beforehand and checks two results: whether it ended the
// process, and with which status, and what it left in the settings. The table feeds one
// parameterised test, which loads the role, stores the settings, runs the pass and compares the
// status and the settings listed in `after`. Two further tests run the same pass on a linked
// account and look at the session files and the tables. An exit arrives as an EngineExit
// exception, which RunRoutineJobs turns into an optional status, so the test process lives on.
struct CommandCase {
  std::string name;
  std::string role;  // configuration key `mode`
  std::map<std::string, std::string> settings;
  // nullopt demands that the pass returns normally; a number demands an exit with that status.
  std::optional<int> exit_status;
  // Only the keys listed here are compared, so an empty map leaves the stored settings unchecked.
  std::map<std::string, std::string> after;  // settings expected afterwards
};

class RoutineJobs : public EngineFixture, public ::testing::WithParamInterface<CommandCase> {};

// Keeps "no exit" apart from "exit with 0": a due restart gives 0, a pass that simply returns
// gives nullopt. An exception of another type is not caught here and fails the test.
std::optional<int> RunRoutineJobs() {
  try {
    doRoutineJobs();
    return std::nullopt;
  } catch (const EngineExit& e) {
    return e.status;
  }
}

TEST_P(RoutineJobs, ActOnCommandSettings) {
  const auto& c = GetParam();
  LoadConfig({{"mode", c.role}});
  for (const auto& [key, value] : c.settings) {
    // The placeholder is replaced at run time, because the strings in the table are fixed: the
    // stored value becomes the current Unix time less 3601 seconds.
    appsetting::Set(key, value == "NOW-3601" ? std::to_string(std::time(nullptr) - 3601) : value);
  }
  EXPECT_EQ(RunRoutineJobs(), c.exit_status);
  for (const auto& [key, value] : c.after) {
    if (value == "NOW") {
      // The clock may move on between the write in the pass and this read, hence the tolerance of
      // 5 seconds.
      EXPECT_NEAR(std::stoll(Setting(key)), std::time(nullptr), 5) << key;
    } else {
      EXPECT_EQ(Setting(key), value) << key;
    }
  }
}

// CloseApp exits and keeps its "1", while CloseServerInSender and SignOut must be set back to "0".
// The name function makes `name` the test's suffix, so names must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Commands, RoutineJobs,
    ::testing::Values(
        CommandCase{"Idle", "sender", {}, std::nullopt, {}},
        CommandCase{"CloseApp", "sender", {{"command.close_app", "1"}}, 1, {{"command.close_app", "1"}}},
        CommandCase{"CloseSenderInSender", "sender", {{"command.close_app_sender", "1"}}, 1, {}},
        // The role does not match the first check, but the command pass still acknowledges and exits.
        CommandCase{"CloseServerInSender",
                    "sender",
                    {{"command.close_app_server", "1"}},
                    1,
                    {{"command.close_app_server", "0"}}},
        CommandCase{"SyncContacts",
                    "sender",
                    {{"command.sender", "sync_contacts"}},
                    std::nullopt,
                    {{"command.sender", ""}}},
        CommandCase{"UnknownTextCommandStays",
                    "sender",
                    {{"command.sender", "dance"}},
                    std::nullopt,
                    {{"command.sender", "dance"}}},
        CommandCase{"SignOut", "sender", {{"command.signout", "1"}}, 1, {{"command.signout", "0"}}},
        CommandCase{"RestartWithoutStoredTimeNeverFires",
                    "sender",
                    {{"autorestart_sender.enabled", "1"},
                     {"autorestart_sender.duration", "60"},
                     {"autorestart_sender.last_restart", "0"}},
                    std::nullopt,
                    {}},
        CommandCase{"RestartAfterItsDuration",
                    "sender",
                    {{"autorestart_sender.enabled", "1"},
                     {"autorestart_sender.duration", "60"},
                     {"autorestart_sender.last_restart", "NOW-3601"}},
                    0,
                    {{"autorestart_sender.last_restart", "NOW"}}},
        CommandCase{"RestartOfTheOtherRoleIsNotOurs",
                    "sender",
                    {{"autorestart_server.enabled", "1"},
                     {"autorestart_server.duration", "60"},
                     {"autorestart_server.last_restart", "NOW-3601"}},
                    std::nullopt,
                    {}}),
    [](const auto& info) { return info.param.name; });

// The ages the operator set: Log rows older than app.log_age_day days go; Inbox rows older than
// app.auto_delete_day days go only with app.auto_delete_inbox on.
TEST_F(EngineFixture, OldLogAndInboxRowsGoByTheOperatorsAges) {
  struct Case {
    const char* name;
    const char* log_age;
    const char* inbox_on;
    std::int64_t logs_left;
    std::int64_t inbox_left;
  };
  const auto now = orm::Now();
  for (const auto& c : std::vector<Case>{{"defaults", "30", "0", 1, 2},
                                         {"inbox removal on", "30", "1", 1, 1},
                                         {"log kept for ever", "0", "1", 2, 1}}) {
    SCOPED_TRACE(c.name);
    for (const auto* table : {&model::kLog, &model::kInbox})
      ASSERT_TRUE(orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(*table))).ok());
    for (const auto age : {std::chrono::hours(24 * 40), std::chrono::hours(1)}) {
      ASSERT_TRUE(
          orm::Insert(model::kLog, {{"message", orm::Text("m")}, {"created_at", orm::Value{now - age}}})
              .ok());
      ASSERT_TRUE(
          orm::Insert(model::kInbox, {{"content", orm::Text("c")}, {"created_at", orm::Value{now - age}}})
              .ok());
    }
    appsetting::Set("app.log_age_day", c.log_age);
    appsetting::Set("app.auto_delete_inbox", c.inbox_on);
    appsetting::Set("app.auto_delete_day", "15");
    PruneOldRows(now);
    EXPECT_EQ(orm::Count(model::kLog).value(), c.logs_left);
    EXPECT_EQ(orm::Count(model::kInbox).value(), c.inbox_left);
  }
}

// Both files must go: the one named by app.session_file, and session.json although the
// configuration points elsewhere.
TEST_F(EngineFixture, SignOutDeletesTheSessionFiles) {
  LinkAccount();
  dir_.Write("extra.session", "x");
  LoadConfig({{"app.session_file", dir_.File("extra.session")}});
  appsetting::Set("command.signout", "1");
  EXPECT_EQ(RunRoutineJobs(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("session.json")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("extra.session")));
}

// The row is inserted first so that the count of 0 proves a wipe. The settings table is emptied as
// well, so the command that asked for the reset is gone with it.
TEST_F(EngineFixture, ResetWipesTheDataTablesAndTheSession) {
  LinkAccount();
  ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"sid", orm::Text("s")},
                                                    {"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                                    {"send_after", orm::Value{orm::Now()}}})
                  .ok());
  appsetting::Set("command.sender", "reset");
  EXPECT_EQ(RunRoutineJobs(), 1);
  EXPECT_EQ(*orm::Count(model::kMessageDelivery), 0);
  EXPECT_EQ(*orm::Count(model::kSetting), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("session.json")));
}

}  // namespace
}  // namespace zelvora::wamd::testing
