// The test driver's driver object.
#include "test_driver_object.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "test_driver_model.h"
#include "test_driver_state.h"

namespace test_driver {

namespace {

constexpr int kIdle = 0;
constexpr int kReady = 3;
// Failure codes are negative, so requestSingle and waitFor can return either a request number from
// 0 up or one of these codes through the same int.
constexpr int kInvalidRequestNumber = -2116;
constexpr int kRequestCantBeUnlocked = -2115;
constexpr int kNoFreeRequest = -2118;
constexpr int kWaitFailed = -2119;
constexpr int kInvalidQueue = -2144;
constexpr int kYUV422Packed = 4;
constexpr int kRGB888Planar = 30;

using Method = int (*)(DriverObject&, const UParam*, unsigned int);

// Adapts a function on DriverObject to the object model's C callback. The object's address arrives
// as the method's one default parameter, which buildMethods registers, so the callback needs no
// global table of objects.
template <Method method>
int64_t stub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) {
  // A method registered without the object's address as a ptPtr default is answered with a code
  // before anything is dereferenced.
  if (defaultCount < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal) return -2111;
  try {
    return method(*static_cast<DriverObject*>(defaults[0].value.pVal), params, count);
  } catch (const Error& e) {
    // A failed object-model call becomes a return code here, so that an Error does not leave
    // through the C interface that called the stub.
    return e.code;
  }
}

// A parameter the caller left out reads as 0. For waitFor that means no waiting and queue 0.
int arg(const UParam* params, unsigned int count, unsigned int i) {
  return i < count ? params[i].value.intVal : 0;
}

// Gives null for a parameter that is missing or not a string; createNamedList and recordCall both
// test for that null.
const char* text(const UParam* params, unsigned int count, unsigned int i) {
  return i < count && params[i].type == ptString ? params[i].value.pStr : nullptr;
}

int callStart(DriverObject& d, const UParam*, unsigned int) { return d.acquisitionStart(); }
int callStop(DriverObject&, const UParam*, unsigned int) { return 0; }
int callSingle(DriverObject& d, const UParam*, unsigned int) { return d.requestSingle(); }
// Parameter 0 is the timeout in milliseconds and parameter 1 is the queue.
int callWaitFor(DriverObject& d, const UParam* p, unsigned int n) {
  return d.waitFor(arg(p, n, 0), arg(p, n, 1));
}
int callUnlock(DriverObject& d, const UParam* p, unsigned int n) { return d.unlock(arg(p, n, 0)); }
int callReset(DriverObject& d, const UParam*, unsigned int) { return d.reset(); }
int callConfigure(DriverObject&, const UParam*, unsigned int) { return 0; }
int callCount(DriverObject& d, const UParam* p, unsigned int n) { return d.resultQueueCount(arg(p, n, 0)); }
// Fails on every call with the code of a timed-out wait and touches no setting.
int callLoadDefault(DriverObject&, const UParam*, unsigned int) { return kWaitFailed; }
// The parameters line up with the letters after the first one in "SaveSettings@isii": the name at
// 0, the storage flags at 1, the scope at 2.
int callSave(DriverObject& d, const UParam* p, unsigned int n) {
  return d.saveSettings(text(p, n, 0), arg(p, n, 1), arg(p, n, 2));
}
int callLoad(DriverObject& d, const UParam* p, unsigned int n) {
  return d.loadSettings(text(p, n, 0), arg(p, n, 1), arg(p, n, 2));
}
// A handle parameter, when given, receives the new list.
template <const char* listName>
int callCreate(DriverObject& d, const UParam* p, unsigned int n) {
  // Stays -1 when createNamedList refuses a missing name, and the handle parameter then receives
  // that -1. If an Error is thrown instead, the handle parameter is left as it was.
  HOBJ created = -1;
  const int result = d.createNamedList(listName, text(p, n, 0), &created);
  // The handle is an output at index 2, behind the two strings of "@iss", so it is written into
  // the caller's own parameter array. The second string is not used.
  if (n >= 3 && p[2].type == ptHandle) const_cast<UParam*>(p)[2].value.hObj = created;
  return result;
}
// These are named arrays because a string literal cannot be a template argument; callCreate needs
// an object with static storage.
constexpr char kSetting[] = "Setting";
constexpr char kRequestCtrl[] = "ImageRequestCtrl";

// The maintenance methods record their call in the library's state and answer 0.
int64_t recordCall(HOBJ hObj, HOBJ, UParam*, unsigned int, UParam* params, unsigned int count) {
  // The same state the library's entry points count in, reached through the exported accessor.
  TestDriverState& state = *TestDriverGetState();
  std::string call = name(hObj);
  // A string in first place is appended to the method's name: "Copy@is" called with "abc" is
  // recorded as "Copy@is:abc".
  if (const char* t = text(params, count, 0)) call += std::string(":") + t;
  // Bounded by the record's 128 bytes, so a longer text is cut at 127 characters and still ends in
  // a null.
  std::snprintf(state.lastMethod, sizeof state.lastMethod, "%s", call.c_str());
  state.lastMethodValue = arg(params, count, 0);
  if (call == "Update@v") ++state.ioUpdateCount;
  return 0;
}

}  // namespace

