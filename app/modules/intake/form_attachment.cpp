// app/modules/intake/form_attachment.cpp
#include "modules/intake/form_attachment.hpp"

#include <filesystem>
#include <system_error>

#include "helper/files.hpp"
#include "helper/images.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/attachment_rules.hpp"
#include "modules/logger/console.hpp"

namespace zelvora::intake {
namespace {

// Checks an uploaded image or document and stores it in the day's folder under the MD5 of its
// bytes. Both store functions refuse a missing part or an unaccepted type first, then write the
// bytes to a RandomCopy and hand that copy to StoreUnderHash, which gives back the stored name.
// Images pass size, conversion and content checks in between. Hashing comes last because
// converting a PNG changes the bytes that the name is built from. Failures leave through Refusal,
// whose text is the client's reply.
constexpr const char* kRefusedDocument = "Document format error. Format: pdf, zip, ms documents";

helper::Error Refusal(const char* text) {
  return helper::MakeError("attachment", text);
}

// The error_code overload reports file system errors instead of throwing them. The RandomCopy
// destructor depends on this, since an exception leaving a destructor ends the process. A path
// that does not exist is not an error either.
void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The randomly named first copy of an upload; removed when the request is done with it.
class RandomCopy {
 public:
  // Only chooses the path; the file appears when the caller writes to it. The destructor therefore
  // also runs for a copy that was never written, for example after a failed write.
  explicit RandomCopy(const utils::UploadDay& day) : path_(day.folder + "/" + helper::RandomString()) {}
  ~RandomCopy() { RemoveQuietly(path_); }
  // Two objects with one path would each delete it, and the first to go would take the file from
  // under the other.
  RandomCopy(const RandomCopy&) = delete;
  RandomCopy& operator=(const RandomCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Names the checked upload <md5><extension> in the day's folder (see utils::PlaceUnderContentName).
helper::Result<std::string> StoreUnderHash(const std::string& source, const utils::UploadDay& day,
                                           const std::string& extension) {
  auto name = utils::PlaceUnderContentName(source, extension, day);
  if (!name) {
    logger::Log("Store upload failed:", name.error().text);
    return Refusal(name.error().code == "hash" ? "File hash invalid" : "Error create new file");
  }
  return name;
}

}  // namespace

bool isAttachmentSizeTooLarge(const std::string& path) {
  const std::int64_t limit = AttachmentLimitBytes(appsetting::GetString("server.attachment_size"));
  const std::int64_t size = helper::FileSize(path);
  logger::Log("File size max: ", limit);
  logger::Log("File upload size: ", size);
  // A file of exactly the limit is accepted.
  return size > limit;
}

helper::Result<StoredAttachment> StoreImageUpload(const appserver::UploadedFile* part,
                                                  const utils::UploadDay& day) {
  if (part == nullptr) return Refusal("Image attachment error");
  // Compares only the declared type, so a plainly wrong upload is refused before anything is
  // written to disk.
  if (!IsAcceptedImageType(part->content_type)) return Refusal("Invalid image format");
  RandomCopy copy(day);
  if (auto written = helper::WriteFileReplacing(copy.path(), part->data); !written) {
    logger::Log("Save upload failed:", written.error().text);
    return Refusal("Error create new file");
  }
  // Measured before the conversion below, so the limit applies to the bytes the client sent and
  // not to the JPEG made from them.
  if (isAttachmentSizeTooLarge(copy.path())) return Refusal("Attachment size too large");
  // The converter reports failure with the text "fail" rather than a Result. It works on the
  // copy's own path, which is why the detection and the hash below read the same path for PNG and
  // JPEG uploads.
  if (part->content_type == "image/png" && helper::PngToJpgNoExt(copy.path()) == "fail") {
    return Refusal("Invalid image format");
  }
  // The declared type is the client's word only: a file that is not really a JPEG by now would be queued
  // and fail at every send attempt, so it is refused here instead.
  auto detected = helper::DetectFileType(copy.path());
  if (!detected || detected->mime != "image/jpeg") return Refusal("Invalid image format");
  auto name = StoreUnderHash(copy.path(), day, ".jpg");
  if (!name) return name.error();
  // Images all carry the fixed attachment name "media", whereas documents repeat their stored
  // name.
  return StoredAttachment{*name, "media"};
}

helper::Result<StoredAttachment> StoreDocumentUpload(const appserver::UploadedFile* part,
                                                     const utils::UploadDay& day) {
  if (part == nullptr) return Refusal("Error");
  std::string extension = FileExtension(part->filename);
  const std::string configured = appconfig::GetString("whatsapp.document_extension");
  // A configured list shorter than two characters counts as not set. The extension then comes from
  // the declared content type and replaces the one in the file name. With a list, the file name's
  // extension must be allowed by it and the content type is not consulted.
  if (configured.size() < 2) {
    logger::Print("File mime: ", part->content_type);
    const auto by_type = DocumentExtensionForType(part->content_type);
    if (!by_type) return Refusal(kRefusedDocument);
    extension = *by_type;
  } else {
    logger::Log("Gunakan extension dari config: ", extension);
    if (!DocumentExtensionAllowed(configured, extension)) return Refusal(kRefusedDocument);
    logger::Verbose("Deteksi file extension dari config: ", extension);
  }
  RandomCopy copy(day);
  if (auto written = helper::WriteFileReplacing(copy.path(), part->data); !written) {
    logger::Log("Save upload failed:", written.error().text);
    return Refusal("Error create new file");
  }
  auto name = StoreUnderHash(copy.path(), day, extension);
  if (!name) return name.error();
  // The client's own file name is not kept; at most its extension survives in the stored name.
  return StoredAttachment{*name, *name};
}

}  // namespace zelvora::intake
