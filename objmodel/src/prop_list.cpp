// Lists: creation, copies, destruction, registration, removal, lookups, flags, updates and moves.
#include "prop_list.h"

#include <stdexcept>

#include "library.h"
#include "method.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

namespace zo {

namespace {

// The bits of excluded name the kinds to leave out: 2 for lists, 4 for methods, 8 for properties.
// With 6, lists and methods are excluded and properties pass; 0 excludes nothing.
bool kindExcluded(const CComponent& component, int excluded) {
  return (component.isList() && (excluded & 2)) || (component.isMethod() && (excluded & 4)) ||
         (component.isProperty() && (excluded & 8));
}

[[noreturn]] void throwOutOfRange() { throw std::out_of_range("Array index out of range"); }

// The lists of a derivation tree in the order the callback method runs over them.
void collectDerivedTree(CPropList* list, std::vector<std::pair<uint16_t, std::weak_ptr<void>>>& out) {
  // A null list ends both recursions, so callers may pass the m_firstDerived of a list that has no
  // derived lists.
  if (!list) {
    return;
  }
  // Derived lists come first, then the later siblings, then the list itself. If the chain is A, B
  // and A has the derived list A1, the order is A1, B, A. Ids and life tokens are stored instead
  // of pointers, so a caller can skip a list that was deleted after the collection.
  collectDerivedTree(list->firstDerivedList(), out);
  collectDerivedTree(list->nextDerivedList(), out);
  out.emplace_back(list->id(), list->lifeToken());
}

}  // namespace

CPropList::CPropList(const std::string& name, CPropList* ownerList, uint32_t slotCount, int flags)
    : CComponent(name, ownerList, 0) {
  // Slot indexes are 16 bits wide and 0xFFFF is reserved as a special value, so 65535 slots (0 to
  // 0xFFFE) is the most a list can address. The check runs before the list gets an id, so a
  // refused list has nothing to give back.
  if (slotCount > 0xFFFF) {
    throw EInvalidInputParameter(printfText("A list holds at most 65535 slots, %u requested", slotCount));
  }
  setShared(std::make_shared<CComponentSharedData>(kKindList, flags, this));
  m_id = CPropListManager::instance().addList(this);
  m_slots.resize(slotCount);
}

// Builds the shell of an independent copy: it gets a shared record of its own, so later changes to
// flags or texts in one record do not reach the other. The name table is copied with its slot
// numbers while the slots are only sized; clone fills them at the same positions.
CPropList::CPropList(CloneTag, const CPropList& source, CPropList* ownerList, const char* name)
    : CComponent(source, ownerList, name), m_names(source.m_names),
      m_contentDescription(source.m_contentDescription), m_contentDescriptor(source.m_contentDescriptor) {
  const CComponentSharedData& from = source.shared();
  auto record = std::make_shared<CComponentSharedData>(from.type(), from.flags(), this);
  record->setVisibility(from.visibility(), this);
  record->setRepresentation(from.representation(), this);
  record->setDisplayName(from.displayName(), this);
  record->setDocString(from.docString(), this);
  setShared(std::move(record));
  m_id = CPropListManager::instance().addList(this);
  m_slots.resize(source.m_slots.size());
}

// Unlike a clone, a derived list uses the very record of its base, so a change to that record
// shows in both. It also enters the base's chain, which the destructor has to undo.
CPropList::CPropList(DeriveTag, CPropList& base, CPropList* ownerList, const char* name)
    : CComponent(base, ownerList, name), m_names(base.m_names),
      m_contentDescription(base.m_contentDescription), m_contentDescriptor(base.m_contentDescriptor) {
  setShared(base.sharedPtr());
  m_id = CPropListManager::instance().addList(this);
  m_baseList = &base;
  // New derived lists go to the front of the chain: after deriving A and then B, the base points
  // to B and B to A.
  m_nextDerived = base.m_firstDerived;
  base.m_firstDerived = this;
  m_slots.resize(base.m_slots.size());
}

// Copies deeply: the component in each live slot is cloned with the copy as its owner and put at
// the same index, which keeps the copied name table valid. Slots that are not live stay null in
// the copy.
CComponent* CPropList::clone(CPropList* ownerList, const char* name, bool) const {
  auto* copy = new CPropList(CloneTag{}, *this, ownerList, name);
  try {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (!isLive(i)) {
        continue;
      }
      CComponent* component = m_slots[i]->component->clone(copy, nullptr, false);
      component->setIndex(static_cast<uint16_t>(i));
      copy->m_slots[i] = std::make_shared<SlotEntry>(SlotEntry{component, m_slots[i]->slotFlags});
    }
  } catch (...) {
    // The destructor of the copy also deletes the components already placed in it that it owns, so
    // a failure halfway leaks none of them.
    delete copy;
    throw;
  }
  return copy;
}