// The order matters: m_root is made in the initializer list because everything hangs below it, and
// m_imaging must exist before the settings, the requests and the maintenance lists are built in
// it.
DriverObject::DriverObject(const std::string& deviceName, int startResult, const ImageFormat& format,
                           bool maintenance)
    : m_root(topLevelList(deviceName)), m_startResult(startResult), m_format(format) {
  buildMethods(maintenance);
  m_imaging = test_driver::createList(m_root, "ImagingSubsystem", cfReadAccess);
  buildSettings();
  buildRequests();
  if (maintenance) buildMaintenanceLists();
}

DriverObject::~DriverObject() {
  try {
    // The tree's methods hold this object's address and its "Data" properties point into
    // m_requests. Both are still alive here, because members are destroyed only after the
    // destructor's body.
    deleteList(m_root);
  } catch (const Error&) {
    // The object model's root went first.
  }
}

void DriverObject::buildMethods(bool maintenance) {
  const HOBJ methods = test_driver::createList(m_root, "Methods", cfReadAccess);
  // The single default parameter that stub reads back. The address stays right for the object's
  // whole life because DriverObject cannot be copied or moved.
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = this;
  const std::pair<const char*, TMethodFunction> table[] = {
      {"AcquisitionStart@i", stub<callStart>},
      {"AcquisitionStop@i", stub<callStop>},
      {"ImageRequestConfigure@ii", stub<callConfigure>},
      {"ImageRequestResultQueueElementCount@ii", stub<callCount>},
      {"ImageRequestReset@iii", stub<callReset>},
      {"ImageRequestSingle@ii", stub<callSingle>},
      {"ImageRequestUnlock@ii", stub<callUnlock>},
      {"ImageRequestWaitFor@iii", stub<callWaitFor>},
      {"LoadSettingsFromDefault@i", stub<callLoadDefault>},
      {"SaveSettings@isii", stub<callSave>},
      {"LoadSettings@isii", stub<callLoad>},
      {"CreateSetting@iss", stub<callCreate<kSetting>>},
      {"CreateRequestControl@iss", stub<callCreate<kRequestCtrl>>},
  };
  for (const auto& [name, function] : table) registerMethod(methods, name, function, &self, 1);
  if (!maintenance) return;
  // These go straight to recordCall, which needs no driver object, so they are registered without
  // defaults.
  registerMethod(methods, "SaveSettingsToDefault@i", recordCall, nullptr, 0);
  registerMethod(methods, "SaveSystemToDefault@i", recordCall, nullptr, 0);
}

