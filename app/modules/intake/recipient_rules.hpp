// app/modules/intake/recipient_rules.hpp: which destinations the intake accepts and the
// WhatsApp address each accepted one is queued to.
// The destinations arrive already normalised (digits, "-", "/" or a full group address); these rules only
// classify and bound them, so they are pure and shared by the form intake and every vendor adapter.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::intake {

// The outcome of checking one destination: whether it is queued and whether it was taken as a group.
struct RecipientCheck {
  bool valid = false;
  bool is_group = false;
  const char* TypeWord() const { return is_group ? "group" : "individual"; }
};

// "%s@g.us" for an older group id (it holds "-") or a newer one (longer than 17 and starting "12"),
// "%s@s.whatsapp.net" otherwise.
std::string nomorponselToJid(std::string_view number);

// An optional "+", a first digit 1 to 9, then 1 to 14 digits.
bool IsE164(std::string_view number);

// The form intake: a full group address (holds "g.us", 8..100 characters, mail-address shaped), a new-style
// group number (longer than 17, starts "12", 8..100) or an individual number (8..20 and E.164).
RecipientCheck CheckFormRecipient(std::string_view recipient);

// The vendor adapters: a group number holds "-" (8..100); anything else is an individual number
// (8..20 and E.164).
RecipientCheck CheckAdapterRecipient(std::string_view recipient);

// The bulk text adapter: as CheckAdapterRecipient, but individual numbers need only 8..20 characters.
RecipientCheck CheckBulkRecipient(std::string_view recipient);

}  // namespace zelvora::intake
