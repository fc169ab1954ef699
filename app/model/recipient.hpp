// app/model/recipient.hpp: the operations that belong to the Recipient record.
// Thread: any.
#pragma once

#include "modules/orm/orm.hpp"

namespace zelvora::model {

// Prepares a new recipient's columns: recipient_type "individual", the delivered and error counters 0,
// on_whatsapp 1, flagged 0 and payload {"version":1,"data":null}. Other columns of `recipient` are kept;
// these ones are overwritten.
void SetDefault(orm::Values& recipient);

}  // namespace zelvora::model
