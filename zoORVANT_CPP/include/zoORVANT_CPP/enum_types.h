// Enumeration types of the typed properties; their values are those of the drivers' dictionaries.
#pragma once

#include <cstdint>

#include "devhub/devhub.h"

namespace zoORVANT::duzudav {

// The values a program compares with are named; any other value of a driver's dictionary passes
// through as its integer.
enum TAcquisitionField : int {};
enum TAcquisitionMode : int {};
enum TAcquisitionStartStopBehaviour : int { assbDefault = 0, assbUser = 1 };
enum TAoiMode : int {};
enum TAutoExposureControl : int {};
enum TAutoGainControl : int {};
enum TAutoOffsetCalibration : int {};
enum TBayerConversionMode : int {};
// The first two pixels of the first line of a Bayer image ("BayerMosaicParity").
enum TBayerMosaicParity : int {
  bmpUndefined = -1,
  bmpGreenRed = 0,
  bmpRedGreen = 1,
  bmpBlueGreen = 2,
  bmpGreenBlue = 3
};
enum TBayerWhiteBalanceResult : int {};
enum TBoolean : int { bFalse = 0, bTrue = 1 };
enum TCameraAoiMode : int {};
enum TCameraDataFormat : int {};
enum TCameraExternalSyncEdge : int {};
enum TCameraExternalSyncOutput : int {};
enum TCameraInterlacedType : int {};
enum TCameraLinkDataValidMode : int {};
// The output a camera sent the image over ("CameraOutputUsed" of a request's "Info").
enum TCameraOutput : int { coAuto = 0, coDigital = 3 };
enum TCameraScanMode : int {};
enum TCameraSerialPortBaudRate : int {};
enum TCameraTapsXGeometry : int {};
enum TCameraTapsYGeometry : int {};
enum TChannelSplitMode : int {};
enum TClampMode : int {};
enum TColorProcessingMode : int {};
enum TColorTwistInputCorrectionMatrixMode : int {};
enum TColorTwistOutputCorrectionMatrixMode : int {};
enum TDarkCurrentFilterMode : int {};
enum TDefectivePixelsFilterMode : int {};
enum TDeviceAccessMode : int {};
enum TDeviceAutoNegotiatePacketSizeMode : int {};
enum TDeviceCapability : int {};
enum TDeviceClass : int { dcFrameGrabber = 3 };
enum TDeviceInterfaceLayout : int { dilDeviceSpecific = 1, dilGenICam = 2 };
enum TDeviceLoadSettings : int {};
enum TDeviceScanRateMode : int {};
enum TDeviceState : int {
  dsAbsent = 0,
  dsPresent = 1,
  dsInitializing = 2,
  dsUnreachable = 3,
  dsPowerDown = 4
};
enum TDeviceTriggerMode : int {};
enum TFieldGateMode : int {};
enum TFlatFieldFilterCorrectionMode : int {};
enum TFlatFieldFilterMode : int {};
enum THWUpdateResult : int {};
enum TImageBufferFormatReinterpreterMode : int {};
// The device manager's own type, so its ibpf values compare without conversions; they are named here
// as well (zoORVANT::duzudav::ibpfMono8).
using ::TImageBufferPixelFormat;
using ::ibpfAuto;
using ::ibpfRaw;
using ::ibpfMono8;
using ::ibpfMono16;
using ::ibpfRGBx888Packed;
using ::ibpfYUV422Packed;
using ::ibpfRGBx888Planar;
using ::ibpfMono10;
using ::ibpfMono12;
using ::ibpfMono14;
using ::ibpfRGB888Packed;
using ::ibpfYUV444Planar;
using ::ibpfMono32;
using ::ibpfYUV422Planar;
using ::ibpfRGB101010Packed;
using ::ibpfRGB121212Packed;
using ::ibpfRGB141414Packed;
using ::ibpfRGB161616Packed;
using ::ibpfYUV422_UYVYPacked;
using ::ibpfMono12Packed_V2;
using ::ibpfYUV422_10Packed;
using ::ibpfYUV422_UYVY_10Packed;
using ::ibpfBGR888Packed;
using ::ibpfBGR101010Packed_V2;
using ::ibpfYUV444_UYVPacked;
using ::ibpfYUV444_UYV_10Packed;
using ::ibpfYUV444Packed;
using ::ibpfYUV444_10Packed;
using ::ibpfMono12Packed_V1;
using ::ibpfYUV411_UYYVYY_Packed;
using ::ibpfRGB888Planar;
enum TImageDestinationPixelFormat : int {};
enum TImageProcessingFilter : int {};
enum TImageProcessingMode : int {};
enum TImageProcessingOptimization : int {};
// The request-control modes of the drivers' "Mode" dictionary.
enum TImageRequestControlMode : int {
  ircmManual = 0,
  ircmLive = 1,
  ircmCounting = 2,
  ircmTrial = 3,
  ircmUpdateBufferLayout = 4
};
enum TInterlacedMode : int {};
enum TLUTGammaMode : int {};
enum TLUTImplementation : int {};
enum TLUTInterpolationMode : int {};
enum TLUTMapping : int {};
enum TLUTMode : int {};
enum TLineCounter : int {};
enum TMirrorMode : int {};
enum TMirrorOperationMode : int {};
enum TPolarizedDataExtractionInterpolationMode : int {};
enum TPolarizedDataExtractionMode : int {};
// Who provides a request's image memory ("MemoryMode" of its "Image" list): the driver (Auto) or the
// program, with a buffer of its own handed over before the request is queued (User).
enum TRequestImageMemoryMode : int { rimmAuto = 0, rimmUser = 1 };
// How a request finished ("Result"); its text is the dictionary's ("Frame incomplete").
enum TRequestResult : int {
  rrOK = 0,
  rrTimeout = 1,
  rrError = 2,
  rrRequestAborted = 3,
  rrFrameIncomplete = 4,
  rrDeviceAccessLost = 5,
  rrInconsistentBufferContent = 6,
  rrFrameCorrupt = 7,
  rrUnprocessibleRequest = static_cast<int>(0x80000000u),
  rrNoBufferAvailable = static_cast<int>(0x80000001u),
  rrNotEnoughMemory = static_cast<int>(0x80000002u),
  rrCameraNotSupported = static_cast<int>(0x80000005u),
  rrDataAcquisitionNotSupported = static_cast<int>(0x80000007u)
};
// Where a request is ("State"): free, queued, being filled, finished and held by the program.
enum TRequestState : int { rsIdle = 0, rsWaiting = 1, rsCapturing = 2, rsReady = 3, rsBeingConfigured = 4 };
enum TScalerInterpolationMode : int {};
enum TScalerMode : int {};
enum TScanClock : int {};
enum TScanStandard : int {};
enum TUserDataReconnectBehaviour : int {};
enum TVideoStandard : int {};
enum TWhiteBalanceCalibrationMode : int {};
enum TWhiteBalanceParameter : int {};
// Values of 64-bit enumeration properties.
enum TDeviceTriggerOverlap : std::int64_t {};

// The 64-bit integer of the 64-bit accessors.
using int64_type = std::int64_t;

namespace detail {
// The value type as raising names write it; enumerations of generated feature headers have no name
// of their own here.
template <typename T>
struct TypeName {
  static constexpr const char* value = "enum";
};
template <>
struct TypeName<int> {
  static constexpr const char* value = "int";
};
template <>
struct TypeName<std::int64_t> {
  static constexpr const char* value = "__int64";
};
template <>
struct TypeName<double> {
  static constexpr const char* value = "double";
};
#define ZOORVANT_CPP_ENUM_NAME(Enum)                                       \
  template <>                                                              \
  struct TypeName<Enum> {                                                  \
    static constexpr const char* value = "enum zoORVANT::duzudav::" #Enum; \
  };
ZOORVANT_CPP_ENUM_NAME(TAcquisitionField)
ZOORVANT_CPP_ENUM_NAME(TAcquisitionMode)
ZOORVANT_CPP_ENUM_NAME(TAcquisitionStartStopBehaviour)
ZOORVANT_CPP_ENUM_NAME(TAoiMode)
ZOORVANT_CPP_ENUM_NAME(TAutoExposureControl)
ZOORVANT_CPP_ENUM_NAME(TAutoGainControl)
ZOORVANT_CPP_ENUM_NAME(TAutoOffsetCalibration)
ZOORVANT_CPP_ENUM_NAME(TBayerConversionMode)
ZOORVANT_CPP_ENUM_NAME(TBayerMosaicParity)
ZOORVANT_CPP_ENUM_NAME(TBayerWhiteBalanceResult)
ZOORVANT_CPP_ENUM_NAME(TBoolean)
ZOORVANT_CPP_ENUM_NAME(TCameraAoiMode)
ZOORVANT_CPP_ENUM_NAME(TCameraDataFormat)
ZOORVANT_CPP_ENUM_NAME(TCameraExternalSyncEdge)
ZOORVANT_CPP_ENUM_NAME(TCameraExternalSyncOutput)
ZOORVANT_CPP_ENUM_NAME(TCameraInterlacedType)
ZOORVANT_CPP_ENUM_NAME(TCameraLinkDataValidMode)
ZOORVANT_CPP_ENUM_NAME(TCameraOutput)
ZOORVANT_CPP_ENUM_NAME(TCameraScanMode)
ZOORVANT_CPP_ENUM_NAME(TCameraSerialPortBaudRate)
ZOORVANT_CPP_ENUM_NAME(TCameraTapsXGeometry)
ZOORVANT_CPP_ENUM_NAME(TCameraTapsYGeometry)
ZOORVANT_CPP_ENUM_NAME(TChannelSplitMode)
ZOORVANT_CPP_ENUM_NAME(TClampMode)
ZOORVANT_CPP_ENUM_NAME(TColorProcessingMode)
ZOORVANT_CPP_ENUM_NAME(TColorTwistInputCorrectionMatrixMode)
ZOORVANT_CPP_ENUM_NAME(TColorTwistOutputCorrectionMatrixMode)
ZOORVANT_CPP_ENUM_NAME(TDarkCurrentFilterMode)
ZOORVANT_CPP_ENUM_NAME(TDefectivePixelsFilterMode)
ZOORVANT_CPP_ENUM_NAME(TDeviceAccessMode)
ZOORVANT_CPP_ENUM_NAME(TDeviceAutoNegotiatePacketSizeMode)
ZOORVANT_CPP_ENUM_NAME(TDeviceCapability)
ZOORVANT_CPP_ENUM_NAME(TDeviceClass)
ZOORVANT_CPP_ENUM_NAME(TDeviceInterfaceLayout)
ZOORVANT_CPP_ENUM_NAME(TDeviceLoadSettings)
ZOORVANT_CPP_ENUM_NAME(TDeviceScanRateMode)
ZOORVANT_CPP_ENUM_NAME(TDeviceState)
ZOORVANT_CPP_ENUM_NAME(TDeviceTriggerMode)
ZOORVANT_CPP_ENUM_NAME(TFieldGateMode)
ZOORVANT_CPP_ENUM_NAME(TFlatFieldFilterCorrectionMode)
ZOORVANT_CPP_ENUM_NAME(TFlatFieldFilterMode)
ZOORVANT_CPP_ENUM_NAME(THWUpdateResult)
ZOORVANT_CPP_ENUM_NAME(TImageBufferFormatReinterpreterMode)
ZOORVANT_CPP_ENUM_NAME(TImageBufferPixelFormat)
ZOORVANT_CPP_ENUM_NAME(TImageDestinationPixelFormat)
ZOORVANT_CPP_ENUM_NAME(TImageProcessingFilter)
ZOORVANT_CPP_ENUM_NAME(TImageProcessingMode)
ZOORVANT_CPP_ENUM_NAME(TImageProcessingOptimization)
ZOORVANT_CPP_ENUM_NAME(TImageRequestControlMode)
ZOORVANT_CPP_ENUM_NAME(TInterlacedMode)
ZOORVANT_CPP_ENUM_NAME(TLUTGammaMode)
ZOORVANT_CPP_ENUM_NAME(TLUTImplementation)
ZOORVANT_CPP_ENUM_NAME(TLUTInterpolationMode)
ZOORVANT_CPP_ENUM_NAME(TLUTMapping)
ZOORVANT_CPP_ENUM_NAME(TLUTMode)
ZOORVANT_CPP_ENUM_NAME(TLineCounter)
ZOORVANT_CPP_ENUM_NAME(TMirrorMode)
ZOORVANT_CPP_ENUM_NAME(TMirrorOperationMode)
ZOORVANT_CPP_ENUM_NAME(TPolarizedDataExtractionInterpolationMode)
ZOORVANT_CPP_ENUM_NAME(TPolarizedDataExtractionMode)
ZOORVANT_CPP_ENUM_NAME(TRequestImageMemoryMode)
ZOORVANT_CPP_ENUM_NAME(TRequestResult)
ZOORVANT_CPP_ENUM_NAME(TRequestState)
ZOORVANT_CPP_ENUM_NAME(TScalerInterpolationMode)
ZOORVANT_CPP_ENUM_NAME(TScalerMode)
ZOORVANT_CPP_ENUM_NAME(TScanClock)
ZOORVANT_CPP_ENUM_NAME(TScanStandard)
ZOORVANT_CPP_ENUM_NAME(TUserDataReconnectBehaviour)
ZOORVANT_CPP_ENUM_NAME(TVideoStandard)
ZOORVANT_CPP_ENUM_NAME(TWhiteBalanceCalibrationMode)
ZOORVANT_CPP_ENUM_NAME(TWhiteBalanceParameter)
ZOORVANT_CPP_ENUM_NAME(TDeviceTriggerOverlap)
#undef ZOORVANT_CPP_ENUM_NAME
}  // namespace detail

}  // namespace zoORVANT::duzudav
