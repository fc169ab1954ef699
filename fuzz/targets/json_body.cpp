// fuzz/targets/json_body.cpp: a JSON body through every JSON reader of the request path: the bounded
// parser, Request::Json and Request::Fields, and the structured API's message reader, the checks of the
// newer kinds and of reply targets, and the body logger.
#include "body_common.hpp"
#include "helper/json_input.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"
#include "modules/intake/message_kinds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const auto request = fuzz::BodyRequest("application/json", data, size);
  (void)helper::ParseJsonInput(request.body);
  (void)request.Json();
  (void)request.Fields();
  if (auto entities = appserver::api::messagev2::ParseMessageBody(request.body)) {
    for (const auto& entity : *entities) {
      if (intake::IsNewKind(entity.type)) (void)intake::ReadKind(entity.type, entity.kind);
      if (entity.has_reply) (void)intake::ReadReplyTarget(entity.reply_context);
    }
  }
  (void)appserver::api::messagev2::BodyForLog(request.body);
  return 0;
}
