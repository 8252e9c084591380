// zo::CZoUsbSnapRequest: block set-up, collection, abort and the capture status texts.
#include "snap_request.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "fx2_requests.h"
#include "platform/sync.h"
#include "support/log_writer.h"
#include "zo_usb.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}

// Captures one image from the bulk IN endpoint as a row of overlapped block reads and names the
// bits of the resulting status word. start_snap splits the image into blocks, queues them and
// sends the snap request; wait_snap then collects them in order and adds up the bytes. Both work
// on the per-block tables and on m_next and m_remaining, which mark the blocks still to collect.
// set_buffer has to come before start_snap, and changing a size cancels queued reads. Waiting
// happens outside the device lock, so another thread can call abort_snap meanwhile.
const char* CaptureStatusToString(uint32_t bit) {
  switch (bit) {
    case CAPTURE_READY: return "CAPTURE_READY";
    case CAPTURE_ERROR: return "CAPTURE_ERROR";
    case CAPTURE_TIMEOUT: return "CAPTURE_TIMEOUT";
    case FOOTER_ERROR: return "FOOTER_ERROR";
    case DEVICE_GONE: return "DEVICE_GONE";
    case REQUEST_ABORTED: return "REQUEST_ABORTED";
    case GENERIC_ERROR: return "GENERIC_ERROR";
    case FLAG_ERROR: return "FLAG_ERROR";
    default: return "UNKNOWN ERROR CODE";
  }
}

std::string CaptureStatusText(uint32_t status) {
  std::string text;
  // Only the error bits are listed: 0x0900 gives "CAPTURE_ERROR | DEVICE_GONE", while
  // CAPTURE_READY alone gives an empty string.
  for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u, 0x1000u, 0x2000u}) {
    if (!(status & bit)) continue;
    if (!text.empty()) text += " | ";
    text += CaptureStatusToString(bit);
  }
  return text;
}

// The block size is kept at 1 or more because it is used as a divisor. m_maxBlockSize stays at
// this first buffer size, even after set_buffer_size.
CZoUsbSnapRequest::CZoUsbSnapRequest(CZoUsb& owner, int, uint32_t bufferSize, uint32_t blockSize)
    : m_owner(owner), m_bufferSize(bufferSize), m_blockSize(std::max<uint32_t>(blockSize, 1)),
      m_maxBlockSize(bufferSize) {
  resize_block_tables();
}

CZoUsbSnapRequest::~CZoUsbSnapRequest() {
  // A read still queued would write into a buffer that is gone: cancel and finish it first.
  if (CUsbDrvEndPoint* ep = bulkIn())
    for (auto& ov : m_overlapped) ep->cancelRead(ov);
}

// Looked up afresh on each use, because the device deletes its endpoints when it closes; null then
// means there is nothing to read from.
CUsbDrvEndPoint* CZoUsbSnapRequest::bulkIn() {
  CUsbDrvDevice* dev = m_owner.usbDevice();
  return dev ? dev->getEndPoint(0x82) : nullptr;
}

void CZoUsbSnapRequest::resize_block_tables() {
  // Leaves room for twice the buffer plus spare entries: 65536-byte blocks and a 1 MiB buffer give
  // 33 + 16 = 49. The sum is 64-bit so that large buffers do not overflow it.
  uint32_t cap = static_cast<uint32_t>((uint64_t(m_blockSize) + 2ull * m_bufferSize) / m_blockSize + 16);
  // Queued reads refer to entries of m_overlapped and to their events, so they are cancelled
  // before the tables are replaced.
  if (CUsbDrvEndPoint* ep = bulkIn())
    for (auto& ov : m_overlapped) ep->cancelRead(ov);
  m_capacity = cap;
  m_addresses.assign(cap, nullptr);
  m_lengths.assign(cap, 0);
  m_overlapped.assign(cap, UsbOverlapped{});
  m_events.clear();
  m_events.resize(cap);
}

uint32_t CZoUsbSnapRequest::set_block_size(uint32_t bytes) {
  // A size of zero, one above the maximum or the current one changes nothing; the caller sees the
  // size in force from the return value.
  if (bytes == 0 || bytes > m_maxBlockSize || bytes == m_blockSize) return m_blockSize;
  Guard g(m_owner.deviceLock());
  m_owner.requireOpen();
  m_blockSize = bytes;
  if (CUsbDrvEndPoint* ep = bulkIn()) ep->setTransferSize(bytes);
  resize_block_tables();
  return m_blockSize;
}

