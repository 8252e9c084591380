// sim/gev: a GigE Vision camera over UDP. The device model (bootstrap and feature registers, the
// GenICam description generated from one feature table), the GVCP server with control privilege
// and heartbeat expiry, events on the message channel, FORCEIP, ACTION, and scripted faults.
// Runs in-process (tests, other simulators) and behind the gev-sim program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gev_link_address.h"

namespace sim::gev {

// Registers and features that a camera personality adds to the base model (flash, vendor registers,
// file access). Called under the camera's lock on its server thread; must not call into the camera.
class Extension {
 public:
  virtual ~Extension() = default;
  // Extra elements of the description, and the (category, feature) pairs to list in categories.
  virtual std::string DescriptionNodes() const { return {}; }
  virtual std::vector<std::pair<std::string, std::string>> CategoryFeatures() const { return {}; }
  // True when [address, address + length) belongs to the extension.
  virtual bool Claims(uint32_t address, size_t length) const = 0;
  // GVCP status codes (0 success).
  virtual uint16_t Read(uint32_t address, uint8_t* out, size_t length) = 0;
  virtual uint16_t Write(uint32_t address, const uint8_t* data, size_t length) = 0;
  // Sees every write to the camera first (its own and the camera's): a status other than 0 refuses it.
  virtual uint16_t Filter(uint32_t /*address*/, const uint8_t* /*data*/, size_t /*length*/) { return 0; }
  // A restart the last write asked for, taken once: after afterMs the camera drops its controller and
  // stays silent silentMs. silentMs 0: none.
  struct Restart {
    uint32_t afterMs = 0;
    uint32_t silentMs = 0;
  };
  virtual Restart TakeRestart() { return {}; }
};

struct CameraConfig {
  std::string address = "127.0.0.1";  // unicast address the camera answers on (port 3956)
  std::string netmask = "255.0.0.0";
  std::string gateway = "0.0.0.0";
  uint64_t mac = 0x02A3C5F00001ull;
  std::string vendor = "Corvel";
  std::string model = "GevSim";
  std::string version = "1.0.0";
  std::string serial = "GS000001";
  std::string userName;
  uint16_t versionMajor = 2;
  uint16_t versionMinor = 0;
  uint32_t heartbeatTimeoutMs = 3000;
  uint32_t switchoverKey = 0;       // CCP key that lets another application take over when enabled
  uint32_t actionDeviceKey = 0x1234;
  uint32_t actionGroupKey = 0x1;
  uint32_t actionGroupMask = 0xFFFFFFFF;
  uint32_t messageChannels = 1;
  uint32_t pendingTimeoutMs = 0;    // register 0x0958; 0 leaves PENDING_ACK unused by the device itself
  bool receiveBroadcasts = true;    // also listen on the subnet and limited broadcast addresses
  int netnsFd = -1;                 // create the sockets in this network namespace (-1: the caller's)
  bool extendedIds = false;         // GVSP with 64-bit block and 32-bit packet ids
  uint32_t packetSize = 1500;       // SCPS at start (IP packet size of a stream packet)
  // The largest SCPS the camera takes, for its stream and its test packets (the description's
  // maximum of GevSCPSPacketSize); 0: packetSize. zo-gev-sim takes jumbo packets (9000).
  uint32_t maxPacketSize = 0;
  bool answersTestPackets = true;   // false: SCPS bit 31 is taken but no test packet goes out
  uint32_t frameIntervalUs = 10000; // pause between the blocks of a running acquisition (0: none)
  // Paces the stream's datagrams (their UDP payload bytes) as a link of this many bytes per second
  // would carry them; 0: as fast as the socket takes them.
  uint64_t streamBytesPerSecond = 0;
  // Sends runs of equal datagrams with one send each (UDP_SEGMENT) where the system takes them; a
  // link that does not cut them up on its way hands them to the receiver as one run.
  bool streamSegmentOffload = false;
  std::string manufacturerInfo = "Simulated by sim/gev";  // bootstrap 0x00A8; "FW=..." follows a flashed image
  uint32_t rebootDownMs = 3000;       // silence after DeviceReset before the camera answers again
  uint32_t defectivePixelCapacity = 1024;
  // Served in place of the generated description when not empty (at most kFeatureBase -
  // kDescriptionAddress bytes); its extra registers live from kTestRegisters on, plain writable memory.
  std::string description;
  // The chunk, multi-part, uptime and self-test features in the generated description (gev_chunks.cpp).
  bool chunkFeatures = true;
  std::shared_ptr<Extension> extension;  // a personality's registers and features (none: the base model)
  std::string personality;          // "" the plain camera, "torvik" (gev_torvik.cpp)
  // Called on the camera's thread when FORCEIP gives it an address, before the camera takes it and
  // answers (address and netmask in host order): a lab whose device side answers ARP only for the
  // addresses its link holds puts this one on the link, so that it is answered as a camera does.
  std::function<void(uint32_t address, uint32_t netmask)> onAddressTaken;
};

// A register that settings and user sets hold, with its word at power-up.
struct Setting {
  std::string name;
  uint32_t address;
  uint32_t factory;
};

class DeviceExtras;

// One scripted fault of the stream, applied to the first sending of one packet (resends are clean,
// but for kLose).
struct StreamFault {
  // kReorder: the packet goes out after the next one; kLose: it never goes out, resends included
  // (the frame stays incomplete); kPause: the sender stops for pauseMs after it (a camera or host
  // held up in the middle of a block).
  enum Kind { kDrop, kDuplicate, kReorder, kLose, kPause };
  Kind kind;
  uint64_t blockId;
  uint32_t packetId;
  uint32_t pauseMs = 0;
};

// One scripted fault, consumed by the next acknowledges the camera sends (in this order of checks).
struct AckFault {
  // kWrongAnswer: the acknowledge carries the answer code of another command.
  enum Kind { kLose, kLate, kDuplicate, kStaleFirst, kPendingFirst, kWrongAnswer };
  Kind kind;
  uint32_t delayMs = 0;       // kLate, kPendingFirst: the real acknowledge follows after this delay
  uint16_t pendingMs = 0;     // kPendingFirst: the time to completion announced
  uint16_t onlyCommand = 0;   // 0: any command
};

class Camera {
 public:
  static constexpr uint32_t kDescriptionAddress = 0x10000;
  static constexpr uint32_t kFeatureBase = 0x20000;
  static constexpr uint32_t kMemorySize = 0x30000;
  // Registers of a description a test serves (CameraConfig::description): plain writable memory.
  static constexpr uint32_t kTestRegisters = kFeatureBase + 0x1000;
  // Acquisition registers (with the features of Features()).
  static constexpr uint32_t kPixelFormat = kFeatureBase + 0x18;
  static constexpr uint32_t kPayloadSize = kFeatureBase + 0x1C;
  static constexpr uint32_t kAcquisitionMode = kFeatureBase + 0x20;
  static constexpr uint32_t kSingleFrame = 1;  // AcquisitionMode value: one block per AcquisitionStart
  static constexpr uint32_t kAcquisitionStart = kFeatureBase + 0x24;
  static constexpr uint32_t kAcquisitionStop = kFeatureBase + 0x28;
  static constexpr uint32_t kTLParamsLocked = kFeatureBase + 0x2C;
  // PFNC codes the camera offers in "PixelFormat".
  static constexpr uint32_t kMono8 = 0x01080001;
  static constexpr uint32_t kRGB8 = 0x02180014;
  static constexpr uint32_t kBayerRG8 = 0x01080009;
  static uint32_t BytesPerPixel(uint32_t pixelFormat) { return pixelFormat == kRGB8 ? 3 : 1; }
  // Chunk data and multi-part blocks (gev_chunks.cpp). With ChunkModeActive a block is an image with
  // extended chunks: the image chunk, then the info chunk (ChunkWidth ... ChunkFrameID, big-endian). With
  // GevSCCFGMultiPartEnable (and extended ids) a block has a 2D part and a Coord3D_C16 part of the same size.
  static constexpr uint32_t kChunkModeActive = kFeatureBase + 0x800;
  static constexpr uint32_t kChunkSelector = kFeatureBase + 0x804;
  static constexpr uint32_t kChunkEnable = kFeatureBase + 0x808;
  static constexpr uint32_t kMultiPartEnable = kFeatureBase + 0x80C;
  static constexpr uint32_t kImageChunkId = 1;
  static constexpr uint32_t kInfoChunkId = 0x1001;
  static constexpr uint32_t kInfoChunkSize = 32;
  static constexpr uint32_t kCoord3D_C16 = 0x011000B8;
  // "DeviceUptime" (RO, polled every 50 ms by its description) and "DeviceSelfTest", a command that
  // reads back as running for the next kSelfTestReads reads.
  static constexpr uint32_t kDeviceUptime = kFeatureBase + 0x810;
  static constexpr uint32_t kDeviceSelfTest = kFeatureBase + 0x814;
  static constexpr uint32_t kSelfTestReadsLeft = kFeatureBase + 0x818;
  static constexpr uint32_t kSelfTestReads = 3;

