// app/version.hpp: the program version, reported by the banner, device registration, the update check
// and the settings app.version / app.build_version.
#pragma once

#include <string_view>

namespace zelvora {
inline constexpr std::string_view Version = "2.7.2";
inline constexpr int BuildVersion = 20702;
}  // namespace zelvora
