// Network, socket and string helpers.
#include <algorithm>
#include "net_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "frame.h"
#include "platform/module.h"
#include "support/string_utils.h"

namespace zo {

// ---------------------------------------------------------------------------------------------
struct CSocket::Impl {
  // -1 means there is no socket: creation failed, the kind was unknown, or Close ran. The other
  // methods test for it before they use the descriptor.
  int fd = -1;
  sockaddr_in local{};
  sockaddr_in remote{};
  bool connected = false;
  int kind = kUDP;

  // Overwrites fd without closing it, so an open descriptor has to be closed first, as Recreate
  // does. An unknown kind or a failed socket call leaves -1 and throws nothing.
  void create(int newKind) {
    kind = newKind;
    if (kind == kTCP)
      fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    else if (kind == kUDP)
      fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    else
      fd = -1;
    std::memset(&local, 0, sizeof(local));
    std::memset(&remote, 0, sizeof(remote));
    connected = false;
  }
};

CSocket::CSocket(int kind) : m_impl(std::make_unique<Impl>()) { m_impl->create(kind); }

CSocket::~CSocket() { Close(); }

int CSocket::Bind(uint16_t port, const std::string& address) {
  if (m_impl->fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // The value of ParseIPv4 goes into s_addr unconverted, so it has to be in network order;
  // ParseIPv4HostOrder is the variant used for comparisons and arithmetic.
  a.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : ParseIPv4(address);
  if (::bind(m_impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return errno;
  m_impl->local = a;
  // With port 0 the system picks the port, so the chosen number is read back for GetLocalPort.
  if (port == 0) {
    socklen_t length = sizeof(m_impl->local);
    ::getsockname(m_impl->fd, reinterpret_cast<sockaddr*>(&m_impl->local), &length);
  }
  return 0;
}

int CSocket::Connect(uint16_t port, const std::string& address) {
  if (m_impl->fd < 0) return -2;
  if (m_impl->connected) return -1;
  if (m_impl->kind == kTCP) {
    // Lingering on, 100 seconds: closing a TCP socket with unsent data may block that long while
    // the system tries to deliver it. A failure to set the option is ignored.
    linger value{1, 100};
    ::setsockopt(m_impl->fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ParseIPv4(address);
  if (::connect(m_impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return errno;
  m_impl->remote = a;
  m_impl->connected = true;
  // connect gives an unbound socket its local address and port; reading them back lets GetLocalIP
  // and GetLocalPort answer without an earlier Bind.
  socklen_t length = sizeof(m_impl->local);
  ::getsockname(m_impl->fd, reinterpret_cast<sockaddr*>(&m_impl->local), &length);
  return 0;
}

int CSocket::Close() {
  if (m_impl->fd < 0) return 0;
  const int result = ::close(m_impl->fd);
  // Forgotten even if close reported an error, so a second Close, or the destructor after it,
  // returns 0 and cannot hit a descriptor number that is in use again.
  m_impl->fd = -1;
  m_impl->connected = false;
  return result;
}

void CSocket::Recreate(int kind) {
  Close();
  m_impl->create(kind);
}

bool CSocket::IsConnected() const { return m_impl->fd >= 0 && m_impl->connected; }

// A socket that is bound but not connected reports 0 here, while GetLocalPort needs just an open
// socket, so a port picked in Bind can be read before connecting.
uint32_t CSocket::GetLocalIP() const { return IsConnected() ? ntohl(m_impl->local.sin_addr.s_addr) : 0; }

uint16_t CSocket::GetLocalPort() const { return m_impl->fd >= 0 ? ntohs(m_impl->local.sin_port) : 0; }

uint32_t CSocket::GetRemoteIP() const { return IsConnected() ? ntohl(m_impl->remote.sin_addr.s_addr) : 0; }

bool CSocket::Receive(void* buffer, size_t size, uint32_t timeoutMs, int* result) {
  int dummy = 0;
  int& r = result ? *result : dummy;
  r = 0;
  if (m_impl->fd < 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(m_impl->fd, &set);
  // 2500 ms becomes 2 s and 500000 us; 0 polls without waiting.
  timeval wait{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  const int ready = ::select(m_impl->fd + 1, &set, nullptr, nullptr, &wait);
  if (ready < 0) {
    r = errno;
    return false;
  }
  if (ready == 0) return false;
  const ssize_t n = ::recv(m_impl->fd, buffer, size, 0);
  if (n < 0) {
    r = errno;
    return false;
  }
  // A count of 0 together with true is possible: an empty datagram, or for TCP the peer's orderly
  // close.
  r = static_cast<int>(n);
  return true;
}

bool CSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t length, int* result) {
  int dummy = 0;
  int& r = result ? *result : dummy;
  r = 0;
  if (m_impl->fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  const ssize_t n = ::sendto(m_impl->fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  if (n < 0) {
    r = errno;
    return false;
  }
  r = static_cast<int>(n);
  return true;
}

bool CSocket::Send(const void* data, size_t length, int* result) {
  // The remote is kept in network order and SendTo takes host order, hence the conversions.
  // Connect fills it and create clears it.
  return SendTo(ntohl(m_impl->remote.sin_addr.s_addr), ntohs(m_impl->remote.sin_port), data, length, result);
}

// Reads the option back and compares exactly: a system that rounds or caps the request gives
// false. *value is overwritten with the figure read back in either case, so a caller who needs the
// request again must keep a copy.
bool CSocket::SetOptionVerified(int* value, int option) {
  if (m_impl->fd < 0 || !value) return false;
  const int requested = *value;
  ::setsockopt(m_impl->fd, SOL_SOCKET, option, &requested, sizeof(requested));
  int actual = 0;
  socklen_t length = sizeof(actual);
  ::getsockopt(m_impl->fd, SOL_SOCKET, option, &actual, &length);
  *value = actual;
  return actual == requested;
}

bool CSocket::SetReceiveBufferSize(int* value) { return SetOptionVerified(value, SO_RCVBUF); }

bool CSocket::HasReceiveBuffer() const {
  if (m_impl->fd < 0) return false;
  int value = 0;
  socklen_t length = sizeof(value);
  return ::getsockopt(m_impl->fd, SOL_SOCKET, SO_RCVBUF, &value, &length) == 0 && value != 0;
}

bool CSocket::SetReuseAddress(bool on) {
  if (m_impl->fd < 0) return false;
  const int value = on ? 1 : 0;
  return ::setsockopt(m_impl->fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == 0;
}

int CSocket::Shutdown(int how) { return m_impl->fd < 0 ? 0 : ::shutdown(m_impl->fd, how); }

int CSocket::SetMulticastMembership(uint32_t interfaceAddress, uint32_t groupAddress, int option) {
  if (m_impl->fd < 0) return -1;
  ip_mreq request{};
  request.imr_interface.s_addr = htonl(interfaceAddress);
  request.imr_multiaddr.s_addr = htonl(groupAddress);
  return ::setsockopt(m_impl->fd, IPPROTO_IP, option, &request, sizeof(request)) == 0 ? 0 : errno;
}

int CSocket::JoinMulticastGroup(uint32_t interfaceAddress, uint32_t groupAddress) {
  return SetMulticastMembership(interfaceAddress, groupAddress, IP_ADD_MEMBERSHIP);
}

int CSocket::LeaveMulticastGroup(uint32_t interfaceAddress, uint32_t groupAddress) {
  return SetMulticastMembership(interfaceAddress, groupAddress, IP_DROP_MEMBERSHIP);
}

int CSocket::GetLastSocketError() { return errno; }

int CSocket::Descriptor() const { return m_impl->fd; }

// ---------------------------------------------------------------------------------------------
const MACBlock MACBlockTable[3] = {{0x02A3C5, 1}, {0x02B7D9, 2}, {0x000000, 0}};

std::string MACAddressToString(uint32_t macHigh, uint32_t macLow) { return FormatMACAddress(macLow, macHigh); }

bool IsMulticastAddress(uint32_t hostOrderAddress) { return hostOrderAddress >= 0xE0000000u && hostOrderAddress <= 0xEFFFFFFFu; }

// Block 0 marks the closing entry and is skipped, so asking for 0 gives 0 like an unknown number.
// Block 1 gives 0x02A3C5 << 24 = 0x02A3C5000000, the prefix in the upper three of six bytes.
uint64_t GetMACBlockPrefix(uint32_t block) {
  for (const MACBlock& entry : MACBlockTable)
    if (entry.block != 0 && entry.block == block) return uint64_t(entry.prefix) << 24;
  return 0;
}

bool FindAdapterByIP(uint32_t hostOrderAddress, NetworkAdapterInfo& adapter) {
  std::vector<NetworkAdapterInfo> adapters;
  EnumerateNetworkAdapters(adapters);
  for (const NetworkAdapterInfo& candidate : adapters) {
    for (const std::string& text : candidate.addresses) {
      if (ParseIPv4HostOrder(text) == hostOrderAddress) {
        adapter = candidate;
        return true;
      }
    }
  }
  // On failure the caller's record is reset, yet each of the three lists gets one empty text, so
  // reading element 0 stays within bounds.
  adapter = NetworkAdapterInfo{};
  adapter.addresses.assign(1, std::string());
  adapter.netmasks.assign(1, std::string());
  adapter.gateways.assign(1, std::string());
  return false;
}

// ---------------------------------------------------------------------------------------------
namespace {

bool defaultProbe(const std::string& source, const std::string& target) { return IsIPUnreachable(source, target); }
// Atomic, so SetUnusedIPProbe may swap it while another thread searches. It is never null, since a
// null probe is replaced by defaultProbe.
std::atomic<AddressProbe> g_probe{&defaultProbe};

// Reads texts that each end in a zero byte: a, zero, b, zero, zero gives a and b. An empty text
// ends the list, and a last text without its zero byte is still taken.
std::vector<std::string> splitStringList(const std::string& list) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find('\0', start);
    if (end == std::string::npos) {
      texts.push_back(list.substr(start));
      break;
    }
    if (end == start) break;  // the closing zero byte
    texts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

// A free address of the subnet of (address, netmask), or an empty text when there is none.
std::string findUnusedAddress(const std::string& addressText, const std::string& netmaskText, std::mt19937_64& rng) {
  const uint64_t address = ParseIPv4HostOrder(addressText);
  const uint64_t netmask = ParseIPv4HostOrder(netmaskText);
  const uint64_t network = address & netmask;
  const uint64_t span = (~netmask & 0xFFFFFFFFull) + 1;  // 64-bit: 2^32 for mask 0
  // Candidates lie between network + 1 and network + span - 3; /31 and /32 have none.
  if (span < 4) return std::string();
  const uint64_t range = span - 3;
  const AddressProbe probe = g_probe.load();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t candidate = network + 1 + (rng() % range);
    // Drawing the adapter's own address uses up an attempt. In a /30 the sole candidate is network
    // + 1, so an adapter that owns it gets an empty text.
    if (candidate == address) continue;
    const std::string text = IPv4ToString(static_cast<uint32_t>(candidate));
    if (probe(addressText, text)) return text;
  }
  return std::string();
}

}  // namespace

void SetUnusedIPProbe(AddressProbe probe) { g_probe.store(probe ? probe : &defaultProbe); }

std::string GetUnusedIPStringList(const std::string& addressList, const std::string& netmaskList) {
  if (GenTL::GlobalLock::heldByCurrentThread())
    throw ETLGeneralError("zo::GetUnusedIPStringList: ARP probes must not run under the global GenTL lock");
  static const std::string kFallback = "169.254.42.42";
  const std::vector<std::string> addresses = splitStringList(addressList);
  const std::vector<std::string> netmasks = splitStringList(netmaskList);
  // One address with a single closing zero byte counts as plain text and gives a plain result. Two
  // or more zero bytes select the list form, where each found address gets a zero byte and one
  // more closes the list.
  const bool several = std::count(addressList.begin(), addressList.end(), '\0') > 1;
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::string result;
  const size_t pairs = several ? addresses.size() : std::min<size_t>(addresses.size(), 1);
  for (size_t i = 0; i < pairs; ++i) {
    const std::string netmask = i < netmasks.size() ? netmasks[i] : std::string();
    if (netmask.empty()) continue;
    const std::string found = findUnusedAddress(addresses[i], netmask, rng);
    // One subnet without a free address ends the call: addresses found so far are dropped and the
    // plain fallback is returned, without zero bytes.
    if (found.empty()) return kFallback;
    result += found;
    if (several) result.push_back('\0');
  }
  if (several) result.push_back('\0');
  return result;
}

// ---------------------------------------------------------------------------------------------
void VersionInfo::Set(int32_t newMajor, int32_t newMinor, int32_t newSub, int32_t newBuild) {
  if (newMajor != kKeep) major = newMajor;
  if (newMinor != kKeep) minor = newMinor;
  if (newSub != kKeep) sub = newSub;
  if (newBuild != kKeep) build = newBuild;
}

std::string VersionInfo::ToString(const std::string& separator) const {
  return std::to_string(major) + separator + std::to_string(minor) + separator + std::to_string(sub) + separator +
         std::to_string(build);
}

int VersionInfo::FromString(const std::string& text, const std::string& separators) {
  std::vector<std::string> parts;
  SplitString(text, separators, parts);
  int32_t* fields[4] = {&major, &minor, &sub, &build};
  for (size_t i = 0; i < parts.size() && i < 4; ++i) {
    const std::string& part = parts[i];
    // 0x1F is read as hex and gives 31; 010 gives 10, since octal is not tried. strtol stops at
    // the first character that is no digit, so 12b gives 12.
    const bool hex = part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
    *fields[i] = static_cast<int32_t>(std::strtol(hex ? part.c_str() + 2 : part.c_str(), nullptr, hex ? 16 : 10));
  }
  // Not capped at 4, although parts beyond the fourth are ignored. With fewer parts, the remaining
  // fields keep their old values.
  return static_cast<int>(parts.size());
}

std::string GetModuleVersionString(platform::ModuleVersion& holder, const std::string& separator) {
  platform::GetModuleFileVersion(holder);
  const platform::FileVersion& version = holder.version;
  VersionInfo info;
  info.Set(version[0], version[1], version[2], version[3]);
  return info.ToString(separator);
}

int FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // vsnprintf returns the length of the full text without its zero byte, so n equal to size
  // already means a cut.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}

size_t SplitAtSeparator(const std::string& text, const std::string& separator, std::vector<std::string>& parts) {
  parts.clear();
  // find would match an empty separator at start and start would never advance, so this case must
  // leave before the loop.
  if (separator.empty()) {
    parts.push_back(text);
    return 1;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The rest after the last separator is kept even when empty, so an empty text gives one empty
  // part.
  parts.push_back(text.substr(start));
  return parts.size();
}

uint32_t ToeplitzHash(const uint32_t input[3], const uint32_t key[4]) {
  uint8_t keyBytes[16];
  std::memcpy(keyBytes, key, sizeof(keyBytes));
  // Key bits count from the top bit of the first byte in memory, so the key is a byte string in
  // stored order, whereas the input words are read by value from bit 31 down.
  auto keyBit = [&](unsigned bit) { return (keyBytes[bit / 8] >> (7 - bit % 8)) & 1u; };
  uint32_t result = 0;
  for (unsigned k = 0; k < 96; ++k) {
    if (!((input[k / 32] >> (31 - k % 32)) & 1u)) continue;
    uint32_t window = 0;
    // The window is the 32 key bits starting at bit k. The last one, for k = 95, covers bits 95 to
    // 126 and stays inside the 128-bit key.
    for (unsigned i = 0; i < 32; ++i) window = (window << 1) | keyBit(k + i);
    result ^= window;
  }
  return result;
}

CRC32::CRC32() : m_table(new uint32_t[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // 0xEDB88320 is the bit-reversed CRC-32 polynomial, so bits leave at the low end; entry i is
    // the remainder of byte value i after eight such steps.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : (c >> 1);
    m_table[i] = c;
  }
}

int CRC32::Calculate(const void* data, size_t length, uint32_t* result) const {
  uint32_t crc = 0xFFFFFFFFu;
  // Missing data fails even with length 0, whereas present data of length 0 succeeds with the
  // result 0.
  if (!data) {
    if (result) *result = crc;
    return 1;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ m_table[(crc ^ bytes[i]) & 0xFF];
  // The final inversion is part of standard CRC-32; the text 123456789 gives 0xCBF43926.
  if (result) *result = ~crc;
  return 0;
}

}  // namespace zo
