// The process's table of list ids, and the decoding of handles into lists and components.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

class CPropList;
class CComponent;

// Created at first use with "globalRoot" (id 0) and "root" (id 1). Guarded by the process-wide lock.
class CPropListManager {
 public:
  // The manager, created when there is none.
  static CPropListManager& instance();
  // The manager, or null before its first use: for callers that may not create it.
  static CPropListManager* existing();
  // Deletes every list and the manager (last library end); a later use creates a fresh one.
  static void destroy();

  uint16_t addList(CPropList* list);
  uint16_t propListID(const CPropList* list) const;
  // Frees the id of a list; an unknown list is only logged (list destructors call it).
  void removeList(const CPropList* list) noexcept;
  // The list of an id, or null.
  CPropList* listAt(uint32_t id) const;
  size_t tableSize() const { return m_table.size(); }

 private:
  CPropListManager();
  ~CPropListManager();
  void createRoots();
  // The id of a list through the index, else by a logged linear search; false when absent.
  bool findListID(const CPropList* list, uint16_t& id) const;
  void deleteAllLists();

  struct Entry {
    CPropList* list;
    uint16_t nextFree;
  };
  std::vector<Entry> m_table;
  uint16_t m_firstFree = 0xFFFF;
  std::map<const CPropList*, uint16_t> m_index;
};

// EInvalidListID "Invalid list ID(0x%08x)" when the upper half names no list.
CPropList& decodeListHandle(HOBJ handle);
// Component of slot handle & 0xFFFF: std::out_of_range beyond the slots, EComponentIDInvalid when empty.
CComponent& decodeComponentHandle(CPropList& list, HOBJ handle, bool runAccessCallback);

}  // namespace zo
