// Hardware update commands of a USB2 camera: firmware, device ID, serial and type, user data, production area.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

class CZoUsb;
class LogMsgWriter;

// One command for one run against a camera the application has not opened. Each opens the camera on a
// CZoUsb of its own and reports in the entry's "HWUpdateResult" and in its result.
class CPendraHWUpdate {
 public:
  CPendraHWUpdate(HOBJ entry, LogMsgWriter* log) : m_entry(entry), m_log(log) {}
  virtual int PerformUpdate() = 0;
  virtual ~CPendraHWUpdate() = default;
  int result() const { return m_result; }

 protected:
  // Runs work while holding the device's named mutex; false (status 3, -2102) when the device is in use.
  // Taking the mutex and finding out whether it existed are one step.
  bool RunWhileNotInUse(bool logInUse, const std::function<void()>& work);
  // The camera, opened (enable(1)); null when it could not be opened (logged).
  std::unique_ptr<CZoUsb> OpenCamera();
  // enable(0); false when it failed (logged with text).
  bool CloseCamera(CZoUsb& usb, const char* text);
  void SetStatus(int status);
  std::string DeviceName() const;
  int ReadEntryInt(int slot) const;
  void WriteEntryInt(int slot, int value);
  void WriteEntryText(int slot, const std::string& value);
  HOBJ Feature(const std::string& name) const;

  HOBJ m_entry;
  int m_result = -2122;
  LogMsgWriter* m_log;
};

class CPendraBootupDescriptorAffectingUpdate : public CPendraHWUpdate {
 public:
  using CPendraHWUpdate::CPendraHWUpdate;
  const std::vector<uint8_t>& bootDescriptor() const { return m_boot; }

 protected:
  void CaptureBootDescriptor(CZoUsb& usb);
  std::vector<uint8_t> m_boot;
};

class CPendraLoadFW : public CPendraBootupDescriptorAffectingUpdate {
 public:
  using CPendraBootupDescriptorAffectingUpdate::CPendraBootupDescriptorAffectingUpdate;
  int PerformUpdate() override { return Run(false); }
  int Run(bool verifyOnly);
};

class CPendraSetID : public CPendraHWUpdate {
 public:
  CPendraSetID(HOBJ entry, LogMsgWriter* log, int id) : CPendraHWUpdate(entry, log), m_id(id) {}
  int PerformUpdate() override;

 private:
  int m_id;
};

class CPendraSetSerialAndType : public CPendraBootupDescriptorAffectingUpdate {
 public:
  CPendraSetSerialAndType(HOBJ entry, LogMsgWriter* log, std::string serial, std::string model, bool chapter9)
      : CPendraBootupDescriptorAffectingUpdate(entry, log), m_serial(std::move(serial)), m_model(std::move(model)),
        m_chapter9(chapter9) {}
  int PerformUpdate() override;

 private:
  std::string m_serial;
  std::string m_model;
  bool m_chapter9;
};

// Runs also while the camera is open elsewhere: its transfers share the open camera's device lock.
class CPendraSetUserData : public CPendraHWUpdate {
 public:
  CPendraSetUserData(HOBJ entry, LogMsgWriter* log, const uint8_t* data, uint32_t length)
      : CPendraHWUpdate(entry, log), m_data(data), m_length(length) {}
  int PerformUpdate() override;

 private:
  const uint8_t* m_data;
  uint32_t m_length;
};

class CPendraWriteEEPROM : public CPendraHWUpdate {
 public:
  CPendraWriteEEPROM(HOBJ entry, LogMsgWriter* log, std::string data, int offset, int size)
      : CPendraHWUpdate(entry, log), m_data(std::move(data)), m_offset(offset), m_size(size) {}
  int PerformUpdate() override;
  // The 30-byte production block of a data text ("clear": all 0xFF); false when the CRC cannot be built.
  static bool BuildBlock(const std::string& text, uint8_t block[30]);

 private:
  std::string m_data;
  int m_offset;
  int m_size;
};

}  // namespace zo
