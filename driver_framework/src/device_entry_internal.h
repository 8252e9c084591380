// Parts of zo::DeviceBase shared by its two source files.
#pragma once

#include "driver_framework/device_entry.h"

namespace zo {

// The user-data name validation callback, deleted with its holder.
struct DeviceBase::CallbackHolder {
  HCALLBACK handle = -1;
  CallbackHolder() = default;
  CallbackHolder(const CallbackHolder&) = delete;
  CallbackHolder& operator=(const CallbackHolder&) = delete;
  ~CallbackHolder() {
    if (handle != -1) zoCompDeleteCallback(handle, 0);
  }
};

}  // namespace zo
