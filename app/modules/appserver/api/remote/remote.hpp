// app/modules/appserver/api/remote/remote.hpp: QR login requested by a remote client.
// The client opens a QR window (RequestQRLogin), then polls GetQRCode with the request id for the code
// to draw; the engine's pairing loop produces the codes. "Online" is the engine's published flag
// sender.is_online (nothing else writes an online flag).
// Thread: handlers run on workers, any number at once.
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::remote {

void RequestScanAccess(Request& request, Response& response);
void RequestQRLogin(Request& request, Response& response);
void GetQRCode(Request& request, Response& response);

}  // namespace zelvora::appserver::api::remote
