// The exception family of the USB2 device layer, codes -5000 to -5007.
#pragma once

#include <string>

#include "support/exceptions.h"

namespace zo {

class EzoUSB : public Ezo {
 public:
  EzoUSB(const std::string& message, int code) : Ezo(message, code) {}
};

#define ZO_USB_EXCEPTION(NAME, CODE, TEXT)                                   \
  class NAME : public EzoUSB {                                               \
   public:                                                                   \
    explicit NAME(const std::string& message = TEXT) : EzoUSB(message, CODE) {} \
  };

ZO_USB_EXCEPTION(EResettingFIFOFailed, -5000, "Failed to reset FIFO")
ZO_USB_EXCEPTION(EI2CAccessFailed, -5001, "I2C access failed")
ZO_USB_EXCEPTION(EGeneralFX2Failure, -5002, "General FX2 failure")
ZO_USB_EXCEPTION(EDeviceNotOpen, -5003, "Device not open")
ZO_USB_EXCEPTION(EGeneralUSBDeviceError, -5004, "General USB device error")
ZO_USB_EXCEPTION(EEndpointInvalid, -5005, "Invalid USB endpoint")
ZO_USB_EXCEPTION(EI2CAccessDenied, -5006, "I2C access denied")
ZO_USB_EXCEPTION(EI2CSubAddressOutOfBounds, -5007, "I2C sub-address is out of bounds")

#undef ZO_USB_EXCEPTION

}  // namespace zo
