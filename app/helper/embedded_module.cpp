// app/helper/embedded_module.cpp: an embedded shared object -> a sealed memory file -> dlopen.
#include "helper/embedded_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "helper/files.hpp"

namespace zelvora::helper {
namespace {

// Kernels from 6.3 on may make memory files non-executable unless asked (vm.memfd_noexec); older ones
// do not know the flag and refuse it with EINVAL.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

Error ModuleError(std::string_view what) {
  return MakeError("module", std::string(what));
}

int CreateMemoryFile(const std::string& name) {
  int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  return fd;
}

}  // namespace

Result<void*> OpenEmbeddedModule(std::string_view name, std::string_view image) {
  if (image.empty()) return ModuleError(std::string(name) + ": the program holds no module");
  const int fd = CreateMemoryFile(std::string(name));
  if (fd < 0) return ModuleError(std::string(name) + ": memfd_create: " + std::strerror(errno));
  if (auto written = WriteAll(fd, image, "memory file " + std::string(name)); !written) {
    ::close(fd);
    return ModuleError(written.error().text);
  }
  // Sealed: the code the loader maps is exactly the copy just written, whoever else reaches the file.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the loader's mappings keep the memory file alive
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return ModuleError(std::string(name) + ": " + (reason ? reason : "dlopen failed"));
  }
  return handle;
}

}  // namespace zelvora::helper
