#pragma once
// The device source the tool runs on, chosen by TARVEX_HID_PLATFORM: "native" (or unset) the
// hidraw nodes of this machine, "sim" the built-in simulated devices, "sim:FILE" the simulated
// devices the scenario file FILE describes (see SimScenario.h).

#include "platform/device/DeviceSource.h"

#include <memory>
#include <string>

namespace platform {

// Null for any other value, with `why` naming the value (and for a scenario file that cannot be
// used, the file, the line and the problem).
std::unique_ptr<DeviceSource> deviceSourceFromEnvironment(std::string& why);
// The same, saying why on stderr as the window does: one line after "tarvex: ".
std::unique_ptr<DeviceSource> deviceSourceFromEnvironment();

} // namespace platform
