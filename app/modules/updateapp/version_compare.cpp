// app/modules/updateapp/version_compare.cpp: dotted release numbers, compared part by part.
#include <charconv>
#include <vector>

#include "modules/updateapp/updateapp.hpp"

namespace zelvora::updateapp {
namespace {

// Bounds a version text from outside: more parts or longer numbers than this are no release number.
constexpr std::size_t kMaxParts = 8;
constexpr std::size_t kMaxDigits = 9;

std::optional<std::vector<long>> ParseVersion(std::string_view text) {
  std::vector<long> parts;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > kMaxDigits || parts.size() == kMaxParts) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size() || value < 0) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  const auto left = ParseVersion(a);
  const auto right = ParseVersion(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    const long x = i < left->size() ? (*left)[i] : 0;
    const long y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace zelvora::updateapp
