// Property and node synchronisation: callbacks on components, write handlers, command execution.
#include <chrono>
#include <thread>

#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver.h"
#include "gentl_errors.h"
#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace gapi = platform::genapi;


void GenICamAdapter::RegisterWriteHandler(const std::string& featureName, TMethodFunction function,
                                          const UParam* defaults, unsigned int defaultCount) {
  WriteHandler handler;
  handler.function = function;
  if (defaults) handler.defaults.assign(defaults, defaults + defaultCount);
  m_writeHandlers[featureName] = std::move(handler);
}

void GenICamAdapter::AttachCallbacks(ComponentRef component, gapi::INode* /*node*/, HOBJ method) {
  UParam type{};
  if (zoCompGetParam(component.handle(), cpType, nullptr, 0, &type, 1, 0) != 0) return;
  const bool isProperty = (type.value.intVal & ctProp) != 0;
  if (isProperty && method != kNoMethod) component.registerCallback(ComponentRef(method), 0);
}

int GenICamAdapter::ExecuteCommand(HOBJ method) {
  static const char fn[] = "zo::GenICamAdapter::ExecuteCommand";
  auto fail = [&](const std::string& text, int stored, int result) {
    if (m_log) m_log->writeError("%s(%d): %s.\n", fn, __LINE__, text.c_str());
    objmodelSetLastError(stored, text.c_str());
    return result;
  };
  UParam data{};
  gapi::CCommandPtr command;
  if (zoCompGetParam(method, cpUserData, nullptr, 0, &data, 1, 0) == 0 && data.value.pVal) {
    command = static_cast<gapi::INode*>(data.value.pVal);
  }
  if (!command) return fail("Invalid command pointer", DMR_INTERNAL_ERROR, DMR_INTERNAL_ERROR);
  const std::string name = command->GetNode()->GetName();
  try {
    if (!gapi::IsWritable(command)) {
      return fail("Failed to execute command '" + name + "'(no write access)", DMR_EXECUTION_PROHIBITED,
                  DMR_EXECUTION_PROHIBITED);
    }
    command->Execute(true);
    CountWrite(name + "@i");
    if (!gapi::IsReadable(command) || m_commandPollCount == 0) return 0;
    for (uint32_t i = 0; i <= m_commandPollCount; ++i) {
      if (command->IsDone(true)) return 0;
      if (i < m_commandPollCount) std::this_thread::sleep_for(std::chrono::milliseconds(m_commandPollSleep_ms));
    }
    return fail("Execution of command '" + name + "' failed or took very long", DMR_EXECUTION_FAILED, DMR_EXECUTION_FAILED);
  } catch (const Ezo& e) {
    fail(e.message() + "(" + std::to_string(e.code()) + ")", DMR_EXECUTION_FAILED, 0);
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    return fail(e.what(), DMR_INTERNAL_ERROR, DMR_INTERNAL_ERROR);
  }
}

bool GenICamAdapter::ExecuteCommandAndWait(gapi::ICommand* command, uint32_t count, uint32_t sleep_ms) {
  if (!gapi::IsWritable(command)) return false;
  command->Execute(true);
  if (!gapi::IsReadable(command) || count == 0) return true;
  for (uint32_t i = 0; i <= count; ++i) {
    if (command->IsDone(true)) return true;
    if (i < count) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
  return false;
}

}  // namespace zo
