// app/modules/appserver/api/adapters/image_store.hpp: the images the StarSender and WaNotif image routes
// receive (a form file, a link or a data URI), stored in today's upload folder, and the one delivery
// queued for them.
// A refused or undecodable image leaves no file behind.
// Thread: request workers.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"
#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver::api::adapters {

// The form file `field` (declared "image/jpeg", "image/jpg" or "image/png") stored as a JPEG under a random
// name. Error "upload image failed".
helper::Result<std::string> saveFormImageToDisk(const Request& request, std::string_view field);

// `data` is a link (fetched; kept when its content is an image) or a data URI (kept as sent, named
// <identifier>-<width>x<height>.<format>). Errors: "not image file", "invalid image", decoding errors.
helper::Result<std::string> saveImageToDisk(std::string_view identifier, std::string_view data);

// A 21-character identifier from the URL-safe alphabet (letters, digits, "_" and "-").
std::string UrlSafeId();

// Checks `recipient` by the adapter rules and queues one image delivery ("media.jpg") for the stored file;
// answers {"code":200,"wanotif":{"status":"sent"}}, or {"code":400} for a refused recipient (the stored
// file is then removed: nothing refers to it).
void QueueStoredImage(Response& response, const std::string& recipient, const std::string& stored_path,
                      const std::string& caption);

}  // namespace zelvora::appserver::api::adapters
