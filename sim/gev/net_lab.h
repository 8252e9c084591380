// A network namespace for tests that send GigE Vision packets: the calling process moves into a
// namespace of its own with a veth pair whose far end lies in a second namespace (the "device
// side", reachable through its descriptor). Nothing reaches the machine's real interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::gev {

// Sends datagrams from UDP socket fd to address:port (host order) with one send as a run of segments
// (UDP_SEGMENT), as a network card that coalesces hands them on: all of the first one's size, the
// last one perhaps shorter. A single datagram goes as it is. True when every byte went.
bool SendDatagramRun(int fd, const std::vector<std::vector<uint8_t>>& datagrams, uint32_t address, uint16_t port);

struct NetLab {
  static constexpr const char* kHostAdapter = "zgv-host";
  static constexpr const char* kDeviceAdapter = "zgv-dev";
  static constexpr const char* kHostAddress = "10.77.0.1";
  static constexpr const char* kDeviceAddress = "10.77.0.2";  // on the device side from the start
  static constexpr const char* kNetmask = "255.255.255.0";

  int deviceNamespace = -1;  // descriptor of the device side's namespace
  std::string error;

  // Call before any thread starts. False (with error) where namespaces cannot be made.
  bool Build();
  // Adds an address (prefix 24) on the device side.
  bool AddDeviceAddress(const std::string& address);
  // Makes the host end hand runs of datagrams of one flow to sockets that ask for them (UDP GRO) as
  // a network card with interrupt moderation does: NAPI with GRO on the host end, GRO flushed after
  // gro_flush_timeout nanoseconds, and no TSO on the device end (a camera has none; with it the
  // veth pair skips GRO). On (true) or back to the defaults (false). The kernel leaves the flush
  // timeout to the machine's administrator (root of a user namespace may not set it): there the rest
  // is set, GRO flushes at the end of each receive poll, and the answer is kWithoutFlushTimeout.
  enum class Coalescing { kSet, kWithoutFlushTimeout, kFailed };
  Coalescing SetReceiveCoalescing(bool on, unsigned flushNanoseconds = 20000);
  // Whether the device end hands a run of datagrams sent with one UDP_SEGMENT send on as one packet
  // (on, veth's default: a receiver that asks for coalesced reads gets the run) or cuts it into its
  // datagrams first (off: the link carries single datagrams, as from a camera). False where it failed.
  bool SetDeviceSegmentation(bool on);
  // Runs a shell command inside the device side's namespace (fork, setns, exec).
  int RunOnDeviceSide(const std::string& command) const;
};

// The one lab of a test program, built on first use.
NetLab& Lab();

// A program run on the lab's device side (argv[0] its path), its output discarded; ended with SIGTERM
// and waited for when this goes.
class DeviceSideProgram {
 public:
  explicit DeviceSideProgram(const std::vector<std::string>& argv);
  ~DeviceSideProgram();
  DeviceSideProgram(const DeviceSideProgram&) = delete;
  DeviceSideProgram& operator=(const DeviceSideProgram&) = delete;
  bool started() const { return m_pid > 0; }

 private:
  int m_pid = -1;
};

}  // namespace sim::gev
