// Elements of the processing chain: function-object base and chain tail.
#include "driver_framework/func_obj.h"

#include <algorithm>
#include <cstring>

#include "driver_framework/driver_services.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

CFuncObj::CFuncObjData::~CFuncObjData() = default;

CFuncObj::CFuncObj(DriverServices* driver, const std::string& name) : m_pDriver(driver), m_name(name) {}

CFuncObj::~CFuncObj() = default;

int CFuncObj::Prepare(CProcHead* request) { return m_pPrev ? m_pPrev->Prepare(request) : 0; }

int CFuncObj::ExecuteTrial(CProcHead* request) { return Execute(request); }

int CFuncObj::UpdateBufferLayout(CProcHead* request) { return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0; }

// CreateData and the data objects' destructors may reach the object model (whose lock a caller of GetData
// may hold), so they run outside m_dataLock; only the vector changes under it.
void CFuncObj::ResizeDataObjects(size_t count) {
  std::vector<std::unique_ptr<CFuncObjData>> removed;  // from the back, deleted in that order
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    while (m_data.size() > count) {
      removed.push_back(std::move(m_data.back()));
      m_data.pop_back();
    }
  }
  for (auto& data : removed) data.reset();
  GrowDataObjects(count);
}

// Never shrinks: GetData grows the vector while another thread may have grown it further.
void CFuncObj::GrowDataObjects(size_t count) {
  for (;;) {
    size_t current = 0;
    {
      std::lock_guard<std::mutex> guard(m_dataLock);
      current = m_data.size();
    }
    if (current >= count) return;
    std::vector<std::unique_ptr<CFuncObjData>> made;  // the ones not needed after all die outside the lock
    made.reserve(count - current);
    for (size_t i = current; i < count; ++i) made.emplace_back(CreateData());
    std::lock_guard<std::mutex> guard(m_dataLock);
    for (auto& data : made) {
      if (m_data.size() >= count) break;
      m_data.push_back(std::move(data));
    }
    if (m_data.size() >= count) return;
  }
}

size_t CFuncObj::GetDataObjectCount() const {
  std::lock_guard<std::mutex> guard(m_dataLock);
  return m_data.size();
}

CFuncObj::CFuncObjData* CFuncObj::GetData(int requestNumber) {
  if (requestNumber < -1) {
    throw EInternalError(FormatString("%s: invalid request number %d for '%s'", "zo::CFuncObj::GetData",
                                      requestNumber, m_name.c_str()));
  }
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (requestNumber == -1) {
      if (m_pDefaultData) return m_pDefaultData.get();
    } else if (size_t(requestNumber) < m_data.size()) {
      return m_data[size_t(requestNumber)].get();
    }
  }
  if (requestNumber == -1) {
    std::unique_ptr<CFuncObjData> made(CreateData());
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (!m_pDefaultData) m_pDefaultData = std::move(made);
    return m_pDefaultData.get();
  }
  GrowDataObjects(size_t(requestNumber) + 1);
  std::lock_guard<std::mutex> guard(m_dataLock);
  // A shrink on another thread between the two steps leaves nothing for this number.
  if (size_t(requestNumber) >= m_data.size()) {
    throw EInternalError(FormatString("%s: request number %d of '%s' went away", "zo::CFuncObj::GetData",
                                      requestNumber, m_name.c_str()));
  }
  return m_data[size_t(requestNumber)].get();
}

int CFuncObj::ToBufferFormat(int destinationFormat) {
  static constexpr int kTable[] = {ibpfAuto,           ibpfRaw,          ibpfMono8,           ibpfRGBx888Packed,
                                   ibpfYUV422Packed,   ibpfRGBx888Planar, ibpfMono10,         ibpfMono12,
                                   ibpfMono14,         ibpfMono16,       ibpfRGB888Packed,    -2,
                                   -2,                 ibpfYUV422Planar, ibpfRGB101010Packed, ibpfRGB121212Packed,
                                   ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfYUV422_UYVYPacked,
                                   ibpfMono12Packed_V2};
  if (destinationFormat >= 20 && destinationFormat <= 30) return destinationFormat;
  if (destinationFormat < 0 || destinationFormat >= int(std::size(kTable)) || kTable[destinationFormat] == -2) {
    throw EInternalError(FormatString("Invalid input format detected in function %s(%d).\n",
                                      "zo::CFuncObj::ToBufferFormat", destinationFormat));
  }
  return kTable[destinationFormat];
}

