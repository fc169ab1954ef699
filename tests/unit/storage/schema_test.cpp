// tests/unit/storage/schema_test.cpp: schema upkeep on a real SQLite file and a real MariaDB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/inbound.hpp"
#include "support/db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> Tables() {
  const char* sql = orm::DBType() == orm::Dialect::kMysql
                        ? "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()"
                        : "SELECT name FROM sqlite_master WHERE type = 'table'";
  return orm::QueryColumn(sql).value();
}

std::vector<std::string> Columns(const std::string& table) {
  const char* sql =
      orm::DBType() == orm::Dialect::kMysql
          ? "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() "
            "AND table_name = ? ORDER BY ordinal_position"
          : "SELECT name FROM pragma_table_info(?)";
  return orm::QueryColumn(sql, {table}).value();
}

std::vector<std::string> Indexes(const std::string& table) {
  const char* sql =
      orm::DBType() == orm::Dialect::kMysql
          ? "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = "
            "DATABASE() AND table_name = ? ORDER BY index_name"
          : "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? ORDER BY name";
  return orm::QueryColumn(sql, {table}).value();
}

// Everything schema upkeep could change, for one prefix: tables, their columns and their indexes.
std::string SchemaSnapshot(const std::string& prefix) {
  std::string out;
  for (const auto& table : Tables()) {
    if (table.rfind(prefix, 0) != 0) continue;
    out += table + ":";
    for (const auto& c : Columns(table)) out += c + ",";
    for (const auto& i : Indexes(table)) out += i + ",";
    out += "\n";
  }
  return out;
}

// How the column is stored on MySQL ("varchar(191)", "longtext"); "" on SQLite, whose TEXT has no width.
std::string StoredType(const std::string& table, const std::string& column) {
  if (orm::DBType() != orm::Dialect::kMysql) return "";
  return orm::QueryColumn(
             "SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() AND "
             "table_name = ? AND column_name = ?",
             {table, column})
      .value()
      .at(0);
}

