// List ids: allocation with reuse of freed ids, lookup, and handle decoding.
#include "prop_list_manager.h"

#include <stdexcept>

#include "library.h"
#include "prop_list.h"
#include "support/exceptions.h"

namespace zo {

namespace {
CPropListManager* g_manager = nullptr;  // guarded by the process-wide lock
}  // namespace

CPropListManager& CPropListManager::instance() {
  if (!g_manager) {
    requireExclusiveAccess();
    g_manager = new CPropListManager();
    g_manager->createRoots();
  }
  return *g_manager;
}

CPropListManager* CPropListManager::existing() { return g_manager; }

void CPropListManager::destroy() {
  CPropListManager& manager = instance();
  manager.deleteAllLists();
  g_manager = nullptr;
  delete &manager;
}

CPropListManager::CPropListManager() = default;
CPropListManager::~CPropListManager() = default;

void CPropListManager::createRoots() {
  auto* globalRoot = new CPropList("globalRoot", nullptr, 0, cfReadAccess | cfWriteAccess);
  auto* root = new CPropList("root", nullptr, 0, cfReadAccess | cfWriteAccess);
  globalRoot->registerComponent(root, 0xFFFF);
}

void CPropListManager::deleteAllLists() {
  // Owned sub-lists and derived lists go with their owners and bases and free their ids.
  for (size_t id = 0; id < m_table.size(); ++id) {
    if (m_table[id].list) {
      delete m_table[id].list;
    }
  }
  m_table.clear();
  m_index.clear();
  m_firstFree = 0xFFFF;
}

uint16_t CPropListManager::addList(CPropList* list) {
  uint16_t id;
  if (m_firstFree == 0xFFFF) {
    if (m_table.size() >= 0xFFFF) {
      throw ECantAllocateNewList();
    }
    id = static_cast<uint16_t>(m_table.size());
    m_table.push_back({list, 0xFFFF});
  } else {
    id = m_firstFree;
    m_firstFree = m_table[id].nextFree;
    m_table[id] = {list, 0xFFFF};
  }
  m_index[list] = id;
  return id;
}

bool CPropListManager::findListID(const CPropList* list, uint16_t& id) const {
  auto it = m_index.find(list);
  if (it != m_index.end() && it->second < m_table.size() && m_table[it->second].list == list) {
    id = it->second;
    return true;
  }
  logError("%s: Inconsistent property list hash table detected. Using fallback method(slower).\n",
           "zo::CPropListManager::propListID");
  for (size_t i = 0; i < m_table.size(); ++i) {
    if (m_table[i].list == list) {
      id = static_cast<uint16_t>(i);
      return true;
    }
  }
  logError("%s: ERROR!!! Can't find list %p.\n", "zo::CPropListManager::propListID", static_cast<const void*>(list));
  return false;
}

uint16_t CPropListManager::propListID(const CPropList* list) const {
  uint16_t id = 0;
  if (!findListID(list, id)) {
    throw EInvalidListID();
  }
  return id;
}

void CPropListManager::removeList(const CPropList* list) noexcept {
  // Runs from list destructors: a list the table does not know is logged and left, never thrown.
  uint16_t id = 0;
  if (findListID(list, id)) {
    m_table[id].list = nullptr;
    m_table[id].nextFree = m_firstFree;
    m_firstFree = id;
  }
  if (m_index.erase(list) == 0) {
    logError("%s: Inconsistent property list hash table detected.\n", "zo::CPropListManager::removeList");
  }
}

CPropList* CPropListManager::listAt(uint32_t id) const {
  return id < m_table.size() ? m_table[id].list : nullptr;
}

CPropList& decodeListHandle(HOBJ handle) {
  const uint32_t id = static_cast<uint32_t>(handle) >> 16;
  CPropList* list = CPropListManager::instance().listAt(id);
  if (!list) {
    throw EInvalidListID(printfText("Invalid list ID(0x%08x)", static_cast<unsigned>(handle)));
  }
  return *list;
}

CComponent& decodeComponentHandle(CPropList& list, HOBJ handle, bool runAccessCallback) {
  const uint16_t index = static_cast<uint16_t>(handle & 0xFFFF);
  CComponent* component = list.componentAt(index, runAccessCallback);
  if (!component) {
    throw EComponentIDInvalid(printfText("Invalid component ID(list %s, 0x%08x)", list.name().c_str(),
                                         static_cast<unsigned>(list.handleOf(index))));
  }
  return *component;
}

}  // namespace zo
