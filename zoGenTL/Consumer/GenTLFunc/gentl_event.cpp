// zo::GenTLEvent: registration, waits and data queries of one GenTL event.
#include "gentl_event.h"

#include <algorithm>
#include <cstring>

#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "support/log_writer.h"

namespace zo {

// Wraps one GenTL event of a producer module, from registration through waits and data queries to
// unregistering. The constructor registers the event and sizes the buffer once, from the
// producer's reported maximum where available. Wait fills that buffer and records how much
// arrived; the GetDataInfo methods then pass the same bytes back to the producer for
// interpretation, so they describe the latest successful Wait. Variable-length answers share
// QueryInfo, which asks for the size before the data. A failed registration leaves a null handle
// instead of raising an exception.
template <typename T>
GenTLEvent<T>::GenTLEvent(GenTLProducerAdapter* producer, void* module, EVENT_TYPE type, LogMsgWriter* log)
    : m_pProducer(producer), m_hModule(module), m_type(type), m_pLog(log) {
  const char* function = "zo::GenTLEvent<unsigned char>::GenTLEvent";
  const int32_t r = m_pProducer->pGCRegisterEvent_(m_hModule, m_type, &m_hEvent);
  if (r != GC_ERR_SUCCESS) {
    m_hEvent = nullptr;
    if (m_pLog) {
      // A producer may legitimately lack an event type, so this result is logged as information
      // and other failures as errors.
      if (r == GC_ERR_NOT_IMPLEMENTED)
        m_pLog->writeInformation("%s: Event of type %s could not be registered as it is not supported.\n", function,
                                 EventTypeToString(m_type));
      else
        m_pLog->writeError("%s: ERROR during call to GCRegisterEvent( %p, %s, %p ): %s.\n", function, m_hModule,
                           EventTypeToString(m_type), static_cast<void*>(&m_hEvent), GCErrorToString(r));
    }
  }
  // Without a handle, or with a producer below GenTL 1.2, the query is skipped and the buffer
  // keeps its default of 8192 elements.
  if (m_hEvent && m_pProducer->SupportsGenTLVersion(1, 2)) {
    INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
    size_t sizeMax = 0;  // EVENT_SIZE_MAX is a size_t
    size_t size = sizeof(sizeMax);
    const int32_t s = m_pProducer->pEventGetInfo_(m_hEvent, EVENT_SIZE_MAX, &dataType, &sizeMax, &size);
    if (s == GC_ERR_SUCCESS) {
      m_bufferSize = sizeMax;
    } else if (m_pLog) {
      m_pLog->writeError(
          "%s(%d): ERROR during call to EventGetInfo( %p, EVENT_SIZE_MAX, 0, %p, %p ): %s. Using default event buffer "
          "size of %zu bytes.\n",
          function, __LINE__, m_hEvent, static_cast<void*>(&sizeMax), static_cast<void*>(&size), GCErrorToString(s),
          kDefaultBufferSize);
    }
  }
  // Allocated even when registration failed, so bufferSize() matches the real buffer in that case
  // too.
  m_buffer.assign(m_bufferSize, T{});
}

template <typename T>
GenTLEvent<T>::~GenTLEvent() {
  try {
    // A registration that failed has nothing to undo. GenTL identifies the registration by module
    // and event type, which is why the handle appears in the log text only.
    if (m_hModule && m_hEvent) {
      const int32_t r = m_pProducer->pGCUnregisterEvent_(m_hModule, m_type);
      if (r != GC_ERR_SUCCESS && m_pLog)
        m_pLog->writeError("%s: ERROR during call to GCUnregisterEvent( %p, %s, %p ): %s.\n",
                           "zo::GenTLEvent<unsigned char>::~GenTLEvent", m_hModule, EventTypeToString(m_type),
                           m_hEvent, GCErrorToString(r));
    }
  } catch (...) {
    // Nothing leaves a destructor.
  }
}

template <typename T>
int32_t GenTLEvent<T>::Wait(uint64_t timeout_ms) {
  m_dataSize = m_bufferSize;
  // In/out value in bytes: the capacity goes in, the delivered size comes back. With 8192 one-byte
  // elements, a reported 24 gives m_dataSize 24, while a reported 9000 is cut to 8192. A failure,
  // a timeout included, gives 0.
  size_t size = m_bufferSize * sizeof(T);
  const int32_t r = m_pProducer->pEventGetData_(m_hEvent, m_buffer.empty() ? nullptr : m_buffer.data(), &size,
                                                timeout_ms);
  // Never trust a size beyond what the buffer holds.
  m_dataSize = r == GC_ERR_SUCCESS ? std::min(size / sizeof(T), m_bufferSize) : 0;
  return r;
}

template <typename T>
void GenTLEvent<T>::Kill() {
  // An event that was never registered has no wait to end, so the call does nothing.
  if (m_hEvent) m_pProducer->pEventKill_(m_hEvent);
}

template <typename T>
int32_t GenTLEvent<T>::GetDataInfo(EVENT_DATA_INFO_CMD command, int32_t& value) {
  INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
  int32_t v = 0;
  size_t size = sizeof(v);
  const int32_t r = m_pProducer->pEventGetDataInfo_(m_hEvent, DeliveredData(), DeliveredSize() * sizeof(T), command,
                                                    &dataType, &v, &size);
  // The caller's value changes on success only, so a default set before the call survives a failed
  // query.
  if (r == GC_ERR_SUCCESS) value = v;
  return r;
}

template <typename T>
int32_t GenTLEvent<T>::QueryInfo(EVENT_DATA_INFO_CMD command, INFO_DATATYPE expected, std::vector<uint8_t>& out,
                                 const char* function) {
  INFO_DATATYPE dataType = expected;
  size_t size = 0;
  // The null destination makes this a pure size query; the producer answers through size.
  int32_t r = m_pProducer->pEventGetDataInfo_(m_hEvent, DeliveredData(), DeliveredSize() * sizeof(T), command,
                                              &dataType, nullptr, &size);
  if (r != GC_ERR_SUCCESS) {
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to EventGetDataInfo(type: %s, info: %s): %s(%s) size query.\n",
                         function, __LINE__, EventTypeToString(m_type), EventInfoCmdToString(command),
                         GCErrorToString(r), GetLastErrorText().c_str());
    return r;
  }
  // Checked before the resize, so a wrong size from the producer cannot cause a huge allocation.
  // out is emptied to keep earlier content from passing as the answer.
  if (size > kMaxProducerTextSize) {
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to EventGetDataInfo(type: %s, info: %s): the producer reported %zu "
                         "bytes, more than the %zu bytes accepted.\n",
                         function, __LINE__, EventTypeToString(m_type), EventInfoCmdToString(command), size,
                         kMaxProducerTextSize);
    out.clear();
    return GC_ERR_INVALID_BUFFER;
  }
  if (out.size() != size) out.resize(size);
  // An empty answer is a success and needs no second call.
  if (size == 0) return r;
  // size now carries the capacity of out and returns the bytes written. If the first query said 64
  // and this one says 40, out is trimmed to 40.
  r = m_pProducer->pEventGetDataInfo_(m_hEvent, DeliveredData(), DeliveredSize() * sizeof(T), command, &dataType,
                                      out.data(), &size);
  if (r != GC_ERR_SUCCESS && m_pLog)
    m_pLog->writeError("%s(%d): ERROR during call to EventGetDataInfo(type: %s, info: %s): %s(%s) data query.\n",
                       function, __LINE__, EventTypeToString(m_type), EventInfoCmdToString(command),
                       GCErrorToString(r), GetLastErrorText().c_str());
  // A producer may report fewer bytes on the data query than on the size query.
  if (r == GC_ERR_SUCCESS && size < out.size()) out.resize(size);
  return r;
}