// "Setting/Base" holds one writable property, "Gain", that the setting methods save and load.
void DriverObject::buildSettings() {
  const HOBJ base = test_driver::createList(test_driver::createList(m_imaging, "Setting", cfReadAccess), "Base",
                                            cfReadAccess | cfWriteAccess);
  writeI(registerProperty(base, "Gain", vtInt, OBJMODEL_REGISTER_APPEND, 1, cfReadAccess | cfWriteAccess), 0);
  // This "Base" has no properties; the list exists so that createNamedList finds
  // "ImageRequestCtrl" as a parent.
  test_driver::createList(test_driver::createList(m_imaging, "ImageRequestCtrl", cfReadAccess), "Base",
                          cfReadAccess | cfWriteAccess);
}

void DriverObject::buildRequests() {
  const HOBJ requests = test_driver::createList(m_imaging, "Requests", cfReadAccess);
  // Sized once and not changed afterwards, so references to the elements and the addresses of
  // their pixel buffers stay valid.
  m_requests.resize(kRequestCount);
  for (int i = 0; i < kRequestCount; ++i) {
    const HOBJ request = test_driver::createList(requests, "Request" + std::to_string(i), cfReadAccess);
    Request& r = m_requests[size_t(i)];
    // "State", "Result", "BufferParts", "Image" and "Info" are registered at the explicit
    // positions 0 to 4 instead of being appended; keep the numbers when adding something here.
    r.state = writeI(registerProperty(request, "State", vtInt, 0), kIdle);
    r.result = writeI(registerProperty(request, "Result", vtInt, 1), 0);
    test_driver::createList(request, "BufferParts", cfReadAccess, 2);
    const HOBJ image = test_driver::createList(request, "Image", cfReadAccess, 3);
    buildImage(image);
    // buildImage registers "Data" among other properties and does not return it, so its handle is
    // looked up by name.
    r.data = childOf(image, "Data");
    const HOBJ info = test_driver::createList(request, "Info", cfReadAccess, 4);
    // Frame number and ID read -1 until fill runs for this request for the first time.
    r.frameNr = writeI(registerProperty(info, "FrameNr", vtInt), -1);
    r.frameID = writeI64(registerProperty(info, "FrameID", vtInt64), -1);
    r.exposeStart = writeI(registerProperty(info, "ExposeStart_us", vtInt), 0);
    writeI(registerProperty(info, "ExposeTime_us", vtInt), 20000);
    writeF(registerProperty(info, "Gain_dB", vtDouble), 1.5);
    writeI(registerProperty(info, "CameraOutputUsed", vtInt), 2);
    r.timeStamp = writeI64(registerProperty(info, "TimeStamp_us", vtInt64), 0);
    // Three bytes per pixel is the largest of the layouts (planar RGB), so each format fits: 16 x
    // 4 pixels reserve 192 bytes, of which Mono8 uses 64.
    r.pixels.assign(size_t(m_format.width) * size_t(m_format.height) * 3, 0);
  }
}

