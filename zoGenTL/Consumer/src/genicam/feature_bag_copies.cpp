// Temporary copies of a driver's data tree for settings stored as GenApi feature bags.
#include "feature_bag_copies.h"

#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"

namespace zo {

namespace {

const std::string g_featureBagPropertyName = "GenICamFeatureBag_91473E04-B76B-422d-8F52-A5D5A768C984";
constexpr int kBagFlags = cfReadAccess | cfWriteAccess | cfFixedSize;

HOBJ firstList(HOBJ list) {
  ComponentRef parent(list);
  for (unsigned int i = 0; i < parent.listSize(); ++i) {
    const HOBJ entry = ComponentRef(parent.contentList()).listEntry(i);
    if (entry != ComponentRef::kNoObject && (ComponentRef(entry).type() & ctList)) return entry;
  }
  throw EInvalidListID("List " + parent.name() + " holds no list");
}

HOBJ childByName(HOBJ list, const char* name) {
  HOBJ found = ComponentRef::kNoObject;
  const int code = zoPropListFindComp(&found, list, name, 0, 0, 0);
  if (code != 0) ComponentRef(list).raiseException(code);
  return found;
}

// Clone of root in copies, without the list the camera list's "GenICam" refers to.
HOBJ cloneWithoutGenICam(HOBJ copies, HOBJ root, HOBJ& copy) {
  copy = ComponentRef(copies).cloneList(ComponentRef(root), std::string()).handle();
  const HOBJ camera = FindCameraList(copy);
  ComponentRef(childByName(camera, "GenICam")).deleteList();
  return camera;
}

// Switches node updates back to their earlier state on every way out.
class NodeUpdatesOff {
 public:
  explicit NodeUpdatesOff(GenICamAdapter& adapter) : m_adapter(adapter), m_suppressed(adapter.EnableNodeUpdates(false)) {}
  ~NodeUpdatesOff() { m_adapter.EnableNodeUpdates(!m_suppressed); }
  NodeUpdatesOff(const NodeUpdatesOff&) = delete;
  NodeUpdatesOff& operator=(const NodeUpdatesOff&) = delete;

 private:
  GenICamAdapter& m_adapter;
  bool m_suppressed;
};

// The unrolled trees are built read-only (their other use is the request's chunk list); a setting only
// writes into lists that take write access.
void MakeListsWritable(HOBJ list, int depth = 0) {
  if (depth > 64) return;
  ComponentRef(list).setFlag(true, cfWriteAccess);
  for (HOBJ entry = ComponentRef(list).firstChild(); entry != ComponentRef::kNoObject && ComponentRef(entry).isValid();) {
    if (ComponentRef(entry).type() & ctList) MakeListsWritable(entry, depth + 1);
    UParam next{};
    if (zoCompGetParam(entry, cpNextSibling, nullptr, 0, &next, 1, 0) != 0) break;
    entry = HOBJ(next.value.intVal);
  }
}

}  // namespace

const std::string& FeatureBagPropertyName() { return g_featureBagPropertyName; }

HOBJ FindCameraList(HOBJ root) {
  const HOBJ settings = firstList(firstList(root));
  const HOBJ base = childByName(settings, "Base");
  const HOBJ camera = ComponentRef(ComponentRef(base).contentList()).listEntry(1);
  if (camera == ComponentRef::kNoObject) throw EInvalidListID("Base holds no camera list at position 1");
  return camera;
}

void CreateFeatureBagCopy(HOBJ copies, HOBJ root, HOBJ& copy, HOBJ& bagProperty) {
  copy = ComponentRef::kNoObject;
  const HOBJ camera = cloneWithoutGenICam(copies, root, copy);
  bagProperty = ComponentRef(camera)
                    .registerProperty(FeatureBagPropertyName(), vtString, kBagFlags, 1, std::string())
                    .setDocString("This property contains all features that have been extracted from the GenICam "
                                  "description file for this device in a GenApi compatible format")
                    .handle();
}

void CreateUnrolledCopy(HOBJ copies, HOBJ root, GenICamAdapter& adapter, HOBJ propertyChangedMethod, HOBJ& copy) {
  copy = ComponentRef::kNoObject;
  const HOBJ camera = cloneWithoutGenICam(copies, root, copy);
  GenICamAdapter::NameSet skip = GenICamAdapter::ChunkIgnoreList();
  skip.insert({"TransportLayerControl", "FileAccessControl", "GenICamControl"});
  skip.insert(adapter.GetIgnoredFeatures().begin(), adapter.GetIgnoredFeatures().end());
  ComponentRef unrolled = ComponentRef(camera).createList("GenICamUnrolled", 0, cfReadAccess | cfWriteAccess, 0);
  unrolled.setDocString("This list contains all features that have been extracted from the GenICam description file "
                        "of the device")
      .setContentDescription("Features extracted from the GenICam description file of the device");
  NodeUpdatesOff off(adapter);
  adapter.CreateFeatures(unrolled.handle(), propertyChangedMethod, true, skip);
  MakeListsWritable(unrolled.handle());
}

}  // namespace zo
