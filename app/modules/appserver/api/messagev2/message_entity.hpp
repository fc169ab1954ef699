// app/modules/appserver/api/messagev2/message_entity.hpp: one message of a structured send request, and
// reading a request body into a list of them.
// Reading is strict about kinds: a known member of the wrong JSON kind (a number where a text belongs, a
// priority outside -128..127) fails the whole body, so a client never has half its message silently
// dropped. Unknown members are ignored. Thread: any (pure).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"

namespace zelvora::appserver::api::messagev2 {

using StringMap = std::map<std::string, std::string>;

struct MessageHook {
  std::string webhook_url;
  std::optional<StringMap> header;  // nullopt: absent or null
};

struct MessageMedia {
  std::string id;        // media-library identifier
  std::string link;      // URL to download
  std::string raw;       // data URI (images)
  std::string filename;  // documents: the name to store, without extension
  std::string caption;
};

struct MessageEntity {
  std::string recipient_type;
  std::string to;
  std::string type;
  std::string date;
  std::string api_key;
  bool unique = false;
  std::string tag;
  std::int8_t priority = 0;
  std::string context;  // the caller's context identifier (`context` given as a text)
  // `context` given as an object makes the message a reply: {message_id} of the message it quotes, as given
  // (checked when the message is queued).
  bool has_reply = false;
  nlohmann::json reply_context;
  std::string quote;
  bool has_var = false;
  std::optional<StringMap> variables;
  MessageHook hook;
  std::string text_body;  // `text`.`body`
  MessageMedia image;
  MessageMedia document;
  // The member named after a new kind's `type` (`video`, `poll`, `contacts`...), as given: the intake
  // checks it (a clear refusal names the field), so a wrong JSON kind here does not fail the whole body.
  nlohmann::json kind;
  nlohmann::json interactive;  // kept as given; never queued
  nlohmann::json interactive_dev;
};

// The body is one object unless its first non-blank character is "[". Errors carry the reply texts
// "Failed parsing single message" and "Failed parsing bulk message".
helper::Result<std::vector<MessageEntity>> ParseMessageBody(std::string_view body);
// The same with the body already parsed by helper::ParseJsonInput (a request parses it once for this and
// for its log line).
helper::Result<std::vector<MessageEntity>> ParseMessageBody(std::string_view body, const nlohmann::json& doc);

// The body as it may be logged: every `api_key` member (at the top level or of array elements) removed,
// cut to its first 2 KiB. A body that is not JSON is replaced by its size.
std::string BodyForLog(std::string_view body);
std::string BodyForLog(const nlohmann::json& parsed, std::size_t body_size);

}  // namespace zelvora::appserver::api::messagev2
