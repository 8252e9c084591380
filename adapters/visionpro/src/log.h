// vpbridge's log writer, created at library load.
#pragma once

#include "support/log_writer.h"

namespace vpbridge {
zo::LogMsgWriter& logWriter();
}
