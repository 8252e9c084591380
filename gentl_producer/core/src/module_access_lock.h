// The module access lock is the device manager's single-writer/multiple-reader lock,
// compiled into camtransport from devhub/src.
#pragma once

#include "../../../devhub/src/single_write_multiple_read_access.h"
