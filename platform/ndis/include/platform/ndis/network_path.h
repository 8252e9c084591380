// The network paths below the network drivers ("miniports"): one per Linux Ethernet interface over
// a packet socket, or simulated in-process for tests. A path hands received frames up in chains to
// the one client bound to it, sends complete Ethernet frames down, and answers a few OID queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ndis {

// Status values of the network driver interfaces (the kernel's NTSTATUS numbering).
using NDIS_STATUS = int32_t;
inline constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0;
inline constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x103;
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
inline constexpr NDIS_STATUS NDIS_STATUS_FAILURE = static_cast<NDIS_STATUS>(0xC0000001u);
inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = static_cast<NDIS_STATUS>(0xC000009Au);
inline constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BBu);
inline constexpr NDIS_STATUS NDIS_STATUS_REQUEST_ABORTED = static_cast<NDIS_STATUS>(0xC0010005u);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014u);
inline constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016u);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = static_cast<NDIS_STATUS>(0xC0010017u);
inline constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC001001Eu);
inline constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECTED = static_cast<NDIS_STATUS>(0xC001001Fu);
inline constexpr NDIS_STATUS NDIS_STATUS_INVALID_PARAMETER = static_cast<NDIS_STATUS>(0xC000000Du);

// Media types.
enum NDIS_MEDIUM : uint32_t {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
  NdisMediumLocalTalk = 4,
  NdisMediumDix = 5,
  NdisMediumArcnetRaw = 6,
  NdisMediumArcnet878_2 = 7,
  NdisMediumAtm = 8,
  NdisMediumWirelessWan = 9,
  NdisMediumIrda = 10,
  NdisMediumBpc = 11,
  NdisMediumCoWan = 12,
  NdisMedium1394 = 13,
  NdisMediumInfiniBand = 14,
  NdisMediumTunnel = 15,
  NdisMediumNative802_11 = 16,
  NdisMediumLoopback = 17,
};

// Object identifiers the paths answer.
using NDIS_OID = uint32_t;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_LIST = 0x00010101;
inline constexpr NDIS_OID OID_GEN_MEDIA_SUPPORTED = 0x00010103;
inline constexpr NDIS_OID OID_GEN_MEDIA_IN_USE = 0x00010104;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_LOOKAHEAD = 0x00010105;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
inline constexpr NDIS_OID OID_GEN_LINK_SPEED = 0x00010107;
inline constexpr NDIS_OID OID_GEN_CURRENT_LOOKAHEAD = 0x0001010F;
inline constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
inline constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
inline constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
inline constexpr NDIS_OID OID_GEN_SUPPORTED_GUIDS = 0x00010117;
inline constexpr NDIS_OID OID_GEN_RECEIVE_SCALE_CAPABILITIES = 0x00010203;
inline constexpr NDIS_OID OID_GEN_RECEIVE_SCALE_PARAMETERS = 0x00010204;
inline constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
inline constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
inline constexpr NDIS_OID OID_PNP_CAPABILITIES = 0xFD010100;
inline constexpr NDIS_OID OID_PNP_SET_POWER = 0xFD010101;
inline constexpr NDIS_OID OID_PNP_QUERY_POWER = 0xFD010102;

// Media connect states (OID_GEN_MEDIA_CONNECT_STATUS).
inline constexpr uint32_t NdisMediaStateConnected = 0;
inline constexpr uint32_t NdisMediaStateDisconnected = 1;

// Receive-scaling blocks as the OIDs return them: an object header (type, revision, size) first.
inline constexpr uint8_t NDIS_OBJECT_TYPE_RSS_CAPABILITIES = 0x88;
inline constexpr uint8_t NDIS_OBJECT_TYPE_RSS_PARAMETERS = 0x89;
inline constexpr uint16_t NDIS_SIZEOF_RECEIVE_SCALE_CAPABILITIES = 16;
inline constexpr uint16_t NDIS_SIZEOF_RECEIVE_SCALE_PARAMETERS = 28;
inline constexpr uint32_t NDIS_RSS_CAPS_CLASSIFICATION_AT_ISR = 0x01000000;
inline constexpr uint32_t NDIS_RSS_CAPS_CLASSIFICATION_AT_DPC = 0x02000000;
inline constexpr uint32_t NDIS_RSS_CAPS_HASH_TYPE_TCP_IPV4 = 0x00000100;
inline constexpr uint32_t NdisHashFunctionToeplitz = 0x00000001;
inline constexpr uint32_t NDIS_HASH_IPV4 = 0x00000100;
inline constexpr uint32_t NDIS_HASH_TCP_IPV4 = 0x00000200;

