// Image-processing settings of one setting: the steps' settings and their numbered sub-lists
// (white-balance user settings, gain/offset/knee and mirror channels, lookup tables).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/shared_record.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/enum_types.h"
#include "zoORVANT_CPP/property.h"

namespace zoORVANT::duzudav {

// One "WhiteBalanceSettings-<n>" list; its "WBAoi" sub-list is required.
class WhiteBalanceSettings : public ComponentCollection {
 public:
  explicit WhiteBalanceSettings(HOBJ hList) {
    ComponentLocator locator(hList);
    m_hRoot = hList;
    locator.bindComponent(WBAoiMode, "WBAoiMode");
    locator.bindComponent(totalGain, "TotalGain");
    locator.bindComponent(redGain, "RedGain");
    locator.bindComponent(greenGain, "GreenGain");
    locator.bindComponent(blueGain, "BlueGain");
    locator.bindComponent(WBResult, "WBResult");
    locator.bindSearchBase(hList, "WBAoi");
    locator.bindComponent(WBAoiHeight, "H");
    locator.bindComponent(WBAoiStartX, "X");
    locator.bindComponent(WBAoiStartY, "Y");
    locator.bindComponent(WBAoiWidth, "W");
  }

  EnumPropertyI<TAoiMode> WBAoiMode;
  PropertyI WBAoiHeight;
  PropertyI WBAoiStartX;
  PropertyI WBAoiStartY;
  PropertyI WBAoiWidth;
  PropertyF totalGain;
  PropertyF redGain;
  PropertyF greenGain;
  PropertyF blueGain;
  EnumPropertyI<TBayerWhiteBalanceResult> WBResult;
};

// One "Channel-<n>" list of the gain/offset/knee step.
class GainOffsetKneeChannelParameters : public ComponentCollection {
 public:
  explicit GainOffsetKneeChannelParameters(HOBJ hList) {
    const ComponentLocator locator(hList);
    m_hRoot = hList;
    locator.bindComponent(gain, "Gain");
    locator.bindComponent(offset_pc, "Offset_pc");
  }

  PropertyF gain;
  PropertyF offset_pc;
};

// One "Channel-<n>" list of the mirror step.
class MirrorParameters : public ComponentCollection {
 public:
  explicit MirrorParameters(HOBJ hList) {
    const ComponentLocator locator(hList);
    m_hRoot = hList;
    locator.bindComponent(mirrorMode, "MirrorMode");
  }

  EnumPropertyI<TMirrorMode> mirrorMode;
};

// One "LUT-<n>" list of the lookup-table step.
class LUTParameters : public ComponentCollection {
 public:
  explicit LUTParameters(HOBJ hList) {
    const ComponentLocator locator(hList);
    m_hRoot = hList;
    locator.bindComponent(gamma, "Gamma");
    locator.bindComponent(gammaAlpha, "GammaAlpha");
    locator.bindComponent(gammaMode, "GammaMode");
    locator.bindComponent(gammaStartThreshold, "GammaStartThreshold");
    locator.bindComponent(gammaInverter, "GammaInverter");
    locator.bindComponent(valueCount, "ValueCount");
    locator.bindComponent(inputValues, "InputValues");
    locator.bindComponent(outputValues, "OutputValues");
    locator.bindComponent(directValues, "DirectValues");
  }

  PropertyF gamma;
  PropertyF gammaAlpha;
  EnumPropertyI<TLUTGammaMode> gammaMode;
  PropertyI gammaStartThreshold;
  EnumPropertyI<TBoolean> gammaInverter;
  PropertyI valueCount;
  PropertyI inputValues;
  PropertyI outputValues;
  PropertyI directValues;
};

// The "ImageProcessing" list of one setting. Steps the driver does not offer keep their members
// unbound (test them with isValid) and build no sub-list objects. Copies share the sub-list objects.
class ImageProcessing : public ComponentCollection {
 public:
  struct SharedData {
    SharedData() = default;
    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;
    ~SharedData() {
      gainOffsetKneeChannels.clear();
      luts.clear();
      mirrorChannels.clear();
      whiteBalanceSettings.clear();
    }

