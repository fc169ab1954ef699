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

// True when `path` names something strictly below `folder`, both absolute, compared in their lexical
// normal form ("a/../b" is "b"; links are not followed). A relative path or the folder itself is false.
bool IsBelowFolder(const std::string& path, const std::string& folder);

}  // namespace zelvora::helper
