// The host's side of the NDIS 5 layer: the adapters below the registered protocol (the network
// paths), and the protocols above the virtual miniports (on Linux nobody: what a virtual miniport
// passes up is recorded, and tests read it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/network_path.h"
#include "platform/ndis5/ndis5.h"

namespace platform::ndis::ndis5 {

// The adapters below are the network paths of platform/ndis: once a protocol starts binding
// (NdisIMAssociateMiniport or NdisReEnumerateProtocolBindings) the host watches the paths and binds
// the protocol to each one its binding settings leave on (IsBindingEnabled with the protocol's
// name), as they arrive; a path that leaves is unbound first. The protocol binds to the path's
// deviceName(); the binding holds the path (NetworkPath::Bind) while it is open.
//
// Frames indicated with kPathReceiveLookaheadOnly reach the protocol by header and look-ahead only
// (the rest through NdisTransferData); with kPathReceiveResources by header and look-ahead with the
// packet available (NdisGetReceivedPacket); all others through the receive-packet handler.

// Test knobs of one path (by its interface name), set before it arrives.
struct LowerAdapterOptions {
  // The protocol configuration value "UpperBindings": the virtual miniport's instance name; empty:
  // "\DEVICE\<protocol>_<interface>". With upperBindingsMissing the value does not exist.
  std::u16string upperBindings;
  bool upperBindingsMissing = false;
  uint32_t lookAheadSize = 128;       // look-ahead bytes after the media header, look-ahead-only frames
  bool pendSends = false;             // sends complete later, through the send-complete handler
  bool pendRequests = false;          // requests complete later, through the request-complete handler
  bool deferMiniportInitialize = false;  // instance initialisation waits for RunDeferredInitializations
  // Free stack locations of the packets this adapter indicates and of those sent from above the
  // instance bound to it (2: an intermediate driver may pass them on unchanged; 0: it must copy).
  uint32_t packetStackLocations = 2;
};
void SetLowerAdapterOptions(const std::string& pathName, LowerAdapterOptions options);

// Bound paths (by interface name).
std::vector<std::string> BoundPathNames();
// A PnP set-power event for the binding to this path; NDIS_STATUS_ADAPTER_NOT_FOUND when unbound.
NDIS_STATUS SetLowerAdapterPower(const std::string& pathName, NDIS_DEVICE_POWER_STATE state);
// Runs the instance initialisations the host deferred.
void RunDeferredInitializations();
// Last NdisMSetAttributesEx flags of an instance (0 when none).
uint32_t MiniportAttributes(const std::u16string& instanceName);

// ---- The protocols above the virtual miniports ----
struct UpperIndications {
  std::vector<std::vector<uint8_t>> packets;     // packet indications (frame bytes)
  std::vector<NDIS_STATUS> packetStatuses;       // their out-of-band status
  std::vector<std::vector<uint8_t>> lookAheads;  // header and look-ahead indications, completed by transfer data
  uint32_t receiveCompletes = 0;
  std::vector<NDIS_STATUS> statuses;
  uint32_t statusCompletes = 0;
};
std::vector<std::u16string> MiniportInstanceNames();
// Takes what the instance indicated since the last call.
UpperIndications TakeUpperIndications(const std::u16string& instanceName);
// A request from above, waited for; NDIS_STATUS_ADAPTER_NOT_FOUND without such an instance.
NDIS_STATUS QueryMiniport(const std::u16string& instanceName, NDIS_OID oid, void* buffer, uint32_t length,
                          uint32_t* bytesWritten, uint32_t* bytesNeeded);
NDIS_STATUS SetMiniport(const std::u16string& instanceName, NDIS_OID oid, void* buffer, uint32_t length,
                        uint32_t* bytesRead, uint32_t* bytesNeeded);
// Requests from above that are waiting for their completion now.
uint32_t UpperRequestsWaiting(const std::u16string& instanceName);
// Sends a frame from above through the instance and waits for its completion status.
NDIS_STATUS SendThroughMiniport(const std::u16string& instanceName, const uint8_t* frame, size_t length);

}  // namespace platform::ndis::ndis5
