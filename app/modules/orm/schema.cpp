// app/modules/orm/schema.cpp: the schema of each dialect, generated from app/model, and its upkeep.
// Upkeep only ever adds: missing tables, missing columns, missing indexes, and on MySQL the width a text
// column gained in app/model (VARCHAR(64) -> VARCHAR(191)). Nothing is dropped or narrowed, so a database
// written by an older release keeps every row and identifier.
//
// Column types:
//   model      SQLite     MySQL/MariaDB
//   uint       INTEGER    BIGINT UNSIGNED
//   int        INTEGER    BIGINT
//   int8       INTEGER    TINYINT
//   text(N)    TEXT       VARCHAR(N)
//   text       TEXT       VARCHAR(191) with a plain or unique index or a default (the longest indexable
//                         utf8mb4 text), else LONGTEXT (a prefix index too)
//   time(?)    DATETIME   DATETIME (UTC, whole seconds; see orm.hpp)
//
// MySQL cannot index a LONGTEXT (or TEXT) column whole: an index on one, be it a prefix index of app/model
// or a plain index on a column an older release made LONGTEXT, covers its first 191 characters.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

constexpr int kMysqlIndexedTextWidth = 191;

bool IsText(model::ColumnType type) {
  return type == model::ColumnType::kText;
}

std::string Quote(std::string_view identifier, Dialect dialect) {
  return QuoteIdentifier(identifier, dialect);
}

// N of the VARCHAR(N) a text column is on MySQL; 0 for LONGTEXT.
int MysqlVarcharWidth(const model::Column& column) {
  if (column.width > 0) return column.width;
  const bool whole_value_index =
      column.index == model::Index::kPlain || column.index == model::Index::kUnique;
  return whole_value_index || column.default_value != nullptr ? kMysqlIndexedTextWidth : 0;
}

std::string SqlType(const model::Column& column, Dialect dialect) {
  using model::ColumnType;
  if (dialect == Dialect::kSqlite) {
    switch (column.type) {
      case ColumnType::kText:
        return "TEXT";
      case ColumnType::kTime:
      case ColumnType::kNullableTime:
        return "DATETIME";
      default:
        return "INTEGER";
    }
  }
  switch (column.type) {
    case ColumnType::kUint:
      return "BIGINT UNSIGNED";
    case ColumnType::kInt:
      return "BIGINT";
    case ColumnType::kInt8:
      return "TINYINT";
    case ColumnType::kTime:
    case ColumnType::kNullableTime:
      return "DATETIME";
    case ColumnType::kText:
      break;
  }
  const int width = MysqlVarcharWidth(column);
  return width > 0 ? fmt::format("VARCHAR({})", width) : "LONGTEXT";
}

// Defaults are constants of app/model, never outside input; texts are still quoted properly.
std::string DefaultClause(const model::Column& column) {
  if (column.default_value == nullptr) return "";
  if (!IsText(column.type)) return std::string(" DEFAULT ") + column.default_value;
  std::string quoted = "'";
  for (const char* p = column.default_value; *p != '\0'; ++p) {
    if (*p == '\'') quoted += '\'';
    quoted += *p;
  }
  return " DEFAULT " + quoted + "'";
}

std::string IndexName(std::string_view table_name, std::string_view column) {
  return fmt::format("idx_{}_{}", table_name, column);
}

// How much of the column the index covers: all of it, or (a MySQL text column) its first characters.
enum class Covers { kWholeValue, kLeadingCharacters };

std::string CreateIndexSql(std::string_view table_name, std::string_view column, Dialect dialect,
                           model::Index kind, Covers covers = Covers::kWholeValue) {
  const std::string prefix =
      covers == Covers::kLeadingCharacters ? fmt::format("({})", kMysqlIndexedTextWidth) : "";
  return fmt::format("CREATE {}INDEX {} ON {}({}{})", kind == model::Index::kUnique ? "UNIQUE " : "",
                     Quote(IndexName(table_name, column), dialect), Quote(table_name, dialect),
                     Quote(column, dialect), prefix);
}

std::string IdColumnSql(Dialect dialect) {
  // AUTOINCREMENT: identifiers only ever grow, even after the newest rows are deleted.
  return dialect == Dialect::kMysql ? "`id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY"
                                    : "\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
}

