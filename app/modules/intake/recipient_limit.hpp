// app/modules/intake/recipient_limit.hpp: how many recipients one intake request may name.
// Every recipient costs a row, a registration and a reply line, so a request's cost is bounded by this
// limit times the body size limit; larger sends are split by the client into several requests.
// Thread: any (constants).
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvora::intake {

inline constexpr std::size_t kMaxRecipientsPerRequest = 1000;

// The refusal's message (code 400); nothing of such a request is queued.
inline constexpr std::string_view kTooManyRecipients = "Too many recipients: at most 1000 per request";

}  // namespace zelvora::intake