    std::vector<std::unique_ptr<GainOffsetKneeChannelParameters>> gainOffsetKneeChannels;
    std::vector<std::unique_ptr<LUTParameters>> luts;
    std::vector<std::unique_ptr<MirrorParameters>> mirrorChannels;
    std::vector<std::unique_ptr<WhiteBalanceSettings>> whiteBalanceSettings;
    int refCount = 1;
  };

  ImageProcessing(Device* pDev, const std::string& settingName = "Base")
      : ComponentCollection(pDev), m_pSharedData(new SharedData) {
    DeviceComponentLocator locator(pDev, dmltSetting, settingName);
    m_hRoot = locator.bindSearchBase(locator.searchbase(), "ImageProcessing");
    bindMembers();
    bindWhiteBalanceSettings(locator);
    bindChannels(locator, "GainOffsetKnee", "GainOffsetKneeChannels", "Channel-",
                 m_pSharedData->gainOffsetKneeChannels);
    bindChannels(locator, "Mirror", "MirrorChannels", "Channel-", m_pSharedData->mirrorChannels);
    bindChannels(locator, "LUTOperations", "LUTs", "LUT-", m_pSharedData->luts);
  }

  // The sub-list objects by index (bounds-checked); they stay owned by the shared block.
  unsigned int getWBUserSettingsCount() const { return count(m_pSharedData->whiteBalanceSettings); }
  WhiteBalanceSettings& getWBUserSetting(unsigned int index) const {
    return *m_pSharedData->whiteBalanceSettings.at(index);
  }
  unsigned int getGainOffsetKneeChannelCount() const { return count(m_pSharedData->gainOffsetKneeChannels); }
  GainOffsetKneeChannelParameters& getGainOffsetKneeChannelParameter(unsigned int index) const {
    return *m_pSharedData->gainOffsetKneeChannels.at(index);
  }
  unsigned int getMirrorChannelCount() const { return count(m_pSharedData->mirrorChannels); }
  MirrorParameters& getMirrorParameter(unsigned int index) const {
    return *m_pSharedData->mirrorChannels.at(index);
  }
  unsigned int getLUTParameterCount() const { return count(m_pSharedData->luts); }
  LUTParameters& getLUTParameter(unsigned int index) const { return *m_pSharedData->luts.at(index); }

 private:
  detail::SharedRecord<SharedData> m_pSharedData;

  template <typename T>
  static unsigned int count(const std::vector<T>& objects) {
    return static_cast<unsigned int>(objects.size());
  }

