// app/helper/paths.hpp: where the program itself lives on disk.
// Thread: any.
#pragma once

#include <string>

namespace zelvora::helper {

// The absolute folder of the running program file (the target of /proc/self/exe), without a trailing
// "/". Falls back to the working directory when the link cannot be read (a restricted /proc).
std::string RuntimeFolder();

// True only for an existing regular file (or a link to one); a directory or a missing path is false.
bool IsRegularFile(const std::string& path);

}  // namespace zelvora::helper
