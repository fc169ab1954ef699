// app/modules/wamd/retention.cpp: the ages the operator set for the application log and the inbox, kept.
// Thread: engine (the routine jobs).
#include <chrono>

#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/wamd.hpp"

namespace zelvora::wamd {
namespace {

// Deletes the rows of `table` created before `before`; logs how many went.
void DeleteCreatedBefore(const model::Table& table, orm::Time before, std::string_view what) {
  auto removed = orm::Exec("DELETE FROM " + orm::QuoteName(orm::TableName(table)) + " WHERE created_at < ?",
                           {orm::Value{before}});
  if (!removed) return logger::Log("Removing old", what, "failed:", removed.error().text);
  if (*removed > 0) logger::Log("Removed", *removed, "old", what, "rows");
}

}  // namespace

void PruneOldRows(orm::Time now) {
  using Days = std::chrono::days;
  // app.log_age_day: days the Log table keeps its rows (0 or less: for ever).
  if (const auto days = appsetting::GetInt("app.log_age_day"); days > 0)
    DeleteCreatedBefore(model::kLog, now - Days(days), "log");
  // app.auto_delete_inbox with app.auto_delete_day: days the Inbox table keeps received messages.
  if (const auto days = appsetting::GetInt("app.auto_delete_day");
      appsetting::GetBool("app.auto_delete_inbox") && days > 0)
    DeleteCreatedBefore(model::kInbox, now - Days(days), "inbox");
}

}  // namespace zelvora::wamd
