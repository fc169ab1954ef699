// tests/unit/http/server_fixture.cpp: see server_fixture.hpp.
#include "server_fixture.hpp"

#include <fstream>

namespace zelvora::testing {

void TempFolder::Write(const std::string& relative, const std::string& content) const {
  const auto file = path_ / relative;
  // Creating a file does not create its folders, so they come first; binary mode keeps the content
  // byte for byte.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace zelvora::testing
