// app/modules/logger/applog.cpp: Log rows through the orm.
#include "modules/logger/applog.hpp"

#include <string>

#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::logger {
namespace {

// The one path to the table for the three levels. The parameters put message before type, in the
// order of the public functions; since all four are string views, swapped arguments would still
// compile.
void InsertRow(std::string_view category, std::string_view message, std::string_view type,
               std::string_view location) {
  if (!orm::IsOpen()) return;
  const auto inserted = orm::Insert(model::kLog, {{"log_type", orm::Text(std::string(type))},
                                                  {"category", orm::Text(std::string(category))},
                                                  {"location", orm::Text(std::string(location))},
                                                  {"message", orm::Text(std::string(message))}});
  // A failed insert is reported on the console only, and only in verbose mode. Reporting it
  // through Error would come straight back to this insert.
  if (!inserted) Verbose("Log row not written:", inserted.error().text);
}

}  // namespace

// The caller gets no result, so it cannot tell a stored row from a dropped one.
void Info(std::string_view message, std::string_view type, std::string_view location) {
  InsertRow("info", message, type, location);
}

void Warning(std::string_view message, std::string_view type, std::string_view location) {
  InsertRow("warning", message, type, location);
}

void Error(std::string_view message, std::string_view type, std::string_view location) {
  InsertRow("error", message, type, location);
}

}  // namespace zelvora::logger
