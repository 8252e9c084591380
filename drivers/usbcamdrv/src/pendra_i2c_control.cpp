// zo::CPendraFunc: the "I2CControl" list, the application's own access to the camera's I2C bus.
#include "pendra_func.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "device_pendra.h"
#include "driver_framework/object_handler_call.h"
#include "pendra_driver.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize;
constexpr int kIOSubSystemI2CSlot = 5;
constexpr unsigned kMaxI2CBuffer = 32;
enum TI2COperationStatus { iosSuccess = 0, iosFailure = 1, iosInvalidDeviceAddress = 2, iosInvalidDeviceSubAddress = 3,
                           iosTooMuchData = 4, iosNotEnoughData = 5 };

int64_t I2CControlFeatureChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::I2CControlFeatureChanged, defaults, defaultCount);
}

int64_t I2COperationExecuteStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::OnI2COperationExecute, defaults, defaultCount);
}

ComponentRef I2CEntry(HOBJ list, int slot) {
  return ComponentRef(ComponentRef(ComponentRef(list).contentList()).listEntry(static_cast<unsigned>(slot)));
}

std::vector<uint8_t> ReadBinary(HOBJ property) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = 0;
  UParam size{};
  if (zoCompGetParam(property, cpBinaryBufferSize, &in, 1, &size, 1, 0) != 0) return {};
  std::vector<uint8_t> bytes(size.value.uintVal);
  if (bytes.empty()) return bytes;
  if (zoPropGetValAsBinaryData(property, reinterpret_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0,
                               0) != 0)
    return {};
  return bytes;
}

}  // namespace

void CPendraFunc::UpdateI2CControlList() {
  const bool wanted = m_pSensor && m_pSensor->needs_i2c_bus_select();
  if (!wanted) {
    if (m_hI2CControl != -1 && ComponentRef(m_hI2CControl).isValid()) {
      if (m_hI2CChangedMethod != -1) zoPropListRemoveComp(m_hI2CChangedMethod, 0);
      ComponentRef(m_hI2CControl).deleteListIfValid();
    }
    m_hI2CControl = -1;
    m_hI2CChangedMethod = -1;
    return;
  }
  if (m_hI2CControl != -1 && ComponentRef(m_hI2CControl).isValid()) return;
  ComponentRef l = ComponentRef(m_hIOSubSystem).createList("I2CControl", 0, R | W, kIOSubSystemI2CSlot);
  m_hI2CControl = l.handle();
  l.setDocString("This list contains features to access the external I2C bus of the device");
  auto prop = [&](const char* name, int slot, int flags, const char* format, const char* doc) {
    ComponentRef p = l.registerProperty(name, vtInt, flags, 1, format, slot);
    p.setVisibility(1).setDocString(doc);
    return p;
  };
  prop("I2COperationMode", 0, R | W | F, "",
       "Selects the I2C operation. This operation is executed when 'I2COperationExecute' is called")
      .addTranslationEntry("Read", 0)
      .addTranslationEntry("Write", 1)
      .writeI(0);
  const UParam self = ObjectHandlerParam(this);
  l.registerMethod("I2COperationExecute", "i", I2COperationExecuteStub, &self, 1, R, 1)
      .setVisibility(1)
      .setDocString("Calling this function will execute the operation selected by 'I2COperationMode'");
  prop("I2COperationStatus", 2, R | F, "", "Represents the I2C operation execution status")
      .addTranslationEntry("Success", iosSuccess)
      .addTranslationEntry("Failure", iosFailure)
      .addTranslationEntry("InvalidDeviceAddress", iosInvalidDeviceAddress)
      .addTranslationEntry("InvalidDeviceSubAddress", iosInvalidDeviceSubAddress)
      .addTranslationEntry("TooMuchData", iosTooMuchData)
      .addTranslationEntry("NotEnoughData", iosNotEnoughData)
      .writeI(0);
  prop("I2CDeviceAddress", 3, R | W | F, "0x%03x",
       "An integer property storing the address of the I2C device to communicate with")
      .writeI(511, -1)
      .writeI(0, -2)
      .writeI(0);
  prop("I2CDeviceSubAddressWidth", 5, R | W | F, "",
       "An integer property storing the sub-address width of the I2C device to communicate with. Set to 0 for "
       "devices not supporting a sub-address.")
      .addTranslationEntry("0", 0)
      .addTranslationEntry("8", 8)
      .addTranslationEntry("16", 16)
      .writeI(8);
  prop("I2CDeviceSubAddress", 6, R | W | F, "0x%04x",
       "An integer property storing the sub-address of the I2C device to communicate with")
      .writeI(0xFFFF, -1)
      .writeI(0, -2)
      .writeI(0);
  l.registerProperty("I2CBuffer", vtString, R | W | F | cfContainsBinaryData, 1, "", 7)
      .setVisibility(1)
      .setDocString("Defines the intermediate access buffer that allows the exchange of data between the I2C device "
                    "and the application");
  prop("I2CBufferLength", 8, R | W | F, "",
       "An integer property controlling the length of the mapping between the I2C device and the 'I2CBuffer' "
       "property")
      .writeI(static_cast<int>(kMaxI2CBuffer), -1)
      .writeI(0, -2)
      .writeI(1);
  const ComponentRef method = ComponentRef(m_pendra->GetCallbacksList())
                                  .registerMethod("PendraI2CControlFeatureChangedStub", "i",
                                                  I2CControlFeatureChangedStub, &self, 1, R, ComponentRef::kAppend);
  m_hI2CChangedMethod = method.handle();
  I2CEntry(m_hI2CControl, 0).registerCallback(method, 0);
  I2CEntry(m_hI2CControl, 5).registerCallback(method, 0);
}

