// app/modules/fleet/fleet.hpp: the accounts of a fleet on this machine, for the account list page.
// The fleet command keeps them in <fleet dir>/registry/fleet.json; the bridge host reports their state on its
// control socket <fleet dir>/bridge/host.sock. Only an instance whose configuration names the fleet
// folder (app.fleet_dir, written by the operator, never by the dashboard) lists them.
// Thread: any; each call reads the file and asks the host afresh (bounded in size and time).
#pragma once

#include <string>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::fleet {

struct Account {
  std::string name;
  int port = 0;
  std::string url;    // the dashboard's address when the fleet has a domain, else empty
  std::string state;  // "online", "pairing", "offline", "no engine", "not served", "over capacity",
                      // "host not running"
  std::string jid;    // the linked number's address, empty when none
  std::string last_connected_at;
};

// The accounts of the fleet in `dir`, in the order of its registry. Errors: no registry there, or one that
// is not the fleet command's.
helper::Result<std::vector<Account>> ListAccounts(const std::string& dir);

}  // namespace zelvora::fleet