// The receive-scaling set-up of a card: what the capability and parameter OIDs report.
struct ReceiveScaling {
  uint32_t receiveQueues = 0;             // 0: the card has no receive scaling
  uint32_t interruptMessages = 0;
  uint32_t capabilityFlags = 0;
  uint32_t hashInformation = 0;           // hash function | hash types
  uint16_t baseCpuNumber = 0;
  std::vector<uint8_t> indirectionTable;  // processor number per hash bucket
  std::vector<uint8_t> hashSecretKey;
};
// The two blocks in their wire form; empty when the card has no receive scaling.
std::vector<uint8_t> EncodeReceiveScaleCapabilities(const ReceiveScaling& rss);
std::vector<uint8_t> EncodeReceiveScaleParameters(const ReceiveScaling& rss);

// ---- Frames ----
// Receive flags of one indication.
inline constexpr uint32_t kPathReceiveResources = 0x1;      // frames must be released before the call returns
inline constexpr uint32_t kPathReceiveDispatchLevel = 0x2;  // the caller runs at DISPATCH_LEVEL
inline constexpr uint32_t kPathReceiveLookaheadOnly = 0x4;  // offered as header and look-ahead, no whole packet

inline constexpr uint32_t kEthernetHeaderSize = 14;

// What the card found of a received frame's checksums: the receive bits of the checksum information
// that the driver interfaces carry per frame (TcpIpChecksumNetBufferListInfo, TcpIpChecksumPacketInfo).
// 0: not checked; whoever needs them checks them.
inline constexpr uint32_t kReceiveTcpChecksumFailed = 0x01;
inline constexpr uint32_t kReceiveUdpChecksumFailed = 0x02;
inline constexpr uint32_t kReceiveIpChecksumFailed = 0x04;
inline constexpr uint32_t kReceiveTcpChecksumSucceeded = 0x08;
inline constexpr uint32_t kReceiveUdpChecksumSucceeded = 0x10;
inline constexpr uint32_t kReceiveIpChecksumSucceeded = 0x20;

// One received frame, valid until its path gets it back through ReturnFrames (at the latest, with
// kPathReceiveResources, when the indication returns).
struct ReceivedFrame {
  const uint8_t* data = nullptr;  // the whole frame from the destination MAC on
  uint32_t length = 0;
  uintptr_t pathReserved = 0;     // the path's: which buffer holds it
  uint32_t checksumInfo = 0;      // kReceive...Checksum... bits
  const uint8_t* header() const { return data; }
  const uint8_t* lookahead() const { return data + kEthernetHeaderSize; }
  uint32_t lookaheadLength() const { return length > kEthernetHeaderSize ? length - kEthernetHeaderSize : 0; }
};

class NetworkPath;

// The protocol-like client bound to a path (the filter host, the intermediate-driver host).
class PathClient {
 public:
  virtual ~PathClient() = default;
  // Called on the path's receive thread (simulated: the injecting thread). Frames stay the path's;
  // each must be given back with NetworkPath::ReturnFrames.
  virtual void OnReceive(NetworkPath& path, ReceivedFrame* frames, size_t count, uint32_t flags) = 0;
  // Media connect state changed (true: connected). Called on any thread.
  virtual void OnLinkChange(NetworkPath& path, bool connected) { (void)path, (void)connected; }
};

// Called once when the frame has left (or failed), on any thread; may run inside Send.
using SendCompletion = std::function<void(NDIS_STATUS status)>;

// One network path. Thread-safe.
class NetworkPath {
 public:
  virtual ~NetworkPath() = default;

  // "zgv-host", "sim0": the interface name; also the key of the binding settings.
  virtual std::string name() const = 0;
  // The miniport name: "\DEVICE\" and the interface name (on Linux an interface is known by its
  // name; the transport binds streams by it). The instance name is the interface name.
  std::string deviceName() const;
  std::string instanceName() const { return name(); }
  virtual uint32_t interfaceIndex() const = 0;
  virtual NDIS_MEDIUM medium() const = 0;
  virtual void mac(uint8_t out[6]) const = 0;
  virtual uint32_t mtu() const = 0;
  virtual uint64_t linkSpeedBitsPerSecond() const = 0;
  virtual bool connected() const = 0;

