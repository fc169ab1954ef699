// app/modules/appserver/api/adapters/text_intake.hpp: the text path every single-text adapter shares, and
// the bulk adapter's per-element queueing.
// Thread: request workers.
#pragma once

#include <string>
#include <vector>

#include "modules/appserver/response.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/intake/intake_reply.hpp"

namespace zelvora::appserver::api::adapters {

// How a wrong key is answered: an envelope with code 401 and HTTP 200 (the Wablas routes), or HTTP 401.
enum class KeyRefusal { kEnvelope, kHttpStatus };

// One single-text request as the vendor shapes it.
struct TextRequest {
  std::string client;          // "wablas", "woowa", "starsender", "wanotifid", "woonotif", "clickatel"
  std::string key;             // compared with the API key
  std::string recipients_raw;  // the vendor's recipient text (one number or a comma list)
  std::string text;
  KeyRefusal refusal = KeyRefusal::kHttpStatus;
  bool strip_address_suffix = false;  // StarSender sends addresses as well as numbers
};

// Key check, field checks, queueing and the vendor's reply.
void RunTextAdapter(Response& response, const TextRequest& request);

// The bulk adapter's element, planned into `request`: every recipient of `recipients_raw` checked by
// the bulk rules (no recipient registration; sent as soon as possible). The caller commits `request`
// and assigns the ids (intake::AssignQueuedIds).
intake::IntakeResult textMessageHandler(const std::vector<std::string>& recipients, const std::string& text,
                                        intake::WriteRequest& request);

}  // namespace zelvora::appserver::api::adapters
