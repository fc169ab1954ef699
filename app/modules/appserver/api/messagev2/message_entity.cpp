// app/modules/appserver/api/messagev2/message_entity.cpp
#include "modules/appserver/api/messagev2/message_entity.hpp"

#include <limits>
#include <optional>
#include <stdexcept>

#include "helper/json_input.hpp"
#include "modules/intake/message_kinds.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

using nlohmann::json;

// Thrown only inside this file and caught in ParseMessageBody: it unwinds a nested read at the first
// member of the wrong kind.
struct WrongKind : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Absent and null are the same to all readers built on this. The pointer refers into `object` and
// is valid only as long as that document lives.
const json* Member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An absent member leaves `out` untouched, so the defaults in MessageEntity stand. The key doubles
// as the exception text, but ParseMessageBody replaces it with its own message.
void ReadText(const json& object, const char* key, std::string& out) {
  if (const json* value = Member(object, key)) {
    if (!value->is_string()) throw WrongKind(key);
    out = value->get<std::string>();
  }
}

// Takes JSON true and false only; 1 or "true" throws.
void ReadBool(const json& object, const char* key, bool& out) {
  if (const json* value = Member(object, key)) {
    if (!value->is_boolean()) throw WrongKind(key);
    out = value->get<bool>();
  }
}

void ReadPriority(const json& object, std::int8_t& out) {
  const json* value = Member(object, "priority");
  if (!value) return;
  // Fractions are refused even when whole: 5.0 is a float to the parser and throws.
  if (!value->is_number_integer()) throw WrongKind("priority");
  // An unsigned value may exceed int64_t, and casting it directly could wrap into the valid range.
  // Capping at 1000 keeps it positive and still too large: 18446744073709551615 would turn into
  // -1, but becomes 1000 and is refused below.
  const auto wide =
      value->is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 1000))
          : value->get<std::int64_t>();
  if (wide < std::numeric_limits<std::int8_t>::min() || wide > std::numeric_limits<std::int8_t>::max()) {
    throw WrongKind("priority");
  }
  out = static_cast<std::int8_t>(wide);
}

// A present but empty object gives an engaged, empty map, which differs from nullopt for absent or
// null.
void ReadStringMap(const json& object, const char* key, std::optional<StringMap>& out) {
  const json* value = Member(object, key);
  if (!value) return;
  if (!value->is_object()) throw WrongKind(key);
  StringMap map;
  for (const auto& [name, item] : value->items()) {
    if (item.is_null()) {
      // A null value keeps its name with an empty text, whereas a null member elsewhere counts as
      // absent.
      map[name] = "";
    } else if (item.is_string()) {
      map[name] = item.get<std::string>();
    } else {
      throw WrongKind(key);
    }
  }
  // Assigned after the whole object has been read, so a throw halfway leaves `out` as it was.
  out = std::move(map);
}

// Returns null for an absent member, so callers can skip a whole group; a present member that is
// not an object throws.
const json* Object(const json& object, const char* key) {
  const json* value = Member(object, key);
  if (value && !value->is_object()) throw WrongKind(key);
  return value;
}

void ReadMedia(const json& object, const char* key, MessageMedia& out) {
  if (const json* media = Object(object, key)) {
    ReadText(*media, "id", out.id);
    ReadText(*media, "link", out.link);
    ReadText(*media, "raw", out.raw);
    ReadText(*media, "filename", out.filename);
    ReadText(*media, "caption", out.caption);
  }
}

MessageEntity ReadEntity(const json& object) {
  MessageEntity entity;
  if (object.is_null()) return entity;
  if (!object.is_object()) throw WrongKind("message");
  ReadText(object, "recipient_type", entity.recipient_type);
  ReadText(object, "to", entity.to);
  ReadText(object, "type", entity.type);
  ReadText(object, "date", entity.date);
  ReadText(object, "api_key", entity.api_key);
  ReadBool(object, "unique", entity.unique);
  ReadText(object, "tag", entity.tag);
  ReadPriority(object, entity.priority);
  if (const json* context = Member(object, "context"); context && context->is_object()) {
    entity.has_reply = true;
    entity.reply_context = *context;
  } else {
    ReadText(object, "context", entity.context);
  }
  ReadText(object, "quote", entity.quote);
  ReadBool(object, "has_var", entity.has_var);
  ReadStringMap(object, "variables", entity.variables);
  if (const json* hook = Object(object, "hook")) {
    ReadText(*hook, "webhook_url", entity.hook.webhook_url);
    ReadStringMap(*hook, "header", entity.hook.header);
  }
  if (const json* text = Object(object, "text")) ReadText(*text, "body", entity.text_body);
  ReadMedia(object, "image", entity.image);
  ReadMedia(object, "document", entity.document);
  if (intake::IsNewKind(entity.type)) {
    if (const json* value = Member(object, entity.type.c_str())) entity.kind = *value;
  }
  if (const json* value = Object(object, "interactive")) entity.interactive = *value;
  if (const json* value = Object(object, "interactive_dev")) entity.interactive_dev = *value;
  return entity;
}