uint32_t CZoUsbSnapRequest::set_buffer_size(uint32_t bytes) {
  if (bytes == m_bufferSize) return m_bufferSize;
  Guard g(m_owner.deviceLock());
  m_owner.requireOpen();
  m_bufferSize = bytes;
  resize_block_tables();
  return m_bufferSize;
}

int CZoUsbSnapRequest::set_pipeline_fill_level(int count) {
  // A negative count serves as a query for the current level.
  if (count < 0 || count == m_pipelineFillLevel) return m_pipelineFillLevel;
  Guard g(m_owner.deviceLock());
  m_owner.requireOpen();
  m_pipelineFillLevel = count;
  if (CUsbDrvEndPoint* ep = bulkIn()) ep->setPipelineFillLevel(count);
  return m_pipelineFillLevel;
}

void CZoUsbSnapRequest::closeEvent(uint32_t block) { m_events[block].reset(); }

void CZoUsbSnapRequest::cancel_blocks() {
  CUsbDrvEndPoint* ep = bulkIn();
  // Covers the uncollected blocks only: m_next 2 with m_remaining 3 cancels 2, 3 and 4. The
  // counters are left for the caller to settle.
  for (uint32_t i = m_next; i < m_next + static_cast<uint32_t>(std::max(m_remaining, 0)) && i < m_capacity; ++i) {
    if (ep) {
      ep->cancelTransfer(&m_overlapped[i]);
      ep->cancelRead(m_overlapped[i]);
    }
    closeEvent(i);
  }
}