// The database's plan for `sql`, a line per step: SQLite's EXPLAIN QUERY PLAN details; MySQL's EXPLAIN rows
// as "<access type> key=<index used> <extra>" (access type ALL is a full scan).
std::string PlanOf(const std::string& sql, const std::vector<orm::Value>& params) {
  const bool mysql = orm::DBType() == orm::Dialect::kMysql;
  std::string out;
  const auto rows = orm::Query((mysql ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, params).value();
  for (const auto& row : rows) {
    out += mysql ? row.TextOf("type") + " key=" + row.TextOf("key") + " " + row.TextOf("Extra")
                 : row.TextOf("detail");
    out += "\n";
  }
  return out;
}

// The lookups run per receipt and per reply, edit or deletion target (wamd/receipts.cpp,
// intake/message_target.cpp): each must go through `index` (with `also`, the second index of an OR), never
// through a scan of the table.
void ExpectIndexedLookups(const std::string& deliveries, const std::string& inboxes) {
  const std::string d = orm::QuoteName(deliveries);
  const std::string i = orm::QuoteName(inboxes);
  const auto id = orm::Text("3EB0C0FFEE");
  struct Lookup {
    std::string sql;
    std::vector<orm::Value> params;
    std::string index;
    std::string also;
  };
  const std::vector<Lookup> lookups{
      {"UPDATE " + d + " SET delivered_at = ? WHERE token IN (?, ?) AND delivered_at IS NULL",
       {orm::Now(), id, orm::Text("3EB0BEEF")},
       "idx_" + deliveries + "_token",
       ""},
      {"UPDATE " + d + " SET delivery_status = ? WHERE token IN (?)",
       {orm::Text("error"), id},
       "idx_" + deliveries + "_token",
       ""},
      {"SELECT id, token, jid, delivery_status FROM " + d + " WHERE token IN (?, ?)",
       {id, orm::Text("3EB0BEEF")},
       "idx_" + deliveries + "_token",
       ""},
      {"SELECT id, jid FROM " + d + " WHERE token = ? OR sid = ? ORDER BY id DESC LIMIT 1",
       {id, id},
       "idx_" + deliveries + "_token",
       "idx_" + deliveries + "_sid"},
      {"SELECT jid, payload FROM " + i + " WHERE sid = ? ORDER BY id DESC LIMIT 1",
       {id},
       "idx_" + inboxes + "_sid",
       ""},
  };
  for (const auto& lookup : lookups) {
    const std::string plan = PlanOf(lookup.sql, lookup.params);
    EXPECT_THAT(plan, HasSubstr(lookup.index)) << lookup.sql;
    if (!lookup.also.empty()) {
      EXPECT_THAT(plan, HasSubstr(lookup.also)) << lookup.sql;
    }
    if (orm::DBType() == orm::Dialect::kMysql) {
      EXPECT_THAT(plan, Not(HasSubstr("ALL key="))) << lookup.sql << "\n" << plan;
    } else {
      EXPECT_THAT(plan, Not(HasSubstr("SCAN "))) << lookup.sql << "\n" << plan;
    }
  }
}

class SchemaUpkeep : public DatabaseFixture {};

// The id column of a table created by hand, as an older release created it.
std::string IdColumn() {
  return orm::DBType() == orm::Dialect::kMysql ? "id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY"
                                               : "id INTEGER PRIMARY KEY AUTOINCREMENT";
}

TEST_P(SchemaUpkeep, FreshDatabaseGetsEveryAlwaysTableColumnAndIndexAndSecondStartChangesNothing) {
  LoadConfig();
  OpenAndMigrate();
  const auto tables = Tables();
  for (const model::Table* table : model::AllTables()) {
    const std::string name = orm::TableName(*table);
    if (table->created_when != model::CreatedWhen::kAlways) {
      EXPECT_THAT(tables, Not(Contains(name)));
      continue;
    }
    ASSERT_THAT(tables, Contains(name));
    const auto columns = Columns(name);
    const auto indexes = Indexes(name);
    EXPECT_THAT(columns, Contains("id"));
    EXPECT_THAT(columns, Contains("created_at"));
    for (const auto& column : table->columns) {
      EXPECT_THAT(columns, Contains(std::string(column.name))) << name;
      if (column.index == model::Index::kPlain || column.index == model::Index::kPrefix) {
        EXPECT_THAT(indexes, Contains("idx_" + name + "_" + std::string(column.name)));
      }
    }
  }
  const std::string first = SchemaSnapshot(prefix());
  ASSERT_TRUE(orm::MigrateSchema().ok());
  EXPECT_EQ(SchemaSnapshot(prefix()), first);
}

TEST_P(SchemaUpkeep, SwitchesAddTheThreadAndBetaTablesUnderTheirPrefixes) {
  LoadConfig({{"app.wamd_with_thread", "true"}, {"app.with_autoreply_beta", "true"}});
  OpenAndMigrate();
  const auto tables = Tables();
  EXPECT_THAT(tables, Contains(prefix() + "message_threads"));
  EXPECT_THAT(tables, Contains(prefix() + "auto_replies"));
  for (const char* own :
       {"mst_template_button_v1", "mst_template_v1", "mst_autoreply_action_v1", "mst_webhooks"}) {
    EXPECT_THAT(tables, Contains(own));
    if (orm::DBType() == orm::Dialect::kMysql) (void)orm::Exec(std::string("DROP TABLE ") + own);
  }
}

TEST_P(SchemaUpkeep, OldMediaTableWithoutFileHashGainsItKeepingRowsAndIds) {
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  const std::string media = prefix() + "media";
  // The media table as an older release created it: no file_hash, no owner_id, two rows with gaps in ids.
  const std::string id = IdColumn();
  ASSERT_TRUE(
      orm::Exec("CREATE TABLE " + orm::QuoteName(media) + " (" + id +
                ", sid VARCHAR(64), file_name VARCHAR(191), created_at DATETIME, updated_at DATETIME)")
          .ok());
  ASSERT_TRUE(
      orm::Exec("INSERT INTO " + orm::QuoteName(media) + " (id, sid, file_name) VALUES (?, ?, ?), (?, ?, ?)",
                {orm::Int(5), orm::Text("a"), orm::Text("one.jpg"), orm::Int(9), orm::Text("b"),
                 orm::Text("two.jpg")})
          .ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());

  EXPECT_THAT(Columns(media), Contains("file_hash"));
  EXPECT_THAT(Columns(media), Contains("owner_id"));
  EXPECT_THAT(Indexes(media), Contains("idx_" + media + "_file_hash"));
  auto rows = orm::FindWhere(model::kMedia, {}).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IntOf("id"), 5);
  EXPECT_EQ(rows[0].TextOf("file_name"), "one.jpg");
  EXPECT_EQ(rows[1].IntOf("id"), 9);
  EXPECT_EQ(rows[1].TextOf("sid"), "b");
  EXPECT_TRUE(rows[1].IsNull("file_hash"));
  // New rows continue after the old identifiers.
  EXPECT_GT(orm::Insert(model::kMedia, {{"sid", orm::Text("c")}}).value(), 9u);
}

