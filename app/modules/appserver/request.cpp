// app/modules/appserver/request.cpp: header, cookie, query and body access of a Request.
// Body parsing is pure text work here so that no Beast header is needed outside server.cpp.
#include "modules/appserver/request.hpp"
#include "helper/json_input.hpp"

#include <algorithm>
#include <cctype>

#include "helper/trim.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver {
namespace {

std::string_view Trim(std::string_view text) {
  return helper::TrimSpace(text);
}

// Returns -1 for a character that is no hex digit, which UrlDecode needs to tell from the valid
// digit 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls visit(name, value) for each "a=b" pair of a query or form text, both decoded.
template <typename Visit>
void ForEachPair(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first "=" only: "a=b=c" gives "a" and "b=c", while "flag" gives an empty
    // value. Without "=", eq is npos and substr takes the whole pair as the name.
    const auto eq = pair.find('=');
    const auto name = pair.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Decoding must follow the splitting, or an escaped "%26" or "%3D" inside a value would act as
    // a separator.
    visit(UrlDecode(name, PlusMeans::kSpace), UrlDecode(value, PlusMeans::kSpace));
  }
}

// The value of a header parameter such as boundary="abc" in "multipart/form-data; boundary=abc".
std::string HeaderParameter(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  // Starts after the first ";", so the leading media type or disposition is never taken for a
  // parameter.
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto rest = Trim(header.substr(pos));
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    if (!IEquals(Trim(rest.substr(0, eq)), name)) continue;
    auto value = rest.substr(eq + 1);
    // A quoted value runs to the next quote and may contain ";", while an unquoted one ends at the
    // next ";" and is trimmed.
    if (!value.empty() && value.front() == '"') {
      value.remove_prefix(1);
      return std::string(value.substr(0, value.find('"')));
    }
    return std::string(Trim(value.substr(0, value.find(';'))));
  }
  return {};
}

helper::Error BadBody(std::string text) {
  return helper::MakeError("bad_body", std::move(text));
}

// Walks the body from delimiter to delimiter. At the top of each round pos stands just behind a
// delimiter, where "--" ends the body and a line break opens another part. Any error discards the
// parts collected so far.
helper::Result<BodyFields> ParseMultipart(std::string_view body, const std::string& boundary) {
  if (boundary.empty()) return BadBody("multipart body without boundary");
  const std::string delimiter = "--" + boundary;
  BodyFields fields;
  // Text before the first delimiter is skipped.
  auto pos = body.find(delimiter);
  if (pos == std::string_view::npos) return BadBody("multipart boundary not found");
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return fields;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return BadBody("malformed multipart delimiter");
    pos += 2;
    const auto header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos) return BadBody("malformed multipart part");
    const auto part_headers = body.substr(pos, header_end - pos);
    const auto content_start = header_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the content: "abc", a
    // line break and the delimiter give the three bytes "abc". Other line breaks in the content
    // are kept.
    const auto next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return BadBody("unterminated multipart part");
    const auto content = body.substr(content_start, next - content_start);

    std::string disposition, content_type;
    std::string_view lines = part_headers;
    while (!lines.empty()) {
      const auto eol = lines.find("\r\n");
      const auto line = lines.substr(0, eol);
      lines = eol == std::string_view::npos ? std::string_view{} : lines.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const auto name = Trim(line.substr(0, colon));
      if (IEquals(name, "Content-Disposition")) disposition = std::string(Trim(line.substr(colon + 1)));
      if (IEquals(name, "Content-Type")) content_type = std::string(Trim(line.substr(colon + 1)));
    }
    const auto field = HeaderParameter(disposition, "name");
    // File parts are appended, so repeated ones are all kept, even without a field name. A plain
    // part without a name is dropped, and a repeated name overwrites the earlier value.
    if (disposition.find("filename") != std::string::npos) {
      fields.files.push_back(
          {field, HeaderParameter(disposition, "filename"), content_type, std::string(content)});
    } else if (!field.empty()) {
      fields.values[field] = std::string(content);
    }
    // Steps over the two line-break bytes and the delimiter, which restores the position the next
    // round expects.
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace

