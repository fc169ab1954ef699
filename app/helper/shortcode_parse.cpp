// app/helper/shortcode_parse.cpp: short-code text -> tokens -> white-space rules -> node tree.
// The tree is built with an explicit stack (no recursion), so the depth limit is checked before any
// deep structure exists.
#include <fmt/format.h>

#include <cctype>

#include "helper/shortcode_template.hpp"

namespace zelvora::helper::shortcode {
namespace {

// Turns a template text into a tree of nodes. Tokenize cuts it into text tokens and classified
// tags, ApplyWhiteSpaceRules then edits the text beside the tags, and Parse walks the tokens once,
// keeping unfinished blocks on a stack whose top decides where new nodes go. Tag expressions stay
// plain strings until Parse hands them to ParseCall, which splits them into words and reads each
// as a literal or a path. White space is settled before the tree is built because its rules need
// neighbouring tokens. The first error ends the parse and carries the offset of its tag.
struct Token {
  enum class Kind { kText, kComment, kValue, kOpen, kInverseOpen, kElse, kClose };
  Kind kind = Kind::kText;
  std::string value;     // text, or the expression of a short code (sigil and "~" removed)
  std::string original;  // text as written: the standalone-line rule looks at this, not at trimmed text
  bool trim_before = false;
  bool trim_after = false;
  std::size_t offset = 0;
};

Error ParseError(std::size_t offset, std::string_view what) {
  return MakeError("shortcode", fmt::format("short code at {}: {}", offset, what));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimBlank(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Characters Handlebars does not allow in a name.
bool IsNameChar(char c) {
  // Dots and slashes are excluded as well, which is what makes ParsePath stop at the end of each
  // segment; a name holding them has to be written in square brackets.
  return !IsBlank(c) && std::string_view("!\"#%&'()*+,./;<=>@[\\]^`{|}~").find(c) == std::string_view::npos;
}

// ---- tokens ----

// Where the short code opened at `open` ends (the index of its "}"), or npos.
std::size_t FindClose(std::string_view text, std::size_t open) {
  std::size_t inner = open + 1;
  if (inner < text.size() && text[inner] == '~') ++inner;
  // A "!--" comment may contain "}", so only "--}" or "--~}" ends it. Any other tag ends at its
  // first "}", even one inside a quoted literal.
  if (text.substr(inner).starts_with("!--")) {
    // Starting three characters on keeps "{!--}" from using its opening dashes as closing ones.
    // Moving by one character lets the last two dashes of "---}" close the comment.
    for (std::size_t at = text.find("--", inner + 3); at != std::string_view::npos;
         at = text.find("--", at + 1)) {
      std::size_t end = at + 2;
      if (end < text.size() && text[end] == '~') ++end;
      if (end < text.size() && text[end] == '}') return end;
    }
    return std::string_view::npos;
  }
  return text.find('}', inner);
}

Result<Token> ClassifyTag(std::string_view inner, std::size_t offset) {
  Token token;
  token.offset = offset;
  // The "~" marks go first so that the sigil tests below see it at the front: "~#if paid~" is
  // classified as "#if paid".
  if (inner.starts_with('~')) {
    token.trim_before = true;
    inner.remove_prefix(1);
  }
  if (inner.ends_with('~')) {
    token.trim_after = true;
    inner.remove_suffix(1);
  }
  if (inner.starts_with('!')) {
    token.kind = Token::Kind::kComment;
    return token;
  }
  if (inner.starts_with('{')) return ParseError(offset, "double braces are not a short code (write {name})");
  if (inner.starts_with('>') || inner.starts_with("#>"))
    return ParseError(offset, "partials are not supported");
  if (inner.starts_with('*') || inner.starts_with("#*"))
    return ParseError(offset, "decorators are not supported");
  std::string_view rest = inner;
  if (inner.starts_with('#')) {
    token.kind = Token::Kind::kOpen;
    rest.remove_prefix(1);
  } else if (inner.starts_with('^')) {
    rest.remove_prefix(1);
    // A bare {^} means the same as {else}; with a name, as in {^paid}, it opens an inverted block.
    token.kind = TrimBlank(rest).empty() ? Token::Kind::kElse : Token::Kind::kInverseOpen;
  } else if (inner.starts_with('/')) {
    token.kind = Token::Kind::kClose;
    rest.remove_prefix(1);
  } else if (inner.starts_with('&')) {
    token.kind = Token::Kind::kValue;
    rest.remove_prefix(1);
  } else {
    const std::string_view trimmed = TrimBlank(inner);
    // The blank after "else" is required so that a variable such as {elsewhere} stays a value. For
    // {else if paid} the token's value becomes "if paid", which push_block parses like a block
    // opener.
    if (trimmed == "else" || (trimmed.starts_with("else") && trimmed.size() > 4 && IsBlank(trimmed[4]))) {
      token.kind = Token::Kind::kElse;
      rest = trimmed.substr(4);
    } else {
      token.kind = Token::Kind::kValue;
    }
  }
  token.value = std::string(TrimBlank(rest));
  if (token.value.empty() && token.kind != Token::Kind::kElse) return ParseError(offset, "empty short code");
  return token;
}

void AppendText(std::vector<Token>& tokens, std::string_view text) {
  // Pushes a token even for empty text. Tokenize calls this before each tag, so adjacent tags have
  // an empty text token between them and the first tag sits at index 1; the index tests in
  // ApplyWhiteSpaceRules count on that.
  if (tokens.empty() || tokens.back().kind != Token::Kind::kText) tokens.push_back(Token{});
  tokens.back().value += text;
  tokens.back().original += text;
}

Result<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t brace = text.find('{', at);
    if (brace == std::string_view::npos) {
      AppendText(tokens, text.substr(at));
      break;
    }
    // "\{" is a literal brace; "\\{" a literal backslash followed by a short code.
    const bool escaped = brace > at && text[brace - 1] == '\\';
    const bool escape_escaped = escaped && brace > at + 1 && text[brace - 2] == '\\';
    // In "a\{b}" the brace is at 2: "a" and "{" are appended and scanning resumes at 3, so "b}"
    // stays text. In "a\\{b}" the brace is at 3, the text kept is 3 - 0 - 1 = 2 characters, "a\",
    // and {b} is read as a tag.
    if (escaped && !escape_escaped) {
      AppendText(tokens, text.substr(at, brace - 1 - at));
      AppendText(tokens, "{");
      at = brace + 1;
      continue;
    }
    AppendText(tokens, text.substr(at, brace - at - (escape_escaped ? 1 : 0)));
    const std::size_t close = FindClose(text, brace);
    if (close == std::string_view::npos) return ParseError(brace, "no closing brace");
    auto token = ClassifyTag(text.substr(brace + 1, close - brace - 1), brace);
    if (!token) return token.error();
    tokens.push_back(std::move(*token));
    at = close + 1;
  }
  return tokens;
}

// ---- white space ----

bool IsStandaloneKind(Token::Kind kind) {
  // A value prints something, so its line has to stay; the other tags print nothing themselves and
  // would leave a blank line behind.
  return kind != Token::Kind::kText && kind != Token::Kind::kValue;
}

// The text before a tag ends its line with blanks only ("\n  "), or is the template's blank start.
bool EndsLine(const Token& text, bool at_start) {
  // In "{#if a}\n{/if}" the opening tag has already removed the line break from value when the
  // closing tag is examined. Only original still shows that the closing tag starts a line.
  std::size_t end = text.original.size();
  while (end > 0 && (text.original[end - 1] == ' ' || text.original[end - 1] == '\t')) --end;
  return end == 0 ? at_start : text.original[end - 1] == '\n';
}

// The text after a tag holds blanks only up to its line break, or is the template's blank end.
bool StartsLine(const Token& text, bool at_end) {
  std::size_t start = 0;
  while (start < text.original.size() && (text.original[start] == ' ' || text.original[start] == '\t'))
    ++start;
  // The empty text between two adjacent tags gets here with at_end false, so neither tag counts as
  // alone on its line.
  if (start == text.original.size()) return at_end;
  return text.original.compare(start, 1, "\n") == 0 || text.original.compare(start, 2, "\r\n") == 0;
}

// How much white space a rule removes: blanks up to the line break (standalone lines) or all of it ("~").
enum class Trim { kLine, kAll };

void TrimEnd(std::string& text, Trim trim) {
  const bool all_blanks = trim == Trim::kAll;
  while (!text.empty() && (all_blanks ? IsBlank(text.back()) : (text.back() == ' ' || text.back() == '\t')))
    text.pop_back();
}

void TrimStart(std::string& text, Trim trim) {
  const bool all_blanks = trim == Trim::kAll;
  std::size_t start = 0;
  if (all_blanks) {
    while (start < text.size() && IsBlank(text[start])) ++start;
  } else {
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    // Takes at most one line break, while TrimEnd in line mode takes none, so exactly the tag's
    // own line disappears: "x\n  {#if a}\ny" leaves "x\n" and "y".
    if (text.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else if (text.compare(start, 1, "\n") == 0) {
      start += 1;
    }
  }
  text.erase(0, start);
}

// "~" trims every blank on its side; a block, else or comment alone on its line removes that line's
// blanks and line break.
void ApplyWhiteSpaceRules(std::vector<Token>& tokens) {
  const std::size_t count = tokens.size();
  auto text_at = [&](std::size_t i) -> Token* {
    return i < count && tokens[i].kind == Token::Kind::kText ? &tokens[i] : nullptr;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Token& tag = tokens[i];
    if (tag.kind == Token::Kind::kText) continue;
    Token* before = i > 0 ? text_at(i - 1) : nullptr;
    Token* after = text_at(i + 1);
    if (tag.trim_before && before) TrimEnd(before->value, Trim::kAll);
    if (tag.trim_after && after) TrimStart(after->value, Trim::kAll);
    if (!IsStandaloneKind(tag.kind)) continue;
    const bool line_before = i == 0 || (before && EndsLine(*before, i == 1));
    const bool line_after = i + 1 == count || (after && StartsLine(*after, i + 2 == count));
    if (!line_before || !line_after) continue;
    if (before) TrimEnd(before->value, Trim::kLine);
    if (after) TrimStart(after->value, Trim::kLine);
  }
}

// ---- expressions ----

Result<Path> ParsePath(std::string_view word, std::size_t offset) {
  Path path;
  path.original = std::string(word);
  const auto invalid = [&] {
    return ParseError(offset, fmt::format("invalid name \"{}\"", word.substr(0, 64)));
  };
  if (word.starts_with('@')) {
    path.data = true;
    word.remove_prefix(1);
  } else {
    while (word.starts_with("../") || word == "..") {
      // Each "../" climbs one parent: "../../name" gives parents 2 and the segment "name". The min
      // below is for a bare "..", which has only two characters to remove.
      ++path.parents;
      path.explicit_context = true;
      word.remove_prefix(std::min<std::size_t>(3, word.size()));
    }
    if (word == "this" || word == ".") {
      path.explicit_context = true;
      return path;
    }
    for (const std::string_view prefix : {"this.", "this/", "./"}) {
      if (word.starts_with(prefix)) {
        path.explicit_context = true;
        word.remove_prefix(prefix.size());
        break;
      }
    }
    // "../" alone is a complete path without segments. "./" alone is not: it reaches the loop with
    // nothing left and is refused as an empty segment.
    if (word.empty() && path.parents > 0) return path;
  }
  while (true) {
    std::string segment;
    if (word.starts_with('[')) {
      const auto end = word.find(']');
      // Text in brackets is taken as it stands, so "items.[first name]" gives "items" and "first
      // name". An end of 1 means "[]", which names nothing.
      if (end == std::string_view::npos || end == 1) return invalid();
      segment = std::string(word.substr(1, end - 1));
      word.remove_prefix(end + 1);
    } else {
      std::size_t end = 0;
      while (end < word.size() && IsNameChar(word[end])) ++end;
      segment = std::string(word.substr(0, end));
      word.remove_prefix(end);
      // An empty segment catches "a..b", a trailing dot and a character that is not allowed in a
      // name. "this" is accepted only at the start of a path, handled above.
      if (segment.empty() || segment == "this") return invalid();
    }
    path.segments.push_back(std::move(segment));
    if (word.empty()) return path;
    if (word.front() != '.' && word.front() != '/') return invalid();
    word.remove_prefix(1);
  }
}

// Splits an expression into words: string literals and [segments] may hold blanks.
Result<std::vector<std::string_view>> SplitWords(std::string_view text, std::size_t offset) {
  // The words are views into text, so the expression has to outlive them.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at == text.size()) return words;
    const std::size_t start = at;
    if (text[at] == '"' || text[at] == '\'') {
      const char quote = text[at++];
      while (at < text.size() && text[at] != quote) at += text[at] == '\\' ? 2 : 1;
      // A backslash skips two characters and may step past the end, hence ">=" instead of "==".
      if (at >= text.size()) return ParseError(offset, "unclosed text literal");
      ++at;
    } else {
      while (at < text.size() && !IsBlank(text[at])) {
        if (text[at] == '[') {
          const auto end = text.find(']', at);
          if (end == std::string_view::npos) return ParseError(offset, "unclosed [ in a name");
          at = end;
        }
        ++at;
      }
    }
    words.push_back(text.substr(start, at - start));
  }
}

std::optional<Json> Literal(std::string_view word) {
  if (word == "true") return Json(true);
  if (word == "false") return Json(false);
  if (word == "null") return Json(nullptr);
  // The discarded value stands for undefined and stays distinct from null. It is returned inside a
  // filled optional, so ParseCall still takes it as a literal.
  if (word == "undefined") return Json(Json::value_t::discarded);
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'')) {
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
      // Only the literal's own quote can be escaped; other backslashes are kept. The bound on i +
      // 2 protects the closing quote. In "it\"s" with its quotes, 7 characters, i is 3 at the
      // backslash, moves to 4 and appends the quote, giving it"s.
      if (word[i] == '\\' && i + 2 < word.size() && word[i + 1] == word.front()) ++i;
      out += word[i];
    }
    return Json(out);
  }
  std::size_t i = word.starts_with('-') ? 1 : 0;
  const std::size_t digits = i;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
  if (i == digits) return std::nullopt;
  if (i < word.size() && word[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == fraction) return std::nullopt;
  }
  // A word such as "12abc" is not a number; nullopt makes ParseCall try it as a name instead.
  if (i != word.size() || word.size() > 24) return std::nullopt;
  // JSON refuses leading zeros, so "007" also ends up as a name.
  const auto number = Json::parse(word, nullptr, false);
  if (number.is_discarded()) return std::nullopt;
  return number;
}

