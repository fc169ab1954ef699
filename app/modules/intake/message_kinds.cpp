// app/modules/intake/message_kinds.cpp
#include "modules/intake/message_kinds.hpp"

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "helper/textshape.hpp"

namespace zelvora::intake {
namespace {

using nlohmann::json;

helper::Error Refusal(std::string_view field, std::string_view why) {
  return helper::MakeError("invalid_message", std::string(field) + ": " + std::string(why));
}

std::optional<std::vector<char32_t>> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = helper::DecodeUtf8(text, pos);
    if (!c) return std::nullopt;
    points.push_back(*c);
  }
  return points;
}

bool HasControl(std::string_view text, bool allow_newlines) {
  for (unsigned char c : text) {
    if (c == 0x7F || (c < 0x20 && !(allow_newlines && (c == '\n' || c == '\r' || c == '\t')))) return true;
  }
  return false;
}

// A text member: absent or null is "", anything but a string refused; at most `max_chars` characters of
// valid UTF-8, and no control characters but line breaks where a message text may have them.
enum class Lines { kSingle, kMany };
helper::Result<std::string> TextField(const json& object, const char* key, std::string_view field,
                                      std::size_t max_chars, Lines lines = Lines::kSingle) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Refusal(field, "must be a text");
  std::string text = it->get<std::string>();
  const auto length = Utf8Length(text);
  if (!length) return Refusal(field, "is not valid UTF-8");
  if (*length > max_chars)
    return Refusal(field, "is longer than " + std::to_string(max_chars) + " characters");
  if (HasControl(text, lines == Lines::kMany)) return Refusal(field, "holds control characters");
  return text;
}

std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

helper::Status RequireObject(const json& member, std::string_view type) {
  if (!member.is_object()) return Refusal(type, "must be an object");
  return {};
}

helper::Result<MediaReference> ReadMediaReference(const json& member, std::string_view type) {
  MediaReference media;
  auto id = TextField(member, "id", std::string(type) + ".id", kMaxMessageIdChars);
  if (!id) return id.error();
  auto link = TextField(member, "link", std::string(type) + ".link", kMaxUrlChars);
  if (!link) return link.error();
  media.id = Trim(*id);
  media.link = Trim(*link);
  if (media.id.empty() && media.link.empty()) return Refusal(type, "needs a link or a media id");
  if (media.id.empty() && !media.link.starts_with("https://") && !media.link.starts_with("http://"))
    return Refusal(std::string(type) + ".link", "must be an http or https URL");
  return media;
}

helper::Result<KindRequest> ReadMedia(std::string_view type, const json& member) {
  if (auto shape = RequireObject(member, type); !shape) return shape.error();
  KindRequest out;
  auto media = ReadMediaReference(member, type);
  if (!media) return media.error();
  out.media = std::move(*media);
  if (type == "video") {
    auto caption = TextField(member, "caption", "video.caption", kMaxCaptionChars, Lines::kMany);
    if (!caption) return caption.error();
    out.message_type = "video";
    out.content = Trim(*caption);
    out.details = {{"caption", out.content}};
  } else if (type == "audio") {
    const auto voice = member.find("voice");
    if (voice != member.end() && !voice->is_null() && !voice->is_boolean())
      return Refusal("audio.voice", "must be true or false");
    const bool is_voice = voice != member.end() && voice->is_boolean() && voice->get<bool>();
    out.message_type = is_voice ? "voice" : "audio";
    out.details = {{"voice", is_voice}};
  } else {
    out.message_type = "sticker";
  }
  return out;
}

helper::Result<double> Coordinate(const json& member, const char* key, double limit) {
  const std::string field = std::string("location.") + key;
  const auto it = member.find(key);
  if (it == member.end() || it->is_null()) return Refusal(field, "is required");
  if (!it->is_number()) return Refusal(field, "must be a number");
  const double value = it->get<double>();
  if (!std::isfinite(value) || value < -limit || value > limit)
    return Refusal(field, "must lie between " + std::to_string(static_cast<int>(-limit)) + " and " +
                              std::to_string(static_cast<int>(limit)));
  return value;
}

