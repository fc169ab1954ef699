// app/helper/wa_message_id.hpp: the WhatsApp message id a queued delivery row is sent with.
// The id is a pure function of the row's sid, so the intake can tell a caller the id before the engine
// sends the row, and every resend carries the same id (a recipient's phone shows one message).
// Thread: any (pure).
#pragma once

#include <string>
#include <string_view>

namespace zelvora::helper {

// "3EB0" and 18 upper-case hex digits of the MD5 of `source` (the row's sid; "delivery-<id>" for rows
// stored without one). "3EB0" + 18 hex digits is the shape WhatsApp Web's own generator produces.
std::string DeliveryMessageIdOf(std::string_view source);

}  // namespace zelvora::helper