int CPendraFunc::I2CControlFeatureChanged() {
  try {
    I2CEntry(m_hI2CControl, 8).setFlag(I2CEntry(m_hI2CControl, 0).readI() == 1, cfInvisible);
    I2CEntry(m_hI2CControl, 6).setFlag(I2CEntry(m_hI2CControl, 5).readI() == 0, cfInvisible);
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::I2CControlFeatureChanged", e.message().c_str(),
                      e.code());
    return e.code();
  }
}

bool CPendraFunc::I2CAccessAllowed(bool write, int address, int subAddress, int length) {
  const bool allowed = write ? m_pSensor->is_i2c_write_allowed(address & 0xFF, subAddress, length)
                             : m_pSensor->is_i2c_read_allowed(address & 0xFF, subAddress, length);
  if (allowed) return true;
  DevicePendra* device = Device();
  if (!device) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Invalid device pointer.\n",
                      write ? "zo::CPendraFunc::i2c_write_external" : "zo::CPendraFunc::i2c_read_external");
    return true;
  }
  const std::set<int>& unblocked = write ? device->I2CUnblockedWriteAddresses() : device->I2CUnblockedReadAddresses();
  return unblocked.count(address) != 0;
}

int CPendraFunc::OnI2COperationExecute() {
  const char* name = "zo::CPendraFunc::OnI2COperationExecute";
  LogMsgWriter* log = DeviceLog();
  ComponentRef status = I2CEntry(m_hI2CControl, 2);
  try {
    const int mode = I2CEntry(m_hI2CControl, 0).readI();
    if (mode != 0 && mode != 1) {
      if (log) log->writeError("%s: Invalid/unhandled I2COperationMode value detected: %s.\n", name,
                               I2CEntry(m_hI2CControl, 0).readS().c_str());
      status.writeI(iosFailure);
      return 0;
    }
    if (!m_pSensor) {
      status.writeI(iosFailure);
      return -2122;
    }
    const int width = I2CEntry(m_hI2CControl, 5).readI();
    const int sub = I2CEntry(m_hI2CControl, 6).readI();
    const int address = I2CEntry(m_hI2CControl, 3).readI();
    const int effective = sub + m_pSensor->get_i2c_subaddress_offset(address & 0xFF);
    std::vector<uint8_t> data;
    if (mode == 1) {
      data = ReadBinary(I2CEntry(m_hI2CControl, 7).handle());
      if (data.empty()) {
        status.writeI(iosNotEnoughData);
        if (log) log->writeError("%s: 'I2CBuffer' must contain a least one byte.\n", name);
        return -2108;
      }
      if (data.size() > kMaxI2CBuffer) {
        status.writeI(iosTooMuchData);
        return -2108;
      }
    } else {
      const int length = I2CEntry(m_hI2CControl, 8).readI();
      if (length <= 0) {
        status.writeI(iosNotEnoughData);
        if (log) log->writeError("%s: 'I2CBufferLength' must be larger than 0.\n", name);
        return -2108;
      }
      data.assign(static_cast<size_t>(std::min<unsigned>(static_cast<unsigned>(length), kMaxI2CBuffer)), 0);
    }
    const int length = static_cast<int>(data.size());
    if (!I2CAccessAllowed(mode == 1, address, effective, length)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s access to I2C(addr: 0x%x, subaddr: 0x%x, %d bytes) denied",
                    mode == 1 ? "Write" : "Read", address, sub, length);
      throw EI2CAccessDenied(text);
    }
    m_pSensor->select_external_i2c_bus();
    int result = 0;
    if (mode == 1) {
      result = m_usb.i2c_write_subaddr(address & 0xFF, effective, width, data.data(), static_cast<uint32_t>(length));
    } else {
      result = m_usb.i2c_read_subaddr(address & 0xFF, effective, width, data.data(), static_cast<uint32_t>(length));
      if (result == 0) I2CEntry(m_hI2CControl, 7).writeWithParams(data.data(), data.size());
    }
    if (result != 0) {
      status.writeI(iosFailure);
      if (log) log->writeError("%s: I2C access failed. Internal i2cResult from driver: %d.\n", name, result);
      return -2136;
    }
    status.writeI(iosSuccess);
    return 0;
  } catch (const Ezo& e) {
    if (log) log->writeError("%s: %s/%d\n", name, e.message().c_str(), e.code());
    if (e.code() == -5007) {
      status.writeI(iosInvalidDeviceSubAddress);
      return -2108;
    }
    if (e.code() == -5006) {
      status.writeI(iosInvalidDeviceAddress);
      return -2108;
    }
    status.writeI(iosFailure);
    return -2122;
  }
}

}  // namespace zo
