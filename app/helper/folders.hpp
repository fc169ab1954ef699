// app/helper/folders.hpp: the program's folders and the rule that keeps outside names inside a folder.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// The development marker: with this file present the program runs from the engine checkout instead.
inline constexpr std::string_view kDevelopmentMarkerFile = "/opt/zelvora/file_untuk_menandai_local.txt";
inline constexpr std::string_view kDevelopmentBasePath = "/opt/zelvora-engine";

// The folder holding the running program file; "/opt/zelvora-engine" when the development marker exists.
std::string GetBasePath();

// The absolute folder of the program file as started (the same folder the configuration path uses).
std::string GetRuntimeDir();

// Joins a name that came from outside (a route value, an uploaded file name) onto `folder`, refusing
// anything that could leave it: an empty name, ".", "..", a "/" or "\" anywhere, or a NUL byte.
// Error code "bad_name".
Result<std::string> JoinInside(std::string_view folder, std::string_view name);

// An extension from outside reduced to ASCII letters and digits, with its leading dot: ".PNG" -> ".PNG",
// "./../x" -> ".x", ".tar.gz" -> ".targz"; empty when nothing is left. Stored files never get anything else.
std::string CleanExtension(std::string_view extension);

}  // namespace zelvora::helper
