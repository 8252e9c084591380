// zo::DevicePendra: the device-list entry of one USB2 camera.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "calibration_data.h"
#include "driver_framework/device_entry.h"

namespace zo {

class LogMsgWriter;

class DevicePendra : public DeviceBase {
 public:
  static constexpr int kUserDataSize = 512;

  DevicePendra(HOBJ deviceList, const std::string& modelName, const std::string& serial,
               const std::string& deviceVersion, int32_t firmwareVersion, int32_t deviceId, const uint8_t* boot,
               size_t bootLength, uint16_t productType);
  ~DevicePendra() override;
  // Creates the "SensorCalibrationData" list; call once "UserData" holds its slot.
  void RegisterAdditionalFeatures() override;
  std::string GetDriverLibName() const override { return "usbcamdrv"; }
  int GetCapabilityFlags() const override {
    return dcapHotplugable | dcapNonVolatileUserData | dcapEventSupport;
  }
  int GetUserDataMemorySize() const override { return kUserDataSize; }
  // Writes the user-data block into the camera's EEPROM (area 1).
  int WriteToHardware(const uint8_t* block, size_t size) override;
  // The framework's open-time options, then "CustomFPGAFileName" (when present) writable only while closed.
  void SetOpenState(bool open) override;

  void SetBootupDescriptor(const uint8_t* boot, size_t length);
  // "FirmwareVersion" := version; its one-value dictionary is replaced, so that it reads as the new version's text.
  void SetFirmwareVersion(int32_t version);
  // The user-data memory of the camera in bytes.
  int GetUserDataSize() const { return kUserDataSize; }
  // Writes GetUserDataSize zero bytes to the camera; the enumeration then ignores what it read before.
  int ClearUserData();
  // The firmware update and its verification; a boot descriptor the command read is stored.
  int UpdateFirmware();
  int VerifyFirmware();
  // Change handler of "Chapter9TestCompatibilityEnable": rewrites serial and type with the new flag.
  int OnChapter9TestCompatibilityEnableChanged(int changed);
  uint16_t productType() const { return m_productType; }
  bool clearedUserData() const { return m_clearedUserData; }
  // The features file asked for the production-test features.
  bool productionTestFeatures() const { return m_productionTest; }
  // The calibration records the sensor describes ("list=NAME" per pixel clock, "param=NAME;MIN;MAX[;X]" per
  // value) and their lists below "SensorCalibrationData"; the values stored in "!SCD" are loaded. Thread-safe.
  void CreateCalibrationParameterLists(const std::string& description);
  // Change handler of "PixelClockSpecificData": the lists' values into the records, the records into "!SCD"
  // (created when missing, deleted when there are no records). Returns 0; errors are logged.
  int UpdateSensorCalibrationData();
  // The values of a clock's record; empty when there is none. Thread-safe (the acquisition thread asks).
  std::vector<int32_t> GetCalibrationData(int clock_kHz) const;
  bool DecodeCalibrationData(const uint8_t* blob, size_t length);
  bool EncodeCalibrationData(std::vector<uint8_t>& blob) const;
  // I2C devices the application may reach although the sensor driver blocks them (production lists).
  const std::set<int>& I2CUnblockedReadAddresses() const { return m_unblockedRead; }
  const std::set<int>& I2CUnblockedWriteAddresses() const { return m_unblockedWrite; }
  ComponentRef slotRef(int slot) const;
  ComponentRef feature(const std::string& name) const;

 private:
  // "DeviceFamilyName" by the product flags: the variant boards and the board-level heads have their own.
  static std::string FamilyName(uint16_t productType);
  void RegisterFirmwareVersionToUpload();
  void RegisterUpdateMethods();
  void RegisterChapter9Feature(int32_t firmwareVersion);
  // The switches of the features file's list "usbcamdrv"; nothing without the file or the list.
  void RegisterProductionFeatures();
  void BuildCalibrationLists(const std::vector<std::string>& lists, const std::vector<std::vector<std::string>>& params);
  void LoadStoredCalibrationData();
  void ApplyRecordsToLists();

  uint16_t m_productType;
  bool m_clearedUserData = false;
  bool m_productionTest = false;
  HOBJ m_hChapter9 = -1;
  HOBJ m_hChapter9Method = -1;
  HOBJ m_hSensorCalibrationData = -1;
  HOBJ m_hPixelClockSpecificData = -1;
  mutable std::recursive_mutex m_calibrationLock;  // guards the members below; our own list writes re-enter
  CalibrationRecords m_calibration;
  std::vector<CalibrationFieldLimits> m_calibrationLimits;
  bool m_applyingRecords = false;  // the lists take the records: their change handler has nothing to do
  std::set<int> m_unblockedRead;
  std::set<int> m_unblockedWrite;
};

// Method handlers of the entry (the entry is the pointer default parameter).
int64_t UpdateDevIdHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count);
int64_t UpdateSerialAndTypeHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                   unsigned int count);
int64_t DoWriteEEPROM(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count);
LogMsgWriter* ObjectHandlerLogWriter(DevicePendra& object);

}  // namespace zo
