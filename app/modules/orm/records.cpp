// app/modules/orm/records.cpp: insert, find, count, update and delete by record description.
// Column names are checked against app/model before they are written into SQL; values are always bound.
#include <soci/soci.h>

#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

helper::Status CheckColumn(const model::Table& table, std::string_view column) {
  if (model::FindColumn(table, column) == nullptr) {
    return helper::MakeError("bad_column",
                             std::string(table.record) + " has no column " + std::string(column));
  }
  return {};
}

helper::Status CheckColumns(const model::Table& table, const Values& values) {
  for (const auto& [column, value] : values) {
    auto checked = CheckColumn(table, column);
    if (!checked) return checked;
  }
  return {};
}

bool HasColumn(const Values& values, std::string_view column) {
  for (const auto& entry : values) {
    if (entry.first == column) return true;
  }
  return false;
}

// The values of an insert with the two time stamps filled in when the caller left them out.
Values WithTimestamps(const Values& values) {
  Values out = values;
  const Time now = Now();
  if (!HasColumn(out, "created_at")) out.emplace_back("created_at", now);
  if (!HasColumn(out, "updated_at")) out.emplace_back("updated_at", now);
  return out;
}

struct Statement {
  std::string sql;
  std::vector<Value> params;
};

Statement InsertStatement(const model::Table& table, const Values& values) {
  Statement st{"INSERT INTO " + QuoteName(TableName(table)) + " (", {}};
  std::string placeholders;
  for (const auto& [column, value] : values) {
    if (!st.params.empty()) {
      st.sql += ", ";
      placeholders += ", ";
    }
    st.sql += QuoteName(column);
    placeholders += "?";
    st.params.push_back(value);
  }
  st.sql += ") VALUES (" + placeholders + ")";
  return st;
}

// " WHERE a = ? AND b = ?" (empty without conditions), appending the values to `params`.
std::string WhereClause(const Values& where, std::vector<Value>& params) {
  std::string sql;
  for (const auto& [column, value] : where) {
    sql += sql.empty() ? " WHERE " : " AND ";
    if (std::holds_alternative<std::monostate>(value)) {
      sql += QuoteName(column) + " IS NULL";
    } else {
      sql += QuoteName(column) + " = ?";
      params.push_back(value);
    }
  }
  return sql;
}

}  // namespace

