// Keeps stream paths open through stateful firewalls: a small datagram from each registered
// client's socket to each of its device's source ports, once per interval.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zo {
class LogMsgWriter;
}

namespace zo::GigEVision {

class UdpSocket;

class TrafficSimulator {
 public:
  static constexpr uint32_t kMinimumIntervalMs = 200;

  TrafficSimulator() = default;
  ~TrafficSimulator();
  TrafficSimulator(const TrafficSimulator&) = delete;
  TrafficSimulator& operator=(const TrafficSimulator&) = delete;

  void SetLogWriter(LogMsgWriter* writer);
  void SetInterval(uint32_t ms);
  void Enable(bool on);
  bool IsEnabled() const;
  // The client's socket is not owned; it must be detached before the socket goes.
  bool AttachClient(const void* client, UdpSocket* socket, uint32_t address, const std::vector<uint16_t>& ports);
  bool DetachClient(const void* client);
  void WriteToClientSocket(UdpSocket& socket, uint32_t address, uint16_t port);
  uint64_t Rounds() const;

 private:
  struct TrafficClientEntry {
    UdpSocket* socket;
    uint32_t address;
    std::vector<uint16_t> ports;
  };
  void WriteToClientSockets(const TrafficClientEntry& entry);
  void Run();

  mutable std::mutex m_lock;  // guards everything below and every send
  std::condition_variable m_wake;
  bool m_wakeRequested = false;
  bool m_running = false;
  std::map<const void*, TrafficClientEntry> m_clients;
  uint32_t m_interval = 30000;
  LogMsgWriter* m_writer = nullptr;
  uint64_t m_rounds = 0;
  std::thread m_thread;
};

}  // namespace zo::GigEVision
