// fuzz/targets/phone_jid.cpp: caller text through the phone number and WhatsApp address parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/phone.hpp"

// Hands the same bytes to each parser in turn and drops the results, so an input fails only by
// crashing or tripping a sanitizer. The view may be empty and is not null-terminated.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora::helper;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)GetNumberFromString(text);
  (void)GetPhoneNumberFromString(text);
  (void)GetPhoneNumberFromStringExtra(text, "personal");
  (void)GetPhoneNumberFromStringExtra(text, "group");
  (void)clearInputPhone(text);
  (void)ReqGetPhoneNumber(text);
  (void)GetPhoneFromWID(text);
  (void)IsJIDFormat(text);
  return 0;
}
