// app/modules/wamd/pairing_hint.hpp: tells the operator, once per process, how to link the account.
// Thread: engine.
#pragma once

#include <string>

namespace zelvora::wamd {

// The console lines: where the dashboard's pairing screen is and the link-code command line.
std::string PairingHint(const std::string& dashboard_url, const std::string& program,
                        const std::string& config);

// Prints PairingHint for this installation the first time it is called; later calls do nothing.
void PrintPairingHintOnce();

}  // namespace zelvora::wamd
