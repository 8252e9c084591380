// Derived lists: derivation, copy-on-write, default test and restore, repair of the derivation tree.
#include <stdexcept>

#include "library.h"
#include "method.h"
#include "prop_list.h"
#include "property.h"
#include "support/exceptions.h"

namespace zo {

CPropList* CPropList::derive(CPropList* ownerList, const char* newName) {
  auto* derived = new CPropList(DeriveTag{}, *this, ownerList, newName);
  try {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (!m_slots[i]) {
        continue;
      }
      SlotEntry entry{nullptr, m_slots[i]->slotFlags};
      if (CComponent* component = m_slots[i]->component) {
        if (component->isList()) {
          entry.component = static_cast<CPropList*>(component)->derive(derived, nullptr);
          entry.component->setIndex(static_cast<uint16_t>(i));
        } else if (component->isProperty() && (component->flags() & cfAlwaysForceClone)) {
          entry.component = component->clone(derived, nullptr, false);
          entry.component->setIndex(static_cast<uint16_t>(i));
        } else {
          entry.component = component;
        }
      }
      derived->m_slots[i] = std::make_shared<SlotEntry>(entry);
    }
  } catch (...) {
    delete derived;
    throw;
  }
  return derived;
}

bool CPropList::isDefaultAt(uint16_t index) {
  if (index >= m_slots.size()) {
    throw std::out_of_range("Array index out of range");
  }
  if (!isLive(index)) {
    return false;
  }
  CComponent* component = m_slots[index]->component;
  if (component->isProperty()) {
    auto* property = static_cast<CProperty*>(component);
    if (property->propShared().constant(kConstDefault)) {
      return property->isDefault();
    }
    return m_baseList && m_baseList->isLive(index) && m_baseList->m_slots[index]->component == component;
  }
  return component->isDefault();
}

CProperty* CPropList::getWritableProperty(uint16_t index, int rights) {
  checkLiveSlot(index);
  CComponent* component = m_slots[index]->component;
  if (!component->isProperty()) {
    throw ENotAProperty(printfText("%s(index %d in list '%s'), ", component->name().c_str(), index, name().c_str()));
  }
  const std::weak_ptr<void> alive = lifeToken();
  component->fireAccessCallback();
  if (alive.expired()) {
    throw EInvalidListID();
  }
  checkLiveSlot(index);
  component = m_slots[index]->component;
  if (!component->isProperty()) {
    throw ENotAProperty(printfText("%s(index %d in list '%s'), ", component->name().c_str(), index, name().c_str()));
  }
  if (!hasLibraryRights(rights) && !(component->flags() & cfWriteAccess)) {
    throw ENoWriteRights("No write rights for component '" + component->name() + "'");
  }
  if (component->ownerList() == this) {
    return static_cast<CProperty*>(component);
  }
  auto* copy = static_cast<CProperty*>(component->clone(this, nullptr, true));
  copy->setIndex(index);
  m_slots[index]->component = copy;
  // The repair runs change handlers with the lock released: another thread may restore the default
  // meanwhile and delete the copy, or delete this list.
  const std::weak_ptr<void> copyAlive = copy->lifeToken();
  if (m_firstDerived) {
    const SlotEntry entry = *m_slots[index];
    m_firstDerived->repairDependencyTree(entry, true, index);
  }
  if (copyAlive.expired() || alive.expired()) {
    throw EComponentIDInvalid();
  }
  copy->onChanged(true, true, false, false);
  if (copyAlive.expired() || alive.expired()) {
    throw EComponentIDInvalid();
  }
  setDefaultState(false);
  return copy;
}

