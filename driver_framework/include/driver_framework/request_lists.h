// The request property lists: request template, "Info", "RequestInfo" switches and "BufferPart" template.
#pragma once

#include <cstdint>

#include "driver_framework/driver_services.h"
#include "objmodel/objmodel.h"

namespace zo {

enum TRequestState : int32_t {
  rsIdle = 0,
  rsWaiting = 1,
  rsCapturing = 2,
  rsReady = 3,
  rsBeingConfigured = 4
};

enum TRequestResult : int32_t {
  rrOK = 0,
  rrTimeout = 1,
  rrError = 2,
  rrRequestAborted = 3,
  rrFrameIncomplete = 4,
  rrDeviceAccessLost = 5,
  rrInconsistentBufferContent = 6,
  rrFrameCorrupt = 7,
  rrUnprocessibleRequest = int32_t(0x80000000u),
  rrNoBufferAvailable = int32_t(0x80000001u),
  rrNotEnoughMemory = int32_t(0x80000002u),
  rrCameraNotSupported = int32_t(0x80000005u),
  rrDataAcquisitionNotSupported = int32_t(0x80000007u)
};

// Result of one chain element for one request ("ImageProcessingResults").
enum TImageProcessingResult : int32_t {
  iprNotActive = 0,
  iprApplied = 1,
  iprFailed = 2,
  iprSkipped = 3,
  iprNotApplicable = 4
};

enum TBayerMosaicParity : int32_t {
  bmpUndefined = -1,
  bmpGreenRed = 0,
  bmpRedGreen = 1,
  bmpBlueGreen = 2,
  bmpGreenBlue = 3
};

enum TBufferPartDataType : int32_t {
  bpdtUnknown = 0,
  bpdt2DImage = 1,
  bpdt2DPlaneBiplanar = 2,
  bpdt2DPlaneTriplanar = 3,
  bpdt2DPlaneQuadplanar = 4,
  bpdt3DImage = 5,
  bpdt3DPlaneBiplanar = 6,
  bpdt3DPlaneTriplanar = 7,
  bpdt3DPlaneQuadplanar = 8,
  bpdtConfidenceMap = 9,
  bpdtGenICamChunkData = 10,
  bpdtJPEG = 1000,
  bpdtJPEG2000 = 1001,
  bpdtGDC_GenICamChunkData = 0x4000,
  bpdtGDC_GenICamXML = 0x4001,
  bpdtGDC_2DImage = 0x4200,
  bpdtGDC_JPEG = 0x4201,
  bpdtGDC_JPEG2000 = 0x4202,
  bpdtGDC_H264 = 0x4203
};

// Positions in a request list.
inline constexpr unsigned int kRequestStatePos = 0;
inline constexpr unsigned int kRequestResultPos = 1;
inline constexpr unsigned int kRequestBufferPartsPos = 2;
inline constexpr unsigned int kRequestImagePos = 3;
inline constexpr unsigned int kRequestInfoPos = 4;
// Positions in "Info"; "ImageProcessingResults" follows the nine values.
inline constexpr unsigned int kInfoFrameNr = 0;
inline constexpr unsigned int kInfoTimeStamp_us = 1;
inline constexpr unsigned int kInfoSettingUsed = 2;
inline constexpr unsigned int kInfoFrameID = 3;
inline constexpr unsigned int kInfoExposeStart_us = 4;
inline constexpr unsigned int kInfoExposeTime_us = 5;
inline constexpr unsigned int kInfoGain_dB = 6;
inline constexpr unsigned int kInfoVideoChannel = 7;
inline constexpr unsigned int kInfoMissingData_pc = 8;
inline constexpr unsigned int kInfoImageProcessingResults = 9;
// Position of "RequestInfo" in a setting list.
inline constexpr unsigned int kSettingRequestInfoPos = 5;

// Fills the request template (positions 0, 1, 2 and 4) and adds "RequestInfo" at position 5 of the
// setting template; both are list components. Returns the handle of the template's "SettingUsed".
// On failure it logs, stores the last error, deletes the lists it created and raises again.
HOBJ CreateDefRequest(DriverServices& driver, HOBJ settingTemplate, HOBJ requestTemplate);
// Builds "Info" at position 4 of the request template; settingUsed receives its "SettingUsed".
HOBJ CreateRequestInfoList(DriverServices& driver, HOBJ requestTemplate, HOBJ& settingUsed);
// Builds "ImageProcessingResults" at position 9 of "Info": one entry per element after the head.
HOBJ CreateImageProcessingResultsList(DriverServices& driver, HOBJ infoList);
// Appends the "BufferPart" template to the driver's internal list and returns its handle.
HOBJ CreateBufferPartList(HOBJ internalList);

}  // namespace zo
