// app/helper/paths.cpp: the program's own folder.
#include "helper/paths.hpp"

#include <algorithm>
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

bool IsBelowFolder(const std::string& path, const std::string& folder) {
  const std::filesystem::path file(path), root(folder);
  if (!file.is_absolute() || !root.is_absolute()) return false;
  auto normal_file = file.lexically_normal(), normal_root = root.lexically_normal();
  // "/a/b/" and "/a/b" are one folder: the empty last element of the former is dropped.
  if (!normal_root.has_filename()) normal_root = normal_root.parent_path();
  if (!normal_file.has_filename()) normal_file = normal_file.parent_path();
  const auto [root_end, file_at] =
      std::mismatch(normal_root.begin(), normal_root.end(), normal_file.begin(), normal_file.end());
  return root_end == normal_root.end() && file_at != normal_file.end();
}

}  // namespace zelvora::helper
