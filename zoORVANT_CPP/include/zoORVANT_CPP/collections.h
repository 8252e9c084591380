// Collections: property accessors bound by name to one list of an open device's driver (device
// information, system settings, request controls and the values of one setting).
#pragma once

#include <string>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

namespace detail {
// The device a collection is built on; a null pointer raises EInvalidInputParameter.
inline Device& requireDevice(Device* pDev, const char* functionName, int line) {
  // The caller passes its own function name and line, so the exception points to the constructor
  // that got the null pointer and not to this helper.
  if (!pDev)
    throw EInvalidInputParameter("Invalid value for 'pDev'(NULL)",
                                 ExceptionFactory::origin(functionName, line));
  // Ownership does not change; the reference is as good as the caller's pointer.
  return *pDev;
}
}  // namespace detail

// Base of the collections: the handle of the list the collection stands for. A plain value;
// copying copies handles and destroying frees nothing in the device manager.
class ComponentCollection {
 public:
  // Opens the device when it is not open yet.
  explicit ComponentCollection(Device* pDev) {
    // Base constructors run first, so by the time a derived constructor builds its locator the
    // pointer has been checked and the device opened. The derived classes rely on this and do not
    // repeat the check.
    detail::requireDevice(pDev, "zoORVANT::duzudav::ComponentCollection::ComponentCollection", __LINE__)
        .open();
  }
  // Virtual, so a collection may be deleted through a pointer to this base. Declaring it also
  // suppresses the implicit move operations, so moving this base copies the handle.
  virtual ~ComponentCollection() = default;

  // Gives INVALID_ID until a derived constructor has set the root.
  HOBJ hObj() const { return m_hRoot; }

 protected:
  // For collections rooted at a list handle instead of a device.
  ComponentCollection() = default;

  // Neither constructor of this class assigns it. A derived class sets it in its own constructor,
  // and classes further down use it as the starting point for their locators.
  HOBJ m_hRoot = INVALID_ID;
};

// The driver's "Info" list.
class Info : public ComponentCollection {
 public:
  // Follows the pattern of the device-based collections: the base opens the device, a locator
  // finds the list by its type constant, the root is taken from the locator, and the members are
  // bound by name.
  explicit Info(Device* pDev) : ComponentCollection(pDev) {
    DeviceComponentLocator locator(pDev, dmltInfo);
    // The locator is local and ends with the constructor. The root handle is kept so that hObj()
    // still identifies the list afterwards.
    m_hRoot = locator.searchbase();
    locator.bindComponent(deviceDriverVersion, "DeviceDriverVersion");
    locator.bindComponent(driverDate, "DriverDate");
    locator.bindComponent(driverVersion, "DriverVersion");
    locator.bindComponent(state, "State");
    locator.bindComponent(loadedSettings, "LoadedSettings");
    locator.bindComponent(logFile, "LogFile");
    locator.bindComponent(systemPhysicalProcessorCount, "SystemPhysicalProcessorCount");
    locator.bindComponent(systemLogicalProcessorCount, "SystemLogicalProcessorCount");
    locator.bindComponent(captureBufferAlignment, "CaptureBufferAlignment");
    locator.bindComponent(recommendedListsForUIs, "RecommendedListsForUIs");
  }

  PropertyS deviceDriverVersion;
  PropertyS driverDate;
  PropertyS driverVersion;
  // Typed by an enumeration, so callers compare with TDeviceState values instead of bare integers.
  EnumPropertyI<TDeviceState> state;
  PropertyS loadedSettings;
  PropertyS logFile;
  PropertyI systemPhysicalProcessorCount;
  PropertyI systemLogicalProcessorCount;
  PropertyI captureBufferAlignment;
  PropertyS recommendedListsForUIs;
};

