// app/modules/appserver/api/v2/threads/recipients.hpp: conversations built on the Recipient table: the list,
// one recipient's messages (paged in SQL, errors aggregated per row in the same statement) and the
// clear-flag action.
// Thread: handlers run on workers, any number at once.
#pragma once

#include <nlohmann/json.hpp>

#include "modules/appserver/router.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::appserver::api::v2threads {

void GetRecipients(Request& request, Response& response);
void GetRecipientMessages(Request& request, Response& response);
void RecipientAction(Request& request, Response& response);

// The API form of a recipient row (`RecipientOutputApi`), members in their documented order.
nlohmann::ordered_json TransformApi(const orm::Row& recipient);

}  // namespace zelvora::appserver::api::v2threads
