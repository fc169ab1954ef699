// app/modules/updateapp/prepare_system.cpp: the WhatsApp client version fix.
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/updateapp/updateapp.hpp"

namespace zelvora::updateapp {

void PrepareSystem() {
  // Only the minor number decides: 2230 is rewritten to 2.2332.12, while 2332 or above leaves all
  // three settings untouched, whatever the major and patch hold.
  if (appsetting::GetInt("whatsapp.version_minor") > 2331) return;
  logger::Log("Update whatsapp version");
  appsetting::Set("whatsapp.version_major", 2);
  appsetting::Set("whatsapp.version_minor", 2332);
  appsetting::Set("whatsapp.version_patch", 12);
}

}  // namespace zelvora::updateapp
