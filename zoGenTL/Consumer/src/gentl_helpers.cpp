// GenApi port of a GenTL module, info reads, description URLs and the producer search path.
#include "gentl_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "support/environment.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

// The adapter is stored as a plain pointer and not owned, so it has to outlive the port. A new
// port starts in RW mode with raising switched on.
GenTLPort::GenTLPort(GenTLProducerAdapter* adapter, PORT_HANDLE port) : m_adapter(adapter), m_port(port) {}

void GenTLPort::Read(void* buffer, int64_t address, int64_t length) {
  using namespace platform::genapi;
  // The local copy makes the message below name the very mode that was refused, even if another
  // thread changes m_mode in between.
  const EAccessMode mode = m_mode.load();
  const bool raiseErrors = m_raiseErrors.load();
  // WO is refused here along with the modes that allow no access at all. With raising off, the
  // function returns without touching buffer, so the caller can't tell this from a successful
  // read.
  if (mode != RW && mode != RO) {
    if (!raiseErrors) return;
    throw ETLAccessDenied(FormatString(
        "Attempt to read to 0x%llx(%lld bytes) while the port is neither in RW nor in RO but in %s mode",
        static_cast<unsigned long long>(address), static_cast<long long>(length), GenApiAccessModeToString(mode)));
  }
  size_t size = static_cast<size_t>(length);
  // The handle is loaded at the moment of the call, so a handle set by setHandle is used from the
  // next access on.
  const int32_t result = m_adapter->pGCReadPort_(m_port.load(), static_cast<uint64_t>(address), buffer, &size);
  if (result && raiseErrors)
    ThrowTransportLayerException(FormatString("Read error at 0x%llx(%lld bytes)", static_cast<unsigned long long>(address),
                                              static_cast<long long>(length)),
                                 result);
}

void GenTLPort::Write(const void* buffer, int64_t address, int64_t length) {
  using namespace platform::genapi;
  const EAccessMode mode = m_mode.load();
  const bool raiseErrors = m_raiseErrors.load();
  // The mirror image of Read: WO is accepted and RO refused. With raising off, the data is dropped
  // and no register is written.
  if (mode != RW && mode != WO) {
    if (!raiseErrors) return;
    throw ETLAccessDenied(FormatString(
        "Attempt to write to 0x%llx(%lld bytes) while the port is neither in RW nor in WO but in %s mode",
        static_cast<unsigned long long>(address), static_cast<long long>(length), GenApiAccessModeToString(mode)));
  }
  size_t size = static_cast<size_t>(length);
  const int32_t result = m_adapter->pGCWritePort_(m_port.load(), static_cast<uint64_t>(address), buffer, &size);
  if (result && raiseErrors)
    ThrowTransportLayerException(FormatString("Write error at 0x%llx(%lld bytes)", static_cast<unsigned long long>(address),
                                              static_cast<long long>(length)),
                                 result);
}

