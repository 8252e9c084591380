// Restarting a device through the device manager, so that it takes up a newly written IP configuration.
#include <chrono>
#include <thread>

#include "genicam_modules.h"
#include "netassign.h"
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/device_manager.h"

// Restarts the device with the given serial number through the device manager and waits for its
// return. The C API session is shut down before the manager is created and reopened as the last
// step, also after a caught exception; an early return would skip the reopening. Failures are
// noted with kExitDevice and written to the log, and the method returns no result of its own.
void NetassignFrame::ResetDevice(const wxString& serialText) {
  namespace duzudav = zoORVANT::duzudav;
  const std::string serial = serialText.ToStdString();
  ShutdownZOORVANTDuzudavCAPI();
  bool found = false;
  try {
    duzudav::DeviceManager manager;
    manager.updateDeviceList();
    manager.updateInternalDeviceList();
    const unsigned int count = manager.deviceCount();
    for (unsigned int i = 0; i < count; ++i) {
      // Caught inside the loop, so that one failing device does not end the search through the
      // others.
      try {
        duzudav::Device* device = manager.getDevice(i);
        if (device->serial.readS() != serial) continue;
        // Set at the match and not after the reset, so a device without 'interfaceLayout' is not
        // reported as missing as well.
        found = true;
        if (!device->interfaceLayout.isValid() || !device->interfaceLayout.isWriteable()) {
          WriteNormal(wxString::Format("Device %s has no 'interfaceLayout' property, cannot proceed with deviceReset. "
                                       "Please Reset the device manually...\n",
                                       serial));
          NoteFailure(kExitDevice);
          if (!m_forceAutoPersistent && !m_forceAutoDHCP)
            ShowMessage(wxString::Format("Restart of %s required!", serial),
                        "The device has no 'interfaceLayout' property, so it cannot be reset by this tool.\nPlease do "
                        "a manual restart, in order to get a valid DHCP address for this device.",
                        wxOK | wxICON_INFORMATION, true);
          continue;
        }
        // The layout is written before the device is opened, and the control object is made from
        // the opened device.
        device->interfaceLayout.write(duzudav::dilGenICam);
        WriteNormal(wxString::Format("Resetting device %s...\n", serial));
        device->open();
        duzudav::GenICam::DeviceControl control(device, "Base");
        control.deviceReset.call();
        if (!device->state.isValid()) continue;
        WriteNormal(wxString::Format("Waiting up to one minute for device %s to reappear...\n", serial));
        bool present = false;
        // Twelve looks, five seconds apart, make up the minute: a device that is back after 7
        // seconds is noticed at 10. The wait comes first, so the state is not read straight after
        // the reset.
        for (int attempt = 0; attempt < 12 && !present; ++attempt) {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          present = device->state.read() == duzudav::dsPresent;
        }
        WriteNormal(wxString::Format(present ? "Device %s reappeared!\n"
                                             : "Device %s did not reappear within 60 seconds after reset...\n",
                                     serial));
        if (!present) NoteFailure(kExitDevice);
        device->close();
      } catch (const duzudav::OrvantDuzudavException& e) {
        WriteNormal(wxString::Format("An exception occurred when trying to reset device %s! Error message:%s\n", serial,
                                     e.getErrorString()));
        NoteFailure(kExitDevice);
      }
    }
  } catch (const duzudav::OrvantDuzudavException& e) {
    // The device manager itself failed: the session is reopened all the same.
    WriteFailure(wxString::Format("An exception occurred when trying to reset device %s! Error message:%s\n", serial,
                                  e.getErrorString()),
                 kExitDevice);
    // Keeps the message about a device not found from following this one.
    found = true;
  }
  if (!found)
    WriteFailure(wxString::Format("ERROR: Device %s was not found for its reset; it takes up its new configuration "
                                  "only when it is restarted.\n",
                                  serial),
                 kExitDevice);
  InitZOORVANTDuzudavCAPI();
}
