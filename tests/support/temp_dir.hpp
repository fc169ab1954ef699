// tests/support/temp_dir.hpp: a fresh folder under the system temp folder, removed with its content.
#pragma once

#include <string>

namespace zelvora::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string File(const std::string& name) const;
  // Writes `text` to path()/name (creating sub-folders) and returns the full path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);

}  // namespace zelvora::testsupport
