// A UDP socket held by RAII, waited on with poll.
#include "udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zo::GigEVision {

namespace {
// Wraps one IPv4 datagram socket whose addresses and ports are in host order for callers and in
// network order for the system, converted here in both directions. The constructor opens the
// descriptor and Close resets it to -1, after which the other calls fail or return 0 instead of
// reaching a descriptor number that may have been reused. Setup calls such as Bind and Connect
// report a positive errno, while sending, waiting and receiving return it negated because their
// non-negative results carry a byte count or readiness.
sockaddr_in Endpoint(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}
}  // namespace

UdpSocket::UdpSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

UdpSocket::~UdpSocket() { Close(); }

int UdpSocket::Close() {
  int result = 0;
  if (m_fd >= 0) result = ::close(m_fd) == 0 ? 0 : errno;
  // Reset even when close fails: Linux has released the descriptor by then, and a second close
  // could hit an unrelated file that got the same number. The destructor can therefore follow an
  // explicit Close.
  m_fd = -1;
  m_connected = false;
  m_remoteAddress = 0;
  m_remotePort = 0;
  return result;
}

int UdpSocket::Bind(uint32_t address, uint16_t port) {
  if (m_fd < 0) return EBADF;
  const sockaddr_in a = Endpoint(address, port);
  return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 ? 0 : errno;
}

int UdpSocket::Connect(uint32_t address, uint16_t port) {
  if (m_fd < 0) return EBADF;
  const sockaddr_in a = Endpoint(address, port);
  // On a UDP socket this sends nothing; it fixes the peer for Send and makes the kernel drop
  // datagrams from other senders. The remote fields change only after success.
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return errno;
  m_connected = true;
  m_remoteAddress = address;
  m_remotePort = port;
  return 0;
}

int UdpSocket::EnableBroadcast() {
  const int on = 1;
  return ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? 0 : errno;
}

int UdpSocket::SetMulticastMembership(uint32_t interfaceAddress, uint32_t groupAddress, bool join) {
  if (m_fd < 0) return -1;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(groupAddress);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  return ::setsockopt(m_fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request)) == 0
             ? 0
             : errno;
}

bool UdpSocket::HasReceiveBuffer() const {
  int value = 0;
  socklen_t length = sizeof(value);
  return m_fd >= 0 && ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &value, &length) == 0 && value != 0;
}

// The system doubles what it grants (bookkeeping overhead); the read-back is halved to compare.
bool UdpSocket::SetReceiveBufferSize(int* bytes) {
  if (m_fd < 0) return false;
  const int wanted = *bytes;
  // A process that may (CAP_NET_ADMIN) goes past net.core.rmem_max; others get what the limit allows.
  if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof(wanted)) != 0)
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
  // Neither set call's failure is reported directly; the read-back decides. With a limit of 212992
  // and a request of 1000000, the system reports 425984, so *bytes becomes 212992 and the result
  // is false.
  int granted = 0;
  socklen_t length = sizeof(granted);
  if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return false;
  *bytes = granted / 2;
  return *bytes == wanted;
}

int UdpSocket::SetReuseAddress() {
  const int on = 1;
  return ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 ? 0 : errno;
}

uint32_t UdpSocket::LocalAddress() const {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  // A result of 0 means either a failure or a socket not bound to a specific address.
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohl(a.sin_addr.s_addr);
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

long UdpSocket::SendTo(uint32_t address, uint16_t port, const void* data, size_t length) {
  if (m_fd < 0) return -EBADF;
  const sockaddr_in a = Endpoint(address, port);
  const ssize_t sent = ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  return sent < 0 ? -errno : sent;
}

long UdpSocket::Send(const void* data, size_t length) {
  if (m_fd < 0) return -EBADF;
  const ssize_t sent = ::send(m_fd, data, length, MSG_NOSIGNAL);
  return sent < 0 ? -errno : sent;
}

int UdpSocket::WaitReadable(int timeoutMs) const {
  if (m_fd < 0) return -EBADF;
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    // A negative timeout checks once without blocking, where poll itself would wait forever.
    const int ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -errno;
    // A pending socket error also makes poll report the descriptor, so 1 can be followed by a
    // receive that returns that error.
    return ready > 0 ? 1 : 0;
  }
}

long UdpSocket::ReceiveFrom(void* buffer, size_t size, uint32_t* senderAddress, uint16_t* senderPort) {
  if (m_fd < 0) return -EBADF;
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  // A datagram longer than size is cut to size and its remainder is lost. An empty datagram gives
  // 0, which does not mean end of stream.
  const ssize_t got = ::recvfrom(m_fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &length);
  if (got < 0) return -errno;
  if (senderAddress) *senderAddress = ntohl(a.sin_addr.s_addr);
  if (senderPort) *senderPort = ntohs(a.sin_port);
  return got;
}

}  // namespace zo::GigEVision
