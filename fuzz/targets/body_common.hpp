// fuzz/targets/body_common.hpp: a request with a given content type and the fuzzer's bytes as its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/appserver/request.hpp"

namespace zelvora::fuzz {

inline appserver::Request BodyRequest(std::string content_type, const std::uint8_t* data, std::size_t size) {
  appserver::Request request;
  request.method = "POST";
  request.target = request.path = "/api/send-message";
  request.headers.emplace_back("Content-Type", std::move(content_type));
  request.body.assign(reinterpret_cast<const char*>(data), size);
  return request;
}

}  // namespace zelvora::fuzz
