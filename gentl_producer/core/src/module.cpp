// Module and port classes: register-block access, the built-in descriptions and the URL lists.
#include "module.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "module_descriptions.h"

// ---------------------------------------------------------------------------------------------
TransportLayerBasePort::TransportLayerBasePort(unsigned handleKinds) : m_handleKinds(handleKinds | GenTL::hkPort) {
  GenTL::RegisterHandle(static_cast<const TransportLayerBasePort*>(this), m_handleKinds);
}

TransportLayerBasePort::~TransportLayerBasePort() {
  GenTL::UnregisterHandle(static_cast<const TransportLayerBasePort*>(this), ~0u);
}

void TransportLayerBasePort::AddHandleKinds(unsigned kinds) {
  m_handleKinds |= kinds;
  GenTL::RegisterHandle(static_cast<const TransportLayerBasePort*>(this), kinds);
}

void TransportLayerBasePort::RemoveHandleKinds(unsigned kinds) {
  m_handleKinds &= ~kinds;
  GenTL::UnregisterHandle(static_cast<const TransportLayerBasePort*>(this), kinds);
}

void* GenTL::ToHandle(const TransportLayerBasePort* port) {
  return const_cast<void*>(static_cast<const void*>(port));
}

// ---------------------------------------------------------------------------------------------
RegisterBlock::RegisterBlock(uint32_t rwLength, uint32_t roLength, uint32_t availabilityLength, uint64_t roBase)
    : m_rwLength(rwLength),
      m_roLength(roLength),
      m_availabilityLength(availabilityLength),
      m_roBase(roBase),
      m_bytes(size_t(rwLength) + roLength + availabilityLength, 0) {}

bool RegisterBlock::Resolve(uint64_t address, int* writable, uint64_t* regionLength, uint64_t* offset,
                            size_t* regionStart) const {
  struct Region {
    uint64_t base;
    uint32_t length;
    size_t start;
    int writable;
  };
  const Region regions[] = {
      {GenTL::Registers::kRwBase, m_rwLength, 0, 1},
      {GenTL::Registers::kAvailabilityBase, m_availabilityLength, size_t(m_rwLength) + m_roLength, 0},
      {m_roBase, m_roLength, m_rwLength, 0},
  };
  for (const Region& r : regions) {
    if (r.length != 0 && address >= r.base && address - r.base < r.length) {
      if (writable) *writable = r.writable;
      if (regionLength) *regionLength = r.length;
      if (offset) *offset = address - r.base;
      if (regionStart) *regionStart = r.start;
      return true;
    }
  }
  if (writable) *writable = 0;
  if (regionLength) *regionLength = 0;
  if (offset) *offset = 0;
  if (regionStart) *regionStart = 0;
  return false;
}

void RegisterBlock::CopyOut(size_t blockOffset, void* destination, size_t bytes) const {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  std::memcpy(destination, m_bytes.data() + blockOffset, bytes);
}

void RegisterBlock::CopyIn(size_t blockOffset, const void* source, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> guard(m_lock);
  std::memcpy(m_bytes.data() + blockOffset, source, bytes);
}

size_t RegisterBlock::OffsetOf(uint64_t address, size_t length) const {
  uint64_t regionLength = 0, offset = 0;
  size_t start = 0;
  if (!Resolve(address, nullptr, &regionLength, &offset, &start) || offset + length > regionLength) {
    throw zo::ETLInvalidAddress(zo::FormatString("Register 0x%llx(%zu bytes) is not part of this register block",
                                                 static_cast<unsigned long long>(address), length));
  }
  return start + offset;
}

uint32_t RegisterBlock::U32(uint64_t address) const {
  uint32_t value = 0;
  CopyOut(OffsetOf(address, 4), &value, 4);
  return value;
}

uint64_t RegisterBlock::U64(uint64_t address) const {
  uint64_t value = 0;
  CopyOut(OffsetOf(address, 8), &value, 8);
  return value;
}

float RegisterBlock::F32(uint64_t address) const {
  float value = 0;
  CopyOut(OffsetOf(address, 4), &value, 4);
  return value;
}

std::string RegisterBlock::String(uint64_t address, size_t length) const {
  std::vector<char> text(length + 1, '\0');
  CopyOut(OffsetOf(address, length), text.data(), length);
  return text.data();
}