// Order matters here. The life token expires first, so code that checks it during the teardown
// sees the list as gone. Derived lists go before the slots, and the links to base and owner are
// cut before the id is given back to the manager.
CPropList::~CPropList() {
  expireLifeToken();
  deleteDerivedTree();
  for (SlotHolder& holder : m_slots) {
    // A slot may refer to a component that another list owns; such a component is left alone and
    // only the reference to it is dropped.
    if (holder && holder->component && holder->component->ownerList() == this) {
      CComponent* component = holder->component;
      holder->component = nullptr;
      component->setOwnerList(nullptr);  // it must not empty our slot again
      delete component;
    }
  }
  m_slots.clear();
  unlinkFromBase();
  emptyOwnerSlot();
  // A list outliving the manager (deleted after the library's end) has no id to free.
  if (CPropListManager* manager = CPropListManager::existing()) {
    manager->removeList(this);
  }
}

// Each deleted list runs this method for its own derived lists, so a whole subtree goes, deepest
// lists first. The loop ends because each destructor moves m_firstDerived on to the next list.
void CPropList::deleteDerivedTree() {
  while (m_firstDerived) {
    delete m_firstDerived;  // unlinks itself from our chain
  }
}

void CPropList::unlinkFromBase() {
  if (!m_baseList) {
    return;
  }
  // The chain is singly linked: the first list is taken out through the base's pointer, any other
  // through its predecessor, which has to be searched for.
  if (m_baseList->m_firstDerived == this) {
    m_baseList->m_firstDerived = m_nextDerived;
  } else {
    for (CPropList* list = m_baseList->m_firstDerived; list; list = list->m_nextDerived) {
      if (list->m_nextDerived == this) {
        list->m_nextDerived = m_nextDerived;
        break;
      }
    }
  }
  m_baseList = nullptr;
  m_nextDerived = nullptr;
}

// Serves a list that is deleted directly while still registered. When the owner deletes it, the
// owner link was cleared beforehand and nothing happens here. The slot is found by name; its entry
// stays with a null component, so the indexes of the other slots do not shift.
void CPropList::emptyOwnerSlot() {
  CPropList* owner = ownerList();
  if (!owner) {
    return;
  }
  auto it = owner->m_names.find(name());
  if (it == owner->m_names.end()) {
    logError("%s: List %s not found in its owner list %s.\n", "zo::CPropList::~CPropList", name().c_str(),
             owner->name().c_str());
    return;
  }
  if (it->second < owner->m_slots.size() && owner->m_slots[it->second]) {
    owner->m_slots[it->second]->component = nullptr;
  }
  owner->m_names.erase(it);
  setOwnerList(nullptr);
  owner->onChanged(false, true, false, false);
}

