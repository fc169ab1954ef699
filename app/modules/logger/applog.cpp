// app/modules/logger/applog.cpp
#include "modules/logger/applog.hpp"

#include <string>

#include "model/model.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::logger {
namespace {

void Insert(std::string_view category, std::string_view message, std::string_view type,
            std::string_view location) {
  if (!orm::IsOpen()) return;
  (void)orm::Insert(model::kLog, {{"log_type", orm::Text(std::string(type))},
                                  {"category", orm::Text(std::string(category))},
                                  {"location", orm::Text(std::string(location))},
                                  {"message", orm::Text(std::string(message))}});
}

}  // namespace

void Info(std::string_view message, std::string_view type, std::string_view location) {
  Insert("info", message, type, location);
}
void Warning(std::string_view message, std::string_view type, std::string_view location) {
  Insert("warning", message, type, location);
}
void Error(std::string_view message, std::string_view type, std::string_view location) {
  Insert("error", message, type, location);
}

}  // namespace zelvora::logger
