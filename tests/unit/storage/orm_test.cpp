// tests/unit/storage/orm_test.cpp: the query surface over both dialects, and the naming rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "helper/random.hpp"
#include "model/recipient.hpp"
#include "modules/orm/orm.hpp"
#include "support/db_fixture.hpp"

namespace zelvora::testing {
namespace {

class OrmRecords : public DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped()) return;
    LoadConfig();
    OpenAndMigrate();
  }
};

TEST_P(OrmRecords, InsertAppliesColumnDefaultsAndTimestampsAndRoundTripsValues) {
  const orm::Time send_after = orm::ParseDbTime("2024-05-01 06:04:05").value();
  auto first = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("628123@s.whatsapp.net")},
                                                     {"content", orm::Text("hello")},
                                                     {"send_after", send_after},
                                                     {"send_after_unix", orm::Int(1714543445)}});
  ASSERT_TRUE(first.ok()) << first.error().text;
  auto second = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("x")}});
  ASSERT_TRUE(second.ok());
  EXPECT_GT(*second, *first);

  auto row = orm::FindById(model::kMessageDelivery, *first).value();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->TextOf("jid"), "628123@s.whatsapp.net");
  EXPECT_EQ(row->TextOf("delivery_status"), "pending");
  EXPECT_EQ(row->TextOf("message_type"), "text");
  EXPECT_EQ(row->IntOf("priority"), 50);
  EXPECT_EQ(row->TextOf("commit_tag"), "");
  EXPECT_EQ(row->TimeOf("send_after"), send_after);
  EXPECT_EQ(orm::ToRfc3339(*row->TimeOf("send_after")), "2024-05-01T06:04:05Z");
  EXPECT_EQ(row->IntOf("send_after_unix"), 1714543445);
  EXPECT_TRUE(row->IsNull("delivered_at"));
  const auto created = row->TimeOf("created_at");
  ASSERT_TRUE(created.has_value());
  EXPECT_LE(std::chrono::abs(*created - orm::Now()), std::chrono::minutes(5));
}

TEST_P(OrmRecords, UpdateCountAndDeleteActOnlyOnTheirRow) {
  const auto a = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("a")}}).value();
  const auto b = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("b")}}).value();
  EXPECT_EQ(orm::UpdateById(model::kMessageDelivery, a, {{"delivery_status", orm::Text("sent")}}).value(), 1);
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text("sent")}}).value(), 1);
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), 2);
  EXPECT_EQ(orm::FindById(model::kMessageDelivery, b).value()->TextOf("delivery_status"), "pending");
  EXPECT_EQ(orm::DeleteById(model::kMessageDelivery, a).value(), 1);
  EXPECT_EQ(orm::DeleteById(model::kMessageDelivery, a).value(), 0);
  EXPECT_FALSE(orm::FindById(model::kMessageDelivery, a).value().has_value());
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), 1);
}

// Texts that would change a statement if they were ever spliced into SQL are stored and found verbatim.
TEST_P(OrmRecords, HostileTextsAreStoredVerbatimAndMatchOnlyThemselves) {
  const std::vector<std::string> hostile = {"x' OR '1'='1",         "a\"b`c",      "?",         ":p1",
                                            "'); DROP TABLE t; --", "back\\slash", "ünïcödé ✓", ""};
  for (const auto& text : hostile) {
    ASSERT_TRUE(orm::Insert(model::kLog, {{"message", text}, {"location", text}}).ok()) << text;
  }
  for (const auto& text : hostile) {
    auto rows = orm::FindWhere(model::kLog, {{"message", text}}).value();
    ASSERT_EQ(rows.size(), 1u) << text;
    EXPECT_EQ(rows[0].TextOf("location"), text);
    EXPECT_EQ(orm::QueryInt("SELECT COUNT(*) FROM " + orm::QuoteName(orm::TableName(model::kLog)) +
                                " WHERE message = ? AND location = ?",
                            {text, text})
                  .value(),
              1);
  }
}

TEST_P(OrmRecords, UnknownColumnNamesAreRefusedBeforeAnySql) {
  const orm::Values bad = {{"jid = jid; --", orm::Text("x")}};
  EXPECT_EQ(orm::Insert(model::kMessageDelivery, bad).error().code, "bad_column");
  EXPECT_EQ(orm::Count(model::kMessageDelivery, bad).error().code, "bad_column");
  EXPECT_EQ(orm::FindWhere(model::kMessageDelivery, {}, {.column = "id; DROP"}).error().code, "bad_column");
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), 0);
}

