// The GigE Vision device module's register access through the remote-device port, its write hooks
// and the description-file URLs.
#include <algorithm>
#include <cstring>

#include "device_module_gev.h"
#include "stream_gev.h"
#include "support/description_url.h"
#include "net_helpers.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/sha1.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;
namespace DevRegs = GenTL::Registers::Device;

void DeviceModuleGEV::CheckAddressRange(uint64_t& address, uint64_t size) const {
  address &= 0xFFFFFFFFull;
  if (address + size > 0xFFFFFFFFull + 1 || size > 0xFFFFFFFFull) {
    throw zo::ETLInvalidParameter(zo::FormatString("The requested address(0x%llx) is out of bounds for device '%s'",
                                                   static_cast<unsigned long long>(address), Name().c_str()));
  }
}

void DeviceModuleGEV::ThrowRegisterAccessError(uint16_t status, const char* verb, const char* preposition,
                                               uint64_t address, uint32_t length, int socketError) const {
  std::string text;
  const auto addr = static_cast<unsigned long long>(address);
  if (status == 0xFFFF) {
    text = zo::FormatString("Could not %s data %s 0x%llx(%u bytes). %s(%hx).", verb, preposition, addr, length,
                            m_client->IsConnected() ? "No answer from device" : "Connection to device failed", status);
    if (socketError) text += zo::FormatString(" Socket error %d.", socketError);
  } else if (status == GEV_STATUS_INVALID_PARAMETER || status == GEV_STATUS_INVALID_ADDRESS ||
             status == GEV_STATUS_ACCESS_DENIED) {
    text = zo::FormatString("Device returned %s while trying to %s %u bytes %s address 0x%llx",
                            StatusText(status).c_str(), verb, length, preposition, addr);
  } else {
    text = zo::FormatString("Could not %s data %s 0x%llx(%u bytes). Status: %s.", verb, preposition, addr, length,
                            StatusText(status).c_str());
  }
  switch (status) {
    case GEV_STATUS_NOT_IMPLEMENTED:
      throw zo::ETLNotImplemented(text);
    case GEV_STATUS_INVALID_ADDRESS:
    case GEV_STATUS_BAD_ALIGNMENT:
      throw zo::ETLInvalidAddress(text);
    case GEV_STATUS_WRITE_PROTECT:
    case GEV_STATUS_ACCESS_DENIED:
      throw zo::ETLAccessDenied(text);
    case GEV_STATUS_BUSY:
      throw zo::ETLBusy(text);
    case GEV_STATUS_NO_MSG:
      throw zo::ETLTimeout(text);
    case GEV_STATUS_INVALID_PARAMETER:
    case GEV_STATUS_LOCAL_PROBLEM:
    case GEV_STATUS_MSG_MISMATCH:
    case GEV_STATUS_INVALID_PROTOCOL:
    case GEV_STATUS_INVALID_HEADER:
    case GEV_STATUS_WRONG_CONFIG:
      throw zo::ETLInvalidParameter(text);
    default:
      throw zo::ETLIOError(text);
  }
}

void DeviceModuleGEV::ReadMemoryChunked(uint32_t address, uint8_t* buffer, uint64_t* size) {
  const uint64_t total = *size;
  *size = 0;
  while (*size < total) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(total - *size, kMaxMemoryData));
    const uint32_t at = address + static_cast<uint32_t>(*size);
    GVCPAckHeader ack{};
    int socketResult = 0;
    if (!m_client->ReadMemory(at, piece, buffer + *size, &ack, &socketResult))
      ThrowRegisterAccessError(0xFFFF, "read", "from", at, piece, socketResult);
    if (ack.status) ThrowRegisterAccessError(ack.status, "read", "from", at, piece, 0);
    *size += piece;
    ResetIdleTime();
  }
}

