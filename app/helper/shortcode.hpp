// app/helper/shortcode.hpp: short codes in message texts ({name}, {now}) and the JSON variables behind them.
// Templates are Handlebars written with single braces ({name} is Handlebars' {{name}}; the whole language
// is described in shortcode_template.hpp): values, paths, if/unless/each/with with else chains, comments.
// Values are inserted as they are, never HTML-escaped: the result is a WhatsApp text, not a page, so
// "Tom & Jerry" must arrive as "Tom & Jerry".
// Stateless. Thread: any.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

using ShortCodeVariables = std::map<std::string, std::string>;

// Blocks (else-if links included) may nest at most this deep; deeper templates are refused before
// rendering, because rendering recurses once per level and a hostile text could otherwise exhaust the stack.
inline constexpr int kMaxShortCodeNesting = 32;
// A rendered text longer than this is refused (a WhatsApp text holds at most 65 536 characters; the bound
// stops a loop over a large value from filling memory).
inline constexpr std::size_t kMaxShortCodeOutputBytes = 1024 * 1024;

// Renders `tmpl` with "now" (local time "DD/MM/YYYY hh:mm") and then every variable (a variable named
// "now" replaces it). A short code without a variable renders as empty text. A template the engine cannot
// parse or render gives the error (code "shortcode"); callers decide whether to send the text as it was.
Result<std::string> RenderShortCode(std::string_view tmpl, const ShortCodeVariables& variables);

// Parses a JSON object into name -> text: strings as they are, numbers in their shortest form (3 -> "3",
// 1.5 -> "1.5"), true/false, null as "<nil>", nested arrays as "[a b]" and objects as "map[k:v]" (keys
// sorted). Anything that is not a JSON object gives an error (code "json").
Result<ShortCodeVariables> JsonStringToMapString(std::string_view json_text);

}  // namespace zelvora::helper
