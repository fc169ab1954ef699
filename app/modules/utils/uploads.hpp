// app/modules/utils/uploads.hpp: where uploads are stored and which uploaded types are accepted.
// Thread: any (the settings store and the configuration reader lock themselves).
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::utils {

inline constexpr std::string_view kDefaultUploadFolder = "/opt/zelvora/uploads";

// The upload base: the configuration key app.upload_folder when that folder exists (one trailing "/"
// removed), else the setting app.upload_folder when that folder exists (a setting pointing into a
// throw-away build folder under /tmp counts as the default), else "/opt/zelvora/uploads", which is
// returned even when it does not exist. Nothing is created here.
std::string GetBaseUploadFolder();

// The folder served at "/uploads" and read for thumbnails, as configured: the configuration key
// app.upload_folder when not empty, else the setting (empty when unset). Not checked for existence.
std::string UploadMountFolder();

// Where a caller opens a stored attachment: "/uploads" + the path below the upload base ("/2027/01/03/a.pdf"
// or the older "media/a.pdf"), the address itself when the row holds an http(s) link, and empty when the row
// names no file (a text row's "/2027/01/03/."). The "/uploads" mount lets the dashboard session and API
// key holders in. `base_url` (the dashboard's address) is put before a served path, never before a link.
std::string AttachmentLink(std::string_view attachment, std::string_view base_url = {});

// Today's upload folder, base + "/yyyy/mm/dd" in the configured time zone, created with its parents
// when missing. A creation failure is logged and the path returned anyway: the later write reports it.
std::string GetUploadFolder();

// The profile-picture folder: the configuration key app.profile_picture_dir, or the program's base folder
// when it is empty, followed by "/uploads/profile". The engine writes pictures there and the server serves
// them from there, so both must agree on it.
std::string ProfilePictureFolder();

// The upload type policy for a detected MIME type: every type outside "application/..." is accepted;
// inside it only PDF, ZIP, the Excel family, the three Office Open XML formats and Photoshop files.
bool IsAllowedUploadType(std::string_view mime);

// Detects the file's type from its content and applies IsAllowedUploadType. Errors: the detection
// failure (unreadable file), or "<type> not allowed" (also logged).
helper::Status IsLegalFile(std::string_view path);

}  // namespace zelvora::utils
