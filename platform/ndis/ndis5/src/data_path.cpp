// The NDIS 5 host's data path: frames from the lower adapters to the protocol (packets, or header
// and look-ahead with transfer data), sends and requests down with their completions, and the
// protocols above the virtual miniports that record what the instances indicate.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "host_state.h"

namespace platform::ndis::ndis5 {

namespace k = platform::kernel;
using host::Host;
using host::Instance;
using host::Lower;
using host::Open;
using host::TheHost;

namespace {

// An Ethernet header: two 6-byte addresses and a 2-byte type. Code that subtracts this from a
// frame length relies on the length having been checked first.
constexpr uint32_t kMediaHeader = 14;
constexpr uint32_t kUpperWaitMs = 30000;

// Keeps a host pointer in the packet's WrapperReserved bytes, so that a completion that is handed
// only the packet can find its state. The type is not recorded: HostPacket stores itself here, and
// NdisMEthIndicateReceive stores a TransferWait, so the loading side has to ask for the type that
// was stored.
template <class T>
void StoreWrapperPointer(NDIS_PACKET* packet, T* pointer) {
  std::memcpy(packet->WrapperReserved, &pointer, sizeof pointer);
}
template <class T>
T* LoadWrapperPointer(const NDIS_PACKET* packet) {
  T* pointer;
  std::memcpy(&pointer, packet->WrapperReserved, sizeof pointer);
  return pointer;
}

// A packet built by the host over its own copy of a frame.
struct HostPacket {
  static constexpr uint32_t kReceived = 0x5A4F5246;  // a lower adapter's received frame
  static constexpr uint32_t kUpperSend = 0x5A4F5553;  // a send from above an instance
  uint32_t magic;
  std::atomic<int> references{2};  // received frames: the indication and the protocol's hold
  NDIS_PACKET packet;
  k::MDL buffer;
  // These packets come from no pool (Private.Pool stays null), so the bytes a driver expects
  // behind ProtocolReserved are supplied here.
  alignas(8) uint8_t protocolReserved[32] = {};
  std::vector<uint8_t> data;
  NDIS_EVENT done;  // sends from above
  NDIS_STATUS status = NDIS_STATUS_PENDING;