void CFuncObj::SetSupportedInputFormats(CFuncObjData& data, const std::set<int32_t>& supported,
                                        std::vector<int32_t>& previous) {
  previous = std::move(data.m_inputFormats);
  data.m_inputFormats.clear();
  for (int32_t format : previous) {
    if (supported.count(format) != 0) data.m_inputFormats.push_back(format);
  }
}

bool CFuncObj::IsSupportedInputFormat(const CFuncObjData& data, int32_t format) {
  return std::find(data.m_inputFormats.begin(), data.m_inputFormats.end(), format) != data.m_inputFormats.end();
}

// ---------------------------------------------------------------------------------------------
// CBufferFunc

namespace {

// Copies the image of source into target; raises when either side has no memory for it.
void CopyImage(const CImageLayout2D& source, CImageLayout2D& target) {
  const size_t size = target.GetDataSize();
  if (size == 0) return;
  void* to = target.GetBuffer() ? target.GetBuffer()->GetBufferPointer() : nullptr;
  const void* from = source.GetBuffer() ? source.GetBuffer()->GetBufferPointer() : nullptr;
  if (!to) throw ENoBufferAvailable();
  if (!from || source.GetDataSize() < size) {
    throw EInternalMemBlock(FormatString("The captured image holds %zu bytes while %zu are needed",
                                         from ? source.GetDataSize() : size_t(0), size));
  }
  std::memcpy(to, from, size);
}

}  // namespace

CBufferFunc::CBufferFunc(DriverServices* driver, const std::string& name) : CFuncObj(driver, name) {}

bool CBufferFunc::PublishImage(CProcHead& request) {
  CImageLayout2D* const source = request.GetImageLayout();
  if (!source) return true;
  CImageLayout2D* target = nullptr;
  try {
    const uint8_t deletionMode = m_pDriver->GetImageProcessingOptimization() == 1 ? 1 : 0;
    const CBuffer* buffer = source->GetBuffer();
    if (buffer && buffer->IsFromVariableSizePool()) {
      target = &request.GetCaptureLayout();
      m_pDriver->InstallBuffer(request, target, source->GetPixelFormat(), source->GetWidth(), source->GetHeight(),
                               deletionMode, 0, 0, 0);
    } else if (request.HasUserBuffer() && !request.IsUserBufferUsed() && source != &request.GetUserLayout()) {
      target = &request.GetUserLayout();
      m_pDriver->InstallBuffer(target, source->GetPixelFormat(), source->GetWidth(), source->GetHeight(),
                               deletionMode, 0, 0, 0, true);
      request.SetUserBufferUsed(true);
    } else {
      request.SetImageLayout(source);
      return true;
    }
    if (target != source) {
      CopyImage(*source, *target);
      target->SetAttributes(source->GetAttributes());
      source->ReleaseBuffer();
    }
    request.SetImageLayout(target);
    return true;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = m_pDriver->GetLogWriter()) {
      log->writeError(
          "%s of %s: ERROR! An exception was raised during filter execution(%s/%d). Image content may no longer be "
          "consistent.\n",
          "zo::CBufferFunc::Execute", m_name.c_str(), e.message().c_str(), e.code());
    }
    // The captured image is still intact: keep describing it rather than a half-filled target.
    if (target && target != source) target->ReleaseBuffer();
    request.SetImageLayout(source);
    return false;
  }
}

int CBufferFunc::Execute(CProcHead* request) {
  const bool published = PublishImage(*request);
  request->m_captureTime = request->GetStopWatch(0).elapsed();
  request->SetImageProcessingResult(m_chainId, published ? iprApplied : iprFailed);
  m_pDriver->QueueRequestReturn(request->GetLastResult(), request, true);
  return 0;
}

}  // namespace zo
