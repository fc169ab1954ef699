// app/modules/inbox/detail/sql.hpp: pieces shared by the inbox module's queries: table names, the
// sender fields of a stored inbound event, and naming chats in bulk.
// Thread: any.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::inbox::detail {

std::string Inboxes();  // quoted table names
std::string Deliveries();
std::string Contacts();
std::string Recipients();
std::string Errors();

// "?, ?, ?" for `count` values.
std::string Placeholders(std::size_t count);

// The first `count` characters (UTF-8 code points) of `text`.
std::string Cut(const std::string& text, std::size_t count);

struct Sender {
  std::string address;  // "" when the event does not say
  std::string push_name;
  std::string file_name;               // a document's name as its sender gave it
  std::vector<std::string> addresses;  // every form of the writer's address the event names (phone, LID)
};
// From the event JSON the inbound handler stores (the message structure: key.participant or
// key.remoteJid, with their ...Alt forms, pushName, message.documentMessage.fileName or title); anything
// unreadable gives empty fields.
Sender SenderOf(const std::string& payload);

// Names of the chats by invariant 2 of inbox.hpp; chats without one are absent.
helper::Result<std::map<std::string, std::string>> NamesOf(const std::vector<std::string>& jids);

}  // namespace zelvora::inbox::detail
