// app/modules/appflag/appflag.cpp: flag declarations on CLI11.
#include "modules/appflag/appflag.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>

namespace zelvora::appflag {
namespace {
// Holds the process-wide flag values and fills them from the command line. Declare binds each
// CLI11 option to a member of a Flags object; Parse runs that parser on a local object and copies
// it here once parsing succeeds. Get returns a reference to this object, so a later Set or Parse
// shows through references already handed out. No lock guards it.
Flags parsed;

// Declares every flag on `app`, bound to `flags`. Switches accept "--no-<name>" as their negation.
std::unique_ptr<CLI::App> Declare(Flags& flags) {
  auto app = std::make_unique<CLI::App>("Zelvora WhatsApp gateway", "zelvora");
  const auto hidden = std::string();  // CLI11 leaves options of the empty group out of the help
  // In the name lists below, "!" marks a name that stores the opposite: --verbose sets the target
  // to true, --no-verbose to false.
  auto add_switch = [&](const std::string& names, bool& target, const std::string& help, bool is_hidden) {
    auto* opt = app->add_flag(names, target, help);
    if (is_hidden) opt->group(hidden);
  };
  // capture_default_str takes the text from the bound member at this moment, so `flags` must still
  // hold its defaults when Declare runs.
  app->add_option("-c,--config", flags.config, "Load file config")->capture_default_str();
  app->add_option("-m,--mode", flags.mode, "Engine Mode: sender / server")->capture_default_str();
  add_switch("-v,--verbose,!--no-verbose", flags.verbose, "Verbose mode.", true);
  add_switch("-V,--version,!--no-version", flags.version, "Check version.", false);
  add_switch("-t,--reset,!--no-reset", flags.reset, "Reset installation", false);
  add_switch("-i,--install,!--no-install", flags.install, "Install mode.", false);
  add_switch("-u,--update,!--no-update", flags.update, "Update mode.", false);
  add_switch("-g,--upgrade,!--no-upgrade", flags.upgrade, "Do upgrade app.", false);
  add_switch("-p,--ping,!--no-ping", flags.ping, "Ping.", false);
  app->add_option("--set-option-key", flags.set_option_key, "Set Option Key.");
  app->add_option("--set-option-value", flags.set_option_value, "Set Option Value.");
  add_switch("-r,--update-last-restart,!--no-update-last-restart", flags.update_last_restart,
             "Udpdate last restart.", true);
  add_switch("--login-with-otp,!--no-login-with-otp", flags.login_with_otp, "Login dengan OTP code.", true);
  app->add_option("--phone", flags.phone, "Phone Number")->group(hidden);
  app->add_option("--delete-message", flags.delete_message, "Delete Message")->capture_default_str();
  add_switch("--reset-template,!--no-reset-template", flags.reset_template, "Reset template.", true);
  return app;
}
}  // namespace

const Flags& Parse(int argc, const char* const* argv) {
  // Must be declared before `app`, which keeps references to its members: locals are destroyed in
  // reverse order, so the parser goes first.
  Flags flags;
  auto app = Declare(flags);
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help by throwing too, as a ParseError subclass, so help and real errors both
    // end here.
    std::exit(app->exit(e));  // prints help (status 0) or the parser's message (non-zero)
  }
  parsed = flags;
  return parsed;
}

const Flags& Get() { return parsed; }
void Set(const Flags& flags) { parsed = flags; }

std::string Usage() {
  // A fresh object makes the help show the built-in defaults rather than the values this process
  // was started with.
  Flags flags;
  return Declare(flags)->help();
}

}  // namespace zelvora::appflag