// The layout of the image format: bytes per pixel, size and one entry per channel.
void DriverObject::buildImage(HOBJ image) {
  const int w = m_format.width;
  const int n = w * m_format.height;
  struct Layout {
    int bytesPerPixel, size;
    std::vector<int> offsets, linePitches, pixelPitches;
    std::vector<std::string> descriptions;
  } l;
  if (m_format.pixelFormat == kYUV422Packed) {
    // Packed as Y U Y V: luma lies in every second byte and each chroma value in every fourth. At
    // 16 x 4 the size is 128, the line pitch 32, and U and V start at bytes 1 and 3.
    l = {2, 2 * n, {0, 1, 3}, {2 * w, 2 * w, 2 * w}, {2, 4, 4}, {"Y", "U", "V"}};
  } else if (m_format.pixelFormat == kRGB888Planar) {
    // Three full planes one after the other: at 16 x 4 a plane has 64 bytes, so the channels start
    // at 0, 64 and 128.
    l = {3, 3 * n, {0, n, 2 * n}, {w, w, w}, {1, 1, 1}, {"R", "G", "B"}};
  } else {
    // Any other pixel format is laid out as one byte per pixel in one channel, though
    // "PixelFormat" still shows the number that was configured.
    l = {1, n, {0}, {w}, {1}, {"Mono8"}};
  }
  const auto ints = [](const std::vector<int>& values) {
    std::vector<UValue> result(values.size());
    for (size_t i = 0; i < values.size(); ++i) result[i].intVal = values[i];
    return result;
  };
  std::vector<UValue> texts(l.descriptions.size());
  // These pointers lead into l.descriptions, which must therefore live until the "ChannelDesc"
  // values have been written at the end.
  for (size_t i = 0; i < texts.size(); ++i) texts[i].pStr = const_cast<char*>(l.descriptions[i].c_str());
  const unsigned int channels = unsigned(l.offsets.size());
  // The format is the same for all requests, so each call stores the same size; fill uses it as
  // its byte count.
  m_dataSize = size_t(l.size);
  writeI(registerProperty(image, "PixelFormat", vtInt), m_format.pixelFormat);
  // Registered without a value; fill writes the address of the request's pixels.
  registerProperty(image, "Data", vtPtr);
  writeI(registerProperty(image, "Size", vtInt), l.size);
  writeI(registerProperty(image, "Width", vtInt), w);
  writeI(registerProperty(image, "Height", vtInt), m_format.height);
  writeI(registerProperty(image, "BytesPerPixel", vtInt), l.bytesPerPixel);
  writeI(registerProperty(image, "ChannelCount", vtInt), int(channels));
  const int append = OBJMODEL_REGISTER_APPEND;
  writeValues(registerProperty(image, "ChannelOffset", vtInt, append, channels), vtInt, ints(l.offsets));
  writeValues(registerProperty(image, "LinePitch", vtInt, append, channels), vtInt, ints(l.linePitches));
  writeValues(registerProperty(image, "PixelPitch", vtInt, append, channels), vtInt, ints(l.pixelPitches));
  writeValues(registerProperty(image, "ChannelDesc", vtString, append, channels), vtString, texts);
}

void DriverObject::buildMaintenanceLists() {
  for (const char* listName : {"Info", "Statistics", "System", "DeviceSpecificData"}) {
    test_driver::createList(m_root, listName, cfReadAccess);
  }
  test_driver::createList(m_imaging, "ImageMemoryManager", cfReadAccess);
  const HOBJ io = test_driver::createList(m_root, "IOSubSystem", cfReadAccess);
  registerMethod(io, "Update@v", recordCall, nullptr, 0);
  const HOBJ program = test_driver::createList(
      test_driver::createList(io, "HardwareRealTimeController", cfReadAccess), "HRTCtrl_0", cfReadAccess);
  registerMethod(program, "Load@i", recordCall, nullptr, 0);
  registerMethod(program, "Save@i", recordCall, nullptr, 0);
  const HOBJ description =
      test_driver::createList(test_driver::createList(m_root, "CameraDescriptions", cfReadAccess), "Desc0",
                              cfReadAccess);
  for (const char* method : {"Copy@is", "Export@i", "Import@i"}) registerMethod(description, method, recordCall, nullptr, 0);
}