template <typename T>
int32_t GenTLEvent<T>::GetDataInfoBuffer(EVENT_DATA_INFO_CMD command, std::vector<T>& buffer) {
  std::vector<uint8_t> bytes;
  const int32_t r = QueryInfo(command, INFO_DATATYPE_BUFFER, bytes, "zo::GenTLEvent<unsigned char>::GetDataInfoBuffer");
  if (buffer.size() != bytes.size() / sizeof(T)) buffer.resize(bytes.size() / sizeof(T));
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), buffer.size() * sizeof(T));
  return r;
}

template <typename T>
int32_t GenTLEvent<T>::GetDataInfoString(EVENT_DATA_INFO_CMD command, std::string& text) {
  std::vector<uint8_t> bytes;
  const int32_t r = QueryInfo(command, INFO_DATATYPE_STRING, bytes, "zo::GenTLEvent<unsigned char>::GetDataInfoString");
  // On failure the caller's text stays as it was.
  if (r == GC_ERR_SUCCESS) {
    // The text ends at its first zero byte or at the end of what was delivered, whichever comes first.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    text.assign(bytes.begin(), end);
  }
  return r;
}

template <typename T>
std::string GenTLEvent<T>::GetLastErrorText() const {
  std::string text;
  // The producer keeps only its latest error, so this must run before another producer call
  // replaces it.
  m_pProducer->GetLastError(&text);
  return text;
}

// The member definitions are in this source file, so an element type needs an instantiation here
// to link; the header declares this one extern.
template class GenTLEvent<unsigned char>;

}  // namespace zo
