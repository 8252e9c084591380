// The NDIS 5 host over the simulated network path, driven by a small pass-through intermediate
// driver: binding, packet and look-ahead receive with transfer data, sends with their completion,
// requests down and from above, and the virtual miniport's indications.
#include "platform/ndis5/host.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ndis/simulated_path.h"

namespace n5 = platform::ndis::ndis5;
namespace k = platform::kernel;
using platform::ndis::SimulatedPath;

namespace {

// ---- A probe driver: passes everything through and records what it sees ----
struct Probe {
  n5::NDIS_HANDLE wrapper = nullptr;
  n5::NDIS_HANDLE miniportDriver = nullptr;
  n5::NDIS_HANDLE protocol = nullptr;
  n5::NDIS_HANDLE binding = nullptr;
  n5::NDIS_HANDLE miniport = nullptr;
  n5::NDIS_HANDLE sendPool = nullptr;
  n5::NDIS_HANDLE bufferPool = nullptr;
  std::u16string upperBindings;
  n5::NDIS_STATUS bindStatus = 0;
  std::mutex mutex;  // guards the records below
  std::vector<std::vector<uint8_t>> packets;     // receive-packet handler
  std::vector<std::vector<uint8_t>> lookAheads;  // receive handler, completed by transfer data
  std::vector<bool> hadPacket;                    // NdisGetReceivedPacket gave one
  std::vector<n5::NDIS_STATUS> sendCompletions;
  std::vector<n5::NDIS_STATUS> requestCompletions;
  std::vector<n5::NDIS_STATUS> statuses;
  int receiveCompletes = 0;
  bool keepPackets = false;
  std::vector<n5::NDIS_PACKET*> kept;
};
Probe* g_probe = nullptr;
k::DRIVER_OBJECT g_driverObject;

std::vector<uint8_t> Bytes(n5::NDIS_PACKET* p) {
  uint32_t total = 0;
  n5::NdisQueryPacket(p, nullptr, nullptr, nullptr, &total);
  std::vector<uint8_t> b(total);
  n5::NdisCopyFromPacket(p, 0, b.data(), total);
  return b;
}

void Bind(n5::NDIS_STATUS* status, n5::NDIS_HANDLE, n5::NDIS_STRING* name, void* ss1, void*) {
  if (g_probe->binding) {  // one binding is enough for the probe
    *status = n5::NDIS_STATUS_FAILURE;
    return;
  }
  n5::NDIS_HANDLE config;
  n5::NdisOpenProtocolConfiguration(status, &config, static_cast<n5::NDIS_STRING*>(ss1));
  if (*status) return;
  n5::NDIS_STRING keyword;
  k::RtlInitUnicodeString(&keyword, u"UpperBindings");
  n5::NDIS_CONFIGURATION_PARAMETER* value = nullptr;
  n5::NdisReadConfiguration(status, &value, config, &keyword, n5::NdisParameterString);
  if (*status == 0) g_probe->upperBindings = k::ToU16(value->StringData);
  n5::NdisCloseConfiguration(config);
  if (*status) {
    g_probe->bindStatus = *status;
    return;
  }
  n5::NDIS_MEDIUM media[] = {n5::NdisMedium802_5, n5::NdisMedium802_3};
  n5::NDIS_STATUS openError;
  uint32_t index = 99;
  n5::NdisOpenAdapter(status, &openError, &g_probe->binding, &index, media, 2, g_probe->protocol, g_probe, name, 0,
                      nullptr);
  g_probe->bindStatus = *status;
  if (*status == 0 && index != 1) *status = n5::NDIS_STATUS_FAILURE;
  if (*status == 0) {
    n5::NDIS_STRING instance;
    instance.Buffer = g_probe->upperBindings.data();
    instance.Length = instance.MaximumLength = static_cast<uint16_t>(g_probe->upperBindings.size() * 2);
    *status = n5::NdisIMInitializeDeviceInstanceEx(g_probe->miniportDriver, &instance, g_probe);
  }
}

void Unbind(n5::NDIS_STATUS* status, n5::NDIS_HANDLE, n5::NDIS_HANDLE) {
  if (g_probe->miniport) n5::NdisIMDeInitializeDeviceInstance(g_probe->miniport);
  *status = 0;
}

int ReceivePacket(n5::NDIS_HANDLE, n5::NDIS_PACKET* p) {
  std::lock_guard lock(g_probe->mutex);
  g_probe->packets.push_back(Bytes(p));
  if (g_probe->keepPackets && p->Status != n5::NDIS_STATUS_RESOURCES) {
    g_probe->kept.push_back(p);
    return 1;
  }
  return 0;
}

n5::NDIS_STATUS Receive(n5::NDIS_HANDLE, n5::NDIS_HANDLE context, const void* header, uint32_t headerSize,
                        const void* lookAhead, uint32_t lookAheadSize, uint32_t packetSize) {
  std::vector<uint8_t> frame(static_cast<const uint8_t*>(header), static_cast<const uint8_t*>(header) + headerSize);
  frame.insert(frame.end(), static_cast<const uint8_t*>(lookAhead),
               static_cast<const uint8_t*>(lookAhead) + lookAheadSize);
  const bool hadPacket = n5::NdisGetReceivedPacket(g_probe->binding, context) != nullptr;
  if (lookAheadSize < packetSize) {
    // The rest of the frame through transfer data, into a packet of two buffers.
    std::vector<uint8_t> rest(packetSize - lookAheadSize);
    n5::NDIS_PACKET* p;
    n5::NDIS_STATUS status;
    n5::NdisAllocatePacket(&status, &p, g_probe->sendPool);
    n5::NDIS_BUFFER* b1;
    n5::NDIS_BUFFER* b2;
    const uint32_t half = static_cast<uint32_t>(rest.size() / 2);
    n5::NdisAllocateBuffer(&status, &b1, g_probe->bufferPool, rest.data(), half);
    n5::NdisAllocateBuffer(&status, &b2, g_probe->bufferPool, rest.data() + half,
                           static_cast<uint32_t>(rest.size()) - half);
    n5::NdisChainBufferAtBack(p, b1);
    n5::NdisChainBufferAtBack(p, b2);
    uint32_t transferred = 0;
    n5::NdisTransferData(&status, g_probe->binding, context, lookAheadSize, packetSize - lookAheadSize, p,
                         &transferred);
    EXPECT_EQ(status, n5::NDIS_STATUS_SUCCESS);
    EXPECT_EQ(transferred, rest.size());
    frame.insert(frame.end(), rest.begin(), rest.end());
    n5::NDIS_BUFFER* b;
    for (n5::NdisUnchainBufferAtFront(p, &b); b; n5::NdisUnchainBufferAtFront(p, &b)) n5::NdisFreeBuffer(b);
    n5::NdisFreePacket(p);
  }
  std::lock_guard lock(g_probe->mutex);
  g_probe->lookAheads.push_back(std::move(frame));
  g_probe->hadPacket.push_back(hadPacket);
  return 0;
}

void ReceiveComplete(n5::NDIS_HANDLE) {
  std::lock_guard lock(g_probe->mutex);
  ++g_probe->receiveCompletes;
}

void SendComplete(n5::NDIS_HANDLE, n5::NDIS_PACKET* p, n5::NDIS_STATUS status) {
  {
    std::lock_guard lock(g_probe->mutex);
    g_probe->sendCompletions.push_back(status);
  }
  n5::NDIS_BUFFER* b;
  for (n5::NdisUnchainBufferAtFront(p, &b); b; n5::NdisUnchainBufferAtFront(p, &b)) n5::NdisFreeBuffer(b);
  n5::NdisFreePacket(p);
}

void RequestComplete(n5::NDIS_HANDLE, n5::NDIS_REQUEST*, n5::NDIS_STATUS status) {
  std::lock_guard lock(g_probe->mutex);
  g_probe->requestCompletions.push_back(status);
}

void Status(n5::NDIS_HANDLE, n5::NDIS_STATUS status, void*, uint32_t) {
  std::lock_guard lock(g_probe->mutex);
  g_probe->statuses.push_back(status);
}

// The virtual miniport: indicates what the test asks, answers one OID, sends pass down.
n5::NDIS_STATUS Initialize(n5::NDIS_STATUS*, uint32_t* selected, n5::NDIS_MEDIUM* media, uint32_t count,
                           n5::NDIS_HANDLE handle, n5::NDIS_HANDLE) {
  for (uint32_t i = 0; i < count; ++i)
    if (media[i] == n5::NdisMedium802_3) *selected = i;
  g_probe->miniport = handle;
  n5::NdisMSetAttributesEx(handle, n5::NdisIMGetDeviceContext(handle), 0,
                           n5::NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER | n5::NDIS_ATTRIBUTE_DESERIALIZE,
                           n5::NdisInterfaceInternal);
  return 0;
}

void Halt(n5::NDIS_HANDLE) {
  n5::NDIS_STATUS status;
  n5::NdisCloseAdapter(&status, g_probe->binding);
  g_probe->binding = nullptr;
  g_probe->miniport = nullptr;
}

n5::NDIS_STATUS Query(n5::NDIS_HANDLE, n5::NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                      uint32_t* needed) {
  if (oid != n5::OID_GEN_LINK_SPEED) return n5::NDIS_STATUS_NOT_SUPPORTED;
  if (length < 4) {
    *needed = 4;
    return n5::NDIS_STATUS_INVALID_LENGTH;
  }
  const uint32_t speed = 10000000;
  std::memcpy(buffer, &speed, 4);
  *written = 4;
  n5::NdisMQueryInformationComplete(g_probe->miniport, 0);  // completed later than asked
  return n5::NDIS_STATUS_PENDING;
}

void SendPackets(n5::NDIS_HANDLE, n5::NDIS_PACKET** packets, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) n5::NdisMSendComplete(g_probe->miniport, packets[i], 0);
}