int CZoUsbSnapRequest::start_snap(int, int, uint32_t bytesPerLine, uint32_t lines, uint32_t extraBytes, int delayMs) {
  Guard g(m_owner.deviceLock());
  LogMsgWriter* log = m_owner.logWriter();
  uint64_t total = uint64_t(extraBytes) + uint64_t(bytesPerLine) * lines;
  m_received = 0;
  m_owner.requireOpen();
  // Blocks can still be counted here after a wait_snap that timed out, since it cancels them
  // without clearing the count.
  if (m_remaining != 0) {
    if (log)
      log->writeError("%s: m_RemainingBlockCount should be 0, is %d, setting to 0 now!\n",
                      "zo::CZoUsbSnapRequest::start_snap", m_remaining);
    m_remaining = 0;
  }
  CUsbDrvEndPoint* ep = bulkIn();
  if (!ep) {
    if (log) log->writeError("%s: End point 2(m_pBulkIn2) not found!!\n", "zo::CZoUsbSnapRequest::start_snap");
    return -1;
  }
  ep->setTransferSize(m_blockSize);
  // Checked before anything is queued, so the loop below cannot run past the tables. The division
  // rounds down, hence the extra entries.
  if (m_capacity < total / m_blockSize + 2) return -1;
  CUsbDrvDevice* dev = m_owner.usbDevice();
  int snapResult = 0;
  // With a positive delay the snap goes out first and the reads follow after the sleep. With zero
  // the reads are queued before the snap, and with a negative delay no snap is sent.
  if (delayMs > 0) {
    snapResult = Fx2Snap(dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  bool failed = false;
  uint32_t blocks = 0;
  uint64_t covered = 0;
  do {
    // The last block takes the remainder: 150000 bytes in 65536-byte blocks give 65536, 65536 and
    // 18928.
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(m_blockSize, total - covered));
    if (total <= m_blockSize) len = static_cast<uint32_t>(total);
    m_overlapped[blocks] = UsbOverlapped{};
    m_events[blocks] = platform::Event::create(false, false, nullptr);
    m_overlapped[blocks].event = m_events[blocks].get();
    m_addresses[blocks] = m_buffer + uint64_t(blocks) * m_blockSize;
    m_lengths[blocks] = len;
    if (ep->beginRead(m_addresses[blocks], len, m_overlapped[blocks]) != usbdrvOK) failed = true;
    ++blocks;
    covered += len;
  } while (!failed && covered < total);
  // Set before the failure check because cancel_blocks takes its range from these two; the block
  // that failed is counted as well.
  m_remaining = static_cast<int>(blocks);
  m_next = 0;
  if (failed) {
    cancel_blocks();
    m_remaining = 0;
    throw EGeneralUSBDeviceError("zo::CZoUsbSnapRequest::start_snap: Failed to process image request");
  }
  if (delayMs == 0) snapResult = Fx2Snap(dev);
  if (m_remaining == 0 && log) log->writeError("%s: m_RemainingBlockCount is 0.\n", "zo::CZoUsbSnapRequest::start_snap");
  m_started = true;
  m_idle = false;
  return snapResult;
}

uint32_t CZoUsbSnapRequest::wait_snap(uint32_t& status, int timeoutMs) {
  status = 0;
  m_waiting = true;
  if (m_remaining == 0) {
    if (LogMsgWriter* log = m_owner.logWriter())
      log->writeError("%s: ERROR!!! m_RemainingBlockCount is 0.\n", "zo::CZoUsbSnapRequest::wait_snap");
    status |= CAPTURE_ERROR;
  }
  // The limit applies to each block, not to the whole image: three blocks at 1000 ms may take
  // nearly three seconds. Zero or less waits without limit.
  uint32_t t = timeoutMs <= 0 ? platform::kInfinite : static_cast<uint32_t>(timeoutMs);
  while (m_remaining > 0) {
    uint32_t b = m_next;
    int w = m_events[b] ? m_events[b]->wait(t) : platform::kWaitTimeout;
    if (w == platform::kWaitTimeout) {
      status |= CAPTURE_TIMEOUT;
      // The reads still queued own their buffers: cancel them and let them finish before anyone reuses
      // a buffer or an event. The blocks stay counted for the next start_snap.
      Guard g(m_owner.deviceLock());
      cancel_blocks();
      m_waiting = false;
      m_idle = true;
      m_started = false;
      return m_received;
    }
    if (w != platform::kWaitSignalled) {
      status |= CAPTURE_ERROR;
      break;
    }
    {
      Guard g(m_owner.deviceLock());
      CUsbDrvEndPoint* ep = bulkIn();
      CUsbDrvDevice* dev = m_owner.usbDevice();
      uint32_t got = 0;
      if (!ep || !dev || !m_owner.is_open()) {
        status |= CAPTURE_ERROR;
      } else {
        ep->finishTransfer(m_overlapped[b], &got);
        switch (ep->getLastError()) {
          case 0: break;
          case 1167:
          case 0xC0007000u:
            // abort_snap takes the device lock again, which works because the mutex is recursive.
            // The loop then carries on collecting the other blocks.
            abort_snap();
            status |= DEVICE_GONE | CAPTURE_ERROR;
            break;
          case 31:
            abort_snap();
            status |= GENERIC_ERROR | CAPTURE_ERROR;
            break;
          case 995:
          // An abort by itself does not set CAPTURE_ERROR, so bytes that arrived before it still
          // count.
          case 0xC0010000u: status |= REQUEST_ABORTED; break;
          default:
            // Only the first error aborts the pipe; later blocks that fail as a result do not
            // abort it again.
            if (!(status & CAPTURE_ERROR)) {
              abort_snap();
              status |= CAPTURE_ERROR;
            }
        }
      }
      if (!(status & CAPTURE_ERROR)) m_received += got;
      closeEvent(b);
      ++m_next;
      --m_remaining;
    }
  }
  if (m_remaining > 0) {
    m_idle = true;
    m_started = false;
  } else {
    // Means that no blocks are left to collect, not that the image is good: it can stand beside
    // error bits, so callers must test those too.
    status |= CAPTURE_READY;
  }
  m_waiting = false;
  return m_received;
}

// Returns 255 without an endpoint and 1 otherwise. The block counters stay as they are, so
// wait_snap still has to collect the aborted reads.
uint8_t CZoUsbSnapRequest::abort_snap() {
  Guard g(m_owner.deviceLock());
  CUsbDrvEndPoint* ep = bulkIn();
  if (!ep) return 255;
  m_owner.requireOpen();
  ep->abortPipe();
  ep->resetPipe();
  return 1;
}

}  // namespace zo
