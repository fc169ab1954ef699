// app/helper/files.hpp: file primitives the intake, engine and media code share.
// Files written here are created with mode 0666 and folders with 0777, both reduced by the umask;
// existing files are truncated, never appended to. Thread: any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// True when the path exists and is not a folder; any failure to examine it is false.
bool FileExists(std::string_view path);

// False only when the system reports that the path does not exist: a plain file, or a path that cannot
// be examined for another reason (permissions), is true.
bool FolderExists(std::string_view path);

// Creates a missing path with all its parents (0777). An existing path, folder or not, is no error.
// A creation failure: "failed to create directory: <cause>"; another failure to examine the path is
// returned as it is.
Status CheckAndCreateDir(std::string_view path);

// The size the file system reports; -1 (and one log line) when the file cannot be examined.
std::int64_t FileSize(std::string_view path);

// MD5 of the whole file as 32 lower-case hex characters; open and read failures are errors.
Result<std::string> CalculateFileMD5(std::string_view path);
// SHA-256 of the whole file as 64 lower-case hex characters; open and read failures are errors.
Result<std::string> CalculateFileSHA256(std::string_view path);

// Copies `source` to `destination`. The source must be a regular file and the destination, when it
// exists, too ("CopyFile: non-regular source file x (\"drwxr-xr-x\")"). Copying a file onto itself does
// nothing. A new destination becomes a hard link to the source (both names then share one file); when
// linking fails (the destination exists, another file system) the bytes are copied and synced.
Status CopyFile(std::string_view source, std::string_view destination);

// Gives the regular file `source` a second name in `folder` without ever replacing a file there: the first
// free one of stem + extension, stem + "-2" + extension, ... stem + "-99" + extension (each one linked
// atomically, so two callers never take the same name). Returns the name taken; error "name_taken" when
// all are, "bad_name" when the stem could leave the folder (see JoinInside). Both names share one file.
Result<std::string> LinkUnderFreeName(std::string_view source, std::string_view folder, std::string_view stem,
                                      std::string_view extension);

// A new file that replaces `path` only when committed. It is written under a unique temporary name in the
// same folder (mode 0666 before the umask) and renamed over `path` by Commit() after a sync; destroyed
// without a successful Commit() it removes itself, so a failed write or download leaves nothing behind.
class ReplacingFile {
 public:
  static Result<ReplacingFile> Create(std::string_view path);
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  Status Write(std::string_view bytes);
  // Gives the new file these permission bits (0755), umask aside: a replaced program keeps its own.
  Status SetMode(unsigned mode);
  Status Commit();  // sync, close, rename over the target

 private:
  ReplacingFile(std::string target, std::string temporary, int fd);
  void Discard();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

// Writes all of `bytes` to the open descriptor `fd` (retrying short writes and interruptions); `path`
// only names the file in the error (code "io").
Status WriteAll(int fd, std::string_view bytes, std::string_view path);

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed over `path` only
// when everything was written and synced, so a failure never leaves a partial file under that name.
Status WriteFileReplacing(std::string_view path, std::string_view bytes);

}  // namespace zelvora::helper
