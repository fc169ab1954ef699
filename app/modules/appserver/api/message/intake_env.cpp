// app/modules/appserver/api/message/intake_env.cpp
#include "modules/appserver/api/message/intake_env.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "helper/phone.hpp"
#include "model/model.hpp"
#include "model/recipient.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/message/form_value.hpp"
#include "modules/appserver/api/message/intake_reply.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/orm/orm.hpp"
#include "state/state.hpp"

namespace zelvora::appserver::api::message {
namespace {

// Bytes are in network order, highest first. An IPv4 address fills the first four and leaves the
// rest zero.
struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

// `family` is set only on success, so it stays 0 for text that is neither kind of address.
bool ParseIp(const std::string& text, IpAddress& out) {
  if (inet_pton(AF_INET, text.c_str(), out.bytes.data()) == 1) {
    out.family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), out.bytes.data()) == 1) {
    out.family = AF_INET6;
    return true;
  }
  return false;
}

// `cidr` must contain a slash; IpInList calls this only for such items. An address never matches a
// network of the other family.
bool InNetwork(const IpAddress& address, const std::string& cidr) {
  const auto slash = cidr.find('/');
  IpAddress network;
  if (!ParseIp(cidr.substr(0, slash), network) || network.family != address.family) return false;
  const int max_bits = network.family == AF_INET ? 32 : 128;
  int bits = -1;
  try {
    std::size_t used = 0;
    bits = std::stoi(cidr.substr(slash + 1), &used);
    // stoi stops at the first character that is no digit, so "24x" would pass as 24 without this
    // length check.
    if (used != cidr.size() - slash - 1) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (bits < 0 || bits > max_bits) return false;
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((address.bytes[i / 8] & mask) != (network.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// True when `ip` matches an item of the comma-separated list (single addresses compared as text,
// networks by prefix). Unusable items match nothing.
bool IpInList(const std::string& ip, const std::string& list) {
  IpAddress address;
  const bool parsed = ParseIp(ip, address);
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const std::string item =
        Trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (item.find('/') != std::string::npos) {
      if (parsed && InNetwork(address, item)) return true;
    } else {
      IpAddress single;
      // As text, "::1" does not match the same address written "0:0:0:0:0:0:0:1".
      if (!item.empty() && ParseIp(item, single) && item == ip) return true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

bool MatchesApiKey(const std::string& key) {
  const std::string expected = appsetting::GetString("app.device_api_key");
  // An unset key reads "<nil>": a client must not be able to match that either.
  if (expected.empty() || expected == "<nil>") return false;
  return key == expected;
}

std::string BearerToken(const Request& request) {
  std::string header = request.Header("Authorization");
  // 7 is the length of "Bearer " with its space. A header without that word is used whole, so a
  // bare key works too.
  if (const auto at = header.find("Bearer "); at != std::string::npos) header.erase(at, 7);
  return Trimmed(header);
}

// The blacklist is applied last and wins over the whitelist. With both switched off everyone is
// allowed; a whitelist that is on but empty refuses everyone.
bool VisitorAllowed(const Request& request) {
  bool allowed = true;
  if (appsetting::GetBool("server.use_ip_whitelist")) {
    allowed = IpInList(request.remote_ip, appsetting::GetString("server.ip_whitelist"));
  }
  if (appsetting::GetBool("server.use_ip_blacklist") &&
      IpInList(request.remote_ip, appsetting::GetString("server.ip_blacklist"))) {
    allowed = false;
  }
  return allowed;
}

void RegisterRecipient(const std::string& jid, const std::string& text) {
  std::string phone = helper::GetPhoneFromWID(jid);
  if (phone.empty()) {
    phone = jid;
    for (auto at = phone.find("@g.us"); at != std::string::npos; at = phone.find("@g.us")) phone.erase(at, 5);
  }
  const std::string type = jid.find("g.us") != std::string::npos ? "group" : "individual";
  // size() counts bytes, which are never fewer than characters, so a text within the limit here
  // needs no cutting.
  const std::string preview = text.size() > kPreviewChars ? CutToChars(text, kPreviewChars) : text;
  orm::Values recipient{
      {"jid", orm::Text(jid)}, {"phone", orm::Text(phone)}, {"preview", orm::Text(preview)}};
  model::SetDefault(recipient);
  // Only changes a column that is already present, and the list above has no `recipient_type`, so
  // SetDefault has to run first.
  for (auto& [column, value] : recipient) {
    if (column == "recipient_type") value = orm::Text(type);
  }
  // For a jid already stored, only the three listed columns are meant to change.
  auto stored = orm::Upsert(model::kRecipient, recipient, "jid", {"phone", "recipient_type", "preview"});
  // Registration never fails the intake: the delivery is stored independently.
  if (!stored) logger::Log("Register recipient failed:", stored.error().text);
}

void StampHomeRefresh() {
  state::RequestHomeRefresh();
  logger::Log("Reload stats");
}

// Plus 30 and minus 10 give 20; the result is negative when the minus setting is larger.
std::int64_t ScheduleCorrectionSeconds() {
  return appconfig::GetInt("whatsapp.time_plus") - appconfig::GetInt("whatsapp.time_minus");
}

}  // namespace zelvora::appserver::api::message