  // The body runs after data has been filled, and data is not resized later, so the address given
  // to buffer stays valid. The copy makes the packet independent of the caller's frame.
  HostPacket(uint32_t kind, const uint8_t* frame, size_t length, uint32_t stacks) : magic(kind), data(frame, frame + length) {
    buffer.virtualAddress = data.data();
    buffer.byteCount = static_cast<uint32_t>(data.size());
    buffer.nonPaged = true;
    packet.Private.Head = packet.Private.Tail = &buffer;
    packet.ProtocolReserved = protocolReserved;
    packet.HeaderSize = kMediaHeader;
    packet.StackFree = stacks;
    StoreWrapperPointer(&packet, this);
    NdisInitializeEvent(&done);
  }
};

void ReleaseReceived(HostPacket* p) {
  // fetch_sub returns the value before the subtraction, so the caller that sees 1 dropped the last
  // reference and deletes, whichever of the indication and the protocol finishes last.
  if (p->references.fetch_sub(1) == 1) delete p;
}

// What a header and look-ahead indication refers to while it runs.
struct ReceiveContext {
  const uint8_t* frame;
  size_t length;
  NDIS_PACKET* packet;  // null when the adapter indicated no packet
};

// Needs length >= kMediaHeader; Lower::OnReceive drops shorter frames. The status returned by the
// receive handler is ignored, and the receive-complete handler runs after each frame, not once per
// batch.
void IndicateLookAhead(Open& open, const Lower& lower, const uint8_t* frame, size_t length, NDIS_PACKET* packet) {
  const auto& chars = open.protocol->chars;
  if (!chars.ReceiveHandler) return;
  ReceiveContext context{frame, length, packet};
  const uint32_t dataLength = static_cast<uint32_t>(length - kMediaHeader);
  // With a packet the whole data part is visible at once. Without one the adapter's look-ahead
  // size limits it: at the default 128, a 1514-byte frame shows 128 of its 1500 data bytes, and a
  // 60-byte frame shows all 46.
  const uint32_t lookAhead = packet ? dataLength : std::min(dataLength, lower.options.lookAheadSize);
  chars.ReceiveHandler(open.context, &context, frame, kMediaHeader, frame + kMediaHeader, lookAhead, dataLength);
  if (chars.ReceiveCompleteHandler) chars.ReceiveCompleteHandler(open.context);
}

// The new packet starts with two references. One belongs to this call and is dropped on the last
// line; the other is the protocol's, dropped here unless the handler kept the packet. Because this
// call holds its own, a protocol that returns the packet from inside its handler does not delete
// it under the code still running here.
void IndicatePacket(Open& open, const Lower& lower, const ReceivedFrame& frame, bool lowResources) {
  const auto& chars = open.protocol->chars;
  auto* p =
      new HostPacket(HostPacket::kReceived, frame.data, frame.length, lower.options.packetStackLocations);
  // The slot is pointer-sized but carries the checksum value itself, widened to uintptr_t; it is
  // not an address to follow.
  NDIS_PER_PACKET_INFO_FROM_PACKET(&p->packet, TcpIpChecksumPacketInfo) =
      reinterpret_cast<void*>(uintptr_t(frame.checksumInfo));
  if (!lowResources && chars.ReceivePacketHandler) {
    const int kept = chars.ReceivePacketHandler(open.context, &p->packet);
    if (kept <= 0) ReleaseReceived(p);
  } else {
    // Also reached when the protocol has no receive-packet handler. The status is set before the
    // indication, so that a protocol fetching the packet through NdisGetReceivedPacket sees that
    // it must not keep it. Both references are gone when this call ends.
    p->packet.Status = NDIS_STATUS_RESOURCES;
    IndicateLookAhead(open, lower, frame.data, frame.length, &p->packet);
    ReleaseReceived(p);
  }
  ReleaseReceived(p);
}

// Fills the packet's existing buffers in chain order and stops when either the chain or the source
// runs out, so the result may be less than length. With buffers of 100 and 1400 bytes and length
// 1000, it copies 100 and then 900. The buffers' byteCount is left alone; the return value is the
// only record of how much is valid.
uint32_t CopyIntoPacket(NDIS_PACKET* packet, const uint8_t* source, uint32_t length) {
  uint32_t copied = 0;
  for (NDIS_BUFFER* b = packet->Private.Head; b && copied < length; b = b->Next) {
    const uint32_t n = std::min(b->byteCount, length - copied);
    std::memcpy(b->virtualAddress, source + copied, n);
    copied += n;
  }
  return copied;
}

std::vector<uint8_t> PacketBytes(NDIS_PACKET* packet) {
  uint32_t total = 0;
  NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
  std::vector<uint8_t> bytes(total);
  // Shrinks the result to what was really copied, so a short copy leaves no zero bytes at the end.
  bytes.resize(NdisCopyFromPacket(packet, 0, bytes.data(), total));
  return bytes;
}

// A completion that runs later on the DPC thread, as from a miniport that pended the operation.
struct DeferredCompletion {
  k::KDPC dpc;
  std::shared_ptr<Open> open;
  NDIS_PACKET* packet = nullptr;
  NDIS_REQUEST* request = nullptr;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
};

void RunDeferredCompletion(k::KDPC*, void* context, void*, void*) {
  auto* c = static_cast<DeferredCompletion*>(context);
  const auto& chars = c->open->protocol->chars;
  if (c->packet && chars.SendCompleteHandler) chars.SendCompleteHandler(c->open->context, c->packet, c->status);
  if (c->request && chars.RequestCompleteHandler) chars.RequestCompleteHandler(c->open->context, c->request, c->status);
  // The binding is left only after the handler has returned, so the operation counts as running
  // until the protocol has seen its completion. It must also come before the delete, which drops
  // this reference to the Open.
  c->open->Leave();
  delete c;
}

// Call it with the binding entered and do not call Leave afterwards: RunDeferredCompletion does
// that.
void Defer(const std::shared_ptr<Open>& open, NDIS_PACKET* packet, NDIS_REQUEST* request, NDIS_STATUS status) {
  auto* c = new DeferredCompletion;
  c->open = open;
  c->packet = packet;
  c->request = request;
  c->status = status;
  k::KeInitializeDpc(&c->dpc, RunDeferredCompletion, c);
  k::KeInsertQueueDpc(&c->dpc, nullptr, nullptr);
}

// Turns a raw binding handle into shared ownership. Callers treat both a null result and a failed
// Enter as a closing binding.
std::shared_ptr<Open> SharedOpen(NDIS_HANDLE bindingHandle) { return host::FindOpen(bindingHandle); }

// ---- Requests: the path answers; what it lacks, the host answers as any NDIS 5 miniport would ----
NDIS_STATUS QueryLower(Lower& lower, NDIS_REQUEST* request) {
  auto& q = request->DATA;
  // Cleared first, so that a request structure used before does not carry old counts into this
  // answer.
  q.BytesWritten = q.BytesNeeded = 0;
  NDIS_STATUS status =
      lower.path->QueryInformation(q.Oid, q.InformationBuffer, q.InformationBufferLength, &q.BytesWritten, &q.BytesNeeded);
  // Only "not supported" falls through to the host's own answers. Success and other errors, such
  // as a buffer that is too short, are the path's final word.
  if (status != NDIS_STATUS_NOT_SUPPORTED) return status;
  if (q.Oid == OID_PNP_CAPABILITIES) {
    if (q.InformationBufferLength < sizeof(NDIS_PNP_CAPABILITIES)) {
      q.BytesNeeded = sizeof(NDIS_PNP_CAPABILITIES);
      return NDIS_STATUS_INVALID_LENGTH;
    }
    // Reports D3 as the lowest power state for each of the three wake-up kinds, with no flags set.
    const NDIS_PNP_CAPABILITIES caps{0, {NdisDeviceStateD3, NdisDeviceStateD3, NdisDeviceStateD3}};
    std::memcpy(q.InformationBuffer, &caps, sizeof caps);
    q.BytesWritten = sizeof caps;
    return NDIS_STATUS_SUCCESS;
  }
  return status;
}

NDIS_STATUS SetLower(Lower& lower, NDIS_REQUEST* request) {
  auto& s = request->DATA;
  // For a set request BytesWritten counts the bytes read from the buffer, which is why the cases
  // below fill it in.
  s.BytesWritten = s.BytesNeeded = 0;
  NDIS_STATUS status =
      lower.path->SetInformation(s.Oid, s.InformationBuffer, s.InformationBufferLength, &s.BytesWritten, &s.BytesNeeded);
  if (status != NDIS_STATUS_NOT_SUPPORTED) return status;
  // Filters and multicast lists: every frame reaches us anyway.
  switch (s.Oid) {
    case OID_GEN_CURRENT_PACKET_FILTER:
    case OID_PNP_SET_POWER:
      // Both values are 32-bit. The content is accepted but not stored, so setting a filter does
      // not change which frames are indicated.
      if (s.InformationBufferLength < 4) {
        s.BytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
      }
      s.BytesWritten = 4;
      return NDIS_STATUS_SUCCESS;
    case OID_802_3_MULTICAST_LIST:
      // The list is an array of 6-byte addresses: 18 bytes (three addresses) pass, 20 are refused,
      // and 0 passes as an empty list.
      if (s.InformationBufferLength % 6 != 0) return NDIS_STATUS_INVALID_LENGTH;
      s.BytesWritten = s.InformationBufferLength;
      return NDIS_STATUS_SUCCESS;
    default: return status;
  }
}

// An instance without an adapterContext counts as absent, because the miniport handlers are called
// with that context. The returned pointer keeps the object alive after the host lock is released,
// so handlers run without that lock.
std::shared_ptr<Instance> FindInstance(const std::u16string& name) {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  for (auto& i : h.instances)
    if (i->name == name && i->adapterContext) return i;
  return nullptr;
}

enum class Indication { Packet, PacketLowResources, LookAheadOnly };

void ReceiveOne(Open& open, const Lower& lower, const ReceivedFrame& frame, Indication how) {
  switch (how) {
    case Indication::Packet:
      IndicatePacket(open, lower, frame, false);
      break;
    case Indication::PacketLowResources:
      IndicatePacket(open, lower, frame, true);
      break;
    case Indication::LookAheadOnly:
      IndicateLookAhead(open, lower, frame.data, frame.length, nullptr);
      break;
  }
}

}  // namespace

namespace host {

// The binding pointer is copied under the lock and used outside it, so protocol handlers never run
// with this lower adapter's mutex held. Enter marks the binding as in use for the whole batch.
// When there is no binding or Enter fails, the frames are not indicated but still go back to the
// path.
void Lower::OnReceive(NetworkPath& from, ReceivedFrame* frames, size_t count, uint32_t flags) {
  std::shared_ptr<Open> binding;
  {
    std::lock_guard lock(mutex);
    binding = open;
  }
  if (binding && binding->Enter()) {
    // If both flags are set, look-ahead-only wins.
    const Indication how = flags & kPathReceiveLookaheadOnly ? Indication::LookAheadOnly
                           : flags & kPathReceiveResources   ? Indication::PacketLowResources
                                                             : Indication::Packet;
    KIRQL old;
    k::KeRaiseIrql(k::DISPATCH_LEVEL, &old);
    // Shorter frames are skipped here because the code below subtracts the header length without a
    // check: a 10-byte frame would give a data length of 4294967292.
    for (size_t i = 0; i < count; ++i)
      if (frames[i].length >= kMediaHeader) ReceiveOne(*binding, *this, frames[i], how);
    k::KeLowerIrql(old);
    binding->Leave();
  }
  // Packets kept by the protocol hold copies: the path's frames go back at once.
  from.ReturnFrames(frames, count);
}

void Lower::OnLinkChange(NetworkPath&, bool connected) {
  std::shared_ptr<Open> binding;
  {
    std::lock_guard lock(mutex);
    binding = open;
  }
  if (!binding || !binding->Enter()) return;
  const auto& chars = binding->protocol->chars;
  KIRQL old;
  k::KeRaiseIrql(k::DISPATCH_LEVEL, &old);
  // The status and its completion are sent as a pair inside one Enter and at DISPATCH_LEVEL. The
  // status code alone tells the news; there is no status buffer.
  if (chars.StatusHandler)
    chars.StatusHandler(binding->context, connected ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT,
                        nullptr, 0);
  if (chars.StatusCompleteHandler) chars.StatusCompleteHandler(binding->context);
  k::KeLowerIrql(old);
  binding->Leave();
}

}  // namespace host

// ---- Protocol side: data down, completions up ----
NDIS_PACKET* NdisGetReceivedPacket(NDIS_HANDLE, NDIS_HANDLE macReceiveContext) {
  return macReceiveContext ? static_cast<ReceiveContext*>(macReceiveContext)->packet : nullptr;
}

// Always finishes inside the call, so it does not return NDIS_STATUS_PENDING and the
// transfer-complete handler is not used. The caller must look at bytesTransferred as well as the
// status, since a short copy is also a success.
void NdisTransferData(NDIS_STATUS* status, NDIS_HANDLE, NDIS_HANDLE macReceiveContext, uint32_t byteOffset,
                      uint32_t bytesToTransfer, NDIS_PACKET* packet, uint32_t* bytesTransferred) {
  *bytesTransferred = 0;
  auto* context = static_cast<ReceiveContext*>(macReceiveContext);
  if (!context || !packet) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  const size_t dataLength = context->length - kMediaHeader;
  // Offsets count from the end of the media header, so offset 0 is byte 14 of the frame. For a
  // 1514-byte frame (1500 data bytes), asking for 200 bytes at offset 1400 gives 100. An offset
  // beyond the data gives success with 0 bytes, and the test keeps the subtraction from wrapping.
  if (byteOffset <= dataLength) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytesToTransfer, dataLength - byteOffset));
    *bytesTransferred = CopyIntoPacket(packet, context->frame + kMediaHeader + byteOffset, n);
  }
  *status = NDIS_STATUS_SUCCESS;
}

