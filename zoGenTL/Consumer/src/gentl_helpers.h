// Small building blocks for talking to a producer: the GenApi port of a module, string and integer info
// reads with the two-call size protocol, the port's description URL list and the producer search path.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "platform/genapi/interfaces.h"

namespace zo {

class GenTLProducerAdapter;
class LogMsgWriter;

// A GenApi port onto one GenTL module's registers. Handle, mode and error switch may change on another
// thread (a device that comes back) while a read runs: each is read once per access.
class GenTLPort : public platform::genapi::IPort {
 public:
  GenTLPort(GenTLProducerAdapter* adapter, PORT_HANDLE port);
  platform::genapi::EAccessMode GetAccessMode() const override { return m_mode.load(); }
  // Raise the zo::ETL exception of a failure (zo::ETLAccessDenied in a wrong mode) unless raising is off.
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;

  void setHandle(PORT_HANDLE port) { m_port = port; }
  void setAccessMode(platform::genapi::EAccessMode mode) { m_mode = mode; }
  void setRaiseErrors(bool on) { m_raiseErrors = on; }
  PORT_HANDLE handle() const { return m_port.load(); }

 private:
  GenTLProducerAdapter* m_adapter;
  std::atomic<PORT_HANDLE> m_port;
  std::atomic<platform::genapi::EAccessMode> m_mode{platform::genapi::RW};
  std::atomic<bool> m_raiseErrors{true};
};

// What producerlink accepts from a producer; a producer's answer beyond these is an error for that value (or
// ends that walk) and never an allocation or a loop of its size.
inline constexpr size_t kMaxProducerTextSize = 64 * 1024;          // an ID, name or other text, its zero included
inline constexpr uint64_t kMaxDescriptionFileSize = 64ull << 20;   // a description file in device memory
inline constexpr uint32_t kMaxProducerInterfaces = 256;            // interfaces of one producer
inline constexpr uint32_t kMaxProducerDevices = 1024;              // devices of one producer, all interfaces
inline constexpr uint32_t kMaxPortURLs = 128;                      // description URLs of one port
inline constexpr uint32_t kMaxFailedCallsInARow = 16;              // failed index calls that end a walk

// A text size of a producer's size query that may be allocated: 1 to kMaxProducerTextSize.
inline bool IsAcceptableTextSize(size_t size) { return size > 0 && size <= kMaxProducerTextSize; }

// A producer's text made safe to show or log: control characters (C0, DEL and the UTF-8 forms of C1) become
// "\xNN" escapes; everything else is kept.
std::string EscapeControlCharacters(const std::string& text);

// Each logs a failure and gives an empty string; none throws.
std::string GetSystemStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, TL_INFO_CMD command);
std::string GetInterfaceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, IF_HANDLE iface,
                                   INTERFACE_INFO_CMD command);
std::string GetDeviceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, IF_HANDLE iface,
                                const std::string& deviceID, DEVICE_INFO_CMD command);
std::string GetDeviceStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, DEV_HANDLE device,
                                DEVICE_INFO_CMD command);
std::string GetPortStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port,
                              PORT_INFO_CMD command);
// GC_ERR_NO_DATA and GC_ERR_NOT_IMPLEMENTED give an empty text silently; keepSize keeps every byte returned.
std::string GetPortURLStringInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port,
                                 URL_INFO_CMD command, uint32_t urlIndex, bool keepSize);
// -1 on every failure (logged unless no data or not implemented).
int32_t GetPortURLIntInfo(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port, uint32_t urlIndex,
                          URL_INFO_CMD command);
// The port's URLs, each followed by a zero byte, plus one more; the GenTL result.
int32_t GetPortURL(LogMsgWriter* log, GenTLProducerAdapter* adapter, PORT_HANDLE port, std::string& urls);

// An integer value of a listed device, read with the size the producer reports (1, 2, 4 or 8 bytes, little
// endian as the producer's own memory); the GenTL result, GC_ERR_INVALID_BUFFER for any other size.
int32_t GetDeviceIntegerInfo(GenTLProducerAdapter* adapter, IF_HANDLE iface, const std::string& deviceID,
                             DEVICE_INFO_CMD command, uint64_t& value);

// Name of the search path variable of this build (GENICAM_GENTL64_PATH in 64-bit builds).
const char* GenTLProducerPathVariable();
// The folders of the search path: split at ';' and ':' (the Linux separator), empty parts dropped.
size_t GetGenTLProducerSearchPath(std::vector<std::string>& folders);

// Set the value with verification when the node is present and writable (WO or RW); else nothing.
void SetBooleanFeatureIfWritable(platform::genapi::IBoolean* feature, bool value);
void SetFloatFeatureIfWritable(platform::genapi::IFloat* feature, double value);
void SetIntegerFeatureIfWritable(platform::genapi::IInteger* feature, int64_t value);
// Upper-case copy, character by character.
std::string ToUpper(std::string text);

}  // namespace zo
