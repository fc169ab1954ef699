// app/helper/embedded_module.hpp: opens a shared object whose file is embedded in the program. Its bytes are
// copied into an anonymous memory file and opened from there, so the program stays one file (a self-update
// replaces it whole, no module of another version can be met) and nothing is written to disk.
// Thread: any; each call opens the module again, so callers open once.
#pragma once

#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// dlopen()s the shared object held in `image` (RTLD_NOW | RTLD_LOCAL) and returns its handle; `name`
// names the memory file (seen in /proc/<pid>/maps). Error code "module" with the system's reason.
Result<void*> OpenEmbeddedModule(std::string_view name, std::string_view image);

}  // namespace zelvora::helper