void NdisReturnPackets(NDIS_PACKET** packets, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    auto* p = LoadWrapperPointer<HostPacket>(packets[i]);
    // Drops the protocol's hold. If the indication has already ended, this deletes the packet, so
    // the caller must not touch it again. Packets sent from above carry the other magic and are
    // passed over.
    if (p && p->magic == HostPacket::kReceived) ReleaseReceived(p);
  }
}

namespace {
// A send the path may complete inside Send or later.
struct PathSend {
  std::mutex mutex;  // guards the fields below
  bool returned = false;
  bool completed = false;
  NDIS_STATUS status = NDIS_STATUS_PENDING;
};
}  // namespace

// Enters the binding once per send, and each way out leaves it once: the early error, the
// synchronous result, the path's callback or the deferred completion. The chain is flattened first
// because the path takes one contiguous frame.
void NdisSend(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_PACKET* packet) {
  std::shared_ptr<Open> open = SharedOpen(bindingHandle);
  if (!open || !open->Enter()) {
    *status = NDIS_STATUS_CLOSING;
    return;
  }
  const std::vector<uint8_t> frame = PacketBytes(packet);
  if (frame.size() < kMediaHeader) {
    open->Leave();
    *status = NDIS_STATUS_INVALID_LENGTH;
    return;
  }
  auto send = std::make_shared<PathSend>();
  open->lower->path->Send(frame.data(), frame.size(), [send, open, packet](NDIS_STATUS result) {
    {
      std::lock_guard lock(send->mutex);
      send->status = result;
      send->completed = true;
      // Returns without leaving the binding: NdisSend is still running and still owns that Enter.
      if (!send->returned) return;  // NdisSend reports it
    }
    const auto& chars = open->protocol->chars;
    KIRQL old;
    k::KeRaiseIrql(k::DISPATCH_LEVEL, &old);
    if (chars.SendCompleteHandler) chars.SendCompleteHandler(open->context, packet, result);
    k::KeLowerIrql(old);
    open->Leave();
  });
  // Held until NdisSend returns. A callback arriving now waits here, so the protocol is not told
  // of the completion before the pending status has been written.
  std::lock_guard lock(send->mutex);
  send->returned = true;
  if (!send->completed) {
    *status = NDIS_STATUS_PENDING;
    return;
  }
  // Matters only for sends the path completed inside Send. The known result is held back and
  // delivered by a DPC; sends that complete late take the callback route anyway.
  if (open->lower->options.pendSends) {
    Defer(open, packet, nullptr, send->status);  // leaves the binding when it has run
    *status = NDIS_STATUS_PENDING;
    return;
  }
  open->Leave();
  *status = send->status;
}

