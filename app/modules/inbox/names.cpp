// app/modules/inbox/names.cpp: naming chats, the sender of a stored inbound event, shared SQL pieces.
// See inbox.hpp (invariant 2) and detail/sql.hpp.
#include <nlohmann/json.hpp>

#include "helper/phone.hpp"
#include "model/model.hpp"
#include "modules/inbox/detail/sql.hpp"
#include "modules/inbox/inbox.hpp"

namespace zelvora::inbox {
namespace detail {
namespace {

using nlohmann::json;

// A stored event larger than this is not parsed for its sender (an image's event with its preview
// picture is a few tens of KiB).
constexpr std::size_t kMaxPayloadBytes = 512 * 1024;

std::string Quoted(const model::Table& table) {
  return orm::QuoteName(orm::TableName(table));
}

std::string StringAt(const json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The member when it is an object, else an empty object (never throws).
const json& ObjectAt(const json& object, const char* name) {
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

}  // namespace

std::string Inboxes() {
  return Quoted(model::kInbox);
}
std::string Deliveries() {
  return Quoted(model::kMessageDelivery);
}
std::string Contacts() {
  return Quoted(model::kContact);
}
std::string Recipients() {
  return Quoted(model::kRecipient);
}
std::string Errors() {
  return Quoted(model::kMessageError);
}

std::string Placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::string Cut(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, i);
}

Sender SenderOf(const std::string& payload) {
  if (payload.empty() || payload.size() > kMaxPayloadBytes) return {};
  const auto event = json::parse(payload, nullptr, false);
  if (!event.is_object()) return {};
  const auto& key = ObjectAt(event, "key");
  const bool in_group = !StringAt(key, "participant").empty();
  const auto address = StringAt(key, in_group ? "participant" : "remoteJid");
  std::vector<std::string> forms;
  if (!address.empty()) forms.push_back(address);
  if (auto alt = StringAt(key, in_group ? "participantAlt" : "remoteJidAlt"); !alt.empty())
    forms.push_back(alt);
  const auto& document = ObjectAt(ObjectAt(event, "message"), "documentMessage");
  auto file_name = StringAt(document, "fileName");
  if (file_name.empty()) file_name = StringAt(document, "title");
  return {address, StringAt(event, "pushName"), file_name, std::move(forms)};
}

helper::Result<std::map<std::string, std::string>> NamesOf(const std::vector<std::string>& jids) {
  std::map<std::string, std::string> names;
  if (jids.empty()) return names;
  std::vector<orm::Value> params;
  for (const auto& jid : jids) params.push_back(orm::Text(jid));
  const auto in = " IN (" + Placeholders(jids.size()) + ")";

  // Lowest priority first: each later source overwrites.
  auto latest = orm::Query("SELECT jid, payload FROM " + Inboxes() + " WHERE id IN (SELECT MAX(id) FROM " +
                               Inboxes() + " WHERE is_group = 0 AND jid" + in + " GROUP BY jid)",
                           params);
  if (!latest) return latest.error();
  for (const auto& row : *latest) {
    auto sender = SenderOf(row.TextOf("payload"));
    if (!sender.push_name.empty()) names[row.TextOf("jid")] = sender.push_name;
  }
  auto recipients =
      orm::Query("SELECT jid, name FROM " + Recipients() + " WHERE name <> '' AND jid" + in, params);
  if (!recipients) return recipients.error();
  for (const auto& row : *recipients) names[row.TextOf("jid")] = row.TextOf("name");
  auto contacts = orm::Query(
      "SELECT jid, push_name, busines_name FROM " + Contacts() + " WHERE jid" + in + " ORDER BY id", params);
  if (!contacts) return contacts.error();
  for (const auto& row : *contacts) {
    auto name = row.TextOf("push_name");
    if (name.empty()) name = row.TextOf("busines_name");
    if (!name.empty()) names[row.TextOf("jid")] = name;
  }
  return names;
}

}  // namespace detail

namespace {

// "/YYYY/MM/DD/name": four plain segments, the first three digits.
bool IsDatedPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  for (int i = 0; i < 4; ++i) {
    const auto slash = path.find('/');
    const auto segment = i < 3 ? path.substr(0, slash) : path;
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos)
      return false;
    if (i < 3 && (slash == std::string_view::npos ||
                  segment.find_first_not_of("0123456789") != std::string_view::npos))
      return false;
    if (i < 3) path.remove_prefix(slash + 1);
  }
  return path.find('/') == std::string_view::npos;
}

}  // namespace

std::string DownloadLink(std::string_view stored_path) {
  return IsDatedPath(stored_path) ? "/download/v1" + std::string(stored_path) : "";
}

std::string ThumbnailLink(std::string_view stored_path, std::string_view message_type) {
  return message_type == "image" && IsDatedPath(stored_path) ? "/media/thumbnail" + std::string(stored_path)
                                                             : "";
}

std::string ContainsPattern(std::string_view text) {
  std::string out = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out + "%";
}

helper::Status RememberGroupName(const std::string& group_jid, const std::string& name) {
  if (name.empty() || !group_jid.ends_with(helper::kGroupServer)) return {};
  auto found = orm::FindFirst(model::kContact, {{"jid", orm::Text(group_jid)}});
  if (!found) return found.error();
  if (!found->has_value()) {
    auto added = orm::Insert(model::kContact, {{"jid", orm::Text(group_jid)},
                                               {"phone", orm::Text(helper::GetPhoneFromWID(group_jid))},
                                               {"contact_type", orm::Text("group")},
                                               {"push_name", orm::Text(name)}});
    if (!added) return added.error();
    return {};
  }
  if ((*found)->TextOf("push_name") == name) return {};
  auto changed = orm::UpdateById(model::kContact, static_cast<std::uint64_t>((*found)->IntOf("id")),
                                 {{"push_name", orm::Text(name)}});
  if (!changed) return changed.error();
  return {};
}

}  // namespace zelvora::inbox
