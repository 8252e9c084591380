// Helpers the front ends share to build and read their feature lists.
#include "imageproc/front_end_feature_builder.h"

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::fe {

ComponentRef CreateFeatureList(HOBJ parentList, const std::string& name, int index, const std::string& doc) {
  ComponentRef list = ComponentRef(parentList).createList(name, 0, kRW, index);
  list.setDocString(doc);
  return list;
}

ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value) {
  return RegisterInt(list, index, name, flags, std::string(), dictionary, doc, value);
}

ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags, const std::string& format,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, format, index);
  for (const DictEntry& e : dictionary) p.addTranslationEntry(e.text, e.value);
  p.writeI(value);
  p.setDocString(doc);
  return p;
}

void SetLimits(ComponentRef& property, int32_t minimum, int32_t maximum) {
  property.writeI(minimum, -2);
  property.writeI(maximum, -1);
}

void SetLimitsF(ComponentRef& property, double minimum, double maximum, double step) {
  property.writeF(minimum, -2);
  property.writeF(maximum, -1);
  property.writeF(step, -3);
}

void SetInvisible(HOBJ component, bool invisible) { ComponentRef(component).setFlag(invisible, cfInvisible); }

bool IsInvisible(HOBJ component) {
  UParam out{};
  const int code = zoCompGetParam(component, cpFlags, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(component).raiseException(code);
  return (out.value.intVal & cfInvisible) != 0;
}

namespace {

void SetVisibilityOf(HOBJ component, void* visibility) {
  ComponentRef(component).setVisibility(*static_cast<const int*>(visibility));
}

}  // namespace

void SetVisibilityTree(HOBJ listComponent, int visibility) {
  TraverseComponentTree(listComponent, SetVisibilityOf, &visibility);
}

ComponentRef RegisterHandler(CDriver& driver, const std::string& name, TMethodFunction function, void* object) {
  const UParam defaults = ObjectHandlerParam(object);
  return ComponentRef(driver.GetCallbacksList()).registerMethod(name, "ii", function, &defaults, 1, cfReadAccess);
}

int ValueCount(HOBJ property) {
  UParam out{};
  const int code = zoCompGetParam(property, cpValCount, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(property).raiseException(code);
  return out.value.intVal;
}

void SetIntParam(HOBJ component, int paramId, int32_t value) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = value;
  const int code = zoCompSetParam(component, paramId, &in, 1, 1);
  if (code != 0) ComponentRef(component).raiseException(code);
}

HOBJ DefaultSettingList(DriverServices& driver, const char* name) {
  const HOBJ setting = driver.GetDefaultSetting();
  HOBJ found = -1;
  const int code = zoPropListFindComp(&found, setting, name, smIgnoreMethods | smIgnoreProperties, 0, 0);
  if (code != 0) ComponentRef(setting).raiseException(code);
  return found;
}

HOBJ FeatureListEntry(const CProcHead& request, int index) {
  const ComponentRef imageProcessing(request.GetSettingEntry(3));
  const ComponentRef feature(EntryOf(imageProcessing.firstChild(), index));
  return feature.firstChild();
}

void LogHandlerFailure(DriverServices* driver, const char* function, const Ezo& e) {
  LogMsgWriter* log = driver ? driver->GetLogWriter() : nullptr;
  if (log) log->writeError("%s failed (exception: %s(%d))\n", function, e.message().c_str(), e.code());
}

int HandleParam(const UParam* params, unsigned int paramCount) {
  return (params != nullptr && paramCount >= 1) ? params[0].value.intVal : 0;
}

}  // namespace fe
