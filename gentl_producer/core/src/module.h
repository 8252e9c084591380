// Module and port classes: the class tree every module and port belongs to, the module
// access lock, register blocks with their address regions, the port URL entries and the table of
// the five built-in module descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame.h"
#include "module_access_lock.h"
#include "register_maps.h"

enum ModuleType : int32_t { mtSystem = 0, mtInterface = 1, mtDevice = 2, mtDataStream = 3, mtBuffer = 4 };

class IAbstractPort {
 public:
  virtual ~IAbstractPort() = default;
};

// Owns the module access lock: port accesses hold it shared, whoever deletes the module takes it
// exclusively first. A thread that waits with the lock shared keeps the lock object alive through
// AccessLockHandle, so the object outlives a deletion that follows the last unlock at once.
class LockableProducerModule : public IAbstractPort {
 public:
  zo::CSingleWriteMultipleReadAccess& AccessLock() { return *m_accessLock; }
  std::shared_ptr<zo::CSingleWriteMultipleReadAccess> AccessLockHandle() const { return m_accessLock; }

 private:
  std::shared_ptr<zo::CSingleWriteMultipleReadAccess> m_accessLock =
      std::make_shared<zo::CSingleWriteMultipleReadAccess>();
};

// One description file reachable through a port.
struct PortURLEntry {
  int32_t scheme = URL_SCHEME_LOCAL;
  uint64_t registerAddress = 0;
  uint64_t fileSize = 0;
  std::string fileName;
  std::string url;
  std::string sha1;
  bool fileVersionValid = false;
  int32_t fileVersionMajor = 0;
  int32_t fileVersionMinor = 0;
  int32_t fileVersionSubminor = 0;
  bool schemaVersionValid = false;
  int32_t schemaVersionMajor = 0;
  int32_t schemaVersionMinor = 0;
  const char* data = nullptr;
};

// The port interface of every module and of the remote-device port. Registers itself in the handle
// registry (kinds: hkPort plus those given) for its whole life.
class TransportLayerBasePort : public LockableProducerModule {
 public:
  explicit TransportLayerBasePort(unsigned handleKinds);
  ~TransportLayerBasePort() override;
  TransportLayerBasePort(const TransportLayerBasePort&) = delete;
  TransportLayerBasePort& operator=(const TransportLayerBasePort&) = delete;

  virtual bool IsAccessRead() const { return true; }
  virtual bool IsAccessWrite() const { return true; }
  virtual std::string GetModuleName() const = 0;
  virtual std::string GetPortID() const = 0;
  virtual std::string GetPortName() const = 0;
  virtual std::string GetTLType() const = 0;
  virtual void GetPortURL(char* buffer, size_t* size) = 0;
  virtual uint32_t GetNumPortURLs() = 0;
  virtual PortURLEntry GetPortURLInfo(uint32_t index) = 0;
  virtual bool IsBigEndian() const { return false; }
  virtual bool IsAccessAvailable() const { return true; }
  virtual bool IsAccessImplemented() const { return true; }
  // *size: bytes requested on entry, bytes transferred on return.
  virtual void Read(uint64_t address, void* buffer, uint64_t* size) = 0;
  virtual void Write(uint64_t address, const void* buffer, uint64_t* size) = 0;
  // Work a write requested that needs the global lock; run by the port exports after the access
  // lock was released, under the global lock (see the lock order in frame.h). Default: nothing.
  virtual void RunDeferredWork() {}

  bool IsRemoteDevicePort() const { return (m_handleKinds & GenTL::hkRemotePort) != 0; }
  // Adds kinds to this object's registry entry (derived constructors) or removes them (destructors).
  void AddHandleKinds(unsigned kinds);
  void RemoveHandleKinds(unsigned kinds);

 private:
  unsigned m_handleKinds;
};

// A module's register block: read-write region at 0x1000000, read-only region at 0x2000000,
// availability words at 0x80000000, laid out one after the other. All values little-endian. The
// bytes are guarded by a leaf lock, so port accesses running side by side see whole values.
class RegisterBlock {
 public:
  // roBase: address of the read-only region (the buffer module's registers start at 0).
  RegisterBlock(uint32_t rwLength, uint32_t roLength, uint32_t availabilityLength,
                uint64_t roBase = GenTL::Registers::kRoBase);