TEST_P(SchemaUpkeep, OldDeliveryTableWithoutTheSidIndexGainsItKeepingRows) {
  LoadConfig();
  OpenAndMigrate();
  const std::string deliveries = prefix() + "message_deliveries";
  const std::string index = "idx_" + deliveries + "_sid";
  // As an older release left it: the table without an index on sid, holding a row.
  ASSERT_TRUE(orm::Exec("DROP INDEX " + orm::QuoteName(index) +
                        (orm::DBType() == orm::Dialect::kMysql ? " ON " + orm::QuoteName(deliveries) : ""))
                  .ok());
  ASSERT_THAT(Indexes(deliveries), Not(Contains(index)));
  ASSERT_TRUE(
      orm::Insert(model::kMessageDelivery, {{"sid", orm::Text("old-row")}, {"jid", orm::Text("x")}}).ok());

  ASSERT_TRUE(orm::MigrateSchema().ok());

  EXPECT_THAT(Indexes(deliveries), Contains(index));
  const auto rows = orm::FindWhere(model::kMessageDelivery, {{"sid", orm::Text("old-row")}}).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("jid"), "x");
}

TEST_P(SchemaUpkeep, FreshDatabaseServesReceiptsAndTargetsThroughIndexes) {
  LoadConfig();
  OpenAndMigrate();
  const std::string deliveries = prefix() + "message_deliveries";
  // The WhatsApp id stays unlimited on MySQL: the bridge's answer is never refused for its length.
  if (orm::DBType() == orm::Dialect::kMysql) {
    EXPECT_EQ(StoredType(deliveries, "token"), "longtext");
  }
  std::vector<orm::Values> rows;
  for (int n = 0; n < 200; ++n) {
    rows.push_back({{"sid", orm::Text("s-" + std::to_string(n))},
                    {"jid", orm::Text("62811@s.whatsapp.net")},
                    {"token", orm::Text("3EB0" + std::to_string(n))},
                    {"delivery_status", orm::Text("sent")}});
  }
  ASSERT_TRUE(orm::InsertBatch(model::kMessageDelivery, rows).ok());
  ExpectIndexedLookups(deliveries, prefix() + "inboxes");
}

// As a release before the token index left the table: token unlimited (LONGTEXT on MySQL) and not indexed,
// holding a token longer than any index prefix, a pending row without one and an ordinary sent row.
TEST_P(SchemaUpkeep, OldDeliveryTableGainsTheTokenIndexKeepingEveryTokenWhole) {
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  const std::string deliveries = prefix() + "message_deliveries";
  const bool mysql = orm::DBType() == orm::Dialect::kMysql;
  ASSERT_TRUE(orm::Exec("CREATE TABLE " + orm::QuoteName(deliveries) + " (" + IdColumn() +
                        ", sid VARCHAR(36), jid VARCHAR(128), token " + (mysql ? "LONGTEXT" : "TEXT") +
                        ", delivery_status VARCHAR(191) DEFAULT 'pending', read_status TINYINT DEFAULT 0, "
                        "delivered_at DATETIME NULL, read_at DATETIME NULL, created_at DATETIME, updated_at "
                        "DATETIME)")
                  .ok());
  const std::string long_token = "3EB0" + std::string(300, 'A');
  const std::string sibling = "3EB0" + std::string(300, 'A') + "B";  // same first 191 characters
  ASSERT_TRUE(
      orm::Exec("INSERT INTO " + orm::QuoteName(deliveries) +
                    " (id, sid, jid, token, delivery_status) VALUES (4, 'a', 'x', ?, 'sent'), (6, 'b', "
                    "'x', ?, 'sent'), (8, 'c', 'x', NULL, 'pending'), (9, 'd', 'x', '3EB0D1', 'sent')",
                {orm::Text(long_token), orm::Text(sibling)})
          .ok());

  ASSERT_TRUE(orm::MigrateSchema().ok());

  EXPECT_THAT(Indexes(deliveries), Contains("idx_" + deliveries + "_token"));
  if (mysql) {
    EXPECT_EQ(StoredType(deliveries, "token"), "longtext") << "never narrowed";
  }
  const auto kept = orm::FindWhere(model::kMessageDelivery, {}).value();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].TextOf("token"), long_token);
  EXPECT_EQ(kept[1].TextOf("token"), sibling);
  EXPECT_TRUE(kept[2].IsNull("token"));
  EXPECT_EQ(kept[3].TextOf("token"), "3EB0D1");

  // A receipt reaches exactly the rows it names through the index: whole values are compared, not prefixes.
  EXPECT_EQ(wamd::HandleReceipt({{"type", "delivered"}, {"message_ids", {long_token, "3EB0D1"}}}), 2);
  const auto after = orm::FindWhere(model::kMessageDelivery, {}).value();
  EXPECT_FALSE(after[0].IsNull("delivered_at"));
  EXPECT_TRUE(after[1].IsNull("delivered_at")) << "a token sharing the indexed prefix is another message";
  EXPECT_FALSE(after[3].IsNull("delivered_at"));
  ExpectIndexedLookups(deliveries, prefix() + "inboxes");
}

