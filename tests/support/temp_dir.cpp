// tests/support/temp_dir.cpp: throw-away folders for tests.
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvora::testsupport {
namespace fs = std::filesystem;

// Gives a test a folder of its own: mkdtemp replaces the X's of the pattern in place and creates
// the folder, the methods build paths and files beneath it, and the destructor removes the tree.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zelvora-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const auto full = fs::path(path_) / name;
  fs::create_directories(full.parent_path());
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(full, std::ios::binary) << text;
  return full.string();
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelvora::testsupport