  explicit Camera(CameraConfig config);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Opens the sockets and starts the server thread; false with a text when a socket fails.
  bool Start(std::string* error = nullptr);
  void Stop();

  // Device model (big-endian memory, as on the wire). Thread-safe.
  uint32_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint32_t value);
  std::vector<uint8_t> Memory(uint32_t address, size_t length) const;
  const std::string& Description() const { return m_description; }
  std::string Address() const;
  uint64_t Mac() const { return m_config.mac; }
  // The controlling application (host-order address, port), 0 when none.
  uint32_t ControllerAddress() const;

  // Scripted faults.
  void AddAckFault(const AckFault& fault, int count = 1);
  // The fault only for reads (READREG, READMEM) whose (first) address is `address`.
  void AddReadAckFault(const AckFault& fault, uint32_t address, int count = 1);
  void SetSilent(bool silent);  // answers nothing at all while set
  void ClearFaults();

  // Events to the message channel (MCDA:MCP). The item is 16 bytes: reserved, id, channel, block, timestamp.
  bool SendEvent(uint16_t eventId, uint64_t timestamp = 0);
  bool SendEventData(uint16_t eventId, const std::vector<uint8_t>& data);
  bool SendRawMessage(const std::vector<uint8_t>& datagram);

  // True between AcquisitionStart and AcquisitionStop: a block goes out every frameIntervalUs, block
  // ids counting up from 1 (or from where SetNextBlockId put them). In SingleFrame mode the
  // acquisition ends by itself after one block.
  bool IsAcquiring() const { return m_acquiring.load(); }
  uint64_t BlocksSent() const { return m_blocksSent.load(); }
  void SetNextBlockId(uint64_t blockId) { m_nextBlockId.store(blockId); }
  // Stream channel 0: sends one block (leader with the current PixelFormat, payload, trailer) to SCDA:SCP from the
  // camera's stream socket (its port in SCSP); false when no destination is set. The pixels are
  // predictable: PixelValue(block id, byte index).
  bool SendFrame(uint64_t blockId);
  static uint8_t PixelValue(uint64_t blockId, size_t index) {
    return static_cast<uint8_t>(blockId * 31 + index);
  }
  void AddStreamFault(const StreamFault& fault);
  // Drops this fraction of first sendings of payload packets (deterministic for a seed).
  void SetStreamLoss(double fraction, uint32_t seed = 1);
  // A lossy link at the camera's side: drops this fraction of every stream packet sent (leader, payload
  // and trailer, first sendings and resends alike). Whether a sending is lost depends only on the seed,
  // the block, the packet and how often the camera has sent that packet of that block, so receivers
  // run one after the other against the same blocks meet the same drops. 0 turns it off.
  void SetLinkLoss(double fraction, uint32_t seed = 1);
  // Sendings the link loss dropped (first sendings and resends).
  uint32_t LinkDroppedPackets() const { return m_linkDropped.load(); }
  // Reorders this fraction of first sendings (resends go straight) as a network path does: such a
  // packet arrives after 1 to depth later ones, which may be packets of the next blocks.
  void SetStreamReordering(double fraction, uint32_t depth, uint32_t seed = 1);
  // Sends these bytes as they are from the stream socket to SCDA:SCP (malformed-packet tests).
  bool SendRawStream(const std::vector<uint8_t>& datagram);
  // Sends these datagrams with one send as a run of segments (UDP_SEGMENT), as a network card that
  // coalesces hands them on: all of the first one's size, the last one perhaps shorter.
  bool SendRawStreamRun(const std::vector<std::vector<uint8_t>>& datagrams);
  // The datagrams of one block as SendFrame builds them (leader, payload packets, trailer).
  std::vector<std::vector<uint8_t>> BlockPackets(uint64_t blockId) const;
  uint32_t ResentPackets() const { return m_resent.load(); }
  // The camera's own record of its stream, as a capture at its port shows it (kept while RecordStream
  // is on): each stream packet with the time it went out (first sendings and resends; test packets
  // not), and each PACKETRESEND with the time it reached the camera's socket and the range it asked
  // for, within the block.
  struct StreamEvent {
    enum Kind : uint8_t { kSent, kResent, kRequest };
    Kind kind;
    // A packet went out between `time` and `until`, the call that handed it to the system (a batch of
    // packets shares one; a sender held up inside it makes it long). A request: both its arrival.
    std::chrono::steady_clock::time_point time;
    std::chrono::steady_clock::time_point until;
    uint64_t blockId;
    uint32_t first;
    uint32_t last;  // first, but for a request
  };
  void RecordStream(bool on);
  // The events from the `from`th on, in the order they were recorded.
  std::vector<StreamEvent> StreamRecord(size_t from = 0) const;
  // First sendings of stream packets that the scripted faults, the loss fraction and the link loss dropped.
  uint32_t DroppedPackets() const { return m_dropped.load(); }
  // The largest stream packet handed to the wire so far, in IP packet bytes (datagram + 28).
  uint32_t LargestStreamPacketSent() const { return m_largestDatagram.load() + 28; }

