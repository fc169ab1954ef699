// app/modules/appserver/api/media/media.hpp: the media library: raw-body uploads, the paged list, one item,
// removal, image thumbnails and the preview routes that hand out stored files.
// Every stored file is looked up below the upload folder only (route values are single path segments,
// never "." or "..", and links leading outside are refused) and served with the headers for files whose
// content callers chose. Thumbnails are made once and kept beside the uploads; a request reads the kept
// file unless the image changed since.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <string>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::media {

// Authorized API routes (the access middleware guards "/api/v1").
void UploadMedia(Request& request, Response& response);
void CollectionMedia(Request& request, Response& response);
void DownloadMedia(Request& request, Response& response);
void DeleteMedia(Request& request, Response& response);

// Removes a library item (row and file). Errors: "not_found", "in_use" (a pending message still needs
// the file), "db".
helper::Status RemoveMediaItem(const std::string& sid);

// Who may see stored media (previews and thumbnails): anyone when server.access_media_preview is
// "public", otherwise a dashboard session, the API key as bearer token or, on the dated routes, a signed
// link that has not expired
// (utils/media_links.hpp). Otherwise answers "Unauthorized!" and returns false.
bool MayPreview(const Request& request, Response& response);

// A 150 x 150 JPEG of an image below the upload folder, or a placeholder picture; access as MayPreview.
// Images are decoded a few at a time (more at once: 503 "Server busy"), files above
// kMaxThumbnailSourceBytes are not decoded, and a file that failed to decode is not tried again until it
// changes (a bounded memory of failures).
void GetImageThumbnail(Request& request, Response& response);
// The stored file of a Media row, by sid or by file name; access as MayPreview.
void ImagePreviewController(Request& request, Response& response);
void ImagePreviewFromPathController(Request& request, Response& response);

// The page routes of this group (thumbnail and previews, with their "/account/:account" forms).
void SetPageRouter(Router& router);
// The "/api/v1/media" routes.
void SetApiRouter(Router& router);

}  // namespace zelvora::appserver::api::media
