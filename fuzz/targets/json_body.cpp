// fuzz/targets/json_body.cpp: a JSON body through every JSON reader of the request path: the bounded
// parser, Request::Json and Request::Fields, and the structured API's message reader and body logger.
#include "body_common.hpp"
#include "helper/json_input.hpp"
#include "modules/appserver/api/messagev2/message_entity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const auto request = fuzz::BodyRequest("application/json", data, size);
  (void)helper::ParseJsonInput(request.body);
  (void)request.Json();
  (void)request.Fields();
  (void)appserver::api::messagev2::ParseMessageBody(request.body);
  (void)appserver::api::messagev2::BodyForLog(request.body);
  return 0;
}
