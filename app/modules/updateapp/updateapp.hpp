// app/modules/updateapp/updateapp.hpp: version fixes that run at every start.
// Thread: start-up only.
#pragma once

namespace zelvora::updateapp {

// Raises a WhatsApp client version older than 2.2332 to 2.2332.12 so the linked device is not refused.
void PrepareSystem();

}  // namespace zelvora::updateapp
