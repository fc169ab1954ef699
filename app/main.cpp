// app/main.cpp: the process entry and its start order.
// Start-up is single-threaded up to the split by mode. Every step runs in order; a step that exits ends
// the process there (one-shot flags, failures). The numbered comments follow the documented start order.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "modules/appconfig/appconfig.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/logger/console.hpp"
#include "version.hpp"

namespace zelvora {
namespace {

// ---- hooks for subsystems that are not built yet; each names the module that fills it ----

// Database update (self-update module): runs the version fix and the database upgrade steps.
void DoUpdateHook() {}
// One self-upgrade run (self-update module); returns only when nothing was installed.
void WatchAppUpgradeHook() {}
// Writes the update key file when missing (self-update module).
void GenerateUpgradeKeyHook() {}

std::string Banner() {
  return fmt::format("Zelvora [v.{} build.{}]", Version, BuildVersion);
}

}  // namespace
}  // namespace zelvora

int main(int argc, char** argv) {
  using namespace zelvora;
  // 1, 4. Flags.
  const auto& flags = appflag::Parse(argc, argv);
  logger::SetVerbose(flags.verbose);

  // 5. Configuration file.
  appconfig::LoadConfig(flags.config);

  // 8. Version and ping.
  if (flags.version) {
    logger::Print(Banner());
    return 0;
  }
  if (flags.ping) {
    logger::Print("PONG");
    return 0;
  }
  return 0;
}
