// app/helper/mimetype.cpp: content-based type detection on libmagic.
#include "helper/mimetype.hpp"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "helper/folders.hpp"

namespace zelvora::helper {
namespace {

// Lets unique_ptr close a handle when its thread ends, or at once when loading the database fails.
struct MagicDeleter {
  void operator()(magic_set* handle) const { magic_close(handle); }
};

// This thread's handle, loaded with the system's compiled database on first use; null when that failed
// (the next call tries again).
magic_t ThreadMagic() {
  thread_local std::unique_ptr<magic_set, MagicDeleter> handle;
  if (!handle) {
    std::unique_ptr<magic_set, MagicDeleter> fresh(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (!fresh || magic_load(fresh.get(), nullptr) != 0) return nullptr;
    // Stored only after the database has loaded, so a half-prepared handle is never kept for later
    // calls on this thread.
    handle = std::move(fresh);
  }
  return handle.get();
}

// The usual extensions of the types the gateway meets most; libmagic's own list covers the rest.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kExtensions = {{
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/bmp", ".bmp"},
    {"image/x-ms-bmp", ".bmp"},
    {"image/tiff", ".tiff"},
    {"image/heic", ".heic"},
    {"image/svg+xml", ".svg"},
    {"image/vnd.adobe.photoshop", ".psd"},
    {"video/mp4", ".mp4"},
    {"video/3gpp", ".3gp"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
    {"video/x-matroska", ".mkv"},
    {"audio/mpeg", ".mp3"},
    {"audio/ogg", ".ogg"},
    {"audio/mp4", ".m4a"},
    {"audio/x-m4a", ".m4a"},
    {"audio/aac", ".aac"},
    {"audio/x-wav", ".wav"},
    {"audio/amr", ".amr"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/json", ".json"},
    {"application/gzip", ".gz"},
    {"application/x-rar", ".rar"},
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/csv", ".csv"},
}};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// libmagic's extension list ("jpeg/jpg/jpe/jfif", "???" for none): the first entry, cleaned.
using Describe = std::function<const char*(magic_t)>;

// Looks in kExtensions first. Only for a type missing there is `describe` run again on the same
// content, this time with the handle switched to report extensions.
std::string MagicExtensionFor(magic_t magic, const std::string& mime, const Describe& describe) {
  if (const auto known = ExtensionForMime(mime); !known.empty()) return known;
  magic_setflags(magic, MAGIC_EXTENSION | MAGIC_ERROR);
  const char* list = describe(magic);
  // The handle is reused by every later detection on this thread, so the MIME flags must be back
  // before any return; otherwise the next call would get an extension list as its type.
  magic_setflags(magic, MAGIC_MIME_TYPE | MAGIC_ERROR);
  if (!list) return {};
  std::string_view first(list);
  // "jpeg/jpg/jpe/jfif" gives "jpeg"; without a slash, find returns npos and the whole text is
  // kept.
  first = first.substr(0, first.find('/'));
  if (first == "???") return {};
  return CleanExtension(first);
}

// Shared by the file and the memory variants: `describe` feeds the content to the handle it is
// given. It may be called twice, once for the MIME type and once for the extension, so it must
// deliver the same content each time.
Result<DetectedType> Detect(const Describe& describe) {
  magic_t magic = ThreadMagic();
  if (!magic) return MakeError("magic", "cannot load the file type database");
  // MAGIC_ERROR makes a read failure come back as null here instead of as a message that would
  // pass for a type.
  const char* found = describe(magic);
  if (!found) {
    const char* why = magic_error(magic);
    return MakeError("magic", why ? why : "file type not detected");
  }
  DetectedType type;
  // Copied before the extension lookup, because `found` points into the handle's own buffer, which
  // a second describe call overwrites.
  type.mime = Lower(found);
  type.extension = MagicExtensionFor(magic, type.mime, describe);
  return type;
}

}  // namespace

std::string ExtensionForMime(std::string_view mime) {
  // Parameters are cut and case is ignored: "Image/PNG; charset=binary" is looked up as
  // "image/png" and gives ".png".
  const std::string wanted = Lower(mime.substr(0, mime.find(';')));
  for (const auto& [type, extension] : kExtensions) {
    if (type == wanted) return std::string(extension);
  }
  return {};
}

Result<DetectedType> DetectFileType(std::string_view path) {
  const std::string name(path);
  // O_NONBLOCK: a FIFO planted under an upload name must not hang the caller.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MakeError("io", "open " + name + ": " + std::strerror(errno));
  struct stat info {};
  // Checks the opened descriptor rather than the path, so the file judged is the one that is read
  // even if the name is replaced meanwhile. Directories, FIFOs and devices stop here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return MakeError("io", "not a regular file: " + name);
  }
  // Rewinds before each pass, as the first detection moves the file offset and the extension pass
  // would otherwise start past the beginning.
  auto detected = Detect([fd](magic_t magic) {
    ::lseek(fd, 0, SEEK_SET);
    return magic_descriptor(magic, fd);
  });
  ::close(fd);
  return detected;
}

Result<DetectedType> DetectBytesType(std::string_view bytes) {
  return Detect([bytes](magic_t magic) { return magic_buffer(magic, bytes.data(), bytes.size()); });
}

}  // namespace zelvora::helper
