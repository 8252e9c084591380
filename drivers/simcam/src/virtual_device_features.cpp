// The "Camera" and "PseudoFeatures" lists of a simulated device and the handler that fits their visibility.
#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/pixel_format.h"
#include "freeimage_adapter.h"
#include "image_file_source.h"
#include "support/access_layer.h"
#include "support/debug_flags.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "virtual_device_func.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize, I = cfInvisible;
constexpr int kRWF = R | W | F;

using Dict = std::initializer_list<std::pair<const char*, int>>;

// Entries are addressed by position. The index given at registration must therefore be the slot
// constant used later to read the entry or change its flags.
ComponentRef Entry(HOBJ list, int index) {
  return ComponentRef(ComponentRef(list).listEntry(unsigned(index)));
}

// The start value is written before Limited adds a range, so callers pass a value inside that
// range, such as 32 for 1 to 100.
ComponentRef IntProp(HOBJ list, const char* name, int flags, int index, int value,
                     const std::string& format = "") {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, format, index);
  p.writeI(value);
  return p;
}

// A step of 0 means that no step width is written. With 8, 16 and 2 the steps are 8, 10, 12, 14
// and 16.
ComponentRef Limited(ComponentRef p, int minimum, int maximum, int step = 0) {
  p.writeI(maximum, plMaxValue).writeI(minimum, plMinValue);
  if (step) p.writeI(step, plStepWidth);
  return p;
}

// The translations are added before the start value is written, so the value already has its name
// at that moment.
ComponentRef EnumProp(HOBJ list, const char* name, int flags, int index, Dict dict, int value) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, "", index);
  for (const auto& [text, v] : dict) p.addTranslationEntry(text, v);
  p.writeI(value);
  return p;
}

// Uses the C interface with the double placed in a UValue, and turns a non-zero result code into
// an exception so that callers need no check of their own.
void AddDoubleEntry(ComponentRef& p, const char* text, double value) {
  UValue v{};
  v.doubleVal = value;
  const int code = zoPropRegisterTranslationEntry(p.handle(), text, v, 1);
  if (code != 0) p.raiseException(code);
}

// Stores one pointer at the given element of a pointer property. The property keeps a bare address
// and takes no ownership of the object.
void WritePointer(ComponentRef& p, void* pointer, int index) {
  UValue slot{};
  slot.pVal = pointer;
  const ValBuffer buffer{vtPtr, 1, &slot};
  const int code = zoPropSetVal(p.handle(), &buffer, index, smPlain, nullptr, 0, 1);
  if (code != 0) p.raiseException(code);
}

const char kUserDataDefault[] =
    "_OVLY_;_RECT_=100,100,300,300,255,0,0;_LN_=100,100,300,300,0,255,0;_LN_=300,100,100,300,0,255,0;_LN_="
    "100,100,"
    "200,50,0,255,0;_LN_=200,50,300,100,0,255,0;_ELLI_=175,175,50,50,0,0,255;_STR_=Santa's "
    "Place,100,315,152,178,"
    "89;_PT_=400,100,255,0,0";

// FindPixelFormatRules must know each number, because its result is dereferenced unchecked during
// registration. Each one also has a row in TestModeFromPixelFormat; a format added here without a
// row would be handled as an empty mono buffer by UpdateVisibility.
const int kTransferFormats[] = {0,  1, 6,  7, 28, 18, 8,  2,  22, 23, 9,  13, 14, 15,
                                16, 3, 30, 5, 29, 4,  17, 20, 21, 24, 25, 26, 27, 12};

