// The system module, the ignore list and the interface enumerator base.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module.h"
#include "support/instance_count.h"

class InterfaceModule;

// Technology or interface ID -> "I" (ignore) or "U" (use), keys in ascending byte order. Guarded by
// its own lock, which also serialises the writes of the ignore file.
class IgnoreList {
 public:
  bool IsMarkedIgnored(const std::string& key) const;
  bool Get(const std::string& key, std::string* flag) const;
  // An empty flag removes the entry.
  void Set(const std::string& key, const std::string& flag);
  // Inserts unless the key is there already (the first value stays).
  void InsertIfAbsent(const std::string& key, const std::string& flag);
  std::map<std::string, std::string> Snapshot() const;
  std::mutex& FileLock() { return m_fileLock; }

 private:
  mutable std::mutex m_lock;
  std::mutex m_fileLock;
  std::map<std::string, std::string> m_entries;
};

// The path of "ignoredInterfaces.txt" in the log directory.
std::string IgnoreFilePath();

// Finds and owns the interface modules of one technology.
class InterfaceEnumerator {
 public:
  InterfaceEnumerator(std::string technologyName, std::string technologyDescription);
  virtual ~InterfaceEnumerator();
  InterfaceEnumerator(const InterfaceEnumerator&) = delete;
  InterfaceEnumerator& operator=(const InterfaceEnumerator&) = delete;

  virtual std::string GetTechnologyName() const { return m_technologyName; }
  virtual void SetUp(RegisterBlock& /*systemRegisters*/, IgnoreList& /*ignoreList*/) {}
  virtual void TearDown(RegisterBlock& /*systemRegisters*/) { DeleteInterfaces(); }
  virtual void ApplySystemSettings(RegisterBlock& /*systemRegisters*/) {}
  // Rescans the technology's interfaces; true when the list changed. Runs under the global lock.
  virtual bool UpdateInterfaceList(IgnoreList& ignoreList) = 0;

  const std::string& GetTechnologyDescription() const { return m_technologyDescription; }
  const std::vector<InterfaceModule*>& Interfaces() const { return m_interfaces; }
  // Without a readable ignore file, the registry value "<technology>_SUPPORT" decides.
  void CheckIfTechologyShallBeIgnored(IgnoreList& ignoreList);
  // Takes every interface's access lock exclusively, then deletes them all.
  void DeleteInterfaces();

 protected:
  // Releases and deletes one interface module (vanished interfaces), access lock taken first.
  static void DeleteInterface(InterfaceModule* module);

  std::string m_technologyName;
  std::string m_technologyDescription;
  std::vector<InterfaceModule*> m_interfaces;  // owned

 private:
  zo::InstanceCounter m_instanceCounter{"InterfaceEnumerator"};
};

// Technologies register their enumerator factory; CreateInterfaceEnumerators creates one
// enumerator per registered technology in ascending order (GigE Vision 100, USB3 Vision 200).
using InterfaceEnumeratorFactory = std::unique_ptr<InterfaceEnumerator> (*)();
void RegisterInterfaceTechnology(int order, InterfaceEnumeratorFactory factory);
std::vector<std::unique_ptr<InterfaceEnumerator>> CreateInterfaceEnumerators();

class SystemModule : public TransportLayerLibInternalPort {
 public:
  static constexpr const char* kTLID = "{5C3E8A71-94D2-4B6F-A0C8-2E7D1F9B3A64}";
  static constexpr const char* kVendorName = "Corvel";
  static constexpr const char* kDisplayName = "Corvel GenTL Producer";
  static constexpr const char* kFileName = "camtransport.cti";

  // Creates the one system module, which takes over the enumerators.
  static SystemModule* Create(std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators);
  // The process's system module, or null.
  static SystemModule* Instance();
  ~SystemModule() override;

  std::string GetModuleName() const override { return "TLSystem"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "TLPort"; }
  std::string GetTLType() const override { return "Mixed"; }
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  void RunDeferredWork() override;

  bool UpdateInterfaceList();
  const std::vector<InterfaceModule*>& Interfaces() const { return m_interfaces; }
  InterfaceModule* FindInterfaceByID(const std::string& id) const;
  void GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t* size);
  bool IsGenTLVersionAtLeast(uint32_t major, uint32_t minor) const;
  bool IsMarkedIgnored(const std::string& key) const { return m_ignoreList.IsMarkedIgnored(key); }
  void SetIgnoreEntry(const std::string& key, const std::string& flag) { m_ignoreList.Set(key, flag); }
  void FileReadIgnoredInterfacesInfo();
  void FileWriteIgnoredInterfacesInfo();
  void RefreshInterfaceRegisters();
  bool LegacyMode() const { return m_legacyMode.load(); }
  bool ProductionFeatures() const { return m_productionFeatures.load(); }
  IgnoreList& Ignore() { return m_ignoreList; }
  const std::string& Path() const { return m_path; }
  const std::string& Version() const { return m_version; }

 private:
  explicit SystemModule(std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators);
  std::string SelectedTechnologyKey() const;
  void ApplyIgnoreRegisters();
  // The OnWrite work, run under the global lock without the access lock.
  void HandleWrites(unsigned pending);

  std::vector<std::unique_ptr<InterfaceEnumerator>> m_enumerators;
  std::vector<InterfaceModule*> m_interfaces;  // not owned
  std::atomic<bool> m_legacyMode{false};
  std::atomic<bool> m_productionFeatures{false};
  IgnoreList m_ignoreList;
  std::string m_path;
  std::string m_version;
  std::atomic<unsigned> m_pendingWrites{0};
  zo::InstanceCounter m_instanceCounter{"SystemModule"};
};