TEST_P(OrmRecords, UniqueKeysRefuseDuplicatesAndUpsertUpdatesTheOneRow) {
  ASSERT_TRUE(orm::Insert(model::kRecipient, {{"jid", orm::Text("62811@s.whatsapp.net")}}).ok());
  EXPECT_FALSE(orm::Insert(model::kRecipient, {{"jid", orm::Text("62811@s.whatsapp.net")}}).ok());
  for (const char* value : {"first", "second"}) {
    ASSERT_TRUE(orm::Upsert(model::kSetting,
                            {{"setting_key", orm::Text("app.name")}, {"setting_value", value}}, "setting_key",
                            {"setting_value"})
                    .ok());
  }
  auto rows = orm::FindWhere(model::kSetting, {{"setting_key", orm::Text("app.name")}}).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("setting_value"), "second");
  EXPECT_EQ(rows[0].TextOf("data_type"), "string");
}

TEST_P(OrmRecords, BatchInsertIsAllOrNothing) {
  std::vector<orm::Values> rows = {{{"setting_key", orm::Text("a")}}, {{"setting_key", orm::Text("a")}}};
  EXPECT_FALSE(orm::InsertBatch(model::kSetting, rows).ok());
  EXPECT_EQ(orm::Count(model::kSetting).value(), 0);
  rows[1] = {{"setting_key", orm::Text("b")}};
  EXPECT_TRUE(orm::InsertBatch(model::kSetting, rows).ok());
  EXPECT_EQ(orm::Count(model::kSetting).value(), 2);
}

