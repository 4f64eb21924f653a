// What the system says about this device, for the app's device id and device name.
#pragma once

#include <string>

#include "support/error/error.h"

namespace korvix::platform {

struct DeviceInfo {
  std::string computer_name;  // Windows: the computer name. Linux: the host name.
  std::string edition_id;     // Windows: EditionID. Linux: VARIANT_ID of os-release.
  std::string product_name;   // Windows: ProductName. Linux: PRETTY_NAME of os-release.
  // The system's id of this device. Windows: the system's device id (the SQM machine id).
  // Linux: an id derived from /etc/machine-id with the app's own key, never the machine id
  // itself (which other programs treat as confidential).
  std::string device_id;
};

Result<DeviceInfo> ReadDeviceInfo();

}  // namespace korvix::platform
