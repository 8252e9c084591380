// zo::CTorvikFunc: the "Aoi" list and FrameRate_Hz of the camera list, and the request information
// (chunk switches, the video channel, the software auto control after a capture).
#include <algorithm>
#include <climits>

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void WriteLimits(ComponentRef p, int32_t value, int32_t minimum, int32_t maximum, int32_t step) {
  p.writeI(maximum, -1).writeI(minimum, -2).writeI(std::max(step, 1), -3).writeI(value);
}

}  // namespace

ComponentRef CTorvikFunc::RegisterAOIList(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterAOIList";
  const HOBJ driverAoi = FindChildByName(m_pCDriver->GetInternalList(), "Aoi");
  ComponentRef camera(list.handle());
  ComponentRef aoi = camera.cloneList(ComponentRef(driverAoi), "Aoi", cslAoi);
  const CameraFeatureTable& f = cameraFeatures;
  IInteger* width = m_mandatoryFeatures.m_pWidth.get();
  IInteger* height = m_mandatoryFeatures.m_pHeight.get();
  const int32_t widthMax = Saturate(f.WidthMax ? f.WidthMax->GetValue() : (width ? width->GetMax() : 0));
  const int32_t heightMax = Saturate(f.HeightMax ? f.HeightMax->GetValue() : (height ? height->GetMax() : 0));
  ComponentRef x(SlotOf(aoi.handle(), 0)), y(SlotOf(aoi.handle(), 1)), w(SlotOf(aoi.handle(), 2)),
      h(SlotOf(aoi.handle(), 3));
  WriteLimits(w, widthMax, Saturate(width ? width->GetMin() : 1), widthMax, Saturate(width ? width->GetInc() : 1));
  WriteLimits(h, heightMax, Saturate(height ? height->GetMin() : 1), heightMax, Saturate(height ? height->GetInc() : 1));
  auto offset = [&](ComponentRef p, IInteger* node, int32_t limit, const char* warning) {
    if (node) {
      const int32_t step = std::max(Saturate(node->GetInc()), 1);
      const int32_t lo = Saturate(node->GetMin());
      WriteLimits(p, lo, lo, std::max(lo, limit - step), step);
    } else {
      if (GetLog()) GetLog()->writeWarning(warning, function);
      p.setFlag(false, cfWriteAccess).writeI(0);
    }
  };
  offset(x, f.OffsetX, widthMax,
         "%s: WARNING: The x-offset feature currently is unsupported by this device. A firmware update will fix this.\n");
  offset(y, f.OffsetY, heightMax,
         "%s: WARNING: The y-offset feature currently is unsupported by this device. A firmware update will fix this.\n");
  const bool fixed = HasFixedImageGeometry();
  const std::pair<ComponentRef*, IInteger*> entries[] = {{&x, f.OffsetX}, {&y, f.OffsetY}, {&w, width}, {&h, height}};
  for (const auto& [p, node] : entries)
    if (fixed || !IsWritableNode(node)) p->setFlag(false, cfWriteAccess);
  return aoi;
}

ComponentRef CTorvikFunc::RegisterAcquisitionFrameRateProperty(const ComponentRef& list) {
  const char* function = "zo::CTorvikFunc::RegisterAcquisitionFrameRateProperty";
  IFloat* rate = cameraFeatures.AcquisitionFrameRate.get();
  if (!rate || !(rate->GetMax() > rate->GetMin())) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The FrameRate_Hz feature is currently unsupported by this device. A firmware "
                             "update will fix this.\n",
                             function);
    return ComponentRef(ComponentRef::kNoObject);
  }
  const double lo = rate->GetMin(), hi = rate->GetMax();
  const double current = std::clamp(rate->GetValue(), lo, hi);
  if (IsWritableNode(rate) && current != rate->GetValue()) rate->SetValue(current, true);
  const int flags = IsWritableNode(rate) && !IsFrameRateReadOnly() ? cfReadAccess | cfWriteAccess | cfFixedSize
                                                                     : cfReadAccess | cfFixedSize;
  ComponentRef camera(list.handle());
  ComponentRef p = camera.registerProperty("FrameRate_Hz", vtDouble, flags, 1, "%.3f", cslFrameRate);
  p.setRepresentation(crLogarithmic).writeF(hi, -1).writeF(lo, -2);
  if (rate->GetIncMode() == fixedIncrement) p.writeF(rate->GetInc(), -3);
  p.writeF(current);
  SetComponentDocFromNode(p, rate->GetNode());
  return p;
}

// -- request information ------------------------------------------------------------------------------

