// The sensor types: names, pixel sizes, the driver of each, and the sensor register init-value
// references the drivers load.
#include "sensor_types.h"

#include "camcore/gpixel_sensor.h"
#include "camcore/imx174.h"
#include "camcore/imx178.h"
#include "camcore/imx183.h"
#include "camcore/imx25x.h"
#include "camcore/imx_common.h"
#include "camcore/imx_v3.h"
#include "camcore/imx_v4.h"

namespace {

// Pixel size 0: not set.
constexpr SensorTypeInfo kTypes[] = {
    {39, "IMX174", 5.86f, SensorDriver::Imx174},     {45, "IMX249", 5.86f, SensorDriver::Imx174},
    {46, "IMX250", 3.45f, SensorDriver::Imx250},     {50, "IMX252", 3.45f, SensorDriver::Imx250},
    {51, "IMX250_", 3.45f, SensorDriver::Imx250},    {52, "IMX264", 3.45f, SensorDriver::Imx250},
    {53, "IMX265", 3.45f, SensorDriver::Imx250},     {54, "IMX255", 3.45f, SensorDriver::Imx253},
    {55, "IMX267", 3.45f, SensorDriver::Imx253},     {56, "IMX253", 3.45f, SensorDriver::Imx253},
    {57, "IMX287", 6.9f, SensorDriver::Imx253},      {58, "IMX273", 3.45f, SensorDriver::Imx253},
    {59, "IMX252_", 3.45f, SensorDriver::Imx250},    {60, "IMX304", 3.45f, SensorDriver::Imx253},
    {61, "IMX253_", 3.45f, SensorDriver::Imx253},    {62, "IMX255_", 3.45f, SensorDriver::Imx253},
    {63, "IMX420", 4.5f, SensorDriver::ImxV3},       {64, "IMX428", 4.5f, SensorDriver::ImxV3},
    {65, "IMX178", 2.4f, SensorDriver::Imx178},      {66, "IMX425", 9.0f, SensorDriver::ImxV3},
    {67, "IMX432", 9.0f, SensorDriver::ImxV3},       {68, "IMX250_POL", 3.45f, SensorDriver::Imx250},
    {69, "IMX342", 3.45f, SensorDriver::ImxV3},      {70, "IMX226", 1.85f, SensorDriver::Imx183},
    {71, "IMX183", 2.4f, SensorDriver::Imx183},      {72, "IMX430", 4.5f, SensorDriver::ImxV3},
    {74, "IMX530", 2.74f, SensorDriver::ImxV4},      {75, "IMX367", 3.45f, SensorDriver::ImxV3},
    {76, "IMX387", 3.45f, SensorDriver::ImxV3},      {77, "IMX540", 2.74f, SensorDriver::ImxV4},
    {78, "IMX541", 2.74f, SensorDriver::ImxV4},      {79, "IMX542", 2.74f, SensorDriver::ImxV4},
    {80, "IMX531", 2.74f, SensorDriver::ImxV4},      {81, "IMX532", 2.74f, SensorDriver::ImxV4},
    {83, "IMX392", 3.45f, SensorDriver::Imx253},     {84, "IMX535", 2.74f, SensorDriver::ImxV4},
    {85, "IMX536", 2.74f, SensorDriver::ImxV4},      {86, "IMX537", 2.74f, SensorDriver::ImxV4},
    {87, "IMX545", 2.74f, SensorDriver::ImxV4},      {88, "IMX546", 2.74f, SensorDriver::ImxV4},
    {89, "IMX547", 2.74f, SensorDriver::ImxV4},      {90, "IMX548", 2.74f, SensorDriver::ImxV4},
    {91, "IMX565", 2.74f, SensorDriver::None},       {93, "IMX567", 2.74f, SensorDriver::None},
    {99, "IMX568", 2.74f, SensorDriver::None},       {94, "IMX487", 2.74f, SensorDriver::ImxV4},
    {95, "IMX990", 5.0f, SensorDriver::ImxV3},       {97, "IMX992", 3.45f, SensorDriver::ImxV3},
    {98, "IMX993", 3.45f, SensorDriver::ImxV3},      {100, "GMAX3265", 0.0f, SensorDriver::Gmax3265},
    {250, "IMX477", 1.55f, SensorDriver::None},      {251, "!! error !!", -1.0f, SensorDriver::None},
    {254, "LOOPBACK_ADAPTER", 0.0f, SensorDriver::None},
};
// Returned by reference for numbers outside the table, so lookups never yield null and
// GetSensorName can use the result directly.
constexpr SensorTypeInfo kUnknownType = {-1, "Unknown", 0.0f, SensorDriver::None};

// Borrowed from the caller of SensorSetInitValueReferences, not copied; the array must stay alive
// as long as lookups can happen.
const SensorInitValueReference* g_initValueTable = nullptr;
int g_initValueCount = 0;
// Starts out as the table lookup below and can be replaced at run time.
SensorInitValueLoader g_initValueLoader = SensorDefaultInitValueLoader;

// The first entry with a matching type wins, so a duplicate further down the table is never
// reached.
const SensorInitValueReference* FindReference(int32_t type) {
  // Numbers above 250, such as 251 and 254 in kTypes, are turned away before the search, as is
  // every type while no table is set.
  if (type > 250 || !g_initValueTable) return nullptr;
  for (int i = 0; i < g_initValueCount; ++i)
    if (g_initValueTable[i].sensorType == type) return &g_initValueTable[i];
  return nullptr;
}

}  // namespace

