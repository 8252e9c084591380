// zo::CZoUsbSnapRequest: one image from the bulk IN endpoint in overlapped blocks, with a capture status word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb_drv_device.h"

namespace platform {
class Event;
}

namespace zo {

class CZoUsb;

enum TCaptureStatus : uint32_t {
  CAPTURE_READY = 0x0001,
  CAPTURE_ERROR = 0x0100,
  CAPTURE_TIMEOUT = 0x0200,
  FOOTER_ERROR = 0x0400,
  DEVICE_GONE = 0x0800,
  REQUEST_ABORTED = 0x1000,
  GENERIC_ERROR = 0x2000,
  FLAG_ERROR = 0xFF00
};

const char* CaptureStatusToString(uint32_t bit);
std::string CaptureStatusText(uint32_t status);

// Bound to the image thread; the setters and each block step take the owner's device lock.
class CZoUsbSnapRequest {
 public:
  CZoUsbSnapRequest(CZoUsb& owner, int initialBlockCount, uint32_t bufferSize, uint32_t blockSize);
  ~CZoUsbSnapRequest();
  CZoUsbSnapRequest(const CZoUsbSnapRequest&) = delete;
  CZoUsbSnapRequest& operator=(const CZoUsbSnapRequest&) = delete;

  void set_buffer(uint8_t* buffer) { m_buffer = buffer; }
  uint32_t set_block_size(uint32_t bytes);
  uint32_t set_buffer_size(uint32_t bytes);
  int set_pipeline_fill_level(int count);
  // Snap request result (0 or -1; 0 when none was sent), or -1 when the transfer cannot be set up.
  int start_snap(int, int, uint32_t bytesPerLine, uint32_t lines, uint32_t extraBytes, int delayMs);
  // Collects the queued blocks; returns the bytes that arrived.
  uint32_t wait_snap(uint32_t& status, int timeoutMs);
  uint8_t abort_snap();
  void add_pending() { ++m_pending; }
  void remove_pending() { --m_pending; }

  int remainingBlocks() const { return m_remaining; }
  uint32_t blockSize() const { return m_blockSize; }
  uint32_t capacity() const { return m_capacity; }
  const std::vector<uint32_t>& blockLengths() const { return m_lengths; }
  bool idle() const { return m_idle; }

 private:
  void resize_block_tables();
  void cancel_blocks();
  void closeEvent(uint32_t block);
  CUsbDrvEndPoint* bulkIn();

  std::vector<uint8_t*> m_addresses;
  std::vector<uint32_t> m_lengths;
  std::vector<UsbOverlapped> m_overlapped;
  std::vector<std::unique_ptr<platform::Event>> m_events;
  CZoUsb& m_owner;
  int m_remaining = 0;
  uint32_t m_next = 0;
  uint32_t m_capacity = 0;
  uint32_t m_bufferSize;
  uint32_t m_blockSize;
  uint32_t m_maxBlockSize;
  int m_pipelineFillLevel = 15;
  uint8_t* m_buffer = nullptr;
  uint32_t m_received = 0;
  int m_pending = 0;
  bool m_waiting = false;
  bool m_started = false;
  bool m_idle = true;
};

}  // namespace zo
