// fuzz/targets/inbound_message.cpp: the `message` member of a bridge's message event (WhatsApp's protobuf
// JSON, which any peer shapes) through the inbound classification: kind and own fields, the older type
// markers, the quoted context. The first line is the message, an optional second line the event's
// `poll_vote`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/json_input.hpp"
#include "modules/wamd/inbound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const auto message_text = input.substr(0, newline);
  const auto message = helper::ParseJsonInput(message_text);
  if (message.is_discarded()) return 0;
  const auto vote = newline == std::string_view::npos ? nlohmann::json()
                                                      : helper::ParseJsonInput(input.substr(newline + 1));
  const auto kind =
      wamd::ClassifyMessage(message, message_text, vote.is_discarded() ? nlohmann::json() : vote);
  (void)kind.details.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)wamd::GetInboxContext(message);
  return 0;
}