// The path or the host has answered before this returns, even with pendRequests set; then only the
// report is delayed. The request must stay valid until the request-complete handler runs, because
// that handler is given the same pointer.
void NdisRequest(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_REQUEST* request) {
  std::shared_ptr<Open> open = SharedOpen(bindingHandle);
  if (!open || !open->Enter()) {
    *status = NDIS_STATUS_CLOSING;
    return;
  }
  const NDIS_STATUS result = request->RequestType == NdisRequestQueryInformation ? QueryLower(*open->lower, request)
                                                                                 : SetLower(*open->lower, request);
  if (open->lower->options.pendRequests) {
    Defer(open, nullptr, request, result);
    *status = NDIS_STATUS_PENDING;
    return;
  }
  open->Leave();
  *status = result;
}

void NdisCancelSendPackets(NDIS_HANDLE, void*) {}

// ---- Miniport side: indications to the protocols above ----
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, NDIS_PACKET** packets, uint32_t count) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  {
    // Bytes and status are pushed together, so entry i of packets belongs to entry i of
    // packetStatuses. The lock ends before packets are returned, since the driver's return handler
    // may indicate again and the mutex is not recursive.
    std::lock_guard lock(instance->mutex);
    for (uint32_t i = 0; i < count; ++i) {
      instance->indications.packets.push_back(PacketBytes(packets[i]));
      instance->indications.packetStatuses.push_back(packets[i]->Status);
    }
  }
  // The protocols above are done with them; a packet indicated with low resources is not returned.
  const auto returnPacket = instance->driver->chars.ReturnPacketHandler;
  for (uint32_t i = 0; i < count; ++i)
    if (packets[i]->Status != NDIS_STATUS_RESOURCES && returnPacket) returnPacket(instance->adapterContext, packets[i]);
}