void RegisterBlock::SetU32(uint64_t address, uint32_t value) { CopyIn(OffsetOf(address, 4), &value, 4); }
void RegisterBlock::SetU64(uint64_t address, uint64_t value) { CopyIn(OffsetOf(address, 8), &value, 8); }
void RegisterBlock::SetF32(uint64_t address, float value) { CopyIn(OffsetOf(address, 4), &value, 4); }

void RegisterBlock::SetString(uint64_t address, size_t length, const std::string& text) {
  // A text that fills the field has no terminating zero, as in a GigE Vision bootstrap field.
  std::vector<char> field(length, '\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), length));
  CopyIn(OffsetOf(address, length), field.data(), length);
}

void RegisterBlock::SetBit(uint64_t address, unsigned bit, bool on) {
  const size_t at = OffsetOf(address, 4);
  std::lock_guard<std::mutex> guard(m_lock);
  uint32_t value;
  std::memcpy(&value, m_bytes.data() + at, 4);
  value = on ? (value | (1u << bit)) : (value & ~(1u << bit));
  std::memcpy(m_bytes.data() + at, &value, 4);
}

// ---------------------------------------------------------------------------------------------
namespace {
GenTL::Registers::RegisterMap mapOf(ModuleType type) {
  return GenTL::Registers::kMaps[type];
}
}  // namespace

TransportLayerLibInternalPort::TransportLayerLibInternalPort(ModuleType type, unsigned handleKinds)
    : TransportLayerBasePort(handleKinds),
      m_type(type),
      m_registers(mapOf(type).rwLength, mapOf(type).roLength, mapOf(type).availabilityLength,
                  type == mtBuffer ? 0 : GenTL::Registers::kRoBase) {}

TransportLayerLibInternalPort::~TransportLayerLibInternalPort() = default;

void TransportLayerLibInternalPort::SetParent(TransportLayerLibInternalPort* parent) {
  m_parent = parent;
  OnSetParent(parent);
}

bool TransportLayerLibInternalPort::GetRegisterBlock(uint64_t address, int* writable, uint64_t* regionLength,
                                                     uint64_t* offset) const {
  return m_registers.Resolve(address, writable, regionLength, offset, nullptr);
}

namespace {
struct ResolvedRegion {
  bool found = false;
  int writable = 0;
  uint64_t length = 0;
  uint64_t offset = 0;
  size_t start = 0;
};
}  // namespace

void TransportLayerLibInternalPort::ReadRegisters(uint64_t address, void* buffer, uint64_t* size) {
  ResolvedRegion r;
  r.found = m_registers.Resolve(address, &r.writable, &r.length, &r.offset, &r.start);
  if (!r.found) {
    const uint64_t requested = *size;
    *size = 0;
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(0x%llx) or size(%lld) for this port",
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<long long>(requested)));
  }
  const uint64_t requested = *size;
  const uint64_t count = std::min<uint64_t>(requested, r.length - r.offset);
  m_registers.CopyOut(r.start + r.offset, buffer, count);
  if (count < requested) {
    *size = count;
    throw zo::ETLInvalidAddress(zo::FormatString("Too much data requested (wanted: %lld, possible at address 0x%llx: %lld)",
                                                 static_cast<long long>(requested),
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<long long>(count)));
  }
}

void TransportLayerLibInternalPort::WriteRegisters(uint64_t address, const void* buffer, uint64_t* size) {
  ResolvedRegion r;
  r.found = m_registers.Resolve(address, &r.writable, &r.length, &r.offset, &r.start);
  if (!r.found) {
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(0x%llx) or size(%lld) for this port",
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<long long>(*size)));
  }
  if (!r.writable) {
    throw zo::ETLAccessDenied(zo::FormatString("Attempt to write to a read-only location (address: 0x%llx) ",
                                               static_cast<unsigned long long>(address)));
  }
  const uint64_t requested = *size;
  const uint64_t possible = r.length - r.offset;
  if (requested > possible) {
    // A write that crosses the end of its region is refused before any byte is stored.
    *size = 0;
    throw zo::ETLInvalidAddress(zo::FormatString("attempt to write too much data (attempted: %lld, possible at address 0x%llx: %lld",
                                                 static_cast<long long>(requested),
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<long long>(possible)));
  }
  m_registers.CopyIn(r.start + r.offset, buffer, requested);
  OnWrite(address, requested);
}

