// app/modules/intake/form_attachment.hpp: storing the file part of a form intake.
// An upload is first written under a random name, checked, then stored under the MD5 of its final content
// (so identical uploads of one day share one file). The randomly named copy never outlives the request,
// whatever the outcome: a refused upload leaves nothing behind.
// Thread: any (request workers).
#pragma once

#include <string>

#include "helper/result.hpp"
#include "modules/appserver/request.hpp"
#include "modules/utils/media_intake.hpp"

namespace zelvora::intake {

struct StoredAttachment {
  std::string file_name;        // the stored name inside the day's upload folder
  std::string attachment_name;  // the `attachment_name` column
};

// Error texts are the client replies ("Image attachment error", "Invalid image format", "Attachment size
// too large", "File hash invalid", "Error create new file").
helper::Result<StoredAttachment> StoreImageUpload(const appserver::UploadedFile* part,
                                                  const utils::UploadDay& day);

// Error texts: "Error", "Document format error. Format: pdf, zip, ms documents", "File hash invalid",
// "Error create new file".
helper::Result<StoredAttachment> StoreDocumentUpload(const appserver::UploadedFile* part,
                                                     const utils::UploadDay& day);

// True when the file is larger than the image attachment limit (`server.attachment_size`).
bool isAttachmentSizeTooLarge(const std::string& path);

}  // namespace zelvora::intake