// The driver's "System" list.
class SystemSettings : public ComponentCollection {
 public:
  // Same construction as Info, with the "System" list as the search base. The settings here belong
  // to the driver as a whole, so there is no setting name to pass.
  explicit SystemSettings(Device* pDev) : ComponentCollection(pDev) {
    DeviceComponentLocator locator(pDev, dmltSystem);
    m_hRoot = locator.searchbase();
    locator.bindComponent(requestCount, "RequestCount");
    locator.bindComponent(acquisitionMode, "AcquisitionMode");
    locator.bindComponent(acquisitionIdleTimeMax_ms, "AcquisitionIdleTimeMax_ms");
    locator.bindComponent(imageProcessingMode, "ImageProcessingMode");
    locator.bindComponent(imageProcessingMaximumThreadCount, "ImageProcessingMaximumThreadCount");
    locator.bindComponent(imageProcessingOptimization, "ImageProcessingOptimization");
    locator.bindComponent(featurePollingEnable, "FeaturePollingEnable");
    locator.bindComponent(featurePollingInterval_ms, "FeaturePollingInterval_ms");
    locator.bindComponent(methodPollingInterval_ms, "MethodPollingInterval_ms");
    locator.bindComponent(methodPollingMaxRetryCount, "MethodPollingMaxRetryCount");
  }

  PropertyI requestCount;
  EnumPropertyI<TAcquisitionMode> acquisitionMode;
  PropertyI acquisitionIdleTimeMax_ms;
  EnumPropertyI<TImageProcessingMode> imageProcessingMode;
  PropertyI imageProcessingMaximumThreadCount;
  EnumPropertyI<TImageProcessingOptimization> imageProcessingOptimization;
  // Switches are bound as enumeration properties of TBoolean, not as bool, here and in the other
  // collections.
  EnumPropertyI<TBoolean> featurePollingEnable;
  PropertyI featurePollingInterval_ms;
  PropertyI methodPollingInterval_ms;
  PropertyI methodPollingMaxRetryCount;
};

// One request control of "ImagingSubsystem/ImageRequestCtrl", by name ("Base").
class ImageRequestControl : public ComponentCollection {
 public:
  // Request controls are told apart by name, so two objects with different names reach different
  // lists of the same device. The default is the control called "Base".
  ImageRequestControl(Device* pDev, const std::string& name = "Base") : ComponentCollection(pDev) {
    DeviceComponentLocator locator(pDev, dmltImageRequestCtrl, name);
    // The search base is the named control itself, not the list that contains the controls.
    m_hRoot = locator.searchbase();
    locator.bindComponent(mode, "Mode");
    locator.bindComponent(imageCount, "ImageCount");
    locator.bindComponent(setting, "Setting");
    locator.bindComponent(requestQueue, "RequestQueue");
    locator.bindComponent(resultQueue, "ResultQueue");
    locator.bindComponent(requestToUse, "RequestToUse");
  }

  EnumPropertyI<TImageRequestControlMode> mode;
  PropertyI imageCount;
  // A PropertyI without an enumeration type, since the class itself knows no fixed set of settings
  // to type it with.
  PropertyI setting;
  PropertyI requestQueue;
  PropertyI resultQueue;
  PropertyI requestToUse;
};

// The parts of a setting every device has; the root is the setting's "Camera" list.
class BasicDeviceSettings : public ComponentCollection {
 public:
  // The constructor works on two levels: "BasedOn" is looked up in the setting's own list, the
  // timeout one level down in "Camera".
  BasicDeviceSettings(Device* pDev, const std::string& settingName = "Base") : ComponentCollection(pDev) {
    DeviceComponentLocator locator(pDev, dmltSetting, settingName);
    // Bound before the locator moves to "Camera", because the property belongs to the setting and
    // would not be searched for there afterwards.
    locator.bindComponent(basedOn, "BasedOn");
    // One call does two things: it moves the locator to "Camera" for the next lookup and returns
    // the handle that becomes the root. The derived settings classes depend on the root being this
    // list.
    m_hRoot = locator.bindSearchBase(locator.searchbase(), "Camera");
    locator.bindComponent(imageRequestTimeout_ms, "ImageRequestTimeout_ms");
  }

