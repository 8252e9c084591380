// The sensor factory of the USB2 cameras: the sensor driver of a sensor type (product word & 0xFC).
#pragma once

#include <memory>

class CSensor;
class CSensorInterface;

namespace zo {

// Null for a type no sensor driver serves (the caller reports "No valid Sensor Type found ", -9).
std::unique_ptr<CSensor> CreateSensorForType(int sensorType, CSensorInterface* sensorInterface);

}  // namespace zo
