// app/helper/encoding.hpp: byte texts to printable forms and back (lower-case hex, standard base64).
// Bytes travel in std::string throughout the helpers.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::helper {

// Two lower-case hexadecimal digits per byte.
std::string HexLower(std::string_view bytes);

// Standard base64 alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);

// Standard base64 with padding; line breaks ("\r", "\n") are skipped as MIME-wrapped input carries them.
// Any other character outside the alphabet, a misplaced "=" or a length that is not a multiple of four
// is an error ("illegal base64 data at input byte N").
Result<std::string> Base64Decode(std::string_view text);

}  // namespace zelvora::helper
