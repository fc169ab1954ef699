// tests/unit/storage/schema_test.cpp: schema upkeep on a real SQLite file and a real MariaDB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing {
namespace {

using ::testing::Contains;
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
      if (column.index == model::Index::kPlain) {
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
