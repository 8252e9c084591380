// Internal: what the control devices and the lists need of the filter host.
#pragma once

#include "platform/ndis/ndis.h"

namespace platform::ndis {

// The driver object of a filter driver handle; null for anything else.
DRIVER_OBJECT* DriverObjectOfHandle(NDIS_HANDLE handle);

}  // namespace platform::ndis