namespace {
struct TransferWait {
  NDIS_EVENT done;
  NDIS_STATUS status = NDIS_STATUS_PENDING;
  uint32_t transferred = 0;
};
}  // namespace

// Records one whole frame: the header, then the data. When the look-ahead covers the packet, or
// the driver has no transfer handler, the look-ahead is what gets recorded. The instance lock is
// taken only for the final push, so the transfer handler runs without it.
void NdisMEthIndicateReceive(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportReceiveContext,
                             const void* headerBuffer, uint32_t headerBufferSize, const void* lookAheadBuffer,
                             uint32_t lookAheadBufferSize, uint32_t packetSize) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(headerBuffer),
                             static_cast<const uint8_t*>(headerBuffer) + headerBufferSize);
  const auto transfer = instance->driver->chars.TransferDataHandler;
  if (lookAheadBufferSize >= packetSize || !transfer) {
    const auto* la = static_cast<const uint8_t*>(lookAheadBuffer);
    bytes.insert(bytes.end(), la, la + std::min(lookAheadBufferSize, packetSize));
  } else {
    // The rest of the frame, as a protocol above would fetch it.
    std::vector<uint8_t> data(packetSize);
    NDIS_PACKET packet;
    k::MDL buffer;
    buffer.virtualAddress = data.data();
    buffer.byteCount = packetSize;
    buffer.nonPaged = true;
    packet.Private.Head = packet.Private.Tail = &buffer;
    TransferWait wait;
    NdisInitializeEvent(&wait.done);
    StoreWrapperPointer(&packet, &wait);
    uint32_t transferred = 0;
    // Asks for all the data from offset 0, not only what follows the look-ahead: with packetSize
    // 1500 and 128 look-ahead bytes, it requests 1500. If the transfer fails, only the header is
    // recorded.
    NDIS_STATUS status =
        transfer(&packet, &transferred, instance->adapterContext, miniportReceiveContext, 0, packetSize);
    if (status == NDIS_STATUS_PENDING) {
      NdisWaitEvent(&wait.done, kUpperWaitMs);
      status = wait.status;
      transferred = wait.transferred;
    }
    if (status == NDIS_STATUS_SUCCESS) bytes.insert(bytes.end(), data.begin(), data.begin() + std::min(transferred, packetSize));
  }
  std::lock_guard lock(instance->mutex);
  instance->indications.lookAheads.push_back(std::move(bytes));
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  std::lock_guard lock(instance->mutex);
  ++instance->indications.receiveCompletes;
}