  // Every register write the camera accepted, in order, for tests.
  struct WriteRecord {
    uint32_t address;
    uint32_t value;
  };
  std::vector<WriteRecord> WriteLog() const;
  void ClearWriteLog();
  // Torvik personality: an edge on input line (a trigger when the FrameStart trigger uses that
  // line) and the level that LineStatus reads.
  void FireLineTrigger(int line);
  void SetLineInput(int line, bool high);
  // The next write to address is refused (GEV_STATUS_INVALID_PARAMETER) once.
  void RefuseNextWrite(uint32_t address);

  // Counters for tests.
  uint32_t CommandCount(uint16_t command) const;
  uint32_t ActionCount() const { return m_actions.load(); }
  uint32_t EventAcks() const { return m_eventAcks.load(); }
  uint32_t HeartbeatExpiries() const { return m_expiries.load(); }
  uint32_t Restarts() const { return m_restarts.load(); }

  // File access, firmware area, reset, defective pixels and factory registers (gev_file_access.h).
  DeviceExtras& Extras() { return *m_extras; }
  // Goes silent for downMs as after DeviceReset; then answers again with its features reset.
  void Reboot(uint32_t downMs);
  bool IsRebooting() const;

  // Handles one datagram as if it arrived (no sockets): the replies go to send. Used by the
  // server thread and the fuzz target.
  struct Reply {
    std::vector<uint8_t> bytes;
    uint32_t address;
    uint16_t port;
    uint32_t delayMs;
  };
  // `arrival`: when the datagram reached the socket (default: now).
  void Process(const uint8_t* data, size_t length, uint32_t sender, uint16_t senderPort, std::vector<Reply>& replies,
               std::chrono::steady_clock::time_point arrival = {});

