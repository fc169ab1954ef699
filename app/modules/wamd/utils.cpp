// app/modules/wamd/utils.cpp: address helpers, mentions, group names, typing presence, profile pictures.
// Thread: engine, except GetGroupName (also the inbound path; the cache is guarded).
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "helper/download.hpp"
#include "helper/json_input.hpp"
#include "helper/paths.hpp"
#include "helper/phone.hpp"
#include "helper/text.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/wamd/delivery.hpp"
#include "modules/wamd/engine_internal.hpp"
#include "modules/wamd/send_common.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::wamd {
namespace {

using nlohmann::json;

// "@" and 8 to 16 digits: shorter or longer runs are not phone numbers.
constexpr std::size_t kMinMentionLength = 9;
constexpr std::size_t kMaxMentionLength = 17;
// A profile picture is a few hundred KiB; the engine thread must not wait minutes for one.
const helper::DownloadLimits kPictureLimits{.max_bytes = 20LL * 1024 * 1024,
                                            .total_time = std::chrono::seconds(60),
                                            .connect_time = std::chrono::seconds(20),
                                            // WhatsApp's or the operator's avatar service, never a caller's
                                            .reach = helper::Reach::kAnyAddress};

// A contact's picture is asked of WhatsApp at most once a day, whatever the answer ("has none" included):
// each lookup may wait for WhatsApp, and people without a picture would otherwise be asked on every send.
constexpr std::int64_t kPictureLookupSeconds = 24 * 60 * 60;
// The memory of lookups is forgotten as a whole past this many contacts (one more lookup each, at worst).
constexpr std::size_t kMaxRememberedLookups = 100000;

std::mutex lookup_mutex;                              // guards: picture_lookups
std::map<std::string, std::int64_t> picture_lookups;  // address -> Unix time of the last lookup

// True when `address` may be looked up now; the lookup is then remembered.
bool TakePictureLookup(const std::string& address) {
  const auto now = detail::NowUnix();
  std::lock_guard lock(lookup_mutex);
  auto it = picture_lookups.find(address);
  if (it != picture_lookups.end() && now - it->second < kPictureLookupSeconds) return false;
  if (picture_lookups.size() >= kMaxRememberedLookups) picture_lookups.clear();
  picture_lookups[address] = now;
  return true;
}

helper::Result<std::shared_ptr<BridgeClient>> Client() {
  auto client = Wa();
  if (!client) return helper::MakeError("bridge_failed", "no WhatsApp client");
  return client;
}

}  // namespace

std::optional<ParsedJid> parseJID(const std::string& address) {
  std::string text = address;
  if (text.size() >= 2 && text.front() == '+') text.erase(0, 1);
  const auto at = text.find('@');
  if (at == std::string::npos) return ParsedJid{text, "s.whatsapp.net"};
  if (text.find('@', at + 1) != std::string::npos) {
    logger::Logf("Invalid JID {}: {}", text, "unexpected number of @ in JID");
    return std::nullopt;
  }
  if (at + 1 == text.size()) {
    logger::Logf("Invalid JID {}: no server specified", text);
    return std::nullopt;
  }
  return ParsedJid{text.substr(0, at), text.substr(at + 1)};
}

std::vector<std::string> GetMentions(const std::string& text) {
  // A plain scan for "@" and its run of digits: std::regex recurses once per character and a long run of
  // digits in a queued text would overflow the stack.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '@' || i + 1 >= text.size() || !is_digit(text[i + 1])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    const std::string_view match(text.data() + i, end - i);
    i = end;
    if (match.size() < kMinMentionLength || match.size() > kMaxMentionLength || match[1] == '0') continue;
    out.push_back(std::string(match.substr(1)) + std::string(helper::kIndividualServer));
  }
  return out;
}

helper::Result<json> GetGroup(const std::string& group_jid) {
  auto parsed = parseJID(group_jid);
  if (!parsed) return helper::MakeError("invalid_jid", "invalid group address " + group_jid);
  auto client = Client();
  if (!client) return client.error();
  return (*client)->Call("group_info", {{"jid", parsed->String()}});
}

helper::Result<std::string> GetGroupName(const std::string& group_jid) {
  if (auto cached = detail::CachedGroupName(group_jid)) return *cached;
  auto group = GetGroup(group_jid);
  if (!group) return group.error();
  const auto name = helper::TextMember(*group, "name");
  detail::CacheGroupName(group_jid, name);
  return name;
}

std::string GetInternationlPhoneNumber(const std::string& address) {
  return "+" + helper::GetPhoneFromWID(address);
}

double TypingSeconds(std::size_t length, double speed) {
  if (!(speed > 0)) return kMaxTypingSeconds;
  return std::min(static_cast<double>(length) / speed, kMaxTypingSeconds);
}