// An index past the end throws, while an empty slot gives null. With runAccessCallback set, a
// pending access callback runs first and may change or delete this list.
CComponent* CPropList::componentAt(size_t index, bool runAccessCallback) {
  if (index >= m_slots.size()) {
    throwOutOfRange();
  }
  const SlotEntry* entry = m_slots[index].get();
  if (!entry || !entry->component) {
    return nullptr;
  }
  // Only a callback that may run needs the slot held: plain reads copy no shared pointer.
  if (!runAccessCallback || !entry->component->accessCallbackPending()) {
    return entry->component;
  }
  // Holding the entry keeps it in existence even if the callback empties or drops the slot. The
  // life token is taken before the callback because no member may be read afterwards if the list
  // is gone.
  SlotHolder holder = m_slots[index];
  const std::weak_ptr<void> alive = lifeToken();
  holder->component->fireAccessCallback();
  if (alive.expired()) {
    throw EInvalidListID();
  }
  // The callback may have shortened the list or replaced the slot's content, so range and slot are
  // read anew. The result is what the slot holds now, possibly null.
  if (index >= m_slots.size()) {
    throwOutOfRange();
  }
  return m_slots[index] ? m_slots[index]->component : nullptr;
}

// Tells two failures apart: an index past the end raises std::out_of_range, an index within range
// whose slot is not live raises EComponentIDInvalid.
void CPropList::checkLiveSlot(size_t index) const {
  if (index >= m_slots.size()) {
    throwOutOfRange();
  }
  if (!isLive(index)) {
    throw EComponentIDInvalid();
  }
}

// Places the entry and returns its index. A request of 0xFFFE means the first free slot, or a new
// one at the end if none is free; 0xFFFF means a new one at the end; other values name the exact
// slot.
uint16_t CPropList::chooseSlot(CComponent* component, uint16_t requested, const SlotHolder& entry) {
  const auto append = [&]() -> uint16_t {
    // With 65534 slots one more still fits and gets index 0xFFFE; with 65535 the list is full. So
    // 0xFFFF never becomes a real index.
    if (m_slots.size() >= 0xFFFF) {
      throw ECantRegisterComponent(component->name(), name());
    }
    m_slots.push_back(entry);
    return static_cast<uint16_t>(m_slots.size() - 1);
  };
  if (requested == 0xFFFE) {
    // Each registered component has one name, so equal sizes mean a full list and the scan is
    // skipped. With 5 slots and 4 names the scan looks for the gap.
    if (m_slots.size() != m_names.size()) {
      for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!isLive(i)) {
          m_slots[i] = entry;
          return static_cast<uint16_t>(i);
        }
      }
    }
    return append();
  }
  if (requested == 0xFFFF) {
    return append();
  }
  if (isLive(requested)) {
    logError("%s: ERROR!! Entry %d in list %s occupied by %s. Cannot register component %s here\n",
             "zo::CPropList::registerComponent", requested, name().c_str(),
             m_slots[requested]->component->name().c_str(), component->name().c_str());
    throw EListEntryOccupied();
  }
  // Asking for slot 7 in a list of 3 grows it to 8 slots; 3 to 6 stay null until something is
  // registered there.
  if (requested >= m_slots.size()) {
    m_slots.resize(static_cast<size_t>(requested) + 1);
  }
  m_slots[requested] = entry;
  return requested;
}

