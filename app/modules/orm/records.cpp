// app/modules/orm/records.cpp: insert, find, count, update and delete by record description.
// Column names are checked against app/model before they are written into SQL; values are always bound.
#include <soci/soci.h>

#include <algorithm>
#include <map>

#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

// Names can't be bound as parameters, so this lookup stands between a caller's column name and the
// SQL text. An unknown name comes back as a "bad_column" error before any statement is built from
// it.
helper::Status CheckColumn(const model::Table& table, std::string_view column) {
  if (model::FindColumn(table, column) == nullptr) {
    return helper::MakeError("bad_column",
                             std::string(table.record) + " has no column " + std::string(column));
  }
  return {};
}

// Stops at the first unknown column and returns its error. An empty list passes. The values
// themselves are not looked at here.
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
  // Works on a copy, so the caller's row stays as it was. Missing stamps are appended at the end,
  // which means two rows given in the same column order keep the same order only if they also
  // leave out the same stamps; SameColumns depends on that.
  Values out = values;
  // Read once, so a row with both stamps missing gets the same second in created_at and
  // updated_at.
  const Time now = Now();
  if (!HasColumn(out, "created_at")) out.emplace_back("created_at", now);
  if (!HasColumn(out, "updated_at")) out.emplace_back("updated_at", now);
  return out;
}

// The n-th "?" in `sql` belongs to the n-th entry of `params`. Code that adds a placeholder has to
// add its value at the same point in the order.
struct Statement {
  std::string sql;
  std::vector<Value> params;
};

// One INSERT of `count` rows starting at `first`; every row names the columns of the first, in its order.
Statement InsertStatement(const model::Table& table, const std::vector<Values>& rows, std::size_t first,
                          std::size_t count) {
  // For two rows of columns a and b this builds INSERT INTO t (a, b) VALUES (?, ?), (?, ?) with
  // params a1, b1, a2, b2. `rows[first]` must exist. The later rows are not compared here: the
  // caller has to pass only rows that SameColumns accepts, or values would land under the wrong
  // column.
  Statement st{"INSERT INTO " + QuoteName(TableName(table)) + " (", {}};
  std::string tuple = "(";
  for (std::size_t i = 0; i < rows[first].size(); ++i) {
    if (i > 0) {
      st.sql += ", ";
      tuple += ", ";
    }
    st.sql += QuoteName(rows[first][i].first);
    tuple += "?";
  }
  tuple += ")";
  st.sql += ") VALUES ";
  // Reserves room for all tuples and their ", " separators up front, so a statement of many rows
  // does not keep regrowing the string.
  st.sql.reserve(st.sql.size() + count * (tuple.size() + 2));
  for (std::size_t r = first; r < first + count; ++r) {
    if (r > first) st.sql += ", ";
    st.sql += tuple;
    for (const auto& entry : rows[r]) st.params.push_back(entry.second);
  }
  return st;
}

// One-row form for callers that run each row as its own statement; the row is copied into a
// temporary list that is needed only while the text is built.
Statement InsertStatement(const model::Table& table, const Values& values) {
  return InsertStatement(table, std::vector<Values>{values}, 0, 1);
}

// Order counts as well as names: (a, b) and (b, a) are different, because values are bound by
// position under the first row's column list.
bool SameColumns(const Values& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first) return false;
  }
  return true;
}