 private:
  struct Sockets;
  void BuildModel();
  void Serve();
  void CheckHeartbeat();
  void Queue(std::vector<Reply>&& replies);
  void FlushDue();
  uint16_t HandleCommand(uint16_t command, const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                         std::vector<uint8_t>& answer);
  void AnswerDiscovery(std::vector<uint8_t>& answer) const;
  uint16_t HandleForceIP(const uint8_t* payload, size_t length);
  uint16_t HandleReadReg(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                         std::vector<uint8_t>& answer);
  uint16_t HandleWriteReg(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                          std::vector<uint8_t>& answer);
  uint16_t WriteRegister(uint32_t address, uint32_t value, uint32_t sender, uint16_t senderPort);
  uint16_t HandleReadMem(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                         std::vector<uint8_t>& answer);
  uint16_t HandleWriteMem(const uint8_t* payload, size_t length, uint32_t sender, uint16_t senderPort,
                          std::vector<uint8_t>& answer);
  uint16_t HandleAction(const uint8_t* payload, size_t length);
  uint16_t ReadAccess(uint32_t address, size_t length, uint32_t sender, uint16_t port) const;
  uint16_t WriteAccess(uint32_t address, size_t length, uint32_t sender, uint16_t port) const;
  uint16_t WriteCCP(uint32_t value, uint32_t sender, uint16_t port);
  void AfterWrite(uint32_t address);
  void EndSingleFrameAcquisition(uint64_t startsBefore);
  void AfterChunkFeatureWrite(uint32_t address);  // gev_chunks.cpp: the self-test command
  void AfterRead(uint32_t address);
  uint16_t ApplyForceIP(uint32_t address, uint32_t netmask, uint32_t gateway);  // a GVCP status
  bool MoveSockets(uint32_t address, uint32_t netmask);
  void Log(const std::string& text) const;  // to stderr, with the camera's serial
  void ShapeAck(uint16_t command, std::optional<uint32_t> address, uint16_t requestId,
                std::vector<uint8_t>&& ack, uint32_t to, uint16_t port, std::vector<Reply>& replies);
  bool SendMessage(std::vector<uint8_t> datagram);
  void QueueResend(const uint8_t* payload, size_t length, uint8_t flags);
  void FlushResends();
  uint16_t WriteSCPS(uint32_t value);
  std::vector<std::vector<uint8_t>> BuildBlock(uint64_t blockId) const;
  std::vector<std::vector<uint8_t>> BuildChunkBlock(uint64_t blockId) const;
  std::vector<std::vector<uint8_t>> BuildMultiPartBlock(uint64_t blockId) const;
  uint32_t PayloadBytes() const;  // PayloadSize for the current format, chunk and multi-part switches
  uint32_t Get(uint32_t address) const;
  void Put(uint32_t address, uint32_t value);
  // The Torvik personality (gev_torvik.cpp).
  void InitTorvik();
  uint16_t TorvikWriteStatus(uint32_t address, uint32_t value);
  void TorvikAfterWrite(uint32_t address);
  bool TorvikFrameDue();
  bool m_torvik = false;
  uint32_t m_torvikTriggers = 0;        // guarded by m_lock
  std::chrono::steady_clock::time_point m_torvikNextFrame{};  // guarded by m_lock: the free run's next frame
  // guarded by m_lock: the start of the frame the free run let go, on the camera's own schedule; its
  // block takes it as its time stamp.
  mutable std::optional<std::chrono::steady_clock::time_point> m_torvikFrameStart;
  std::vector<uint32_t> m_torvikRefused;  // guarded by m_lock
  std::vector<WriteRecord> m_writeLog;  // guarded by m_lock