helper::Result<std::uint64_t> Insert(const model::Table& table, const Values& values) {
  auto checked = CheckColumns(table, values);
  if (!checked) return checked.error();
  if (!IsOpen()) return helper::MakeError("db", "database is not open");
  const Statement st = InsertStatement(table, WithTimestamps(values));
  try {
    soci::session sql(detail::Pool());
    detail::EnsureConnected(sql);
    detail::ExecOn(sql, st.sql, st.params);
    long long id = 0;
    // Same connection as the insert: both dialects report the id of this connection's last insert.
    if (!sql.get_last_insert_id(TableName(table), id)) return helper::MakeError("db", "no insert id");
    return static_cast<std::uint64_t>(id);
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

helper::Status InsertBatch(const model::Table& table, const std::vector<Values>& rows) {
  for (const Values& values : rows) {
    auto checked = CheckColumns(table, values);
    if (!checked) return checked;
  }
  if (!IsOpen()) return helper::MakeError("db", "database is not open");
  try {
    soci::session sql(detail::Pool());
    detail::EnsureConnected(sql);
    soci::transaction tr(sql);
    for (const Values& values : rows) {
      const Statement st = InsertStatement(table, WithTimestamps(values));
      detail::ExecOn(sql, st.sql, st.params);
    }
    tr.commit();
    return {};
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

helper::Result<std::uint64_t> InsertWithChildren(const model::Table& table, const Values& values,
                                                 const model::Table& child, std::string_view link_column,
                                                 const std::vector<Values>& children) {
  auto checked = CheckColumns(table, values);
  if (checked) checked = CheckColumn(child, link_column);
  for (const Values& row : children) {
    if (checked) checked = CheckColumns(child, row);
  }
  if (!checked) return checked.error();
  if (!IsOpen()) return helper::MakeError("db", "database is not open");
  try {
    soci::session sql(detail::Pool());
    soci::transaction tr(sql);
    const Statement st = InsertStatement(table, WithTimestamps(values));
    detail::ExecOn(sql, st.sql, st.params);
    long long id = 0;
    if (!sql.get_last_insert_id(TableName(table), id)) return helper::MakeError("db", "no insert id");
    for (const Values& row : children) {
      Values linked = row;
      linked.emplace_back(std::string(link_column), static_cast<std::int64_t>(id));
      const Statement child_st = InsertStatement(child, WithTimestamps(linked));
      detail::ExecOn(sql, child_st.sql, child_st.params);
    }
    tr.commit();
    return static_cast<std::uint64_t>(id);
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

helper::Status Upsert(const model::Table& table, const Values& values, std::string_view conflict_column,
                      const std::vector<std::string_view>& update_columns) {
  auto checked = CheckColumns(table, values);
  if (checked) checked = CheckColumn(table, conflict_column);
  for (std::string_view column : update_columns) {
    if (checked) checked = CheckColumn(table, column);
  }
  if (!checked) return checked;
  Statement st = InsertStatement(table, WithTimestamps(values));
  std::vector<std::string_view> updated = update_columns;
  updated.push_back("updated_at");
  const bool mysql = DBType() == Dialect::kMysql;
  st.sql +=
      mysql ? " ON DUPLICATE KEY UPDATE " : " ON CONFLICT(" + QuoteName(conflict_column) + ") DO UPDATE SET ";
  for (std::size_t i = 0; i < updated.size(); ++i) {
    const std::string name = QuoteName(updated[i]);
    if (i > 0) st.sql += ", ";
    st.sql += name + (mysql ? " = VALUES(" + name + ")" : " = excluded." + name);
  }
  auto ran = Exec(st.sql, st.params);
  if (!ran) return ran.error();
  return {};
}

helper::Result<std::vector<Row>> FindWhere(const model::Table& table, const Values& where, OrderBy order,
                                           std::size_t limit) {
  auto checked = CheckColumns(table, where);
  if (checked) checked = CheckColumn(table, order.column);
  if (!checked) return checked.error();
  std::vector<Value> params;
  std::string sql = "SELECT * FROM " + QuoteName(TableName(table)) + WhereClause(where, params);
  sql +=
      " ORDER BY " + QuoteName(order.column) + (order.direction == Direction::kDescending ? " DESC" : " ASC");
  if (limit > 0) {
    sql += " LIMIT ?";
    params.emplace_back(static_cast<std::int64_t>(limit));
  }
  return Query(sql, params);
}

helper::Result<std::optional<Row>> FindFirst(const model::Table& table, const Values& where, OrderBy order) {
  auto rows = FindWhere(table, where, order, 1);
  if (!rows) return rows.error();
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>{std::move(rows->front())};
}

helper::Result<std::optional<Row>> FindById(const model::Table& table, std::uint64_t id) {
  return FindFirst(table, {{"id", static_cast<std::int64_t>(id)}});
}

helper::Result<std::int64_t> Count(const model::Table& table, const Values& where) {
  auto checked = CheckColumns(table, where);
  if (!checked) return checked.error();
  std::vector<Value> params;
  const std::string sql = "SELECT COUNT(*) FROM " + QuoteName(TableName(table)) + WhereClause(where, params);
  return QueryInt(sql, params);
}

helper::Result<std::int64_t> UpdateById(const model::Table& table, std::uint64_t id, const Values& set) {
  auto checked = CheckColumns(table, set);
  if (!checked) return checked.error();
  Values all = set;
  if (!HasColumn(all, "updated_at")) all.emplace_back("updated_at", Now());
  std::string sql = "UPDATE " + QuoteName(TableName(table)) + " SET ";
  std::vector<Value> params;
  for (const auto& [column, value] : all) {
    if (!params.empty()) sql += ", ";
    sql += QuoteName(column) + " = ?";
    params.push_back(value);
  }
  sql += " WHERE " + QuoteName("id") + " = ?";
  params.emplace_back(static_cast<std::int64_t>(id));
  return Exec(sql, params);
}

helper::Result<std::int64_t> DeleteById(const model::Table& table, std::uint64_t id) {
  return Exec("DELETE FROM " + QuoteName(TableName(table)) + " WHERE " + QuoteName("id") + " = ?",
              {static_cast<std::int64_t>(id)});
}

}  // namespace zelvora::orm