void SendPresenceData(const ParsedJid& to, std::size_t length) {
  if (!state::IsHumanoid) return;
  auto client = Wa();
  if (!client) return;
  const double seconds = TypingSeconds(length, state::TypeSpeed.load());
  logger::Log("Send type", std::to_string(seconds) + "s");
  (void)client->Call("presence", {{"state", "available"}});
  (void)client->Call("chat_presence", {{"to", to.String()}, {"state", "composing"}});
  SleepSeconds(seconds);
  (void)client->Call("chat_presence", {{"to", to.String()}, {"state", "paused"}});
  (void)client->Call("presence", {{"state", "unavailable"}});
}

std::string ProfilePicturePath(const std::string& address) {
  const auto crc = helper::StringToCRC32(address);
  return utils::ProfilePictureFolder() + "/" + helper::GetPhoneFromWID(address) + "-" + std::to_string(crc) +
         ".jpg";
}

helper::Status SetProfile(const std::string& address) {
  const auto path = ProfilePicturePath(address);
  logger::Log("Cek profile file: ", path);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};
  auto parsed = parseJID(address);
  if (!parsed) return helper::MakeError("invalid_jid", "failed to parse jid string");
  auto client = Client();
  if (!client) return client.error();
  if (!TakePictureLookup(address)) return {};
  auto picture = (*client)->Call("profile_picture", {{"jid", parsed->String()}});
  if (!picture) return picture.error();
  std::string url;
  std::string id;
  if (picture->is_object()) {
    url = helper::TextMember(*picture, "url");
    id = helper::TextMember(*picture, "id");
  } else {
    // No picture: the generic silhouette of the avatar service the deployment names (none built in).
    const auto service = appconfig::GetString("whatsapp.default_avatar_url");
    if (service.empty()) return {};
    url = service + "/avatar/" + std::string(32, '0') + "?d=mp&f=y&s=500";
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  auto downloaded = helper::DownloadFileWithUA(path, url, kPictureLimits);
  if (downloaded && !id.empty()) {
    (void)orm::Exec(
        "UPDATE " + orm::QuoteName(orm::TableName(model::kRecipient)) + " SET photo = ? WHERE jid = ?",
        {orm::Text(id), orm::Text(address)});
  }
  logger::Log("Set profile picture");
  return downloaded;
}

void ForgetPictureLookups() {
  std::lock_guard lock(lookup_mutex);
  picture_lookups.clear();
}

void RecipientNotInWa(const std::string& jid) {
  if (jid.empty()) return;
  (void)orm::Exec(
      "UPDATE " + orm::QuoteName(orm::TableName(model::kRecipient)) + " SET on_whatsapp = ? WHERE jid = ?",
      {orm::Int(0), orm::Text(jid)});
}

namespace detail {

helper::Result<ParsedJid> ParseOrReject(Delivery& row) {
  auto parsed = parseJID(row.jid);
  if (parsed) return *parsed;
  const auto text = "Phone number not recognized " + row.jid;
  logger::Log("Check number error:", text);
  (void)AddMessageError("delivery", text, "text", ErrorRecord::kUpdateSameType, row);
  row.delivery_status = "error";
  (void)SaveDelivery(row);
  return helper::MakeError("invalid_jid", "jid: invalid jid args");
}

helper::Result<SendResponse> CallSend(const std::string& cmd, json args, const Delivery& row) {
  auto client = Client();
  if (!client) return client.error();
  args["message_id"] = DeliveryMessageId(row);
  const json details = DetailsOf(row);
  if (const auto context = details.find("context"); context != details.end() && context->is_object()) {
    Target quoted;
    if (ReadTarget(context->value("target", json()), quoted) != TargetState::kReady)
      return helper::MakeError("not_found", "the message this one replies to was not sent");
    args["quoted"] = {{"id", quoted.id},
                      {"chat", quoted.chat.empty() ? args.value("to", std::string()) : quoted.chat},
                      {"from_me", quoted.from_me},
                      {"text", quoted.text}};
    if (!quoted.participant.empty()) args["quoted"]["participant"] = quoted.participant;
  }
  auto reply = (*client)->Call(cmd, std::move(args));
  if (!reply) return reply.error();
  SendResponse response;
  response.id = reply->value("message_id", std::string());
  response.timestamp = reply->value("timestamp", std::int64_t{0});
  if (response.id.empty())
    return helper::MakeError("internal", "the bridge answered a send without message id");
  if (!reply->value("acked", true)) logger::Log("Sent without a server ack in time:", response.id);
  return response;
}

bool IsOffline(const helper::Error& error) {
  return error.code == "not_connected";
}

bool IsRefusal(const helper::Error& error) {
  return error.code.rfind("wa_", 0) == 0;
}

}  // namespace detail
}  // namespace zelvora::wamd
