// app/modules/appserver/api/message/send_time.hpp: reading a client's requested send time.
// Thread: any (pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvora::appserver::api::message {

// "2030-01-01 08:00:00" read as a UTC wall-clock time, in Unix seconds. Anything else (other separators,
// missing leading zeros, an impossible date such as 31 February, trailing text) is nullopt: the callers
// then send at once rather than at a guessed moment.
std::optional<std::int64_t> ParseSendDate(std::string_view text);

// The server's local wall-clock time of `unix_seconds` read as if it were UTC (what a client of the bulk
// adapter means by "now" in its own zone).
std::int64_t LocalWallClockAsUtc(std::int64_t unix_seconds);

}  // namespace zelvora::appserver::api::message
