// app/modules/intake/attachment_rules.cpp
#include "modules/intake/attachment_rules.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace zelvora::intake {
namespace {

// Pure checks on an upload's declared type, name and size setting, with no shared state. Documents
// get their stored extension from the table below, while images are checked against a separate
// short list. FileExtension yields a dotted extension in the form that DocumentExtensionAllowed
// expects. Type comparisons are exact, so a different case or an added parameter such as ";
// charset=binary" does not match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kDocumentTypes = {{
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/ms-powerpoint", ".ppt"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
}};

// The lower limit keeps a mis-set attachment size from refusing every ordinary photo.
constexpr std::int64_t kMinAttachmentKiB = 512;

// Folds ASCII letters only, so the result does not depend on the process locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsListSeparator(char c) {
  return c == ',' || c == ';' || c == '|' || c == ' ' || c == '\t';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsAcceptedImageType(std::string_view content_type) {
  return content_type == "image/jpeg" || content_type == "image/jpg" || content_type == "image/png";
}

std::optional<std::string> DocumentExtensionForType(std::string_view content_type) {
  for (const auto& [type, extension] : kDocumentTypes) {
    if (type == content_type) return std::string(extension);
  }
  return std::nullopt;
}

std::string FileExtension(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  // The directory part goes first so that its dots do not count: "a.b/readme" has no extension.
  const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  // "archive.tar.gz" gives ".gz", and "report." gives just ".", which DocumentExtensionAllowed
  // refuses.
  return dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
}

bool DocumentExtensionAllowed(std::string_view configured_list, std::string_view extension) {
  if (!extension.starts_with('.')) return false;
  const std::string_view bare = extension.substr(1);
  if (bare.empty()) return false;
  for (char c : bare) {
    if (!IsAlnum(c)) return false;
  }
  std::size_t pos = 0;
  // Each pass skips separators, then takes one item. With ".pdf; xlsx" the first pass compares
  // "pdf", the second skips "; " and compares "xlsx".
  while (pos < configured_list.size()) {
    while (pos < configured_list.size() && IsListSeparator(configured_list[pos])) ++pos;
    std::size_t end = pos;
    while (end < configured_list.size() && !IsListSeparator(configured_list[end])) ++end;
    std::string_view item = configured_list.substr(pos, end - pos);
    if (item.starts_with('.')) item.remove_prefix(1);
    // Trailing separators leave an empty item, which is passed over; the loop then ends because
    // pos has reached the end of the list.
    if (!item.empty() && EqualsIgnoringCase(item, bare)) return true;
    pos = end;
  }
  return false;
}

std::int64_t AttachmentLimitBytes(std::string_view attachment_size_setting) {
  std::int64_t kib = 0;
  const auto* first = attachment_size_setting.data();
  const auto* last = first + attachment_size_setting.size();
  // Parsing stops at the first character that is no digit, so "2048KB" reads as 2048. Empty text,
  // a leading blank or a number too large for 64 bits is an error and ends up at the lower limit.
  if (std::from_chars(first, last, kib).ec != std::errc{}) kib = 0;
  if (kib < kMinAttachmentKiB) kib = kMinAttachmentKiB;
  // A setting of "2048" gives 2097152 bytes; "100" is raised to 512 and gives 524288.
  return kib * 1024;
}

}  // namespace zelvora::intake