// Every column of the table but the primary key: its own, then the two time stamps.
std::vector<const model::Column*> DataColumns(const model::Table& table) {
  std::vector<const model::Column*> out;
  for (const auto& column : table.columns) out.push_back(&column);
  out.push_back(&model::kCreatedAtColumn);
  out.push_back(&model::kUpdatedAtColumn);
  return out;
}

helper::Result<std::vector<std::string>> ExistingColumns(const std::string& table_name) {
  if (DBType() == Dialect::kMysql) {
    return QueryColumn(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = "
        "?",
        {table_name});
  }
  return QueryColumn("SELECT name FROM pragma_table_info(?)", {table_name});
}

// A column as MySQL stores it: its type name ("varchar", "longtext"...) and, for a text, its width.
struct StoredColumn {
  std::string data_type;
  std::int64_t max_characters = 0;
};

// MySQL compares column names without case: so do the lookups of stored columns, by this key.
std::string ColumnKey(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

helper::Result<std::map<std::string, StoredColumn>> MysqlStoredColumns(const std::string& table_name) {
  auto rows = Query(
      "SELECT column_name AS name, data_type AS type, COALESCE(character_maximum_length, 0) AS width FROM "
      "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?",
      {table_name});
  if (!rows) return rows.error();
  std::map<std::string, StoredColumn> out;
  for (const auto& row : *rows) out[ColumnKey(row.TextOf("name"))] = {row.TextOf("type"), row.IntOf("width")};
  return out;
}

const StoredColumn* FindStored(const std::map<std::string, StoredColumn>& stored, std::string_view name) {
  const auto found = stored.find(ColumnKey(name));
  return found == stored.end() ? nullptr : &found->second;
}

bool IsLongTextType(std::string_view data_type) {
  return data_type == "tinytext" || data_type == "text" || data_type == "mediumtext" ||
         data_type == "longtext";
}

helper::Result<std::vector<std::string>> ExistingIndexes(const std::string& table_name) {
  if (DBType() == Dialect::kMysql) {
    return QueryColumn(
        "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
        "table_name = ?",
        {table_name});
  }
  return QueryColumn("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", {table_name});
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    // MySQL compares identifiers without case on some systems; so do we, to never add a duplicate.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

void KeepFirstError(helper::Status& first, helper::Status next) {
  if (first && !next) first = std::move(next);
}

helper::Status Run(const std::string& sql) {
  auto ran = Exec(sql);
  if (!ran) return ran.error();
  return {};
}

helper::Result<std::int64_t> CountTables(const std::string& table_name) {
  if (DBType() == Dialect::kMysql) {
    return QueryInt(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
        {table_name});
  }
  return QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", {table_name});
}

helper::Result<std::int64_t> CountColumn(const std::string& table_name, std::string_view column) {
  if (DBType() == Dialect::kMysql) {
    return QueryInt(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? "
        "AND "
        "column_name = ?",
        {table_name, std::string(column)});
  }
  return QueryInt("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?",
                  {table_name, std::string(column)});
}

// The login-code table is what the dashboard's one-time login needs: make sure it exists.
helper::Status CheckLoginOtpTable() {
  auto count = CountTables(TableName(model::kLoginOtp));
  if (!count) return count.error();
  if (*count == 0) return Migrate(model::kLoginOtp);
  return {};
}

// Media rows from releases before content hashing lack file_hash; add it with its index, keeping the rows.
helper::Status CheckMediaHashColumn() {
  const std::string table_name = TableName(model::kMedia);
  constexpr std::string_view kColumn = "file_hash";
  auto count = CountColumn(table_name, kColumn);
  if (!count) return count.error();
  if (*count > 0) return {};
  const Dialect dialect = DBType();
  helper::Status status =
      Run(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", Quote(table_name, dialect), Quote(kColumn, dialect),
                      dialect == Dialect::kMysql ? "VARCHAR(36)" : "TEXT"));
  KeepFirstError(status, Run(CreateIndexSql(table_name, kColumn, dialect, model::Index::kPlain)));
  return status;
}

// MySQL: a VARCHAR column narrower than app/model declares it now is widened to the declared width, keeping
// its values and its indexes (longer values were refused under strict mode, or cut without it). Only ever
// wider, and only VARCHAR to VARCHAR; once, at the first start after the upgrade (InnoDB may copy the
// table for it).
helper::Status WidenNarrowColumns(const model::Table& table, const std::string& table_name,
                                  const std::map<std::string, StoredColumn>& stored) {
  helper::Status status;
  for (const auto& column : table.columns) {
    if (!IsText(column.type)) continue;
    const int declared = MysqlVarcharWidth(column);
    const StoredColumn* as_stored = FindStored(stored, column.name);
    if (declared == 0 || as_stored == nullptr || as_stored->data_type != "varchar" ||
        as_stored->max_characters >= declared)
      continue;
    KeepFirstError(status,
                   Run(fmt::format("ALTER TABLE {} MODIFY COLUMN {}", Quote(table_name, Dialect::kMysql),
                                   ColumnDefinition(column, Dialect::kMysql))));
  }
  return status;
}

bool IsDue(const model::Table& table) {
  switch (table.created_when) {
    case model::CreatedWhen::kAlways:
      return true;
    case model::CreatedWhen::kWithThread:
      return appconfig::GetBool("app.wamd_with_thread");
    case model::CreatedWhen::kWithAutoreplyBeta:
      return appconfig::GetBool("app.with_autoreply_beta");
    case model::CreatedWhen::kNever:
      break;
  }
  return false;
}

}  // namespace