// Byte k of frame f's pixel data is (f + column + line) & 0xFF, column and line counted in bytes
// of a packed line (planar: of a plane's line); for Mono8 that is (f + x + y).
void DriverObject::fill(Request& request, int frame) {
  const int rowBytes = m_format.pixelFormat == kYUV422Packed ? 2 * m_format.width : m_format.width;
  for (size_t k = 0; k < m_dataSize; ++k) {
    request.pixels[k] = uint8_t((frame + int(k % size_t(rowBytes)) + int(k / size_t(rowBytes))) & 0xFF);
  }
  writePointer(request.data, request.pixels.data());
  writeI(request.frameNr, frame);
  // Each number is derived from the frame, so a test can tell them apart: frame 3 has the ID 103
  // and the exposure start 3000.
  writeI64(request.frameID, 100 + frame);
  writeI(request.exposeStart, 1000 * frame);
  // Above 32 bits, so that the record's 32-bit field shows the cut.
  writeI64(request.timeStamp, (int64_t{1} << 32) + 5 + 40000 * int64_t{frame});
  writeI(request.result, 0);
  // Written last, so that the request does not show as ready while its image and info are still
  // being filled in.
  writeI(request.state, kReady);
}

int DriverObject::requestSingle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_requests.size(); ++i) {
    // The lowest idle request is taken. One that was already waited for is still ready, and only
    // unlock or reset makes it idle again.
    if (readI(m_requests[i].state) != kIdle) continue;
    // Filled while the mutex is held, so the request goes from idle to ready in one step as seen
    // by the other methods.
    fill(m_requests[i], m_frames++);
    m_results.push_back(int(i));
    m_resultReady.notify_all();
    return int(i);
  }
  // With four requests, a fifth call without an unlock in between ends here.
  return kNoFreeRequest;
}

int DriverObject::waitFor(int timeoutMs, int queue) {
  if (queue != 0) return kInvalidQueue;
  std::unique_lock<std::mutex> lock(m_mutex);
  // The mutex is released while waiting, so requestSingle can deliver from another thread. The
  // predicate covers spurious wake-ups and results that came before the call; a timeout of 0 just
  // checks once.
  if (!m_resultReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return !m_results.empty(); })) {
    return kWaitFailed;
  }
  // Results come out in the order they were requested. The request stays ready, and its pixels
  // untouched, until it is unlocked.
  const int nr = m_results.front();
  m_results.pop_front();
  return nr;
}

int DriverObject::unlock(int requestNr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (requestNr < 0 || requestNr >= int(m_requests.size())) return kInvalidRequestNumber;
  const HOBJ state = m_requests[size_t(requestNr)].state;
  // Refuses a request that is idle already, for instance on a second unlock.
  if (readI(state) != kReady) return kRequestCantBeUnlocked;
  writeI(state, kIdle);
  // A request may be unlocked without having been waited for. Its number must leave the queue too,
  // or waitFor would later hand out an idle request.
  std::erase(m_results, requestNr);
  return 0;
}

int DriverObject::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Queue and states are cleared under one lock, since a queued number must belong to a ready
  // request. m_frames is kept, so frame numbers go on counting after a reset.
  m_results.clear();
  for (Request& request : m_requests) writeI(request.state, kIdle);
  return 0;
}

int DriverObject::resultQueueCount(int queue) {
  if (queue != 0) return kInvalidQueue;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Counts results not yet fetched by waitFor, not requests that are ready.
  return int(m_results.size());
}

// The base setting is what gets saved and loaded.
int DriverObject::saveSettings(const char* name, int storageFlags, int scope) {
  const HOBJ base = childOf(childOf(m_imaging, "Setting"), "Base");
  // The object model's code is passed on as the method's own result, failure or not.
  return zoPropListExport(contentList(base), name, storageFlags, scope, 0);
}

int DriverObject::loadSettings(const char* name, int storageFlags, int scope) {
  const HOBJ base = childOf(childOf(m_imaging, "Setting"), "Base");
  return zoPropListUpdate(contentList(base), name, storageFlags, scope, 0);
}

int DriverObject::createNamedList(const char* listName, const char* name, HOBJ* pCreated) {
  // Checked before anything is created, so the caller's handle keeps its value.
  if (!name) return -2029;
  *pCreated = test_driver::createList(childOf(m_imaging, listName), name, cfReadAccess | cfWriteAccess);
  return 0;
}

}  // namespace test_driver