namespace {

using InfoCall = std::function<int32_t(INFO_DATATYPE*, void*, size_t*)>;
// Describes the call for a message: the text before and after the buffer argument.
struct CallText {
  // The text stops before the buffer argument, because FetchString logs two different calls with
  // it: it appends a 0 as buffer for the size query and the real buffer address for the second
  // call.
  std::string head;  // "IFGetInfo( 0x.., INTERFACE_INFO_ID, INFO_DATATYPE_STRING"
};

// A text, or with keepSize the bytes of a buffer (a hash); anything else is no text, whatever its size.
bool IsTextType(INFO_DATATYPE type, bool keepSize) {
  return type == INFO_DATATYPE_STRING || type == INFO_DATATYPE_STRINGLIST ||
         (keepSize && type == INFO_DATATYPE_BUFFER);
}

// The two-call size protocol; keepSize keeps every byte the producer returned. A value the producer
// reports with a type that is no text gives an empty text.
std::string FetchString(LogMsgWriter* log, const char* helper, const CallText& text, const InfoCall& call,
                        bool silentNoData = false, bool keepSize = false) {
  INFO_DATATYPE type = INFO_DATATYPE_STRING;
  size_t size = 0;
  // Without a buffer the producer reports just the type and the size in bytes; the second call
  // further down fetches the content.
  int32_t result = call(&type, nullptr, &size);
  // For optional values these two results are a normal answer. They still give an empty string but
  // leave no error in the log.
  auto silent = [&](int32_t r) { return silentNoData && (r == GC_ERR_NO_DATA || r == GC_ERR_NOT_IMPLEMENTED); };
  // Shared by both calls, since the producer states a type each time and the second may differ
  // from the first.
  auto refuseType = [&] {
    if (log)
      log->writeError(
          "%s(%d): ERROR during call to %s, ..., %p ): The producer reported the value as %s, not as "
          "a text.\n",
          helper, __LINE__, text.head.c_str(), static_cast<void*>(&size), InfoDataTypeToString(type));
    return std::string();
  };
  // The type is judged before the size. A 32 bit integer reports a plausible size of 4 and would
  // otherwise be read as a text of four characters.
  if (!result && !IsTextType(type, keepSize)) return refuseType();
  if (result) {
    if (log && !silent(result))
      log->writeError("%s(%d): ERROR during call to %s, 0, %p ): %s.\n", helper, __LINE__, text.head.c_str(),
                      static_cast<void*>(&size), GCErrorToString(result));
    return std::string();
  }
  if (size == 0) {
    if (log)
      log->writeError("%s(%d): ERROR during call to %s, 0, %p ): Even though no error has been reported the size for the "
                      "parameter to query has been returned as 0.\n",
                      helper, __LINE__, text.head.c_str(), static_cast<void*>(&size));
    return std::string();
  }
  // Zero has been handled above, so this catches sizes over the limit of 65536 bytes. The check
  // must precede the allocation: a reported size of 70000 is logged and refused.
  if (!IsAcceptableTextSize(size)) {
    if (log)
      log->writeError("%s(%d): ERROR during call to %s, 0, %p ): The producer reported a size of %zu bytes, more than "
                      "the %zu bytes accepted for a text.\n",
                      helper, __LINE__, text.head.c_str(), static_cast<void*>(&size), size, kMaxProducerTextSize);
    return std::string();
  }
  // The extra zero byte ends the text even when the producer delivers none, which the conversion
  // from a plain char pointer below depends on.
  std::vector<char> buffer(size + 1, '\0');
  // size still holds the first answer, so the producer is told one byte less than the buffer has
  // and the final zero is not offered to it.
  result = call(&type, buffer.data(), &size);
  // A success with size 0 is a failure too. It is logged even with silentNoData, because silent
  // matches just the two GenTL error codes.
  if (result || size == 0) {
    if (log && !silent(result))
      log->writeError("%s(%d): ERROR during call to %s, %p, %p ): %s.\n", helper, __LINE__, text.head.c_str(),
                      static_cast<void*>(buffer.data()), static_cast<void*>(&size),
                      result ? GCErrorToString(result)
                             : "Even though no error has been reported the size for the parameter to query has been "
                               "returned as 0");
    return std::string();
  }
  if (!IsTextType(type, keepSize)) return refuseType();
  // The limit equals the size of the first call. If that was 12 and the producer now claims 20, 12
  // bytes are used and the copy stays inside the buffer of 13.
  if (size > buffer.size() - 1) size = buffer.size() - 1;  // never trust a grown size
  // For the four bytes "abc" plus zero, keepSize gives all four, while the other form stops at the
  // first zero and gives three characters. A hash may contain zero bytes, so it needs the former.
  return keepSize ? std::string(buffer.data(), size) : std::string(buffer.data());
}

// The array takes a 64-bit pointer with room to spare, and snprintf would cut a longer text rather
// than overrun it.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

}  // namespace

std::string GetSystemStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, TL_INFO_CMD command) {
  const CallText text{FormatString("GCGetInfo( %s, %s", TLInfoCmdToString(command), InfoDataTypeToString(INFO_DATATYPE_STRING))};
  // The lambda captures by reference, which is fine because FetchString makes both calls before it
  // returns and doesn't keep the function.
  return FetchString(log, "zo::GetSystemStringInfo", text, [&](INFO_DATATYPE* t, void* b, size_t* s) {
    return adapter->pGCGetInfo_(command, t, b, s);
  });
}

std::string GetInterfaceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, IF_HANDLE iface,
                                   INTERFACE_INFO_CMD command) {
  const CallText text{FormatString("IFGetInfo( %s, %s, %s", Hex(iface).c_str(), InterfaceInfoCmdToString(command),
                                   InfoDataTypeToString(INFO_DATATYPE_STRING))};
  return FetchString(log, "zo::GetInterfaceStringInfo", text, [&](INFO_DATATYPE* t, void* b, size_t* s) {
    return adapter->pIFGetInfo_(iface, command, t, b, s);
  });
}

