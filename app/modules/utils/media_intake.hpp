// app/modules/utils/media_intake.hpp: media that arrives with a send request (a data URI or a link)
// stored in today's upload folder and listed in the media library.
// Every failure leaves nothing behind: no temporary download, no half-written or refused file, no Media
// row. A link is fetched with a size and time limit, so a host that never answers costs the request a
// bounded wait and an error, not a worker forever.
// Thread: any (request workers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "helper/download.hpp"
#include "helper/result.hpp"

namespace zelvora::utils {

// Today's upload folder: the absolute path (created when missing) and its dated part below the upload
// base ("2026/12/15"), from one reading of the clock so that both always name the same day.
struct UploadDay {
  std::string folder;
  std::string dated;
};
UploadDay TodayUploadFolder();

// A stored media-library row (table Media).
struct MediaRecord {
  std::uint64_t id = 0;  // 0: nothing stored
  std::string sid;
  std::string mimetype;
  std::string file_type;  // "image" or "document"
  std::string file_name;
  std::string file_path;  // "/yyyy/mm/dd/<file_name>", below the upload base
  std::string file_size;  // KiB, rounded down, as decimal text
  std::string uploaded_filename;
};

// A file fetched into the upload folder, before it is listed.
struct DownloadedFile {
  std::string path;
  std::string name;
  std::string mime;
  std::string extension;
};

// The size and time bounds of a media link: helper::DownloadLimits with the total time from the
// configuration key `app.media_download_timeout` (seconds; 120 when unset).
helper::DownloadLimits MediaDownloadLimits();
// Configuration key: internal addresses and networks ("10.0.0.5, 192.168.0.0/16") that media links may
// still reach; every other loopback, private, link-local or unique-local address is refused.
inline constexpr std::string_view kMediaFetchAllowKey = "app.media_fetch_allow";

// Decodes the image bytes (any format the image decoder trusts) and writes them re-encoded as a JPEG of
// quality 95 to `path`, whatever its extension says. Bytes that do not decode write nothing.
helper::Status WriteImage(std::string_view bytes, const std::string& path);

// A data URI ("data:image/png;base64,...") stored as <uuid><extension of the detected type> holding
// JPEG data, and listed. Errors: "invalid image" (no ";base64,"), the base64 error, the decoder's error.
helper::Result<MediaRecord> SaveBase64Image(std::string_view data_uri, const UploadDay& day);

// `name` with `extension` appended, unless it already ends with it (letter case aside): a caller's
// "invoice.pdf" stays "invoice.pdf", "invoice" becomes "invoice.pdf".
std::string NameWithExtension(std::string_view name, std::string_view extension);

// Gives `file` (in the day's folder) the name <md5 of its bytes><extension> there and returns that name.
// A file already under it holds the same bytes and may be queued for sending: it is replaced by one rename,
// so a reader of it keeps reading whole bytes and the name is never missing. `file` itself is gone after.
// Errors: "hash" (its bytes could not be read), "bad_name", "io".
helper::Result<std::string> PlaceUnderContentName(const std::string& file, std::string_view extension,
                                                  const UploadDay& day);

// Fetches `url` into the day's folder as <md5><extension>, or under the caller's `file_name` when one is
// given (NameWithExtension; a name that could leave the folder is refused). A file of that name already in
// the folder is never replaced (it may still wait to be sent): the new one takes "<name>-2<extension>", ...
// Documents whose link names an Android package (.apk, .aab) are refused before anything is fetched; so is a
// file of a type the upload policy refuses. Through `app.ingress_media_proxy` when that configuration key is
// set.
helper::Result<DownloadedFile> DownloadToUploads(std::string_view url, std::string_view type,
                                                 std::string_view file_name, const UploadDay& day);

// DownloadToUploads under a name of this fetch's own, for a file that is checked or converted before it is
// kept: nothing else uses that file, so it may be removed freely. KeepUnderContentName then names it as
// every fetched file is named.
helper::Result<DownloadedFile> DownloadPrivately(std::string_view url, std::string_view type,
                                                 const UploadDay& day);
helper::Result<DownloadedFile> KeepUnderContentName(DownloadedFile file, const UploadDay& day);

// Lists a stored file in the media library (`FileType` "image" for image types, else "document"), under
// `sid` when given (a file named after its row), else under a new one.
helper::Result<MediaRecord> SaveMediaRow(const DownloadedFile& file, const UploadDay& day,
                                         std::string_view sid = {});

// DownloadToUploads and then SaveMediaRow; a file under the caller's name is removed again when it cannot
// be listed (one under its content's name may be another message's too, and stays).
helper::Result<MediaRecord> DownloadFileToModel(std::string_view url, std::string_view type,
                                                std::string_view file_name, const UploadDay& day);

// Bytes uploaded as they are (an API upload) stored in today's folder as <sid><extension> and listed:
// images re-encoded (which drops whatever metadata the original carried), other files as given. Errors:
// "invalid" (empty, undetectable or undecodable bytes), "refused" (a type the upload policy refuses; the
// file is removed again), "disk" (the row could not be stored).
helper::Result<MediaRecord> SaveUploadedBytes(std::string_view bytes);

// The stored Media row with that sid (and file type, when given); id 0 when there is none.
helper::Result<MediaRecord> FindMedia(std::string_view sid, std::string_view file_type);

}  // namespace zelvora::utils
