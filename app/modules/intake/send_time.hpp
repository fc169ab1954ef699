// app/modules/intake/send_time.hpp: reading a client's requested send time.
// Thread: any (pure).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvora::intake {

// "2030-01-01 08:00:00" read as a UTC wall-clock time, in Unix seconds. Anything else (other separators,
// missing leading zeros, an impossible date such as 31 February, trailing text) is nullopt: the callers
// then send at once rather than at a guessed moment.
std::optional<std::int64_t> ParseSendDate(std::string_view text);

}  // namespace zelvora::intake