// A linear search over the static table. The reference stays valid for the life of the program.
const SensorTypeInfo& SensorTypeOf(int32_t type) {
  for (const SensorTypeInfo& t : kTypes)
    if (t.type == type) return t;
  return kUnknownType;
}

// Each case returns its driver's own result. None leaves the switch and reaches the fallback,
// which therefore serves unknown types as well as listed ones without a driver, such as IMX565.
int RunSensorDriver(SensorDriver driver) {
  switch (driver) {
    case SensorDriver::Imx174: return IMX174Init();
    case SensorDriver::Imx178: return IMX178Init();
    case SensorDriver::Imx183: return IMX183Init();
    case SensorDriver::Imx250: return IMX250Init();
    case SensorDriver::Imx253: return IMX253Init();
    case SensorDriver::Gmax3265: return GMAX3265Init();
    // The one driver family with a second step: the power sequence follows the init whatever its
    // result, and the init's result is what the caller gets.
    case SensorDriver::ImxV3: {
      const int result = IMXv3Init();
      IMXCommonDoPowerSequence();
      return result;
    }
    case SensorDriver::ImxV4: return IMXv4Init();
    case SensorDriver::None: break;
  }
  return internalSensorUnknownSensorInit();
}

const char* GetSensorName(int32_t type) { return SensorTypeOf(type).name; }

// A stored 0 means not set: GMAX3265 returns false and leaves *size alone, while IMX174 returns
// true with 5.86. `size` may be null when only the existence of a value matters.
bool GetSensorPixelSize(int32_t type, float* size) {
  const SensorTypeInfo& t = SensorTypeOf(type);
  if (t.pixelSize == 0.0f) return false;
  if (size) *size = t.pixelSize;
  return true;
}

int SensorSetInitValueReferences(const SensorInitValueReference* table, int count) {
  g_initValueTable = table;
  // A null table forces the count to 0, so pointer and count never disagree.
  g_initValueCount = table ? count : 0;
  return 0;
}

// Answers from the reference table alone; a replaced loader has no influence on it.
int SensorDefinedInInitValueReferences(int32_t type) { return type < 251 && FindReference(type) ? 1 : 0; }

// Goes through the installed loader and gives null when that loader has been set to null.
const void* SensorLoadInitValue(int32_t type, int32_t index) {
  return g_initValueLoader ? g_initValueLoader(type, index) : nullptr;
}

void SensorOverwriteInitValueLoader(SensorInitValueLoader loader) { g_initValueLoader = loader; }

// Null for a type without a reference or an index outside 0 to 3. A found entry can still hold a
// null table pointer, which is passed on unchanged.
const void* SensorDefaultInitValueLoader(int32_t type, int32_t index) {
  const SensorInitValueReference* entry = FindReference(type);
  if (!entry || index < 0 || index > 3) return nullptr;
  return entry->tables[index];
}