constexpr std::size_t kMaxLoggedBodyBytes = 2048;

// Accepts form feed and vertical tab as well, which JSON itself does not count as whitespace.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

helper::Result<std::vector<MessageEntity>> ParseMessageBody(std::string_view body) {
  return ParseMessageBody(body, helper::ParseJsonInput(body));
}

// `doc` must be the parse of this same `body`: the text decides between single and bulk, the
// document supplies the values. The text is used because the failure message must be chosen even
// when parsing failed and `doc` holds nothing.
helper::Result<std::vector<MessageEntity>> ParseMessageBody(std::string_view body, const json& doc) {
  std::size_t first = 0;
  while (first < body.size() && IsBlank(body[first])) ++first;
  const bool bulk = first < body.size() && body[first] == '[';
  const char* failure = bulk ? "Failed parsing bulk message" : "Failed parsing single message";
  if (doc.is_discarded()) return helper::MakeError("bad_json", failure);
  try {
    std::vector<MessageEntity> entities;
    if (!bulk) {
      // A top-level null therefore gives one default entity, while a bare number or string throws
      // WrongKind and fails as a single message.
      entities.push_back(ReadEntity(doc));
    } else {
      // One bad element fails the whole list; entities already read are dropped with the vector.
      // An empty array succeeds with an empty list.
      for (const auto& element : doc) entities.push_back(ReadEntity(element));
    }
    return entities;
  } catch (const WrongKind&) {
    return helper::MakeError("bad_shape", failure);
  } catch (const json::exception&) {
    return helper::MakeError("bad_shape", failure);
  }
}

std::string BodyForLog(std::string_view body) {
  return BodyForLog(helper::ParseJsonInput(body), body.size());
}

// Works in two passes: a read-only search for something to hide, then, if found, a copy that is
// stripped. The caller's document is not changed, so it can still go to ParseMessageBody
// afterwards.
std::string BodyForLog(const json& parsed, std::size_t body_size) {
  // A body that does not parse cannot be searched for its key reliably, so only its size is logged.
  if (parsed.is_discarded()) return "(not JSON, " + std::to_string(body_size) + " bytes)";
  // The key and the caller's webhook header values are secrets of the caller: never in the log.
  const auto header_of = [](auto& value) -> decltype(&value) {
    // Generic over constness: the search gets a const pointer and strip a writable one from the
    // same lookup. Each level is tested for its kind first, since this runs on bodies that
    // ParseMessageBody may refuse.
    if (!value.is_object()) return nullptr;
    const auto hook = value.find("hook");
    if (hook == value.end() || !hook->is_object()) return nullptr;
    const auto header = hook->find("header");
    if (header == hook->end() || !header->is_object()) return nullptr;
    return &*header;
  };
  const auto holds_secret = [&](const json& value) {
    return (value.is_object() && value.contains("api_key")) || header_of(value) != nullptr;
  };
  const auto strip = [&](json& value) {
    if (!value.is_object()) return;
    // Erasing an absent key does nothing, so messages without one need no test. Header names stay
    // and their values become "***".
    value.erase("api_key");
    if (json* header = header_of(value)) {
      for (auto& item : header->items()) item.value() = "***";
    }
  };
  // The top level and, in a bulk body, each message.
  const auto each_message = [](auto& doc, const auto& visit) {
    // For a bulk body this first visit does nothing, as both visitors ignore values that are not
    // objects; the elements follow.
    visit(doc);
    if (doc.is_array()) {
      for (auto& element : doc) visit(element);
    }
  };
  bool secret = false;
  each_message(parsed, [&](const json& message) { secret = secret || holds_secret(message); });
  std::optional<json> stripped;  // a copy only when there is something to hide: most bodies are logged as is
  if (secret) {
    stripped = parsed;
    each_message(*stripped, strip);
  }
  // The replace handler substitutes invalid UTF-8; the default handler would throw and lose the
  // log line.
  std::string text = (stripped ? *stripped : parsed).dump(-1, ' ', false, json::error_handler_t::replace);
  // Data URIs make bodies of megabytes; the log keeps the head, enough to recognise the request.
  if (text.size() > kMaxLoggedBodyBytes) {
    // The size is read before `text` is overwritten, so it is the full length of the serialised,
    // stripped text: 5000 bytes are logged as the first 2048 followed by "... (5000 bytes)".
    text = text.substr(0, kMaxLoggedBodyBytes) + "... (" + std::to_string(text.size()) + " bytes)";
  }
  return text;
}

}  // namespace zelvora::appserver::api::messagev2
