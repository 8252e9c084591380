// The kernel services on their own: status mapping, pool, locks, events, DPCs, timers, the
// counter, descriptors, and module loading.
#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdm.h"

#include <gtest/gtest.h>

namespace {
using namespace platform::kernel;
}  // namespace
