// app/modules/updateapp/upgrade_key.cpp: the instance key file the update service identifies us by.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "helper/files.hpp"
#include "helper/rsa.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::updateapp {

void GenerateUpgradeKey() {
  const std::string path = utils::GetBaseUploadFolder() + "/update.key";
  if (helper::FileExists(path)) return;
  // Only the update service's private key opens this, so the file holds nothing secret.
  const auto sealed = helper::RsaEncrypt(appsetting::GetString("app.instance_id"),
                                         appsetting::GetString("app.repo_public_key"));
  if (!sealed || sealed->empty()) return;
  // O_EXCL: an existing file is never rewritten, even one that appeared since the check above.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = ::write(fd, sealed->data(), sealed->size()) == static_cast<ssize_t>(sealed->size());
  const bool closed = ::close(fd) == 0;
  // A short file would be kept forever (existing files are never rewritten): remove it instead.
  if (!written || !closed) ::unlink(path.c_str());
}

}  // namespace zelvora::updateapp
