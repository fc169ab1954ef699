// app/helper/shortcode_template.hpp: the short-code template language, parsed and rendered.
//
// A short-code text is a Handlebars template written with single braces: {name} is Handlebars' {{name}}.
// Supported, with Handlebars' meaning:
//   {name} {a.b.c} {../x} {this} {.} {this.a} {[odd name]} {@index} {@first} {@last} {@key} {@root.a}
//   {&name}                        the same as {name}: nothing is ever HTML-escaped
//   {#if x}..{else}..{/if}         also {#unless}, {#with}, {#each}, {^}..as else, chains {else if y}
//   {#name}..{/name} {^name}..{/name}   blocks on a value (Handlebars' missing-block-helper rules)
//   {lookup obj key}
//   {! note } {!-- note with } inside --}   comments
//   {~x~}                          trims the white space next to the short code
//   \{ is a literal brace, \\{ a backslash before a short code
// A block, else or comment alone on its line takes the line with it, as in Handlebars.
// One difference: a single name ({name}) that the current context lacks is looked up in the enclosing
// contexts (Handlebars' compat mode), so {#vip}Dear {name}{/vip} still finds the outer name.
// A "}" that closes no short code is ordinary text. Partials, decorators, sub-expressions, hash arguments
// and block parameters are refused as parse errors.
//
// Bounds, so that no text can exhaust the stack, memory or time: blocks (else-if links included) nest at
// most `max_depth` deep, the output is at most `max_output_bytes`, rendering takes at most `max_steps`.
// Thread: any (stateless).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::helper::shortcode {

// Object members keep their order, so {#each} walks them as they were given.
using Json = nlohmann::ordered_json;

struct Limits {
  int max_depth = 32;
  std::size_t max_output_bytes = 1024 * 1024;  // a WhatsApp text is at most 65 536 characters
  std::size_t max_steps = 1'000'000;           // nodes visited, loops included
};

// `name`, `a.b`, `../x`, `this.a`, `@index`, `@root.a`.
struct Path {
  std::string original;           // as written, for messages and for matching a block's close
  int parents = 0;                // leading "../"
  bool explicit_context = false;  // "this"/"."/"../": no lookup in the enclosing contexts
  bool data = false;              // "@" variable
  std::vector<std::string> segments;
};

struct Argument {
  std::optional<Json> literal;  // "text", 'text', 12, -1.5, true, false, null, undefined (= discarded)
  Path path;                    // when not a literal
};

// A short code's expression: a name or helper, then its arguments.
struct Call {
  Path name;
  std::vector<Argument> params;
};

struct Node {
  enum class Kind { kText, kValue, kBlock };
  Kind kind = Kind::kText;
  std::string text;           // kText
  Call call;                  // kValue, kBlock
  std::vector<Node> program;  // kBlock: rendered when the block's condition holds
  std::vector<Node> inverse;  // kBlock: the else part ({^name} blocks keep their body here)
};

// Errors (code "shortcode"): an unclosed short code or block, a close that does not match its block, an
// else outside a block or twice in one, an unsupported form, a malformed name, nesting beyond the limit.
Result<std::vector<Node>> Parse(std::string_view text, const Limits& limits = {});

// Errors (code "shortcode"): a missing helper, a helper used wrongly, a limit exceeded.
Result<std::string> Render(const std::vector<Node>& nodes, const Json& context, const Limits& limits = {});

// Parse, then Render.
Result<std::string> RenderText(std::string_view text, const Json& context, const Limits& limits = {});

}  // namespace zelvora::helper::shortcode
