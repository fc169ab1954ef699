// app/modules/appconfig/state_folder.hpp: where the program keeps what it writes about itself, and the
// folders below it that settings may never move. Paths here come from the configuration file (or the
// service manager), never from a setting: a setting is writable through the API.
// Thread: any, after LoadConfig returned.
#pragma once

#include <string>

namespace zelvora::appconfig {

// The state folder, without a trailing "/": the configuration key app.state_dir when set; else the first
// folder of the service manager's STATE_DIRECTORY (systemd sets it from the unit's StateDirectory=); else
// the program's folder (a checkout or a hand-made installation). Always absolute.
std::string StateFolder();

// The bridge's own folder: StateFolder() + "/session". The session store of a default installation lives
// here, and it is the only folder whose files the engine deletes on its own (sign-out, reset).
std::string SessionFolder();

// The session store of a default installation: SessionFolder() + "/whatsappmd.session".
std::string DefaultSessionFile();

// The dashboard's files served at "/assets/": the configuration key server.assets_dir when set, else the
// program's folder + "/resources/assets" (where the package and a build folder put them).
std::string AssetsFolder();

}  // namespace zelvora::appconfig
