// A network path over one Linux interface: a packet socket whose TPACKET_V3 receive ring is read on
// a thread of its own, frames handed up in short chains per ring block; complete frames sent through
// the same socket.
#include "packet_path.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "udp_segments.h"

namespace platform::ndis {
namespace {

// Ring geometry: 32 blocks of 1 MiB, more than a large image, so that a reader held up for a while loses
// nothing; a block goes up when full or at the latest 1 ms after its first frame.
constexpr uint32_t kBlockSize = 1u << 20;
constexpr uint32_t kBlockCount = 32;
constexpr uint32_t kFrameSize = 1u << 11;
constexpr uint32_t kBlockTimeoutMs = 1;
// Frames per chain handed up: their headers stay in the near caches between the walk and the client.
constexpr size_t kChainFrames = 64;
// How many packets ahead the walk over a block fetches headers: a chain's worth.
constexpr uint32_t kPrefetchDistance = kChainFrames;
// A sender's UDP segmentation offload: the frame holds a run of datagrams of gso_size bytes each.
constexpr uint8_t kGsoUdpL4 = 5;  // VIRTIO_NET_HDR_GSO_UDP_L4
constexpr uint8_t kGsoEcn = 0x80;

// The virtio header before each frame (the kernel's header of that name cannot be compiled as C++).
struct VirtioNetHeader {
  uint8_t flags;
  uint8_t gsoType;
  uint16_t headerLength;
  uint16_t gsoSize;
  uint16_t checksumStart;
  uint16_t checksumOffset;
};
static_assert(sizeof(VirtioNetHeader) == 10);

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool InterfaceRequest(int fd, unsigned long request, const std::string& name, ifreq& ifr) {
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return ::ioctl(fd, request, &ifr) == 0;
}

bool Ethtool(int fd, const std::string& name, void* command) {
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_data = static_cast<char*>(command);
  return ::ioctl(fd, SIOCETHTOOL, &ifr) == 0;
}

class PacketPath : public NetworkPath {
 public:
  PacketPath(std::string name, uint32_t index, int fd) : name_(std::move(name)), index_(index), fd_(fd) {}
  ~PacketPath() override { StopReceiving(); }

  std::string name() const override { return name_; }
  uint32_t interfaceIndex() const override { return index_; }
  NDIS_MEDIUM medium() const override { return NdisMedium802_3; }

  void mac(uint8_t out[6]) const override {
    ifreq ifr;
    std::memset(out, 0, 6);
    if (InterfaceRequest(fd_.get(), SIOCGIFHWADDR, name_, ifr)) std::memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
  }

  uint32_t mtu() const override {
    ifreq ifr;
    return InterfaceRequest(fd_.get(), SIOCGIFMTU, name_, ifr) ? static_cast<uint32_t>(ifr.ifr_mtu) : 1500;
  }

  uint64_t linkSpeedBitsPerSecond() const override {
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    if (!Ethtool(fd_.get(), name_, &cmd)) return 1000000000ull;
    const uint32_t mbps = ethtool_cmd_speed(&cmd);
    return (mbps == 0 || mbps == uint32_t(SPEED_UNKNOWN)) ? 1000000000ull : uint64_t(mbps) * 1000000ull;
  }

  bool connected() const override {
    ifreq ifr;
    if (!InterfaceRequest(fd_.get(), SIOCGIFFLAGS, name_, ifr)) return false;
    return (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING);
  }

  bool Bind(PathClient* client) override {
    std::lock_guard lock(bindMutex_);
    if (client_.load()) return false;
    if (!StartReceiving()) return false;
    client_.store(client);
    return true;
  }

  void Unbind(PathClient* client) override {
    std::lock_guard lock(bindMutex_);
    if (client_.load() != client) return;
    StopReceiving();  // joins the thread: no call into the client runs afterwards
    client_.store(nullptr);
  }