Result<Call> ParseCall(std::string_view expression, std::size_t offset) {
  auto words = SplitWords(expression, offset);
  if (!words) return words.error();
  if (words->empty()) return ParseError(offset, "empty short code");
  Call call;
  for (std::size_t i = 0; i < words->size(); ++i) {
    const std::string_view word = (*words)[i];
    if (word.starts_with('(')) return ParseError(offset, "sub-expressions are not supported");
    if (word == "as" || word.starts_with('|'))
      return ParseError(offset, "block parameters are not supported");
    if (word.find('=') != std::string_view::npos && !word.starts_with('"') && !word.starts_with('\''))
      return ParseError(offset, "hash arguments are not supported");
    if (auto literal = Literal(word)) {
      // Literals are tried before paths, so {true} and {12} are refused here instead of being
      // looked up as variables.
      if (i == 0) return ParseError(offset, "a short code starts with a name");
      call.params.push_back(Argument{std::move(literal), {}});
      continue;
    }
    auto path = ParsePath(word, offset);
    if (!path) return path.error();
    if (i == 0) {
      call.name = std::move(*path);
    } else {
      call.params.push_back(Argument{std::nullopt, std::move(*path)});
    }
  }
  return call;
}

// ---- tree ----

struct OpenBlock {
  Node node;
  std::size_t offset = 0;
  bool in_inverse = false;  // where the next nodes go
  // Kept apart from in_inverse because a {^x} block starts in its inverse list without having had
  // an else.
  bool seen_else = false;
  bool chained = false;  // an "else if" link: closed together with the block that opened the chain
};

}  // namespace