// Asks the interface about a device by its ID, so no device handle is needed. The overload below
// asks through a device handle instead.
std::string GetDeviceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, IF_HANDLE iface,
                                const std::string& deviceID, DEVICE_INFO_CMD command) {
  // The ID is escaped for the log text alone; the producer gets the unchanged ID in the call
  // below, as it has to match its own.
  const CallText text{FormatString("IFGetDeviceInfo( %s, %s, %s, %s", Hex(iface).c_str(), EscapeControlCharacters(deviceID).c_str(),
                                   DeviceInfoCmdToString(command), InfoDataTypeToString(INFO_DATATYPE_STRING))};
  return FetchString(log, "zo::GetDeviceStringInfo", text, [&](INFO_DATATYPE* t, void* b, size_t* s) {
    return adapter->pIFGetDeviceInfo_(iface, deviceID.c_str(), command, t, b, s);
  });
}

std::string GetDeviceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, DEV_HANDLE device,
                                DEVICE_INFO_CMD command) {
  const CallText text{FormatString("DevGetInfo( %s, %s, %s", Hex(device).c_str(), DeviceInfoCmdToString(command),
                                   InfoDataTypeToString(INFO_DATATYPE_STRING))};
  return FetchString(log, "zo::GetDeviceStringInfo", text, [&](INFO_DATATYPE* t, void* b, size_t* s) {
    return adapter->pDevGetInfo_(device, command, t, b, s);
  });
}

std::string GetPortStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port,
                              PORT_INFO_CMD command) {
  const CallText text{FormatString("GCGetPortInfo( %s, %s, %s", Hex(port).c_str(), PortInfoCmdToString(command),
                                   InfoDataTypeToString(INFO_DATATYPE_STRING))};
  return FetchString(log, "zo::GetPortStringInfo", text, [&](INFO_DATATYPE* t, void* b, size_t* s) {
    return adapter->pGCGetPortInfo_(port, command, t, b, s);
  });
}

std::string GetPortURLStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port,
                                 URL_INFO_CMD command, uint32_t urlIndex, bool keepSize) {
  // The entry point may be absent in a producer. That gives an empty text without a log entry,
  // like the result GC_ERR_NOT_IMPLEMENTED.
  if (!adapter->pGCGetPortURLInfo_) return std::string();
  const CallText text{FormatString("GCGetPortURLInfo( %s, %u, %s, %s", Hex(port).c_str(), urlIndex,
                                   URLInfoCmdToString(command), InfoDataTypeToString(INFO_DATATYPE_STRING))};
  return FetchString(
      log, "zo::GetPortURLStringInfo", text,
      [&](INFO_DATATYPE* t, void* b, size_t* s) { return adapter->pGCGetPortURLInfo_(port, urlIndex, command, t, b, s); },
      true, keepSize);
}

int32_t GetPortURLIntInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port, uint32_t urlIndex,
                          URL_INFO_CMD command) {
  if (!adapter->pGCGetPortURLInfo_) return -1;
  INFO_DATATYPE type = INFO_DATATYPE_INT32;
  int32_t value = 0;
  // The size tells the producer that there is room for four bytes. One call is enough here since
  // the width is fixed, unlike the two calls for texts.
  size_t size = sizeof value;
  const int32_t result = adapter->pGCGetPortURLInfo_(port, urlIndex, command, &type, &value, &size);
  // The type is checked because the producer overwrites it: a success with another type, a text
  // for instance, must not be taken for a number.
  if (result == 0 && (type == INFO_DATATYPE_INT32 || type == INFO_DATATYPE_UINT32)) return value;
  if (result == 0) {
    if (log)
      log->writeError(
          "%s(%d): ERROR during call to GCGetPortURLInfo( %p, %d, %s, ... ): The producer reported the "
          "value as %s, not as a 32 bit integer.\n",
          "zo::GetPortURLIntInfo", __LINE__, port, static_cast<int>(urlIndex), URLInfoCmdToString(command),
          InfoDataTypeToString(type));
    return -1;
  }
  if (result != GC_ERR_NO_DATA && result != GC_ERR_NOT_IMPLEMENTED && log)
    log->writeError("%s(%d): ERROR during call to GCGetPortURLInfo( %p, %d, %s, %s, %p, %p ): %s.\n",
                    "zo::GetPortURLIntInfo", __LINE__, port, static_cast<int>(urlIndex), URLInfoCmdToString(command),
                    InfoDataTypeToString(type), static_cast<void*>(&value), static_cast<void*>(&size),
                    GCErrorToString(result));
  return -1;
}