// " ON CONFLICT ... DO UPDATE SET ..." / " ON DUPLICATE KEY UPDATE ...": `update_columns` and updated_at
// take the inserted row's values.
std::string UpsertClause(std::string_view conflict_column,
                         const std::vector<std::string_view>& update_columns) {
  // updated_at is added to the caller's list so that a row changed by an upsert also gets a new
  // stamp. created_at is not added, so an existing row keeps its own unless the caller names that
  // column.
  std::vector<std::string_view> updated = update_columns;
  updated.push_back("updated_at");
  // Only SQLite's form names the conflict column. MySQL's clause has no place for it and reacts to
  // a collision on any unique key of the table.
  const bool mysql = DBType() == Dialect::kMysql;
  std::string sql =
      mysql ? " ON DUPLICATE KEY UPDATE " : " ON CONFLICT(" + QuoteName(conflict_column) + ") DO UPDATE SET ";
  for (std::size_t i = 0; i < updated.size(); ++i) {
    const std::string name = QuoteName(updated[i]);
    if (i > 0) sql += ", ";
    // For a column `name` this gives name = excluded.name on SQLite and name = VALUES(name) on
    // MySQL. Both refer to the row that was to be inserted, so the clause needs no parameters of
    // its own and can be appended to an insert of any number of rows.
    sql += name + (mysql ? " = VALUES(" + name + ")" : " = excluded." + name);
  }
  return sql;
}

// The `if (checked)` guard keeps the first error: once a check has failed, later columns are
// skipped and can't overwrite it with a success.
helper::Status CheckUpsertColumns(const model::Table& table, std::string_view conflict_column,
                                  const std::vector<std::string_view>& update_columns) {
  auto checked = CheckColumn(table, conflict_column);
  for (std::string_view column : update_columns) {
    if (checked) checked = CheckColumn(table, column);
  }
  return checked;
}

// Runs `rows` as INSERTs (with `suffix` appended to each), grouping consecutive rows that name the same
// columns. MySQL gets multi-row statements within the statement size limit (one round trip for many
// rows); SQLite runs one prepared one-row statement per group, and the rowid of every row is returned.
std::vector<std::int64_t> InsertChunks(soci::session& sql, const model::Table& table,
                                       const std::vector<Values>& rows, const std::string& suffix) {
  const bool sqlite = DBType() == Dialect::kSqlite;
  std::vector<std::int64_t> rowids;
  std::size_t first = 0;
  while (first < rows.size()) {
    // At least 1, so that a row without columns does not cause a division by zero below.
    const std::size_t per_row = std::max<std::size_t>(1, rows[first].size());
    // SQLite binds one row at a time, so its group has no size limit. Elsewhere the parameter
    // limit is divided by the columns per row: a limit of 1000 with 7 columns would allow 142
    // rows, 994 parameters. A row wider than the limit still goes out alone, so the loop moves on.
    const std::size_t max_rows =
        sqlite ? rows.size() : std::max<std::size_t>(1, Transaction::kMaxParamsPerStatement / per_row);
    std::size_t count = 1;
    // Only neighbours are grouped, which keeps the rows in the caller's order. Rows of shapes A,
    // A, B, A become three groups, not two.
    while (first + count < rows.size() && count < max_rows && SameColumns(rows[first], rows[first + count])) {
      ++count;
    }
    // On SQLite the text has a single tuple even if the group has many rows; SqliteRunPerRow then
    // binds each row of the group to that same statement, and `st.params` is not used.
    Statement st = InsertStatement(table, rows, first, sqlite ? 1 : count);
    st.sql += suffix;
    if (sqlite) {
      const auto ids = detail::SqliteRunPerRow(sql, st.sql, rows, first, count);
      rowids.insert(rowids.end(), ids.begin(), ids.end());
    } else {
      detail::ExecOn(sql, st.sql, st.params);
    }
    // `count` is at least 1, so the loop ends. The returned rowids follow the order of `rows`; on
    // MySQL the list stays empty.
    first += count;
  }
  return rowids;
}

// The stamped copies must live until the inserts are done, because the SQLite path lets the
// database read text values in place. Callers pass the result straight to InsertChunks, where the
// temporary lasts for the whole call.
std::vector<Values> StampedRows(const std::vector<Values>& rows) {
  std::vector<Values> out;
  out.reserve(rows.size());
  for (const Values& row : rows) out.push_back(WithTimestamps(row));
  return out;
}

