// app/helper/json_input.cpp: see json_input.hpp.
#include "helper/json_input.hpp"

namespace zelvora::helper {

bool JsonDepthWithin(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket at depth 0 is ignored; decrementing would wrap the unsigned
        // counter and make the next check meaningless.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

nlohmann::json ParseJsonInput(std::string_view text) {
  if (!JsonDepthWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string TextMember(const nlohmann::json& value, const char* name, std::string fallback) {
  if (!value.is_object()) return fallback;
  const auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool BoolMember(const nlohmann::json& value, const char* name, bool fallback) {
  if (!value.is_object()) return fallback;
  const auto it = value.find(name);
  return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::int64_t IntMember(const nlohmann::json& value, const char* name, std::int64_t fallback) {
  if (!value.is_object()) return fallback;
  const auto it = value.find(name);
  return it != value.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

}  // namespace zelvora::helper