HOBJ CPropList::registerComponent(CComponent* component, uint16_t requested) {
  // In a fixed-size list, only an index inside the present slots gets past this check.
  if ((flags() & cfFixedSize) && (requested == 0xFFFF || requested >= m_slots.size())) {
    throw ENoModifySizeRights(name());
  }
  if (m_names.count(component->name())) {
    throw EComponentAlreadyRegistered("A component with the name '" + component->name() +
                                      "' is already registered in this list");
  }
  if (component->ownerList() && component->ownerList() != this) {
    throw EComponentHasOwnerAlready(component->name(), component->ownerList()->name());
  }
  // Walks from this list up to the root. If the component were one of these lists, the owner chain
  // would become a cycle and walks like this one would not end.
  for (const CPropList* list = this; list; list = list->ownerList()) {
    if (list == component) {
      throw EInvalidInputParameter("A list cannot be registered in itself or in one of its sub-lists");
    }
  }
  // The bits in kSlotFlagMask move from the component to the slot. They have to be read here,
  // before clearFlagBits removes them from the shared record below.
  auto entry = std::make_shared<SlotEntry>(SlotEntry{component, component->flags() & kSlotFlagMask});
  const uint16_t index = chooseSlot(component, requested, entry);
  component->setOwnerList(this);
  component->shared().clearFlagBits(kSlotFlagMask);
  component->setIndex(index);
  m_names[component->name()] = index;
  // The change notification may delete this list or remove the new component again, so both are
  // checked before the derived lists are given the new slot.
  const std::weak_ptr<void> alive = lifeToken();
  onChanged(true, true, false, false);
  if (!alive.expired() && m_firstDerived && isLive(index)) {
    // A copy of the entry is passed on, so what the derived lists receive does not depend on the
    // slot staying as it is.
    const SlotEntry registered = *m_slots[index];
    m_firstDerived->repairDependencyTree(registered, false, index);
    m_firstDerived->updateNameTables(component->name(), index, true);
  }
  return handleOf(index);
}

void CPropList::removeOwnSlot(uint16_t index) {
  checkLiveSlot(index);
  // Keeps the entry while the slot is worked on. The name is copied as well, because it is needed
  // for the name table after the component is deleted.
  SlotHolder holder = m_slots[index];
  CComponent* component = holder->component;
  const std::string componentName = component->name();
  holder->component = nullptr;
  // Only a component this list owns is deleted. Its owner link is cleared first, so a list being
  // deleted does not try to empty the slot from its own destructor.
  if (component->ownerList() == this) {
    component->setOwnerList(nullptr);
    delete component;
  }
  m_names.erase(componentName);
  // Removing one of several components leaves an empty slot, so the other indexes stay valid. When
  // the last name goes, the slots are dropped too and the list has size 0.
  if (m_names.empty()) {
    m_slots.clear();
  }
  onChanged(true, true, false, false);
}

void CPropList::removeComponent(uint16_t index) {
  // 0xFFFF stands for the last slot, whether or not it is live; if it is empty, checkLiveSlot
  // throws.
  if (index == 0xFFFF) {
    if (m_slots.empty()) {
      throwOutOfRange();
    }
    index = static_cast<uint16_t>(m_slots.size() - 1);
  }
  checkLiveSlot(index);
  // Derived lists first, deepest first; notifications may delete lists meanwhile.
  std::vector<std::pair<uint16_t, std::weak_ptr<void>>> lists;
  collectDerivedTree(m_firstDerived, lists);
  for (const auto& [listId, alive] : lists) {
    if (!alive.expired()) {
      CPropListManager::instance().listAt(listId)->removeOwnSlot(index);
    }
  }
  removeOwnSlot(index);
}

// Looks in this list alone, not in sub-lists. A missing name gives INVALID_ID, or
// EComponentNotFound when mustExist is set.
HOBJ CPropList::indexOf(const std::string& componentName, bool mustExist) const {
  auto it = m_names.find(componentName);
  if (it == m_names.end()) {
    if (mustExist) {
      throw EComponentNotFound(componentName, name());
    }
    return INVALID_ID;
  }
  return handleOf(it->second);
}