class Ndis5Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char root[] = "/tmp/ndis5-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("ZO_REGISTRY_ROOT", root, 1);
    platform::ndis::SetPathSources(platform::ndis::kPathSourceSimulated);
  }

  void SetUp() override {
    g_probe = &probe;
    n5::NdisMInitializeWrapper(&probe.wrapper, &g_driverObject, nullptr, nullptr);
    n5::NDIS_MINIPORT_CHARACTERISTICS mc;
    mc.InitializeHandler = Initialize;
    mc.HaltHandler = Halt;
    mc.QueryInformationHandler = Query;
    mc.SendPacketsHandler = SendPackets;
    ASSERT_EQ(n5::NdisIMRegisterLayeredMiniport(probe.wrapper, &mc, sizeof mc, &probe.miniportDriver), 0);
    n5::NDIS_PROTOCOL_CHARACTERISTICS pc;
    k::RtlInitUnicodeString(&pc.Name, u"ndis5probe");
    pc.BindAdapterHandler = Bind;
    pc.UnbindAdapterHandler = Unbind;
    pc.ReceivePacketHandler = ReceivePacket;
    pc.ReceiveHandler = Receive;
    pc.ReceiveCompleteHandler = ReceiveComplete;
    pc.SendCompleteHandler = SendComplete;
    pc.RequestCompleteHandler = RequestComplete;
    pc.StatusHandler = Status;
    n5::NDIS_STATUS status;
    n5::NdisRegisterProtocol(&status, &probe.protocol, &pc, sizeof pc);
    ASSERT_EQ(status, 0);
    n5::NDIS_STATUS s;
    n5::NdisAllocatePacketPoolEx(&s, &probe.sendPool, 4, 0, 8);
    n5::NdisAllocateBufferPool(&s, &probe.bufferPool, 8);
  }

  void TearDown() override {
    n5::NDIS_STATUS status;
    n5::NdisDeregisterProtocol(&status, probe.protocol);
    n5::NdisIMDeregisterLayeredMiniport(probe.miniportDriver);
    n5::NdisTerminateWrapper(probe.wrapper, nullptr);
    n5::NdisFreePacketPool(probe.sendPool);
    n5::NdisFreeBufferPool(probe.bufferPool);
    platform::ndis::ResetPaths();
    g_probe = nullptr;
  }

  std::shared_ptr<SimulatedPath> AddPath(const std::string& name, n5::LowerAdapterOptions options = {}) {
    n5::SetLowerAdapterOptions(name, options);
    SimulatedPath::Settings settings;
    settings.name = name;
    return SimulatedPath::Create(settings);
  }

  void StartBinding() { n5::NdisIMAssociateMiniport(probe.miniportDriver, probe.protocol); }

  n5::NDIS_PACKET* Packet(std::vector<uint8_t>& frame) {
    n5::NDIS_STATUS status;
    n5::NDIS_PACKET* p;
    n5::NdisAllocatePacket(&status, &p, probe.sendPool);
    EXPECT_EQ(status, 0);
    n5::NDIS_BUFFER* b;
    n5::NdisAllocateBuffer(&status, &b, probe.bufferPool, frame.data(), static_cast<uint32_t>(frame.size()));
    n5::NdisChainBufferAtFront(p, b);
    return p;
  }

  static std::vector<uint8_t> Frame(size_t length, uint8_t seed) {
    std::vector<uint8_t> f(length);
    for (size_t i = 0; i < length; ++i) f[i] = static_cast<uint8_t>(seed + i);
    return f;
  }

  Probe probe;
};

