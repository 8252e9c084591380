// Object-model look-ups the device functions share.
#include "component_search.h"

#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

UParam textParam(const std::string& text) {
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(text.c_str());
  return in;
}

UParam query(HOBJ handle, int paramId, const UParam* in = nullptr, int inCount = 0) {
  UParam out{};
  const int code = zoCompGetParam(handle, paramId, in, inCount, &out, 1, 0);
  if (code != 0) ComponentRef(handle).raiseException(code);
  return out;
}

}  // namespace

bool isValidHandle(HOBJ handle) {
  if (handle == 0 || handle == -1) return false;
  UParam out{};
  return zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

HOBJ handleInList(HOBJ list, unsigned int index) {
  return HOBJ((uint32_t(list) & 0xFFFF0000u) | (index & 0xFFFFu));
}

HOBJ nextSibling(HOBJ component) { return query(component, cpNextSibling).value.hObj; }

HOBJ childByName(HOBJ sibling, const std::string& name) {
  const UParam in = textParam(name);
  if (query(sibling, cpChildExists, &in, 1).value.intVal == 0) return -1;
  return query(sibling, cpChildByName, &in, 1).value.hObj;
}

HOBJ findComponent(HOBJ listComponent, const std::string& name, int depth) {
  HOBJ found = -1;
  const int code = zoPropListFindComp(&found, listComponent, name.c_str(), 0, depth, 0);
  if (code != 0) ComponentRef(listComponent).raiseException(code);
  return found;
}

HOBJ handleByPath(HOBJ listComponent, const std::string& path) {
  const UParam in = textParam(path);
  UParam out{};
  // A path that is absent is an answer, not a failure of the caller's call.
  const LastErrorSnapshot before;
  if (zoCompGetParam(listComponent, cpHandleByPath, &in, 1, &out, 1, 0) != 0) {
    before.restore();
    return -1;
  }
  return out.value.hObj;
}

HOBJ driverHandleByPath(HOBJ hDrv, const std::string& path) {
  const HOBJ direct = handleByPath(hDrv, path);
  if (direct != -1) return direct;
  UParam out{};
  if (zoCompGetParam(hDrv, cpFirstChild, nullptr, 0, &out, 1, 0) != 0) return -1;
  const HOBJ data = out.value.hObj;
  if (!isValidHandle(data) || (componentType(data) & ctList) != ctList) return -1;
  return handleByPath(data, path);
}

int componentType(HOBJ component) { return query(component, cpType).value.intVal; }

bool isMethod(HOBJ handle) {
  if (!isValidHandle(handle)) return false;
  UParam out{};
  return zoCompGetParam(handle, cpType, nullptr, 0, &out, 1, 0) == 0 && (out.value.intVal & ctMeth) == ctMeth;
}

}  // namespace zo::devhub