// The numbers are the ones that UpdateVisibility and RawFormatOfCameraList test for, so a new mode
// also has to be placed in their sets. Mode 27 has no name here; TestModeFromPixelFormat yields it
// for pixel format 29.
const Dict kTestModes = {{"MovingBGR888PackedImage", 19},
                         {"MovingBGRPacked_V2Ramp", 22},
                         {"MovingRGB888PackedImage", 1},
                         {"MovingRGBx888PackedImage", 0},
                         {"MovingRGB101010PackedImage", 6},
                         {"MovingRGB121212PackedImage", 7},
                         {"MovingRGB141414PackedImage", 8},
                         {"MovingRGB161616PackedImage", 9},
                         {"MovingRGB888PlanarImage", 28},
                         {"MovingRGBx888PlanarImage", 2},
                         {"HorizontalMonoRamp", 15},
                         {"HorizontalMono12Packed_V1Ramp", 24},
                         {"HorizontalMono12Packed_V2Ramp", 18},
                         {"HorizontalBayer12Packed_V1Ramp", 25},
                         {"HorizontalBayer12Packed_V2Ramp", 26},
                         {"VerticalMonoRamp", 16},
                         {"MovingMonoRamp", 3},
                         {"MovingVerticalMonoRamp", 17},
                         {"EmptyMonoBuffer", 23},
                         {"MovingYUV422PackedRamp", 4},
                         {"MovingYUV422_UYVYPackedRamp", 14},
                         {"MovingYUV444PackedRamp", 20},
                         {"MovingYUV444_UYVPackedRamp", 21},
                         {"MovingYUV422PlanarRamp", 5},
                         {"MovingBayerDataRamp", 10},
                         {"BayerWhiteBalanceTestImage", 11},
                         {"ImageDirectory", 12},
                         {"LeakyPixelTestImageMono8Bayer", 13},
                         {"HotAndColdPixelTestImageBayer", 29},
                         {"HotAndColdPixelTestImageRGB888Packed", 30}};

const Dict kTapsX = {{"1X", 0},   {"1X2", 1},  {"2X", 2},  {"2XE", 3},  {"2XM", 4},   {"1X3", 5},
                     {"3X", 6},   {"1X4", 7},  {"4X", 8},  {"2X2", 9},  {"2X2E", 10}, {"2X2M", 11},
                     {"4XE", 12}, {"1X8", 13}, {"8X", 14}, {"4X2", 15}, {"4X2E", 16}};

// Used as a format string by TapsDoc, so it must keep exactly one %s.
const char kTapsDoc[] =
    "This will attach an %s tap configuration attribute to the image. This can be used to test the tap sort "
    "filter. "
    "The filter can handle mono buffer formats only";

std::string TapsDoc(const char* which) {
  // snprintf cuts the text at 255 characters, so a longer kTapsDoc would lose its end without an
  // error.
  char text[256];
  std::snprintf(text, sizeof(text), kTapsDoc, which);
  return text;
}

bool In(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

}  // namespace

// Finds the test mode and the bit depth that produce a given pixel format. For a format without a
// row it returns false and leaves testMode and bits as they were, so callers set their fallback
// beforehand.
bool TestModeFromPixelFormat(int pf, int parity, int& testMode, int& bits) {
  // The mode for rows marked -1: the mono ramp without a Bayer parity, the Bayer ramp with one.
  const int m = parity == -1 ? vtmMovingMonoRamp : vtmMovingBayerDataRamp;
  struct Row {
    int pf, mode, bits;
  };
  // Negative modes are markers that are resolved by parity below; the others are test mode
  // numbers. No row leads to the image directory mode, so files are read only while the pixel
  // format is "Auto".
  static const Row rows[] = {{0, 3, 8},   {1, -1, 8},   {2, -1, 16},  {3, 0, 8},    {4, 4, 8},   {5, 2, 8},
                             {6, -1, 10}, {7, -1, 12},  {8, -1, 14},  {9, 1, 8},    {11, 3, 32}, {12, 5, 8},
                             {13, 6, 10}, {14, 7, 12},  {15, 8, 14},  {16, 9, 16},  {17, 14, 8}, {18, -2, 12},
                             {20, 4, 10}, {21, 14, 10}, {22, 19, 8},  {23, 22, 10}, {24, 21, 8}, {25, 21, 10},
                             {26, 20, 8}, {27, 20, 10}, {28, -3, 12}, {29, 27, 8},  {30, 28, 8}};
  for (const Row& row : rows) {
    if (row.pf != pf) continue;
    // Format 18 gives mode 18 for parity -1 and mode 26 for any other parity, with 12 bits in both
    // cases.
    testMode = row.mode == -1   ? m
               : row.mode == -2 ? (parity == -1 ? 18 : 26)
               : row.mode == -3 ? (parity == -1 ? 24 : 25)
                                : row.mode;
    bits = row.bits;
    return true;
  }
  return false;
}