  void Send(const uint8_t* frame, size_t length, SendCompletion completion) override {
    // With the virtio header on, every frame sent goes behind one too (no offload asked for).
    VirtioNetHeader none{};
    iovec parts[2] = {{&none, sizeof none}, {const_cast<uint8_t*>(frame), length}};
    msghdr message{};
    const bool vnet = vnetHeader_.load();
    message.msg_iov = vnet ? parts : parts + 1;
    message.msg_iovlen = vnet ? 2 : 1;
    const size_t expected = length + (vnet ? sizeof none : 0);
    const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_DONTWAIT);
    if (completion) completion(n == static_cast<ssize_t>(expected) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
  }

  void ReturnFrames(const ReceivedFrame* frames, size_t count) override {
    // Frames of one block come back together: one release for each run of them.
    for (size_t i = 0; i < count;) {
      const auto block = frames[i].pathReserved;
      size_t end = i + 1;
      while (end < count && frames[end].pathReserved == block) ++end;
      ReleaseBlockReferences(static_cast<uint32_t>(block), static_cast<int>(end - i));
      i = end;
    }
  }

 protected:
  ReceiveScaling receiveScaling() const override {
    ReceiveScaling rss;
    ethtool_rxnfc rings{};
    rings.cmd = ETHTOOL_GRXRINGS;
    if (!Ethtool(fd_.get(), name_, &rings) || rings.data < 2) return rss;
    ethtool_rxfh head{};
    head.cmd = ETHTOOL_GRSSH;
    if (!Ethtool(fd_.get(), name_, &head) || head.indir_size == 0) return rss;
    std::vector<uint8_t> raw(sizeof(ethtool_rxfh) + head.indir_size * sizeof(uint32_t) + head.key_size);
    auto* full = reinterpret_cast<ethtool_rxfh*>(raw.data());
    *full = head;
    full->cmd = ETHTOOL_GRSSH;
    if (!Ethtool(fd_.get(), name_, full)) return rss;
    rss.receiveQueues = static_cast<uint32_t>(rings.data);
    rss.interruptMessages = rss.receiveQueues;
    rss.capabilityFlags = NDIS_RSS_CAPS_CLASSIFICATION_AT_DPC | NDIS_RSS_CAPS_HASH_TYPE_TCP_IPV4;
    rss.hashInformation = NdisHashFunctionToeplitz | NDIS_HASH_IPV4 | NDIS_HASH_TCP_IPV4;
    const auto* table = reinterpret_cast<const uint32_t*>(full->rss_config);
    for (uint32_t i = 0; i < head.indir_size; ++i) rss.indirectionTable.push_back(static_cast<uint8_t>(table[i]));
    const auto* key = reinterpret_cast<const uint8_t*>(table + head.indir_size);
    rss.hashSecretKey.assign(key, key + head.key_size);
    return rss;
  }

