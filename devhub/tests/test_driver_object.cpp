// The test driver's driver object.
#include "test_driver_object.h"

#include <chrono>
#include <string>

#include "test_driver_model.h"

namespace test_driver {

namespace {

constexpr int kIdle = 0;
constexpr int kReady = 3;
constexpr int kInvalidRequestNumber = -2116;
constexpr int kRequestCantBeUnlocked = -2115;
constexpr int kNoFreeRequest = -2118;
constexpr int kWaitFailed = -2119;
constexpr int kInvalidQueue = -2144;
constexpr int kMono8 = 1;

using Method = int (*)(DriverObject&, const UParam*, unsigned int);

template <Method method>
int64_t stub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) {
  if (defaultCount < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal) return -2111;
  try {
    return method(*static_cast<DriverObject*>(defaults[0].value.pVal), params, count);
  } catch (const Error& e) {
    return e.code;
  }
}

int arg(const UParam* params, unsigned int count, unsigned int i) {
  return i < count ? params[i].value.intVal : 0;
}

int callStart(DriverObject& d, const UParam*, unsigned int) { return d.acquisitionStart(); }
int callStop(DriverObject&, const UParam*, unsigned int) { return 0; }
int callSingle(DriverObject& d, const UParam*, unsigned int) { return d.requestSingle(); }
int callWaitFor(DriverObject& d, const UParam* p, unsigned int n) {
  return d.waitFor(arg(p, n, 0), arg(p, n, 1));
}
int callUnlock(DriverObject& d, const UParam* p, unsigned int n) { return d.unlock(arg(p, n, 0)); }
int callReset(DriverObject& d, const UParam*, unsigned int) { return d.reset(); }
int callConfigure(DriverObject&, const UParam*, unsigned int) { return 0; }
int callCount(DriverObject& d, const UParam* p, unsigned int n) { return d.resultQueueCount(arg(p, n, 0)); }
int callLoadDefault(DriverObject&, const UParam*, unsigned int) { return kWaitFailed; }

}  // namespace

DriverObject::DriverObject(const std::string& deviceName, int startResult)
    : m_root(topLevelList(deviceName)), m_startResult(startResult) {
  buildMethods();
  buildRequests();
}

DriverObject::~DriverObject() {
  try {
    deleteList(m_root);
  } catch (const Error&) {
    // The object model's root went first.
  }
}

void DriverObject::buildMethods() {
  const HOBJ methods = createList(m_root, "Methods", cfReadAccess);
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
  };
  for (const auto& [name, function] : table) registerMethod(methods, name, function, &self, 1);
}

void DriverObject::buildRequests() {
  const HOBJ requests =
      createList(createList(m_root, "ImagingSubsystem", cfReadAccess), "Requests", cfReadAccess);
  m_requests.resize(kRequestCount);
  for (int i = 0; i < kRequestCount; ++i) {
    const HOBJ request = createList(requests, "Request" + std::to_string(i), cfReadAccess);
    Request& r = m_requests[size_t(i)];
    r.state = writeI(registerProperty(request, "State", vtInt, 0), kIdle);
    r.result = writeI(registerProperty(request, "Result", vtInt, 1), 0);
    createList(request, "BufferParts", cfReadAccess, 2);
    const HOBJ image = createList(request, "Image", cfReadAccess, 3);
    writeI(registerProperty(image, "PixelFormat", vtInt), kMono8);
    r.data = registerProperty(image, "Data", vtPtr);
    writeI(registerProperty(image, "Size", vtInt), kWidth * kHeight);
    writeI(registerProperty(image, "Width", vtInt), kWidth);
    writeI(registerProperty(image, "Height", vtInt), kHeight);
    writeI(registerProperty(image, "BytesPerPixel", vtInt), 1);
    const HOBJ info = createList(request, "Info", cfReadAccess, 4);
    r.frameNr = writeI(registerProperty(info, "FrameNr", vtInt), -1);
    r.pixels.assign(size_t(kWidth * kHeight), 0);
  }
}

// Pixel (x, y) of frame f is (f + x + y) & 0xFF.
void DriverObject::fill(Request& request, int frame) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) request.pixels[size_t(y * kWidth + x)] = uint8_t((frame + x + y) & 0xFF);
  }
  writePointer(request.data, request.pixels.data());
  writeI(request.frameNr, frame);
  writeI(request.result, 0);
  writeI(request.state, kReady);
}

int DriverObject::requestSingle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (size_t i = 0; i < m_requests.size(); ++i) {
    if (readI(m_requests[i].state) != kIdle) continue;
    fill(m_requests[i], m_frames++);
    m_results.push_back(int(i));
    m_resultReady.notify_all();
    return int(i);
  }
  return kNoFreeRequest;
}

int DriverObject::waitFor(int timeoutMs, int queue) {
  if (queue != 0) return kInvalidQueue;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_resultReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return !m_results.empty(); })) {
    return kWaitFailed;
  }
  const int nr = m_results.front();
  m_results.pop_front();
  return nr;
}

int DriverObject::unlock(int requestNr) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (requestNr < 0 || requestNr >= int(m_requests.size())) return kInvalidRequestNumber;
  const HOBJ state = m_requests[size_t(requestNr)].state;
  if (readI(state) != kReady) return kRequestCantBeUnlocked;
  writeI(state, kIdle);
  std::erase(m_results, requestNr);
  return 0;
}

int DriverObject::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_results.clear();
  for (Request& request : m_requests) writeI(request.state, kIdle);
  return 0;
}

int DriverObject::resultQueueCount(int queue) {
  if (queue != 0) return kInvalidQueue;
  std::lock_guard<std::mutex> lock(m_mutex);
  return int(m_results.size());
}

}  // namespace test_driver
