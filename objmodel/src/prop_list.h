// A list of components in numbered slots, with its name table, derivation links and list operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component.h"

namespace zo {

class CProperty;

// One slot entry: the component (null once emptied) and the flags kept for it in this list.
struct SlotEntry {
  CComponent* component = nullptr;
  int slotFlags = 0;
};
// Slot holder: an operation that works on a slot holds a copy across calls into outside code.
using SlotHolder = std::shared_ptr<SlotEntry>;

class CPropList : public CComponent {
 public:
  // New top-level or owned list with its own record (type 0x20000, flags) and a new id.
  CPropList(const std::string& name, CPropList* ownerList, uint32_t slotCount, int flags);
  ~CPropList() override;

  // Deep copy; a clone is never part of a derivation tree.
  CComponent* clone(CPropList* ownerList, const char* name, bool shareAttributes) const override;

  uint16_t id() const { return m_id; }
  HOBJ ownHandle() const { return static_cast<HOBJ>((static_cast<uint32_t>(m_id) << 16) | 0xFFFF); }
  HOBJ handleOf(uint16_t index) const { return static_cast<HOBJ>((static_cast<uint32_t>(m_id) << 16) | index); }
  size_t slotCount() const { return m_slots.size(); }
  // Holder of slot i (may be null); i must be below slotCount().
  const SlotHolder& slot(size_t i) const { return m_slots[i]; }
  // Component of slot i or null; std::out_of_range beyond the slots. Runs the access callback when asked.
  CComponent* componentAt(size_t index, bool runAccessCallback);
  bool isLive(size_t index) const { return index < m_slots.size() && m_slots[index] && m_slots[index]->component; }
  size_t nameCount() const { return m_names.size(); }
  const std::map<std::string, uint16_t>& names() const { return m_names; }

  // Registration at a slot: 0xFFFF append, 0xFFFE first free, else that slot. Returns the handle.
  HOBJ registerComponent(CComponent* component, uint16_t requested);
  // Index 0xFFFF removes the last slot. Derived lists lose the slot first.
  void removeComponent(uint16_t index);
  // Handle of a name; -1 when absent (EComponentNotFound with mustExist).
  HOBJ indexOf(const std::string& name, bool mustExist) const;
  // excluded: 2 lists, 4 methods, 8 properties; depth as unsigned, 0 this list only.
  HOBJ findComponent(const std::string& name, int excluded, int depth) const;
  uint16_t firstFreeSlot() const;
  uint32_t elementCount(int required, int excluded, int excludedKinds) const;
  // Slot flags of index with invisibility inherited from enclosing slots.
  int componentFlags(uint16_t index) const;
  void setComponentFlag(uint16_t index, bool on, int mask);
  int runCallbackMethod(uint16_t index);
  uint64_t update(CPropList* source);
  void moveEntries(CPropList& destination, uint32_t first, uint32_t last, uint32_t destinationIndex, int flags);
  const std::string& contentDescription() const { return m_contentDescription; }
  const std::string& contentDescriptor() const { return m_contentDescriptor; }
  void setContentDescription(const std::string& text);
  void setContentDescriptor(const std::string& text);

  // Derivation.
  CPropList* baseList() const { return m_baseList; }
  CPropList* firstDerivedList() const { return m_firstDerived; }
  CPropList* nextDerivedList() const { return m_nextDerived; }
  bool hasDerivationLinks() const { return m_baseList || m_firstDerived; }
  CPropList* derive(CPropList* ownerList, const char* name);
  bool isDefaultAt(uint16_t index);
  // The property of slot index that may be written through this list (copy-on-write).
  CProperty* getWritableProperty(uint16_t index, int rights);
  void restoreDefault(uint16_t index, int rights);
  void repairDependencyTree(const SlotEntry& entry, bool overwrite, uint16_t index);
  void updateNameTables(const std::string& name, uint16_t index, bool insert);
  void notifyDerivedLists(uint16_t index, bool notifyAll);

 private:
  struct DeriveTag {};
  CPropList(DeriveTag, CPropList& base, CPropList* ownerList, const char* name);
  struct CloneTag {};
  CPropList(CloneTag, const CPropList& source, CPropList* ownerList, const char* name);

  uint16_t chooseSlot(CComponent* component, uint16_t requested, const SlotHolder& entry);
  void removeOwnSlot(uint16_t index);
  void emptyOwnerSlot();
  void unlinkFromBase();
  void deleteDerivedTree();
  void checkLiveSlot(size_t index) const;
  using ChangedLists = std::vector<std::pair<CPropList*, std::weak_ptr<void>>>;
  void repairSlots(const SlotEntry& entry, bool overwrite, uint16_t index, ChangedLists& changed);
  void runCallbackMethodForTree(CMethod& method, uint16_t index, int& result);

  std::vector<SlotHolder> m_slots;
  uint16_t m_id = 0;
  CPropList* m_baseList = nullptr;
  CPropList* m_nextDerived = nullptr;
  CPropList* m_firstDerived = nullptr;
  std::map<std::string, uint16_t> m_names;
  std::string m_contentDescription;
  std::string m_contentDescriptor;
};

}  // namespace zo
