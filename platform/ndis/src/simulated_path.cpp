// The in-process network path of the tests.
#include "platform/ndis/simulated_path.h"

#include <algorithm>
#include <cstring>

namespace platform::ndis {

// The frames of one Inject call, kept until the client has given every one back.
struct SimulatedPath::Indication {
  // Own copies of the bytes, so the caller of Inject may drop its vector. The entries of frames
  // point into them, so storage must not be resized once those pointers are set.
  std::vector<Frame> storage;
  std::vector<ReceivedFrame> frames;
  // Frames the client still has to give back; 0 from the start when it may use them only during
  // OnReceive.
  size_t outstanding = 0;
  // Decides who frees the indication: Inject if nothing is left at its end, otherwise the
  // ReturnFrames call that brings the last frame.
  bool injectEnded = false;
};

// Frees indications whose frames never all came back, so a client must not touch a held frame once
// the path is gone.
SimulatedPath::~SimulatedPath() {
  for (Indication* ind : live_) delete ind;
}

SimulatedPath::SimulatedPath(Settings settings) : settings_(std::move(settings)) {}

std::shared_ptr<SimulatedPath> SimulatedPath::Create(Settings settings) {
  auto path = std::make_shared<SimulatedPath>(std::move(settings));
  AddPath(path);
  return path;
}

std::shared_ptr<SimulatedPath> SimulatedPath::Create(const std::string& name) {
  Settings settings;
  settings.name = name;
  return Create(std::move(settings));
}

// Returns -1 without a client, else the number of frames still held after OnReceive. Of three
// frames with two given back inside OnReceive, the result is 1 and the indication lives until
// ReturnFrames gets the third.
int SimulatedPath::Inject(const std::vector<Frame>& frames, uint32_t flags, uint32_t checksumInfo) {
  auto* ind = new Indication;
  ind->storage = frames;
  ind->frames.resize(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    ind->frames[i].data = ind->storage[i].data();
    ind->frames[i].length = static_cast<uint32_t>(ind->storage[i].size());
    // ReturnFrames finds the indication through this pointer, so the client must hand it back
    // unchanged.
    ind->frames[i].pathReserved = reinterpret_cast<uintptr_t>(ind);
    ind->frames[i].checksumInfo = checksumInfo;
  }
  const bool resources = (flags & kPathReceiveResources) != 0;
  PathClient* client;
  {
    std::lock_guard lock(mutex_);
    // Reading client_ and counting the call under one lock leaves Unbind no gap: either it came
    // first and no client is seen here, or it waits for this call.
    client = client_;
    if (client) {
      ++clientCalls_;
      ind->outstanding = resources ? 0 : frames.size();
      live_.push_back(ind);
    }
  }
  if (!client) {
    IndicateToStack(ind->frames.data(), ind->frames.size(), flags);
    delete ind;
    return -1;
  }
  // Runs without mutex_, because ReturnFrames and IndicateToStack take it and the client may call
  // them from inside OnReceive.
  client->OnReceive(*this, ind->frames.data(), ind->frames.size(), flags);
  std::lock_guard lock(mutex_);
  // The count is read and the flag set under one lock: a return on another thread either came
  // before and is counted, or sees the flag and frees the indication itself.
  const int left = static_cast<int>(ind->outstanding);
  ind->injectEnded = true;
  if (left == 0) {
    live_.erase(std::find(live_.begin(), live_.end(), ind));
    delete ind;
  }
  if (--clientCalls_ == 0) idle_.notify_all();
  return left;
}

void SimulatedPath::ReturnFrames(const ReceivedFrame* frames, size_t count) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < count; ++i) {
    auto* ind = reinterpret_cast<Indication*>(frames[i].pathReserved);
    // Copied before the count drops, since the bytes lie in the indication that may be deleted
    // just below.
    returned_.emplace_back(frames[i].data, frames[i].data + frames[i].length);
    // Frames returned after their Inject call ended free their indication here.
    if (ind->outstanding > 0 && --ind->outstanding == 0 && ind->injectEnded) {
      live_.erase(std::find(live_.begin(), live_.end(), ind));
      delete ind;
    }
  }
}

// Keeps copies of the bytes, since the indication behind them may be freed soon after.
void SimulatedPath::IndicateToStack(const ReceivedFrame* frames, size_t count, uint32_t flags) {
  StackIndication s;
  s.flags = flags;
  for (size_t i = 0; i < count; ++i) s.frames.emplace_back(frames[i].data, frames[i].data + frames[i].length);
  std::lock_guard lock(mutex_);
  stack_.push_back(std::move(s));
}

