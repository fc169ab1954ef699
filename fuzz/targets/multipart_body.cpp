// fuzz/targets/multipart_body.cpp: a multipart/form-data body through Request::Fields. The boundary is
// fixed ("XyZ") so that the fuzzer's bytes go into the parts, as a client's would.
#include "body_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = zelvora::fuzz::BodyRequest("multipart/form-data; boundary=XyZ", data, size);
  if (auto fields = request.Fields()) (void)fields->File("file");
  return 0;
}
