// app/modules/device/device.hpp: registration of this instance in the cluster's device table.
// Thread: start-up only.
#pragma once

namespace zelvora::device {

// With cluster.device_id > 0 only logs it; otherwise inserts a MasterDevice row describing this instance and
// writes its id and sid back into the configuration file. Failures are not reported; start goes on.
void RegisterDevice();

}  // namespace zelvora::device
