// The simulated board as it leaves the factory: the variant's FPGA image (the one the camera core
// carries) in the flash's firmware partition, and the boot EEPROM's non-volatile record naming it
// (serial SV000000, the variant's product name and flash layout, the image's firmware version,
// build date and CRC-32).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pcie/camera_variant.h"

namespace sim::pcie {

class Camera;
class SpiFlash;

// The 188-byte non-volatile record of a camera of the variant whose flash holds an image with
// this CRC-32.
std::vector<uint8_t> FactoryRecord(CameraVariant variant, uint32_t imageCrc);

// Programs the flash (attached to the camera's SPI master or not; null for a board without one,
// whose EEPROM still names the image) and the camera's boot EEPROM. A camera without a variant is
// a T camera.
void FlashAtFactory(Camera& camera, SpiFlash* flash);

// The files a board named `name` keeps its flash and EEPROMs in, in directory dir: NAME.flash,
// NAME.eeprom (the boot EEPROM, with the non-volatile record) and NAME.sensor-eeprom.
struct BoardFiles {
  std::string flash, bootEeprom, sensorEeprom;
};
BoardFiles BoardFilesIn(const std::string& dir, const std::string& name);

}  // namespace sim::pcie
