// app/helper/wa_message_id.cpp: see wa_message_id.hpp.
#include "helper/wa_message_id.hpp"

#include <cctype>

#include "helper/crypto.hpp"

namespace zelvora::helper {
namespace {

constexpr std::string_view kMessageIdPrefix = "3EB0";
constexpr std::size_t kMessageIdHexDigits = 18;

}  // namespace

std::string DeliveryMessageIdOf(std::string_view source) {
  auto hex = GetMD5Hash(source).substr(0, kMessageIdHexDigits);
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(kMessageIdPrefix) + hex;
}

}  // namespace zelvora::helper