  PropertyS basedOn;
  PropertyI imageRequestTimeout_ms;
};

// BasicDeviceSettings with the camera's area of interest; device-specific interface layout only.
class BasicDeviceSettingsWithAOI : public BasicDeviceSettings {
 public:
  BasicDeviceSettingsWithAOI(Device* pDev, const std::string& settingName = "Base")
      : BasicDeviceSettings(pDev, settingName) {
    // pDev needs no null check, since ComponentCollection has already raised an exception for
    // that. The layout is checked after the base has bound its members but before the AOI is
    // looked up.
    pDev->validateInterfaceLayout(dilDeviceSpecific);
    // The base constructor's locator is gone, so a new one is started at the "Camera" list.
    ComponentLocator locator(m_hRoot);
    // The AOI is optional here, unlike "ActiveVideoAoi" in a camera description. Without it the
    // four members stay unbound and the rest of the settings object remains usable.
    if (locator.findComponent("Aoi") == INVALID_ID) return;
    // The returned handle is ignored on purpose: m_hRoot has to stay at "Camera", where
    // CameraSettingsBase and CameraSettingsFrameGrabber look up their own properties.
    locator.bindSearchBase(m_hRoot, "Aoi");
    locator.bindComponent(aoiHeight, "H");
    locator.bindComponent(aoiStartX, "X");
    locator.bindComponent(aoiStartY, "Y");
    locator.bindComponent(aoiWidth, "W");
  }

  PropertyI aoiHeight;
  PropertyI aoiStartX;
  PropertyI aoiStartY;
  PropertyI aoiWidth;
};

// The setting's "ImageDestination" list: the format and size of the delivered image.
class ImageDestination : public ComponentCollection {
 public:
  // Visits three places with one locator: the setting, its "ImageDestination" list and, where
  // present, "ScalerAoi" below it. The order of the steps decides where each name is searched.
  ImageDestination(Device* pDev, const std::string& settingName = "Base") : ComponentCollection(pDev) {
    DeviceComponentLocator locator(pDev, dmltSetting, settingName);
    // From here on the locator is at "ImageDestination", which is also kept as the root so that
    // the steps below can return to it.
    m_hRoot = locator.bindSearchBase(locator.searchbase(), "ImageDestination");
    locator.bindComponent(pixelFormat, "PixelFormat");
    locator.bindComponent(scalerMode, "ScalerMode");
    locator.bindComponent(scalerInterpolationMode, "ScalerInterpolationMode");
    locator.bindComponent(scalerAoiEnable, "ScalerAoiEnable");
    // Tested first so that a device without a scaler AOI skips the block. Its four members then
    // stay unbound, while the image size is still bound below.
    if (locator.findComponent("ScalerAoi") != INVALID_ID) {
      // The path is given relative to m_hRoot, and the returned handle is dropped to keep the root
      // at "ImageDestination".
      locator.bindSearchBase(m_hRoot, "ScalerAoi");
      locator.bindComponent(scalerAoiHeight, "H");
      locator.bindComponent(scalerAoiStartX, "X");
      locator.bindComponent(scalerAoiStartY, "Y");
      locator.bindComponent(scalerAoiWidth, "W");
    }
    // Brings the locator back from "ScalerAoi". Without this step "ImageWidth" and "ImageHeight"
    // would be looked up among the AOI's properties. If the block above was skipped, the locator
    // is already here and the call changes nothing.
    locator.bindSearchBase(m_hRoot);
    locator.bindComponent(imageWidth, "ImageWidth");
    locator.bindComponent(imageHeight, "ImageHeight");
  }

