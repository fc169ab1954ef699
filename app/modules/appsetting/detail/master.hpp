// app/modules/appsetting/detail/master.hpp: reset hook of the master file state (tests).
#pragma once

namespace zelvora::appsetting::detail {
void ResetMaster();
}  // namespace zelvora::appsetting::detail