TEST_P(OrmRecords, TransactionBulkInsertGivesEachRowItsIdInOrderAndKeepsEveryValue) {
  // The middle row names other columns, so it is written by a statement of its own between the others.
  const orm::Time when{std::chrono::seconds(1'700'000'000)};
  const std::vector<orm::Values> rows = {
      {{"sid", orm::Text("s1")},
       {"jid", orm::Text("quote ' and \" in it")},
       {"send_after_unix", orm::Int(-5)}},
      {{"sid", orm::Text("s2")}, {"jid", orm::Text("")}, {"payload", orm::Value{}}, {"send_after", when}},
      {{"sid", orm::Text("s3")}, {"jid", orm::Text("third")}, {"send_after_unix", orm::Int(7)}},
  };
  std::vector<std::uint64_t> ids;
  ASSERT_TRUE(orm::WithTransaction([&](orm::Transaction& tx) -> helper::Status {
                auto written = tx.InsertRowsWithIds(model::kMessageDelivery, rows, "sid");
                if (!written) return written.error();
                ids = *written;
                return {};
              }).ok());
  ASSERT_EQ(ids.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    auto row = orm::FindFirst(model::kMessageDelivery, {{"id", orm::Int(static_cast<std::int64_t>(ids[i]))}});
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ((*row)->TextOf("sid"), std::get<std::string>(rows[i][0].second));
    EXPECT_EQ((*row)->TextOf("jid"), std::get<std::string>(rows[i][1].second));
  }
  auto middle = orm::FindFirst(model::kMessageDelivery, {{"sid", orm::Text("s2")}}).value().value();
  EXPECT_TRUE(middle.IsNull("payload"));
  EXPECT_EQ(middle.TimeOf("send_after"), when);
  EXPECT_EQ(
      orm::FindFirst(model::kMessageDelivery, {{"sid", orm::Text("s1")}}).value()->IntOf("send_after_unix"),
      -5);
  // A row the table refuses fails the call, and the transaction leaves nothing behind.
  const std::vector<orm::Values> clash = {{{"jid", orm::Text("new@s.whatsapp.net")}},
                                          {{"jid", orm::Text("new@s.whatsapp.net")}}};
  EXPECT_FALSE(orm::WithTransaction([&](orm::Transaction& tx) {
                 return tx.InsertRows(model::kRecipient, clash);
               }).ok());
  EXPECT_EQ(orm::Count(model::kRecipient).value(), 0);
  // The statements these inserts keep prepared (one left failed) do not outlive the connection: the
  // file reopens, held alone again, and the same inserts run on the new connection.
  orm::Close();
  OpenAndMigrate();
  if (GetParam() == Backend::kSqlite) {
    EXPECT_TRUE(orm::HeldExclusively());
  }
  EXPECT_TRUE(orm::WithTransaction([&](orm::Transaction& tx) {
                return tx.InsertRows(model::kRecipient, {clash[0]});
              }).ok());
  EXPECT_EQ(orm::Count(model::kRecipient).value(), 1);
}

TEST_P(OrmRecords, ConcurrentWritersFromManyThreadsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kRowsEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRowsEach; ++i) (void)orm::Insert(model::kLog, {{"message", orm::Text("m")}});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(orm::Count(model::kLog).value(), kThreads * kRowsEach);
}

TEST_P(OrmRecords, RandomKeyedInsertsCommittedAndRolledBackLeaveAnIntactFile) {
  // Random identifiers split index pages all over the tree, which makes SQLite swap page numbers inside
  // its page cache (what the SQLite page cache wrapper renames); a rollback then drops every page the
  // failed transaction touched. Both must leave exactly the committed rows and a sound file.
  const auto rows_with_random_sids = [](std::size_t count) {
    std::vector<orm::Values> rows;
    for (std::size_t i = 0; i < count; ++i) {
      rows.push_back({{"sid", orm::Text(helper::UUIDv4())}, {"content", orm::Text(std::string(200, 'x'))}});
    }
    return rows;
  };
  constexpr std::size_t kCommitted = 3000;
  for (std::size_t batch = 0; batch < 3; ++batch) {
    ASSERT_TRUE(orm::WithTransaction([&](orm::Transaction& tx) -> helper::Status {
                  auto written =
                      tx.InsertRowsWithIds(model::kMessageDelivery, rows_with_random_sids(1000), "sid");
                  if (!written) return written.error();
                  return {};
                }).ok());
  }
  const auto failed = orm::WithTransaction([&](orm::Transaction& tx) -> helper::Status {
    auto written = tx.InsertRowsWithIds(model::kMessageDelivery, rows_with_random_sids(2000), "sid");
    if (!written) return written.error();
    return helper::MakeError("test", "roll back");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(orm::Count(model::kMessageDelivery).value(), static_cast<std::int64_t>(kCommitted));
  if (GetParam() == Backend::kSqlite) {
    auto check = orm::Query("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok());
    ASSERT_EQ(check->size(), 1u);
    EXPECT_EQ(check->front().TextOf("integrity_check"), "ok");
  }
}

TEST_P(OrmRecords, AConnectionTheServerClosedIsReopenedOnItsNextUse) {
  if (GetParam() != Backend::kMysql) GTEST_SKIP() << "SQLite connections are never closed by a server";
  // What the server's wait_timeout does to an idle connection overnight.
  EXPECT_FALSE(orm::Exec("KILL CONNECTION_ID()").ok());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(orm::Count(model::kLog).ok()) << i;
}

INSTANTIATE_TEST_SUITE_P(Backends, OrmRecords, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

// ---- naming rules (no database) ----

struct PrefixCase {
  const char* database_prefix;
  bool beta;
  const char* delivery_table;
  const char* webhook_table;
};

class TableNames : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(TableNames, FollowTheTwoPrefixRules) {
  const auto& c = GetParam();
  EXPECT_EQ(model::TableName(model::kMessageDelivery, c.database_prefix, c.beta), c.delivery_table);
  EXPECT_EQ(model::TableName(model::kWebhook, c.database_prefix, c.beta), c.webhook_table);
  EXPECT_EQ(model::TableName(model::kMasterDevice, c.database_prefix, c.beta), "master_devices");
}

INSTANTIATE_TEST_SUITE_P(Cases, TableNames,
                         ::testing::Values(PrefixCase{"", false, "zlv_message_deliveries",
                                                      "zelvora_webhooks"},
                                           PrefixCase{"", true, "zlv_message_deliveries", "mst_webhooks"},
                                           PrefixCase{"ab", false, "zlv_message_deliveries", "abwebhooks"},
                                           PrefixCase{"ab_", false, "ab_message_deliveries", "ab_webhooks"},
                                           PrefixCase{"ab_", true, "ab_message_deliveries", "mst_webhooks"}));

TEST_P(OrmRecords, RecipientSetDefaultFillsTheCountersAndPayload) {
  orm::Values recipient = {{"jid", orm::Text("62811@s.whatsapp.net")}, {"on_whatsapp", orm::Int(0)}};
  model::SetDefault(recipient);
  const auto id = orm::Insert(model::kRecipient, recipient).value();
  const auto row = orm::FindById(model::kRecipient, id).value().value();
  EXPECT_EQ(row.TextOf("jid"), "62811@s.whatsapp.net");
  EXPECT_EQ(row.TextOf("recipient_type"), "individual");
  EXPECT_EQ(row.IntOf("on_whatsapp"), 1);
  EXPECT_EQ(row.IntOf("total_error"), 0);
  EXPECT_EQ(row.TextOf("payload"), R"({"version":1,"data":null})");
}

TEST(RecipientType, GroupOnlyWhenTheJidNamesTheGroupServer) {
  EXPECT_EQ(model::FindType("1203630@g.us"), "group");
  EXPECT_EQ(model::FindType("62811@s.whatsapp.net"), "individual");
  EXPECT_EQ(model::FindType(""), "individual");
}

}  // namespace
}  // namespace zelvora::testing