std::vector<SimulatedPath::StackIndication> SimulatedPath::stackIndications() const {
  std::lock_guard lock(mutex_);
  return stack_;
}

std::vector<SimulatedPath::Frame> SimulatedPath::returnedFrames() const {
  std::lock_guard lock(mutex_);
  return returned_;
}

std::vector<SimulatedPath::Frame> SimulatedPath::sentFrames() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void SimulatedPath::ClearRecords() {
  std::lock_guard lock(mutex_);
  stack_.clear();
  returned_.clear();
  sent_.clear();
}

void SimulatedPath::SetSendStatus(NDIS_STATUS status) {
  std::lock_guard lock(mutex_);
  sendStatus_ = status;
}

void SimulatedPath::SetMac(const uint8_t mac[6]) {
  std::lock_guard lock(mutex_);
  std::memcpy(settings_.mac, mac, 6);
}

void SimulatedPath::SetFailMacQuery(bool fail) {
  std::lock_guard lock(mutex_);
  settings_.failMacQuery = fail;
}

void SimulatedPath::SetReceiveScaling(const ReceiveScaling& rss) {
  std::lock_guard lock(mutex_);
  settings_.rss = rss;
}

void SimulatedPath::SetConnected(bool connected) {
  PathClient* client;
  {
    std::lock_guard lock(mutex_);
    if (connected_ == connected) return;
    connected_ = connected;
    client = client_;
  }
  if (client) client->OnLinkChange(*this, connected);
}

bool SimulatedPath::bound() const {
  std::lock_guard lock(mutex_);
  return client_ != nullptr;
}

std::string SimulatedPath::name() const {
  std::lock_guard lock(mutex_);
  return settings_.name;
}

uint32_t SimulatedPath::interfaceIndex() const {
  std::lock_guard lock(mutex_);
  return settings_.interfaceIndex;
}

NDIS_MEDIUM SimulatedPath::medium() const {
  std::lock_guard lock(mutex_);
  return settings_.medium;
}

void SimulatedPath::mac(uint8_t out[6]) const {
  std::lock_guard lock(mutex_);
  std::memcpy(out, settings_.mac, 6);
}

uint32_t SimulatedPath::mtu() const {
  std::lock_guard lock(mutex_);
  return settings_.mtu;
}

uint64_t SimulatedPath::linkSpeedBitsPerSecond() const {
  std::lock_guard lock(mutex_);
  return settings_.linkSpeed;
}

bool SimulatedPath::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

// A second Bind fails until Unbind, even for the same client.
bool SimulatedPath::Bind(PathClient* client) {
  std::lock_guard lock(mutex_);
  if (client_) return false;
  client_ = client;
  return true;
}

// Clears client_ first, so new Inject calls pass the client by, then waits for the running ones.
// Called from inside OnReceive it would wait for its own Inject and never return. Frames still
// held may be returned afterwards, as ReturnFrames does not look at client_.
void SimulatedPath::Unbind(PathClient* client) {
  std::unique_lock lock(mutex_);
  if (client_ != client) return;
  client_ = nullptr;
  idle_.wait(lock, [this] { return clientCalls_ == 0; });
}

// Completes before it returns, with mutex_ released so that the completion may call the path
// again. With a failing sendStatus_ the frame is not recorded.
void SimulatedPath::Send(const uint8_t* frame, size_t length, SendCompletion completion) {
  NDIS_STATUS status;
  {
    std::lock_guard lock(mutex_);
    status = sendStatus_;
    if (status == NDIS_STATUS_SUCCESS) sent_.emplace_back(frame, frame + length);
  }
  if (completion) completion(status);
}

NDIS_STATUS SimulatedPath::QueryInformation(NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                            uint32_t* needed) {
  if (oid == OID_802_3_CURRENT_ADDRESS) {
    std::lock_guard lock(mutex_);
    if (settings_.failMacQuery) {
      if (written) *written = 0;
      if (needed) *needed = 0;
      return NDIS_STATUS_FAILURE;
    }
  }
  return NetworkPath::QueryInformation(oid, buffer, length, written, needed);
}

ReceiveScaling SimulatedPath::receiveScaling() const {
  std::lock_guard lock(mutex_);
  return settings_.rss;
}

}  // namespace platform::ndis