 private:
  bool StartReceiving() {
    // With a virtio header before each frame the ring tells the segment size of a super-frame that a
    // sender's segmentation offload left whole (veth passes them on so); a card below NDIS delivers
    // such a run as single frames, and so does this path.
    int vnet = 1;
    if (!vnetHeader_.load() && ::setsockopt(fd_.get(), SOL_PACKET, PACKET_VNET_HDR, &vnet, sizeof vnet) == 0)
      vnetHeader_.store(true);  // stays on for the socket's life: Send reads it on any thread
    int version = TPACKET_V3;
    if (::setsockopt(fd_.get(), SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return false;
#ifdef PACKET_IGNORE_OUTGOING
    int ignore = 1;
    ::setsockopt(fd_.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);  // older kernels: skipped below
#endif
    tpacket_req3 req{};
    req.tp_block_size = kBlockSize;
    req.tp_block_nr = kBlockCount;
    req.tp_frame_size = kFrameSize;
    req.tp_frame_nr = kBlockSize / kFrameSize * kBlockCount;
    req.tp_retire_blk_tov = kBlockTimeoutMs;
    if (::setsockopt(fd_.get(), SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) return false;
    void* ring = ::mmap(nullptr, size_t(kBlockSize) * kBlockCount, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED,
                        fd_.get(), 0);
    if (ring == MAP_FAILED)
      ring = ::mmap(nullptr, size_t(kBlockSize) * kBlockCount, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (ring == MAP_FAILED) return false;
    ring_ = static_cast<uint8_t*>(ring);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index_);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      UnmapRing();
      return false;
    }
    for (auto& r : blockReferences_) r.store(0);
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (stop_.get() < 0) {
      UnmapRing();
      return false;
    }
    thread_ = std::thread([this] { ReceiveLoop(); });
    return true;
  }

  void StopReceiving() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
    ReportDrops();
    // Stop delivery before the ring goes: bind to protocol 0 receives nothing.
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = 0;
    address.sll_ifindex = static_cast<int>(index_);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    UnmapRing();
    stop_.reset();
  }

  // Frames the kernel could not put into the ring (every block still held) are lost to every client.
  void ReportDrops() {
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof stats;
    if (::getsockopt(fd_.get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0 || stats.tp_drops == 0) return;
    char text[160];
    std::snprintf(text, sizeof text, "%s: the receive ring was full for %u of %u frames\n", name_.c_str(),
                  stats.tp_drops, stats.tp_packets);
    platform::OutputDebugText(text);
  }

  void UnmapRing() {
    if (!ring_) return;
    ::munmap(ring_, size_t(kBlockSize) * kBlockCount);
    ring_ = nullptr;
    tpacket_req3 none{};
    ::setsockopt(fd_.get(), SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
  }

  tpacket_block_desc* Block(uint32_t i) const {
    return reinterpret_cast<tpacket_block_desc*>(ring_ + size_t(i) * kBlockSize);
  }

  void ReleaseBlockReferences(uint32_t block, int count) {
    if (block >= kBlockCount || !ring_) return;
    if (blockReferences_[block].fetch_sub(count, std::memory_order_acq_rel) == count) {
      __atomic_store_n(&Block(block)->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    }
  }

  void ReceiveLoop() {
    pthread_setname_np(pthread_self(), "zo-ndis-rx");
    uint32_t current = 0;
    std::vector<ReceivedFrame> frames;
    bool down = false;
    for (;;) {
      tpacket_block_desc* block = Block(current);
      if (!(__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) ||
          blockReferences_[current].load(std::memory_order_acquire) != 0) {
        pollfd fds[2] = {{fd_.get(), POLLIN | POLLERR, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        // The socket error a link loss leaves (ENETDOWN) stays pending until it is taken: poll would
        // return at once for ever. The kernel resumes delivery into the ring when the link is back.
        if (fds[0].revents & POLLERR) {
          int error = 0;
          socklen_t length = sizeof error;
          ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
          if (error == ENETDOWN && !down) {
            down = true;
            if (PathClient* client = client_.load()) client->OnLinkChange(*this, false);
          }
        }
        if (down && connected()) {
          down = false;
          if (PathClient* client = client_.load()) client->OnLinkChange(*this, true);
        }
        continue;
      }
      HandBlockUp(current, block, frames);
      current = (current + 1) % kBlockCount;
    }
  }

  // The split super-frames of one ring block (receive thread); buffers keep their capacity from
  // one round of the ring to the next.
  struct SplitBuffers {
    std::vector<std::vector<uint8_t>> buffers;
    size_t used = 0;
    std::vector<uint8_t>& Next() {
      if (used == buffers.size()) buffers.emplace_back();
      std::vector<uint8_t>& b = buffers[used++];
      b.clear();
      return b;
    }
  };

  // A packet's ring header and link address (the first line), and its virtio, Ethernet and IP headers
  // (the second); the client's own prefetch of the whole frame brings the rest.
  static void PrefetchHeader(const uint8_t* packet) {
    __builtin_prefetch(packet);
    __builtin_prefetch(packet + 64);
  }

  // Frames the host's own stack takes: not those it sent, nor those to another host's MAC (a card in
  // promiscuous mode, or a bridge, hands those up too).
  static bool IsForThisHost(uint8_t packetType) {
    return packetType != PACKET_OUTGOING && packetType != PACKET_OTHERHOST;
  }

  // The kernel's verdict on a frame's transport checksum: checked by the card, or not computed yet
  // because the frame comes from this host's own stack (through veth, say), its bytes never on a
  // wire. The IPv4 header's checksum is the reader's to check.
  static uint32_t ChecksumInfo(uint32_t status) {
    if (!(status & (TP_STATUS_CSUMNOTREADY | TP_STATUS_CSUM_VALID))) return 0;
    return kReceiveTcpChecksumSucceeded | kReceiveUdpChecksumSucceeded;
  }

  // The segment size of a whole captured UDP super-frame, else 0.
  static uint16_t SegmentSize(const uint8_t* packet, const tpacket3_hdr* header) {
    if (header->tp_snaplen != header->tp_len || header->tp_mac < sizeof(VirtioNetHeader)) return 0;
    VirtioNetHeader vnet;
    std::memcpy(&vnet, packet + header->tp_mac - sizeof vnet, sizeof vnet);
    return (vnet.gsoType & ~kGsoEcn) == kGsoUdpL4 ? vnet.gsoSize : 0;
  }

  // A block goes up in chains of at most kChainFrames frames, each handed up as soon as the walk has
  // described it: the classifier then reads headers the walk has just fetched (still in the near
  // caches) instead of fetching every header of a whole block a second time. The walk asks for the
  // headers a whole chain ahead, and near a block's end for the first ones of the next block when
  // that is filled: they arrive while the client works through the chain before them.
  void HandBlockUp(uint32_t index, tpacket_block_desc* block, std::vector<ReceivedFrame>& frames) {
    const uint32_t count = block->hdr.bh1.num_pkts;
    // Each split super-frame gets a buffer of its own: a chain already handed up may still point into
    // the earlier ones, which must not move. The buffers live until the block is handed back.
    SplitBuffers& split = splitFrames_[index];
    split.used = 0;
    const bool vnet = vnetHeader_.load(std::memory_order_relaxed);
    if (frames.size() < kChainFrames) frames.resize(kChainFrames);
    // One reference for the walk; each chain adds one per frame before it goes up.
    blockReferences_[index].store(1, std::memory_order_release);
    const uint32_t first = block->hdr.bh1.offset_to_first_pkt;
    uint8_t* packet = reinterpret_cast<uint8_t*>(block) + first;
    // Frames of a stream come in one size: the header kPrefetchDistance places ahead lies that many
    // strides on, in this block or in the next.
    const uint32_t nextIndex = (index + 1) % kBlockCount;
    const tpacket_block_desc* nextBlock = Block(nextIndex);
    const uint8_t* nextFirst = reinterpret_cast<const uint8_t*>(nextBlock) + first;
    bool nextAsked = false, nextReady = false;
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
      auto* header = reinterpret_cast<tpacket3_hdr*>(packet);
      const uint32_t stride = header->tp_next_offset;
      if (i + kPrefetchDistance < count) {
        PrefetchHeader(packet + kPrefetchDistance * size_t(stride));
      } else {
        if (!nextAsked) {
          nextAsked = true;
          nextReady =
              (__atomic_load_n(&nextBlock->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
        }
        if (nextReady) PrefetchHeader(nextFirst + size_t(i + kPrefetchDistance - count) * stride);
      }
      auto* link = reinterpret_cast<sockaddr_ll*>(packet + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
      const uint32_t length = header->tp_snaplen;
      if (IsForThisHost(link->sll_pkttype) && length >= kEthernetHeaderSize) {
        const uint16_t segment = vnet ? SegmentSize(packet, header) : 0;
        const uint32_t checksums = ChecksumInfo(header->tp_status);
        if (segment == 0) {
          ReceivedFrame& f = frames[used++];
          f.data = packet + header->tp_mac;
          f.length = length;
          f.pathReserved = index;
          f.checksumInfo = checksums;
        } else {
          used = SplitInto(index, packet + header->tp_mac, length, segment, checksums, split, frames, used);
        }
        if (used >= kChainFrames) {
          HandChainUp(index, frames.data(), used);
          used = 0;
        }
      }
      packet += stride;
    }
    if (used != 0) HandChainUp(index, frames.data(), used);
    ReleaseBlockReferences(index, 1);
  }

  // A super-frame's datagrams as frames of their own after the first `used` (the whole frame when it
  // does not split). The frames in use after them.
  size_t SplitInto(uint32_t index, const uint8_t* data, uint32_t length, uint16_t segment, uint32_t checksums,
                   SplitBuffers& split, std::vector<ReceivedFrame>& frames, size_t used) {
    std::vector<uint8_t>& out = split.Next();
    pieces_.clear();
    ReceivedFrame f;
    f.pathReserved = index;
    f.checksumInfo = checksums;
    if (!SplitUdpSuperFrame(data, length, segment, out, pieces_)) {
      --split.used;
      f.data = data;
      f.length = length;
      frames[used++] = f;  // room: the caller hands a full chain up before the next frame
      return used;
    }
    if (frames.size() < used + pieces_.size()) frames.resize(used + pieces_.size());
    for (const FramePiece& piece : pieces_) {
      f.data = out.data() + piece.offset;
      f.length = piece.length;
      frames[used++] = f;
    }
    return used;
  }

  void HandChainUp(uint32_t index, ReceivedFrame* frames, size_t count) {
    blockReferences_[index].fetch_add(static_cast<int>(count), std::memory_order_relaxed);
    if (PathClient* client = client_.load()) {
      client->OnReceive(*this, frames, count, kPathReceiveDispatchLevel);
    } else {
      ReturnFrames(frames, count);
    }
  }

  const std::string name_;
  const uint32_t index_;
  Fd fd_;
  std::mutex bindMutex_;  // serialises Bind and Unbind
  std::atomic<PathClient*> client_{nullptr};
  uint8_t* ring_ = nullptr;
  std::atomic<int> blockReferences_[kBlockCount];
  std::atomic<bool> vnetHeader_{false};
  SplitBuffers splitFrames_[kBlockCount];  // per ring block (receive thread)
  std::vector<FramePiece> pieces_;         // the walk's scratch: a super-frame's pieces
  Fd stop_;
  std::thread thread_;
};

}  // namespace

std::vector<EthernetInterface> ListEthernetInterfaces() {
  std::vector<EthernetInterface> list;
  // Any socket answers the interface requests; listing needs no CAP_NET_RAW.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return list;
  struct if_nameindex* names = ::if_nameindex();
  for (struct if_nameindex* n = names; names && n->if_index != 0 && n->if_name; ++n) {
    ifreq ifr;
    if (!InterfaceRequest(fd, SIOCGIFHWADDR, n->if_name, ifr) || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) continue;
    EthernetInterface entry;
    entry.name = n->if_name;
    entry.index = n->if_index;
    std::memcpy(entry.mac, ifr.ifr_hwaddr.sa_data, 6);
    if (!InterfaceRequest(fd, SIOCGIFFLAGS, n->if_name, ifr) || (ifr.ifr_flags & IFF_LOOPBACK)) continue;
    entry.up = (ifr.ifr_flags & IFF_UP) != 0;
    entry.running = (ifr.ifr_flags & IFF_RUNNING) != 0;
    list.push_back(entry);
  }
  if (names) ::if_freenameindex(names);
  ::close(fd);
  return list;
}

std::vector<std::shared_ptr<NetworkPath>> EnumeratePacketPaths() {
  std::vector<std::shared_ptr<NetworkPath>> paths;
  struct if_nameindex* names = ::if_nameindex();
  if (!names) return paths;
  for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
    const std::string name = n->if_name;
    // Protocol 0: the socket receives nothing until the path is bound.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) break;  // no CAP_NET_RAW: no interface gets a path
    ifreq ifr;
    const bool ethernet = InterfaceRequest(fd, SIOCGIFHWADDR, name, ifr) && ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    const bool loopback = InterfaceRequest(fd, SIOCGIFFLAGS, name, ifr) && (ifr.ifr_flags & IFF_LOOPBACK);
    if (!ethernet || loopback) {
      ::close(fd);
      continue;
    }
    paths.push_back(std::make_shared<PacketPath>(name, n->if_index, fd));
  }
  ::if_freenameindex(names);
  return paths;
}

}  // namespace platform::ndis