TEST_P(SchemaUpkeep, OldInboxTableWithNarrowSidIsWidenedKeepingRowsAndIndex) {
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  const std::string inboxes = prefix() + "inboxes";
  const std::string index = "idx_" + inboxes + "_sid";
  // As a release with 64-character ids left it: the sid indexed, a received text.
  ASSERT_TRUE(orm::Exec("CREATE TABLE " + orm::QuoteName(inboxes) + " (" + IdColumn() +
                        ", sid VARCHAR(64), jid VARCHAR(191), content LONGTEXT, created_at DATETIME, "
                        "updated_at DATETIME)")
                  .ok());
  ASSERT_TRUE(
      orm::Exec("CREATE INDEX " + orm::QuoteName(index) + " ON " + orm::QuoteName(inboxes) + "(sid)").ok());
  const std::string old_id(64, 'E');
  ASSERT_TRUE(
      orm::Exec("INSERT INTO " + orm::QuoteName(inboxes) + " (id, sid, jid, content) VALUES (3, ?, ?, ?)",
                {orm::Text(old_id), orm::Text("62811@s.whatsapp.net"), orm::Text("halo")})
          .ok());

  ASSERT_TRUE(orm::MigrateSchema().ok());

  if (orm::DBType() == orm::Dialect::kMysql) {
    EXPECT_EQ(StoredType(inboxes, "sid"), "varchar(191)");
  }
  EXPECT_THAT(Indexes(inboxes), Contains(index));
  const auto old_rows = orm::FindWhere(model::kInbox, {{"sid", orm::Text(old_id)}}).value();
  ASSERT_EQ(old_rows.size(), 1u);
  EXPECT_EQ(old_rows[0].IntOf("id"), 3);
  EXPECT_EQ(old_rows[0].TextOf("content"), "halo");
  // An id past the old width is stored whole (strict MySQL refused the row before).
  const std::string long_id(191, 'F');
  ASSERT_TRUE(orm::Insert(model::kInbox, {{"sid", orm::Text(long_id)}, {"jid", orm::Text("x")}}).ok());
  EXPECT_EQ(orm::FindWhere(model::kInbox, {{"sid", orm::Text(long_id)}}).value().size(), 1u);
  const std::string second = SchemaSnapshot(prefix());
  ASSERT_TRUE(orm::MigrateSchema().ok());
  EXPECT_EQ(SchemaSnapshot(prefix()), second) << "a second start changes nothing";
}

TEST_P(SchemaUpkeep, OldDeliveryTableGainsTheSendMarksAsZeroKeepingPendingRows) {
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  const std::string deliveries = prefix() + "message_deliveries";
  // As a release before the in-flight mark left it: a pending row that failed twice.
  const std::string id = IdColumn();
  ASSERT_TRUE(
      orm::Exec("CREATE TABLE " + orm::QuoteName(deliveries) + " (" + id +
                ", sid VARCHAR(36), jid VARCHAR(128), delivery_status VARCHAR(191) DEFAULT 'pending', "
                "attempt TINYINT DEFAULT 0, created_at DATETIME, updated_at DATETIME)")
          .ok());
  ASSERT_TRUE(orm::Exec("INSERT INTO " + orm::QuoteName(deliveries) +
                            " (id, sid, jid, delivery_status, attempt) VALUES (?, ?, ?, ?, ?)",
                        {orm::Int(7), orm::Text("old"), orm::Text("x"), orm::Text("pending"), orm::Int(2)})
                  .ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());

  EXPECT_THAT(Columns(deliveries), Contains("in_flight"));
  EXPECT_THAT(Columns(deliveries), Contains("interruptions"));
  EXPECT_THAT(Columns(deliveries), Contains("details"));  // the newer kinds' fields
  EXPECT_THAT(Indexes(deliveries), Contains("idx_" + deliveries + "_in_flight"));
  const auto rows = orm::FindWhere(model::kMessageDelivery, {{"sid", orm::Text("old")}}).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IntOf("id"), 7);
  EXPECT_EQ(rows[0].IntOf("attempt"), 2);
  EXPECT_EQ(rows[0].IntOf("in_flight"), 0) << "an old pending row is not taken for an interrupted send";
  EXPECT_EQ(rows[0].IntOf("interruptions"), 0);
  EXPECT_TRUE(rows[0].IsNull("details")) << "an old row has no kind-specific fields";
}

