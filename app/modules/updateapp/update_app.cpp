// app/modules/updateapp/update_app.cpp: the database update of an older installation.
#include <chrono>
#include <thread>

#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "version.hpp"

namespace zelvora::updateapp {
namespace {

// Spaces the writes apart as the release has always done; a reader polling the settings table sees the
// template change before the version change.
constexpr auto kPauseBetweenWrites = std::chrono::milliseconds(100);

}  // namespace

void DoUpdate() {
  // Neither step can fail: each write and migration failure is its own concern (the next start retries).
  UpgradeApp();
  UpdateDatabase();
}

void UpgradeApp() {
  appsetting::Set("server.template_dashboard", appsetting::BuiltinDashboardTemplate());
  appsetting::Set("server.template_auth", appsetting::BuiltinAuthTemplate());
  std::this_thread::sleep_for(kPauseBetweenWrites);
  // The release's client version; PrepareSystem and the client version check raise it at the next start.
  appsetting::Set("whatsapp.version_major", "2");
  appsetting::Set("whatsapp.version_minor", "2230");
  appsetting::Set("whatsapp.version_patch", "10");
  std::this_thread::sleep_for(kPauseBetweenWrites);
  appsetting::Set("app.version", Version);
  appsetting::Set("app.build_version", BuildVersion);
}

void UpdateDatabase() {
  logger::Log("Update database");
  appsetting::InstallMissingSettings();
  // Errors are not checked: the start's own schema upkeep has already reported them.
  for (const model::Table* table : {&model::kMessageDelivery, &model::kMessageError, &model::kSetting,
                                    &model::kMedia, &model::kInbox, &model::kLog, &model::kAutoResponse}) {
    (void)orm::Migrate(*table);
  }
  if (appconfig::GetBool("app.wamd_with_contact")) (void)orm::Migrate(model::kContact);
  if (appconfig::GetBool("app.wamd_with_thread")) (void)orm::Migrate(model::kMessageThread);
  appsetting::Set("server.template_dashboard", appsetting::BuiltinDashboardTemplate());
}

}  // namespace zelvora::updateapp
