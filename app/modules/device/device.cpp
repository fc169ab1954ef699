// app/modules/device/device.cpp: cluster device registration.
#include "modules/device/device.hpp"

#include <nlohmann/json.hpp>

#include "helper/paths.hpp"
#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "version.hpp"

namespace zelvora::device {

// Registers this instance once and remembers the result in the configuration. A positive
// cluster.device_id ends the call early; otherwise a row describing the instance is inserted, and
// its id, sid and name are set in the configuration and written out. The configuration must
// therefore be loaded and the database usable before the call.
void RegisterDevice() {
  if (const auto device_id = appconfig::GetInt("cluster.device_id"); device_id > 0) {
    logger::Log(fmt::format("Device registered: {}", device_id));
    return;
  }
  logger::Log("Register new device");
  // Generated once and used for both the row and the configuration, so the two can be matched.
  const std::string sid = helper::UUIDv4();
  const std::string name = appconfig::GetString("cluster.name");
  // Built with the JSON library rather than a format string so a name with quotes stays valid JSON.
  const std::string payload = nlohmann::json{{"name", name}}.dump();
  const auto id = orm::Insert(model::kMasterDevice,
                              {
                                  {"sid", orm::Text(sid)},
                                  {"table_prefix", orm::Text(appconfig::GetString("database.prefix"))},
                                  {"session_file", orm::Text(appconfig::GetString("app.session_file"))},
                                  {"sender_path", orm::Text(helper::RuntimeFolder())},
                                  {"sender_version", orm::Text(std::string(Version))},
                                  {"sender_config_file", orm::Text(appconfig::ConfigPath())},
                                  {"payload", orm::Text(payload)},
                                  {"last_online", orm::Value{orm::Now()}},
                              });
  logger::Log("Write config file");
  // A failed insert stores 0, which does not pass the check at the top, so a later start that
  // reads it registers again.
  appconfig::Set("cluster.device_id", static_cast<std::int64_t>(id ? *id : 0));
  appconfig::Set("cluster.device_sid", sid);
  appconfig::Set("cluster.name", name);
  appconfig::WriteConfig();
}

}  // namespace zelvora::device