// Builds the list in a fixed order. The change handler comes last because it looks up entries by
// slot, and those must already be registered.
void CVirtualDeviceFunc::CreateFeatureLists(HOBJ settingTemplate, const char* listName) {
  ComponentRef camera(ComponentRef::kNoObject);
  try {
    camera = ComponentRef(settingTemplate).createList(listName, 0, R | W, vcsAoi);
    camera.setDocString("This list contains features to control the device");
    // Stored before the two registration calls, since both of them work on m_hCamera.
    m_hCamera = camera.handle();
    RegisterCameraProperties(camera.handle());
    RegisterPseudoFeatures(camera.handle());
    RegisterChangeHandler(camera.contentList());
  } catch (...) {
    // The handle is still kNoObject when createList itself failed; then there is nothing to
    // delete.
    if (camera.handle() != ComponentRef::kNoObject) {
      // An error while deleting is swallowed here so that the throw below passes on the exception
      // that caused the cleanup.
      try {
        camera.deleteListIfValid();
      } catch (const Ezo&) {
      }
    }
    // Drops the handle of the deleted list, so that the member does not refer to it any longer.
    m_hCamera = -1;
    throw;
  }
}

void CVirtualDeviceFunc::RegisterCameraProperties(HOBJ l) {
  // The range 0 to 3 matches the three parts that UpdateBufferParts can fill.
  ComponentRef(Limited(IntProp(l, "BufferPartCount", kRWF, vcsBufferPartCount, 0), 0, 3))
      .setVisibility(cvExpert)
      .setDocString(
          "This property defines the number of buffer parts that will be transmitted. Part 1 always contains "
          "the "
          "actual image, part 2 will contain a static JPEG image! Setting this parameter to 0 will disable "
          "the "
          "multi-part transmission.");
  // The AOI list: a copy of the driver's, with the device's limits.
  const HOBJ driverAoi = FindChildByName(m_pVirtualDriver->GetInternalList(), "Aoi");
  // The exception ends in CreateFeatureLists, which deletes the half-built list.
  if (driverAoi == ComponentRef::kNoObject) throw EInternalError("the driver has no \"Aoi\" list");
  const ComponentRef aoi = ComponentRef(m_hCamera).cloneList(ComponentRef(driverAoi), "Aoi", vcsAoi);
  // The columns are start value, minimum, maximum and step. The rows follow the entry order of the
  // cloned list; rows 2 and 3 are the sizes that UpdateVisibility can hide.
  const int aoiValues[4][4] = {{0, 0, 8191, 1}, {0, 0, 8191, 1}, {640, 2, 8192, 1}, {480, 2, 8192, 1}};
  for (int i = 0; i < 4; ++i) {
    ComponentRef e = Entry(aoi.contentList(), i);
    // The limits are replaced before the start value is written, so that the value is set under
    // the device's range and not under the one copied from the driver.
    e.writeI(aoiValues[i][2], plMaxValue)
        .writeI(aoiValues[i][1], plMinValue)
        .writeI(aoiValues[i][3], plStepWidth);
    e.writeI(aoiValues[i][0]);
  }
  EnumProp(l, "AoiMode", kRWF, vcsAoiMode, {{"Full", 0}, {"User", 1}}, 0)
      .setDocString(
          "When 'TestMode' is set to 'ImageDirectory' this will allow to enforce a certain image dimension "
          "('User') "
          "or to capture every image file in its original dimensions ('Full')");
  ComponentRef gain = ComponentRef(l).registerProperty("Gain_dB", vtDouble, kRWF, 1, "%0.3f dB", vcsGain_dB);
  // From -12 to 12 dB in steps of 0.25 there are 97 settings, with 0 dB as the start.
  gain.writeF(12.0, plMaxValue).writeF(-12.0, plMinValue).writeF(0.25, plStepWidth).writeF(0.0);
  gain.setDocString("A floating point property to define the gain in dB");
  EnumProp(l, "TestMode", kRWF, vcsTestMode, kTestModes, vtmMovingMonoRamp)
      .setDocString("Defines the pixel format delivered by the device function node");
  Limited(IntProp(l, "ChannelBitDepth", kRWF, vcsChannelBitDepth, 8), 8, 16, 2);
  Limited(IntProp(l, "PaddingX", kRWF | I, vcsPaddingX, 0), 0, 63, 1)
      .setDocString(
          "Defines the horizontal padding per line in bytes. This will change the line pitch of the image");
  ComponentRef tapsX = EnumProp(l, "TapsXGeometry", kRWF, vcsTapsXGeometry, kTapsX, 0);
  tapsX.setDocString(TapsDoc("X"));
  EnumProp(l, "TapsYGeometry", kRWF, vcsTapsYGeometry, {{"1Y", 0}, {"1Y2", 1}, {"2YE", 2}}, 0)
      .setDocString(TapsDoc("Y"));
  Limited(IntProp(l, "FrameDelay_us", kRWF, vcsFrameDelay_us, 20000), 0, 2147483647);
  ComponentRef(l)
      .registerProperty("ImageDirectory", vtString, kRWF | I, 1, "", vcsImageDirectory)
      .writeS("")
      .setRepresentation(crDirectoryName);
  // Value combinations are allowed, so the types act as bits: 3 stands for BMP and PGM together.
  ComponentRef imageType = EnumProp(l, "ImageType", kRWF | I | cfAllowValueCombinations, vcsImageType,
                                    {{"None", 0}, {"BMP", 1}, {"PGM", 2}}, 1);
  // The other file types are read through FreeImage, bound by the enumerator.
  if (FreeImageAdapterInstance().available()) {
    imageType.addTranslationEntry("PNG", iftPNG);
    imageType.addTranslationEntry("JPG", iftJPG);
    imageType.addTranslationEntry("TIFF", iftTIFF);
  }
  imageType.setDocString(
          "Currently for BMP only 8-bit grey-scale and 24-bit RGB images and for PGM only 8, 10, 12, 14 and "
          "16-bit "
          "grey-scale PGM images are supported");
  EnumProp(l, "BayerMosaicParity", kRWF | I, vcsBayerMosaicParity,
           {{"Undefined", -1}, {"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}}, 0)
      .setDocString(
          "When images are duzudavd via a directory, or a Bayer test pattern is generated this can be used "
          "to "
          "specify the Bayer parity. 'Undefined' will unset the buffers Bayer attribute thus will result in "
          "a "
          "grey(mono) buffer being returned");
  Limited(IntProp(l, "TestImageBarWidth", kRWF, vcsTestImageBarWidth, 32), 1, 100);
  ComponentRef(l)
      .registerProperty("UserData", vtString, R | W, 1, "", vcsUserData)
      .writeS(kUserDataDefault)
      .setDocString("This string will be copied into the UserData property of the request");
  ComponentRef timeout = ComponentRef(l).registerProperty("ImageRequestTimeout_ms", vtInt, kRWF, 1, "%d ms",
                                                          vcsImageRequestTimeout_ms);
  timeout.writeI(2147483647, plMaxValue).writeI(0, plMinValue).writeI(1, plStepWidth).writeI(0);
  timeout.setVisibility(cvExpert).setDocString(
      "Defines the maximum time in ms an image request may wait for data before it is returned with a "
      "timeout");
  ComponentRef pf = ComponentRef(l).registerProperty("PixelFormat", vtInt, kRWF, 1, "", vcsPixelFormat);
  pf.addTranslationEntry("Auto", -1);
  // "Auto" is -1 and leaves the choice to "TestMode". Any other value overrides that mode in
  // UpdateVisibility and RawFormatOfCameraList if TestModeFromPixelFormat has a row for it.
  for (int format : kTransferFormats) pf.addTranslationEntry(FindPixelFormatRules(format)->shortName, format);
  pf.writeI(-1).setDocString(
      "The pixel format that shall be transferred from the device. 'Auto' lets the device decide");
}

// The parameter is unused; the parent list is taken from m_hCamera, which CreateFeatureLists must
// have set.
void CVirtualDeviceFunc::RegisterPseudoFeatures(HOBJ /*camera*/) {
  ComponentRef list = ComponentRef(m_hCamera).createList("PseudoFeatures", 0, R | W, vcsPseudoFeatures);
  list.setDocString(
      "This list contains features without a real function. They are meant to check the behaviour of user "
      "interfaces");
  const HOBJ l = list.handle();
  // The entries are powers of two so that they can be combined: Apple and Peach give 1 + 4 = 5.
  ComponentRef combinable =
      EnumProp(l, "PseudoCombinableProperty", kRWF | cfAllowValueCombinations | cfAlwaysForceClone, 0,
               {{"Nothing", 0}, {"Apple", 1}, {"Orange", 2}, {"Peach", 4}, {"Kiwi", 8}}, 0);
  combinable.writeI(8, -4).writeS("Kiwi");
  char logDir[512] = {};
  const size_t needed = GetLogDirectory(logDir, sizeof(logDir));
  // The log directory is used as the start value only if its reported length is 1 to 255;
  // otherwise the property starts empty.
  ComponentRef(l)
      .registerProperty("PseudoFileNameProperty", vtString, kRWF, 1, "", 1)
      .writeS(needed > 0 && needed <= 255 ? logDir : "");
  ComponentRef i64 = ComponentRef(l).registerProperty("Pseudo64BitIntProp", vtInt64, kRWF, 1, "", 2);
  // The maximum is 2 to the power of 51, far above what a 32-bit integer can hold, so a user
  // interface has to handle the full 64-bit type.
  i64.writeI64(0x8000000000000LL, plMaxValue).writeI64(-10000, plMinValue).writeI64(0);
  ComponentRef hex = ComponentRef(l).registerProperty("Pseudo64BitIntHexProp", vtInt64, kRWF, 1, "0x%llx", 3);
  hex.writeI64(0x8000000000000LL, plMaxValue).writeI64(0, plMinValue).writeI64(0);
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min(),
                    kMax64 = std::numeric_limits<int64_t>::max();
  ComponentRef ip = ComponentRef(l).registerProperty("Pseudo64BitIPProp", vtInt64, kRWF, 1, "0x%llx", 4);
  ip.writeI64(kMax64, plMaxValue).writeI64(kMin64, plMinValue).writeI64(0xc0a80000LL);
  ComponentRef binary = ComponentRef(l).registerProperty("PseudoBinaryProp", vtString,
                                                         R | W | cfContainsBinaryData, 1, "%s", 5);
  binary.writeWithParams("DEADBEEF", 8)
      .setDocString("This property can be used to store binary data(up to 512 bytes)");
  ComponentRef ints = ComponentRef(l).registerProperty("PseudoIntVectorProp", vtInt,
                                                       kRWF | cfShouldBeDisplayedAsList, 5, "%d", 6);
  ints.writeI(2147483647, plMaxValue).writeI(0, plMinValue);
  const int intValues[] = {0, 1, 512, 1000000000, 666};
  for (int i = 0; i < 5; ++i) ints.writeI(intValues[i], i);
  ComponentRef enums = ComponentRef(l).registerProperty("PseudoIntEnumVectorProp", vtInt,
                                                        kRWF | cfShouldBeDisplayedAsList, 5, "%d", 7);
  enums.addTranslationEntry("First", 0).addTranslationEntry("Second", 2).addTranslationEntry("Third", 77);
  // The elements use just the three translated values 0, 2 and 77, and some repeat, so equal
  // elements in one vector are covered.
  const int enumValues[] = {0, 0, 2, 77, 77};
  for (int i = 0; i < 5; ++i) enums.writeI(enumValues[i], i);
  ComponentRef i64s = ComponentRef(l).registerProperty("PseudoInt64VectorProp", vtInt64,
                                                       kRWF | cfShouldBeDisplayedAsList, 3, "%lld", 8);
  i64s.writeI64(kMax64, plMaxValue).writeI64(kMin64, plMinValue);
  // The elements are the smallest value, zero and the largest value of the type.
  i64s.writeI64(kMin64, 0).writeI64(0, 1).writeI64(kMax64, 2);
  ComponentRef floats = ComponentRef(l).registerProperty("PseudoFloatVectorProp", vtDouble,
                                                         kRWF | cfShouldBeDisplayedAsList, 3, "%.5f", 9);
  floats.writeF(DBL_MAX, plMaxValue).writeF(0.0, plMinValue);
  floats.writeF(1.0, 0).writeF(10.0, 1).writeF(1000.0, 2);
  ComponentRef floatEnum =
      ComponentRef(l).registerProperty("PseudoFloatEnumProp", vtDouble, kRWF, 1, "%.4f", 10);
  AddDoubleEntry(floatEnum, "Pi", 3.1416);
  AddDoubleEntry(floatEnum, "SquareRootOfTwo", 1.4142);
  AddDoubleEntry(floatEnum, "SquareRootOfThree", 1.7321);
  // The same literal as in the "Pi" entry, so both hold an identical double. A more exact value of
  // pi would differ from the entry.
  floatEnum.writeF(3.1416);
  ComponentRef strings = ComponentRef(l).registerProperty("PseudoStringVectorProp", vtString,
                                                          R | W | cfShouldBeDisplayedAsList, 3, "%s", 11);
  strings.writeS("Hello\nBrave New", 0).writeS("World", 1).writeS("!", 2);
  strings.setDocString("This is a string vector property of variable size");
  ComponentRef pointers = ComponentRef(l).registerProperty("PseudoPointerVectorProp", vtPtr,
                                                           kRWF | cfShouldBeDisplayedAsList, 2, "%p", 12);
  // These are plain addresses of this object and its driver, valid only while the two exist.
  WritePointer(pointers, this, 0);
  WritePointer(pointers, m_pVirtualDriver, 1);
  // Slots 13 and 15 hold the pseudo methods of the request preparation; slot 14 their output.
  ComponentRef(l).registerProperty("PseudoMethodStringBuffer", vtString, R, 1, "%s", 14).writeS("");
  RegisterPseudoMethods(l);
}

namespace {

// A plain function for the callback interface. The fixed parameters carry the object, put there by
// RegisterChangeHandler, and the call parameters carry the list, so ObjectHandlerCall can lead on
// to CameraPropChanged.
int64_t CameraPropChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                              unsigned int paramCount) {
  // Returns an error code before params[0] is read, since an empty call has no list handle.
  if (paramCount == 0 || params == nullptr) return -2108;
  const HOBJ changed = params[0].value.hObj;
  return ObjectHandlerCall<CVirtualDeviceFunc>(&CVirtualDeviceFunc::CameraPropChanged, changed, defaults,
                                               defaultCount);
}

}  // namespace

// Registers one method and attaches it to four entries. "BayerMosaicParity" is read by
// UpdateVisibility too but needs no callback: it only switches between modes that get the same
// flags, such as 18 and 26.
void CVirtualDeviceFunc::RegisterChangeHandler(HOBJ l) {
  const UParam self = ObjectHandlerParam(this);
  const ComponentRef method = ComponentRef(m_pVirtualDriver->GetCallbacksList())
                                  .registerMethod("VirtualDeviceCameraPropChangedStub", "ii",
                                                  CameraPropChangedStub, &self, 1, R, ComponentRef::kAppend);
  for (int slot : {vcsPixelFormat, vcsAoiMode, vcsTestMode, vcsImageDirectory})
    Entry(l, slot).registerCallback(method, 0);
}

// Adjusts the flags first and refreshes the setting lists afterwards, so the refresh sees the new
// visibility. An Ezo error is logged and returned as its code, because the result goes back
// through a callback; 0 means success.
int CVirtualDeviceFunc::CameraPropChanged(HOBJ cameraList) {
  try {
    UpdateVisibility(cameraList);
    m_pVirtualDriver->RefreshSettingLists();
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s(%d).\n", "zo::CVirtualDeviceFunc::CameraPropChanged",
                      e.message().c_str(), e.code());
    return e.code();
  }
  return 0;
}

// Works out the effective test mode and derives the flags from it. With format 18 and parity 0 the
// mode is 26: "TestMode", "PaddingX" and "ChannelBitDepth" are hidden, while "BayerMosaicParity"
// and "TestImageBarWidth" are shown.
void CVirtualDeviceFunc::UpdateVisibility(HOBJ l) {
  const int pf = Entry(l, vcsPixelFormat).readI();
  int t = Entry(l, vcsTestMode).readI();
  int bits = 8;
  if (pf != -1) {
    // The fallback for a format without a row, as TestModeFromPixelFormat then leaves t unchanged.
    t = vtmEmptyMonoBuffer;
    TestModeFromPixelFormat(pf, Entry(l, vcsBayerMosaicParity).readI(), t, bits);
  }
  // Writes the flag in both directions, so an entry hidden by an earlier change appears again when
  // its condition no longer holds.
  auto hide = [&](int slot, bool invisible) { Entry(l, slot).setFlag(invisible, cfInvisible); };
  const bool dir = t == vtmImageDirectory;
  hide(vcsTestMode, pf != -1);
  hide(vcsAoiMode, !dir);
  hide(vcsImageDirectory, !dir);
  hide(vcsImageType, !dir);
  hide(vcsUserData, dir);
  const HOBJ aoi = Entry(l, vcsAoi).contentList();
  // In "Full" mode the files determine the image size, so width and height have no effect to
  // offer. The two offsets stay as they are.
  const bool hideSize = dir && Entry(l, vcsAoiMode).readI() == 0;
  Entry(aoi, 2).setFlag(hideSize, cfInvisible);
  Entry(aoi, 3).setFlag(hideSize, cfInvisible);
  hide(vcsGain_dB, t == vtmEmptyMonoBuffer);
  // The comparison covers modes 29 and 30; the set adds the other modes without a padding setting.
  hide(vcsPaddingX, t > 28 || In(t, {5, 12, 13, 18, 22, 24, 25, 26}));
  // An explicit pixel format already fixes the bit depth, so the entry is shown only for "Auto"
  // and the listed modes.
  hide(vcsChannelBitDepth, pf != -1 || !In(t, {3, 4, 10, 11, 14, 15, 16, 17, 20, 21, 23, 29}));
  // With an explicit format the format number decides, because the mode was itself chosen with the
  // parity. With "Auto" the mode decides, and mode 12 is listed so that image files can be given a
  // parity.
  hide(vcsBayerMosaicParity, pf != -1 ? !In(pf, {1, 2, 6, 7, 8, 18, 28}) : !In(t, {10, 11, 29, 12}));
  hide(vcsTestImageBarWidth, !In(t, {3, 4, 5, 10, 14, 15, 16, 17, 18, 20, 21, 24, 25, 26, 27}));
}

// Sorts the effective test mode into one of four raw formats without changing the list. Format 18
// gives mode 18 and result 1 for parity -1, but mode 26 and result 2 for parity 0.
int CVirtualDeviceFunc::RawFormatOfCameraList(HOBJ l) const {
  int t = Entry(l, vcsTestMode).readI();
  const int pf = Entry(l, vcsPixelFormat).readI();
  const int parity = Entry(l, vcsBayerMosaicParity).readI();
  int bits = 8;
  // The result is not checked: a format without a row keeps the value read from "TestMode".
  if (pf != -1) TestModeFromPixelFormat(pf, parity, t, bits);
  if (In(t, {0, 1, 2, 6, 7, 8, 9, 19, 22, 28, 30})) return 4;
  if (In(t, {4, 5, 14, 20, 21})) return 5;
  if (In(t, {10, 11, 13, 25, 26, 29})) return 2;
  // The mode alone does not tell whether the files hold Bayer data, so the parity setting decides.
  if (t == vtmImageDirectory) return parity == -1 ? 1 : 2;
  // Modes in none of the sets above, such as the mono ramps 3, 15, 16 and 17, end here.
  return 1;
}

}  // namespace zo
