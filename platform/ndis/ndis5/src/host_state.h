// The host's records: wrapper, miniport driver, protocol, lower adapters with their bindings, and
// the virtual miniport instances with what they indicated upwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndis5/host.h"

namespace platform::ndis::ndis5::host {

struct Wrapper {
  DRIVER_OBJECT* driver = nullptr;
  PDRIVER_UNLOAD_HANDLER unload = nullptr;
};

struct Protocol;

struct MiniportDriver {
  Wrapper* wrapper = nullptr;
  NDIS_MINIPORT_CHARACTERISTICS chars;
  Protocol* protocol = nullptr;  // associated protocol
};

struct Protocol {
  NDIS_PROTOCOL_CHARACTERISTICS chars;
  std::u16string name;
  MiniportDriver* miniport = nullptr;
  bool bindingsStarted = false;  // once associated (or re-enumerated) the host offers adapters
};

struct Lower;

// One open binding of a protocol to a lower adapter (the binding handle).
struct Open {
  std::shared_ptr<Lower> lower;
  Protocol* protocol = nullptr;
  NDIS_HANDLE context = nullptr;
  NDIS_MEDIUM medium = NdisMedium802_3;
  std::mutex mutex;  // guards the three fields below
  std::condition_variable idle;
  bool closing = false;
  int active = 0;   // indications running, sends and requests not completed
  bool Enter();
  void Leave();
};

// The configuration section handed to the bind handler; the string comes first so that the
// NDIS_STRING* the driver passes back leads to it.
struct ConfigSection {
  NDIS_STRING path;
  Lower* lower = nullptr;
};

// One network path below, and the protocol's binding to it.
struct Lower : PathClient {
  std::shared_ptr<NetworkPath> path;
  LowerAdapterOptions options;
  std::string pathName;
  std::u16string name;  // "\DEVICE\{GUID}"
  NDIS_STRING nameString;
  std::u16string configPath;
  ConfigSection config;
  std::u16string instanceName;  // the "UpperBindings" value (empty when missing)
  std::mutex mutex;             // guards open
  std::shared_ptr<Open> open;
  std::weak_ptr<Lower> self;

  void OnReceive(NetworkPath& path, ReceivedFrame* frames, size_t count, uint32_t flags) override;
  void OnLinkChange(NetworkPath& path, bool connected) override;
};

// A virtual miniport instance and the protocols above it.
struct Instance {
  MiniportDriver* driver = nullptr;
  std::u16string name;
  NDIS_HANDLE deviceContext = nullptr;
  NDIS_HANDLE adapterContext = nullptr;
  uint32_t attributes = 0;
  uint32_t packetStacks = 2;
  std::mutex mutex;  // guards indications and the request state
  UpperIndications indications;
  std::mutex requestMutex;  // one request from above at a time
  NDIS_EVENT requestDone;
  NDIS_STATUS requestStatus = NDIS_STATUS_SUCCESS;
  std::atomic<uint32_t> requestsWaiting{0};
};

// The host: everything above, guarded by one mutex that is never held while a handler runs.
struct Host {
  std::mutex mutex;
  std::vector<std::unique_ptr<Wrapper>> wrappers;
  std::vector<std::unique_ptr<MiniportDriver>> miniports;
  std::vector<std::unique_ptr<Protocol>> protocols;
  std::vector<std::shared_ptr<Lower>> lowers;
  std::vector<std::shared_ptr<Instance>> instances;  // shared: a request from above keeps its instance
  struct Deferred {
    MiniportDriver* driver;
    std::u16string name;
    NDIS_HANDLE deviceContext;
  };
  std::vector<Deferred> deferred;
  std::map<std::u16string, uint32_t> attributes;  // by instance name, kept after halt
  std::map<std::string, LowerAdapterOptions> options;  // by path name
  bool watching = false;
  std::vector<std::shared_ptr<Open>> opens;  // open bindings: a stale handle finds nothing
};
// The open binding of a handle, or null when it is closed (or never was).
std::shared_ptr<Open> FindOpen(NDIS_HANDLE bindingHandle);
Host& TheHost();

// Binds the protocol to the lower adapter (PASSIVE_LEVEL, no host lock held).
void BindLower(Protocol* protocol, const std::shared_ptr<Lower>& lower);
// Unbinds it and waits for completion.
void UnbindLower(const std::shared_ptr<Lower>& lower);

}  // namespace platform::ndis::ndis5::host
