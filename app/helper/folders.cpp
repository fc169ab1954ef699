// app/helper/folders.cpp: base and runtime folders, contained joins and clean extensions.
#include "helper/folders.hpp"

#include <cctype>

#include "helper/files.hpp"
#include "helper/paths.hpp"

namespace zelvora::helper {

// Picks the program's base folder by the development marker and turns outside names and extensions
// into parts that can be appended to a path.
std::string GetBasePath() {
  if (FileExists(kDevelopmentMarkerFile)) return std::string(kDevelopmentBasePath);
  return RuntimeFolder();
}

std::string GetRuntimeDir() {
  return RuntimeFolder();
}

Result<std::string> JoinInside(std::string_view folder, std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  const bool unsafe = name.empty() || name == "." || name == ".." ||
                      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unsafe) return MakeError("bad_name", "file name not allowed: " + std::string(name.substr(0, 64)));
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string CleanExtension(std::string_view extension) {
  std::string out;
  for (char c : extension) {
    // The cast matters because isalnum is undefined for negative values, which bytes above 127
    // become where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out.empty() ? out : "." + out;
}

}  // namespace zelvora::helper