  // The region holding the address (tried read-write, availability, read-only): base offset of the
  // region in the block, writable flag, region length and offset of the address in it.
  bool Resolve(uint64_t address, int* writable, uint64_t* regionLength, uint64_t* offset, size_t* regionStart) const;
  void CopyOut(size_t blockOffset, void* destination, size_t bytes) const;
  void CopyIn(size_t blockOffset, const void* source, size_t bytes);

  uint32_t U32(uint64_t address) const;
  int32_t I32(uint64_t address) const { return static_cast<int32_t>(U32(address)); }
  uint64_t U64(uint64_t address) const;
  float F32(uint64_t address) const;
  std::string String(uint64_t address, size_t length) const;
  void SetU32(uint64_t address, uint32_t value);
  void SetI32(uint64_t address, int32_t value) { SetU32(address, static_cast<uint32_t>(value)); }
  void SetU64(uint64_t address, uint64_t value);
  void SetF32(uint64_t address, float value);
  // Clears the field and stores the text, at most length characters: one that fills the field has
  // no terminating zero.
  void SetString(uint64_t address, size_t length, const std::string& text);
  void SetBit(uint64_t address, unsigned bit, bool on);
  bool Bit(uint64_t address, unsigned bit) const { return (U32(address) >> bit) & 1u; }
  size_t Size() const { return m_bytes.size(); }

 private:
  size_t OffsetOf(uint64_t address, size_t length) const;

  uint32_t m_rwLength, m_roLength, m_availabilityLength;
  uint64_t m_roBase;
  mutable std::mutex m_lock;
  std::vector<uint8_t> m_bytes;
};

// A module: a port over a register block and its built-in description.
class TransportLayerLibInternalPort : public TransportLayerBasePort {
 public:
  TransportLayerLibInternalPort(ModuleType type, unsigned handleKinds);
  ~TransportLayerLibInternalPort() override;

  ModuleType GetModuleType() const { return m_type; }
  TransportLayerLibInternalPort* GetParent() const { return m_parent; }
  void SetParent(TransportLayerLibInternalPort* parent);

  // Whether a region holds the address, with its writable flag, length and the address's offset in
  // it (0 when none). Out pointers may be null.
  bool GetRegisterBlock(uint64_t address, int* writable, uint64_t* regionLength, uint64_t* offset) const;
  virtual void OnWrite(uint64_t /*address*/, uint64_t /*bytesWritten*/) {}
  virtual void OnSetParent(TransportLayerLibInternalPort* /*parent*/) {}

  void GetPortURL(char* buffer, size_t* size) override;
  uint32_t GetNumPortURLs() override;
  PortURLEntry GetPortURLInfo(uint32_t index) override;
  void Read(uint64_t address, void* buffer, uint64_t* size) override;
  void Write(uint64_t address, const void* buffer, uint64_t* size) override;

  RegisterBlock& Registers() { return m_registers; }
  const RegisterBlock& Registers() const { return m_registers; }

 protected:
  // The register-block read and write of every module (without the description address space).
  void ReadRegisters(uint64_t address, void* buffer, uint64_t* size);
  void WriteRegisters(uint64_t address, const void* buffer, uint64_t* size);

 private:
  ModuleType m_type;
  TransportLayerLibInternalPort* m_parent = nullptr;
  RegisterBlock m_registers;
};

// ---------------------------------------------------------------------------------------------
// The built-in descriptions and the URL lists
// ---------------------------------------------------------------------------------------------
struct ModuleDescriptionTable {
  std::vector<PortURLEntry> lists[5];
};

// The table, built on first use when create is true; null when never built and create is false.
ModuleDescriptionTable* GetModuleDescriptionTable(bool create);
void FreeModuleDescriptionTable();
// Reads from a built-in description (address from 0x100000000).
void ReadModuleDescription(ModuleDescriptionTable* table, int32_t moduleType, uint64_t address, char* buffer,
                           uint64_t* size);
// The text of a module type's built-in description (the file as embedded in the library).
const char* ModuleDescriptionText(int32_t moduleType, size_t* size);
const char* ModuleDescriptionFileName(int32_t moduleType);

void CopyStringListToBuffer(char* buffer, size_t* size, const std::vector<std::string>& list);
std::string StringListToString(const std::vector<std::string>& list);
// "%s?SchemaVersion=%d.%d.0" of every entry.
std::vector<std::string> URLListOf(const std::vector<PortURLEntry>& entries);