  void bindMembers() {
    ComponentLocator l(m_hRoot);
    l.bindComponent(colorProcessing, "ColorProcessing");
    l.bindComponent(bayerConversionMode, "BayerConversionMode");
    l.bindComponent(adaptiveEdgeSensingPlusSharpenThreshold, "AdaptiveEdgeSensingPlusSharpenThreshold");
    l.bindComponent(adaptiveEdgeSensingPlusSharpenGain, "AdaptiveEdgeSensingPlusSharpenGain");
    l.bindComponent(whiteBalance, "WhiteBalance");
    l.bindComponent(whiteBalanceCalibration, "WhiteBalanceCalibration");
    l.bindComponent(filter, "Filter");
    bindGroup(l, "Mirror", &ImageProcessing::bindMirror);
    bindGroup(l, "PolarizedDataExtraction", &ImageProcessing::bindPolarizedDataExtraction);
    bindGroup(l, "DefectivePixelsFilter", &ImageProcessing::bindDefectivePixelsFilter);
    bindGroup(l, "FlatFieldFilter", &ImageProcessing::bindFlatFieldFilter);
    bindGroup(l, "DarkCurrentFilter", &ImageProcessing::bindDarkCurrentFilter);
    bindGroup(l, "GainOffsetKnee", &ImageProcessing::bindGainOffsetKnee);
    bindGroup(l, "LUTOperations", &ImageProcessing::bindLUTOperations);
    bindGroup(l, "TapSort", &ImageProcessing::bindTapSort);
    bindGroup(l, "ChannelSplit", &ImageProcessing::bindChannelSplit);
    bindGroup(l, "ColorTwist", &ImageProcessing::bindColorTwist);
    bindGroup(l, "FormatReinterpreter", &ImageProcessing::bindFormatReinterpreter);
    bindGroup(l, "Rotation", &ImageProcessing::bindRotation);
  }
  // Binds a group's members below its child list of the root, when the root has that list.
  void bindGroup(ComponentLocator& l, const char* group,
                 void (ImageProcessing::*bind)(const ComponentLocatorBase&)) {
    l.bindSearchBase(m_hRoot);
    if (l.findComponent(group) == INVALID_ID) return;
    l.bindSearchBase(m_hRoot, group);
    (this->*bind)(l);
  }
  // Binds an area list ("X", "Y", "W", "H") below the group's list, when there is one.
  static void bindArea(const ComponentLocatorBase& group, const char* name, PropertyI& startX,
                       PropertyI& startY, PropertyI& width, PropertyI& height) {
    const HOBJ hArea = group.findComponent(name);
    if (hArea == INVALID_ID) return;
    const ComponentLocator area(hArea);
    area.bindComponent(startX, "X");
    area.bindComponent(startY, "Y");
    area.bindComponent(width, "W");
    area.bindComponent(height, "H");
  }
  void bindMirror(const ComponentLocatorBase& l) {
    l.bindComponent(mirrorOperationMode, "MirrorOperationMode");
    l.bindComponent(mirrorModeGlobal, "MirrorModeGlobal");
  }
  void bindPolarizedDataExtraction(const ComponentLocatorBase& l) {
    l.bindComponent(polarizedDataExtractionEnable, "PolarizedDataExtractionEnable");
    l.bindComponent(polarizedDataExtractionMode, "PolarizedDataExtractionMode");
    l.bindComponent(polarizedDataExtractionInterpolationMode, "PolarizedDataExtractionInterpolationMode");
    l.bindComponent(polarizedDataExtractionChannelIndex, "PolarizedDataExtractionChannelIndex");
    l.bindComponent(polarizedDataExtractionLowerLimit, "PolarizedDataExtractionLowerLimit");
    l.bindComponent(polarizedDataExtractionUpperLimit, "PolarizedDataExtractionUpperLimit");
  }
  void bindDefectivePixelsFilter(const ComponentLocatorBase& l) {
    l.bindComponent(defectivePixelsFilterMode, "Mode");
    l.bindComponent(leakyPixelDeviation_ADCLimit, "LeakyPixelDeviation_ADCLimit");
    l.bindComponent(coldPixelDeviation_pc, "ColdPixelDeviation_pc");
    l.bindComponent(defectivePixelsMaxDetectionCount, "DefectivePixelsMaxDetectionCount");
    l.bindComponent(defectivePixelsFound, "DefectivePixelsFound");
    l.bindComponent(defectivePixelOffsetX, "DefectivePixelOffsetX");
    l.bindComponent(defectivePixelOffsetY, "DefectivePixelOffsetY");
    l.bindComponent(defectivePixelReadFromDevice, "DefectivePixelReadFromDevice@i");
    l.bindComponent(defectivePixelWriteToDevice, "DefectivePixelWriteToDevice@i");
  }
  void bindFlatFieldFilter(const ComponentLocatorBase& l) {
    l.bindComponent(flatFieldFilterMode, "Mode");
    l.bindComponent(flatFieldFilterCorrectionMode, "CorrectionMode");
    l.bindComponent(flatFieldFilterCorrectionModeReverseX, "CorrectionModeReverseX");
    l.bindComponent(flatFieldFilterCorrectionModeReverseY, "CorrectionModeReverseY");
    l.bindComponent(flatFieldFilterCorrectionAoiMode, "CorrectionAoiMode");
    l.bindComponent(flatFieldFilterCalibrationImageCount, "CalibrationImageCount");
    l.bindComponent(flatFieldFilterCalibrationAoiMode, "CalibrationAoiMode");
    bindArea(l, "CorrectionAOI", flatFieldFilterCorrectionAoiStartX, flatFieldFilterCorrectionAoiStartY,
             flatFieldFilterCorrectionAoiWidth, flatFieldFilterCorrectionAoiHeight);
    bindArea(l, "CalibrationAOI", flatFieldFilterCalibrationAoiStartX, flatFieldFilterCalibrationAoiStartY,
             flatFieldFilterCalibrationAoiWidth, flatFieldFilterCalibrationAoiHeight);
  }
  void bindDarkCurrentFilter(const ComponentLocatorBase& l) {
    l.bindComponent(darkCurrentFilterMode, "Mode");
    l.bindComponent(darkCurrentFilterCalibrationImageCount, "CalibrationImageCount");
  }
  void bindGainOffsetKnee(const ComponentLocatorBase& l) {
    l.bindComponent(gainOffsetKneeEnable, "GainOffsetKneeEnable");
    l.bindComponent(gainOffsetKneeMasterOffset_pc, "GainOffsetKneeMasterOffset_pc");
  }
  void bindLUTOperations(const ComponentLocatorBase& l) {
    l.bindComponent(LUTEnable, "LUTEnable");
    l.bindComponent(LUTMode, "LUTMode");
    l.bindComponent(LUTInterpolationMode, "LUTInterpolationMode");
    l.bindComponent(LUTImplementation, "LUTImplementation");
    l.bindComponent(LUTMappingHardware, "LUTMappingHardware");
    l.bindComponent(LUTMappingSoftware, "LUTMappingSoftware");
  }
  void bindTapSort(const ComponentLocatorBase& l) { l.bindComponent(tapSortEnable, "TapSortEnable"); }
  void bindChannelSplit(const ComponentLocatorBase& l) {
    l.bindComponent(channelSplitEnable, "ChannelSplitEnable");
    l.bindComponent(channelSplitMode, "ChannelSplitMode");
    l.bindComponent(channelSplitChannelIndex, "ChannelSplitChannelIndex");
    l.bindComponent(channelSplitDeinterlaceEnable, "ChannelSplitDeinterlaceEnable");
  }
  void bindColorTwist(const ComponentLocatorBase& l) {
    l.bindComponent(colorTwistInputCorrectionMatrixEnable, "ColorTwistInputCorrectionMatrixEnable");
    l.bindComponent(colorTwistInputCorrectionMatrixMode, "ColorTwistInputCorrectionMatrixMode");
    l.bindComponent(colorTwistInputCorrectionMatrixRow0, "ColorTwistInputCorrectionMatrixRow0");
    l.bindComponent(colorTwistInputCorrectionMatrixRow1, "ColorTwistInputCorrectionMatrixRow1");
    l.bindComponent(colorTwistInputCorrectionMatrixRow2, "ColorTwistInputCorrectionMatrixRow2");
    l.bindComponent(colorTwistEnable, "ColorTwistEnable");
    l.bindComponent(colorTwistRow0, "ColorTwistRow0");
    l.bindComponent(colorTwistRow1, "ColorTwistRow1");
    l.bindComponent(colorTwistRow2, "ColorTwistRow2");
    l.bindComponent(colorTwistOutputCorrectionMatrixEnable, "ColorTwistOutputCorrectionMatrixEnable");
    l.bindComponent(colorTwistOutputCorrectionMatrixMode, "ColorTwistOutputCorrectionMatrixMode");
    l.bindComponent(colorTwistOutputCorrectionMatrixRow0, "ColorTwistOutputCorrectionMatrixRow0");
    l.bindComponent(colorTwistOutputCorrectionMatrixRow1, "ColorTwistOutputCorrectionMatrixRow1");
    l.bindComponent(colorTwistOutputCorrectionMatrixRow2, "ColorTwistOutputCorrectionMatrixRow2");
    l.bindComponent(colorTwistResultingMatrixRow0, "ColorTwistResultingMatrixRow0");
    l.bindComponent(colorTwistResultingMatrixRow1, "ColorTwistResultingMatrixRow1");
    l.bindComponent(colorTwistResultingMatrixRow2, "ColorTwistResultingMatrixRow2");
  }
  void bindFormatReinterpreter(const ComponentLocatorBase& l) {
    l.bindComponent(formatReinterpreterEnable, "FormatReinterpreterEnable");
    l.bindComponent(formatReinterpreterMode, "FormatReinterpreterMode");
    l.bindComponent(formatReinterpreterBayerMosaicParity, "FormatReinterpreterBayerMosaicParity");
  }
  void bindRotation(const ComponentLocatorBase& l) {
    l.bindComponent(rotationEnable, "RotationEnable");
    l.bindComponent(rotationAngle, "RotationAngle");
  }