  // Only one client at a time: false when another is bound. Unbind waits until no call into the
  // client runs.
  virtual bool Bind(PathClient* client) = 0;
  virtual void Unbind(PathClient* client) = 0;

  // Sends one complete Ethernet frame (copied before the call returns); the completion follows.
  virtual void Send(const uint8_t* frame, size_t length, SendCompletion completion) = 0;
  // Gives received frames back to the path.
  virtual void ReturnFrames(const ReceivedFrame* frames, size_t count) = 0;
  // Frames the client did not keep reach the protocols above; on Linux the system's own stack has
  // them already, so this only releases them (the simulated path records them).
  virtual void IndicateToStack(const ReceivedFrame* frames, size_t count, uint32_t flags) {
    (void)frames, (void)count, (void)flags;
  }

  // OID queries and sets answered by the card: NDIS_STATUS_SUCCESS, NDIS_STATUS_BUFFER_TOO_SHORT
  // (needed set), NDIS_STATUS_NOT_SUPPORTED.
  virtual NDIS_STATUS QueryInformation(NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                       uint32_t* needed);
  virtual NDIS_STATUS SetInformation(NDIS_OID oid, const void* buffer, uint32_t length, uint32_t* read,
                                     uint32_t* needed);

 protected:
  virtual ReceiveScaling receiveScaling() const { return {}; }
  uint32_t currentLookahead_ = 128;
};

// ---- The set of paths of the process ----
// Where the paths come from: the Linux interfaces (packet sockets) and/or simulated ones.
inline constexpr uint32_t kPathSourceSystem = 0x1;
inline constexpr uint32_t kPathSourceSimulated = 0x2;
// Tests that must never touch the machine's interfaces call this before any client looks (default:
// both; the environment variable ZO_NDIS_PATHS=simulated does the same).
void SetPathSources(uint32_t sources);

// Told when a path arrives or leaves (leaving: before it is dropped). Called on the thread that
// added or removed it.
class PathWatcher {
 public:
  virtual ~PathWatcher() = default;
  virtual void OnPathArrival(const std::shared_ptr<NetworkPath>& path) = 0;
  virtual void OnPathRemoval(const std::shared_ptr<NetworkPath>& path) = 0;
};

// The paths in arrival order. The first call enumerates the Linux interfaces (when allowed): every
// Ethernet interface except loopback for which a packet socket can be opened.
std::vector<std::shared_ptr<NetworkPath>> Paths();
std::shared_ptr<NetworkPath> FindPath(const std::string& name);
// Registers a watcher; the paths present are reported to it at once. Unregister before it goes.
void AddPathWatcher(PathWatcher* watcher);
void RemovePathWatcher(PathWatcher* watcher);
// Adds or removes a path (simulated ones; the system paths come from enumeration).
void AddPath(const std::shared_ptr<NetworkPath>& path);
void RemovePath(const std::shared_ptr<NetworkPath>& path);
// Drops every path (tests, end of process).
void ResetPaths();

// The Linux interfaces a path is made for (Ethernet, not loopback), listed without opening a path
// or needing CAP_NET_RAW: what the network configuration shows as adapters.
struct EthernetInterface {
  std::string name;  // "zgv-host": the path's name
  uint32_t index = 0;
  uint8_t mac[6] = {};
  bool up = false;       // switched on (IFF_UP)
  bool running = false;  // carrier (IFF_RUNNING)
};
std::vector<EthernetInterface> ListEthernetInterfaces();

// Binding settings: whether a driver service ("streamtap6") binds to an interface. Read from the
// registry store: HKLM\SYSTEM\CurrentControlSet\Services\<service>\Bindings, a DWORD per interface
// name; 0 switches that interface off, anything else or no value leaves it on.
bool IsBindingEnabled(const std::string& service, const std::string& interfaceName);
// Writes that setting (installation and binding tools). 0 on success, else a registry error number.
long SetBindingEnabled(const std::string& service, const std::string& interfaceName, bool enabled);
// Hosts that bind drivers by these settings (the NDIS 5 host) hear here that a service's settings
// changed (ApplyBindingSettings of ndis.h tells them). A listener stays for the life of the process
// and is called on the applying thread.
using BindingSettingsListener = void (*)(const std::string& service);
void AddBindingSettingsListener(BindingSettingsListener listener);
void NotifyBindingSettingsChanged(const std::string& service);

}  // namespace platform::ndis
