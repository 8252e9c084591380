// The six exported entry points of producerlink, the driver library of every GenTL device.

#include <memory>

#include "device_torvik.h"
#include "imageproc/front_end_registry.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver_configurator.h"
#include "driver_framework/driver_entry_points.h"
#include "driver_framework/driver_exports.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_driver.h"
#include "torvik_enumerator.h"

// Implements the C entry points through which a host enumerates, opens, queries and closes the
// devices of this driver library. Each exported function is a thin wrapper that hands its
// arguments to one file-wide DriverEntryPoints object, which was built on the single
// ProducerLinkLibrary. That library object supplies the parts specific to this driver: log writer,
// enumerator, driver objects and the configurator for library-level parameters. A driver created
// here is handed out as its root list handle and is destroyed again through CloseDriver.
#define PRODUCERLINK_API extern "C" __attribute__((visibility("default")))

namespace zo {

namespace {

// Names the log writer and prefixes the configurator's error texts.
constexpr const char kLibraryName[] = "producerlink";

// Answers the library-level parameters 0, 3 and 4; parameter 2 (the custom feature list) is the base's.
class DriverConfiguratorTorvik : public DriverConfiguratorWithCustomFeatureListSupport {
 public:
  using DriverConfiguratorWithCustomFeatureListSupport::DriverConfiguratorWithCustomFeatureListSupport;
  // Returns 0 on success and a negative-style error code otherwise; the answer itself travels in
  // out[0], whose type is set here as well. Ids not handled here give DEV_UNSUPPORTED_PARAMETER.
  int DoGetParam(HOBJ, int id, const UParam* in, int inCount, UParam* out, int outCount) override {
    const char* function = "zo::DriverConfiguratorTorvik::DoGetParam";
    // Both ids are plain capability questions with the constant answer 1, so no input value is
    // needed and only the output is checked.
    if (id == dlpEnumerateAgain || id == dlpTracksDeviceUse) {
      if (!out || outCount <= 0) {
        if (m_log)
          m_log->writeError("%s(%s): Invalid output parameter: %p %zu for parameter %d!\n", function, kLibraryName,
                            static_cast<void*>(out), static_cast<size_t>(outCount < 0 ? 0 : outCount), id);
        return DMR_INVALID_PARAMETER;
      }
      out[0].type = ptUInt;
      out[0].value.uint64Val = 1;
      return 0;
    }
    if (id != dlpDeviceInUse) return DEV_UNSUPPORTED_PARAMETER;
    if (!in || !out || inCount <= 0 || outCount <= 0) {
      if (m_log)
        m_log->writeError("%s(%s): Invalid parameter: %p %zu %p %zu for parameter %d!\n", function, kLibraryName,
                          static_cast<const void*>(in), static_cast<size_t>(inCount < 0 ? 0 : inCount),
                          static_cast<void*>(out), static_cast<size_t>(outCount < 0 ? 0 : outCount), id);
      return DMR_INVALID_PARAMETER;
    }
    // The answer is preset to 0 before the remaining checks, so a caller that ignores the error
    // code still reads a defined "not in use".
    out[0].type = ptUInt;
    out[0].value.uint64Val = 0;
    if (in[0].type != ptHandle) {
      if (m_log)
        m_log->writeError("%s(%s): Invalid input parameter type: got: %d expected: %d for parameter %d!\n", function,
                          kLibraryName, in[0].type, int(ptHandle), id);
      return DMR_INVALID_PARAMETER;
    }
    // Null until an enumerator exists, so this query depends on an earlier enumeration.
    TorvikEnumerator* enumerator = TorvikEnumerator::Instance();
    if (!enumerator) {
      if (m_log) m_log->writeError("%s(%s): This device driver library has not been initialised so far!\n", function, kLibraryName);
      return DMR_DEV_NOT_FOUND;
    }
    // The handle is resolved to its name, which is the lookup key; the dynamic_cast yields null
    // both for an unknown name and for a device of another class.
    auto* device = dynamic_cast<DeviceTorvik*>(enumerator->FindDevice(ComponentRef(in[0].value.hObj).name()));
    if (!device) {
      if (m_log)
        m_log->writeError("%s(%s): Device not found (0x%x) during processing of parameter %d!\n", function, kLibraryName,
                          static_cast<unsigned>(in[0].value.hObj), id);
      return DMR_DEV_NOT_FOUND;
    }
    out[0].value.uint64Val = device->IsInUse() ? 1 : 0;
    return 0;
  }
};

class ProducerLinkLibrary : public DriverLibrary {
 public:
  LogMsgWriter* GetLogWriter() override {
    // Created on the first request and then kept, so later callers share one writer that this
    // object owns.
    if (!m_log) m_log = std::make_unique<LogMsgWriter>(kLibraryName, "zoDebugFlags.zod");
    return m_log.get();
  }
  std::unique_ptr<DeviceEnumerator> CreateEnumerator(HOBJ deviceList, LogMsgWriter* log) override {
    // Init is a separate step after construction, and it has to finish before the enumerator is
    // handed over to the caller.
    auto enumerator = std::make_unique<TorvikEnumerator>(deviceList, log);
    enumerator->Init();
    return enumerator;
  }
  bool OffersLibWideFeatures() const override { return true; }
  bool IsOwnDevice(const DeviceBase& device) const override { return dynamic_cast<const DeviceTorvik*>(&device) != nullptr; }
  HOBJ CreateDriver(DeviceBase& device) override {
    // The static_cast is unchecked and needs a device that IsOwnDevice would accept. After
    // release() nobody here owns the driver: it lives until CloseDriver deletes it.
    auto driver = std::make_unique<CTorvik>(static_cast<DeviceTorvik&>(device));
    return driver.release()->GetRootList();
  }
  int CloseDriver(HOBJ /*root*/, CDriver* driver) override {
    if (!driver) return DMR_DEV_NOT_FOUND;
    delete driver;
    return 0;
  }
  std::unique_ptr<DriverConfigurator> CreateConfigurator(LogMsgWriter* log) override {
    return std::make_unique<DriverConfiguratorTorvik>(log);
  }
  void OnEnumClose() override {}