void TransportLayerLibInternalPort::Read(uint64_t address, void* buffer, uint64_t* size) {
  if (address >= GenTL::Registers::kDescriptionBase) {
    try {
      ReadModuleDescription(GetModuleDescriptionTable(true), m_type, address, static_cast<char*>(buffer), size);
    } catch (...) {
      *size = 0;  // the description is copied whole or not at all
      throw;
    }
    return;
  }
  ReadRegisters(address, buffer, size);
}

void TransportLayerLibInternalPort::Write(uint64_t address, const void* buffer, uint64_t* size) {
  WriteRegisters(address, buffer, size);
}

void TransportLayerLibInternalPort::GetPortURL(char* buffer, size_t* size) {
  ModuleDescriptionTable* table = GetModuleDescriptionTable(true);
  if (m_type < 0 || m_type > 4)
    throw zo::ETLInvalidParameter(zo::FormatString("No URLs available for this port type(%d)", int(m_type)));
  CopyStringListToBuffer(buffer, size, URLListOf(table->lists[m_type]));
}

uint32_t TransportLayerLibInternalPort::GetNumPortURLs() {
  ModuleDescriptionTable* table = GetModuleDescriptionTable(true);
  return static_cast<uint32_t>(table->lists[m_type].size());
}

PortURLEntry TransportLayerLibInternalPort::GetPortURLInfo(uint32_t index) {
  ModuleDescriptionTable* table = GetModuleDescriptionTable(true);
  const auto& list = table->lists[m_type];
  if (index >= list.size())
    throw zo::ETLInvalidIndex(zo::FormatString("Invalid URL index(%u)", index));
  return list[index];
}

// ---------------------------------------------------------------------------------------------
namespace {

struct DescriptionVersion {
  int32_t major, minor, subminor;
};
constexpr DescriptionVersion kFileVersions[5] = {{10, 1, 0}, {15, 0, 0}, {8, 0, 0}, {13, 0, 0}, {3, 0, 0}};

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
// The table lives until GCCloseLib; once built it is only read. Entries are kept when the table is
// "freed", so that a reader still holding an entry never sees freed memory; the table is built
// again (into fresh storage) on next use.
std::unique_ptr<ModuleDescriptionTable>& tablePointer() {
  static std::unique_ptr<ModuleDescriptionTable> table;
  return table;
}
std::vector<std::unique_ptr<ModuleDescriptionTable>>& retiredTables() {
  static std::vector<std::unique_ptr<ModuleDescriptionTable>> retired;
  return retired;
}

void AddLocalURLEntry(ModuleDescriptionTable& table, int32_t type) {
  if (type < 0 || type > 4) throw zo::ETLInvalidParameter(zo::FormatString("No URLs available for this port type(%d)", type));
  auto& list = table.lists[type];
  PortURLEntry entry;
  size_t size = 0;
  entry.data = ModuleDescriptionText(type, &size);
  entry.registerAddress = GenTL::Registers::kDescriptionBase + list.size() * GenTL::Registers::kDescriptionStride;
  entry.fileSize = size;
  entry.url = zo::FormatString("Local:%s;%llx;%x", ModuleDescriptionFileName(type),
                               static_cast<unsigned long long>(entry.registerAddress), static_cast<unsigned>(size));
  entry.scheme = URL_SCHEME_LOCAL;
  entry.fileVersionValid = true;
  entry.fileVersionMajor = kFileVersions[type].major;
  entry.fileVersionMinor = kFileVersions[type].minor;
  entry.fileVersionSubminor = kFileVersions[type].subminor;
  entry.schemaVersionValid = true;
  entry.schemaVersionMajor = 1;
  entry.schemaVersionMinor = 0;
  list.push_back(entry);
}

}  // namespace

const char* ModuleDescriptionText(int32_t moduleType, size_t* size) {
  if (moduleType < 0 || moduleType > 4) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = GenTL::kEmbeddedDescriptionSize[moduleType];
  return GenTL::kEmbeddedDescriptionData[moduleType];
}

const char* ModuleDescriptionFileName(int32_t moduleType) {
  static const char* const names[5] = {
      "ORVANTDUZUDAV_GenTL_System_10_1_0.xml", "ORVANTDUZUDAV_GenTL_Interface_15_0_0.xml",
      "ORVANTDUZUDAV_GenTL_Device_8_0_0.xml", "ORVANTDUZUDAV_GenTL_DataStream_13_0_0.xml",
      "ORVANTDUZUDAV_GenTL_Buffer_3_0_0.xml"};
  return moduleType >= 0 && moduleType <= 4 ? names[moduleType] : "";
}

