// The sensor factory of the USB2 cameras: the sensor driver of a sensor type (product word & 0xFC).
#include "pendra_sensor_factory.h"

#include "sensors/sensor.h"

#include "sensors/sensor_a1000.h"
#include "sensors/sensor_ccd.h"
#include "sensors/sensor_ccd_afe.h"
#include "sensors/sensor_kac2.h"
#include "sensors/sensor_mt9j003.h"
#include "sensors/sensor_mt9m001.h"
#include "sensors/sensor_mt9p031.h"
#include "sensors/sensor_mt9v033.h"

namespace zo {

std::unique_ptr<CSensor> CreateSensorForType(int sensorType, CSensorInterface* si) {
  switch (sensorType) {
    case 0x00: case 0x10: case 0x20: case 0x30: case 0x40: return std::make_unique<CSensorCCD>(si);
    case 0x28: case 0xA8: return std::make_unique<CSensorKAC2>(si);
    case 0x2C: case 0xAC: return std::make_unique<CSensorMT9M001>(si);
    case 0x3C: case 0xBC: return std::make_unique<CSensorMT9V033>(si);
    case 0x5C: case 0xDC: return std::make_unique<CSensorMT9P031>(si);
    case 0x6C: case 0xEC: case 0x9C: return std::make_unique<CSensorA1000GS>(si);
    case 0x7C: case 0xFC: return std::make_unique<CSensorA1000ERS>(si);
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xC0: return std::make_unique<CSensorCCDAfe>(si);
    case 0xCC: return std::make_unique<CSensorMT9J003>(si);
    default: return nullptr;  // the arrival reports "No valid Sensor Type found " (-9)
  }
}

}  // namespace zo
