// The UART driver and its receive thread.
#include "camcore/uart.h"

#include <cstdio>
#include <cstring>

#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/osutils.h"

namespace {

// Drives the UART through FPGA registers, with one context shared by all callers. UartInit opens
// the device and starts a thread that moves received words into a ring and calls the client's
// callback, and the client then empties the ring with UartReceive. UartTransmit fills the transmit
// FIFO and makes the thread poll faster for the answer. UartPause stops the thread and remembers
// the client, and UartUnpause starts it again. The flags lock also covers the ring indices where
// the thread and UartReceive move them.
struct UartThreadRecord {
  osEvent* event;
  uint32_t errors;  // bit k = receive word bit 10 + k
  uint8_t overflow;
  uint8_t running;
  uint32_t fastPolls;  // after a transmit the answer is polled for every ms, not every 71 ms
};

constexpr uint32_t kFastPollsAfterTransmit = 100;

// A transmit FIFO that never drains would hang the caller; a second is far beyond any baud rate.
constexpr int kTransmitPolls = 1000;

UartContext g_context;
UartThreadRecord g_thread;
osCriticalSection* g_flagsLock;  // the error and overflow flags between the thread and the callers
// Null, or the address of g_context; null means that no client holds the UART.
UartContext* g_active;
UartReceiveCallback g_callback;
UartContext* g_pausedContext;
UartReceiveCallback g_pausedCallback;
osThread* g_threadHandle;

void LockFlags() {
  // The lock is created on first use. Start takes it before creating the thread, so the thread
  // finds it in place.
  if (g_flagsLock == nullptr) g_flagsLock = osCriticalSectionCreate();
  osCriticalSectionEnter(g_flagsLock);
}
void UnlockFlags() { osCriticalSectionLeave(g_flagsLock); }

bool OpenDevice() {
  if (device_is_open()) return true;
  // The bound camera's own instance: an empty id would open the first camera the driver lists.
  if (g_devIndex != 0xFFFF && fpgauio_init(g_devIndex, g_devInstanceID) == 0) return true;
  fprintf(stderr, "UART: Error initializing FPGA access for device %u.\n", g_devIndex);
  return false;
}

// Moves error bit 3 to status bit 0 and error bits 0-2 to status bits 1-3. Example: 0x9 becomes
// 0x3.
uint32_t MapStatus(uint32_t errors) {
  return ((errors >> 3) & 1) | ((errors & 0x7) << 1);
}

void UartThreadMain(void*) {
  while (osFlagGet(&g_thread.running)) {
    UartContext* context = &g_context;
    const uint32_t base = context->baseAddress;
    IoRead32(base, UART_REG_STATUS);
    IoWrite32(base, UART_REG_STATUS, 0);
    IoRead32(base, UART_REG_STATUS);
    // The count is sampled once; words that arrive during the loop wait for the next pass.
    const uint32_t n = IoRead32(base, UART_REG_RX_COUNT) & 0xFFFF;
    bool stored = false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = IoRead32(base, UART_REG_RX);
      LockFlags();
      // Bits 10-13 are all recorded as errors, but bit 13 alone does not discard the byte: 0x2041
      // records error bit 3 and still stores 0x41.
      if (w & 0x3C00) g_thread.errors |= (w >> 10) & 0xF;
      if ((w & 0x1C00) == 0) {
        context->ring[context->writeIndex] = static_cast<uint8_t>(w);
        // The mask wraps the index correctly only while UART_RING_SIZE is a power of two.
        context->writeIndex = (context->writeIndex + 1) & (UART_RING_SIZE - 1);
        // Set when the ring reaches UART_RING_SIZE - 1 bytes, the most it can hold before a full
        // ring would look empty.
        if (((context->writeIndex + 1) & (UART_RING_SIZE - 1)) == context->readIndex) g_thread.overflow = 1;
        stored = true;
      }
      UnlockFlags();
    }
    if (stored) osEventSet(g_thread.event);
    uint32_t fast = __atomic_load_n(&g_thread.fastPolls, __ATOMIC_ACQUIRE);
    if (fast > 0) {
      // Counts down only if the value is unchanged. A plain store could overwrite the 100 that
      // UartTransmit has just set with an old value minus one.
      uint32_t expected = fast;
      __atomic_compare_exchange_n(&g_thread.fastPolls, &expected, fast - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    // UartTransmit sets this event too, so the callback can run with no new bytes in the ring.
    if (osEventWaitFor(g_thread.event, fast > 0 ? 1 : 71) == 0 && g_callback != nullptr) {
      LockFlags();
      const uint32_t errors = g_thread.errors;
      g_thread.errors = 0;
      UnlockFlags();
      // Called after the lock is released, because the callback may call UartReceive, which takes
      // the same lock. The errors were fetched and cleared in one locked step, so each is reported
      // once.
      g_callback(g_active, MapStatus(errors));
      osSleep(1);
    }
  }
}

// Steps 3-6 of the initialisation.
int Start(UartContext** context, UartReceiveCallback callback) {
  *context = nullptr;
  // A repeated start with the same callback sets the context up afresh; a different callback is
  // refused while a client is active, and its context pointer stays null.
  if (g_active == nullptr) {
    g_active = &g_context;
  } else if (g_callback != callback) {
    return -1;
  }
  *context = g_active;
  g_callback = callback;
  memset(&g_context, 0, sizeof(g_context));
  g_context.baseAddress = UART_BASE;
  g_context.baudRate = 115200;
  IoWrite32(UART_BASE, UART_REG_DIVISOR, UART_CLOCK_HZ / 115200 - 1);
  LockFlags();
  g_thread.errors = 0;
  g_thread.overflow = 0;
  UnlockFlags();
  if (g_threadHandle == nullptr) {
    if (g_thread.event == nullptr) g_thread.event = osEventCreate();
    g_threadHandle = osThreadCreate(UartThreadMain, nullptr, &g_thread.running, "40:Uart Thread", 1024);
  }
  // Throws away words left from before the start. The bound ends the loop even if the count never
  // reaches 0.
  for (int i = 0; i < 0x10000 && IoRead32(UART_BASE, UART_REG_RX_COUNT) != 0; ++i) IoRead32(UART_BASE, UART_REG_RX);
  return 0;
}

void StopThread() {
  if (g_threadHandle != nullptr) osThreadDestroy(&g_threadHandle);
}

}  // namespace

int UartInit(void*, UartContext** context, UartReceiveCallback callback) {
  if (context == nullptr) return -1;
  if (!OpenDevice()) return -1;
  return Start(context, callback);
}

// The last two parameters are ignored. An unlisted rate is refused before the context or the
// divisor changes.
int UartConfig(UartContext* context, int32_t baudRate, int32_t, int32_t) {
  if (context == nullptr) return -1;
  switch (baudRate) {
    case 4800: case 9600: case 19200: case 38400: case 57600: case 115200: break;
    default: return -1;
  }
  context->baudRate = static_cast<uint32_t>(baudRate);
  IoWrite32(context->baseAddress, UART_REG_DIVISOR, UART_CLOCK_HZ / static_cast<uint32_t>(baudRate) - 1);
  return 0;
}

int UartTransmit(UartContext* context, const uint8_t* bytes, int32_t count, int32_t* sent) {
  if (context == nullptr || bytes == nullptr || sent == nullptr || count <= 0) return -1;
  int32_t done = 0;
  // Each poll adds at most 16 bytes, so one call can send no more than 16000.
  for (int poll = 0; done < count && poll < kTransmitPolls; ++poll) {
    const uint32_t f = IoRead32(context->baseAddress, UART_REG_TX_COUNT);
    if (f <= 15) {
      // With 10 bytes still in the FIFO there is room for 6.
      int32_t room = static_cast<int32_t>(16 - f);
      for (; room > 0 && done < count; --room) IoWrite32(context->baseAddress, UART_REG_TX, bytes[done++]);
    }
    osSleep(1);
  }
  *sent = done;
  // Set before the event, so that the thread, once woken from its 71 ms wait, already sees the
  // fast count. A partial transmit does the same.
  __atomic_store_n(&g_thread.fastPolls, kFastPollsAfterTransmit, __ATOMIC_RELEASE);
  if (g_thread.event != nullptr) osEventSet(g_thread.event);
  return done == count ? 0 : -1;
}

int UartReceive(UartContext* context, uint8_t* buffer, uint32_t maximum, uint32_t* count) {
  if (context == nullptr || buffer == nullptr || count == nullptr || maximum == 0) return -1;
  LockFlags();
  // After an overflow the ring content is dropped and the caller gets one -1; the next call starts
  // from an empty ring. An empty ring without overflow returns 0 with a count of 0.
  if (g_thread.overflow) {
    context->readIndex = context->writeIndex;
    g_thread.overflow = 0;
    UnlockFlags();
    *count = 0;
    return -1;
  }
  uint32_t copied = 0;
  while (copied < maximum && context->readIndex != context->writeIndex) {
    buffer[copied++] = context->ring[context->readIndex];
    context->readIndex = (context->readIndex + 1) & (UART_RING_SIZE - 1);
  }
  UnlockFlags();
  *count = copied;
  return 0;
}

void UartPause() {
  if (g_threadHandle == nullptr) return;
  g_pausedContext = g_active;
  g_pausedCallback = g_callback;
  StopThread();  // before the callback goes, so the thread never sees it half cleared
  if (g_active != nullptr) {
    IoWrite32(g_active->baseAddress, UART_REG_CONTROL, 0);
    g_callback = nullptr;
    g_active = nullptr;
  }
}

void UartUnpause() {
  if (g_pausedContext != nullptr && g_pausedCallback != nullptr && OpenDevice()) {
    // A different client that took the UART during the pause keeps it.
    if (g_callback == nullptr || g_callback == g_pausedCallback) {
      UartContext* context = nullptr;
      // Start clears the context and returns to 115200 baud, so another rate must be set again
      // with UartConfig.
      Start(&context, g_pausedCallback);
    }
  }
  g_pausedContext = nullptr;
  g_pausedCallback = nullptr;
}

int UartDeInit(UartContext** context) {
  if (context == nullptr) return -1;
  // Stopped first, because the thread reads the callback and the active context cleared below.
  StopThread();
  IoWrite32(UART_BASE, UART_REG_CONTROL, 0);
  *context = nullptr;
  g_callback = nullptr;
  g_active = nullptr;
  return 0;
}