 private:
  std::unique_ptr<LogMsgWriter> m_log;
};

// Producers keep threads and process-wide objects that must not vanish with an unload of this library.
void KeepResident() {
  // The function-local static makes the call happen once, however many entry points run through
  // here. The function's own address serves as a location inside this library.
  static const bool pinned = zo::KeepLibraryResident(reinterpret_cast<const void*>(&KeepResident));
  (void)pinned;
}

ProducerLinkLibrary g_library;
// Must stay below g_library: objects of one source file are constructed in order of declaration,
// and this one takes the library in its constructor.
DriverEntryPoints g_entryPoints(g_library);

}  // namespace

}  // namespace zo

PRODUCERLINK_API int DriverInit(HOBJ deviceEntry, int* driver) {
  zo::KeepResident();
  return zo::g_entryPoints.Init(deviceEntry, driver);
}
PRODUCERLINK_API int DriverEnum(HOBJ deviceList) {
  zo::KeepResident();
  // The processing chain of an opened device gets the image-processing steps (Bayer conversion and the rest).
  zo::RegisterImageProcessingFrontEnds();
  const int result = zo::g_entryPoints.Enum(deviceList);
  // For example, 3 is passed on as 3, while an error code such as -2 becomes 0.
  return result < 0 ? 0 : result;  // a failed pass lists no device; the failure is the thread's last error
}
PRODUCERLINK_API int DriverEnumClose() { return zo::g_entryPoints.EnumClose(); }
PRODUCERLINK_API int DriverGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) {
  zo::KeepResident();
  return zo::g_entryPoints.GetParam(driver, id, in, inCount, out, outCount);
}
PRODUCERLINK_API int DriverSetParam(HOBJ driver, int id, const UParam* values, int count) {
  zo::KeepResident();
  return zo::g_entryPoints.SetParam(driver, id, values, count);
}
PRODUCERLINK_API int DriverClose(HOBJ driver) {
  // A handle that leads to no driver object of ours is refused with a code, never an exception.
  return zo::g_entryPoints.Close(driver);
}
