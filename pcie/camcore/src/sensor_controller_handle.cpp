// The sensor controller's handle and the register writers of the sensor side's FPGA functions, the
// FPGA information record and this build's sensor init-value references.
#include <cstring>
#include <initializer_list>

#include "camcore/build_variant.h"
#include "camcore/entry_points.h"
#include "camcore/fpga_devices.h"
#include "camcore/fpgauio.h"
#include "camcore/imx183_tables.h"
#include "camcore/imx25x_tables.h"
#include "camcore/imx_v3_tables.h"
#include "camcore/imx_v4_tables_init.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_framework.h"
#include "camcore/spi_simple.h"

namespace {

constexpr uint32_t kDynRegisterBase = 7104;

sctrl_multi_dev* g_sensorController = nullptr;
spi_simple_dev* g_sensorSpi = nullptr;

// This build's init-value references; the register tables are the sensor makers' and stay empty
// but for those the drivers hold.
constexpr SensorInitValueReference Entry(int32_t type) { return Imx25xInitValueReference(type); }
// The IMX183 driver's tables (types 70 and 71).
constexpr SensorInitValueReference kImx226 = {70, {g_imx183Type70Common, nullptr, g_imx183Type70Bits10, g_imx183Type70Bits12}};
constexpr SensorInitValueReference kImx183 = {71, {g_imx183Type71Common, nullptr, g_imx183Type71Bits10, g_imx183Type71Bits12}};
// The third-generation driver's IMX420 tables (type 63).
constexpr SensorInitValueReference kImx420 = {63, {initCommonValuesIMX420, nullptr, init10BitValuesIMX420, init12BitValuesIMX420}};
constexpr SensorInitValueReference kImx428 = {64, {initCommonValuesIMX428, nullptr, nullptr, nullptr}};
constexpr SensorInitValueReference kImx432 = {67, {initCommonValuesIMX432, nullptr, nullptr, nullptr}};
constexpr SensorInitValueReference kImx430 = {72, {initCommonValuesIMX430, nullptr, nullptr, nullptr}};
#define ZO_INIT_VALUE_MAP(imx530)                                                                                  \
  {                                                                                                              \
    Entry(39), Entry(45), Entry(46), Entry(50), Entry(51), Entry(52), Entry(53), Entry(54), Entry(55), Entry(56),  \
        Entry(57), Entry(58), Entry(59), Entry(60), Entry(61), Entry(62), kImx420, kImx428, Entry(65), Entry(66), \
        kImx432, Entry(68), Entry(69), kImx226, kImx183, kImx430, imx530, Entry(75), Entry(76), Entry(77),       \
        Entry(78), Entry(79), Entry(80), Entry(81), Entry(83), Entry(84), Entry(85), Entry(86), Entry(251),          \
  }
// The B camera's IMX530 has its own tables; the T build holds none for it.
constexpr SensorInitValueReference kImx530B = {74, {initCommonValuesIMX530, nullptr, init10BitValuesIMX530, init12BitValuesIMX530}};
constexpr SensorInitValueReference kInitValueMap[] = ZO_INIT_VALUE_MAP(Entry(74));
constexpr SensorInitValueReference kInitValueMapB[] = ZO_INIT_VALUE_MAP(kImx530B);
#undef ZO_INIT_VALUE_MAP
static_assert(sizeof kInitValueMap == sizeof kInitValueMapB);

}  // namespace

void IoWriteWordIndexed(uint32_t base, uint32_t index, uint32_t value) { IoWrite32(base, 4 * index, value); }

int allocateGlobalSensorControllerHandle() {
  g_sensorController = nullptr;
  for (const char* name : {"/dev/sensor_ctrl_2_0", "/dev/sensor_ctrl_multi_0", "/dev/pipeline_0_sensor_ctrl_multi_0"}) {
    sctrl_multi_dev* controller = sctrl_multi_open(name);
    if (!controller) continue;
    // A function the FPGA does not answer for reads all ones: no controller there.
    if (controller->head.base == FPGA_DEVICE_ABSENT || dualctrlmachine_read(controller, kCtrlControlWord) == 0xFFFFFFFFu)
      continue;
    sctrl_multi_set_reg_write_functions(controller, IoWriteWordIndexed, 0);
    g_sensorController = controller;
    return SensorCtrlAllocateUserDataElements();
  }
  return 0;
}

sctrl_multi_dev* sensorGetGlobalSensorControllerHandle() { return g_sensorController; }

sctrl_multi_dev* sensor_handle_init(const char* deviceName) {
  sctrl_multi_dev* controller = deviceName ? sctrl_multi_open(deviceName) : nullptr;
  if (!controller) return nullptr;
  sctrl_multi_set_reg_write_functions(controller, IoWriteWordIndexed, 0);
  SensorCtrlAllocateUserDataElements();
  return controller;
}

spi_simple_dev* SCW_InitializeAndDisableHWDescriptor() {
  if (!g_sensorSpi) g_sensorSpi = spi_simple_open("/dev/spi_simple_0");
  switch_to_macro_writing();
  return g_sensorSpi;
}

void switch_to_macro_writing() {
  if (g_sensorSpi) spi_simple_set_reg_write_functions(g_sensorSpi, IoWriteWordIndexed, g_sensorSpi->singleWrites);
  if (g_sensorController)
    sctrl_multi_set_reg_write_functions(g_sensorController, IoWriteWordIndexed, g_sensorController->singleWrites);
}

int SCW_WriteRemainingDynRegistersAndActivateAll(sctrl_multi_dev* controller, int first) {
  if (!controller) return -1;
  const int count = sctrl_multi_get_nr_of_dyn_regs(controller);
  for (int index = first < 0 ? 0 : first; index < count; ++index)
    IoWrite32(controller->head.base, kDynRegisterBase + 4 * static_cast<uint32_t>(index), 0);
  return 0;
}

const SensorInitValueReference* SensorGetInitValueMapReference() {
  return kVariant.secondSensorTables ? kInitValueMapB : kInitValueMap;
}
int SensorGetInitValueMapNumOfElements() { return static_cast<int>(sizeof kInitValueMap / sizeof kInitValueMap[0]); }

// The controller itself is opened by the core's creation, which fails without it.
void SensorFrameworkStartUp() {
  SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
}
