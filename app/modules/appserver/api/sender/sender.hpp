// app/modules/appserver/api/sender/sender.hpp: questions for the engine's WhatsApp client: is a number
// on WhatsApp, and the connection state. Both need the engine in this process; without a client (mode
// "server", or between passes) they answer "whatsapp client not connected" / all false.
// Thread: handlers run on workers, any number at once; PhonesOnWA is guarded by its own lock.
#pragma once

#include <string>

#include "modules/appserver/router.hpp"

namespace zelvora::appserver::api::sender {

void CheckNumbers(Request& request, Response& response);
void SenderInfo(Request& request, Response& response);

// The numbers ("+" and digits) found on WhatsApp so far; the cache only grows.
bool PhoneOnWACached(const std::string& number);

}  // namespace zelvora::appserver::api::sender
