// app/modules/wamd/engine_files.hpp: the file operations the senders need: where uploads live, what a file
// is (sniffed from its content, never from its name), which documents may be sent, thumbnails and the
// profile-picture download.
// Thread: any (the MIME sniffer keeps one libmagic handle per thread).
#pragma once

#include <string>

#include "helper/result.hpp"

namespace zelvora::wamd::files {

// The upload base folder: configuration app.upload_folder, else setting app.upload_folder, else
// "/opt/zelvora/uploads". Attachments are stored relative to it (their path starts with "/").
std::string UploadBase();

// The MIME type sniffed from the file's content ("image/png"); an error when the file cannot be read.
helper::Result<std::string> DetectMime(const std::string& path);

// The upload type policy for documents: "application/..." types only from an allow-list.
// Error text: "<type> not allowed", or the read error.
helper::Status IsLegalFile(const std::string& path);

// A JPEG thumbnail of at most 64x64 pixels in a new temporary file (the caller removes it).
helper::Result<std::string> MakeThumbnail(const std::string& image_path);

// Downloads `url` (http/https only) to `dest` with a browser user agent, through a temporary file, so a
// broken transfer never leaves half a picture behind. Bounded in time and size.
helper::Status DownloadFileWithUA(const std::string& dest, const std::string& url);

}  // namespace zelvora::wamd::files
