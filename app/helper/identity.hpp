// app/helper/identity.hpp: a stable identifier of the machine the program runs on.
// Thread: any, after the configuration file is loaded (GetMachineID reads app.goosmachine).
#pragma once

#include <string>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::helper {

// Hardware addresses of the network interfaces in interface order, as "aa:bb:cc:dd:ee:ff". Interfaces
// without one (or with an all-zero one, like the loopback) are skipped.
Result<std::vector<std::string>> GetMacAddr();

// 32 lower-case hex characters: MD5 of the configuration key app.goosmachine when it is set; otherwise
// MD5 of (every hardware address joined, or "blank") + "|" + the host's machine-id (/etc/machine-id, then
// /var/lib/dbus/machine-id; the current Unix time when neither is readable, so callers store it once).
std::string GetMachineID();

}  // namespace zelvora::helper