void CTorvikFunc::RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) {
  const char* function = "zo::CTorvikFunc::RegisterAdditionalRequestProperties";
  const ChunkFeatures& c = m_chunkFeatures;
  if (!c.m_pChunkModeActive || !c.m_pChunkSelector || !c.m_pChunkEnable) return;
  try {
    const HOBJ info = SlotOf(requestTemplate, 4);
    m_pRemoteDeviceAdapter->CreateChunkInfoFeatures(info, 10);
    const bool modeActive = IsReadableNode(c.m_pChunkModeActive) && c.m_pChunkModeActive->GetValue();
    StringList_t entries;
    c.m_pChunkSelector->GetSymbolics(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string name = entries[i].c_str();
      try {
        c.m_pChunkSelector->FromString(name.c_str(), true);
        auto record = std::make_unique<ChunkRecord>();
        record->selectorValue = c.m_pChunkSelector->GetIntValue();
        record->node = m_pRemoteDeviceAdapter->nodeMap()._GetNode(("Chunk" + name).c_str());
        if (name == "PixelFormat") pixelFormatChunkSelector = record->selectorValue;
        if (name == "Image") imageChunkSelector = record->selectorValue;
        RequestInfoDescriptor entry;
        entry.name = name;
        entry.flags = IsWritableNode(c.m_pChunkEnable) ? 7 : 5;
        entry.defaultValue = modeActive && IsReadableNode(c.m_pChunkEnable) && c.m_pChunkEnable->GetValue() ? 1 : 0;
        entry.userData = record.get();
        chunkRecords.push_back(std::move(record));
        if (name == "Timestamp") {
          UpdateChunkRequestInfoEntry(info, map, entry, 1);
        } else if (name == "VideoChannel") {
          UpdateChunkRequestInfoEntry(info, map, entry, 7);
        } else {
          const uint16_t key = uint16_t(11 + i);
          entry.id = key;
          map.emplace(key, entry);
        }
      } catch (const GenericException& e) {
        LogGenApiException(GetLog(), function, __LINE__, e);
      }
    }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", function, e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
}

void CTorvikFunc::UpdateChunkRequestInfoEntry(HOBJ requestInfo, RequestInfoDescriptorMap& map,
                                              const RequestInfoDescriptor& entry, int number) {
  auto it = map.find(uint16_t(number));
  if (it == map.end()) return;
  it->second.userData = entry.userData;
  it->second.flags = entry.flags;
  it->second.defaultValue = entry.defaultValue;
  const HOBJ h = SlotOf(requestInfo, unsigned(number));
  if (h != ComponentRef::kNoObject) ComponentRef(h).setUserData(entry.userData);
}

void CTorvikFunc::CollectRequestChunkEnables(CProcHead* request) {
  const ChunkFeatures& c = m_chunkFeatures;
  if (!c.m_pChunkModeActive || !c.m_pChunkSelector || !c.m_pChunkEnable) return;
  TorvikSensorSettings& record = RecordOf(request);
  record.chunkModeActive = 0;
  const HOBJ switches = SlotOf(request->GetList(), 5);
  if (switches == ComponentRef::kNoObject) return;
  const unsigned count = ComponentRef(switches).listSize();
  for (unsigned i = 0; i < count; ++i) {
    const HOBJ h = SlotOf(switches, i);
    if (h == ComponentRef::kNoObject) continue;
    UParam out{};
    if (zoCompGetParam(h, cpUserData, nullptr, 0, &out, 1, 0) != 0 || !out.value.pVal) continue;
    const auto* chunk = static_cast<const ChunkRecord*>(out.value.pVal);
    // Only our own records: the object model hands back what we stored.
    if (std::none_of(chunkRecords.begin(), chunkRecords.end(), [&](const auto& r) { return r.get() == chunk; })) continue;
    if (ComponentRef(h).readI() != 1) continue;
    if (chunk->selectorValue >= 0 && chunk->selectorValue < int64_t(TorvikSensorSettings::kChunkCount)) {
      record.chunkEnable[size_t(chunk->selectorValue)] = 1;
      record.chunkModeActive = 1;
    }
  }
  if (!record.chunkModeActive) return;
  for (int64_t s : {pixelFormatChunkSelector, imageChunkSelector})
    if (s >= 0 && s < int64_t(TorvikSensorSettings::kChunkCount)) record.chunkEnable[size_t(s)] = 1;
}

void CTorvikFunc::OnChunkDataDecoded(CProcHead* request) {
  IInteger* channel = m_chunkFeatures.m_pChunkVideoChannel.get();
  if (IsReadableNode(channel)) request->SetVideoChannel(int32_t(channel->GetValue()));
}

void CTorvikFunc::OnRequestCaptured(CProcHead* request) {
  RunAutoControl(request, unsigned(std::max<size_t>(m_pCDriver->GetRequestCount(), 1)));
}

}  // namespace zo
