// app/modules/orm/query.cpp: raw SQL with bound parameters, result rows, and the stored date-time form.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>

#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/orm/detail/pool.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::orm {
namespace {

const Value kNull{};

std::int64_t ParseInt(std::string_view text) {
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return out;
}

Time FromTm(std::tm tm) {
  return Time{std::chrono::seconds{timegm(&tm)}};
}

// Owns the bound copies of the parameters for as long as the statement runs. Deques keep every element at
// its address while more are added, which SOCI's use() relies on.
class Bindings {
 public:
  void Bind(soci::statement& st, const std::vector<Value>& params) {
    for (const Value& value : params) {
      indicators_.push_back(soci::i_ok);
      soci::indicator& ind = indicators_.back();
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        st.exchange(soci::use(ints_.emplace_back(*i), ind));
      } else if (const auto* d = std::get_if<double>(&value)) {
        st.exchange(soci::use(doubles_.emplace_back(*d), ind));
      } else if (const auto* s = std::get_if<std::string>(&value)) {
        st.exchange(soci::use(texts_.emplace_back(*s), ind));
      } else if (const auto* t = std::get_if<Time>(&value)) {
        st.exchange(soci::use(texts_.emplace_back(FormatDbTime(*t)), ind));
      } else {
        ind = soci::i_null;
        st.exchange(soci::use(texts_.emplace_back(), ind));
      }
    }
  }

 private:
  std::deque<soci::indicator> indicators_;
  std::deque<long long> ints_;
  std::deque<double> doubles_;
  std::deque<std::string> texts_;
};

Value CellValue(const soci::row& row, std::size_t i) {
  if (row.get_indicator(i) == soci::i_null) return Value{};
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_string:
      return Value{row.get<std::string>(i)};
    case soci::dt_double:
      return Value{row.get<double>(i)};
    case soci::dt_integer:
      return Value{std::int64_t{row.get<int>(i)}};
    case soci::dt_long_long:
      return Value{std::int64_t{row.get<long long>(i)}};
    case soci::dt_unsigned_long_long:
      return Value{static_cast<std::int64_t>(row.get<unsigned long long>(i))};
    case soci::dt_date:
      return Value{FromTm(row.get<std::tm>(i))};
    default:
      return Value{};  // blobs and XML are not used by this program
  }
}

void LogStatement(std::string_view sql) {
  if (detail::LogStatements()) logger::Log("SQL:", sql);  // the text only: values may be secrets
}

// Runs one statement on `sql`; `on_row` sees every result row when `want_rows`.
template <typename OnRow>
std::int64_t RunOn(soci::session& sql, std::string_view sql_text, const std::vector<Value>& params,
                   OnRow on_row, bool want_rows) {
  LogStatement(sql_text);
  // Every statement passes here: its time (rows fetched included) is the database time per operation.
  struct Timed {
    std::string_view sql;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Timed() {
      metrics::DbQueryDuration().With({metrics::DbOperation(sql)}).Observe(metrics::SecondsSince(start));
    }
  } timed{sql_text};
  soci::statement st(sql);
  Bindings bindings;
  soci::row row;
  if (want_rows) st.exchange(soci::into(row));
  bindings.Bind(st, params);
  st.alloc();
  // SQLite takes "?" itself; its named parameters are looked up by a linear search per parameter, which
  // made a multi-row INSERT of thousands of values cost quadratic time. The MySQL backend needs ":pN".
  st.prepare(DBType() == Dialect::kSqlite ? std::string(sql_text) : detail::RewritePlaceholders(sql_text));
  st.define_and_bind();
  bool got = st.execute(true);
  if (!want_rows) return std::int64_t{st.get_affected_rows()};
  std::int64_t count = 0;
  while (got) {
    Row out;
    for (std::size_t i = 0; i < row.size(); ++i) out.Add(row.get_properties(i).get_name(), CellValue(row, i));
    on_row(std::move(out));
    ++count;
    got = st.fetch();
  }
  return count;
}

// The same on a connection leased for this one statement.
template <typename OnRow>
helper::Result<std::int64_t> Run(std::string_view sql_text, const std::vector<Value>& params, OnRow on_row,
                                 bool want_rows) {
  if (!IsOpen()) return helper::MakeError("db", "database is not open");
  try {
    soci::session sql(detail::Pool());
    detail::EnsureConnected(sql);
    const std::int64_t n = RunOn(sql, sql_text, params, on_row, want_rows);
    if (!want_rows && n > 0) detail::NoteWriteSucceeded();
    return n;
  } catch (const std::exception& e) {
    metrics::DbErrors().Get().Inc();
    return detail::DbError(e);
  }
}

}  // namespace