// Searches this list first, then its sub-lists depth first in slot order, and returns the first
// match. Depth 0 stays in this list, 1 adds its direct sub-lists, and -1 becomes 4294967295 and so
// reaches all levels in practice. A match of an excluded kind does not end the search, and lists
// are searched even when lists are excluded as results.
HOBJ CPropList::findComponent(const std::string& componentName, int excluded, int depth) const {
  auto it = m_names.find(componentName);
  if (it != m_names.end() && isLive(it->second)) {
    if (excluded == 0 || !kindExcluded(*m_slots[it->second]->component, excluded)) {
      return handleOf(it->second);
    }
  }
  if (static_cast<unsigned>(depth) > 0) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (isLive(i) && m_slots[i]->component->isList()) {
        const auto* sub = static_cast<const CPropList*>(m_slots[i]->component);
        // Counted down as unsigned: a negative depth (all levels) must not overflow at INT_MIN.
        const HOBJ found =
            sub->findComponent(componentName, excluded, static_cast<int>(static_cast<unsigned>(depth) - 1u));
        if (found != INVALID_ID) {
          return found;
        }
      }
    }
  }
  return INVALID_ID;
}

// Returns 0xFFFF when no slot is free, the same value registerComponent takes as a request to
// append.
uint16_t CPropList::firstFreeSlot() const {
  if (m_slots.size() == m_names.size()) {
    return 0xFFFF;
  }
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (!isLive(i)) {
      return static_cast<uint16_t>(i);
    }
  }
  return 0xFFFF;
}

uint32_t CPropList::elementCount(int required, int excluded, int excludedKinds) const {
  uint32_t count = 0;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (!isLive(i)) {
      continue;
    }
    const CComponent& component = *m_slots[i]->component;
    const int f = component.flags();
    // All bits of required must be set and no bit of excluded: with required 3, a component with
    // flags 1 is not counted. A sub-list counts as one element and its content is not looked at.
    if ((f & required) == required && (f & excluded) == 0 && !kindExcluded(component, excludedKinds)) {
      ++count;
    }
  }
  return count;
}

int CPropList::componentFlags(uint16_t index) const {
  checkLiveSlot(index);
  int result = m_slots[index]->slotFlags;
  if (result & cfInvisible) {
    return result;
  }
  // A component inside an invisible list counts as invisible too, however many levels up that list
  // is. The bit is added to the result only; the slot's own flags stay unchanged, so making the
  // list visible again needs no update below it.
  for (const CPropList* list = this; list->ownerList(); list = list->ownerList()) {
    const CPropList* owner = list->ownerList();
    const uint16_t at = list->index();
    if (at < owner->m_slots.size() && owner->m_slots[at] && (owner->m_slots[at]->slotFlags & cfInvisible)) {
      return result | cfInvisible;
    }
  }
  return result;
}

void CPropList::setComponentFlag(uint16_t index, bool on, int mask) {
  checkLiveSlot(index);
  CComponent* component = m_slots[index]->component;
  // A single bit passes because mask & (mask - 1) clears the lowest set bit: 4 & 3 is 0, while 6 &
  // 5 leaves 4 and is refused. Zero and negative masks are refused by the first test.
  if (mask <= 0 || (mask & (mask - 1)) != 0) {
    throw EInvalidValue(printfText(
        "Property '%s': Only a single component flag can be modified at a given time. bit mask got: 0x%08x",
        component->name().c_str(), static_cast<unsigned>(mask)));
  }
  if ((mask & kSettableFlagMask) == 0) {
    throw ENoWriteRights("No write rights for component '" + component->name() + "'");
  }
  // Flags in kSlotFlagMask belong to the slot, the others to the component's shared record. Either
  // way, setting a flag to the value it already has sends no notification.
  if (mask & kSlotFlagMask) {
    SlotEntry& entry = *m_slots[index];
    if (((entry.slotFlags & mask) != 0) == on) {
      return;
    }
    entry.slotFlags = on ? (entry.slotFlags | mask) : (entry.slotFlags & ~mask);
    component->onChanged(false, true, false, false);
    return;
  }
  if (component->shared().setFlag(mask, on, component)) {
    component->onChanged(false, false, true, false);
  }
}


