// app/modules/wamd/pairing_hint.cpp: see pairing_hint.hpp.
#include "modules/wamd/pairing_hint.hpp"

#include <mutex>

#include "helper/paths.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/urls.hpp"

namespace zelvora::wamd {

std::string PairingHint(const std::string& dashboard_url, const std::string& program,
                        const std::string& config) {
  // Trailing slashes are cut because "/login/" is appended: "host//" becomes "host/login/".
  std::string base = dashboard_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return "No WhatsApp account is linked yet. Link one:\n"
         "  - in the dashboard: " +
         base + "/login/ (sign in, then Pairing: QR code or link code)\n" +
         "  - or by link code on this machine: " + program + " --config " + config +
         " --login-with-otp --phone <number in international form, e.g. 62812...>";
}

void PrintPairingHintOnce() {
  static std::once_flag printed;
  // The text is built inside the callback, so later calls look up no address or path. Threads that
  // call meanwhile wait for the first one, and if it throws, the flag stays unset and the next
  // call tries again.
  std::call_once(printed, [] {
    logger::Print(
        PairingHint(utils::GetBaseUrl(), helper::RuntimeFolder() + "/zelvora", appconfig::ConfigPath()));
  });
}

}  // namespace zelvora::wamd