// The packet must be the one the transfer handler was given, since the waiter is found through its
// WrapperReserved bytes. The results are written before the event is set because the waiter reads
// them as soon as it wakes.
void NdisMTransferDataComplete(NDIS_HANDLE, NDIS_PACKET* packet, NDIS_STATUS status, uint32_t bytesTransferred) {
  auto* wait = LoadWrapperPointer<TransferWait>(packet);
  wait->status = status;
  wait->transferred = bytesTransferred;
  NdisSetEvent(&wait->done);
}

void NdisMSendComplete(NDIS_HANDLE, NDIS_PACKET* packet, NDIS_STATUS status) {
  auto* p = LoadWrapperPointer<HostPacket>(packet);
  if (!p || p->magic != HostPacket::kUpperSend) return;
  // The status must be in place before the event: once SendThroughMiniport wakes, it reads the
  // status and deletes the packet. Nothing here may use p after the event is set.
  p->status = status;
  NdisSetEvent(&p->done);
}

// One status and one event per instance are enough, because RequestFromAbove holds requestMutex
// and lets a single request through at a time. Queries and sets share them.
void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  instance->requestStatus = status;
  NdisSetEvent(&instance->requestDone);
}

void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
  NdisMQueryInformationComplete(miniportAdapterHandle, status);
}

void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, void*, uint32_t) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  std::lock_guard lock(instance->mutex);
  instance->indications.statuses.push_back(status);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle) {
  auto* instance = static_cast<Instance*>(miniportAdapterHandle);
  std::lock_guard lock(instance->mutex);
  ++instance->indications.statusCompletes;
}

NDIS_STATUS NdisIMNotifyPnPEvent(NDIS_HANDLE, NET_PNP_EVENT*) { return NDIS_STATUS_SUCCESS; }

