// Small helpers shared by the files of zo::CGenTLFunc.
#pragma once

#include <cstdint>
#include <string>

#include "list_utils.h"
#include "platform/genapi/interfaces.h"
#include "platform/genapi/types.h"
#include "support/access_layer.h"
#include "support/log_writer.h"

namespace zo {

// A GenICam exception in the log: "%s(%d): %s" with "GenApi exception: %s.%s".
inline void LogGenApiException(LogMsgWriter* log, const char* function, int line,
                               const platform::genapi::GenericException& e, const char* extra = "") {
  if (log) log->writeError("%s(%d): GenApi exception: %s.%s\n", function, line, e.GetDescription(), extra);
}

inline bool IsReadableNode(const platform::genapi::IBase* node) { return platform::genapi::IsReadable(node); }
inline bool IsWritableNode(const platform::genapi::IBase* node) { return platform::genapi::IsWritable(node); }
inline bool IsImplementedNode(const platform::genapi::IBase* node) {
  return platform::genapi::IsImplemented(node);
}

// An int32 value of a list entry; fallback when the entry is not there or cannot be read.
inline int32_t ReadEntryI(HOBJ list, unsigned slot, int32_t fallback) noexcept {
  try {
    const HOBJ h = SlotOf(list, slot);
    return h == ComponentRef::kNoObject ? fallback : ComponentRef(h).readI();
  } catch (...) {
    return fallback;
  }
}

inline std::string ReadEntryS(HOBJ list, unsigned slot) noexcept {
  try {
    const HOBJ h = SlotOf(list, slot);
    return h == ComponentRef::kNoObject ? std::string() : ComponentRef(h).readS();
  } catch (...) {
    return std::string();
  }
}

}  // namespace zo