  // "WhiteBalanceSettings-1", "-2", ... up to the first number that is missing.
  void bindWhiteBalanceSettings(const ComponentLocatorBase& root) {
    for (int n = 1;; ++n) {
      const HOBJ hList = root.findComponent("WhiteBalanceSettings-" + std::to_string(n));
      if (hList == INVALID_ID) return;
      m_pSharedData->whiteBalanceSettings.push_back(std::make_unique<WhiteBalanceSettings>(hList));
    }
  }
  // When the root has the group, one object per "<prefix><n>" of its container list, n from 0 up
  // to the first number that is missing. The container is required once the group exists.
  template <typename T>
  void bindChannels(DeviceComponentLocator& locator, const char* group, const char* container,
                    const char* prefix, std::vector<std::unique_ptr<T>>& objects) {
    locator.bindSearchBase(m_hRoot);
    if (locator.findComponent(group) == INVALID_ID) return;
    locator.bindSearchBase(locator.bindSearchBase(m_hRoot, group), container);
    for (int n = 0;; ++n) {
      const HOBJ hList = locator.findComponent(prefix + std::to_string(n));
      if (hList == INVALID_ID) break;
      objects.push_back(std::make_unique<T>(hList));
    }
    locator.bindSearchBase(m_hRoot);
  }

