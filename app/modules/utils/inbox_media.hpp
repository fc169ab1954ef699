// app/modules/utils/inbox_media.hpp: attachments of inbound messages saved into the media library.
// The bridge has already written the downloaded bytes to a temporary file in today's upload folder
// (yyyy/mm/dd, "<uuid>_temp", mode 0600); saving detects the type, moves the bytes to
// "inbox_<message id><extension>" in the same folder and stores the Media row.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::utils {

struct InboxMedia {
  std::string sid;        // the Media row's public id
  std::string file_path;  // relative to the base upload folder, starting "/yyyy/mm/dd/"
  std::string mimetype;
  std::string file_type;  // "image" or "document"
};

inline constexpr std::size_t kMaxMessageIdBytes = 128;
// A WhatsApp message id as peers may send one: 1 to kMaxMessageIdBytes letters, digits, "-" and "_" (safe
// in a file name and within the columns that keep ids).
bool IsWhatsAppMessageId(std::string_view id);

// A fresh temporary path in today's upload folder for a download.
std::string NewInboxTempPath();

// Saves the downloaded file of message `message_id` (a WhatsApp id: letters, digits, "-" and "_" only;
// anything else is refused, as it would name a path). The temporary file is removed in every case.
helper::Result<InboxMedia> SaveInboxImage(const std::string& temp_path, const std::string& message_id);
helper::Result<InboxMedia> SaveInboxDocument(const std::string& temp_path, const std::string& message_id);
// The same for a video, an audio file or voice note and a sticker (the Media row's file type is "image"
// for an image MIME type, as a WebP sticker has, else "document", as for the two above).
helper::Result<InboxMedia> SaveInboxMedia(const std::string& temp_path, const std::string& message_id);

}  // namespace zelvora::utils
