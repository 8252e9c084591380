// Small helpers the format-conversion, reinterpreter and channel-split front ends use for their features.
#include "format_front_end_support.h"

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::fmtfe {

ComponentRef RegisterInt(HOBJ list, int index, const std::string& name, int flags, const std::string& format,
                         std::initializer_list<DictEntry> dictionary, const std::string& doc, int32_t value) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, format, index);
  for (const DictEntry& e : dictionary) p.addTranslationEntry(e.text, e.value);
  p.writeI(value);
  p.setDocString(doc);
  return p;
}

void SetInvisible(HOBJ component, bool invisible) { ComponentRef(component).setFlag(invisible, cfInvisible); }

void SetVisibilityTree(HOBJ listComponent, int visibility) {
  ComponentRef list(listComponent);
  list.setVisibility(visibility);
  const HOBJ first = list.firstChild();
  if (first == ComponentRef::kNoObject) return;
  ForEachComponent(first, [visibility](HOBJ h) { ComponentRef(h).setVisibility(visibility); });
}

ComponentRef RegisterHandler(CDriver& driver, const std::string& name, TMethodFunction function, void* object) {
  const UParam defaults = ObjectHandlerParam(object);
  return ComponentRef(driver.GetCallbacksList()).registerMethod(name, "ii", function, &defaults, 1, cfReadAccess);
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

}  // namespace zo::fmtfe
