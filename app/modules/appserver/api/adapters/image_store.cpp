// app/modules/appserver/api/adapters/image_store.cpp
#include "modules/appserver/api/adapters/image_store.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "helper/download.hpp"
#include "helper/encoding.hpp"
#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "helper/images.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "helper/textshape.hpp"
#include "helper/timeutil.hpp"
#include "modules/intake/attachment_rules.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/form_attachment.hpp"
#include "modules/intake/intake_env.hpp"
#include "modules/intake/recipient_intake.hpp"
#include "modules/intake/recipient_rules.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/media_intake.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::appserver::api::adapters {
namespace {

// Stores an incoming image in today's upload folder and queues one image delivery that points to
// it. A caller first turns a form file, a link or a data URI into a stored path, then hands that
// path to QueueStoredImage, which removes the file again when the recipient is refused or queueing
// fails. What is kept depends on the content: form files and links are judged by their detected
// type, data URIs by their image header. Failures come back as error values, while clean-up
// ignores its own errors so the first failure is the one reported.
constexpr std::string_view kBase64Marker = ";base64,";
// Holds 64 characters, so a six-bit index (0 to 63) reaches each of them and cannot run past the
// end.
constexpr std::string_view kUrlSafeAlphabet =
    "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict";
constexpr std::size_t kIdLength = 21;

// The error_code form of remove reports a failure without throwing, and a path with no file is not
// an error. Callers may therefore use it for a file that was perhaps never created.
void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

helper::Error UploadFailed() {
  return helper::MakeError("image", "upload image failed");
}

bool DevelopmentMode() {
  return helper::FileExists(helper::kDevelopmentMarkerFile);
}

}  // namespace

std::string UrlSafeId() {
  const std::string bytes = helper::SecureRandomBytes(kIdLength);
  std::string id;
  // The mask keeps the low six bits: byte 200 becomes 200 - 192 = 8, the "-" in the alphabet.
  // Since 256 = 4 * 64, four byte values lead to each character and none is favoured; an alphabet
  // of another length would break both points.
  for (unsigned char b : bytes) id += kUrlSafeAlphabet[b & 63];
  return id;
}

helper::Result<std::string> saveFormImageToDisk(const Request& request, std::string_view field) {
  auto fields = request.Fields();
  const UploadedFile* part = fields ? fields->File(field) : nullptr;
  // The null test has to come first, because the declared type is read through the pointer.
  if (part == nullptr || !intake::IsAcceptedImageType(part->content_type)) return UploadFailed();
  const std::string target = utils::TodayUploadFolder().folder + "/" + helper::RandomString();
  std::string path;
  if (part->content_type == "image/png") {
    if (!helper::WriteFileReplacing(target, part->data)) return UploadFailed();
    logger::Verbose("Save file: ", target);
    path = helper::PngToJpg(target);
    // The PNG was an intermediate step. It is removed before the result is tested, so a failed
    // conversion does not leave it behind.
    RemoveQuietly(target);
    if (path == "fail") return UploadFailed();
  } else {
    path = target + ".jpg";
    logger::Verbose("Save file: ", path);
    if (!helper::WriteFileReplacing(path, part->data)) return UploadFailed();
    // The size check takes a path, so the JPEG must be on disk before it can be judged.
    if (intake::isAttachmentSizeTooLarge(path)) {
      RemoveQuietly(path);
      return UploadFailed();
    }
  }
  // The declared type is the client's word only; what is queued must really be a JPEG.
  auto detected = helper::DetectFileType(path);
  if (!detected || detected->mime != "image/jpeg") {
    RemoveQuietly(path);
    return UploadFailed();
  }
  return path;
}

helper::Result<std::string> saveImageToDisk(std::string_view identifier, std::string_view data) {
  const utils::UploadDay day = utils::TodayUploadFolder();
  if (helper::IsValidUrl(data)) {
    logger::Log("cek link");
    const std::string uuid = helper::UUIDv4();
    const std::string temporary = day.folder + "/" + uuid + "_temp";
    logger::Log("Save to      :", temporary);
    auto fetched = helper::DownloadFile(temporary, data, utils::MediaDownloadLimits());
    logger::Log("File exists:", helper::FileExists(temporary));
    if (!fetched) {
      logger::Log("Error 1:", fetched.error().text);
      return helper::MakeError("image", "not image file");
    }
    auto detected = helper::DetectFileType(temporary);
    if (detected) {
      logger::Log("Extension:", detected->extension);
      logger::Log("str:", detected->mime);
    }
    if (!detected || !detected->mime.starts_with("image/")) {
      RemoveQuietly(temporary);
      return helper::MakeError("image", "not image file");
    }
    const std::string path = day.folder + "/" + uuid + detected->extension;
    auto copied = helper::CopyFile(temporary, path);
    std::error_code removal;
    std::filesystem::remove(temporary, removal);
    if (!copied || removal) {
      RemoveQuietly(path);
      RemoveQuietly(temporary);
      return helper::MakeError("image", "failed to move file");
    }
    return path;
  }
  const auto marker = data.find(kBase64Marker);
  if (marker == std::string_view::npos) return helper::MakeError("image", "invalid image");
  auto bytes = helper::Base64Decode(data.substr(marker + kBase64Marker.size()));
  if (!bytes) return bytes.error();
  // Unreadable image data is refused before anything is written.
  auto header = helper::ReadImageHeader(*bytes);
  if (!header) return header.error();
  auto name = helper::JoinInside(day.folder, std::string(identifier) + "-" + std::to_string(header->width) +
                                                 "x" + std::to_string(header->height) + "." + header->format);
  if (!name) return name.error();
  if (auto written = helper::WriteFileReplacing(*name, *bytes); !written) return written.error();
  // Private like the other stored media, whatever umask the process was started with.
  std::error_code ignored;
  std::filesystem::permissions(
      *name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  return *name;
}

// Owns the stored file until the delivery is queued: each earlier exit removes it. After that the
// queued row refers to it and it must stay.
void QueueStoredImage(Response& response, const std::string& recipient, const std::string& stored_path,
                      const std::string& caption) {
  if (DevelopmentMode()) logger::Log("Simpan di local:", stored_path);
  if (!intake::CheckAdapterRecipient(recipient).valid) {
    RemoveQuietly(stored_path);
    return utils::SendJSONFromString(response, R"({"code":400})");
  }
  std::string attachment = stored_path;
  // The delivery carries the path without the base folder: with base "/srv/up",
  // "/srv/up/day/a.jpg" becomes "/day/a.jpg". An empty base leaves the path as it is.
  const std::string base = utils::GetBaseUploadFolder();
  if (const auto at = attachment.find(base); !base.empty() && at != std::string::npos)
    attachment.erase(at, base.size());
  intake::NewDelivery delivery;
  delivery.sid = helper::UUIDv4();
  delivery.jid = intake::nomorponselToJid(recipient);
  delivery.message_type = "image";
  delivery.attachment_name = "media.jpg";
  delivery.content = caption;
  delivery.attachment = attachment;
  delivery.send_after_unix = helper::UnixTimestamp();
  if (auto queued = intake::QueueDelivery(delivery); !queued) {
    RemoveQuietly(stored_path);  // nothing refers to it
    return response.Send(intake::kQueueFailedStatus, intake::QueueFailedReplyJson(), "application/json");
  }
  intake::StampHomeRefresh();
  utils::SendJSONFromString(response, R"({"code":200,"wanotif":{"status":"sent"}})");
}

}  // namespace zelvora::appserver::api::adapters