helper::Result<KindRequest> ReadLocation(const json& member) {
  if (auto shape = RequireObject(member, "location"); !shape) return shape.error();
  auto latitude = Coordinate(member, "latitude", 90);
  if (!latitude) return latitude.error();
  auto longitude = Coordinate(member, "longitude", 180);
  if (!longitude) return longitude.error();
  auto name = TextField(member, "name", "location.name", kMaxLocationTextChars);
  if (!name) return name.error();
  auto address = TextField(member, "address", "location.address", kMaxLocationTextChars);
  if (!address) return address.error();
  KindRequest out;
  out.message_type = "location";
  out.details = {
      {"latitude", *latitude}, {"longitude", *longitude}, {"name", Trim(*name)}, {"address", Trim(*address)}};
  return out;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool LooksLikePhone(std::string_view phone) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < phone.size(); ++i) {
    const char c = phone[i];
    if (IsDigit(c)) {
      ++digits;
    } else if (!(c == '+' && i == 0) && c != ' ' && c != '-' && c != '(' && c != ')' && c != '.') {
      return false;
    }
  }
  return digits >= 3 && digits <= 20;
}

bool LooksLikeEmail(std::string_view email) {
  const auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 >= email.size()) return false;
  if (email.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : email) {
    if (c == ' ' || c == ',' || c == ';' || c == '<' || c == '>') return false;
  }
  return email.find('.', at) != std::string_view::npos;
}

// One list of a card (phones, emails, urls): each entry an object with its value member and a `type`.
template <typename Check>
helper::Result<json> CardList(const json& card, const char* key, const char* value_key,
                              std::string_view field, std::size_t max_value_chars, Check&& check,
                              std::string_view what) {
  json out = json::array();
  const auto it = card.find(key);
  if (it == card.end() || it->is_null()) return out;
  if (!it->is_array()) return Refusal(field, "must be a list");
  if (it->size() > kMaxContactEntries)
    return Refusal(field, "holds more than " + std::to_string(kMaxContactEntries) + " entries");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const json& entry = (*it)[i];
    const std::string at = std::string(field) + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) return Refusal(at, "must be an object");
    auto value = TextField(entry, value_key, at + "." + value_key, max_value_chars);
    if (!value) return value.error();
    const std::string trimmed = Trim(*value);
    if (trimmed.empty()) return Refusal(at + "." + value_key, "is required");
    if (!check(trimmed)) return Refusal(at + "." + value_key, std::string("is not ") + std::string(what));
    auto type = TextField(entry, "type", at + ".type", 32);
    if (!type) return type.error();
    json item = {{value_key, trimmed}, {"type", Trim(*type)}};
    if (std::string_view(key) == "phones") {
      auto wa_id = TextField(entry, "wa_id", at + ".wa_id", 20);
      if (!wa_id) return wa_id.error();
      const std::string id = Trim(*wa_id);
      for (char c : id) {
        if (!IsDigit(c)) return Refusal(at + ".wa_id", "must hold digits only");
      }
      if (!id.empty() && id.size() < 8) return Refusal(at + ".wa_id", "must hold 8 to 20 digits");
      item["wa_id"] = id;
    }
    out.push_back(std::move(item));
  }
  return out;
}

helper::Result<json> ReadCard(const json& card, const std::string& field) {
  if (!card.is_object()) return Refusal(field, "must be an object");
  const auto name = card.find("name");
  if (name == card.end() || !name->is_object()) return Refusal(field + ".name", "must be an object");
  json out;
  json name_out = json::object();
  for (const char* key : {"formatted_name", "first_name", "last_name"}) {
    auto value = TextField(*name, key, field + ".name." + key, kMaxContactFieldChars);
    if (!value) return value.error();
    name_out[key] = Trim(*value);
  }
  if (name_out["formatted_name"].get<std::string>().empty())
    return Refusal(field + ".name.formatted_name", "is required");
  out["name"] = std::move(name_out);
  auto phones = CardList(card, "phones", "phone", field + ".phones", 32, LooksLikePhone, "a phone number");
  if (!phones) return phones.error();
  auto emails = CardList(card, "emails", "email", field + ".emails", kMaxEmailChars, LooksLikeEmail,
                         "an e-mail address");
  if (!emails) return emails.error();
  auto urls = CardList(
      card, "urls", "url", field + ".urls", kMaxUrlChars,
      [](std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); },
      "an http or https URL");
  if (!urls) return urls.error();
  out["phones"] = std::move(*phones);
  out["emails"] = std::move(*emails);
  out["urls"] = std::move(*urls);
  json org = json::object();
  if (const auto it = card.find("org"); it != card.end() && !it->is_null()) {
    if (!it->is_object()) return Refusal(field + ".org", "must be an object");
    for (const char* key : {"company", "title"}) {
      auto value = TextField(*it, key, field + ".org." + key, kMaxContactFieldChars);
      if (!value) return value.error();
      org[key] = Trim(*value);
    }
  }
  out["org"] = std::move(org);
  return out;
}

