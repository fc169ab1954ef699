// tools/wa-emulator/checks.cpp: see checks.hpp.
#include "checks.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>

namespace zelvora::emulator {

using nlohmann::json;

std::string StringArg(const json& args, const char* name, bool required) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) {
    if (required) throw ProtocolError{"bad_request", std::string("missing ") + name};
    return "";
  }
  if (!it->is_string()) throw ProtocolError{"bad_request", std::string(name) + " must be a text"};
  return it->get<std::string>();
}

bool BoolArg(const json& args, const char* name, bool fallback) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw ProtocolError{"bad_request", std::string(name) + " must be true or false"};
  return it->get<bool>();
}

void CheckAddress(const std::string& jid) {
  // user[:device]@server, as the bridge's pattern: the user part of letters, digits, ".", "_" and "-".
  const auto at = jid.find('@');
  if (at == std::string::npos || at == 0) throw ProtocolError{"invalid_jid", "invalid address: " + jid};
  const auto colon = jid.find(':');
  const auto user_end = colon < at ? colon : at;
  const bool user_ok =
      user_end > 0 && std::all_of(jid.begin(), jid.begin() + user_end, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
      });
  const bool device_ok =
      colon > at || (colon + 1 < at && std::all_of(jid.begin() + colon + 1, jid.begin() + at,
                                                   [](char c) { return c >= '0' && c <= '9'; }));
  if (!user_ok || !device_ok) throw ProtocolError{"invalid_jid", "invalid address: " + jid};
  static const std::set<std::string> kServers = {"s.whatsapp.net", "g.us", "newsletter", "lid",
                                                 "broadcast",      "c.us"};
  if (!kServers.count(jid.substr(at + 1))) throw ProtocolError{"invalid_jid", "unknown server in " + jid};
}

std::string CurrentServer(std::string jid) {
  if (jid.ends_with("@c.us")) jid.replace(jid.size() - 5, 5, "@s.whatsapp.net");
  return jid;
}

std::vector<std::string> AddressList(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_array()) throw ProtocolError{"bad_request", std::string(name) + " must be a list of addresses"};
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) throw ProtocolError{"invalid_jid", std::string(name) + " holds a non-address"};
    CheckAddress(item.get<std::string>());
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool ValidMessageId(const std::string& id) {
  constexpr std::string_view kPrefix = "3EB0";
  constexpr std::size_t kHexDigits = 18;
  if (id.size() != kPrefix.size() + kHexDigits || !id.starts_with(kPrefix)) return false;
  return std::all_of(id.begin() + kPrefix.size(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool WhatsAppMessageId(const std::string& id) {
  constexpr std::size_t kMaxLength = 128;
  return !id.empty() && id.size() <= kMaxLength && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

std::string ReadableFile(const json& args, const char* name, bool required) {
  const auto path = StringArg(args, name, required);
  if (path.empty() && !required) return "";
  if (!path.starts_with('/'))
    throw ProtocolError{"bad_request", std::string(name) + " must be an absolute path"};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)
    throw ProtocolError{"bad_request", std::string(name) + " is not a readable file: " + path};
  return path;
}

std::string FileHead(const std::string& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string head(count, '\0');
  in.read(head.data(), static_cast<std::streamsize>(count));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return head;
}

namespace {

// The code points of UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80           ? 0
                      : (lead >> 5) == 0x6  ? 1
                      : (lead >> 4) == 0xE  ? 2
                      : (lead >> 3) == 0x1E ? 3
                                            : -1;
    if (extra < 0 || i + extra >= text.size()) return std::nullopt;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool Pictograph(char32_t c) {
  struct Range {
    char32_t from, to;
  };
  // The blocks emoji come from (Extended_Pictographic, roughly), without letters, digits and spaces.
  static constexpr Range kRanges[] = {
      {0xA9, 0xA9},     {0xAE, 0xAE},     {0x203C, 0x203C}, {0x2049, 0x2049},
      {0x2122, 0x2122}, {0x2139, 0x2139}, {0x2194, 0x21AA}, {0x231A, 0x23FF},
      {0x24C2, 0x24C2}, {0x25AA, 0x27BF}, {0x2934, 0x2935}, {0x2B05, 0x2B55},
      {0x3030, 0x3030}, {0x303D, 0x303D}, {0x3297, 0x3299}, {0x1F000, 0x1FAFF}};
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const Range& r) { return c >= r.from && c <= r.to; });
}

bool Modifier(char32_t c) {
  return c == 0x200D || c == 0xFE0E || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool RegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) >> 6) != 0x2; }));
}

bool OneEmoji(std::string_view text) {
  constexpr std::size_t kMaxBytes = 64;  // the longest family sequences are about 35 bytes
  if (text.empty() || text.size() > kMaxBytes) return false;
  const auto points = CodePoints(text);
  if (!points) return false;
  const auto& cps = *points;
  int bases = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (Modifier(c)) continue;
    if (i > 0 && cps[i - 1] == 0x200D) {
      if (!Pictograph(c)) return false;
      continue;  // joined to the one before: one emoji
    }
    if (RegionalIndicator(c)) {
      if (i + 1 >= cps.size() || !RegionalIndicator(cps[i + 1])) return false;
      ++i;  // a flag is a pair
    } else if (c < 0x80) {
      // Only a keycap starts with a plain character: [0-9#*], an optional U+FE0F, then U+20E3.
      const bool keycap_base = (c >= '0' && c <= '9') || c == '#' || c == '*';
      std::size_t next = i + 1;
      if (next < cps.size() && cps[next] == 0xFE0F) ++next;
      if (!keycap_base || next >= cps.size() || cps[next] != 0x20E3) return false;
    } else if (!Pictograph(c)) {
      return false;
    }
    ++bases;
  }
  return bases == 1;
}

std::string Digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string RandomText(std::string_view alphabet, int length) {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex generator_mutex;  // guards: generator
  std::lock_guard lock(generator_mutex);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[pick(generator)];
  return out;
}

std::string NewMessageId() {
  return "3EB0" + RandomText("0123456789ABCDEF", 18);
}

}  // namespace zelvora::emulator
