// fuzz/targets/form_body.cpp: an x-www-form-urlencoded body through Request::Fields.
#include "body_common.hpp"

// Fields may yield nothing for a body, so the lookup runs only on a result; both outcomes return
// 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = zelvora::fuzz::BodyRequest("application/x-www-form-urlencoded", data, size);
  if (auto fields = request.Fields()) (void)fields->Get("phone");
  return 0;
}
