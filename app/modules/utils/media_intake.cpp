// app/modules/utils/media_intake.cpp
#include "modules/utils/media_intake.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "helper/crypto.hpp"
#include "helper/download.hpp"
#include "helper/encoding.hpp"
#include "helper/files.hpp"
#include "helper/folders.hpp"
#include "helper/httpclient.hpp"
#include "helper/images.hpp"
#include "helper/mimetype.hpp"
#include "helper/random.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/uploads.hpp"

namespace zelvora::utils {
namespace {

constexpr std::string_view kBase64Marker = ";base64,";
constexpr int kJpegQuality = 95;
// How long one media link may take when the operator did not say (configuration key
// app.media_download_timeout, seconds): long enough for a large document over a slow link.
constexpr std::int64_t kDefaultDownloadSeconds = 120;

// Used on error paths, where a failed removal must neither throw nor replace the error the caller
// is about to return. A file that does not exist is no error here.
void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Looks anywhere in the link, not just at its end, so "x.APK?v=1" matches, and so does a link with
// ".apk" in its host or query.
bool NamesAndroidPackage(std::string_view url) {
  const std::string lower = Lower(url);
  return lower.find(".apk") != std::string::npos || lower.find(".aab") != std::string::npos;
}

// A sid that is already set is kept, so a row can match a file named after it. The record comes
// back with the sid and database id that were stored.
helper::Result<MediaRecord> InsertMedia(MediaRecord record) {
  if (record.sid.empty()) record.sid = helper::UUIDv4();
  auto id = orm::Insert(model::kMedia, {{"sid", orm::Text(record.sid)},
                                        {"section", orm::Text("attachment")},
                                        {"holder_id", orm::Int(1)},
                                        {"owner_id", orm::Int(1)},
                                        {"media_status", orm::Text("publish")},
                                        {"mimetype", orm::Text(record.mimetype)},
                                        {"file_type", orm::Text(record.file_type)},
                                        {"file_name", orm::Text(record.file_name)},
                                        {"file_path", orm::Text(record.file_path)},
                                        {"file_size", orm::Text(record.file_size)},
                                        {"uploaded_filename", orm::Text(record.uploaded_filename)}});
  if (!id) return id.error();
  record.id = *id;
  return record;
}

// A negative size counts as 0 rather than becoming a negative text in the row. Division rounds
// down: 1023 bytes give "0", 1536 give "1".
std::string SizeInKiB(const std::string& path) {
  const std::int64_t bytes = helper::FileSize(path);
  logger::Verbose("file Size", bytes);
  return std::to_string(bytes < 0 ? 0 : bytes / 1024);
}

}  // namespace

UploadDay TodayUploadFolder() {
  // GetUploadFolder reads the clock itself; the rows need the dated part too, and two readings could
  // straddle midnight, so both come from this one.
  UploadDay day;
  day.dated = date::format("%Y/%m/%d", date::floor<date::days>(helper::WaktuSekarang().get_local_time()));
  day.folder = GetBaseUploadFolder() + "/" + day.dated;
  // Failure is logged and not returned, as UploadDay has no place for an error. The caller meets
  // it later, when a write into the missing folder fails.
  if (auto created = helper::CheckAndCreateDir(day.folder); !created) {
    logger::Log("Create upload folder failed:", created.error().text);
  }
  return day;
}

helper::DownloadLimits MediaDownloadLimits() {
  helper::DownloadLimits limits;
  const std::int64_t seconds = appconfig::GetInt("app.media_download_timeout");
  // Zero and negative settings fall back to the default as well, so no configured value can
  // produce an empty or negative time limit.
  limits.total_time = std::chrono::seconds(seconds > 0 ? seconds : kDefaultDownloadSeconds);
  // Connecting is part of the total: when the operator allows less time overall than the default
  // connect limit, the connect limit shrinks with it.
  limits.connect_time = std::min(limits.connect_time, limits.total_time);
  // Media links come from callers: internal addresses only where the operator lists them.
  limits.reach = helper::Reach::kPublicOnly;
  limits.allowed_internal = appconfig::GetString(kMediaFetchAllowKey);
  return limits;
}

helper::Status WriteImage(std::string_view bytes, const std::string& path) {
  auto jpeg = helper::ImageBytesToJpeg(bytes, kJpegQuality);
  if (!jpeg) return jpeg.error();
  return helper::WriteFileReplacing(path, *jpeg);
}

helper::Result<MediaRecord> SaveBase64Image(std::string_view data_uri, const UploadDay& day) {
  // Only the text after the marker is used; the MIME type declared before it is never read, and
  // the type is detected from the decoded bytes. In "data:image/png;base64,iVBO" the marker starts
  // at 14 and is 8 long, so the payload begins at 22.
  const auto marker = data_uri.find(kBase64Marker);
  if (marker == std::string_view::npos) return helper::MakeError("image", "invalid image");
  auto bytes = helper::Base64Decode(data_uri.substr(marker + kBase64Marker.size()));
  if (!bytes) return bytes.error();
  auto detected = helper::DetectBytesType(*bytes);
  if (!detected) return detected.error();
  DownloadedFile file;
  file.name = helper::UUIDv4() + detected->extension;
  file.path = day.folder + "/" + file.name;
  file.mime = detected->mime;
  file.extension = detected->extension;
  if (auto written = WriteImage(*bytes, file.path); !written) return written.error();
  logger::Verbose("fileSize", helper::FileSize(file.path));
  auto record = SaveMediaRow(file, day);
  // The image is already on disk at this point. Without its row nothing would refer to it, so it
  // is deleted before the error goes back.
  if (!record) RemoveQuietly(file.path);
  return record;
}

std::string NameWithExtension(std::string_view name, std::string_view extension) {
  if (name.size() >= extension.size() &&
      Lower(name.substr(name.size() - extension.size())) == Lower(extension))
    return std::string(name);
  return std::string(name) + std::string(extension);
}

helper::Result<std::string> PlaceUnderContentName(const std::string& file, std::string_view extension,
                                                  const UploadDay& day) {
  auto md5 = helper::CalculateFileMD5(file);
  if (!md5) return helper::MakeError("hash", md5.error().text);
  const std::string name = *md5 + std::string(extension);
  auto target = helper::JoinInside(day.folder, name);
  if (!target) return helper::MakeError("bad_name", "invalid file name");
  std::error_code ec;
  std::filesystem::rename(file, *target, ec);
  if (ec) return helper::MakeError("io", "cannot name " + name + ": " + ec.message());
  return name;
}

helper::Result<DownloadedFile> DownloadToUploads(std::string_view url, std::string_view type,
                                                 std::string_view file_name, const UploadDay& day) {
  if (type != "image" && NamesAndroidPackage(url))
    return helper::MakeError("url", "url contains invalid url");
  std::string source(url);
  if (const std::string proxy = appconfig::GetString("app.ingress_media_proxy"); !proxy.empty()) {
    source = proxy + helper::Base64Encode(url);
    logger::Log("Download through proxy:", helper::UrlForLog(proxy));
  }
  const std::string uuid = helper::UUIDv4();
  const std::string temporary = day.folder + "/" + uuid + "_temp";
  logger::Log("Download file:", helper::UrlForLog(url));
  logger::Log("Save to      :", temporary);
  if (auto fetched = helper::DownloadFile(temporary, source, MediaDownloadLimits()); !fetched) {
    logger::Log("Error downloading file:", fetched.error().text);
    RemoveQuietly(temporary);
  }
  if (!helper::FileExists(temporary)) return helper::MakeError("download", "download file failed");

  auto detected = helper::DetectFileType(temporary);
  if (!detected) {
    logger::Log("Error get mimetype:", detected.error().text);
    RemoveQuietly(temporary);
    return detected.error();
  }
  DownloadedFile file;
  file.mime = detected->mime;
  file.extension = detected->extension;
  if (file_name.empty()) {
    file.path = temporary;
    auto placed = KeepUnderContentName(file, day);
    if (!placed) {
      RemoveQuietly(temporary);
      logger::Log("Error 2:", placed.error().text);
      return placed.error();
    }
    file = std::move(*placed);
    logger::Log("File path:", file.path);
  } else {
    // The name comes from the client: it must stay a plain name inside today's folder, and it must not
    // take the place of another caller's file of that name, which may still wait to be sent.
    const auto named = NameWithExtension(file_name, file.extension);
    const auto stem_size = named.size() - file.extension.size();
    auto taken =
        helper::LinkUnderFreeName(temporary, day.folder, named.substr(0, stem_size), named.substr(stem_size));
    RemoveQuietly(temporary);
    if (!taken) {
      logger::Log("Error 2:", taken.error().text);
      if (taken.error().code == "bad_name") return helper::MakeError("bad_name", "invalid file name");
      return taken.error();
    }
    file.name = *taken;
    file.path = day.folder + "/" + file.name;
    logger::Log("File path:", file.path);
  }
  // A refused type is not kept in the served upload folder either.
  if (auto legal = IsLegalFile(file.path); !legal) {
    logger::Log("Error 3:", legal.error().text);
    RemoveQuietly(file.path);
    return legal.error();
  }
  return file;
}

helper::Result<DownloadedFile> DownloadPrivately(std::string_view url, std::string_view type,
                                                 const UploadDay& day) {
  return DownloadToUploads(url, type, "fetched-" + helper::UUIDv4(), day);
}

helper::Result<DownloadedFile> KeepUnderContentName(DownloadedFile file, const UploadDay& day) {
  auto name = PlaceUnderContentName(file.path, file.extension, day);
  if (!name) return name.error();
  file.name = *name;
  file.path = day.folder + "/" + *name;
  return file;
}

helper::Result<MediaRecord> SaveMediaRow(const DownloadedFile& file, const UploadDay& day,
                                         std::string_view sid) {
  MediaRecord record;
  // An empty sid passes through unchanged; InsertMedia then generates one.
  record.sid = sid;
  record.mimetype = file.mime;
  record.file_type = file.mime.find("image/") != std::string::npos ? "image" : "document";
  record.file_name = file.name;
  // Built from the day's dated part, not from file.path, so `day` must be the same value the file
  // was stored under. Another reading after midnight would list a path where no file lies.
  record.file_path = "/" + day.dated + "/" + file.name;
  record.file_size = SizeInKiB(file.path);
  // A generic name such as "image.png"; the name on disk is kept in file_name.
  record.uploaded_filename = record.file_type + file.extension;
  return InsertMedia(std::move(record));
}

helper::Result<MediaRecord> DownloadFileToModel(std::string_view url, std::string_view type,
                                                std::string_view file_name, const UploadDay& day) {
  auto file = DownloadToUploads(url, type, file_name, day);
  if (!file) return file.error();
  auto record = SaveMediaRow(*file, day);
  // A file under its content's name may be another message's too: only a name of its own is removed.
  if (!record && !file_name.empty()) RemoveQuietly(file->path);
  return record;
}

helper::Result<MediaRecord> FindMedia(std::string_view sid, std::string_view file_type) {
  orm::Values where{{"sid", orm::Text(std::string(sid))}};
  if (!file_type.empty()) where.emplace_back("file_type", orm::Text(std::string(file_type)));
  auto row = orm::FindFirst(model::kMedia, where);
  // A failed query is an error, while a missing row is a success with id 0. Callers must check
  // both.
  if (!row) return row.error();
  MediaRecord record;
  if (!row->has_value()) return record;
  // Two layers are unwrapped: the result, checked for an error above, and the optional row inside
  // it, checked just before.
  const orm::Row& r = **row;
  record.id = static_cast<std::uint64_t>(r.IntOf("id"));
  record.sid = r.TextOf("sid");
  record.mimetype = r.TextOf("mimetype");
  record.file_type = r.TextOf("file_type");
  record.file_name = r.TextOf("file_name");
  record.file_path = r.TextOf("file_path");
  record.file_size = r.TextOf("file_size");
  record.uploaded_filename = r.TextOf("uploaded_filename");
  return record;
}

helper::Result<MediaRecord> SaveUploadedBytes(std::string_view bytes) {
  auto detected = helper::DetectBytesType(bytes);
  if (bytes.empty() || !detected) {
    logger::Log("error", detected ? std::string("empty body") : detected.error().text);
    return helper::MakeError("invalid", "empty or unknown file");
  }
  const auto sid = helper::UUIDv4();
  const auto day = TodayUploadFolder();
  const auto name = sid + detected->extension;
  const DownloadedFile file{.path = day.folder + "/" + name,
                            .name = name,
                            .mime = detected->mime,
                            .extension = detected->extension};
  const bool image = file.mime.find("image/") != std::string::npos;
  logger::Log("FilePath:", file.path);
  logger::Verbose("uuid", sid);
  logger::Verbose("fileType", file.mime);
  logger::Verbose("filePath", file.path);
  logger::Verbose("filename", file.name);
  auto written = image ? WriteImage(bytes, file.path) : helper::WriteFileReplacing(file.path, bytes);
  if (!written) {
    if (image) logger::Log("Error decode message:", written.error().text);
    logger::Log("error", written.error().text);
    return helper::MakeError("invalid", written.error().text);
  }
  std::error_code ignored;
  const auto legal = IsLegalFile(file.path);
  logger::Log("fileErr", legal ? std::string("<nil>") : legal.error().text);
  if (!legal) {
    // A refused type is not left in the folder the server hands files out from.
    std::filesystem::remove(file.path, ignored);
    return helper::MakeError("refused", legal.error().text);
  }
  auto record = SaveMediaRow(file, day, sid);
  if (!record || record->id == 0) {
    logger::Log("error", record ? std::string("no id") : record.error().text);
    std::filesystem::remove(file.path, ignored);
    return helper::MakeError("disk", "Disk not writable");
  }
  logger::Log("Store file to:", record->file_path);
  return record;
}

}  // namespace zelvora::utils
