#pragma once
// The two built-in USB hosts (usb.h chooses between them).
#include <memory>

#include "platform/usb.h"

namespace platform {
std::unique_ptr<UsbHost> MakeLibusbHost();
std::unique_ptr<UsbHost> MakeSimUsbHost();
}  // namespace platform
