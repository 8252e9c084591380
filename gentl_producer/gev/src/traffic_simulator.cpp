// Dummy datagrams that keep stream paths open through stateful firewalls.
#include "traffic_simulator.h"

#include <algorithm>
#include <chrono>

#include "support/log_writer.h"
#include "udp_socket.h"
#include "support/network_utils.h"

namespace zo::GigEVision {

namespace {
// Sends a fixed sixteen-byte dummy datagram from each attached client's socket to each of its
// ports, on a worker thread that sleeps on a condition variable between rounds. Attaching a client
// also sends once on the caller's thread, so its path opens without waiting for the next round.
// One mutex covers the client table, the settings and the sends, so a detach cannot return while a
// round is still using that client's socket.
constexpr uint8_t kDummy[16] = {};
}

TrafficSimulator::~TrafficSimulator() { Enable(false); }

void TrafficSimulator::SetLogWriter(LogMsgWriter* writer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writer = writer;
}

void TrafficSimulator::SetInterval(uint32_t ms) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (ms == m_interval) return;
  m_interval = ms;
  m_wakeRequested = true;
  m_wake.notify_all();
}

bool TrafficSimulator::IsEnabled() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_running;
}

// Asking for the current state does nothing. Switching off joins the worker, and the clients stay
// attached, so a later start serves them again.
void TrafficSimulator::Enable(bool on) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (on == m_running) return;
  m_running = on;
  if (on) {
    m_thread = std::thread([this] { Run(); });
    return;
  }
  m_wakeRequested = true;
  m_wake.notify_all();
  // The worker must take this mutex to leave its wait and see m_running false, so joining while
  // holding it would deadlock.
  lock.unlock();
  if (m_thread.joinable()) m_thread.join();
}

bool TrafficSimulator::AttachClient(const void* client, UdpSocket* socket, uint32_t address,
                                    const std::vector<uint16_t>& ports) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!client || !socket) {
    if (m_writer)
      m_writer->writeError("%s(%d): Cannot register client. At least one pointer is invalid(pClient: 0x%p, pSocket: 0x%p).\n",
                           "zo::GigEVision::TrafficSimulator::AttachClient", __LINE__, client, static_cast<void*>(socket));
    return false;
  }
  TrafficClientEntry& entry = m_clients[client];
  // Attaching a known client again replaces its socket, address and ports instead of adding a
  // second entry.
  entry = TrafficClientEntry{socket, address, ports};
  WriteToClientSockets(entry);
  return true;
}

bool TrafficSimulator::DetachClient(const void* client) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_clients.erase(client) > 0;
}

void TrafficSimulator::WriteToClientSocket(UdpSocket& socket, uint32_t address, uint16_t port) {
  std::lock_guard<std::mutex> guard(m_lock);
  WriteToClientSockets(TrafficClientEntry{&socket, address, {port}});
}

uint64_t TrafficSimulator::Rounds() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_rounds;
}

void TrafficSimulator::WriteToClientSockets(const TrafficClientEntry& entry) {
  for (uint16_t port : entry.ports) {
    const long sent = entry.socket->SendTo(entry.address, port, kDummy, sizeof(kDummy));
    if (sent < 0 && m_writer)
      m_writer->writeError("%s(%d): Failed to send dummy data from %s(%d) to client %s(%d), result: %d.\n",
                           "zo::GigEVision::TrafficSimulator::WriteToClientSockets", __LINE__,
                           zo::IPToString(entry.socket->LocalAddress()).c_str(), entry.socket->LocalPort(),
                           zo::IPToString(entry.address).c_str(), port, static_cast<int>(-sent));
  }
}

void TrafficSimulator::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (m_running) {
    // The wait releases the mutex, and the flag keeps a spurious wakeup from starting a round. A
    // stored interval of 50 waits 200 ms. A changed interval ends the wait early, so a round goes
    // out at once and the new period counts from there.
    m_wake.wait_for(lock, std::chrono::milliseconds(std::max(m_interval, kMinimumIntervalMs)),
                    [&] { return m_wakeRequested; });
    m_wakeRequested = false;
    if (!m_running) break;
    for (const auto& [client, entry] : m_clients) WriteToClientSockets(entry);
    ++m_rounds;
  }
}

}  // namespace zo::GigEVision
