// app/helper/shortcode.cpp: short-code rendering and the JSON variables behind it.
#include "helper/shortcode.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "helper/shortcode_template.hpp"
#include "helper/timeutil.hpp"

namespace zelvora::helper {
namespace {

// Prepares the variables for short codes and passes them to the template engine. RenderShortCode
// builds one JSON object from the current time and the caller's map and renders the template
// against it within fixed limits. JsonStringToMapString produces such a map from JSON text,
// turning each member into text with DefaultText. DefaultText recurses once per nested array or
// object, which is why this limit is checked before it is called.
constexpr int kMaxJsonNesting = 64;

// "07/03/2024 09:05": the program's local time in the configured zone.
std::string NowText() {
  return date::format("%d/%m/%Y %H:%M", date::floor<std::chrono::minutes>(WaktuSekarang().get_local_time()));
}

std::string DefaultText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (const auto& item : value) {
        if (out.size() > 1) out += ' ';
        out += DefaultText(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";  // nlohmann::json keeps object keys sorted
      for (const auto& [key, item] : value.items()) {
        // Longer than the four characters of "map[" means an entry is already there, since each
        // one adds at least a ":".
        if (out.size() > 4) out += ' ';
        out += key + ":" + DefaultText(item);
      }
      return out + "]";
    }
    default:
      return value.dump();  // numbers in their shortest round-trip form, true/false
  }
}

}  // namespace

Result<std::string> RenderShortCode(std::string_view tmpl, const ShortCodeVariables& variables) {
  shortcode::Json context = shortcode::Json::object();
  context["now"] = NowText();
  // Runs after "now" is set, so that a caller's own "now" wins.
  for (const auto& [name, value] : variables) context[name] = value;
  return shortcode::RenderText(
      tmpl, context, {.max_depth = kMaxShortCodeNesting, .max_output_bytes = kMaxShortCodeOutputBytes});
}

Result<ShortCodeVariables> JsonStringToMapString(std::string_view json_text) {
  // The text form is built recursively, so nesting is bounded while parsing.
  bool too_deep = false;
  const auto watch_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    too_deep = too_deep || depth > kMaxJsonNesting;
    // Returning true keeps the value; returning false would silently discard it. Excess depth is
    // only noted here and becomes an error after parsing.
    return true;
  };
  const auto parsed = nlohmann::json::parse(json_text, watch_depth, /*allow_exceptions=*/false);
  // Tested first because text that fails to parse has no usable value, whatever depth it reached.
  if (parsed.is_discarded()) return MakeError("json", "invalid JSON text");
  if (too_deep) return MakeError("json", fmt::format("JSON nests deeper than {} levels", kMaxJsonNesting));
  if (!parsed.is_object()) return MakeError("json", "JSON value is not an object");
  ShortCodeVariables out;
  for (const auto& [name, value] : parsed.items()) out[name] = DefaultText(value);
  return out;
}

}  // namespace zelvora::helper
