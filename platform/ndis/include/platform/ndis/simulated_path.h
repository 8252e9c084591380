// An in-process network path for tests: frames injected "from the wire" go up to the bound client,
// frames sent down are captured, and everything the client gives back or passes up is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndis/network_path.h"

namespace platform::ndis {

class SimulatedPath : public NetworkPath {
 public:
  using Frame = std::vector<uint8_t>;

  // One indication that reached the protocols above.
  struct StackIndication {
    std::vector<Frame> frames;
    uint32_t flags = 0;
  };

  struct Settings {
    std::string name = "sim0";
    uint8_t mac[6] = {0x02, 0x5A, 0x4F, 0x00, 0x00, 0x01};
    NDIS_MEDIUM medium = NdisMedium802_3;
    uint32_t mtu = 1500;
    uint64_t linkSpeed = 1000000000ull;
    uint32_t interfaceIndex = 100;
    ReceiveScaling rss;            // receiveQueues 0: no receive scaling
    bool failMacQuery = false;     // OID_802_3_CURRENT_ADDRESS answers NDIS_STATUS_FAILURE
  };

  explicit SimulatedPath(Settings settings);
  ~SimulatedPath() override;
  // Makes a path and adds it to the process's paths (clients bind through their watchers).
  static std::shared_ptr<SimulatedPath> Create(Settings settings);
  static std::shared_ptr<SimulatedPath> Create(const std::string& name);

  // Hands frames up in one indication on the calling thread. Returns the number of frames the client
  // had not given back when the call ended (0 for a well-behaved client or kPathReceiveResources);
  // -1 when no client is bound (the frames go straight to the stack). `checksumInfo`: what the card
  // found of every frame's checksums (kReceive...Checksum... bits).
  int Inject(const std::vector<Frame>& frames, uint32_t flags = 0, uint32_t checksumInfo = 0);

  // What happened to the injected frames, in order.
  std::vector<StackIndication> stackIndications() const;
  // Frames given back through ReturnFrames (copies), in return order.
  std::vector<Frame> returnedFrames() const;
  // Frames sent down, in order.
  std::vector<Frame> sentFrames() const;
  void ClearRecords();
  // The status the next sends complete with (default success).
  void SetSendStatus(NDIS_STATUS status);
  void SetMac(const uint8_t mac[6]);
  void SetFailMacQuery(bool fail);
  void SetReceiveScaling(const ReceiveScaling& rss);
  void SetConnected(bool connected);
  bool bound() const;

  // NetworkPath
  std::string name() const override;
  uint32_t interfaceIndex() const override;
  NDIS_MEDIUM medium() const override;
  void mac(uint8_t out[6]) const override;
  uint32_t mtu() const override;
  uint64_t linkSpeedBitsPerSecond() const override;
  bool connected() const override;
  bool Bind(PathClient* client) override;
  void Unbind(PathClient* client) override;
  void Send(const uint8_t* frame, size_t length, SendCompletion completion) override;
  void ReturnFrames(const ReceivedFrame* frames, size_t count) override;
  void IndicateToStack(const ReceivedFrame* frames, size_t count, uint32_t flags) override;
  NDIS_STATUS QueryInformation(NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                               uint32_t* needed) override;

 protected:
  ReceiveScaling receiveScaling() const override;

 private:
  struct Indication;
  mutable std::mutex mutex_;  // guards everything below
  Settings settings_;
  bool connected_ = true;
  NDIS_STATUS sendStatus_ = NDIS_STATUS_SUCCESS;
  PathClient* client_ = nullptr;
  int clientCalls_ = 0;                 // calls into the client now running
  std::condition_variable idle_;        // clientCalls_ back to 0
  std::vector<Indication*> live_;       // indications whose frames are not all back
  std::vector<StackIndication> stack_;
  std::vector<Frame> returned_;
  std::vector<Frame> sent_;
};

}  // namespace platform::ndis
