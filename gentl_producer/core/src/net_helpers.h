// Network, socket and string helpers: a UDP/TCP socket, MAC values and the maker's MAC
// blocks, the adapter that owns an address, unused-address suggestions, a four-part version record,
// formatting and splitting helpers, the Toeplitz hash and CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"
#include "support/network_utils.h"

namespace zo {

class CSocket {
 public:
  enum Kind : int { kTCP = 0, kUDP = 1 };

  explicit CSocket(int kind);
  ~CSocket();
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // 0, or the system error (-1 without a socket). An empty address binds to any address.
  int Bind(uint16_t port, const std::string& address);
  // 0; -2 without a socket; -1 when connected already; else the system error.
  int Connect(uint16_t port, const std::string& address);
  int Close();
  void Recreate(int kind);
  bool IsConnected() const;
  uint32_t GetLocalIP() const;  // host order, 0 unless connected
  uint16_t GetLocalPort() const;
  uint32_t GetRemoteIP() const;
  // Waits up to timeoutMs for one datagram: true with its byte count in *result; false with the
  // system error, or with 0 on a time-out or without a socket.
  bool Receive(void* buffer, size_t size, uint32_t timeoutMs, int* result);
  bool SendTo(uint32_t address, uint16_t port, const void* data, size_t length, int* result);
  bool Send(const void* data, size_t length, int* result);
  bool SetOptionVerified(int* value, int option);
  bool SetReceiveBufferSize(int* value);
  bool HasReceiveBuffer() const;
  bool SetReuseAddress(bool on);
  int Shutdown(int how);
  int SetMulticastMembership(uint32_t interfaceAddress, uint32_t groupAddress, int option);
  int JoinMulticastGroup(uint32_t interfaceAddress, uint32_t groupAddress);
  int LeaveMulticastGroup(uint32_t interfaceAddress, uint32_t groupAddress);
  static int GetLastSocketError();
  int Descriptor() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

constexpr uint64_t MakeUInt64(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }
std::string MACAddressToString(uint32_t macHigh, uint32_t macLow);
bool IsMulticastAddress(uint32_t hostOrderAddress);
// Block number (1, 2) to its 48-bit prefix value (prefix << 24); 0 for other numbers.
uint64_t GetMACBlockPrefix(uint32_t block);

struct MACBlock {
  uint32_t prefix;
  uint32_t block;
};
extern const MACBlock MACBlockTable[3];

// The first adapter (enumerated afresh) that lists the host-order address.
bool FindAdapterByIP(uint32_t hostOrderAddress, NetworkAdapterInfo& adapter);

// For each address of the adapter, a random address of its subnet that answers no ARP request;
// "169.254.42.42" when a subnet yields none. Both lists are string lists (texts each followed by a
// zero byte). Never runs under the global lock: it refuses (zo::ETLGeneralError) when the calling
// thread holds it. /31, /32 and mask 0 are handled without arithmetic faults.
std::string GetUnusedIPStringList(const std::string& addressList, const std::string& netmaskList);
// The probe the list uses (replaceable for tests): true when no device answers for target.
using AddressProbe = bool (*)(const std::string& source, const std::string& target);
void SetUnusedIPProbe(AddressProbe probe);

// Four signed parts, -1 when unknown.
struct VersionInfo {
  int32_t major = -1, minor = -1, sub = -1, build = -1;
  static constexpr int32_t kKeep = -2;
  void Set(int32_t newMajor, int32_t newMinor, int32_t newSub, int32_t newBuild);
  std::string ToString(const std::string& separator) const;
  // Splits at any of the separator characters; returns the number of parts found.
  int FromString(const std::string& text, const std::string& separators);
  bool operator==(const VersionInfo& other) const = default;
};
// The holder's module version (read once from the file's version note) joined with the separator.
std::string GetModuleVersionString(platform::ModuleVersion& holder, const std::string& separator);

// Truncating format into the buffer: the length, or -1 when the text was cut.
int FormatToBuffer(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Parts between occurrences of the separator text (empty parts kept); returns the part count.
size_t SplitAtSeparator(const std::string& text, const std::string& separator, std::vector<std::string>& parts);

uint32_t ToeplitzHash(const uint32_t input[3], const uint32_t key[4]);

class CRC32 {
 public:
  CRC32();
  // 0, or 1 for missing data (result then 0xFFFFFFFF).
  int Calculate(const void* data, size_t length, uint32_t* result) const;

 private:
  std::unique_ptr<uint32_t[]> m_table;
};

}  // namespace zo