void DeviceModuleGEV::WriteMemoryChunked(uint32_t address, const uint8_t* buffer, uint64_t* size) {
  const uint64_t total = *size;
  *size = 0;
  while (*size < total) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(total - *size, kMaxMemoryData));
    const uint32_t at = address + static_cast<uint32_t>(*size);
    WriteAck ack{};
    int socketResult = 0;
    if (!m_client->WriteMemory(at, buffer + *size, piece, &ack, &socketResult))
      ThrowRegisterAccessError(0xFFFF, "write", "to", at, piece, socketResult);
    if (ack.header.status) ThrowRegisterAccessError(ack.header.status, "write", "to", at, piece, 0);
    *size += piece;
    ResetIdleTime();
  }
}

// *size becomes the bytes read into buffer, also when the read fails.
void DeviceModuleGEV::ReadRemote(uint64_t address, void* buffer, uint64_t* size) {
  const uint64_t requested = *size;
  *size = 0;
  CheckAddressRange(address, requested);
  if (requested == 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t a = static_cast<uint32_t>(address);
  if (requested == 4 && a % 4 == 0) {
    GVCPAckHeader ack{};
    int socketResult = 0;
    if (!m_client->ReadRegister(out, 4, a, &ack, &socketResult))
      ThrowRegisterAccessError(0xFFFF, "read", "from", a, 4, socketResult);
    if (ack.status) ThrowRegisterAccessError(ack.status, "read", "from", a, 4, 0);
    *size = 4;
    ResetIdleTime();
    return;
  }
  *size = requested;
  if (a % 4 == 0 && requested % 4 == 0) return ReadMemoryChunked(a, out, size);
  const uint64_t begin = a & ~3ull;
  const uint64_t lead = a - begin;
  const uint64_t end = (address + requested + 3) & ~3ull;
  std::vector<uint8_t> block(end - begin);
  uint64_t blockSize = block.size();
  try {
    ReadMemoryChunked(static_cast<uint32_t>(begin), block.data(), &blockSize);
  } catch (...) {
    // Hand over the caller's bytes of the chunks that arrived before the failure.
    *size = blockSize > lead ? std::min(blockSize - lead, requested) : 0;
    if (*size) std::memcpy(out, block.data() + lead, *size);
    throw;
  }
  std::memcpy(out, block.data() + lead, requested);
}

void DeviceModuleGEV::WriteRemote(uint64_t address, const void* buffer, uint64_t* size) {
  CheckAddressRange(address, *size);
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint32_t a = static_cast<uint32_t>(address);
  const uint64_t length = *size;
  if (length > 0) {
    const bool singleRegister = length == 4 && a % 4 == 0;
    const bool writeMem = (m_gvcpCapability.load() & 0x2) && !(singleRegister && UsesLegacyEndianness());
    if (writeMem && a % 4 == 0 && length % 4 == 0) {
      WriteMemoryChunked(a, in, size);
    } else if (writeMem) {
      const uint64_t begin = a & ~3ull;
      const uint64_t end = (address + length + 3) & ~3ull;
      std::vector<uint8_t> block(end - begin);
      uint64_t blockSize = block.size();
      ReadMemoryChunked(static_cast<uint32_t>(begin), block.data(), &blockSize);
      std::memcpy(block.data() + (a - begin), in, length);
      blockSize = block.size();
      WriteMemoryChunked(static_cast<uint32_t>(begin), block.data(), &blockSize);
    } else if (length == 4 && a % 4 == 0) {
      uint32_t value;
      std::memcpy(&value, in, 4);
      WriteAck ack{};
      int socketResult = 0;
      if (!m_client->WriteRegister(a, value, &ack, &socketResult))
        ThrowRegisterAccessError(0xFFFF, "write", "to", a, 4, socketResult);
      if (ack.header.status) ThrowRegisterAccessError(ack.header.status, "write", "to", a, 4, 0);
      ResetIdleTime();
    } else {
      // Without WRITEMEM only whole aligned registers can be written: refuse the rest rather than
      // write bytes the caller did not give.
      *size = 0;
      throw zo::ETLNotImplemented(zo::FormatString(
          "Device %s supports register writes only: %llu bytes at 0x%x cannot be written", Name().c_str(),
          static_cast<unsigned long long>(length), a));
    }
  }
  if (address > 0x9FFF) return;
  auto covers = [&](uint32_t reg, uint32_t bytes) { return length && a < reg + bytes && a + length > reg; };
  if (covers(Bootstrap::HeartbeatTimeout, 4)) {
    std::lock_guard<std::mutex> guard(m_heartbeatLock);
    m_wakeRequested = true;
    m_wake.notify_all();
  }
  if (covers(Bootstrap::GVCPConfiguration, 4)) RefreshHeartbeatThreadState();
  if (covers(Bootstrap::MCP, 0x1C)) ReconfigureMessageChannel();
  uint32_t channel = 0, ordinal = 0;
  const bool streamRegister = GevDecodeStreamChannelRegister(a, &channel, &ordinal);
  if (!streamRegister && !covers(0x0960, 4)) return;
  if (!streamRegister) channel = 0;
  zo::CCriticalSectionLocker guard(DeviceLock());
  auto* stream = dynamic_cast<zo::DataStreamModuleGEV*>(DataStreamOnChannel(channel));
  if (!stream) return;
  stream->SetRefreshNeeded();
  if (!streamRegister || !covers(GevRegSCPS(channel), 4)) return;
  try {
    stream->RefreshPacketSize();
  } catch (const zo::Ezo& e) {
    LogWriter()->writeError("%s: %s.", "DeviceModuleGEV::WriteRemote", e.message().c_str());
  }
}

void DeviceModuleGEV::OnWrite(uint64_t address, uint64_t bytesWritten) {
  const uint64_t last = address + bytesWritten - 1;
  auto covers = [&](uint64_t reg) { return bytesWritten && last >= reg && address <= reg + 3; };
  if (covers(DevRegs::LinkCommandRetryCount))
    m_client->SetRetryCount(static_cast<int32_t>(Registers().U32(DevRegs::LinkCommandRetryCount)));
  if (covers(DevRegs::LinkCommandTimeout)) {
    const float us = Registers().F32(DevRegs::LinkCommandTimeout);
    m_client->SetMessageTimeout(us > 0 ? static_cast<uint32_t>(us / 1000.0f) : 0);
  }
  if (covers(DevRegs::zoLinkCommandTimeoutCheckGranularity)) {
    std::lock_guard<std::mutex> guard(m_heartbeatLock);
    m_wakeRequested = true;
    m_wake.notify_all();
  }
  DeviceModule::OnWrite(address, bytesWritten);
}

// ---------------------------------------------------------------------------------------------
// Description-file URLs: the manifest when the device has one, else the two URL registers.
// ---------------------------------------------------------------------------------------------
void DeviceModuleGEV::ReadURLRegisters(std::vector<PortURLEntry>& urls, uint32_t address, const PortURLEntry& templ) {
  std::vector<std::string> texts;
  for (uint32_t offset : {0u, 512u}) {
    char raw[512];
    uint64_t size = sizeof(raw);
    ReadRemote(address + offset, raw, &size);
    const std::string text = FieldText(raw, sizeof(raw));
    if (!text.empty()) texts.push_back(text);
  }
  if (texts.empty()) return;
  zo::GenICamURLParserDevice parser(LogWriter());
  parser.parse(texts);
  const auto& records = parser.records();
  for (size_t j = 0; j < texts.size() && j < records.size(); ++j) {
    const zo::GenICamURL& parsed = records[j];
    if (parsed.location == zo::kURLLocationNone || parsed.fileName.empty()) continue;
    if (parsed.location == zo::kURLLocationLocal && parsed.length == 0) continue;
    PortURLEntry entry = templ;
    entry.registerAddress = static_cast<uint64_t>(parsed.address);
    entry.fileName = parsed.fileName;
    entry.fileSize = static_cast<uint64_t>(parsed.length);
    entry.scheme = parsed.location;
    entry.url = texts[j];
    if (!entry.fileVersionValid && parsed.fileVersionPresent) {
      entry.fileVersionValid = true;
      entry.fileVersionMajor = parsed.fileVersionMajor;
      entry.fileVersionMinor = parsed.fileVersionMinor;
      entry.fileVersionSubminor = parsed.fileVersionSubMinor;
    }
    if (!entry.schemaVersionValid && parsed.schemaVersionPresent) {
      entry.schemaVersionValid = true;
      entry.schemaVersionMajor = parsed.schemaVersionMajor;
      entry.schemaVersionMinor = parsed.schemaVersionMinor;
    }
    urls.push_back(entry);
  }
}

bool DeviceModuleGEV::ReadDocumentManifestTableEntry(uint32_t index, uint32_t* first, uint32_t* second) {
  const int n = static_cast<int>(index);
  for (int word = 0; word < 2; ++word) {
    uint16_t status = 0;
    const bool ok = ReadRegisterValue(Bootstrap::ManifestHeader + 8 + 4 * word + 8 * index, word ? second : first, &status);
    if (ok && status == 0) continue;
    const char* half = word ? "low" : "high";
    if (!ok) {
      LogWriter()->writeError("%s: Failed to read %s register of manifest table entry %d from device %s.", Name().c_str(),
                              half, n, Name().c_str());
    } else {
      LogWriter()->writeError("%s: Failed to read %s register of manifest table entry %d from device %s(status: %s).",
                              Name().c_str(), half, n, Name().c_str(), StatusText(status).c_str());
    }
    return false;
  }
  return true;
}

void DeviceModuleGEV::DeviceGetURLs(std::vector<PortURLEntry>& urls) {
  urls.clear();
  if (IsGEVVersionAtLeast(1, 1) && (m_gvcpCapability.load() & 0x04000000u)) {
    uint32_t header = 0;
    uint16_t status = 0;
    if (!ReadRegisterValue(Bootstrap::ManifestHeader, &header, &status) || status) {
      LogWriter()->writeError("%s: Failed to read high register of manifest header from device %s. Using fall-back method.",
                              Name().c_str(), Name().c_str());
    } else {
      for (uint32_t i = 0; i < (header >> 26); ++i) {
        uint32_t first = 0, second = 0;
        if (!ReadDocumentManifestTableEntry(i, &first, &second)) continue;
        PortURLEntry templ;
        templ.scheme = URL_SCHEME_CUSTOM_ID;
        uint32_t major, minor, sub, schemaMajor, schemaMinor;
        GevSplitManifestVersion(first, &major, &minor, &sub, &schemaMajor, &schemaMinor);
        templ.fileVersionValid = true;
        templ.fileVersionMajor = static_cast<int32_t>(major);
        templ.fileVersionMinor = static_cast<int32_t>(minor);
        templ.fileVersionSubminor = static_cast<int32_t>(sub);
        templ.schemaVersionValid = true;
        templ.schemaVersionMajor = static_cast<int32_t>(schemaMajor);
        templ.schemaVersionMinor = static_cast<int32_t>(schemaMinor);
        LogWriter()->writeImportantInformation(
            "%s: Manifest table entry %02d of device %s: XML Version: %02d.%02d.%02d, Schema version: %02d.%02d, "
            "address: 0x%08x",
            Name().c_str(), static_cast<int>(i), Name().c_str(), static_cast<int>(major), static_cast<int>(minor),
            static_cast<int>(sub), static_cast<int>(schemaMajor), static_cast<int>(schemaMinor), second);
        ReadURLRegisters(urls, second, templ);
      }
    }
  }
  if (urls.empty()) {
    PortURLEntry templ;
    templ.scheme = URL_SCHEME_CUSTOM_ID;
    ReadURLRegisters(urls, Bootstrap::FirstURL, templ);
  }
}
