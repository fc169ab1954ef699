// tools/wa-emulator/ctl.hpp: "zelvora-wa-emulator ctl ...", a client for a running emulator's control
// socket, so a demo needs no nc.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvora::emulator {

// The control command of the ctl arguments: either one JSON object, or a command name followed by
// key=value (a text) and key:=value (a JSON value) pairs. Nothing when the arguments are malformed.
std::optional<nlohmann::json> CtlCommand(const std::vector<std::string>& args);

// Runs "ctl" with the arguments after it; returns the process exit status.
int RunCtl(int argc, char** argv);

}  // namespace zelvora::emulator
