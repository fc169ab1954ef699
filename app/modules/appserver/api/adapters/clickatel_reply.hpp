// app/modules/appserver/api/adapters/clickatel_reply.hpp: the Clickatell-style reply.
// Thread: any (pure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/intake/intake_reply.hpp"

namespace zelvora::appserver::api::adapters {

// {"messages":[{"apiMessageId":"<row id>","accepted":true,"to":"<recipient>"}...]}, one item per queued
// recipient; {"messages":null} when none was queued.
std::string ClickatelReplyJson(const std::vector<intake::IntakeEntry>& queued);

}  // namespace zelvora::appserver::api::adapters
