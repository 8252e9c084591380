// The sensor factory of the USB2 cameras: the sensor driver of a sensor type (product word & 0xFC).
#include "pendra_sensor_factory.h"

#include "sensors/sensor.h"

#include "sensors/sensor_mt9v033.h"

namespace zo {

std::unique_ptr<CSensor> CreateSensorForType(int sensorType, CSensorInterface* si) {
  // Types whose chip driver the library does not carry yet get no sensor: the arrival reports -9.
  switch (sensorType) {
    case 0x3C:
    case 0xBC: return std::make_unique<CSensorMT9V033>(si);
    default: return nullptr;
  }
}

}  // namespace zo