  EnumPropertyI<TImageDestinationPixelFormat> pixelFormat;
  EnumPropertyI<TScalerMode> scalerMode;
  EnumPropertyI<TScalerInterpolationMode> scalerInterpolationMode;
  EnumPropertyI<TBoolean> scalerAoiEnable;
  // These four are bound only if the list "ScalerAoi" exists; test isValid() before using them.
  PropertyI scalerAoiHeight;
  PropertyI scalerAoiStartX;
  PropertyI scalerAoiStartY;
  PropertyI scalerAoiWidth;
  PropertyI imageWidth;
  PropertyI imageHeight;
};

namespace GenICam {

// The image-format features of a device in the GenICam interface layout, below "Camera/GenICam"
// of a setting.
class ImageFormatControl {
 public:
  // Not derived from ComponentCollection, so it keeps no root handle and has no hObj(). The
  // pointer and the layout are checked before the locator is built.
  ImageFormatControl(Device* pDev, const std::string& settingName = "Base") {
    detail::requireDevice(pDev, "zoORVANT::duzudav::GenICam::ImageFormatControl::ImageFormatControl",
                          __LINE__)
        .validateInterfaceLayout(dilGenICam);
    DeviceComponentLocator locator(pDev, dmltSetting, settingName);
    // Goes down two levels in one call, from the setting through "Camera" to "GenICam".
    locator.bindSearchBase(locator.searchbase(), "Camera/GenICam");
    // The five helpers share this locator. They take it as a const reference and do not move its
    // search base, so their order does not matter.
    bindSensor(locator);
    bindRegions(locator);
    bindGeometry(locator);
    bindPixelFormat(locator);
    bindCompression(locator);
  }

  // Integer features are PropertyI64 and fractional ones PropertyF. Features that are a choice
  // from a list, such as the shutter mode, are raw 64-bit values too, since their sets of values
  // differ between devices.
  PropertyI64 sensorWidth;
  PropertyI64 sensorHeight;
  PropertyF sensorPixelWidth;
  PropertyF sensorPixelHeight;
  PropertyS sensorName;
  PropertyI64 sensorShutterMode;
  PropertyI64 sensorTaps;
  PropertyI64 sensorDigitizationTaps;
  PropertyI64 widthMax;
  PropertyI64 heightMax;
  // GenICam selectors choose which instance the dependent features refer to: set this one before
  // reading or writing regionMode, for example. The other selectors below work in the same way.
  PropertyI64 regionSelector;
  PropertyI64 regionMode;
  PropertyI64 regionDestination;
  PropertyI64 regionIDValue;
  PropertyI64 componentSelector;
  EnumPropertyI<TBoolean> componentEnable;
  PropertyI64 componentIDValue;
  PropertyI64 groupSelector;
  PropertyI64 groupIDValue;
  PropertyI64 imageComponentSelector;
  EnumPropertyI<TBoolean> imageComponentEnable;
  PropertyI64 width;
  PropertyI64 height;
  PropertyI64 offsetX;
  PropertyI64 offsetY;
  PropertyI64 zoBlockscanLinesPerBlock;
  PropertyI64 zoBlockscanBlockCount;
  PropertyI64 zoMultiAreaMode;
  PropertyI64 zoAreaSelector;
  EnumPropertyI<TBoolean> zoAreaEnable;
  PropertyI64 zoAreaWidth;
  PropertyI64 zoAreaHeight;
  PropertyI64 zoAreaOffsetX;
  PropertyI64 zoAreaOffsetY;
  PropertyI64 zoAreaResultingOffsetX;
  PropertyI64 zoAreaResultingOffsetY;
  EnumPropertyI<TBoolean> linePitchEnable;
  PropertyI64 linePitch;
  PropertyI64 binningSelector;
  PropertyI64 binningHorizontalMode;
  PropertyI64 binningHorizontal;
  PropertyI64 binningVerticalMode;
  PropertyI64 binningVertical;
  PropertyI64 decimationHorizontalMode;
  PropertyI64 decimationHorizontal;
  PropertyI64 decimationVerticalMode;
  PropertyI64 decimationVertical;
  EnumPropertyI<TBoolean> reverseX;
  EnumPropertyI<TBoolean> reverseY;
  // A raw PropertyI64 under the same name as the enumeration-typed pixelFormat of
  // CameraSettingsBase and ImageDestination. The numbers of those enumerations do not apply here.
  PropertyI64 pixelFormat;
  PropertyI64 pixelFormatInfoSelector;
  PropertyI64 pixelFormatInfoID;
  PropertyI64 pixelCoding;
  PropertyI64 pixelSize;
  PropertyI64 pixelColorFilter;
  PropertyI64 pixelDynamicRangeMin;
  PropertyI64 pixelDynamicRangeMax;
  PropertyI64 testPatternGeneratorSelector;
  PropertyI64 testPattern;
  PropertyI64 testImageSelector;
  PropertyI64 deinterlacing;
  PropertyI64 imageCompressionMode;
  PropertyI64 imageCompressionRateOption;
  PropertyI64 imageCompressionQuality;
  PropertyF imageCompressionBitrate;
  PropertyI64 imageCompressionJPEGFormatOption;
  PropertyI64 zoSensorDigitizationBitDepth;
  EnumPropertyI<TBoolean> zoDualAdcMode;
  PropertyI64 zoDualAdcCompression;

