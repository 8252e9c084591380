// The wait for a restarted camera and the FileExchange entries of the S and X variants.
#include "torvik_variant_support.h"

#include <chrono>
#include <thread>

#include "device_torvik.h"
#include "gentl_func.h"
#include "list_utils.h"
#include "producer_adapter.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {
constexpr int kDMR_TIMEOUT = -2134;
constexpr unsigned kSourceFileName = 0, kTransferBuffer = 3, kLastResult = 10;
constexpr auto kPoll = std::chrono::milliseconds(250);

// An entry of the method's own list: the list in the upper 16 bits of a handle, the slot below.
HOBJ FileExchangeEntry(HOBJ method, unsigned index) {
  const HOBJ h = static_cast<HOBJ>((static_cast<uint32_t>(method) & 0xFFFF0000u) | index);
  return ComponentRef(h).isValid() ? h : ComponentRef::kNoObject;
}

// The camera answers a read of its bootstrap version register.
bool Answers(GenTLProducerAdapter& producer, PORT_HANDLE port) {
  uint32_t version = 0;
  size_t size = sizeof version;
  return port && producer.pGCReadPort_(port, 0, &version, &size) == GC_ERR_SUCCESS;
}
}  // namespace

int WaitForDeviceReappearance(CGenTLFunc& func, uint32_t bound_ms) {
  DeviceTorvik* device = func.GetDeviceTorvik();
  GenTLProducerAdapter* producer = func.GetProducer();
  if (!device || !producer) return kDMR_TIMEOUT;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(bound_ms);
  // It goes away first; one that restarted faster than the first look is taken as gone.
  const auto goneBound = start + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < goneBound && Answers(*producer, device->portHandle()))
    std::this_thread::sleep_for(kPoll);
  device->Disconnect(true);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kPoll);
    bool8_t changed = 0;
    if (const IF_HANDLE iface = device->GetInterfaceHandle()) producer->pIFUpdateDeviceList_(iface, &changed, 200);
    device->ValidateConnection(std::string());
    if (device->deviceHandle() && Answers(*producer, device->portHandle())) {
      func.EnableErrorEventListener(true);
      return 0;
    }
    device->Disconnect(false);
  }
  if (LogMsgWriter* log = func.GetLog())
    log->writeError("%s: The device did not come back within %u ms.\n", "zo::WaitForDeviceReappearance", bound_ms);
  return kDMR_TIMEOUT;
}

std::string ReadSourceFileName(HOBJ method) {
  const HOBJ h = FileExchangeEntry(method, kSourceFileName);
  return h == ComponentRef::kNoObject ? std::string() : ComponentRef(h).readS();
}

std::vector<uint8_t> ReadTransferBuffer(HOBJ method) {
  const HOBJ h = FileExchangeEntry(method, kTransferBuffer);
  if (h == ComponentRef::kNoObject) return {};
  const unsigned size = ComponentRef(h).binaryBufferSize(0);
  std::vector<uint8_t> data(size);
  if (size == 0) return data;
  LockedCompAccess lock;
  if (zoPropGetValAsBinaryData(h, reinterpret_cast<char*>(data.data()), size, 0, 0) != 0) data.clear();
  return data;
}

void WriteLastResult(HOBJ method, const std::string& text) {
  const HOBJ h = FileExchangeEntry(method, kLastResult);
  if (h != ComponentRef::kNoObject) ComponentRef(h).writeS(text);
}

}  // namespace zo