TEST_P(SchemaUpkeep, OldInboxTableGainsTheKindAndRevisionColumnsKeepingRows) {
  LoadConfig();
  ASSERT_TRUE(orm::Open().ok());
  const std::string inboxes = prefix() + "inboxes";
  // As a release before the message kinds left it: a received text.
  ASSERT_TRUE(orm::Exec("CREATE TABLE " + orm::QuoteName(inboxes) + " (" + IdColumn() +
                        ", sid VARCHAR(64), jid VARCHAR(191), content LONGTEXT, message_type VARCHAR(191) "
                        "DEFAULT 'text', inbox_status VARCHAR(191) DEFAULT 'pending', created_at DATETIME, "
                        "updated_at DATETIME)")
                  .ok());
  ASSERT_TRUE(orm::Exec("INSERT INTO " + orm::QuoteName(inboxes) +
                            " (id, sid, jid, content, inbox_status) VALUES (?, ?, ?, ?, ?)",
                        {orm::Int(3), orm::Text("T1"), orm::Text("62811@s.whatsapp.net"), orm::Text("halo"),
                         orm::Text("received")})
                  .ok());
  ASSERT_TRUE(orm::MigrateSchema().ok());

  for (const char* column : {"details", "reply_to", "edited_text", "edited_at", "revoked_at"})
    EXPECT_THAT(Columns(inboxes), Contains(column));
  const auto rows = orm::FindWhere(model::kInbox, {{"sid", orm::Text("T1")}}).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IntOf("id"), 3);
  EXPECT_EQ(rows[0].TextOf("content"), "halo");
  EXPECT_EQ(rows[0].TextOf("reply_to"), "") << "an old message quotes nothing";
  EXPECT_TRUE(rows[0].IsNull("edited_at"));
  EXPECT_TRUE(rows[0].IsNull("revoked_at"));
}

TEST_P(SchemaUpkeep, ConnectDbWritesInstalledAndMissingTimezoneBackToTheConfigFile) {
  LoadConfig({{"app.timezone", ""}});
  orm::connectDB();
  appconfig::LoadForTest(config_path());
  EXPECT_TRUE(appconfig::GetBool("app.installed"));
  EXPECT_EQ(appconfig::GetString("app.timezone"), "Asia/Jakarta");
  EXPECT_THAT(Tables(), Contains(prefix() + "settings"));
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaUpkeep, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

// ---- start failures end the process with status 1 and a line naming the failure ----

struct OpenFailure {
  const char* name;
  std::map<std::string, std::string> keys;
  const char* expected_stderr;  // regex
};

class ConnectDbFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(ConnectDbFailure, EndsWithStatusOne) {
  testsupport::TempDir dir;
  std::string yaml = "database:\n";
  for (const auto& [key, value] : GetParam().keys) yaml += "  " + key + ": \"" + value + "\"\n";
  yaml += "app:\n  timezone: UTC\n";
  testsupport::WriteFileText(dir.File("config.yaml"), yaml);
  appconfig::LoadForTest(dir.File("config.yaml"));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(orm::connectDB(), ::testing::ExitedWithCode(1), GetParam().expected_stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectDbFailure,
    ::testing::Values(
        OpenFailure{"Postgres", {{"connection", "postgres"}}, "^$"},
        OpenFailure{"EmptyConnection", {{"connection", ""}}, "^$"},
        OpenFailure{"SqliteInMissingFolder",
                    {{"connection", "sqlite"}, {"file_path", "/nonexistent-zelvora/dir/z.db"}},
                    "Error connecting to database : error="},
        OpenFailure{
            "MysqlUnreachable",
            {{"connection", "mysql"}, {"host", "127.0.0.1"}, {"port", "1"}, {"name", "x"}, {"user", "x"}},
            "Error creating database connection: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::testing
