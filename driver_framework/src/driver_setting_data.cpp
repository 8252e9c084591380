// zo::CDriver: the content descriptor that decides which stored settings the driver tree accepts, and
// the binary calibration data of the "DeviceSpecificData" list.
#include <algorithm>
#include <string>
#include <vector>

#include "driver_framework/device_entry.h"
#include "driver_framework/driver.h"
#include "prop_access.h"
#include "support/exceptions.h"

namespace zo {

namespace {

std::string EntryValueText(const DeviceBase& device, int slot) {
  return ComponentRef(detail::EntryAt(device.entryList(), unsigned(slot))).readS();
}

}  // namespace

void CDriver::SetContentDescriptor(const std::string& text) {
  ComponentRef(m_hDriverData).setContentDescription(text);
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(text.c_str());
  const int code = zoCompSetParam(m_hDriverData, cpContentDescriptor, &in, 1, 1);
  if (code != 0) ComponentRef(m_hDriverData).raiseException(code);
}

void CDriver::ApplyFamilyContentDescriptor() {
  SetContentDescriptor(FormatString("%s data", EntryValueText(*m_pDevice, desFamily).c_str()));
}

void CDriver::ApplyInterfaceLayoutContentDescriptor() {
  SetContentDescriptor(FormatString("%s data(interface layout: %s)", EntryValueText(*m_pDevice, desProduct).c_str(),
                                    EntryValueText(*m_pDevice, desInterfaceLayout).c_str()));
}

void CDriver::UpdateDriverDataDescriptor() { ApplyFamilyContentDescriptor(); }

HOBJ CDriver::CalibrationEntry(int index) const {
  const HOBJ entry = (index < 0 || m_hDeviceSpecific == -1) ? -1 : detail::EntryAt(m_hDeviceSpecific, unsigned(index));
  if (entry == -1) throw EComponentNotFound(FormatString("Calibration data entry %d does not exist", index));
  return entry;
}

int CDriver::GetCalibrationDataSize(int index) { return int(BinaryValueSize(CalibrationEntry(index))); }

int CDriver::ReadCalibrationData(int index, void* buffer, size_t size) {
  const HOBJ entry = CalibrationEntry(index);
  if (!buffer && size != 0) throw EInvalidInputParameter("No buffer for the calibration data");
  const size_t stored = BinaryValueSize(entry);
  // The filters use the whole buffer: data that does not fill it exactly is refused.
  if (stored != size) {
    throw ESizeMismatch(FormatString("Calibration data entry %d holds %zu bytes, the buffer %zu", index, stored, size));
  }
  const std::vector<uint8_t> read = ReadBinaryValue(entry);
  std::copy(read.begin(), read.end(), static_cast<uint8_t*>(buffer));
  return 0;
}

int CDriver::WriteCalibrationData(int index, const void* data, size_t size) {
  WriteBinaryValue(CalibrationEntry(index), data, size);
  return 0;
}

size_t CDriver::BinaryValueSize(HOBJ entry) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = 0;
  UParam out{};
  const int code = zoCompGetParam(entry, cpBinaryBufferSize, &in, 1, &out, 1, 0);
  if (code != 0) ComponentRef(entry).raiseException(code);
  return size_t(out.value.uintVal);
}

std::vector<uint8_t> CDriver::ReadBinaryValue(HOBJ entry) {
  const size_t stored = BinaryValueSize(entry);
  std::vector<uint8_t> read(stored);
  if (stored == 0) return read;
  unsigned int got = unsigned(read.size());
  const int code = zoPropGetValAsBinaryDataEx(entry, reinterpret_cast<char*>(read.data()), &got, 0, 0);
  if (code != 0) ComponentRef(entry).raiseException(code);
  if (got != stored) {
    throw ESizeMismatch(FormatString("Binary data of '%s' gave %u of %zu bytes", ComponentRef(entry).name().c_str(),
                                     got, stored));
  }
  return read;
}

void CDriver::WriteBinaryValue(HOBJ entry, const void* data, size_t size) {
  ComponentRef property(entry);
  if (!data && size != 0) throw EInvalidInputParameter("No calibration data to write");
  if (size == 0) {
    property.writeS("");
  } else {
    property.writeWithParams(data, size);
    // Reading the text brings the property's text form up to date at once: a later settings load
    // compares the stored text with it and must not take a stale text for the current value.
    property.readStringValue();
  }
}

}  // namespace zo
