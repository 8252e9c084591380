// The sensor factory of the USB2 cameras: the sensor driver of a sensor type (product word & 0xFC).
#include "pendra_sensor_factory.h"

#include "sensors/sensor.h"

// The chip drivers this library carries.
#if __has_include("sensors/sensor_ccd.h")
#include "sensors/sensor_ccd.h"
#define ZO_HAS_SENSOR_CCD 1
#endif
#if __has_include("sensors/sensor_kac2.h")
#include "sensors/sensor_kac2.h"
#define ZO_HAS_SENSOR_KAC2 1
#endif
#if __has_include("sensors/sensor_mt9m001.h")
#include "sensors/sensor_mt9m001.h"
#define ZO_HAS_SENSOR_MT9M001 1
#endif
#if __has_include("sensors/sensor_mt9v033.h")
#include "sensors/sensor_mt9v033.h"
#define ZO_HAS_SENSOR_MT9V033 1
#endif
#if __has_include("sensors/sensor_mt9p031.h")
#include "sensors/sensor_mt9p031.h"
#define ZO_HAS_SENSOR_MT9P031 1
#endif
#if __has_include("sensors/sensor_a1000.h")
#include "sensors/sensor_a1000.h"
#define ZO_HAS_SENSOR_A1000 1
#endif
#if __has_include("sensors/sensor_ccd_afe.h")
#include "sensors/sensor_ccd_afe.h"
#define ZO_HAS_SENSOR_CCD_AFE 1
#endif
#if __has_include("sensors/sensor_mt9j003.h")
#include "sensors/sensor_mt9j003.h"
#define ZO_HAS_SENSOR_MT9J003 1
#endif

namespace zo {

std::unique_ptr<CSensor> CreateSensorForType(int sensorType, CSensorInterface* si) {
  switch (sensorType) {
#ifdef ZO_HAS_SENSOR_CCD
    case 0x00: case 0x10: case 0x20: case 0x30: case 0x40: return std::make_unique<CSensorCCD>(si);
#endif
#ifdef ZO_HAS_SENSOR_KAC2
    case 0x28: case 0xA8: return std::make_unique<CSensorKAC2>(si);
#endif
#ifdef ZO_HAS_SENSOR_MT9M001
    case 0x2C: case 0xAC: return std::make_unique<CSensorMT9M001>(si);
#endif
#ifdef ZO_HAS_SENSOR_MT9V033
    case 0x3C: case 0xBC: return std::make_unique<CSensorMT9V033>(si);
#endif
#ifdef ZO_HAS_SENSOR_MT9P031
    case 0x5C: case 0xDC: return std::make_unique<CSensorMT9P031>(si);
#endif
#ifdef ZO_HAS_SENSOR_A1000
    case 0x6C: case 0xEC: case 0x9C: return std::make_unique<CSensorA1000GS>(si);
    case 0x7C: case 0xFC: return std::make_unique<CSensorA1000ERS>(si);
#endif
#ifdef ZO_HAS_SENSOR_CCD_AFE
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xC0: return std::make_unique<CSensorCCDAfe>(si);
#endif
#ifdef ZO_HAS_SENSOR_MT9J003
    case 0xCC: return std::make_unique<CSensorMT9J003>(si);
#endif
    default: (void)si; return nullptr;
  }
}

}  // namespace zo