  friend class DeviceExtras;
  void BeginReboot(uint32_t downMs);  // under m_lock
  void CheckReboot();
  void WriteVersionTexts();  // under m_lock: the manufacturer information and the device version
  uint32_t ReadValue(uint32_t address) const;
  bool WriteValue(uint32_t address, const uint8_t* data, size_t length);

  CameraConfig m_config;
  std::vector<Setting> m_settings;  // what settings and user sets hold: the personality's, fixed at start
  std::unique_ptr<DeviceExtras> m_extras;
  bool m_rebooting = false;
  std::chrono::steady_clock::time_point m_backAt;
  std::string m_description;
  mutable std::mutex m_lock;  // guards the memory, the controller, faults, the outbox and counters
  std::vector<uint8_t> m_memory;
  uint32_t m_controller = 0;
  uint16_t m_controllerPort = 0;
  std::chrono::steady_clock::time_point m_lastControl;
  // The clock of the time stamps (1 GHz ticks, as the tick frequency registers say) starts here.
  const std::chrono::steady_clock::time_point m_clockStart = std::chrono::steady_clock::now();
  // The last power-up (the start, or the end of a reboot): "DeviceUptime" counts from here. Guarded by m_lock.
  std::chrono::steady_clock::time_point m_poweredUp = m_clockStart;
  // The time stamp of each recent block id, taken when the block is first planned (sent or built), so
  // that BlockPackets and the sending agree; guarded by m_lock.
  mutable std::map<uint64_t, uint64_t> m_blockStamps;
  uint64_t StampOf(uint64_t blockId) const;
  struct ScriptedFault {
    AckFault fault;
    std::optional<uint32_t> onlyAddress;
  };
  std::deque<ScriptedFault> m_faults;
  bool m_silent = false;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    Reply reply;
  };
  std::vector<Pending> m_outbox;
  std::map<uint16_t, uint32_t> m_commandCounts;
  uint16_t m_eventRequestId = 1;
  std::atomic<uint32_t> m_actions{0};
  std::atomic<uint32_t> m_eventAcks{0};
  std::atomic<uint32_t> m_expiries{0};
  std::chrono::steady_clock::time_point m_silentFrom{};  // a restart of the extension's asking
  std::chrono::steady_clock::time_point m_silentUntil{};
  std::atomic<uint32_t> m_restarts{0};
  bool RestartSilence();
  uint16_t ExtensionRead(uint32_t address, uint8_t* out, size_t length, uint32_t sender, uint16_t port);
  uint16_t ExtensionWrite(uint32_t address, const uint8_t* data, size_t length, uint32_t sender, uint16_t port);

  uint8_t m_commandFlags = 0;
  struct SentBlock;  // gev_camera.cpp
  std::shared_ptr<const SentBlock> PlanBlock(uint64_t blockId) const;  // under m_lock
  void SendInOrder(const SentBlock& block, const std::vector<uint32_t>& order, uint32_t destination, uint16_t port);
  void Pace(size_t bytes);
  std::deque<std::shared_ptr<const SentBlock>> m_history;  // the last blocks, for PACKETRESEND
  std::mutex m_sendLock;  // one block goes out at a time; guards m_paceDue
  std::chrono::steady_clock::time_point m_paceDue{};
  struct Resend {
    std::vector<uint8_t> packet;
    uint64_t blockId;
    uint32_t packetId;
  };
  std::vector<Resend> m_resendOut;
  std::vector<std::vector<uint8_t>> m_testOut;  // test packets, sent with the resends
  std::vector<StreamFault> m_streamFaults;
  std::deque<std::pair<uint64_t, uint32_t>> m_lostForever;  // block and packet ids of kLose
  double m_loss = 0;
  uint32_t m_lossState = 1;
  // The link loss: its fraction and seed, and how often each packet of the blocks in m_history was sent.
  bool LinkLoses(uint64_t blockId, uint32_t packetId);  // under m_lock; counts the sending
  double m_linkLoss = 0;
  uint32_t m_linkSeed = 1;
  std::map<uint64_t, std::vector<uint16_t>> m_sendings;
  std::atomic<uint32_t> m_linkDropped{0};
  // The reordering path: packets it holds back and how many later packets each still waits for.
  struct Outgoing {
    std::shared_ptr<const SentBlock> block;
    uint32_t packetId;
    uint32_t wait;
  };
  std::vector<Outgoing> Reorder(const std::shared_ptr<const SentBlock>& block, const std::vector<uint32_t>& order);
  double m_reorder = 0;
  uint32_t m_reorderDepth = 0;
  uint32_t m_reorderState = 1;
  std::vector<Outgoing> m_held;
  std::atomic<uint32_t> m_resent{0};
  // The stream record; m_recordLock guards the two below and is taken last.
  void Record(StreamEvent::Kind kind, std::chrono::steady_clock::time_point time,
              std::chrono::steady_clock::time_point until, uint64_t blockId, uint32_t first, uint32_t last);
  mutable std::mutex m_recordLock;
  bool m_recording = false;
  std::vector<StreamEvent> m_record;
  // When the command being handled reached the camera's socket (under m_lock, as m_commandFlags).
  std::chrono::steady_clock::time_point m_commandArrival{};
  std::atomic<uint32_t> m_dropped{0};
  std::atomic<uint32_t> m_largestDatagram{0};  // UDP payload bytes of the largest stream datagram sent

  std::unique_ptr<Sockets> m_sockets;
  LinkAddress m_linkAddress;  // an address the camera put on its link itself (guarded by m_lock, or after Stop)
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  void StreamLoop();
  std::thread m_streamThread;  // sends the blocks of a running acquisition
  std::atomic<bool> m_acquiring{false};
  std::atomic<uint64_t> m_nextBlockId{1};
  std::atomic<uint64_t> m_blocksSent{0};
  std::atomic<uint64_t> m_acquisitionStarts{0};  // written under m_lock
};