void CPropList::restoreDefault(uint16_t index, int rights) {
  if (index >= m_slots.size()) {
    throw std::out_of_range("Array index out of range");
  }
  if (!isLive(index)) {
    return;
  }
  CComponent* component = m_slots[index]->component;
  if (component->isMethod()) {
    return;
  }
  if (!hasLibraryRights(rights) && !(component->flags() & cfWriteAccess)) {
    return;
  }
  if (component->isList()) {
    auto* list = static_cast<CPropList*>(component);
    const std::weak_ptr<void> alive = list->lifeToken();
    // Each entry's restore may run change handlers with the lock released, and the list may go meanwhile.
    for (size_t i = 0; !alive.expired() && i < list->m_slots.size(); ++i) {
      list->restoreDefault(static_cast<uint16_t>(i), rights);
    }
    if (!alive.expired()) {
      list->setDefaultState(true);
    }
    return;
  }
  auto* property = static_cast<CProperty*>(component);
  if (property->flags() & cfAlwaysForceClone) {
    property->restoreDefault(kLibraryRights);
    return;
  }
  if (!m_baseList || !m_baseList->isLive(index) || m_baseList->m_slots[index]->component == component) {
    return;
  }
  CComponent* baseComponent = m_baseList->m_slots[index]->component;
  const bool ownsCopy = component->ownerList() == this;
  const std::weak_ptr<void> alive = lifeToken();
  const std::weak_ptr<void> baseAlive = baseComponent->lifeToken();
  m_slots[index]->component = baseComponent;
  ChangedLists changed;
  if (m_firstDerived) {
    const SlotEntry entry = *m_slots[index];
    m_firstDerived->repairSlots(entry, true, index, changed);
  }
  // The copy is in no slot of the tree any more, so nothing but this call deletes it: it goes before
  // the change handlers run with the lock released, since this list may be deleted meanwhile (the
  // copy would point to it still) and a handler may fail.
  if (ownsCopy) {
    component->setOwnerList(nullptr);
    delete component;
  }
  for (const auto& [list, listAlive] : changed) {
    if (!listAlive.expired()) {
      list->onChanged(true, true, false, false);
    }
  }
  if (alive.expired() || baseAlive.expired()) {
    return;
  }
  onChanged(true, true, false, false);
  if (alive.expired() || baseAlive.expired()) {
    return;
  }
  if (baseComponent->callbackMethod() && !baseComponent->isCallbackMethodSuppressed() && isLive(index)) {
    runCallbackMethod(index);
  }
  if (!alive.expired() && !baseAlive.expired()) {
    baseComponent->fireChangedCallback(id());
  }
}

void CPropList::repairDependencyTree(const SlotEntry& entry, bool overwrite, uint16_t index) {
  // Every slot of the tree is repaired before any change handler runs: the handlers run with the
  // lock released, and another thread must never see (or act on) a tree repaired only in part.
  ChangedLists changed;
  repairSlots(entry, overwrite, index, changed);
  for (const auto& [list, alive] : changed) {
    if (!alive.expired()) {
      list->onChanged(true, true, false, false);
    }
  }
}

void CPropList::repairSlots(const SlotEntry& entry, bool overwrite, uint16_t index, ChangedLists& changed) {
  if (index < m_slots.size() && isLive(index) && m_slots[index]->component->ownerList() == this) {
    if (m_nextDerived) {
      m_nextDerived->repairSlots(entry, overwrite, index, changed);
    }
    return;
  }
  SlotEntry mine{entry.component, entry.slotFlags};
  if (mine.component && mine.component->isList()) {
    auto* derived = static_cast<CPropList*>(mine.component)->derive(this, nullptr);
    derived->setIndex(index == 0xFFFF ? static_cast<uint16_t>(m_slots.size()) : index);
    mine.component = derived;
  }
  if (m_firstDerived) {
    m_firstDerived->repairSlots(mine, overwrite, index, changed);
  }
  if (m_nextDerived) {
    m_nextDerived->repairSlots(mine, overwrite, index, changed);
  }
  if (index == 0xFFFF) {
    m_slots.push_back(std::make_shared<SlotEntry>(mine));
  } else {
    if (index >= m_slots.size()) {
      m_slots.resize(static_cast<size_t>(index) + 1);
    }
    if (isLive(index) && !overwrite) {
      logError("%s: ERROR! List entry occupied.\n", "zo::CPropList::repairDependencyTree");
      if (mine.component != entry.component) {
        delete mine.component;
      }
    } else if (m_slots[index]) {
      m_slots[index]->component = mine.component;
      m_slots[index]->slotFlags = mine.slotFlags;
    } else {
      m_slots[index] = std::make_shared<SlotEntry>(mine);
    }
  }
  changed.emplace_back(this, lifeToken());
}

void CPropList::updateNameTables(const std::string& componentName, uint16_t index, bool insert) {
  if (m_firstDerived) {
    m_firstDerived->updateNameTables(componentName, index, insert);
  }
  if (m_nextDerived) {
    m_nextDerived->updateNameTables(componentName, index, insert);
  }
  if (insert) {
    m_names.emplace(componentName, index);
  } else {
    m_names.erase(componentName);
  }
}

void CPropList::notifyDerivedLists(uint16_t index, bool notifyAll) {
  const bool ownsSlot = isLive(index) && m_slots[index]->component->ownerList() == this;
  if (ownsSlot && !notifyAll) {
    if (m_nextDerived) {
      m_nextDerived->notifyDerivedLists(index, notifyAll);
    }
    return;
  }
  const std::weak_ptr<void> alive = lifeToken();
  if (m_firstDerived) {
    m_firstDerived->notifyDerivedLists(index, notifyAll);
  }
  if (!alive.expired() && m_nextDerived) {
    m_nextDerived->notifyDerivedLists(index, notifyAll);
  }
  if (!alive.expired()) {
    onChanged(true, true, false, false);
  }
}

}  // namespace zo
