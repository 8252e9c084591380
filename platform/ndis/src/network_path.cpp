// The set of network paths of the process, their common OID answers and the binding settings.
#include "platform/ndis/network_path.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/registry.h"
#include "packet_path.h"

namespace platform::ndis {
namespace {

// Keeps the process-wide list of network paths, answers the OIDs common to them, and stores which
// bindings are enabled in the registry. The first call to Paths() enumerates the system's
// interfaces; arrivals and removals then go through AddPath and RemovePath, which tell the
// watchers. Path and listener lists have a mutex each, and callbacks run on a copy of the list
// after the lock is released, so they may call back into these functions.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// All-or-nothing reply to a query: a short buffer gets no partial data, only the full size in
// needed, so the caller can retry with enough room. A zero-size answer succeeds even with a null
// buffer.
NDIS_STATUS Answer(const void* data, uint32_t size, void* buffer, uint32_t length, uint32_t* written,
                   uint32_t* needed) {
  if (needed) *needed = size;
  if (length < size || (size != 0 && !buffer)) {
    if (written) *written = 0;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  if (size) std::memcpy(buffer, data, size);
  if (written) *written = size;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AnswerU32(uint32_t v, void* buffer, uint32_t length, uint32_t* written, uint32_t* needed) {
  return Answer(&v, 4, buffer, length, written, needed);
}

struct PathSet {
  std::mutex mutex;  // guards everything below; never held while a watcher runs
  std::vector<std::shared_ptr<NetworkPath>> paths;
  std::vector<PathWatcher*> watchers;
  uint32_t sources = kPathSourceSystem | kPathSourceSimulated;
  bool enumerated = false;
};

// The environment is read once, on first use; SetPathSources can still replace the choice
// afterwards.
PathSet& Set() {
  static PathSet* set = [] {
    auto* s = new PathSet;  // lives to the end of the process: paths' threads may still look
    const char* env = std::getenv("ZO_NDIS_PATHS");
    if (env && std::strcmp(env, "simulated") == 0) s->sources = kPathSourceSimulated;
    return s;
  }();
  return *set;
}

void EnumerateOnce() {
  PathSet& set = Set();
  {
    std::lock_guard lock(set.mutex);
    if (set.enumerated) return;
    // Set before the enumeration and also when system paths are switched off. A later
    // SetPathSources therefore brings in no system paths until ResetPaths clears the flag.
    set.enumerated = true;
    if (!(set.sources & kPathSourceSystem)) return;
  }
  // Runs unlocked because AddPath takes the same non-recursive mutex.
  for (auto& path : EnumeratePacketPaths()) AddPath(path);
}

}  // namespace

std::vector<uint8_t> EncodeReceiveScaleCapabilities(const ReceiveScaling& rss) {
  if (rss.receiveQueues == 0) return {};
  std::vector<uint8_t> b(NDIS_SIZEOF_RECEIVE_SCALE_CAPABILITIES, 0);
  b[0] = NDIS_OBJECT_TYPE_RSS_CAPABILITIES;
  b[1] = 1;
  PutU16(b, 2, NDIS_SIZEOF_RECEIVE_SCALE_CAPABILITIES);
  PutU32(b, 4, rss.capabilityFlags);
  PutU32(b, 8, rss.interruptMessages);
  PutU32(b, 12, rss.receiveQueues);
  return b;
}

// Builds a fixed part followed by the indirection table and then the hash key, with offsets
// counted from the start of the block. No receive queues gives an empty block, which
// QueryInformation turns into "not supported".
std::vector<uint8_t> EncodeReceiveScaleParameters(const ReceiveScaling& rss) {
  if (rss.receiveQueues == 0) return {};
  const size_t tableOffset = NDIS_SIZEOF_RECEIVE_SCALE_PARAMETERS;
  // With a fixed part of T bytes, a 128-entry table and a 40-byte key, the table starts at T, the
  // key at T + 128, and the block is T + 168 bytes long.
  const size_t keyOffset = tableOffset + rss.indirectionTable.size();
  std::vector<uint8_t> b(keyOffset + rss.hashSecretKey.size(), 0);
  b[0] = NDIS_OBJECT_TYPE_RSS_PARAMETERS;
  b[1] = 1;
  // The header's size covers the fixed part alone, not the table and key behind it.
  PutU16(b, 2, NDIS_SIZEOF_RECEIVE_SCALE_PARAMETERS);
  PutU16(b, 4, 0);  // flags
  PutU16(b, 6, rss.baseCpuNumber);
  PutU32(b, 8, rss.hashInformation);
  // The 16-bit sizes at 12 and 20 are each followed by two bytes left zero, which keeps the 32-bit
  // offsets at 16 and 24 aligned.
  PutU16(b, 12, static_cast<uint16_t>(rss.indirectionTable.size()));
  PutU32(b, 16, static_cast<uint32_t>(tableOffset));
  PutU16(b, 20, static_cast<uint16_t>(rss.hashSecretKey.size()));
  PutU32(b, 24, static_cast<uint32_t>(keyOffset));
  std::copy(rss.indirectionTable.begin(), rss.indirectionTable.end(), b.begin() + tableOffset);
  std::copy(rss.hashSecretKey.begin(), rss.hashSecretKey.end(), b.begin() + keyOffset);
  return b;
}

std::string NetworkPath::deviceName() const { return "\\DEVICE\\" + name(); }

// Answers from the path's virtual getters, so address, MTU and link state are asked for anew on
// each query. An unsupported OID leaves both counts at zero.
NDIS_STATUS NetworkPath::QueryInformation(NDIS_OID oid, void* buffer, uint32_t length, uint32_t* written,
                                          uint32_t* needed) {
  if (written) *written = 0;
  if (needed) *needed = 0;
  switch (oid) {
    case OID_802_3_CURRENT_ADDRESS:
    case OID_802_3_PERMANENT_ADDRESS: {
      uint8_t address[6];
      mac(address);
      return Answer(address, 6, buffer, length, written, needed);
    }
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
      return AnswerU32(medium(), buffer, length, written, needed);
    case OID_GEN_MAXIMUM_FRAME_SIZE:
    case OID_GEN_MAXIMUM_LOOKAHEAD:
      return AnswerU32(mtu(), buffer, length, written, needed);
    // The total size includes the Ethernet header; the frame size above is the payload alone.
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
      return AnswerU32(mtu() + kEthernetHeaderSize, buffer, length, written, needed);
    case OID_GEN_CURRENT_LOOKAHEAD:
      return AnswerU32(currentLookahead_, buffer, length, written, needed);
    case OID_GEN_LINK_SPEED:  // in units of 100 bit/s
      // 1 Gbit/s is reported as 10,000,000. Speeds above about 429 Gbit/s no longer fit in 32 bits
      // and are held at the maximum instead of wrapping.
      return AnswerU32(static_cast<uint32_t>(std::min<uint64_t>(linkSpeedBitsPerSecond() / 100, UINT32_MAX)), buffer,
                       length, written, needed);
    case OID_GEN_MEDIA_CONNECT_STATUS:
      return AnswerU32(connected() ? NdisMediaStateConnected : NdisMediaStateDisconnected, buffer, length, written,
                       needed);
    case OID_GEN_MAC_OPTIONS:
      return AnswerU32(0, buffer, length, written, needed);
    case OID_GEN_RECEIVE_SCALE_CAPABILITIES:
    case OID_GEN_RECEIVE_SCALE_PARAMETERS: {
      const ReceiveScaling rss = receiveScaling();
      std::vector<uint8_t> block = oid == OID_GEN_RECEIVE_SCALE_CAPABILITIES ? EncodeReceiveScaleCapabilities(rss)
                                                                             : EncodeReceiveScaleParameters(rss);
      if (block.empty()) return NDIS_STATUS_NOT_SUPPORTED;
      return Answer(block.data(), static_cast<uint32_t>(block.size()), buffer, length, written, needed);
    }
    default:
      return NDIS_STATUS_NOT_SUPPORTED;
  }
}

NDIS_STATUS NetworkPath::SetInformation(NDIS_OID oid, const void* buffer, uint32_t length, uint32_t* read,
                                        uint32_t* needed) {
  if (read) *read = 0;
  if (needed) *needed = 0;
  if (oid != OID_GEN_CURRENT_LOOKAHEAD) return NDIS_STATUS_NOT_SUPPORTED;
  // A longer buffer is accepted, but only its first four bytes are read.
  if (length < 4 || !buffer) {
    if (needed) *needed = 4;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  uint32_t value;
  std::memcpy(&value, buffer, 4);
  // A request above the MTU is lowered silently: asking for 4000 on a path with an MTU of 1500
  // stores 1500 and still succeeds, and a later query shows the 1500.
  currentLookahead_ = std::min(value, mtu());
  if (read) *read = 4;
  return NDIS_STATUS_SUCCESS;
}

void SetPathSources(uint32_t sources) {
  std::lock_guard lock(Set().mutex);
  Set().sources = sources;
}

// Returns a copy, so callers can walk it without the lock, and its shared pointers keep a path
// alive even if it is removed meanwhile.
std::vector<std::shared_ptr<NetworkPath>> Paths() {
  EnumerateOnce();
  std::lock_guard lock(Set().mutex);
  return Set().paths;
}

std::shared_ptr<NetworkPath> FindPath(const std::string& name) {
  for (auto& path : Paths())
    if (path->name() == name) return path;
  return nullptr;
}

void AddPathWatcher(PathWatcher* watcher) {
  // Known paths are reported before the watcher is registered. The other way round, a first
  // enumeration started by Paths() would announce each path to it twice.
  for (auto& path : Paths()) watcher->OnPathArrival(path);
  std::lock_guard lock(Set().mutex);
  Set().watchers.push_back(watcher);
}

void RemovePathWatcher(PathWatcher* watcher) {
  std::lock_guard lock(Set().mutex);
  auto& w = Set().watchers;
  w.erase(std::remove(w.begin(), w.end(), watcher), w.end());
}

void AddPath(const std::shared_ptr<NetworkPath>& path) {
  std::vector<PathWatcher*> watchers;
  {
    std::lock_guard lock(Set().mutex);
    Set().paths.push_back(path);
    watchers = Set().watchers;
  }
  // The path is already in the list here, so a watcher that calls Paths() or FindPath sees it.
  for (PathWatcher* w : watchers) w->OnPathArrival(path);
}

void RemovePath(const std::shared_ptr<NetworkPath>& path) {
  std::vector<PathWatcher*> watchers;
  {
    std::lock_guard lock(Set().mutex);
    auto& p = Set().paths;
    auto it = std::find(p.begin(), p.end(), path);
    // A path that is not in the set is ignored, so removing it a second time sends no second
    // notice.
    if (it == p.end()) return;
    p.erase(it);
    watchers = Set().watchers;
  }
  for (PathWatcher* w : watchers) w->OnPathRemoval(path);
}

void ResetPaths() {
  std::vector<std::shared_ptr<NetworkPath>> paths;
  {
    std::lock_guard lock(Set().mutex);
    paths = Set().paths;
  }
  // Goes through RemovePath, newest path first, so that watchers hear of each removal. The copy is
  // needed because RemovePath changes the set's own vector.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) RemovePath(*it);
  std::lock_guard lock(Set().mutex);
  // Lets the next Paths() enumerate again, with the sources then in force.
  Set().enumerated = false;
}

namespace {
std::string BindingsKey(const std::string& service) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Bindings";
}
}  // namespace

// Bindings are on by default: only a readable DWORD of zero turns one off. A missing key, a
// missing value or a value of another type counts as enabled.
bool IsBindingEnabled(const std::string& service, const std::string& interfaceName) {
  RegKey key = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, BindingsKey(service), &key) != kRegSuccess) return true;
  uint32_t type = 0, value = 1, size = sizeof value;
  const long rc = RegQueryValue(key, interfaceName, &type, &value, &size);
  RegCloseKey(key);
  return rc != kRegSuccess || type != kRegDword || size != sizeof value || value != 0;
}

// Creates the service's key if needed and writes an explicit 1 or 0. It does not call the
// listeners; that is left to NotifyBindingSettingsChanged.
long SetBindingEnabled(const std::string& service, const std::string& interfaceName, bool enabled) {
  RegKey key = kRegInvalidKey;
  long rc = RegCreateKey(HKEY_LOCAL_MACHINE, BindingsKey(service), kRegOptionNonVolatile, &key, nullptr);
  if (rc != kRegSuccess) return rc;
  const uint32_t value = enabled ? 1 : 0;
  rc = RegSetValue(key, interfaceName, kRegDword, &value, sizeof value);
  RegCloseKey(key);
  return rc;
}

namespace {
struct Listeners {
  std::mutex mutex;  // guards list; never held while a listener runs
  std::vector<BindingSettingsListener> list;
};
Listeners& TheListeners() {
  static auto* listeners = new Listeners;  // lives to the end of the process
  return *listeners;
}
}  // namespace

void AddBindingSettingsListener(BindingSettingsListener listener) {
  std::lock_guard lock(TheListeners().mutex);
  // A listener added twice is kept once, so each change reaches it a single time.
  if (std::find(TheListeners().list.begin(), TheListeners().list.end(), listener) == TheListeners().list.end())
    TheListeners().list.push_back(listener);
}

void NotifyBindingSettingsChanged(const std::string& service) {
  std::vector<BindingSettingsListener> list;
  {
    std::lock_guard lock(TheListeners().mutex);
    // Copied under the lock, so a listener may add another one while it runs; the new one is first
    // called at the next change.
    list = TheListeners().list;
  }
  for (BindingSettingsListener listener : list) listener(service);
}

}  // namespace platform::ndis
