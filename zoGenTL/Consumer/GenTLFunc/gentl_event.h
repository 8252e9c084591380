// zo::GenTLEvent: one GenTL event registered on a module of a producer, with its data buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/gentl.h"

namespace zo {

class GenTLProducerAdapter;
class LogMsgWriter;

// Bound to one thread at a time (its listener); created and destroyed while that thread is not
// running. An event that could not be registered is a valid object with a null handle.
template <typename T>
class GenTLEvent {
 public:
  static constexpr size_t kDefaultBufferSize = 8192;

  GenTLEvent(GenTLProducerAdapter* producer, void* module, EVENT_TYPE type, LogMsgWriter* log);
  ~GenTLEvent();
  GenTLEvent(const GenTLEvent&) = delete;
  GenTLEvent& operator=(const GenTLEvent&) = delete;

  // EventGetData into the buffer; the GenTL result.
  int32_t Wait(uint64_t timeout_ms);
  // Ends the listener's wait at once (EventKill); thread-safe.
  void Kill();
  // EventGetDataInfo on the last delivered data as a 4-byte value.
  int32_t GetDataInfo(EVENT_DATA_INFO_CMD command, int32_t& value);
  int32_t GetDataInfoBuffer(EVENT_DATA_INFO_CMD command, std::vector<T>& buffer);
  // The text is cut at its first zero byte and never read beyond the reported size.
  int32_t GetDataInfoString(EVENT_DATA_INFO_CMD command, std::string& text);
  std::string GetLastErrorText() const;

  EVENT_HANDLE handle() const { return m_hEvent; }
  EVENT_TYPE type() const { return m_type; }
  size_t bufferSize() const { return m_bufferSize; }
  size_t dataSize() const { return m_dataSize; }
  const T* data() const { return m_buffer.data(); }

 private:
  // The delivered data and its size, or the whole buffer when nothing was delivered yet.
  const void* DeliveredData() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
  size_t DeliveredSize() const { return m_dataSize ? m_dataSize : m_bufferSize; }
  int32_t QueryInfo(EVENT_DATA_INFO_CMD command, INFO_DATATYPE expected, std::vector<uint8_t>& out,
                    const char* function);

  GenTLProducerAdapter* m_pProducer;  // not owned
  void* m_hModule;
  EVENT_TYPE m_type;
  EVENT_HANDLE m_hEvent = nullptr;
  LogMsgWriter* m_pLog;  // not owned
  size_t m_bufferSize = kDefaultBufferSize;
  std::vector<T> m_buffer;
  size_t m_dataSize = 0;
};

extern template class GenTLEvent<unsigned char>;

}  // namespace zo