// ---- The protocols above, for tests ----
std::vector<std::u16string> MiniportInstanceNames() {
  Host& h = TheHost();
  std::lock_guard lock(h.mutex);
  std::vector<std::u16string> names;
  for (auto& i : h.instances)
    if (i->adapterContext) names.push_back(i->name);
  return names;
}

// Moves the record out and leaves an empty one, so each indication is handed out once. An unknown
// instance also gives an empty result, which looks the same as an instance that indicated nothing.
UpperIndications TakeUpperIndications(const std::u16string& instanceName) {
  std::shared_ptr<Instance> instance = FindInstance(instanceName);
  if (!instance) return {};
  std::lock_guard lock(instance->mutex);
  return std::exchange(instance->indications, {});
}

namespace {

NDIS_STATUS RequestFromAbove(const std::u16string& instanceName, bool query, NDIS_OID oid, void* buffer,
                             uint32_t length, uint32_t* bytesDone, uint32_t* bytesNeeded) {
  std::shared_ptr<Instance> instance = FindInstance(instanceName);
  if (!instance) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  // Held through the handler and the wait, so a second request to the same instance starts only
  // after the first has ended. The event is reset before the handler is called: a completion may
  // come before the wait begins, and a later reset would lose it.
  std::lock_guard lock(instance->requestMutex);
  NdisResetEvent(&instance->requestDone);
  uint32_t done = 0;
  uint32_t needed = 0;
  const auto& chars = instance->driver->chars;
  const auto handler = query ? chars.QueryInformationHandler : chars.SetInformationHandler;
  NDIS_STATUS status = handler ? handler(instance->adapterContext, oid, buffer, length, &done, &needed)
                               : NDIS_STATUS_NOT_SUPPORTED;
  if (status == NDIS_STATUS_PENDING) {
    // Counts only requests whose handler returned pending. UpperRequestsWaiting reads it without
    // requestMutex, which this call holds until the request ends.
    ++instance->requestsWaiting;
    status = NdisWaitEvent(&instance->requestDone, kUpperWaitMs) ? instance->requestStatus : NDIS_STATUS_FAILURE;
    --instance->requestsWaiting;
  }
  if (bytesDone) *bytesDone = done;
  if (bytesNeeded) *bytesNeeded = needed;
  return status;
}

}  // namespace

uint32_t UpperRequestsWaiting(const std::u16string& instanceName) {
  std::shared_ptr<Instance> instance = FindInstance(instanceName);
  return instance ? instance->requestsWaiting.load() : 0;
}

NDIS_STATUS QueryMiniport(const std::u16string& instanceName, NDIS_OID oid, void* buffer, uint32_t length,
                          uint32_t* bytesWritten, uint32_t* bytesNeeded) {
  return RequestFromAbove(instanceName, true, oid, buffer, length, bytesWritten, bytesNeeded);
}

NDIS_STATUS SetMiniport(const std::u16string& instanceName, NDIS_OID oid, void* buffer, uint32_t length,
                        uint32_t* bytesRead, uint32_t* bytesNeeded) {
  return RequestFromAbove(instanceName, false, oid, buffer, length, bytesRead, bytesNeeded);
}

// The send handler returns nothing, so the result comes only through NdisMSendComplete. If the
// driver completes inside the handler, the event is already set and the wait ends at once. An
// instance without a send handler is reported like a missing one.
NDIS_STATUS SendThroughMiniport(const std::u16string& instanceName, const uint8_t* frame, size_t length) {
  std::shared_ptr<Instance> instance = FindInstance(instanceName);
  if (!instance || !instance->driver->chars.SendPacketsHandler) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  auto* p = new HostPacket(HostPacket::kUpperSend, frame, length, instance->packetStacks);
  NDIS_PACKET* packets[] = {&p->packet};
  instance->driver->chars.SendPacketsHandler(instance->adapterContext, packets, 1);
  if (!NdisWaitEvent(&p->done, kUpperWaitMs)) return NDIS_STATUS_FAILURE;  // p stays: it may still complete
  const NDIS_STATUS status = p->status;
  delete p;
  return status;
}

}  // namespace platform::ndis::ndis5