TEST_F(Ndis5Host, BindsPathsAsTheyArriveUnlessTheirBindingIsSwitchedOff) {
  ASSERT_EQ(platform::ndis::SetBindingEnabled("ndis5probe", "simoff", false), 0);
  auto early = AddPath("sim-early");
  auto off = AddPath("simoff");
  StartBinding();
  EXPECT_TRUE(early->bound());
  EXPECT_FALSE(off->bound());
  EXPECT_EQ(probe.bindStatus, 0);
  // The instance name derives from the path's device name; the instance runs.
  ASSERT_EQ(n5::MiniportInstanceNames().size(), 1u);
  EXPECT_EQ(n5::MiniportInstanceNames()[0], probe.upperBindings);
  EXPECT_EQ(probe.upperBindings, u"\\DEVICE\\ndis5probe_sim-early");
  EXPECT_NE(n5::MiniportAttributes(probe.upperBindings) & n5::NDIS_ATTRIBUTE_DESERIALIZE, 0u);

  auto late = AddPath("sim-late");
  EXPECT_FALSE(late->bound()) << "the probe keeps one binding";
  platform::ndis::RemovePath(early);
  EXPECT_FALSE(early->bound()) << "a leaving path is unbound";
  EXPECT_TRUE(n5::MiniportInstanceNames().empty());
}

