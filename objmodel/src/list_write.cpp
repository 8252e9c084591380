// Which property value writes may run under their list's lock instead of the exclusive one.
#include "list_write.h"

#include "library.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"

namespace zo {

CProperty* propertyWritableUnderListLock(HOBJ handle, int rights) {
  CPropListManager* manager = CPropListManager::existing();
  CPropList* list = manager ? manager->listAt(static_cast<uint32_t>(handle) >> 16) : nullptr;
  const uint16_t index = static_cast<uint16_t>(handle & 0xFFFF);
  if (!list || !list->isLive(index) || list->firstDerivedList()) return nullptr;
  CComponent* component = list->slot(index)->component;
  if (!component->isProperty() || component->ownerList() != list || component->accessCallbackPending()) {
    return nullptr;
  }
  if (!hasLibraryRights(rights) && !(component->flags() & cfWriteAccess)) return nullptr;
  auto* property = static_cast<CProperty*>(component);
  if (property->hasValueCallbacks() || property->changeRunsOutsideCode()) return nullptr;
  return property;
}

}  // namespace zo
