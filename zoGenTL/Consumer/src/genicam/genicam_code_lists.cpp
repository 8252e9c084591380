// zo::CGenICamFunc: the setting classes of the C++ header generator.
#include "driver_framework/driver.h"
#include "genicam/feature_bag_copies.h"
#include "genicam/genicam_func.h"
#include "list_utils.h"
#include "objmodel/objmodel.h"

namespace zo {

namespace {

HOBJ NextSibling(HOBJ entry) {
  UParam out{};
  if (zoCompGetParam(entry, cpNextSibling, nullptr, 0, &out, 1, 0) != 0) return ComponentRef::kNoObject;
  return HOBJ(out.value.intVal);
}

bool IsLiveList(HOBJ h) {
  return h != ComponentRef::kNoObject && h != 0 && ComponentRef(h).isValid() && (ComponentRef(h).type() & ctList);
}

}  // namespace

void CGenICamFunc::GenerateSettingListCode(CodeGenerationContext& context) {
  // The base setting's camera list holds the feature lists.
  const HOBJ camera = FindCameraList(m_pCDriver->GetDriverDataList());
  for (const char* name : {"GenICam", "GenTL"}) {
    const HOBJ parent = FindChildByName(camera, name);
    if (!IsLiveList(parent)) continue;
    for (HOBJ entry = ComponentRef(parent).firstChild(); entry != ComponentRef::kNoObject && ComponentRef(entry).isValid();
         entry = NextSibling(entry)) {
      if (!IsLiveList(entry)) continue;
      if (ComponentRef(entry).name() == "DataStreams") {
        const HOBJ stream = ComponentRef(entry).firstChild();
        if (IsLiveList(stream)) GenerateLocatorCode(stream, context, "dltSetting", "", "Stream");
        continue;
      }
      GenerateLocatorCode(entry, context, "dltSetting", "");
    }
  }
}

}  // namespace zo