TEST_F(Ndis5Host, AppliedBindingSettingsUnbindAndRebindAPath) {
  auto path = AddPath("sim-switch");
  StartBinding();
  ASSERT_TRUE(path->bound());
  ASSERT_EQ(platform::ndis::SetBindingEnabled("ndis5probe", "sim-switch", false), 0);
  platform::ndis::NotifyBindingSettingsChanged("other-service");
  EXPECT_TRUE(path->bound()) << "another service's change leaves it";
  platform::ndis::NotifyBindingSettingsChanged("ndis5probe");
  EXPECT_FALSE(path->bound());
  EXPECT_TRUE(n5::MiniportInstanceNames().empty());
  ASSERT_EQ(platform::ndis::SetBindingEnabled("ndis5probe", "sim-switch", true), 0);
  platform::ndis::NotifyBindingSettingsChanged("ndis5probe");
  EXPECT_TRUE(path->bound());
  platform::ndis::RemovePath(path);
}

TEST_F(Ndis5Host, MissingUpperBindingsFailsTheConfigurationRead) {
  n5::LowerAdapterOptions options;
  options.upperBindingsMissing = true;
  auto path = AddPath("sim-noupper", options);
  StartBinding();
  EXPECT_EQ(probe.bindStatus, n5::NDIS_STATUS_FAILURE);
  EXPECT_FALSE(path->bound());
}

