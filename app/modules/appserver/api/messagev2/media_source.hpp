// app/modules/appserver/api/messagev2/media_source.hpp: the media of an image or document message, from the
// media library, a data URI or a link.
// Thread: any (request workers).
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/utils/media_intake.hpp"

namespace zelvora::appserver::api::messagev2 {

// An image by library id, data URI or link (in that order of preference). A record with id 0 and no
// error means the message named no usable image. Errors: the decoder's, the download's, "Not image",
// "Can't read mime type", a malformed escape in the link.
helper::Result<utils::MediaRecord> getImageModel(const MessageMedia& image, const utils::UploadDay& day);

// A document by library id or link. A failed download is no error: the record then has id 0.
helper::Result<utils::MediaRecord> getMediaDocument(const MessageMedia& document,
                                                    const utils::UploadDay& day);

// The link as it is fetched: "&amp;" undone, query escapes decoded ("+" is a blank), the partner media host
// replaced by its proxy. Errors for a malformed percent escape.
helper::Result<std::string> PrepareMediaLink(std::string_view link);

}  // namespace zelvora::appserver::api::messagev2