std::string ColumnDefinition(const model::Column& column, Dialect dialect) {
  std::string sql = Quote(column.name, dialect) + " " + SqlType(column, dialect) + DefaultClause(column);
  if (column.type == model::ColumnType::kNullableTime || dialect == Dialect::kMysql) sql += " NULL";
  return sql;
}

std::string CreateTableSql(const model::Table& table, std::string_view table_name, Dialect dialect) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + Quote(table_name, dialect) + " (" + IdColumnSql(dialect);
  for (const model::Column* column : DataColumns(table)) {
    sql += ", " + ColumnDefinition(*column, dialect);
    if (column->index == model::Index::kUnique) sql += " UNIQUE";
  }
  sql += ")";
  if (dialect == Dialect::kMysql) sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  return sql;
}

helper::Status Migrate(const model::Table& table) {
  const std::string table_name = TableName(table);
  const Dialect dialect = DBType();
  helper::Status status = Run(CreateTableSql(table, table_name, dialect));
  if (!status) return status;

  auto columns = ExistingColumns(table_name);
  if (!columns) return columns.error();
  for (const model::Column* column : DataColumns(table)) {
    if (Contains(*columns, column->name)) continue;
    // A UNIQUE constraint cannot be added with the column on SQLite; a unique index does the same job.
    KeepFirstError(status, Run(fmt::format("ALTER TABLE {} ADD COLUMN {}", Quote(table_name, dialect),
                                           ColumnDefinition(*column, dialect))));
    if (column->index == model::Index::kUnique) {
      KeepFirstError(status, Run(CreateIndexSql(table_name, column->name, dialect, model::Index::kUnique)));
    }
  }

  std::map<std::string, StoredColumn> stored;
  if (dialect == Dialect::kMysql) {
    auto found = MysqlStoredColumns(table_name);
    if (!found) return found.error();
    stored = std::move(*found);
    KeepFirstError(status, WidenNarrowColumns(table, table_name, stored));
  }

  auto indexes = ExistingIndexes(table_name);
  if (!indexes) return indexes.error();
  for (const model::Column* column : DataColumns(table)) {
    const bool plain = column->index == model::Index::kPlain || column->index == model::Index::kPrefix;
    if (!plain || Contains(*indexes, IndexName(table_name, column->name))) continue;
    const StoredColumn* as_stored = FindStored(stored, column->name);
    const Covers covers = as_stored != nullptr && IsLongTextType(as_stored->data_type)
                              ? Covers::kLeadingCharacters
                              : Covers::kWholeValue;
    KeepFirstError(status,
                   Run(CreateIndexSql(table_name, column->name, dialect, model::Index::kPlain, covers)));
  }
  return status;
}

helper::Status MigrateSchema() {
  helper::Status status;
  for (const model::Table* table : model::AllTables()) {
    if (!IsDue(*table)) continue;
    if (table == &model::kTemplateButton) logger::Log("Migrate autoreply beta");
    KeepFirstError(status, Migrate(*table));
  }
  KeepFirstError(status, CheckLoginOtpTable());
  KeepFirstError(status, CheckMediaHashColumn());
  return status;
}

}  // namespace zelvora::orm