helper::Result<KindRequest> ReadContacts(const json& member) {
  if (!member.is_array()) return Refusal("contacts", "must be a list of contact cards");
  if (member.empty() || member.size() > kMaxContacts)
    return Refusal("contacts", "must hold 1 to " + std::to_string(kMaxContacts) + " cards");
  json cards = json::array();
  for (std::size_t i = 0; i < member.size(); ++i) {
    auto card = ReadCard(member[i], "contacts[" + std::to_string(i) + "]");
    if (!card) return card.error();
    cards.push_back(std::move(*card));
  }
  KindRequest out;
  out.message_type = "contacts";
  out.details = {{"contacts", std::move(cards)}};
  return out;
}

helper::Result<std::string> TargetId(const json& member, std::string_view type) {
  const std::string field = std::string(type) + ".message_id";
  auto id = TextField(member, "message_id", field, kMaxMessageIdChars);
  if (!id) return id.error();
  const std::string trimmed = Trim(*id);
  if (trimmed.empty()) return Refusal(field, "is required");
  if (!IsMessageIdText(trimmed)) return Refusal(field, "is not a message id");
  return trimmed;
}

helper::Result<KindRequest> ReadReaction(const json& member) {
  if (auto shape = RequireObject(member, "reaction"); !shape) return shape.error();
  auto target = TargetId(member, "reaction");
  if (!target) return target.error();
  const auto emoji = member.find("emoji");
  if (emoji == member.end() || !emoji->is_string())
    return Refusal("reaction.emoji", "must be a text (\"\" removes the reaction)");
  const std::string text = emoji->get<std::string>();
  if (!text.empty() && !IsSingleEmoji(text)) return Refusal("reaction.emoji", "must be one emoji");
  KindRequest out;
  out.message_type = "reaction";
  out.target_id = *target;
  out.details = {{"message_id", *target}, {"emoji", text}};
  return out;
}

helper::Result<KindRequest> ReadPoll(const json& member) {
  if (auto shape = RequireObject(member, "poll"); !shape) return shape.error();
  auto name = TextField(member, "name", "poll.name", kMaxPollNameChars);
  if (!name) return name.error();
  const std::string question = Trim(*name);
  if (question.empty()) return Refusal("poll.name", "is required");
  const auto options = member.find("options");
  if (options == member.end() || !options->is_array() || options->size() < kMinPollOptions ||
      options->size() > kMaxPollOptions)
    return Refusal("poll.options", "must be a list of 2 to 12 options");
  json texts = json::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < options->size(); ++i) {
    const std::string field = "poll.options[" + std::to_string(i) + "]";
    if (!(*options)[i].is_string()) return Refusal(field, "must be a text");
    const std::string option = Trim((*options)[i].get<std::string>());
    const auto length = Utf8Length(option);
    if (!length) return Refusal(field, "is not valid UTF-8");
    if (option.empty()) return Refusal(field, "is empty");
    if (*length > kMaxPollOptionChars)
      return Refusal(field, "is longer than " + std::to_string(kMaxPollOptionChars) + " characters");
    if (HasControl(option, false)) return Refusal(field, "holds control characters");
    if (!seen.insert(option).second) return Refusal(field, "repeats an earlier option");
    texts.push_back(option);
  }
  std::int64_t selectable = 1;
  if (const auto it = member.find("selectable_count"); it != member.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Refusal("poll.selectable_count", "must be a whole number");
    // Read wide and clamped: a huge unsigned value must not wrap into range.
    selectable = it->is_number_unsigned()
                     ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1000))
                     : it->get<std::int64_t>();
    if (selectable < 1 || selectable > static_cast<std::int64_t>(texts.size()))
      return Refusal("poll.selectable_count",
                     "must lie between 1 and the number of options (" + std::to_string(texts.size()) + ")");
  }
  KindRequest out;
  out.message_type = "poll";
  out.content = question;
  out.details = {{"name", question}, {"options", std::move(texts)}, {"selectable_count", selectable}};
  return out;
}

