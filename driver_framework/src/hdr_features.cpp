// The "HDRControl" feature list: creation and the visibility of its entries.
#include "driver_framework/hdr_features.h"

#include <string>

#include "auto_control_helpers.h"
#include "support/access_layer.h"
#include "support/string_utils.h"

namespace zo {
namespace {

constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

HOBJ EntryOf(HOBJ anyInList, uint16_t index) { return autoctl::EntryInList(anyInList, index); }

void RegisterKneePoint(ComponentRef& kneePoints, int i) {
  ComponentRef point = kneePoints.createList("HDRKneePoint-" + std::to_string(i), 2, kRW);
  point.registerProperty("HDRExposure_ppm", vtInt, kRWF, 1, std::string(), hdrKneePointExposure).writeI(0);
  point.registerProperty("HDRControlVoltage_mV", vtInt, kRWF, 1, std::string(), hdrKneePointControlVoltage).writeI(0);
}

void RegisterModes(ComponentRef& hdr, int fixedModes, bool userMode) {
  ComponentRef mode = hdr.registerProperty("HDRMode", vtInt, kRWF, 1, std::string(), hdrMode);
  for (int i = 0; i < fixedModes; ++i) mode.addTranslationEntry(FormatString("Fixed%d", i), i);
  if (userMode) mode.addTranslationEntry("User", kHDRUserMode);
  mode.writeI(0);
}

void RegisterKneePointCount(ComponentRef& hdr, int kneePoints) {
  const int flags = kneePoints > 0 ? kRWF : (cfReadAccess | cfFixedSize);
  ComponentRef count = hdr.registerProperty("HDRKneePointCount", vtInt, flags, 1, std::string(), hdrKneePointCount);
  const int32_t initial = kneePoints > 0 ? 1 : 0;
  count.writeI(kneePoints, plMaxValue).writeI(initial, plMinValue).writeI(initial);
}

void SetInvisible(HOBJ component, bool hidden) { ComponentRef(component).setFlag(hidden, cfInvisible); }

}  // namespace

void CreateHDRFeatures(HOBJ cameraList, uint16_t index, int kneePoints, int fixedModes, bool userMode,
                       HOBJ& hdrList) {
  ComponentRef hdr = ComponentRef(cameraList).createList("HDRControl", 4, kRW, index);
  hdrList = hdr.handle();
  ComponentRef enable = hdr.registerProperty("HDREnable", vtInt, kRWF, 1, std::string(), hdrEnable);
  enable.setRepresentation(crBoolean).addTranslationEntry("Off", 0).addTranslationEntry("On", 1).writeI(0);
  RegisterModes(hdr, fixedModes, userMode);
  RegisterKneePointCount(hdr, kneePoints);
  if (kneePoints <= 0) return;
  // Empty slots first: the knee-point lists are appended.
  ComponentRef points = hdr.createList("HDRKneePoints", 0, kRW, hdrKneePoints);
  for (int i = 0; i < kneePoints; ++i) RegisterKneePoint(points, i);
}

void SetVisibilityRecursive(HOBJ list, int visibility) {
  ComponentRef ref(list);
  ref.setVisibility(visibility);
  const HOBJ first = ref.firstChild();
  if (!autoctl::IsLive(first)) return;
  ForEachComponent(first, [visibility](HOBJ h) { ComponentRef(h).setVisibility(visibility); });
}

void UpdateHDRVisibility(HOBJ changed) {
  const bool enabled = ComponentRef(EntryOf(changed, hdrEnable)).readI() == 1;
  const int32_t mode = ComponentRef(EntryOf(changed, hdrMode)).readI();
  const HOBJ countEntry = EntryOf(changed, hdrKneePointCount);
  const int32_t count = ComponentRef(countEntry).readI();
  const bool user = enabled && mode == kHDRUserMode;
  SetInvisible(EntryOf(changed, hdrMode), !enabled);
  SetInvisible(countEntry, !user);
  if (count <= 0) return;
  const HOBJ points = EntryOf(changed, hdrKneePoints);
  SetInvisible(points, !user);
  const int32_t maximum = ComponentRef(countEntry).readI(plMaxValue);
  const HOBJ pointList = ComponentRef(points).contentList();
  for (int32_t i = 0; i < maximum; ++i) {
    const HOBJ point = EntryOf(pointList, uint16_t(i));
    const bool hidden = !user || i + 1 > count;
    SetInvisible(point, hidden);
    const HOBJ values = ComponentRef(point).contentList();
    SetInvisible(EntryOf(values, hdrKneePointExposure), hidden);
    SetInvisible(EntryOf(values, hdrKneePointControlVoltage), hidden);
  }
}

}  // namespace zo