 public:
  EnumPropertyI<TColorProcessingMode> colorProcessing;
  EnumPropertyI<TBayerConversionMode> bayerConversionMode;
  PropertyI adaptiveEdgeSensingPlusSharpenThreshold;
  PropertyF adaptiveEdgeSensingPlusSharpenGain;
  EnumPropertyI<TWhiteBalanceParameter> whiteBalance;
  EnumPropertyI<TWhiteBalanceCalibrationMode> whiteBalanceCalibration;
  EnumPropertyI<TImageProcessingFilter> filter;
  EnumPropertyI<TMirrorOperationMode> mirrorOperationMode;
  EnumPropertyI<TMirrorMode> mirrorModeGlobal;
  EnumPropertyI<TBoolean> polarizedDataExtractionEnable;
  EnumPropertyI<TPolarizedDataExtractionMode> polarizedDataExtractionMode;
  EnumPropertyI<TPolarizedDataExtractionInterpolationMode> polarizedDataExtractionInterpolationMode;
  PropertyI polarizedDataExtractionChannelIndex;
  PropertyI polarizedDataExtractionLowerLimit;
  PropertyI polarizedDataExtractionUpperLimit;
  EnumPropertyI<TDefectivePixelsFilterMode> defectivePixelsFilterMode;
  PropertyI leakyPixelDeviation_ADCLimit;
  PropertyI coldPixelDeviation_pc;
  PropertyI defectivePixelsMaxDetectionCount;
  PropertyI defectivePixelsFound;
  PropertyI defectivePixelOffsetX;
  PropertyI defectivePixelOffsetY;
  Method defectivePixelReadFromDevice;
  Method defectivePixelWriteToDevice;
  EnumPropertyI<TFlatFieldFilterMode> flatFieldFilterMode;
  EnumPropertyI<TFlatFieldFilterCorrectionMode> flatFieldFilterCorrectionMode;
  EnumPropertyI<TBoolean> flatFieldFilterCorrectionModeReverseX;
  EnumPropertyI<TBoolean> flatFieldFilterCorrectionModeReverseY;
  EnumPropertyI<TAoiMode> flatFieldFilterCorrectionAoiMode;
  PropertyI flatFieldFilterCorrectionAoiStartX;
  PropertyI flatFieldFilterCorrectionAoiStartY;
  PropertyI flatFieldFilterCorrectionAoiWidth;
  PropertyI flatFieldFilterCorrectionAoiHeight;
  PropertyI flatFieldFilterCalibrationImageCount;
  EnumPropertyI<TAoiMode> flatFieldFilterCalibrationAoiMode;
  PropertyI flatFieldFilterCalibrationAoiStartX;
  PropertyI flatFieldFilterCalibrationAoiStartY;
  PropertyI flatFieldFilterCalibrationAoiWidth;
  PropertyI flatFieldFilterCalibrationAoiHeight;
  EnumPropertyI<TDarkCurrentFilterMode> darkCurrentFilterMode;
  PropertyI darkCurrentFilterCalibrationImageCount;
  EnumPropertyI<TBoolean> gainOffsetKneeEnable;
  PropertyF gainOffsetKneeMasterOffset_pc;
  EnumPropertyI<TBoolean> LUTEnable;
  EnumPropertyI<TLUTMode> LUTMode;
  EnumPropertyI<TLUTInterpolationMode> LUTInterpolationMode;
  EnumPropertyI<TLUTImplementation> LUTImplementation;
  EnumPropertyI<TLUTMapping> LUTMappingHardware;
  EnumPropertyI<TLUTMapping> LUTMappingSoftware;
  EnumPropertyI<TBoolean> tapSortEnable;
  EnumPropertyI<TBoolean> channelSplitEnable;
  EnumPropertyI<TChannelSplitMode> channelSplitMode;
  PropertyI channelSplitChannelIndex;
  EnumPropertyI<TBoolean> channelSplitDeinterlaceEnable;
  EnumPropertyI<TBoolean> colorTwistInputCorrectionMatrixEnable;
  EnumPropertyI<TColorTwistInputCorrectionMatrixMode> colorTwistInputCorrectionMatrixMode;
  PropertyF colorTwistInputCorrectionMatrixRow0;
  PropertyF colorTwistInputCorrectionMatrixRow1;
  PropertyF colorTwistInputCorrectionMatrixRow2;
  EnumPropertyI<TBoolean> colorTwistEnable;
  PropertyF colorTwistRow0;
  PropertyF colorTwistRow1;
  PropertyF colorTwistRow2;
  EnumPropertyI<TBoolean> colorTwistOutputCorrectionMatrixEnable;
  EnumPropertyI<TColorTwistOutputCorrectionMatrixMode> colorTwistOutputCorrectionMatrixMode;
  PropertyF colorTwistOutputCorrectionMatrixRow0;
  PropertyF colorTwistOutputCorrectionMatrixRow1;
  PropertyF colorTwistOutputCorrectionMatrixRow2;
  PropertyF colorTwistResultingMatrixRow0;
  PropertyF colorTwistResultingMatrixRow1;
  PropertyF colorTwistResultingMatrixRow2;
  EnumPropertyI<TBoolean> formatReinterpreterEnable;
  EnumPropertyI<TImageBufferFormatReinterpreterMode> formatReinterpreterMode;
  EnumPropertyI<TBayerMosaicParity> formatReinterpreterBayerMosaicParity;
  EnumPropertyI<TBoolean> rotationEnable;
  PropertyF rotationAngle;
};

}  // namespace zoORVANT::duzudav
