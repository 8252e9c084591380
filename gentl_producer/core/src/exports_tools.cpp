// Tool functions of the GigE Vision transport exported by the core: the IP configuration functions.
// (The capture-driver installation functions are in driver_installation.cpp.)
//
// TLIZO_IsValidIPv4Address, TLIZO_DoAddressesMatch (both spellings) and TLIZO_MACFromSerial work
// here. TLIZO_ForceIP runs the handler the GigE Vision transport registers.
#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "frame.h"
#include "net_helpers.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

using namespace GenTL;

namespace {
std::atomic<GenTL::ForceIPHandler> g_forceIPHandler{nullptr};
}  // namespace

void GenTL::SetForceIPHandler(ForceIPHandler handler) { g_forceIPHandler.store(handler); }
GenTL::ForceIPHandler GenTL::GetForceIPHandler() { return g_forceIPHandler.load(); }

namespace {

constexpr const char* kNoGigEVision = "The GigE Vision transport is not part of this build";

// zo::ValidateIPv4String.
void ValidateIPv4String(const std::string& text) {
  if (text.size() < 7 || text.size() > 15) {
    throw zo::ETLInvalidParameter(zo::FormatString(
        "Invalid buffer size. Needed at least %d but not more than %d bytes, got %d", 7, 15, static_cast<int>(text.size())));
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (!std::strchr("0123456789.", text[i]) || text[i] == '\0') {
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Invalid character detected at position %d of string %s. This is not a valid IP address.", static_cast<int>(i),
          text.c_str()));
    }
  }
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0)
        throw zo::ETLInvalidParameter(zo::FormatString("'%s' is not a valid IP address(too many dots).", text.c_str()));
      digits = 0;
    } else if (++digits > 3) {
      throw zo::ETLInvalidParameter(zo::FormatString("'%s' is not a valid IP address(too many digits).", text.c_str()));
    }
  }
  std::vector<std::string> octets;
  zo::SplitAtSeparator(text, ".", octets);
  if (octets.size() != 4) {
    throw zo::ETLInvalidParameter(zo::FormatString("'%s' is not a valid IP address(%d octets found, should be 4).",
                                                   text.c_str(), static_cast<int>(octets.size())));
  }
  for (unsigned i = 0; i < 4; ++i) {
    if (octets[i].empty()) {
      throw zo::ETLInvalidParameter(
          zo::FormatString("'%s' is not a valid IPv4 address(octet %u is empty).", text.c_str(), i));
    }
    if (std::stoul(octets[i]) > 255) {
      throw zo::ETLInvalidParameter(
          zo::FormatString("'%s' is not a valid IPv4 address(value of octet %u is larger than 255).", text.c_str(), i));
    }
  }
}

int32_t DoAddressesMatch(const char* name, const char* ip1, const char* mask1, const char* ip2, const char* mask2) {
  return RunUnlockedExport(name, [&](std::string&) -> int32_t {
    if (!ip1 || !mask1 || !ip2 || !mask2)
      throw zo::ETLInvalidParameter("At least one input data pointer is invalid(NULL)");
    // A text that is not an address matches nothing (not even 0.0.0.0).
    auto valid = [](const char* text) {
      in_addr address{};
      return inet_pton(AF_INET, text, &address) == 1;
    };
    if (!valid(ip1) || !valid(mask1) || !valid(ip2) || !valid(mask2)) return GC_ERR_ERROR;
    const uint32_t a = zo::ParseIPv4HostOrder(ip1) & zo::ParseIPv4HostOrder(mask1);
    const uint32_t b = zo::ParseIPv4HostOrder(ip2) & zo::ParseIPv4HostOrder(mask2);
    return a == b ? 0 : GC_ERR_ERROR;
  });
}

// Offset of a camera line's MACs inside its MAC block (below 2^24).
using MACBlockBase = uint32_t;

struct SerialRow {
  const char* prefix;
  size_t prefixLength;
  uint32_t block;
  MACBlockBase base;
  uint32_t subtract;
};
// The maker's rows (first match wins); the further camera lines' rows are not part of the
// specification this build follows.
constexpr SerialRow kSerialRows[] = {
    {"HW1", 3, 1, 0x708000, 0},      {"HW2", 3, 1, 0x610000, 0},      {"HW3", 3, 2, 0x211200, 0},
    {"HW4", 2, 1, 0x508000, 400000}, {"HW5", 2, 1, 0x508000, 400000}, {"HW6", 2, 1, 0x508000, 400000},
    {"HW7", 2, 1, 0x508000, 400000}, {"HW8", 2, 1, 0x508000, 400000}, {"HW9", 2, 1, 0x508000, 400000},
    {"HW", 2, 1, 0x600000, 0},       {"HP", 2, 1, 0x638000, 0},       {"HK", 2, 1, 0x720000, 0},
};

}  // namespace