ModuleDescriptionTable* GetModuleDescriptionTable(bool create) {
  std::lock_guard<std::mutex> guard(tableLock());
  auto& table = tablePointer();
  if (!table && create) {
    auto built = std::make_unique<ModuleDescriptionTable>();
    for (int32_t type = mtSystem; type <= mtBuffer; ++type) AddLocalURLEntry(*built, type);
    table = std::move(built);
  }
  return table.get();
}

void FreeModuleDescriptionTable() {
  std::lock_guard<std::mutex> guard(tableLock());
  if (tablePointer()) {
    // Kept retired (see above); at most one per GCInitLib/GCCloseLib cycle, a few hundred bytes.
    if (retiredTables().size() > 16) retiredTables().erase(retiredTables().begin());
    retiredTables().push_back(std::move(tablePointer()));
  }
}

void ReadModuleDescription(ModuleDescriptionTable* table, int32_t moduleType, uint64_t address, char* buffer,
                           uint64_t* size) {
  if (moduleType < 0 || moduleType > 4 || !table)
    throw zo::ETLInvalidParameter(zo::FormatString("No URLs available for this port type(%d)", moduleType));
  const auto& list = table->lists[moduleType];
  if (list.empty())
    throw zo::ETLNotImplemented(zo::FormatString("This module type(%d) does not define an XML description file", moduleType));
  const uint64_t relative = address - GenTL::Registers::kDescriptionBase;
  const uint64_t k = relative >> 24;
  const uint64_t offset = relative & 0xFFFFFF;
  if (k >= list.size()) {
    const PortURLEntry& last = list.back();
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(got: 0x%llx, last valid address: 0x%llx)",
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<unsigned long long>(last.registerAddress + last.fileSize)));
  }
  const PortURLEntry& entry = list[k];
  if (offset > entry.fileSize) {
    throw zo::ETLInvalidAddress(zo::FormatString("Invalid address(got: 0x%llx, max in this section: 0x%llx)",
                                                 static_cast<unsigned long long>(address),
                                                 static_cast<unsigned long long>(entry.registerAddress + entry.fileSize)));
  }
  const uint64_t requested = *size;
  if (requested > entry.fileSize - offset) {
    throw zo::ETLInvalidParameter(zo::FormatString("Too much data requested(asked for: %lld, max: %lld)",
                                                   static_cast<long long>(requested),
                                                   static_cast<long long>(entry.fileSize - offset)));
  }
  if (requested == 0) return;
  std::memset(buffer, 0, requested);
  std::memcpy(buffer, entry.data + offset, requested);
}

void CopyStringListToBuffer(char* buffer, size_t* size, const std::vector<std::string>& list) {
  if (!size) throw zo::ETLInvalidParameter("Invalid destination buffer size pointer");
  if (list.empty()) return;
  size_t needed = 1;
  for (const auto& s : list) needed += s.size() + 1;
  if (buffer) {
    if (*size < needed) {
      throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", *size, needed));
    }
    std::memset(buffer, 0, *size);
    char* at = buffer;
    for (const auto& s : list) {
      std::memcpy(at, s.c_str(), s.size() + 1);
      at += s.size() + 1;
    }
  }
  *size = needed;
}

std::string StringListToString(const std::vector<std::string>& list) {
  size_t size = 0;
  CopyStringListToBuffer(nullptr, &size, list);
  if (size == 0) return std::string();
  std::vector<char> text(size);
  CopyStringListToBuffer(text.data(), &size, list);
  return std::string(text.data(), size);
}

std::vector<std::string> URLListOf(const std::vector<PortURLEntry>& entries) {
  std::vector<std::string> urls;
  for (const auto& e : entries) {
    // A URL that names its schema version already (a PCIe camera core's does) keeps it once.
    if (e.url.find("?SchemaVersion=") != std::string::npos) urls.push_back(e.url);
    else urls.push_back(zo::FormatString("%s?SchemaVersion=%d.%d.0", e.url.c_str(), e.schemaVersionMajor, e.schemaVersionMinor));
  }
  return urls;
}