// Runs the callback method for this slot in this list first and then at the same index in the
// derived lists. Without a callback method the result is 0.
int CPropList::runCallbackMethod(uint16_t index) {
  checkLiveSlot(index);
  CMethod* method = m_slots[index]->component->callbackMethod();
  if (!method) {
    return 0;
  }
  std::vector<std::pair<uint16_t, std::weak_ptr<void>>> lists{{id(), lifeToken()}};
  collectDerivedTree(m_firstDerived, lists);
  const std::weak_ptr<void> methodAlive = method->lifeToken();
  int64_t result = 0;
  // Lists and method may go while the method runs: each call re-checks both.
  for (const auto& [listId, alive] : lists) {
    if (methodAlive.expired() || alive.expired()) {
      continue;
    }
    UParam param{};
    param.type = ptHandle;
    // A handle holds the list id in the upper 16 bits and the slot in the lower 16: list 3, slot 5
    // gives 0x00030005.
    param.value.hObj = static_cast<HOBJ>((static_cast<uint32_t>(listId) << 16) | index);
    // Each call overwrites result, so the value of the last call that ran is returned, cut to 32
    // bits.
    method->call(method->handleInOwner(), &param, 1, &result);
  }
  return static_cast<int>(static_cast<int32_t>(result));
}

// Copies values from source into this list, pairing components by slot index and not by name.
// Pairs with an empty side, the same component on both sides or different types are skipped. The
// result joins the change masks of properties whose copyValsFrom returned zero, sub-lists
// included.
uint64_t CPropList::update(CPropList* source) {
  if (!source) {
    throw EIncompatibleComponents(printfText("List '%s' has been compared with a NULL reference", name().c_str()));
  }
  uint64_t mask = 0;
  const size_t count = std::min(m_slots.size(), source->m_slots.size());
  // Both sizes are read again at each step, so a list that shrinks during the loop is not read
  // past its end. Slots beyond the shorter list are ignored.
  for (size_t i = 0; i < count && i < m_slots.size() && i < source->m_slots.size(); ++i) {
    if (!isLive(i) || !source->isLive(i) || m_slots[i]->component == source->m_slots[i]->component) {
      continue;
    }
    CComponent* mine = m_slots[i]->component;
    CComponent* theirs = source->m_slots[i]->component;
    if (mine->type() != theirs->type()) {
      continue;
    }
    if (mine->isList()) {
      mask |= static_cast<CPropList*>(mine)->update(static_cast<CPropList*>(theirs));
    } else if (mine->isProperty()) {
      CProperty* target = getWritableProperty(static_cast<uint16_t>(i), kLibraryRights);
      if (!target->copyValsFrom(*static_cast<CProperty*>(theirs), kLibraryRights)) {
        mask |= target->changeMask();
      }
    } else if (!mine->isMethod()) {
      logError("%s: ERROR!!! %s in %s is not a recognized type (%x).\n", "zo::CPropList::update",
               mine->name().c_str(), name().c_str(), static_cast<unsigned>(mine->type()));
    }
  }
  return mask;
}

