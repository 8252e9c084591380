// zo::CDriver: buffer memory initialisation for debugging: settings copy, pattern file and the fill.
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver_framework/driver.h"
#include "driver_framework/image_layout.h"
#include "driver_helpers.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

enum MemoryInitEntry { mieEnable, mieMode, mieValue, miePattern, mieFileName, mieLoad };

constexpr int kModeRamp = 1;
constexpr int kModePattern = 2;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

void FillRamp(uint8_t* p, size_t n, uint32_t value) {
  if (value > 255) {
    auto* words = reinterpret_cast<uint16_t*>(p);
    for (size_t i = 0; i < n / 2; ++i) words[i] = uint16_t(i % (value + 1));
  } else {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i % (value + 1));
  }
}

void FillValue(uint8_t* p, size_t n, uint32_t value) {
  if (value > 255) {
    auto* words = reinterpret_cast<uint16_t*>(p);
    for (size_t i = 0; i < n / 2; ++i) words[i] = uint16_t(value);
  } else {
    std::memset(p, int(value), n);
  }
}

void FillPattern(uint8_t* p, size_t n, const std::vector<uint8_t>& pattern) {
  if (pattern.empty()) return;
  for (size_t done = 0; done < n;) {
    const size_t chunk = std::min(pattern.size(), n - done);
    std::memcpy(p + done, pattern.data(), chunk);
    done += chunk;
  }
}

}  // namespace

int CDriver::MemoryInitFeatureChanged(HOBJ changed) {
  try {
    const HOBJ list = changed;
    const bool on = ComponentRef(detail::SiblingAt(list, mieEnable)).readI() != 0;
    const int32_t mode = ComponentRef(detail::SiblingAt(list, mieMode)).readI();
    const int32_t value = ComponentRef(detail::SiblingAt(list, mieValue)).readI();
    const HOBJ patternProp = detail::SiblingAt(list, miePattern);
    UParam index{};
    index.type = ptInt;
    UParam out{};
    const int code = zoCompGetParam(patternProp, cpBinaryBufferSize, &index, 1, &out, 1, 0);
    if (code != 0) ComponentRef(patternProp).raiseException(code);
    std::vector<uint8_t> pattern(out.value.uintVal, 0);
    if (!pattern.empty()) {
      unsigned int got = unsigned(pattern.size());
      const int read = zoPropGetValAsBinaryDataEx(patternProp, reinterpret_cast<char*>(pattern.data()), &got, 0, 0);
      if (read != 0) ComponentRef(patternProp).raiseException(read);
    }
    {
      CCriticalSectionLocker guard(m_memoryInitLock);
      m_memoryInitMode = mode;
      m_memoryInitValue = value;
      m_memoryInitPattern = std::move(pattern);
    }
    m_memoryInitEnabled.store(on);
    ComponentRef(detail::SiblingAt(list, mieMode)).setFlag(!on, cfInvisible);
    ComponentRef(detail::SiblingAt(list, mieValue)).setFlag(!on || mode == kModePattern, cfInvisible);
    for (int entry : {miePattern, mieFileName, mieLoad}) {
      ComponentRef(detail::SiblingAt(list, unsigned(entry))).setFlag(!on || mode != kModePattern, cfInvisible);
    }
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::MemoryInitFeatureChanged", __LINE__, e.code(),
                       FormatString("Failed to load memory init pattern. Message: %s(%d)", e.message().c_str(),
                                    e.code()));
  }
}

int CDriver::MemoryInitPatternLoad(HOBJ method) {
  static const char* const kName = "zo::CDriver::MemoryInitPatternLoad";
  try {
    const HOBJ list = method;
    const std::string fileName = ComponentRef(detail::SiblingAt(list, mieFileName)).readStringValue();
    std::unique_ptr<FILE, FileCloser> file(fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "rb"));
    if (!file) {
      return ReportError(kName, __LINE__, DMR_FILE_ACCESS_ERROR,
                         FormatString("Failed to load memory init pattern(file name: '%s'%s)", fileName.c_str(),
                                      fileName.empty() ? "(empty)" : ""));
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long length = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    std::vector<char> bytes(length > 0 ? size_t(length) : 0);
    if (length <= 0 || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      return ReportError(kName, __LINE__, DMR_FILE_ACCESS_ERROR,
                         FormatString("Failed to load memory init pattern(file name: '%s', fread failed)",
                                      fileName.c_str()));
    }
    ComponentRef(detail::SiblingAt(list, miePattern)).writeWithParams(bytes.data(), bytes.size());
    return 0;
  } catch (const Ezo& e) {
    return ReportError(kName, __LINE__, e.code(),
                       FormatString("Failed to load memory init pattern. Message: %s(%d)", e.message().c_str(),
                                    e.code()));
  }
}

void CDriver::InitialiseBufferMemory(CImageLayout& layout) {
  CBuffer* buffer = layout.GetBuffer();
  if (!buffer || !buffer->GetMemory()) return;
  auto* p = static_cast<uint8_t*>(buffer->GetBufferPointer());
  const size_t n = layout.GetDataSize();
  if (!p || n == 0) return;
  CCriticalSectionLocker guard(m_memoryInitLock);
  const uint32_t value = uint32_t(m_memoryInitValue) & 0xFFFFu;
  switch (m_memoryInitMode) {
    case kModeRamp: FillRamp(p, n, value); break;
    case kModePattern: FillPattern(p, n, m_memoryInitPattern); break;
    default: FillValue(p, n, value); break;
  }
}

}  // namespace zo
