// Exports of lists: create, clone, derive, delete, register, find, update, move, settings.
#include <memory>

#include "export_frame.h"
#include "method.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "setting.h"
#include "support/exceptions.h"

using namespace zo;

namespace {

// Registers a new component; destroys it when the registration fails.
HOBJ registerOwned(CPropList& list, CComponent* component, uint16_t requested) {
  std::unique_ptr<CComponent> guard(component);
  const HOBJ handle = list.registerComponent(component, requested);
  guard.release();
  return handle;
}

// Deleting needs library rights.
void requireLibraryRights(int fullAccess, const CComponent& component) {
  if (!fullAccess) {
    throw ENoWriteRights("No write rights for component '" + component.name() + "'");
  }
}

}  // namespace

extern "C" {

int zoPropListCreate(HLIST* pNew, const char* pName, unsigned int slotCount, int flags, int) {
  return runExport([&] {
    requirePointer(pName);
    requirePointer(pNew);
    auto* list = new CPropList(pName, nullptr, slotCount, flags);
    *pNew = list->ownHandle();
    return 0;
  });
}

int zoPropListClone(HLIST* pNew, HLIST hList, const char* pName, int) {
  return runExport([&] {
    requirePointer(pNew);
    CPropList& source = decodeListHandle(hList);
    auto* copy = static_cast<CPropList*>(source.clone(nullptr, pName, false));
    *pNew = copy->ownHandle();
    return 0;
  });
}

int zoPropListDerive(HLIST* pNew, HLIST hBase, const char* pName, int) {
  return runExport([&] {
    requirePointer(pNew);
    CPropList* derived = decodeListHandle(hBase).derive(nullptr, pName);
    *pNew = derived->ownHandle();
    return 0;
  });
}

int zoPropListDelete(HLIST hList, int fullAccess) {
  return runExport([&] {
    CPropList& list = decodeListHandle(hList);
    requireLibraryRights(fullAccess, list);
    if (list.id() <= 1) {  // "globalRoot" and "root" live as long as the list manager
      throw ENoWriteRights("No write rights for component '" + list.name() + "'");
    }
    delete &list;
    return 0;
  });
}

int zoPropListRemoveComp(HOBJ hObj, int fullAccess) {
  return runExport([&] {
    CPropList& list = decodeListHandle(hObj);
    requireLibraryRights(fullAccess, list);
    list.removeComponent(static_cast<uint16_t>(hObj & 0xFFFF));
    return 0;
  });
}

int zoPropListRegisterList(HLIST hList, HLIST hChild, HOBJ* pIndex, int) {
  return runExport([&] {
    requirePointer(pIndex);
    const auto requested = static_cast<uint16_t>(*pIndex & 0xFFFF);
    CPropList& list = decodeListHandle(hList);
    CPropList& child = decodeListHandle(hChild);
    if (child.id() <= 1) {  // "globalRoot" and "root" stay where the list manager put them
      throw EComponentHasOwnerAlready(child.name(), child.ownerList() ? child.ownerList()->name() : "objmodel");
    }
    *pIndex = list.registerComponent(&child, requested);
    return 0;
  });
}

int zoPropListRegisterProp(HLIST hList, const char* pName, int valueType, unsigned int valueCount, int flags,
                           const char* pFormat, HOBJ* pIndex, int) {
  return runExport([&] {
    requirePointer(pName);
    requirePointer(pIndex);
    const auto requested = static_cast<uint16_t>(*pIndex & 0xFFFF);
    CPropList& list = decodeListHandle(hList);
    CProperty* property = createProperty(valueType, pName, nullptr, valueCount, flags, pFormat ? pFormat : "");
    *pIndex = registerOwned(list, property, requested);
    return 0;
  });
}

int zoPropListRegisterMethod(HLIST hList, const char* pNameAndSignature, TMethodFunction function,
                             const UParam* pDefaults, unsigned int defaultCount, int flags, HOBJ* pIndex, int) {
  return runExport([&] {
    requirePointer(pNameAndSignature);
    requirePointer(pIndex);
    if (defaultCount > 0xFFFF) {
      throw EInvalidInputParameter();
    }
    const auto requested = static_cast<uint16_t>(*pIndex & 0xFFFF);
    CPropList& list = decodeListHandle(hList);
    auto* method = new CMethod(pNameAndSignature, nullptr, function, pDefaults, defaultCount, flags);
    *pIndex = registerOwned(list, method, requested);
    return 0;
  });
}

int zoPropListFindComp(HOBJ* pFound, HLIST hList, const char* pName, int excludeMask, int depth, int) {
  return runExport([&] {
    requirePointer(pName);
    requirePointer(pFound);
    CPropList& list = expectList(decodeListHandle(hList), hList, false);
    *pFound = list.findComponent(pName, excludeMask, depth);
    return 0;
  });
}

int zoPropListUpdateWithList(HLIST hDst, HLIST hSrc, uint64_t* pChangeMask, int) {
  return runExport([&] {
    requirePointer(pChangeMask);
    CPropList& destination = decodeListHandle(hDst);
    CPropList& source = decodeListHandle(hSrc);
    *pChangeMask = destination.update(&source);
    return 0;
  });
}

int zoPropListMoveEntries(HLIST hSrc, HLIST hDst, unsigned int first, unsigned int last, unsigned int dstIndex,
                          int flags, int) {
  return runExport([&] {
    CPropList& source = expectList(decodeListHandle(hSrc), hSrc, false);
    CPropList& destination = expectList(decodeListHandle(hDst), hDst, false);
    source.moveEntries(destination, first, last, dstIndex, flags);
    return 0;
  });
}

int zoIsPropListValid(HLIST hList, int) {
  ProcessLock lock;
  const uint32_t id = static_cast<uint32_t>(hList) >> 16;
  return CPropListManager::instance().listAt(id) ? 1 : 0;
}

int zoPropListExport(HLIST hList, const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requirePointer(pName);
    CSetting::exportList(pName, decodeListHandle(hList), scope, storageFlags);
    return 0;
  });
}

int zoPropListUpdate(HLIST hList, const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requirePointer(pName);
    CSetting::updateList(pName, decodeListHandle(hList), scope, storageFlags);
    return 0;
  });
}

int zoPropListImport(HLIST* pNew, const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requirePointer(pName);
    requirePointer(pNew);
    CPropList* list = CSetting::importList(pName, scope, storageFlags, nullptr, 0xFFFF);
    *pNew = list->ownHandle();
    return 0;
  });
}

int zoPropListImportEx(HLIST hList, HOBJ* pInOut, const char* pName, int storageFlags, int scope, int) {
  return runExport([&] {
    requirePointer(pName);
    requirePointer(pInOut);
    CPropList& parent = decodeListHandle(hList);
    const auto slot = static_cast<uint16_t>(*pInOut & 0xFFFF);
    CPropList* list = CSetting::importList(pName, scope, storageFlags, &parent, slot);
    *pInOut = parent.indexOf(list->name(), true);
    return 0;
  });
}

}  // extern "C"
