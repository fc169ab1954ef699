// app/helper/paths.cpp: the program's own folder.
#include "helper/paths.hpp"

#include <filesystem>
#include <system_error>

namespace zelvora::helper {

// Locates the program's folder and tests paths, reporting filesystem errors through an error code
// so that a failed lookup becomes a fallback value.
std::string RuntimeFolder() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) {
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
  }
  return program.parent_path().string();
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // With ec passed in, a failed lookup returns false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace zelvora::helper