 private:
  // The results of the lookups are not checked here, so a device that lacks a feature does not
  // stop the construction. Test a member with isValid() before using it.
  void bindSensor(const ComponentLocatorBase& l) {
    l.bindComponent(sensorWidth, "SensorWidth");
    l.bindComponent(sensorHeight, "SensorHeight");
    // Three sensor features are looked up under the standard name first and then under a
    // "zoDeviceSensor" name. Callers use the same member in both cases.
    bindComponentWithAlternative(l, sensorPixelWidth, "SensorPixelWidth", "zoDeviceSensorPixelWidth");
    bindComponentWithAlternative(l, sensorPixelHeight, "SensorPixelHeight", "zoDeviceSensorPixelHeight");
    bindComponentWithAlternative(l, sensorName, "SensorName", "zoDeviceSensorName");
    l.bindComponent(sensorShutterMode, "SensorShutterMode");
    l.bindComponent(sensorTaps, "SensorTaps");
    l.bindComponent(sensorDigitizationTaps, "SensorDigitizationTaps");
    l.bindComponent(widthMax, "WidthMax");
    l.bindComponent(heightMax, "HeightMax");
  }
  void bindRegions(const ComponentLocatorBase& l) {
    l.bindComponent(regionSelector, "RegionSelector");
    l.bindComponent(regionMode, "RegionMode");
    l.bindComponent(regionDestination, "RegionDestination");
    l.bindComponent(regionIDValue, "RegionIDValue");
    // The "Component" and "ImageComponent" features go to separate members with no fallback
    // between them, so a device may offer one group, the other, or both.
    l.bindComponent(componentSelector, "ComponentSelector");
    l.bindComponent(componentEnable, "ComponentEnable");
    l.bindComponent(componentIDValue, "ComponentIDValue");
    l.bindComponent(groupSelector, "GroupSelector");
    l.bindComponent(groupIDValue, "GroupIDValue");
    l.bindComponent(imageComponentSelector, "ImageComponentSelector");
    l.bindComponent(imageComponentEnable, "ImageComponentEnable");
  }
  // Covers the image size and offset, the block scan and multi-area features, line pitch, binning,
  // decimation and mirroring. The member names match the feature names apart from the first
  // letter, which helps when adding one.
  void bindGeometry(const ComponentLocatorBase& l) {
    l.bindComponent(width, "Width");
    l.bindComponent(height, "Height");
    l.bindComponent(offsetX, "OffsetX");
    l.bindComponent(offsetY, "OffsetY");
    l.bindComponent(zoBlockscanLinesPerBlock, "zoBlockscanLinesPerBlock");
    l.bindComponent(zoBlockscanBlockCount, "zoBlockscanBlockCount");
    l.bindComponent(zoMultiAreaMode, "zoMultiAreaMode");
    // The area features below it depend on this selector in the way region features depend on
    // regionSelector.
    l.bindComponent(zoAreaSelector, "zoAreaSelector");
    l.bindComponent(zoAreaEnable, "zoAreaEnable");
    l.bindComponent(zoAreaWidth, "zoAreaWidth");
    l.bindComponent(zoAreaHeight, "zoAreaHeight");
    l.bindComponent(zoAreaOffsetX, "zoAreaOffsetX");
    l.bindComponent(zoAreaOffsetY, "zoAreaOffsetY");
    l.bindComponent(zoAreaResultingOffsetX, "zoAreaResultingOffsetX");
    l.bindComponent(zoAreaResultingOffsetY, "zoAreaResultingOffsetY");
    l.bindComponent(linePitchEnable, "LinePitchEnable");
    l.bindComponent(linePitch, "LinePitch");
    l.bindComponent(binningSelector, "BinningSelector");
    l.bindComponent(binningHorizontalMode, "BinningHorizontalMode");
    l.bindComponent(binningHorizontal, "BinningHorizontal");
    l.bindComponent(binningVerticalMode, "BinningVerticalMode");
    l.bindComponent(binningVertical, "BinningVertical");
    l.bindComponent(decimationHorizontalMode, "DecimationHorizontalMode");
    l.bindComponent(decimationHorizontal, "DecimationHorizontal");
    l.bindComponent(decimationVerticalMode, "DecimationVerticalMode");
    l.bindComponent(decimationVertical, "DecimationVertical");
    l.bindComponent(reverseX, "ReverseX");
    l.bindComponent(reverseY, "ReverseY");
  }
  // Binds the pixel format and its description, then the test pattern and deinterlacing features,
  // from the same search base.
  void bindPixelFormat(const ComponentLocatorBase& l) {
    l.bindComponent(pixelFormat, "PixelFormat");
    l.bindComponent(pixelFormatInfoSelector, "PixelFormatInfoSelector");
    l.bindComponent(pixelFormatInfoID, "PixelFormatInfoID");
    l.bindComponent(pixelCoding, "PixelCoding");
    l.bindComponent(pixelSize, "PixelSize");
    l.bindComponent(pixelColorFilter, "PixelColorFilter");
    l.bindComponent(pixelDynamicRangeMin, "PixelDynamicRangeMin");
    l.bindComponent(pixelDynamicRangeMax, "PixelDynamicRangeMax");
    l.bindComponent(testPatternGeneratorSelector, "TestPatternGeneratorSelector");
    // A device with only the older name shows it in both members.
    bindComponentWithAlternative(l, testPattern, "TestPattern", "TestImageSelector");
    // Looked up under its own name alone. With just "TestPattern" on the device this member stays
    // unbound; with both names present the two members refer to two different features.
    l.bindComponent(testImageSelector, "TestImageSelector");
    l.bindComponent(deinterlacing, "Deinterlacing");
  }
  // Besides compression it binds the sensor's digitization depth and the dual ADC features, which
  // end up in the last members of the class.
  void bindCompression(const ComponentLocatorBase& l) {
    l.bindComponent(imageCompressionMode, "ImageCompressionMode");
    l.bindComponent(imageCompressionRateOption, "ImageCompressionRateOption");
    l.bindComponent(imageCompressionQuality, "ImageCompressionQuality");
    // The one PropertyF among the compression members; the others are PropertyI64.
    l.bindComponent(imageCompressionBitrate, "ImageCompressionBitrate");
    l.bindComponent(imageCompressionJPEGFormatOption, "ImageCompressionJPEGFormatOption");
    l.bindComponent(zoSensorDigitizationBitDepth, "zoSensorDigitizationBitDepth");
    l.bindComponent(zoDualAdcMode, "zoDualAdcMode");
    l.bindComponent(zoDualAdcCompression, "zoDualAdcCompression");
  }
};

}  // namespace GenICam

}  // namespace zoORVANT::duzudav
