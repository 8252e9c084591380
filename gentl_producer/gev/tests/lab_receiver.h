// camtransport.cti's receiver on the lab's sim/gev camera, for tests and benchmarks: the producer opened
// down to the lab adapter's first device with control, its stream started with resend on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gentl_binding.h"
#include "gev_camera.h"
#include "net_lab.h"

namespace gevtest {

// camtransport.cti opened on the lab's camera, its stream started with resend on and `buffers` buffers
// of imageBytes.
class ProducerReceiver {
 public:
  // credits: zoResendRequestCredits to write before the start; responseTimeoutMs: zoResendResponseTimeout
  // (0: the stream's default of each).
  ProducerReceiver(sim::gev::Camera& camera, size_t imageBytes, int buffers = 4, float credits = 0,
                   uint32_t responseTimeoutMs = 0)
      : m_camera(camera),
        m_image(imageBytes),
        m_buffers(buffers),
        m_credits(credits),
        m_responseTimeoutMs(responseTimeoutMs) {
    std::string error;
    m_ok = gentltest::Load(gentltest::OutputDirectory() + "/camtransport.cti", m_a, &error) && Open();
    if (!m_ok) std::fprintf(stderr, "the producer did not open the simulated camera %s\n", error.c_str());
  }
  ~ProducerReceiver() {
    if (m_stream) {
      m_a.DSStopAcquisition(m_stream, ACQ_STOP_FLAGS_DEFAULT);
      m_a.GCUnregisterEvent(m_stream, EVENT_NEW_BUFFER);
      m_a.DSFlushQueue(m_stream, ACQ_QUEUE_ALL_DISCARD);
      m_a.DSClose(m_stream);
    }
    if (m_device) m_a.DevClose(m_device);
    if (m_iface) m_a.IFClose(m_iface);
    if (m_tl) m_a.TLClose(m_tl);
    if (m_a.GCCloseLib) m_a.GCCloseLib();
  }
  ProducerReceiver(const ProducerReceiver&) = delete;
  ProducerReceiver& operator=(const ProducerReceiver&) = delete;
  bool ok() const { return m_ok; }
  size_t ImageSize() const { return m_image; }
  // What the stream receives through: "Socket API" or "Filter Driver" (the capture driver).
  std::string Technology() {
    char text[33] = {};
    size_t size = 32;
    const uint64_t zoStreamDriverTechnology = 0x20000A0;
    if (!m_stream || m_a.GCReadPort(m_stream, zoStreamDriverTechnology, text, &size) != GC_ERR_SUCCESS) return "";
    return text;
  }

  // One frame sent and received whole; false when it did not arrive within timeout_ms or arrived incomplete.
  bool Frame(uint64_t block, uint64_t timeout_ms = 10000) {
    return m_camera.SendFrame(block) && Receive(timeout_ms) == Delivery::kComplete;
  }

  // The next delivered buffer, queued again at once: whole, incomplete, or none within timeout_ms.
  enum class Delivery { kNone, kIncomplete, kComplete };
  // inspect, when given, sees the buffer's frame id and filled bytes before it is queued again; false
  // makes a whole buffer count as incomplete.
  using Inspect = std::function<bool(uint64_t frameId, const uint8_t* data, size_t filled)>;
  Delivery Receive(uint64_t timeout_ms, const Inspect& inspect = nullptr) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (m_a.EventGetData(m_event, &data, &size, timeout_ms) != GC_ERR_SUCCESS) return Delivery::kNone;
    bool8_t incomplete = 1;
    INFO_DATATYPE type;
    size = sizeof(incomplete);
    m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    bool whole = !incomplete;
    if (inspect) {
      uint64_t frame = 0;
      void* base = nullptr;
      size_t filled = 0;
      size = sizeof(frame);
      m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame, &size);
      size = sizeof(base);
      m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
      size = sizeof(filled);
      m_a.DSGetBufferInfo(m_stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
      whole = inspect(frame, static_cast<const uint8_t*>(base), whole ? filled : 0) && whole;
    }
    return m_a.DSQueueBuffer(m_stream, data.BufferHandle) == GC_ERR_SUCCESS && whole ? Delivery::kComplete
                                                                                     : Delivery::kIncomplete;
  }

 private:
  bool Open() {
    bool8_t changed = 0;
    if (m_a.GCInitLib() != GC_ERR_SUCCESS || m_a.TLOpen(&m_tl) != GC_ERR_SUCCESS) return false;
    m_a.TLUpdateInterfaceList(m_tl, &changed, 1000);
    std::string ifaceID = gentltest::InterfaceIDContaining(m_a, m_tl, sim::gev::NetLab::kHostAdapter);
    if (m_a.TLOpenInterface(m_tl, ifaceID.c_str(), &m_iface) != GC_ERR_SUCCESS) return false;
    m_a.IFUpdateDeviceList(m_iface, &changed, 500);
    char deviceID[256] = {};
    size_t size = sizeof(deviceID);
    if (m_a.IFGetDeviceID(m_iface, 0, deviceID, &size) != GC_ERR_SUCCESS ||
        m_a.IFOpenDevice(m_iface, deviceID, DEVICE_ACCESS_CONTROL, &m_device) != GC_ERR_SUCCESS)
      return false;
    char streamID[256] = {};
    size = sizeof(streamID);
    if (m_a.DevGetDataStreamID(m_device, 0, streamID, &size) != GC_ERR_SUCCESS ||
        m_a.DevOpenDataStream(m_device, streamID, &m_stream) != GC_ERR_SUCCESS)
      return false;
    const uint32_t on = 1;
    size = sizeof(on);
    m_a.GCWritePort(m_stream, 0x1000004, &on, &size);  // zoResendActive
    if (m_credits > 0) {
      uint32_t bits = 0;
      std::memcpy(&bits, &m_credits, sizeof(bits));
      size = sizeof(bits);
      m_a.GCWritePort(m_stream, 0x1000020, &bits, &size);  // zoResendRequestCredits
    }
    if (m_responseTimeoutMs > 0) {
      size = sizeof(m_responseTimeoutMs);
      m_a.GCWritePort(m_stream, 0x1000024, &m_responseTimeoutMs, &size);  // zoResendResponseTimeout
    }
    m_memory.assign(static_cast<size_t>(m_buffers), std::vector<uint8_t>(m_image));
    for (auto& m : m_memory) {
      BUFFER_HANDLE buffer = nullptr;
      m_a.DSAnnounceBuffer(m_stream, m.data(), m.size(), nullptr, &buffer);
      m_a.DSQueueBuffer(m_stream, buffer);
    }
    return m_a.GCRegisterEvent(m_stream, EVENT_NEW_BUFFER, &m_event) == GC_ERR_SUCCESS &&
           m_a.DSStartAcquisition(m_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
  }

  sim::gev::Camera& m_camera;
  size_t m_image;
  int m_buffers;
  float m_credits;
  uint32_t m_responseTimeoutMs;
  gentltest::Api m_a{};
  bool m_ok = false;
  TL_HANDLE m_tl = nullptr;
  IF_HANDLE m_iface = nullptr;
  DEV_HANDLE m_device = nullptr;
  DS_HANDLE m_stream = nullptr;
  EVENT_HANDLE m_event = nullptr;
  std::vector<std::vector<uint8_t>> m_memory;
};

}  // namespace gevtest