Result<std::vector<Node>> Parse(std::string_view text, const Limits& limits) {
  auto tokens = Tokenize(text);
  if (!tokens) return tokens.error();
  ApplyWhiteSpaceRules(*tokens);

  std::vector<Node> root;
  std::vector<OpenBlock> open;
  auto current = [&]() -> std::vector<Node>& {
    if (open.empty()) return root;
    return open.back().in_inverse ? open.back().node.inverse : open.back().node.program;
  };
  // Opens a block for a {#x} or {^x} token, or the chained block of an {else x} token.
  auto push_block = [&](const Token& token) -> Status {
    // The stack size is the number of levels in use, so with a limit of 32 the block that finds 32
    // already open is refused before its expression is parsed.
    if (static_cast<int>(open.size()) >= limits.max_depth)
      return ParseError(token.offset, fmt::format("blocks nest deeper than {} levels", limits.max_depth));
    auto call = ParseCall(token.value, token.offset);
    if (!call) return call.error();
    OpenBlock block{Node{Node::Kind::kBlock, "", std::move(*call), {}, {}}, token.offset};
    block.in_inverse = token.kind == Token::Kind::kInverseOpen;
    block.chained = token.kind == Token::Kind::kElse;
    open.push_back(std::move(block));
    return {};
  };
  // Moves the innermost open block into its parent's current list.
  auto pop_block = [&] {
    // The node is moved out and the block popped before current() is called, because current()
    // looks at the top of the stack: only after the pop does it give the parent's list.
    Node done = std::move(open.back().node);
    open.pop_back();
    current().push_back(std::move(done));
  };

  for (auto& token : *tokens) {
    switch (token.kind) {
      case Token::Kind::kText:
        // Skips the empty tokens made by AppendText and texts that trimming has emptied.
        if (!token.value.empty())
          current().push_back(Node{Node::Kind::kText, std::move(token.value), {}, {}, {}});
        break;
      case Token::Kind::kComment:
        break;
      case Token::Kind::kValue: {
        auto call = ParseCall(token.value, token.offset);
        if (!call) return call.error();
        current().push_back(Node{Node::Kind::kValue, "", std::move(*call), {}, {}});
        break;
      }
      case Token::Kind::kOpen:
      case Token::Kind::kInverseOpen:
        if (auto pushed = push_block(token); !pushed) return pushed.error();
        break;
      case Token::Kind::kElse: {
        if (open.empty()) return ParseError(token.offset, "else outside a block");
        // This reference must not be used after push_block, which can grow the vector and move its
        // elements.
        OpenBlock& block = open.back();
        if (block.seen_else) return ParseError(token.offset, "a block has one else");
        block.seen_else = true;
        // In {#if a}x{else if b}y{else}z{/if} the first else switches "if a" to its inverse list
        // and pushes "if b" as a chained block; the second else then belongs to "if b". The
        // closing tag pops "if b" into the inverse of "if a", and then "if a" into the root.
        block.in_inverse = !block.in_inverse;
        if (token.value.empty()) break;
        // Still false after the switch means the block began as {^x}, whose else part is the
        // program list, while a chained block belongs in an inverse list.
        if (!block.in_inverse) return ParseError(token.offset, "an inverted block cannot chain another");
        if (auto pushed = push_block(token); !pushed) return pushed.error();
        break;
      }
      case Token::Kind::kClose: {
        while (!open.empty() && open.back().chained) pop_block();
        if (open.empty())
          return ParseError(token.offset, fmt::format("{{/{}}} closes no block", token.value));
        // Compared as written, so {#this.items} needs {/this.items} and not {/items}. Chained
        // links are already folded in, so the name is that of the block that opened the chain.
        if (open.back().node.call.name.original != token.value) {
          return ParseError(token.offset, fmt::format("{{/{}}} does not close {{#{}}}", token.value,
                                                      open.back().node.call.name.original));
        }
        pop_block();
        break;
      }
    }
  }
  while (!open.empty() && open.back().chained) open.pop_back();
  // Chained links were dropped just above so that the error points at the opening tag that lacks
  // its closing tag, not at an else.
  if (!open.empty()) {
    return ParseError(open.back().offset,
                      fmt::format("{{#{}}} is never closed", open.back().node.call.name.original));
  }
  return root;
}

}  // namespace zelvora::helper::shortcode
