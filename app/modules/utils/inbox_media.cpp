// app/modules/utils/inbox_media.cpp: moving a downloaded attachment into place and recording it.
#include "modules/utils/inbox_media.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::utils {
namespace {

helper::Result<InboxMedia> Save(const std::string& temp_path, const std::string& message_id) {
  struct RemoveTemp {
    const std::string& path;
    ~RemoveTemp() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } remove_temp{temp_path};
  if (!IsWhatsAppMessageId(message_id))
    return helper::MakeError("bad_name", "message id unusable as a file name");
  ::chmod(temp_path.c_str(), 0600);
  auto detected = helper::DetectFileType(temp_path);
  if (!detected) return detected.error();
  const auto folder = std::filesystem::path(temp_path).parent_path().string();
  auto final_path = helper::JoinInside(folder, "inbox_" + message_id + detected->extension);
  if (!final_path) return final_path.error();
  if (auto copied = helper::CopyFile(temp_path, *final_path); !copied) return copied.error();
  const auto size = helper::FileSize(*final_path);
  logger::Verbose("fileSize", size);

  const auto base = GetBaseUploadFolder();
  std::string relative = final_path->substr(final_path->rfind(base, 0) == 0 ? base.size() : 0);
  if (relative.empty() || relative.front() != '/') relative = "/" + relative;
  InboxMedia media{helper::UUIDv4(), relative, detected->mime,
                   detected->mime.find("image/") != std::string::npos ? "image" : "document"};
  auto stored =
      orm::Insert(model::kMedia, {{"sid", orm::Text(media.sid)},
                                  {"section", orm::Text("attachment")},
                                  {"holder_id", orm::Int(1)},
                                  {"owner_id", orm::Int(1)},
                                  {"media_status", orm::Text("publish")},
                                  {"mimetype", orm::Text(media.mimetype)},
                                  {"file_type", orm::Text(media.file_type)},
                                  {"file_name", orm::Text("inbox_" + message_id + detected->extension)},
                                  {"file_path", orm::Text(media.file_path)},
                                  {"file_size", orm::Text(std::to_string(size / 1024))},
                                  {"uploaded_filename", orm::Text(media.file_type + detected->extension)},
                                  {"url", orm::Text("")}});
  if (!stored) return stored.error();
  return media;
}

}  // namespace

bool IsWhatsAppMessageId(std::string_view id) {
  if (id.empty() || id.size() > kMaxMessageIdBytes) return false;
  for (char c : id) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string NewInboxTempPath() {
  return GetUploadFolder() + "/" + helper::UUIDv4() + "_temp";
}

// Shares Save with the document variant: the detected type, not the function called, decides
// whether the row says "image" or "document".
helper::Result<InboxMedia> SaveInboxImage(const std::string& temp_path, const std::string& message_id) {
  return Save(temp_path, message_id);
}

helper::Result<InboxMedia> SaveInboxDocument(const std::string& temp_path, const std::string& message_id) {
  return Save(temp_path, message_id);
}

helper::Result<InboxMedia> SaveInboxMedia(const std::string& temp_path, const std::string& message_id) {
  return Save(temp_path, message_id);
}

}  // namespace zelvora::utils