// The camera's GenICam description and the registers its features use, from one table.
struct Feature {
  const char* name;
  uint32_t address;
  const char* access;  // "RW" or "RO"
  int64_t minimum;
  int64_t maximum;
  uint32_t value;
  const char* tooltip;
  bool floating = false;  // a Float whose register holds a big-endian IEEE single
};
const std::vector<Feature>& Features();
// The word a feature's register holds at power-up.
uint32_t RegisterValue(const Feature& f);
// The plain camera's settings: its streamable features and PixelFormat.
std::vector<Setting> PlainSettings();
// A description node name (the schema's letters, digits and '_') made from any text, such as a model name.
std::string NodeName(const std::string& text);
// The stream channel's nodes: GevSCPSPacketSize and GevSCPSFireTestPacket; with addressing also
// GevSCPHostPort, GevSCPD and GevSCDA. The feature names, for the transport layer category.
std::string StreamChannelNodes(const CameraConfig& config, bool addressing);
std::vector<std::string> StreamChannelFeatureNames(bool addressing);
// False when the value lies outside the limits the description gives the camera's own feature at
// the address (an integer's minimum and maximum, PixelFormat's entries); true for any other.
bool WithinLimits(uint32_t address, uint32_t value);
// The largest stream packet size of the camera (the description's maximum of GevSCPSPacketSize).
uint32_t MaxPacketSize(const CameraConfig& config);
// True for the features that settings and user sets hold (streamable in the description).
bool IsSetting(const Feature& f);
std::string BuildDescription(const CameraConfig& config);
// The chunk and multi-part features of the description (gev_chunks.cpp): the Root entry of their category,
// their nodes, and the names of the extra features that sit in the standard categories.
std::string ChunkFeatureNames();
std::string ChunkFeatureNodes();
std::vector<std::string> ExtraFeatureNames();
// The <pInvalidator> lines of a feature's register: PayloadSize follows the registers that change it.
std::string InvalidatorsOf(const std::string& featureName);
// Lists the extension's features in their categories (new categories at the end).
void AddExtensionCategories(const Extension& extension,
                            std::vector<std::pair<std::string, std::vector<std::string>>>& categories);

}  // namespace sim::gev