namespace {

// Reads through the single GCGetPortURL call with the same size query and limit as FetchString,
// but hands the GenTL result to the caller instead of an empty string.
int32_t LegacyPortURL(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port, std::string& urls) {
  size_t size = 0;
  int32_t result = adapter->pGCGetPortURL_(port, nullptr, &size);
  if (result) {
    if (log)
      log->writeError("%s(%d): ERROR while calling GCGetPortURL( hPort, 0, ref stringSize ): %s.\n", "zo::GetPortURL",
                      __LINE__, GCErrorToString(result));
    return result;
  }
  if (size == 0) {
    if (log)
      log->writeError("%s(%d): ERROR while calling GCGetPortURL( hPort, 0, ref stringSize ): Call succeeded, but returned "
                      "string size is 0.\n",
                      "zo::GetPortURL", __LINE__);
    // This returns success with urls left empty, so a caller of GetPortURL has to check the string
    // as well as the result.
    return 0;
  }
  if (!IsAcceptableTextSize(size)) {
    if (log)
      log->writeError("%s(%d): ERROR while calling GCGetPortURL( hPort, 0, ref stringSize ): The producer reported a "
                      "size of %zu bytes, more than the %zu bytes accepted.\n",
                      "zo::GetPortURL", __LINE__, size, kMaxProducerTextSize);
    return GC_ERR_INVALID_BUFFER;
  }
  std::vector<char> buffer(size + 1, '\0');
  result = adapter->pGCGetPortURL_(port, buffer.data(), &size);
  if (result) {
    if (log)
      log->writeError("%s(%d): ERROR while calling GCGetPortURL( hPort, pStringBuffer.get(), ref stringSize ): %s.\n",
                      "zo::GetPortURL", __LINE__, GCErrorToString(result));
    return result;
  }
  // The text is assigned by length, so zero bytes within the reported size stay in urls. The
  // minimum keeps a size that grew in the second call inside the buffer.
  urls.assign(buffer.data(), std::min(size, buffer.size() - 1));
  return 0;
}

}  // namespace

// Prefers the indexed URL list, which also carries version numbers, and falls back to the single
// legacy call when that list is unavailable, empty or incomplete. urls is cleared first, so no
// earlier content survives a failure.
int32_t GetPortURL(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port, std::string& urls) {
  urls.clear();
  // Both conditions are needed: the pointer is called directly, and a producer that reports an
  // older version is not asked for the list.
  if (adapter->SupportsGenTLVersion(1, 1) && adapter->pGCGetNumPortURLs_) {
    uint32_t count = 0;
    const int32_t result = adapter->pGCGetNumPortURLs_(port, &count);
    if (result && log)
      log->writeError("%s(%d): ERROR while calling GCGetNumPortURLs( hPort, ref numURLs ): %s.\n", "zo::GetPortURL",
                      __LINE__, GCErrorToString(result));
    if (result == 0 && count > kMaxPortURLs) {
      if (log)
        log->writeError("%s(%d): The producer reported %u description URLs; only the first %u are read.\n",
                        "zo::GetPortURL", __LINE__, count, kMaxPortURLs);
      count = kMaxPortURLs;
    }
    if (result == 0 && count > 0) {
      // The URLs are collected in a local string so that a list broken off halfway never reaches
      // urls.
      std::string all;
      bool complete = true;
      for (uint32_t i = 0; i < count && complete; ++i) {
        std::string url = GetPortURLStringInfo(log, adapter, port, URL_INFO_URL, i, false);
        // One unreadable URL discards those already collected, and the legacy call decides the
        // outcome.
        if (url.empty()) {
          complete = false;
          break;
        }
        // A missing schema version counts as 1.0.0. With schema 1.1 and file version 2.0.1 the URL
        // gains "?SchemaVersion=1.1.0?FileVersion=2.0.1".
        const int32_t schemaMajor = GetPortURLIntInfo(log, adapter, port, i, URL_INFO_SCHEMA_VER_MAJOR);
        if (schemaMajor < 0)
          url += "?SchemaVersion=1.0.0";
        else
          url += FormatString("?SchemaVersion=%d.%d.0", schemaMajor,
                              GetPortURLIntInfo(log, adapter, port, i, URL_INFO_SCHEMA_VER_MINOR));
        // There is no default for the file version: when the major number is unavailable, the part
        // is left out and the other two numbers are not queried.
        const int32_t fileMajor = GetPortURLIntInfo(log, adapter, port, i, URL_INFO_FILE_VER_MAJOR);
        if (fileMajor >= 0)
          url += FormatString("?FileVersion=%d.%d.%d", fileMajor,
                              GetPortURLIntInfo(log, adapter, port, i, URL_INFO_FILE_VER_MINOR),
                              GetPortURLIntInfo(log, adapter, port, i, URL_INFO_FILE_VER_SUBMINOR));
        all += url;
        all.push_back('\0');
      }
      if (complete) {
        // The second zero in a row marks the end of the list. Two URLs A and B are stored as A,
        // zero, B, zero, zero.
        all.push_back('\0');
        urls = all;
        return 0;
      }
    }
  }
  return LegacyPortURL(log, adapter, port, urls);
}