// Moves the slots first to last, both included, along with their flags and any empty slots between
// them. In flags, 2 fills emptied slots of the destination before inserting, and 1 removes the
// vacated slots from the source.
void CPropList::moveEntries(CPropList& destination, uint32_t first, uint32_t last, uint32_t destinationIndex,
                            int flags) {
  CPropList& source = *this;
  if (source.m_slots.empty()) {
    return;
  }
  // Nothing below updates derived lists, whose slots correspond to those of their base by index,
  // so lists with derivation links are refused.
  if (source.hasDerivationLinks() || destination.hasDerivationLinks()) {
    throw EUnsupportedOperation(source.name());
  }
  if (&source == &destination) {
    throw EUnsupportedOperation(source.name());
  }
  const uint32_t d = destinationIndex == 0xFFFF ? static_cast<uint32_t>(destination.m_slots.size()) : destinationIndex;
  if (last == 0xFFFF) {
    last = static_cast<uint32_t>(source.m_slots.size() - 1);
  }
  // A destination index equal to the destination's size is allowed and means appending.
  if (first >= source.m_slots.size() || last >= source.m_slots.size() || last < first ||
      d > destination.m_slots.size()) {
    throw std::out_of_range("invalid component index");
  }
  std::vector<SlotHolder> moving(source.m_slots.begin() + first, source.m_slots.begin() + last + 1);
  // As registerComponent: a list never goes into itself or into one of its sub-lists, so the tree stays a tree.
  for (const SlotHolder& slot : moving) {
    if (!slot || !slot->component || !slot->component->isList()) {
      continue;
    }
    for (const CPropList* list = &destination; list; list = list->ownerList()) {
      if (list == slot->component) {
        throw EInvalidInputParameter("A list cannot be moved into itself or into one of its sub-lists ('" +
                                     slot->component->name() + "' into '" + destination.name() + "')");
      }
    }
  }
  size_t placed = 0;
  size_t pos = d;
  if (flags & 2) {
    // The run of reusable slots ends at the first live slot or null holder; the rest is inserted
    // there. Moving 3 entries to index 2, with 2 and 3 emptied and 4 live, fills 2 and 3, puts the
    // third at 4 and shifts the live one to 5.
    while (placed < moving.size() && pos < destination.m_slots.size() && destination.m_slots[pos] &&
           !destination.m_slots[pos]->component) {
      destination.m_slots[pos++] = moving[placed++];
    }
  }
  if (destination.m_slots.size() + (moving.size() - placed) > 0xFFFF) {
    throw ECantRegisterComponent(source.name(), destination.name());
  }
  destination.m_slots.insert(destination.m_slots.begin() + static_cast<std::ptrdiff_t>(pos), moving.begin() + placed,
                             moving.end());
  for (size_t j = 0; j < moving.size(); ++j) {
    source.m_slots[first + j] = nullptr;
    if (moving[j] && moving[j]->component) {
      CComponent* component = moving[j]->component;
      if (component->ownerList() == &source) {
        component->setOwnerList(&destination);
      }
    }
  }
  // Without this bit the vacated slots stay as null holders and the later source indexes keep
  // their meaning; with it, later entries move down.
  if (flags & 1) {
    source.m_slots.erase(source.m_slots.begin() + first, source.m_slots.begin() + last + 1);
  }
  // Inserting and erasing shift positions, so the stored indexes and name tables of both lists are
  // rebuilt from the slots.
  for (CPropList* list : {&source, &destination}) {
    list->m_names.clear();
    for (size_t i = 0; i < list->m_slots.size(); ++i) {
      if (!list->isLive(i)) {
        continue;
      }
      CComponent* component = list->m_slots[i]->component;
      component->setIndex(static_cast<uint16_t>(i));
      // If a name occurs twice, the table keeps the lower slot; the other component stays in its
      // slot but is not found by name.
      if (!list->m_names.emplace(component->name(), static_cast<uint16_t>(i)).second) {
        logError("%s: ERROR!!! Name %s occurs twice in list %s after a move.\n", "zo::CPropList::moveEntries",
                 component->name().c_str(), list->name().c_str());
      }
    }
  }
  // The source's notification may delete the destination, so the token is taken before it and
  // checked after it.
  const std::weak_ptr<void> destinationAlive = destination.lifeToken();
  source.onChanged(true, true, false, false);
  if (!destinationAlive.expired()) {
    destination.onChanged(true, true, false, false);
  }
}

void CPropList::setContentDescription(const std::string& text) {
  // Setting the text it already has changes nothing and sends no notification.
  if (text != m_contentDescription) {
    m_contentDescription = text;
    onChanged(true, true, false, false);
  }
}

void CPropList::setContentDescriptor(const std::string& text) {
  if (text != m_contentDescriptor) {
    m_contentDescriptor = text;
    onChanged(true, true, false, false);
  }
}

}  // namespace zo
