// A UDP socket held by RAII, waited on with poll: the GigE Vision control and message channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zo::GigEVision {

class UdpSocket {
 public:
  UdpSocket();  // opens the socket; Valid() tells whether that worked
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  // Addresses in host order; 0 binds to any address. Each returns 0 or the system error.
  int Bind(uint32_t address, uint16_t port);
  int Connect(uint32_t address, uint16_t port);
  int EnableBroadcast();
  int SetReuseAddress();
  // IP_ADD_MEMBERSHIP / IP_DROP_MEMBERSHIP on the interface address (host order): 0 or the system error.
  int SetMulticastMembership(uint32_t interfaceAddress, uint32_t groupAddress, bool join);
  bool HasReceiveBuffer() const;
  // SO_RCVBUF: sets *bytes and reads the granted size back into it; true when it equals the request.
  bool SetReceiveBufferSize(int* bytes);
  int Close();
  bool IsConnected() const { return m_connected; }
  uint32_t LocalAddress() const;
  uint16_t LocalPort() const;
  uint32_t RemoteAddress() const { return m_remoteAddress; }
  uint16_t RemotePort() const { return m_remotePort; }
  // Bytes sent, or -errno.
  long SendTo(uint32_t address, uint16_t port, const void* data, size_t length);
  long Send(const void* data, size_t length);
  // Waits up to timeoutMs: 1 readable, 0 timed out, -errno on failure.
  int WaitReadable(int timeoutMs) const;
  // One datagram without waiting: bytes, or -errno (-EAGAIN when none is queued).
  long ReceiveFrom(void* buffer, size_t size, uint32_t* senderAddress, uint16_t* senderPort);

 private:
  int m_fd = -1;
  bool m_connected = false;
  uint32_t m_remoteAddress = 0;
  uint16_t m_remotePort = 0;
};

}  // namespace zo::GigEVision