// Decodes in one pass, so decoded text is not decoded again: "%41" gives "A", "%2541" gives "%41",
// and "%zz" stays unchanged.
std::string UrlDecode(std::string_view text, PlusMeans plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text; a trailing "%" or "%4" falls through and is copied as
    // it is.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // The loop's own increment adds the third step, past the whole escape.
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus == PlusMeans::kSpace) ? ' ' : c;
  }
  return out;
}

// An absent field and an empty one both give ""; Has tells them apart.
std::string BodyFields::Get(std::string_view name) const {
  const auto it = values.find(std::string(name));
  return it == values.end() ? std::string{} : it->second;
}

// Returns the first file of that field. The pointer refers into files, so it holds only while this
// object lives and the vector is not changed.
const UploadedFile* BodyFields::File(std::string_view field) const {
  for (const auto& file : files)
    if (file.field == field) return &file;
  return nullptr;
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (IEquals(key, name)) return value;
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return IEquals(h.first, name); });
}

// Searches all Cookie headers in order and returns the first match. The value is not
// percent-decoded.
std::string Request::Cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!IEquals(key, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      const auto item = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      const auto eq = item.find('=');
      if (eq == std::string_view::npos || Trim(item.substr(0, eq)) != name) continue;
      auto cookie = Trim(item.substr(eq + 1));
      // The size test keeps a lone quote, which is both first and last character, from being taken
      // for a pair.
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"')
        cookie = cookie.substr(1, cookie.size() - 2);
      return std::string(cookie);
    }
  }
  return {};
}

// The first of repeated names wins, unlike form fields, where the last does. The optional
// remembers that a match was found even if it was empty: "a=&a=2" gives "".
std::string Request::Query(std::string_view name) const {
  std::optional<std::string> found;
  ForEachPair(query, [&](std::string key, std::string value) {
    if (!found && key == name) found = std::move(value);
  });
  return found.value_or("");
}

std::string Request::Param(std::string_view name) const {
  const auto it = params.find(std::string(name));
  return it == params.end() ? std::string{} : it->second;
}

std::string Request::ContentType() const {
  auto type = Header("Content-Type");
  // The trimmed view points into type itself, so it is copied into a new string before the
  // assignment replaces the text.
  type = std::string(Trim(std::string_view(type).substr(0, type.find(';'))));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

helper::Result<nlohmann::json> Request::Json() const {
  auto parsed = helper::ParseJsonInput(body);
  if (parsed.is_discarded()) return BadBody("body is not valid JSON");
  return parsed;
}

// Chooses the parser by the content type alone and never guesses from the body, so a request
// without that header ends in the error at the bottom.
helper::Result<BodyFields> Request::Fields() const {
  const auto type = ContentType();
  // The size test excludes a bare "+json"; a type such as "application/problem+json" is accepted.
  if (type == "application/json" || (type.size() > 5 && type.ends_with("+json"))) {
    auto json = Json();
    if (!json) return json.error();
    if (!json->is_object()) return BadBody("JSON body is not an object");
    BodyFields fields;
    for (const auto& [key, value] : json->items())
      fields.values[key] = value.is_string() ? value.get<std::string>() : value.dump();
    return fields;
  }
  if (type == "application/x-www-form-urlencoded") {
    BodyFields fields;
    ForEachPair(body, [&](std::string key, std::string value) { fields.values[key] = std::move(value); });
    return fields;
  }
  // The boundary is read from the raw header because ContentType has dropped the parameters and
  // lowered the case, and the boundary must match the body exactly.
  if (type == "multipart/form-data")
    return ParseMultipart(body, HeaderParameter(Header("Content-Type"), "boundary"));
  return BadBody("unsupported content type");
}

}  // namespace zelvora::appserver
