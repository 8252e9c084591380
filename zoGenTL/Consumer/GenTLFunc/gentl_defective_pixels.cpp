// zo::CGenTLFunc: the defective-pixel list that the device keeps in its non-volatile memory.
#include <algorithm>
#include <limits>
#include <memory>

#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using namespace platform::genapi;

namespace {
constexpr int kInternalError = -2122;
constexpr int kOutOfMemory = -2147;
}  // namespace

// The device features of the list; each null when the device lacks it.
struct DefectivePixelFeatures {
  CIntegerPtr selector;
  CIntegerPtr offsetX;
  CIntegerPtr offsetY;
  CIntegerPtr count;
  CBooleanPtr enable;
  bool IsComplete() const { return selector && offsetX && offsetY && count; }
};

void CGenTLFunc::BindDefectivePixelFeatures() {
  ReleaseDefectivePixelFeatures();
  INodeMap* map = m_mandatoryFeatures.m_pNodeMap;
  if (!map) return;
  auto features = std::make_unique<DefectivePixelFeatures>();
  features->selector = map->GetNode("zoDefectivePixelSelector");
  features->offsetX = map->GetNode("zoDefectivePixelOffsetX");
  features->offsetY = map->GetNode("zoDefectivePixelOffsetY");
  features->count = map->GetNode("zoDefectivePixelCount");
  features->enable = map->GetNode("zoDefectivePixelEnable");
  m_pDefectivePixelFeatures = features.release();
}

void CGenTLFunc::ReleaseDefectivePixelFeatures() {
  delete m_pDefectivePixelFeatures;
  m_pDefectivePixelFeatures = nullptr;
}

bool CGenTLFunc::IsDefectivePixelReadSupported() {
  return m_pDefectivePixelFeatures && m_pDefectivePixelFeatures->IsComplete();
}

bool CGenTLFunc::IsDefectivePixelWriteSupported() {
  if (!m_pDefectivePixelFeatures || !m_pDefectivePixelFeatures->enable) return false;
  try {
    IBoolean* enable = m_pDefectivePixelFeatures->enable;
    return IsReadable(enable) && enable->GetValue();
  } catch (const GenericException& e) {
    LogGenApiException(e, "zo::CGenTLFunc::IsDefectivePixelWriteSupported", __LINE__, GetLog());
    return false;
  }
}

// A GenICam failure of one of the list operations: logged, the thread's last error, -2122.
static int DefectivePixelFailure(LogMsgWriter* log, const char* function, int line, const GenericException& e) {
  if (log) log->writeError("%s(%d): %s.\n", function, line, e.GetDescription());
  objmodelSetLastError(kInternalError, e.GetDescription());
  return kInternalError;
}

int CGenTLFunc::GetDefectivePixelMaxCount(int* count) {
  const char* function = "zo::CGenTLFunc::GetDefectivePixelMaxCount";
  if (!IsDefectivePixelReadSupported()) return kFeatureNotAvailable;
  try {
    const int64_t maximum = m_pDefectivePixelFeatures->count->GetMax();
    if (count) *count = static_cast<int>(std::min<int64_t>(maximum, std::numeric_limits<int32_t>::max()));
    return 0;
  } catch (const GenericException& e) {
    return DefectivePixelFailure(GetLog(), function, __LINE__, e);
  }
}

int CGenTLFunc::ReadDefectivePixelDataFromDevice(std::vector<int32_t>& x, std::vector<int32_t>& y) {
  const char* function = "zo::CGenTLFunc::ReadDefectivePixelDataFromDevice";
  if (!IsDefectivePixelReadSupported()) return kFeatureNotAvailable;
  DefectivePixelFeatures& f = *m_pDefectivePixelFeatures;
  try {
    if (f.count->GetValue() <= 0) return 0;
    const int64_t previous = f.selector->GetValue();
    const int64_t last = f.selector->GetMax();
    // The whole table: valid entries need not be the first count ones.
    for (int64_t i = 0; i <= last; ++i) {
      f.selector->SetValue(i);
      const int64_t column = f.offsetX->GetValue(false, true);
      const int64_t row = f.offsetY->GetValue(false, true);
      if (column < 0 || row < 0) continue;
      x.push_back(static_cast<int32_t>(column));
      y.push_back(static_cast<int32_t>(row));
    }
    f.selector->SetValue(previous);
    return 0;
  } catch (const GenericException& e) {
    return DefectivePixelFailure(GetLog(), function, __LINE__, e);
  }
}

int CGenTLFunc::WriteDataDefectivePixelToDevice(const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
  const char* function = "zo::CGenTLFunc::WriteDataDefectivePixelToDevice";
  if (!IsDefectivePixelReadSupported()) return kFeatureNotAvailable;
  // Columns without their rows would pair pixels that do not belong together.
  if (x.size() != y.size()) {
    const std::string text = FormatString("%zu columns and %zu rows passed; the lists must have the same length",
                                          x.size(), y.size());
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s. Nothing is written.\n", function, text.c_str());
    objmodelSetLastError(-2108, text.c_str());
    return -2108;
  }
  DefectivePixelFeatures& f = *m_pDefectivePixelFeatures;
  try {
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t maximum = f.count->GetMax();
    f.count->SetValue(maximum < n ? maximum : n);
    const int64_t c = f.count->GetValue(false, true);
    if (c == 0) return 0;
    const int64_t previous = f.selector->GetValue();
    for (int64_t i = 0; i < c && i < n; ++i) {
      f.selector->SetValue(i);
      f.offsetX->SetValue(int64_t(x[size_t(i)]));
      f.offsetY->SetValue(int64_t(y[size_t(i)]));
    }
    if (previous <= f.selector->GetMax()) f.selector->SetValue(previous);
    if (c < n) {
      if (GetLog())
        GetLog()->writeImportantInformation(
            "%s(%s, %d): The device supports storing %u values in non-volatile memory only while %u values have been "
            "passed to the upload function. Excessive values have been skipped!\n",
            function, __FILE__, __LINE__, unsigned(c), unsigned(n));
      return kOutOfMemory;
    }
    return 0;
  } catch (const GenericException& e) {
    return DefectivePixelFailure(GetLog(), function, __LINE__, e);
  }
}

}  // namespace zo