extern "C" {

GC_API TLIZO_IsValidIPv4Address(const char* pData) {
  return RunUnlockedExport("GenTL::TLIZO_IsValidIPv4Address", [&](std::string&) {
    if (!pData) throw zo::ETLInvalidParameter("Invalid pData parameter(NULL)");
    ValidateIPv4String(pData);
    return 0;
  });
}

GC_API TLIZO_DoAddressesMatch(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2) {
  return DoAddressesMatch("GenTL::TLIZO_DoAddressesMatch", pIP1, pNetmask1, pIP2, pNetmask2);
}

// Ordinal 1003: the same function under the name spelled with "Adresses".
GC_API TLIZO_DoAdressesMatch(const char* pIP1, const char* pNetmask1, const char* pIP2, const char* pNetmask2)
    __attribute__((alias("TLIZO_DoAddressesMatch")));

GC_API TLIZO_MACFromSerial(const char* pSerial, char* pBuf, size_t* pBufSize) {
  return RunExport("GenTL::TLIZO_MACFromSerial", kCheckInit, [&](std::string&) {
    if (!pBufSize) throw zo::ETLInvalidParameter("Invalid pBufSize parameter(NULL)");
    if (!pSerial) throw zo::ETLInvalidParameter("Invalid pSerial parameter(NULL)");
    std::string serial = pSerial;
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const SerialRow* row = nullptr;
    for (const SerialRow& candidate : kSerialRows) {
      const size_t n = std::strlen(candidate.prefix);
      if (serial.size() >= n && serial.compare(0, n, candidate.prefix) == 0) {
        row = &candidate;
        break;
      }
    }
    bool valid = row && serial.size() == 8;
    if (valid) {
      for (size_t i = row->prefixLength; i < serial.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(serial[i]))) valid = false;
    }
    if (!valid) throw zo::ETLInvalidParameter(zo::FormatString("Invalid serial number: %s", serial.c_str()));
    const uint64_t number = std::stoull(serial.substr(row->prefixLength));
    const uint64_t mac = (zo::GetMACBlockPrefix(row->block) + row->base + number - row->subtract) & 0xFFFFFFFFFFFFull;
    copyStringToBuffer(zo::FormatString("%012llx", static_cast<unsigned long long>(mac)), pBuf, pBufSize);
    return 0;
  });
}

GC_API TLIZO_ForceIP(const char* pMACAddress, const char* pNewDeviceIPAddress, const char* pStaticSubnetMask,
                     const char* pStaticDefaultGateway, const char* pAdapterIPAddress, int timeout_ms) {
  return RunExport("GenTL::TLIZO_ForceIP", kCheckInit, [&](std::string&) -> int32_t {
    if (!pMACAddress) throw zo::ETLInvalidParameter("Invalid pMACAddress parameter(NULL)");
    if (!pNewDeviceIPAddress) throw zo::ETLInvalidParameter("Invalid pNewDeviceIPAddress parameter(NULL)");
    ValidateIPv4String(pNewDeviceIPAddress);
    if (!pStaticSubnetMask) throw zo::ETLInvalidParameter("Invalid pStaticSubnetMask parameter(NULL)");
    ValidateIPv4String(pStaticSubnetMask);
    if (!pStaticDefaultGateway) throw zo::ETLInvalidParameter("Invalid pStaticDefaultGateway parameter(NULL)");
    ValidateIPv4String(pStaticDefaultGateway);
    const GenTL::ForceIPHandler handler = GenTL::GetForceIPHandler();
    if (!handler) throw zo::ETLResourceOrDataNotAvailable(kNoGigEVision);
    handler(pMACAddress, pNewDeviceIPAddress, pStaticSubnetMask, pStaticDefaultGateway,
            pAdapterIPAddress ? pAdapterIPAddress : "", timeout_ms);
    return 0;
  });
}

}  // extern "C"