helper::Result<KindRequest> ReadEdit(const json& member) {
  if (auto shape = RequireObject(member, "edit"); !shape) return shape.error();
  auto target = TargetId(member, "edit");
  if (!target) return target.error();
  auto text = TextField(member, "text", "edit.text", kMaxEditTextChars, Lines::kMany);
  if (!text) return text.error();
  const std::string body = Trim(*text);
  if (body.empty()) return Refusal("edit.text", "is required");
  KindRequest out;
  out.message_type = "edit";
  out.content = body;
  out.target_id = *target;
  out.details = {{"message_id", *target}, {"text", body}};
  return out;
}

helper::Result<KindRequest> ReadRevoke(const json& member) {
  if (auto shape = RequireObject(member, "revoke"); !shape) return shape.error();
  auto target = TargetId(member, "revoke");
  if (!target) return target.error();
  KindRequest out;
  out.message_type = "revoke";
  out.target_id = *target;
  out.details = {{"message_id", *target}};
  return out;
}

// Emoji classes, by code point.
bool IsRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool IsSkinTone(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool IsTag(char32_t c) {
  return c >= 0xE0020 && c <= 0xE007F;
}
bool IsPictograph(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF && !IsRegionalIndicator(c) && !IsSkinTone(c)) ||
         (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2190 && c <= 0x21FF) || (c >= 0x25A0 && c <= 0x25FF) || (c >= 0x2900 && c <= 0x297F) ||
         c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 ||
         c == 0x24C2 || c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

}  // namespace

bool IsNewKind(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kKinds = {
      "video", "audio", "sticker", "location", "contacts", "reaction", "poll", "edit", "revoke"};
  for (const auto kind : kKinds) {
    if (kind == type) return true;
  }
  return false;
}

std::optional<std::size_t> Utf8Length(std::string_view text) {
  const auto points = CodePoints(text);
  if (!points) return std::nullopt;
  return points->size();
}

bool IsMessageIdText(std::string_view text) {
  if (text.empty() || text.size() > kMaxMessageIdChars) return false;
  for (char c : text) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsSingleEmoji(std::string_view text) {
  if (text.empty() || text.size() > kMaxEmojiBytes) return false;
  const auto points = CodePoints(text);
  if (!points || points->empty()) return false;
  const auto& p = *points;
  // A keycap: digit, "#" or "*", an optional U+FE0F, then U+20E3.
  const char32_t first = p.front();
  if ((first >= '0' && first <= '9') || first == '#' || first == '*') {
    return (p.size() == 2 && p[1] == 0x20E3) || (p.size() == 3 && p[1] == 0xFE0F && p[2] == 0x20E3);
  }
  // A flag: exactly two regional indicators.
  if (IsRegionalIndicator(first)) return p.size() == 2 && IsRegionalIndicator(p[1]);
  // Pictographs joined by U+200D, each with optional variation selector, skin tone and tags.
  std::size_t pictographs = 0;
  std::size_t joiners = 0;
  bool after_pictograph = false;
  for (const char32_t c : p) {
    if (IsPictograph(c)) {
      if (after_pictograph) return false;  // two emoji side by side, not joined
      ++pictographs;
      after_pictograph = true;
    } else if (c == 0x200D) {
      if (!after_pictograph) return false;
      ++joiners;
      after_pictograph = false;
    } else if (c == 0xFE0F || c == 0xFE0E || IsSkinTone(c) || IsTag(c) || c == 0x20E3) {
      if (!after_pictograph) return false;
    } else {
      return false;
    }
  }
  return pictographs >= 1 && joiners == pictographs - 1 && after_pictograph;
}

helper::Result<KindRequest> ReadKind(std::string_view type, const json& member) {
  if (member.is_null()) return Refusal(type, "is required for type \"" + std::string(type) + "\"");
  if (type == "video" || type == "audio" || type == "sticker") return ReadMedia(type, member);
  if (type == "location") return ReadLocation(member);
  if (type == "contacts") return ReadContacts(member);
  if (type == "reaction") return ReadReaction(member);
  if (type == "poll") return ReadPoll(member);
  if (type == "edit") return ReadEdit(member);
  if (type == "revoke") return ReadRevoke(member);
  return Refusal("type", "unknown message type");
}

helper::Result<std::string> ReadReplyTarget(const json& context) {
  if (!context.is_object()) return Refusal("context", "must be a text or an object");
  return TargetId(context, "context");
}

}  // namespace zelvora::intake
