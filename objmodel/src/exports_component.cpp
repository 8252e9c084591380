// Exports of components: attributes, callback method, default, callback objects and features.
#include "callback.h"
#include "component_params.h"
#include "export_frame.h"
#include "method.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

using namespace zo;

namespace {

int featureReader(HOBJ hObj, int startIndex, HOBJ* buffer, unsigned int* pCount, bool selected) {
  return runExport([&] {
    if (!pCount) {
      throw EInvalidInputParameter("Invalid input parameters: 'pFeatureCount' is invalid");
    }
    CPropList& L = decodeListHandle(hObj);
    CComponent& c = decodeComponentHandle(L, hObj, false);
    const std::vector<uint16_t>& array = selected ? c.shared().selectedFeatures() : c.shared().selectingFeatures();
    const auto n = static_cast<unsigned int>(array.size());
    if (!buffer) {
      *pCount = n;
      return 0;
    }
    if (startIndex < 0) {
      throw EInvalidInputParameter(printfText(
          "Invalid input parameters: 'index' must not be smaller than 0(is: %d)", startIndex));
    }
    if (n > 0 && static_cast<unsigned int>(startIndex) >= n) {
      throw EInvalidInputParameter(printfText("Invalid input parameters: 'index' must not be greater of equal then "
                                              "the number of selected features(is: %d, max: %u)",
                                              startIndex, n - 1));
    }
    const unsigned int available = n == 0 ? 0 : n - static_cast<unsigned int>(startIndex);
    const unsigned int k = std::min(*pCount, available);
    for (unsigned int j = 0; j < k; ++j) {
      buffer[j] = L.handleOf(array[static_cast<size_t>(startIndex) + j]);
    }
    *pCount = n;
    return 0;
  });
}

int addFeature(HOBJ hObj, HOBJ hFeature, int fullAccess, bool selected) {
  return runExport([&] {
    CComponent& c = componentOf(hObj, false);
    CComponent& feature = componentOf(hFeature, false);
    if (selected) {
      c.selectFeature(feature, rightsFor(fullAccess));
    } else {
      feature.selectFeature(c, rightsFor(fullAccess));
    }
    return 0;
  });
}

}  // namespace

extern "C" {

int zoCompGetParam(HOBJ hObj, int paramId, const UParam* pIn, int inCount, UParam* pOut, int outCount, int) {
  if (paramId == cpValCount) {
    return runListReadExport(hObj, [&] { return getComponentParam(hObj, paramId, pIn, inCount, pOut, outCount); });
  }
  if (isPlainReadParam(paramId)) {
    return runReadExport([&] { return getComponentParam(hObj, paramId, pIn, inCount, pOut, outCount); });
  }
  return runExport([&] { return getComponentParam(hObj, paramId, pIn, inCount, pOut, outCount); });
}

int zoCompSetParam(HOBJ hObj, int paramId, const UParam* pIn, int inCount, int fullAccess) {
  return runExport([&] { return setComponentParam(hObj, paramId, pIn, inCount, fullAccess); });
}

int zoCompRegisterCallback(HOBJ hObj, HOBJ hMethod, int type, int) {
  return runExport([&] {
    CMethod& method = expectMethod(decodeListHandle(hMethod), hMethod, false);
    componentOf(hObj, false).registerCallback(&method, type);
    return 0;
  });
}

int zoCompRestoreDefault(HOBJ hObj, int fullAccess) {
  return runExport([&] {
    decodeListHandle(hObj).restoreDefault(static_cast<uint16_t>(hObj & 0xFFFF), rightsFor(fullAccess));
    return 0;
  });
}

int zoCompCreateCallback(int type, TPropertyAccessCallback function, const UParam* pParams, unsigned int paramCount,
                         HCALLBACK* phCallback, int) {
  return runExport([&] {
    if (type < 1 || type > 3) {
      throw EInvalidInputParameter(printfText("Unsupported callback type(%d)", type));
    }
    if (!phCallback || !function || (paramCount > 0 && !pParams) || paramCount > 0xFFFF) {
      throw EInvalidInputParameter();
    }
    auto* callback = new CCallbackPropertyAccess(type, function, pParams, paramCount);
    uint16_t slot;
    try {
      slot = addCallback(callback);
    } catch (...) {
      callback->release();
      throw;
    }
    *phCallback = static_cast<HCALLBACK>((static_cast<uint32_t>(type) << 16) | slot);
    return 0;
  });
}

int zoCompCreateFeatureChangedCallback(TComponentChangedCallback function, const UParam* pParams,
                                       unsigned int paramCount, HCALLBACK* phCallback, int) {
  return runExport([&] {
    if (!phCallback || !function || (paramCount > 0 && !pParams) || paramCount > 0xFFFF) {
      throw EInvalidInputParameter();
    }
    auto* callback = new CCallbackComponentChanged(function, pParams, paramCount);
    uint16_t slot;
    try {
      slot = addCallback(callback);
    } catch (...) {
      callback->release();
      throw;
    }
    *phCallback = static_cast<HCALLBACK>(slot);
    return 0;
  });
}

int zoCompDeleteCallback(HCALLBACK hCallback, int) {
  return runExport([&] {
    releaseCallbackEntry(&lookupCallback(hCallback));
    return 0;
  });
}

int zoCompAttachCallback(HOBJ hObj, HCALLBACK hCallback, int) {
  return runExport([&] {
    CCallback& callback = lookupCallback(hCallback);
    CComponent& c = componentOf(hObj, false);
    if ((callback.type() == ctReadAccess || callback.type() == ctValidation) && !c.isProperty()) {
      throw ENotAProperty(printfText("%s(0x%08x), ", c.name().c_str(), static_cast<unsigned>(hObj)));
    }
    c.configureCallback(callback.type(), &callback);
    return 0;
  });
}

int zoCompDetachCallback(HOBJ hObj, HCALLBACK hCallback, int) {
  return runExport([&] {
    CCallback& callback = lookupCallback(hCallback);
    const int type = callback.type();
    CComponent& c = componentOf(hObj, false);
    if ((type == ctReadAccess || type == ctValidation) && !c.isProperty()) {
      throw ENotAProperty(printfText("%s(0x%08x), ", c.name().c_str(), static_cast<unsigned>(hObj)));
    }
    c.configureCallback(type, nullptr);
    return 0;
  });
}

int zoCompAddSelectedFeature(HOBJ hObj, HOBJ hFeature, int fullAccess) {
  return addFeature(hObj, hFeature, fullAccess, true);
}

int zoCompAddSelectingFeature(HOBJ hObj, HOBJ hFeature, int fullAccess) {
  return addFeature(hObj, hFeature, fullAccess, false);
}

int zoCompGetSelectedFeatures(HOBJ hObj, int startIndex, HOBJ* pBuffer, unsigned int* pCount, int) {
  return featureReader(hObj, startIndex, pBuffer, pCount, true);
}

int zoCompGetSelectingFeatures(HOBJ hObj, int startIndex, HOBJ* pBuffer, unsigned int* pCount, int) {
  return featureReader(hObj, startIndex, pBuffer, pCount, false);
}

}  // extern "C"