// value is written on success alone; every error path leaves the caller's variable as it was.
int32_t GetDeviceIntegerInfo(GenTLProducerAdapter* adapter, IF_HANDLE iface, const std::string& deviceID,
                             DEVICE_INFO_CMD command, uint64_t& value) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  int32_t result = adapter->pIFGetDeviceInfo_(iface, deviceID.c_str(), command, &type, nullptr, &size);
  if (result) return result;
  // Widths other than those of the usual integers are refused before the second call, so the eight
  // bytes below are enough for what was announced.
  if (size != 1 && size != 2 && size != 4 && size != 8) return GC_ERR_INVALID_BUFFER;
  uint8_t bytes[8] = {};
  result = adapter->pIFGetDeviceInfo_(iface, deviceID.c_str(), command, &type, bytes, &size);
  if (result) return result;
  // The second call may change size, and without this check a larger one would make memcpy run
  // past both bytes and v.
  if (size > sizeof bytes) return GC_ERR_INVALID_BUFFER;
  // Starting from zero clears the bytes that a narrow value doesn't fill. The two bytes 0x34 0x12
  // give 0x1234. Nothing is sign-extended: a four byte -1 arrives as 4294967295.
  uint64_t v = 0;
  std::memcpy(&v, bytes, size);  // little-endian host: the low bytes hold the value
  value = v;
  return 0;
}

// The pointer size picks the variable, because a process can load just those libraries that match
// its own bitness.
const char* GenTLProducerPathVariable() { return sizeof(void*) == 8 ? "GENICAM_GENTL64_PATH" : "GENICAM_GENTL32_PATH"; }

size_t GetGenTLProducerSearchPath(std::vector<std::string>& folders) {
  folders.clear();
  std::string value;
  // An unset variable gives 0 and an empty list, as folders has been cleared before the lookup.
  if (!GetEnvironmentString(GenTLProducerPathVariable(), value)) return 0;
  return SplitString(value, ";:", folders);
}

void SetBooleanFeatureIfWritable(platform::genapi::IBoolean* feature, bool value) {
  if (platform::genapi::IsWritable(feature)) feature->SetValue(value, true);
}

void SetFloatFeatureIfWritable(platform::genapi::IFloat* feature, double value) {
  if (platform::genapi::IsWritable(feature)) feature->SetValue(value, true);
}

// Only the access is checked here. The value is neither clamped to the node's range nor rounded to
// its increment.
void SetIntegerFeatureIfWritable(platform::genapi::IInteger* feature, int64_t value) {
  if (platform::genapi::IsWritable(feature)) feature->SetValue(value, true);
}

// A backslash in the input is kept as it is, so the result is meant for reading and can't be
// turned back into the original without doubt.
std::string EscapeControlCharacters(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20, so every
    // UTF-8 character outside ASCII would be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      safe.push_back(text[i]);
      continue;
    }
    char escape[16];
    // The increment consumes the second byte of the pair, so the loop does not meet it again. The
    // longest escape has eight characters and fits the array with its zero.
    if (c1)
      std::snprintf(escape, sizeof escape, "\\xC2\\x%02X", static_cast<unsigned char>(text[++i]));
    else
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
    safe += escape;
  }
  return safe;
}

std::string ToUpper(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast. It handles one byte
  // at a time, so multi-byte UTF-8 letters are not converted as characters.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zo
