// app/helper/shortcode.cpp: short-code rendering on kainjow mustache.
#include "helper/shortcode.hpp"

#include <fmt/format.h>

#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "helper/timeutil.hpp"

namespace zelvora::helper {
namespace {

constexpr int kMaxJsonNesting = 64;

// Doubles the braces of short codes: message authors write {name}, the engine reads {{name}}. A template
// already written with double braces therefore does not render as the name. A "}" that closes no "{" is
// ordinary text (a smiley such as ":-}") and stays single, so that it reaches the recipient unchanged.
std::string DoubleBraces(std::string_view tmpl) {
  std::string out;
  out.reserve(tmpl.size() * 2);
  bool code_open = false;
  for (char c : tmpl) {
    out += c;
    if (c == '{') {
      out += c;
      code_open = true;
    } else if (c == '}' && code_open) {
      out += c;
      code_open = false;
    }
  }
  return out;
}

// Whether the text between one "{" and its "}" is a short code the Handlebars language accepts: a comment
// ("!..."), or an optional section/partial sigil and a name path, blanks around it allowed. The mustache
// engine would silently render anything else (a JSON snippet such as {"a":1}) as an empty variable and
// drop text from the message; Handlebars refuses it, and so do we, so callers can send the text as it was.
bool IsShortCode(std::string_view code) {
  if (code.starts_with('!')) return true;
  if (!code.empty() && std::string_view("#^/&>").find(code.front()) != std::string_view::npos)
    code.remove_prefix(1);
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = code.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return false;
  code = code.substr(first, code.find_last_not_of(kBlank) - first + 1);
  constexpr std::string_view kNotInNames = " \t\r\n!\"#%&'()*+,;<=>@[\\]^`{|}~";
  return code.find_first_of(kNotInNames) == std::string_view::npos;
}

// The first brace pair of a single-brace template whose content is not a short code.
std::optional<std::string_view> FirstInvalidCode(std::string_view tmpl) {
  for (std::size_t open = tmpl.find('{'); open != std::string_view::npos; open = tmpl.find('{', open + 1)) {
    const std::size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;  // the engine reports the unclosed tag
    const std::string_view code = tmpl.substr(open + 1, close - open - 1);
    if (!IsShortCode(code)) return tmpl.substr(open, close - open + 1);
    open = close;
  }
  return std::nullopt;
}

// The deepest section nesting of a single-brace template ({#x} and {^x} open, {/x} closes). An over-count
// on odd input only makes the check stricter.
int SectionDepth(std::string_view tmpl) {
  int depth = 0;
  int deepest = 0;
  for (std::size_t i = 0; i + 1 < tmpl.size(); ++i) {
    if (tmpl[i] != '{') continue;
    const char kind = tmpl[i + 1];
    if (kind == '#' || kind == '^') deepest = std::max(deepest, ++depth);
    if (kind == '/' && depth > 0) --depth;
  }
  return deepest;
}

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
  if (SectionDepth(tmpl) > kMaxShortCodeNesting) {
    return MakeError("shortcode", fmt::format("sections nest deeper than {} levels", kMaxShortCodeNesting));
  }
  if (const auto invalid = FirstInvalidCode(tmpl)) {
    return MakeError("shortcode", fmt::format("invalid short code {}", invalid->substr(0, 64)));
  }
  kainjow::mustache::mustache engine(DoubleBraces(tmpl));
  if (!engine.is_valid()) return MakeError("shortcode", engine.error_message());
  engine.set_custom_escape([](const std::string& value) { return value; });

  kainjow::mustache::data context;
  context.set("now", NowText());
  for (const auto& [name, value] : variables) context.set(name, value);

  std::string rendered = engine.render(context);
  if (!engine.is_valid()) return MakeError("shortcode", engine.error_message());
  return rendered;
}

Result<ShortCodeVariables> JsonStringToMapString(std::string_view json_text) {
  // The text form is built recursively, so nesting is bounded while parsing.
  bool too_deep = false;
  const auto watch_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    too_deep = too_deep || depth > kMaxJsonNesting;
    return true;
  };
  const auto parsed = nlohmann::json::parse(json_text, watch_depth, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return MakeError("json", "invalid JSON text");
  if (too_deep) return MakeError("json", fmt::format("JSON nests deeper than {} levels", kMaxJsonNesting));
  if (!parsed.is_object()) return MakeError("json", "JSON value is not an object");
  ShortCodeVariables out;
  for (const auto& [name, value] : parsed.items()) out[name] = DefaultText(value);
  return out;
}

}  // namespace zelvora::helper
