// app/helper/files.cpp: existence tests, sizes, MD5, copies and replacing writes.
#include "helper/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "helper/folders.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::helper {
namespace {

// Reads, copies and writes files through POSIX descriptors, building its io errors from the path
// and errno. Hashing and byte copies share one chunked read loop, and byte copies and replacing
// writes share one retrying write loop. A replacing write runs in the order create, write, sync,
// close, rename, and the object's destructor removes the temporary file unless the rename
// succeeded. The counter behind the temporary names is the one piece of state shared between
// calls.
constexpr mode_t kFileMode = 0666;  // reduced by the umask
constexpr std::size_t kChunkBytes = 64 * 1024;

// A string_view need not end in a NUL, which the system calls expect. The returned copy lives
// until the end of the caller's full expression, long enough for one call.
std::string Terminated(std::string_view path) {
  return std::string(path);
}

// The error number comes in as an argument, so errno is read before the string building here can
// change it.
Error SystemError(std::string_view what, std::string_view path, int error_number) {
  return MakeError("io", std::string(what) + " " + std::string(path) + ": " + std::strerror(error_number));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, possibly hitting a descriptor opened in between.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so CopyBytes can check the result of close itself and the destructor then
  // does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads the whole descriptor in chunks, handing each to `consume`.
template <typename Consume>
Status ReadAll(int fd, std::string_view path, Consume consume) {
  std::string buffer(kChunkBytes, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("read", path, errno);
    if (got == 0) return {};
    // The view points into the reused buffer, so a consumer must finish with it before returning.
    // With full reads, a 200000-byte file arrives as three chunks of 65536 bytes and one of 3392;
    // the next read gives 0 and ends the loop.
    if (auto status = consume(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !status) {
      return status;
    }
  }
}

// The permission text of a mode in the long-listing style: "drwxr-xr-x", "-rw-r--r--", "prw-------".
std::string ModeText(mode_t mode) {
  // Type and special-bit letters come first, as many as apply; the dash appears only when there
  // are none. A regular file with mode 04755 gives "urwxr-xr-x".
  std::string out;
  if (S_ISDIR(mode)) out += 'd';
  if (S_ISLNK(mode)) out += 'L';
  if (S_ISBLK(mode)) out += 'D';
  if (S_ISCHR(mode)) out += "Dc";
  if (S_ISFIFO(mode)) out += 'p';
  if (S_ISSOCK(mode)) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (mode & S_ISVTX) out += 't';
  if (out.empty()) out += '-';
  constexpr std::string_view kLetters = "rwxrwxrwx";
  // The mask moves from 0400 (owner read) down to 0001 (others execute), in step with the letters:
  // 0640 gives "rw-r-----".
  for (int bit = 0; bit < 9; ++bit) out += (mode & (0400 >> bit)) ? kLetters[bit] : '-';
  return out;
}

std::string BaseName(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

Error NonRegular(std::string_view role, std::string_view path, mode_t mode) {
  return MakeError("not_regular", "CopyFile: non-regular " + std::string(role) + " file " + BaseName(path) +
                                      " (\"" + ModeText(mode) + "\")");
}

Status CopyBytes(const std::string& source, const std::string& destination) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SystemError("open", source, errno);
  // O_TRUNC empties an existing destination at once, so CopyFile has to rule out beforehand that
  // both paths name the same file.
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (out.get() < 0) return SystemError("create", destination, errno);
  Status status = ReadAll(in.get(), source,
                          [&](std::string_view chunk) { return WriteAll(out.get(), chunk, destination); });
  // Synced only after a complete copy, so an earlier read or write error stays the one reported.
  if (status && ::fsync(out.get()) != 0) status = SystemError("sync", destination, errno);
  // A close error matters only when nothing failed before it.
  if (::close(out.release()) != 0 && status) status = SystemError("close", destination, errno);
  return status;
}

std::atomic<unsigned> temporary_counter{0};

}  // namespace

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  // A short write drops only what was accepted: if 60 of 100 bytes go out, the next round offers
  // the other 40. Empty input succeeds without a system call.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool FileExists(std::string_view path) {
  struct stat info {};
  if (::stat(Terminated(path).c_str(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

bool FolderExists(std::string_view path) {
  struct stat info {};
  // errno is looked at only when stat failed, since the right side of the || is skipped after a
  // success.
  return ::stat(Terminated(path).c_str(), &info) == 0 || errno != ENOENT;
}

Status CheckAndCreateDir(std::string_view path) {
  const std::string name(path);
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) return {};
  if (errno != ENOENT) return SystemError("stat", name, errno);
  std::error_code ec;
  std::filesystem::create_directories(name, ec);  // 0777 before the umask
  if (ec) return MakeError("io", "failed to create directory: " + ec.message());
  return {};
}

std::int64_t FileSize(std::string_view path) {
  struct stat info {};
  if (::stat(Terminated(path).c_str(), &info) != 0) {
    logger::Log(SystemError("stat", path, errno).text);
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

namespace {

// The digest of the whole file as lower-case hex, read in chunks (files may be large).
Result<std::string> FileDigest(std::string_view path, const EVP_MD* kind, std::string_view kind_name) {
  const std::string name(path);
  FileDescriptor in(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SystemError("open", name, errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) {
    return MakeError("crypto", std::string(kind_name) + " is not available");
  }
  const Status read = ReadAll(in.get(), name, [&](std::string_view chunk) -> Status {
    EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
    return {};
  });
  if (!read) return read.error();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

Result<std::string> CalculateFileMD5(std::string_view path) {
  return FileDigest(path, EVP_md5(), "MD5");
}

Result<std::string> CalculateFileSHA256(std::string_view path) {
  return FileDigest(path, EVP_sha256(), "SHA-256");
}

Status CopyFile(std::string_view source, std::string_view destination) {
  const std::string from(source);
  const std::string to(destination);
  struct stat source_info {};
  if (::stat(from.c_str(), &source_info) != 0) return SystemError("stat", from, errno);
  if (!S_ISREG(source_info.st_mode)) return NonRegular("source", from, source_info.st_mode);

  struct stat destination_info {};
  if (::stat(to.c_str(), &destination_info) == 0) {
    if (!S_ISREG(destination_info.st_mode)) return NonRegular("destination", to, destination_info.st_mode);
    // Same device and inode means one file under two names, where truncating the destination would
    // empty the source. This also makes a repeated copy a no-op once the first one made a hard
    // link.
    if (destination_info.st_dev == source_info.st_dev && destination_info.st_ino == source_info.st_ino)
      return {};
  } else if (errno != ENOENT) {
    return SystemError("stat", to, errno);
  }
  // AT_SYMLINK_FOLLOW links the file a symbolic link points to, matching the stat above, which
  // follows links too. An existing destination makes this fail, and the bytes are then copied into
  // it.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return CopyBytes(from, to);
}

Result<std::string> LinkUnderFreeName(std::string_view source, std::string_view folder, std::string_view stem,
                                      std::string_view extension) {
  // Enough for the same name queued many times a day; past it the caller picks another stem.
  constexpr int kMaxSuffix = 99;
  const std::string from(source);
  for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
    std::string name(stem);
    if (suffix > 1) name += "-" + std::to_string(suffix);
    name += extension;
    auto target = JoinInside(folder, name);
    if (!target) return target.error();
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target->c_str(), 0) == 0) return name;
    if (errno != EEXIST) return SystemError("link", *target, errno);
  }
  return MakeError("name_taken", "no free name for " + std::string(stem) + std::string(extension));
}

Result<ReplacingFile> ReplacingFile::Create(std::string_view path) {
  const std::string target(path);
  // The process id separates programs and the counter separates calls, as in "a.json.part-4210-7".
  // O_EXCL refuses a name that is already there, such as a leftover from an earlier process with
  // the same id, and the next round takes a new number.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary =
        target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(temporary_counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) return ReplacingFile(target, std::move(temporary), fd);
    if (errno != EEXIST) return SystemError("create", temporary, errno);
  }
  return MakeError("io", "no free temporary name beside " + target);
}

ReplacingFile::ReplacingFile(std::string target, std::string temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)) {
  // A moved-from string has unspecified contents; without the clear, the old object's destructor
  // could delete the file the new one now owns.
  other.temporary_.clear();
}

ReplacingFile::~ReplacingFile() {
  Discard();
}

// Repeatable, and without effect after a successful Commit, which leaves no descriptor and no
// temporary name.
void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

Status ReplacingFile::Write(std::string_view bytes) {
  if (fd_ < 0) return MakeError("io", "file already closed: " + target_);
  return WriteAll(fd_, bytes, temporary_);
}

Status ReplacingFile::SetMode(unsigned mode) {
  if (fd_ < 0) return MakeError("io", "file already closed: " + target_);
  // fchmod sets the bits without applying the umask. It needs the open descriptor, so it has to
  // come before Commit.
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return SystemError("chmod", temporary_, errno);
  return {};
}

Status ReplacingFile::Commit() {
  if (fd_ < 0) return MakeError("io", "file already closed: " + target_);
  // The data must reach the disk before the rename, or a crash could leave the target name on
  // incomplete contents.
  if (::fsync(fd_) != 0) return SystemError("sync", temporary_, errno);
  // The member becomes -1 before the result is known, so a failed close is not repeated by the
  // destructor.
  if (::close(std::exchange(fd_, -1)) != 0) return SystemError("close", temporary_, errno);
  // If this fails, temporary_ is still set, so the destructor deletes the temporary file and the
  // old target stays.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return SystemError("rename", target_, errno);
  temporary_.clear();
  return {};
}

Status WriteFileReplacing(std::string_view path, std::string_view bytes) {
  auto file = ReplacingFile::Create(path);
  if (!file) return file.error();
  if (auto written = file->Write(bytes); !written) return written;
  return file->Commit();
}

}  // namespace zelvora::helper