namespace detail {

std::string RewritePlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  char quote = 0;
  int n = 0;
  for (char c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += ":p" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

helper::Error DbError(const std::exception& e) {
  // SOCI's what() appends the statement's bound values (message texts, passwords' hashes, keys); callers
  // log this text, so only the driver's own message is kept.
  const auto* soci_failure = dynamic_cast<const soci::soci_error*>(&e);
  auto error = helper::MakeError("db", soci_failure ? soci_failure->get_error_message() : e.what());
  NoteFailure(e, error.text);
  return error;
}

std::int64_t ExecOn(soci::session& sql, std::string_view sql_text, const std::vector<Value>& params) {
  return RunOn(
      sql, sql_text, params, [](Row) {}, false);
}

// The library does not export the backend's type information, which the sanitizer build's type check of
// this access needs.
__attribute__((no_sanitize("vptr"))) sqlite_api::sqlite3* SqliteHandle(soci::session& sql) {
  return static_cast<soci::sqlite3_session_backend*>(sql.get_backend())->conn_;
}

std::vector<std::int64_t> SqliteRunPerRow(soci::session& sql, const std::string& sql_text,
                                          const std::vector<Values>& rows, std::size_t first,
                                          std::size_t count) {
  using namespace sqlite_api;
  LogStatement(sql_text);
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = SqliteHandle(sql);
  // SQLite's code travels with the text: the write health tells a full disk from a constraint by it.
  const auto fail = [db] {
    throw soci::sqlite3_soci_error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  };
  sqlite3_stmt* prepared = CachedStatement(db, sql_text);
  // Reset on every way out: a statement left mid-way would keep its cursor (and SQLITE_STATIC bindings
  // into `rows`) until its next use.
  const auto reset = [](sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  };
  const std::unique_ptr<sqlite3_stmt, decltype(reset)> in_use(prepared, reset);
  std::vector<std::int64_t> rowids;
  rowids.reserve(count);
  for (std::size_t r = first; r < first + count; ++r) {
    int index = 0;
    int bound = SQLITE_OK;
    for (const auto& [column, value] : rows[r]) {
      if (bound != SQLITE_OK) break;
      ++index;
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        bound = sqlite3_bind_int64(prepared, index, *i);
      } else if (const auto* d = std::get_if<double>(&value)) {
        bound = sqlite3_bind_double(prepared, index, *d);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        // The row outlives the step: SQLite may read the text in place.
        bound = sqlite3_bind_text64(prepared, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
      } else if (const auto* t = std::get_if<Time>(&value)) {
        const std::string formatted = FormatDbTime(*t);
        bound = sqlite3_bind_text64(prepared, index, formatted.data(), formatted.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
      } else {
        bound = sqlite3_bind_null(prepared, index);
      }
    }
    if (bound != SQLITE_OK || sqlite3_step(prepared) != SQLITE_DONE) fail();
    rowids.push_back(sqlite3_last_insert_rowid(db));
    sqlite3_reset(prepared);
    sqlite3_clear_bindings(prepared);
  }
  metrics::DbQueryDuration().With({metrics::DbOperation(sql_text)}).Observe(metrics::SecondsSince(start));
  return rowids;
}

std::vector<Row> QueryOn(soci::session& sql, std::string_view sql_text, const std::vector<Value>& params) {
  std::vector<Row> rows;
  RunOn(
      sql, sql_text, params, [&rows](Row row) { rows.push_back(std::move(row)); }, true);
  return rows;
}

}  // namespace detail

// ---- Row ----

void Row::Add(std::string name, Value value) {
  cells_.emplace_back(std::move(name), std::move(value));
}

bool Row::Has(std::string_view column) const {
  for (const auto& cell : cells_) {
    if (cell.first == column) return true;
  }
  return false;
}

const Value& Row::Get(std::string_view column) const {
  for (const auto& cell : cells_) {
    if (cell.first == column) return cell.second;
  }
  return kNull;
}

bool Row::IsNull(std::string_view column) const {
  return std::holds_alternative<std::monostate>(Get(column));
}

std::string Row::TextOf(std::string_view column) const {
  const Value& v = Get(column);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  if (const auto* t = std::get_if<Time>(&v)) return FormatDbTime(*t);
  return "";
}

std::int64_t Row::IntOf(std::string_view column) const {
  const Value& v = Get(column);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return ParseInt(*s);
  return 0;
}

std::optional<Time> Row::TimeOf(std::string_view column) const {
  const Value& v = Get(column);
  if (const auto* t = std::get_if<Time>(&v)) return *t;
  if (const auto* s = std::get_if<std::string>(&v)) return ParseDbTime(*s);
  return std::nullopt;
}

// ---- raw SQL ----

helper::Result<std::vector<Row>> Query(std::string_view sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  auto ran = Run(
      sql, params, [&rows](Row row) { rows.push_back(std::move(row)); }, true);
  if (!ran) return ran.error();
  return rows;
}

helper::Result<std::int64_t> Exec(std::string_view sql, const std::vector<Value>& params) {
  return Run(
      sql, params, [](Row) {}, false);
}

helper::Result<std::int64_t> QueryInt(std::string_view sql, const std::vector<Value>& params) {
  std::int64_t value = 0;
  bool first = true;
  auto ran = Run(
      sql, params,
      [&](Row row) {
        if (first && row.size() > 0) value = row.IntOf(row.cells().front().first);
        first = false;
      },
      true);
  if (!ran) return ran.error();
  return value;
}

helper::Result<std::vector<std::string>> QueryColumn(std::string_view sql, const std::vector<Value>& params) {
  std::vector<std::string> out;
  auto ran = Run(
      sql, params,
      [&out](Row row) {
        if (row.size() > 0) out.push_back(row.TextOf(row.cells().front().first));
      },
      true);
  if (!ran) return ran.error();
  return out;
}

// ---- times ----

Time Now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string FormatDbTime(Time t) {
  // Rows written together carry the same few seconds (each insert binds two or three times): the last
  // one formatted on this thread is kept.
  thread_local std::time_t formatted_secs = 0;
  thread_local char buf[64] = "";
  const std::time_t secs = t.time_since_epoch().count();
  if (secs != formatted_secs || buf[0] == '\0') {
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    formatted_secs = secs;
  }
  return buf;
}

std::optional<Time> ParseDbTime(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SSZ"; fractions of a second are dropped.
  std::tm tm{};
  char sep = 0;
  const std::string s(text.substr(0, 19));
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &sep,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7 ||
      (sep != ' ' && sep != 'T')) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return FromTm(tm);
}

std::string ToRfc3339(Time t) {
  std::string text = FormatDbTime(t);
  text[10] = 'T';
  return text + "Z";
}

}  // namespace zelvora::orm