TEST_F(Ndis5Host, DeliversFramesByPacketOrByLookAheadWithTransferData) {
  n5::LowerAdapterOptions options;
  options.lookAheadSize = 32;
  auto path = AddPath("sim-rx", options);
  StartBinding();
  ASSERT_TRUE(path->bound());
  const auto a = Frame(100, 1), b = Frame(200, 2), c = Frame(60, 3), tiny = Frame(10, 4);
  EXPECT_EQ(path->Inject({a, tiny}), 0);
  EXPECT_EQ(path->Inject({b}, platform::ndis::kPathReceiveLookaheadOnly), 0);
  EXPECT_EQ(path->Inject({c}, platform::ndis::kPathReceiveResources), 0);
  std::lock_guard lock(probe.mutex);
  ASSERT_EQ(probe.packets.size(), 1u) << "frames under a media header are dropped";
  EXPECT_EQ(probe.packets[0], a);
  ASSERT_EQ(probe.lookAheads.size(), 2u);
  EXPECT_EQ(probe.lookAheads[0], b) << "look-ahead of 32 bytes, the rest through transfer data";
  EXPECT_FALSE(probe.hadPacket[0]);
  EXPECT_EQ(probe.lookAheads[1], c);
  EXPECT_TRUE(probe.hadPacket[1]) << "low resources: the packet is available in the receive handler";
  EXPECT_EQ(probe.receiveCompletes, 2);
  EXPECT_EQ(path->returnedFrames().size(), 4u) << "every frame goes back to the path";
}

TEST_F(Ndis5Host, KeptPacketsStayValidUntilReturned) {
  auto path = AddPath("sim-keep");
  StartBinding();
  probe.keepPackets = true;
  const auto a = Frame(80, 7);
  path->Inject({a});
  ASSERT_EQ(probe.kept.size(), 1u);
  EXPECT_EQ(Bytes(probe.kept[0]), a);
  n5::NdisReturnPackets(probe.kept.data(), 1);
}

TEST_F(Ndis5Host, SendsCompleteAtOnceOrLaterThroughTheHandler) {
  n5::LowerAdapterOptions options;
  options.pendSends = true;
  auto pending = AddPath("sim-pend", options);
  StartBinding();
  auto frame = Frame(64, 9);
  n5::NDIS_STATUS status;
  n5::NdisSend(&status, probe.binding, Packet(frame));
  EXPECT_EQ(status, n5::NDIS_STATUS_PENDING);
  k::KeFlushQueuedDpcs();
  {
    std::lock_guard lock(probe.mutex);
    ASSERT_EQ(probe.sendCompletions.size(), 1u);
    EXPECT_EQ(probe.sendCompletions[0], 0);
  }
  ASSERT_EQ(pending->sentFrames().size(), 1u);
  EXPECT_EQ(pending->sentFrames()[0], frame);

  pending->SetSendStatus(n5::NDIS_STATUS_FAILURE);
  n5::NdisSend(&status, probe.binding, Packet(frame));
  k::KeFlushQueuedDpcs();
  std::lock_guard lock(probe.mutex);
  ASSERT_EQ(probe.sendCompletions.size(), 2u);
  EXPECT_EQ(probe.sendCompletions[1], n5::NDIS_STATUS_FAILURE);
}

