// app/modules/appserver/api/messagev2/recipients.hpp: turning the `to` of structured messages into one
// message per WhatsApp address, and the commit tags that group and de-duplicate them.
// Thread: any.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/appserver/api/messagev2/message_entity.hpp"

namespace zelvora::appserver::api::messagev2 {

// One usable destination of an entity's `to`.
struct Destination {
  std::string to;              // digits (a trunk "0" made "62"), or a lower-case group/newsletter address
  std::string recipient_type;  // "individual", "group" or "newsletter"
};

// The usable destinations of `to`, in order (the rules of PreNormalize).
std::vector<Destination> Destinations(std::string_view to);

// One entity per usable destination of every entity's `to` (in order), with `to` set to the destination
// and `recipient_type` to "individual", "group" or "newsletter"; an empty `type` becomes "text".
// Individual numbers keep only their digits, need at least 9 and lose a trunk "0" to "62".
std::vector<MessageEntity> PreNormalize(const std::vector<MessageEntity>& entities);

// The WhatsApp address of every destination in `to`, with its recipient type word, in order and without
// repeats. A group or newsletter destination switches the type for the destinations after it.
using PhoneEntry = std::pair<std::string, std::string>;  // address, type word
std::vector<PhoneEntry> getPhonesMap(std::string_view to, const MessageEntity& entity);
std::vector<PhoneEntry> getPhonesMap(std::string_view to, std::string_view recipient_type);

// False only for an individual recipient whose first run of digits in `to` is shorter than 9 or longer
// than 17 digits.
bool PhoneNumberIsValid(const MessageEntity& entity);
bool PhoneNumberIsValid(std::string_view to, std::string_view recipient_type);

// The stored commit tag: lower case, blanks as "-", the first run of [a-z0-9/-], "--" collapsed once, at
// most 24 characters; a tag with no such run becomes 16 random hexadecimal characters.
std::string GenerateTag(std::string_view tag);

}  // namespace zelvora::appserver::api::messagev2
