// app/helper/json_input.hpp: the one way untrusted JSON text is parsed.
// Every reader of JSON that came from outside (request bodies, queued payloads, bridge lines, stored
// settings) parses through here, so nesting is bounded in one place: copying, comparing and writing a
// JSON value recurses once per level, and a request nested tens of thousands deep would end the process.
// Stateless. Thread: any.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora::helper {

// Arrays and objects may nest this deep; real messages use fewer than ten levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` nests deeper than max_depth (brackets inside strings do not
// count). A plain scan without recursion; malformed text is left to the parser.
bool JsonDepthWithin(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded value (is_discarded()) when the text is malformed or too deep.
// Never throws.
nlohmann::json ParseJsonInput(std::string_view text);

// Typed reads of one member of a value that came from outside: the fallback when `value` is not an object,
// the member is missing or it has another type (nlohmann's value() throws on the last two). Never throw.
std::string TextMember(const nlohmann::json& value, const char* name, std::string fallback = {});
bool BoolMember(const nlohmann::json& value, const char* name, bool fallback = false);
std::int64_t IntMember(const nlohmann::json& value, const char* name, std::int64_t fallback = 0);  // integers only

}  // namespace zelvora::helper