TEST_F(Ndis5Host, SendAtOnceAndAfterCloseAndPoolLimits) {
  auto path = AddPath("sim-tx");
  StartBinding();
  auto frame = Frame(64, 5);
  n5::NDIS_PACKET* p = Packet(frame);
  n5::NDIS_STATUS status;
  n5::NdisSend(&status, probe.binding, p);
  EXPECT_EQ(status, 0) << "the simulated path completes inside the send";
  SendComplete(nullptr, p, status);

  // Four descriptors in the probe's pool: the fifth allocation fails.
  std::vector<n5::NDIS_PACKET*> taken(4);
  for (auto& t : taken) n5::NdisAllocatePacket(&status, &t, probe.sendPool);
  n5::NDIS_PACKET* fifth = nullptr;
  n5::NdisAllocatePacket(&status, &fifth, probe.sendPool);
  EXPECT_EQ(status, n5::NDIS_STATUS_RESOURCES);
  EXPECT_EQ(fifth, nullptr);
  for (auto* t : taken) n5::NdisFreePacket(t);

  n5::NDIS_HANDLE binding = probe.binding;
  n5::NdisIMDeInitializeDeviceInstance(probe.miniport);  // closes the binding
  n5::NDIS_PACKET* late = Packet(frame);
  n5::NdisSend(&status, binding, late);
  EXPECT_EQ(status, n5::NDIS_STATUS_CLOSING);
  SendComplete(nullptr, late, status);
}

TEST_F(Ndis5Host, RequestsGoToThePathAndCompleteWithTheirCounts) {
  n5::LowerAdapterOptions options;
  options.pendRequests = true;
  auto path = AddPath("sim-oid", options);
  StartBinding();
  uint8_t mac[6] = {};
  n5::NDIS_REQUEST r;
  r.DATA.Oid = n5::OID_802_3_CURRENT_ADDRESS;
  r.DATA.InformationBuffer = mac;
  r.DATA.InformationBufferLength = 6;
  n5::NDIS_STATUS status;
  n5::NdisRequest(&status, probe.binding, &r);
  EXPECT_EQ(status, n5::NDIS_STATUS_PENDING);
  k::KeFlushQueuedDpcs();
  EXPECT_EQ(r.DATA.BytesWritten, 6u);
  EXPECT_EQ(mac[0], 0x02);

  n5::NDIS_PNP_CAPABILITIES caps{};
  n5::NDIS_REQUEST short_;
  short_.DATA.Oid = n5::OID_PNP_CAPABILITIES;
  short_.DATA.InformationBuffer = &caps;
  short_.DATA.InformationBufferLength = 8;
  n5::NdisRequest(&status, probe.binding, &short_);
  k::KeFlushQueuedDpcs();
  EXPECT_EQ(short_.DATA.BytesNeeded, 16u);
  std::lock_guard lock(probe.mutex);
  ASSERT_EQ(probe.requestCompletions.size(), 2u);
  EXPECT_EQ(probe.requestCompletions[0], 0);
  EXPECT_EQ(probe.requestCompletions[1], n5::NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(Ndis5Host, ProtocolsAboveSeeTheVirtualMiniport) {
  auto path = AddPath("sim-up");
  StartBinding();
  const std::u16string instance = probe.upperBindings;
  uint32_t speed = 0, written = 0, needed = 0;
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_GEN_LINK_SPEED, &speed, 4, &written, &needed), 0);
  EXPECT_EQ(speed, 10000000u);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(n5::QueryMiniport(instance, n5::OID_GEN_LINK_SPEED, &speed, 2, &written, &needed),
            n5::NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(n5::QueryMiniport(u"\\DEVICE\\{none}", n5::OID_GEN_LINK_SPEED, &speed, 4, &written, &needed),
            n5::NDIS_STATUS_ADAPTER_NOT_FOUND);
  const auto frame = Frame(70, 11);
  EXPECT_EQ(n5::SendThroughMiniport(instance, frame.data(), frame.size()), 0);

  path->SetConnected(false);
  std::lock_guard lock(probe.mutex);
  ASSERT_EQ(probe.statuses.size(), 1u);
  EXPECT_EQ(probe.statuses[0], n5::NDIS_STATUS_MEDIA_DISCONNECT);
}

}  // namespace
