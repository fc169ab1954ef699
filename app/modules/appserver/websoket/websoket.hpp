// app/modules/appserver/websoket/websoket.hpp: the live-update channel GET "/ws/updates".
// Each connection remembers when it was last served (L, Unix seconds, the connection time at first) and,
// every 2 seconds, forwards the current publication when it is newer than L and of type "updates".
// Connections only read memory (state::CurrentPublication); the counting query runs in the one
// publisher (appserver::WithWebSocketHome).
#pragma once

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::websoket {

// Registers GET "/ws/updates" (behind the "/ws" gate of the server; no credentials asked).
void SetRouter(Router& router);
// The per-connection behaviour of "/ws/updates".
WebSocketChannel OnUpdates(const Request& request);

}  // namespace zelvora::appserver::websoket