// " WHERE a = ? AND b = ?" (empty without conditions), appending the values to `params`.
std::string WhereClause(const Values& where, std::vector<Value>& params) {
  std::string sql;
  for (const auto& [column, value] : where) {
    sql += sql.empty() ? " WHERE " : " AND ";
    // In SQL "= NULL" matches no row, so an empty value becomes IS NULL and adds no parameter. {a:
    // 1, b: null, c: 2} gives " WHERE a = ? AND b IS NULL AND c = ?" with params 1 and 2.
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
    detail::NoteWriteSucceeded();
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
    detail::NoteWriteSucceeded();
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
    detail::NoteWriteSucceeded();
    return static_cast<std::uint64_t>(id);
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

helper::Status Upsert(const model::Table& table, const Values& values, std::string_view conflict_column,
                      const std::vector<std::string_view>& update_columns) {
  auto checked = CheckColumns(table, values);
  if (checked) checked = CheckUpsertColumns(table, conflict_column, update_columns);
  if (!checked) return checked;
  Statement st = InsertStatement(table, WithTimestamps(values));
  st.sql += UpsertClause(conflict_column, update_columns);
  // Exec leases its own connection and reports a closed database itself, so there is no IsOpen
  // check here.
  auto ran = Exec(st.sql, st.params);
  if (!ran) return ran.error();
  return {};
}

helper::Status WithTransaction(const std::function<helper::Status(Transaction&)>& work) {
  if (!IsOpen()) return helper::MakeError("db", "database is not open");
  try {
    soci::session sql(detail::Pool());
    detail::EnsureConnected(sql);
    soci::transaction tr(sql);  // rolls back in its destructor unless committed
    Transaction transaction(sql);
    auto done = work(transaction);
    if (!done) return done;
    tr.commit();
    detail::NoteWriteSucceeded();
    return {};
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

// A database error is returned, not thrown, and rows inserted before it stay in the open
// transaction. The caller's `work` has to pass the error on; returning success instead would
// commit those rows.
helper::Status Transaction::InsertRows(const model::Table& table, const std::vector<Values>& rows) {
  for (const Values& values : rows) {
    auto checked = CheckColumns(table, values);
    if (!checked) return checked;
  }
  try {
    InsertChunks(sql_, table, StampedRows(rows), "");
    return {};
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
}

helper::Result<std::vector<std::uint64_t>> Transaction::InsertRowsWithIds(const model::Table& table,
                                                                          const std::vector<Values>& rows,
                                                                          std::string_view key_column) {
  auto checked = CheckColumn(table, key_column);
  if (!checked) return checked.error();
  // The key of each row, in row order (a sorted copy finds repeats without a node per row).
  std::vector<std::string_view> keys;
  keys.reserve(rows.size());
  for (const Values& row : rows) {
    for (const auto& [column, value] : row) {
      if (column != key_column) continue;
      if (const auto* text = std::get_if<std::string>(&value)) keys.push_back(*text);
      break;
    }
  }
  std::vector<std::string_view> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // A row with the key missing or not a text adds no entry, so the sizes differ. Repeats become
  // neighbours after sorting: b, a, b turns into a, b, b. Distinct keys are needed because the
  // MySQL path finds each row's id again by its key.
  if (keys.size() != rows.size() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return helper::MakeError("bad_key", std::string(key_column) + " is not a distinct text in every row");
  }
  if (DBType() == Dialect::kSqlite) {
    // Each row is inserted on its own: its rowid is its id, nothing to read back.
    for (const Values& values : rows) {
      auto columns_ok = CheckColumns(table, values);
      if (!columns_ok) return columns_ok.error();
    }
    try {
      const auto rowids = InsertChunks(sql_, table, StampedRows(rows), "");
      return std::vector<std::uint64_t>(rowids.begin(), rowids.end());
    } catch (const std::exception& e) {
      return detail::DbError(e);
    }
  }
  auto inserted = InsertRows(table, rows);
  if (!inserted) return inserted.error();
  // Maps each key back to its row's position, since the SELECT below may return the rows in any
  // order.
  std::map<std::string, std::size_t> index_of_key;
  for (std::size_t i = 0; i < keys.size(); ++i) index_of_key.emplace(keys[i], i);
  std::vector<std::uint64_t> ids(rows.size(), 0);
  const std::string head = "SELECT " + QuoteName("id") + ", " + QuoteName(key_column) + " FROM " +
                           QuoteName(TableName(table)) + " WHERE " + QuoteName(key_column) + " IN (";
  try {
    auto next = index_of_key.begin();
    while (next != index_of_key.end()) {
      std::string sql = head;
      std::vector<Value> params;
      // `next` carries over between rounds, so each key is asked for once: 2500 keys with a limit
      // of 1000 would take three queries.
      for (; next != index_of_key.end() && params.size() < kMaxParamsPerStatement; ++next) {
        sql += params.empty() ? "?" : ", ?";
        params.emplace_back(next->first);
      }
      for (const Row& row : detail::QueryOn(sql_, sql + ")", params)) {
        const auto it = index_of_key.find(row.TextOf(key_column));
        if (it == index_of_key.end()) continue;
        // The newest row of a key is ours (a key seen before would be an older row).
        ids[it->second] = std::max(ids[it->second], static_cast<std::uint64_t>(row.IntOf("id")));
      }
    }
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
  // 0 marks a row whose key was not read back. It is reported as an error so that the caller does
  // not take 0 for a real id.
  for (std::uint64_t id : ids) {
    if (id == 0) return helper::MakeError("db", "inserted row not found by " + std::string(key_column));
  }
  return ids;
}

helper::Status Transaction::UpsertRows(const model::Table& table, const std::vector<Values>& rows,
                                       std::string_view conflict_column,
                                       const std::vector<std::string_view>& update_columns) {
  // The conflict and update columns are checked as well as the row columns, because UpsertClause
  // writes them into the SQL text.
  auto checked = CheckUpsertColumns(table, conflict_column, update_columns);
  for (const Values& values : rows) {
    if (checked) checked = CheckColumns(table, values);
  }
  if (!checked) return checked;
  try {
    InsertChunks(sql_, table, StampedRows(rows), UpsertClause(conflict_column, update_columns));
    return {};
  } catch (const std::exception& e) {
    return detail::DbError(e);
  }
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
  // A limit of 0 means no limit. Otherwise its value is bound last, after the WHERE values,
  // matching the position of its "?".
  if (limit > 0) {
    sql += " LIMIT ?";
    params.emplace_back(static_cast<std::int64_t>(limit));
  }
  return Query(sql, params);
}

helper::Result<std::optional<Row>> FindFirst(const model::Table& table, const Values& where, OrderBy order) {
  auto rows = FindWhere(table, where, order, 1);
  if (!rows) return rows.error();
  // No match is a success with an empty optional; an error means that the query itself failed.
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>{std::move(rows->front())};
}

helper::Result<std::optional<Row>> FindById(const model::Table& table, std::uint64_t id) {
  return FindFirst(table, {{"id", static_cast<std::int64_t>(id)}});
}

// Without conditions this counts the whole table. QueryInt takes the first cell of the single
// result row.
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
  // Added unless the caller sets it, which also means the SET list is never empty, even for an
  // empty `set`.
  if (!HasColumn(all, "updated_at")) all.emplace_back("updated_at", Now());
  std::string sql = "UPDATE " + QuoteName(TableName(table)) + " SET ";
  std::vector<Value> params;
  for (const auto& [column, value] : all) {
    // `params` doubles as the "first column" flag, as each column adds one value. The id is
    // appended after the loop because its "?" comes last.
    if (!params.empty()) sql += ", ";
    sql += QuoteName(column) + " = ?";
    params.push_back(value);
  }
  sql += " WHERE " + QuoteName("id") + " = ?";
  params.emplace_back(static_cast<std::int64_t>(id));
  return Exec(sql, params);
}

// Returns the number of rows deleted, so an id that does not exist gives 0 and not an error.
helper::Result<std::int64_t> DeleteById(const model::Table& table, std::uint64_t id) {
  return Exec("DELETE FROM " + QuoteName(TableName(table)) + " WHERE " + QuoteName("id") + " = ?",
              {static_cast<std::int64_t>(id)});
}

}  // namespace zelvora::orm
