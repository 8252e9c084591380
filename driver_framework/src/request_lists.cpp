// The request property lists: request template, "Info", "ImageProcessingResults", switches, "BufferPart".
#include "driver_framework/request_lists.h"

#include "driver_framework/object_handler_call.h"

#include <iterator>
#include <vector>

#include "driver_framework/func_obj.h"
#include "driver_framework/image_buffer_list.h"
#include "prop_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using detail::RegisterDouble;
using detail::RegisterInt;
using detail::RegisterInt64;
using detail::RegisterPointer;
using detail::RegisterString;

namespace {

constexpr int kReadOnly = cfReadAccess | cfFixedSize;
constexpr int kHiddenReadOnly = kReadOnly | cfInvisible;
constexpr int kOptional = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kChannelList = kReadOnly | cfShouldBeDisplayedAsList;

struct DictEntry {
  const char* text;
  int32_t value;
};

// Adds the entries, then writes value again: a new dictionary moves a value it does not hold.
template <size_t N>
void AddDictionary(HOBJ property, const DictEntry (&entries)[N], int64_t value) {
  for (const DictEntry& e : entries) detail::AddTranslationEntry(property, e.text, e.value);
  detail::WriteInteger(property, value);
}

const DictEntry kStateDict[] = {
    {"Idle", rsIdle}, {"Waiting", rsWaiting}, {"Capturing", rsCapturing}, {"Ready", rsReady},
    {"BeingConfigured", rsBeingConfigured}};

const DictEntry kResultDict[] = {
    {"OK", rrOK},
    {"Timeout", rrTimeout},
    {"Error", rrError},
    {"Request aborted", rrRequestAborted},
    {"Frame incomplete", rrFrameIncomplete},
    {"Device access lost", rrDeviceAccessLost},
    {"Inconsistent buffer content", rrInconsistentBufferContent},
    {"Frame corrupt", rrFrameCorrupt},
    {"The request couldn't be processed(internal error)", rrUnprocessibleRequest},
    {"No buffer available", rrNoBufferAvailable},
    {"Not enough memory for the requested image", rrNotEnoughMemory},
    {"Camera description not supported by the capture device", rrCameraNotSupported},
    {"Data acquisition is not supported in the current configuration", rrDataAcquisitionNotSupported}};

const DictEntry kProcessingResultDict[] = {{"NotActive", iprNotActive},
                                           {"Applied", iprApplied},
                                           {"Failed", iprFailed},
                                           {"Skipped", iprSkipped},
                                           {"NotApplicable", iprNotApplicable}};

const DictEntry kDataTypeDict[] = {
    {"Unknown", bpdtUnknown},
    {"2DImage", bpdt2DImage},
    {"2DPlaneBiplanar", bpdt2DPlaneBiplanar},
    {"2DPlaneTriplanar", bpdt2DPlaneTriplanar},
    {"2DPlaneQuadplanar", bpdt2DPlaneQuadplanar},
    {"3DImage", bpdt3DImage},
    {"3DPlaneBiplanar", bpdt3DPlaneBiplanar},
    {"3DPlaneTriplanar", bpdt3DPlaneTriplanar},
    {"3DPlaneQuadplanar", bpdt3DPlaneQuadplanar},
    {"ConfidenceMap", bpdtConfidenceMap},
    {"GenICamChunkData", bpdtGenICamChunkData},
    {"JPEG", bpdtJPEG},
    {"JPEG2000", bpdtJPEG2000},
    {"GenDC-GenICamChunkData", bpdtGDC_GenICamChunkData},
    {"GenDC-GenICamXML", bpdtGDC_GenICamXML},
    {"GenDC-2DImage", bpdtGDC_2DImage},
    {"GenDC-JPEG", bpdtGDC_JPEG},
    {"GenDC-JPEG2000", bpdtGDC_JPEG2000},
    {"GenDC-H.264", bpdtGDC_H264}};

const DictEntry kOnOffDict[] = {{"Off", 0}, {"On", 1}};

const char* const kExposeTimeDoc =
    "The 'real' expose time (in us) used to generate this image. This might differ slightly from the value "
    "selected by the user via the corresponding exposure property depending on the precision available for the "
    "device or the connected sensor. When working with the GenICam interface layout this value is a cached copy "
    "of the last value written to the device property, thus in modes like an automatic exposure control or a "
    "sequencer it might not be the value that has actually been used by the device. To get the precise value "
    "chunk data should be used";

const char* const kGainDoc =
    "The gain(in dB) this image has been taken with. When working with the GenICam interface layout this value "
    "is a cached copy of the last value written to the device property, thus in modes like an automatic gain "
    "control or a sequencer it might not be the value that has actually been used by the device. To get the "
    "precise value chunk data should be used";

// The framework's request-info descriptors; 3 to 8 are optional.
const char* const kDescriptorNames[] = {"FrameNr",       "TimeStamp_us", "SettingUsed",
                                        "FrameID",       "ExposeStart_us", "ExposeTime_us",
                                        "Gain_dB",       "VideoChannel", "MissingData_pc"};
const int kDescriptorDefaults[] = {1, 1, 1, 1, 0, 0, 0, 0, 0};

// Lists created by CreateDefRequest, deleted again when it fails.
struct CreatedLists {
  HOBJ bufferParts = ComponentRef::kNoObject;
  HOBJ info = ComponentRef::kNoObject;
  HOBJ requestInfo = ComponentRef::kNoObject;

  void deleteAll() noexcept {
    for (HOBJ h : {bufferParts, info, requestInfo}) {
      try {
        if (h != ComponentRef::kNoObject) ComponentRef(h).deleteListIfValid();
      } catch (const Ezo&) {
        // Already gone with its parent; nothing left to undo.
      }
    }
  }
};

HOBJ RegisterInfoEntries(HOBJ info) {
  RegisterInt64(info, "FrameNr", kHiddenReadOnly, -1,
                "The number of image requests processed since this driver instance has been opened OR since the "
                "last call to the 'ResetStatistics@v' function. This counter is incremented regardless of the "
                "result this request is returned with thus also e.g. if a request did time out or the data was "
                "not completely captured.",
                kInfoFrameNr);
  RegisterInt64(info, "TimeStamp_us", kHiddenReadOnly, -1,
                "A timestamp to define the exact time this image has been captured(usually either at exposure "
                "start or exposure end, depending on the device)",
                kInfoTimeStamp_us);
  const HOBJ settingUsed = RegisterInt(info, "SettingUsed", kHiddenReadOnly, -1,
                                       "The setting, that was used for processing this request", kInfoSettingUsed,
                                       "0x%08x");
  RegisterInt64(info, "FrameID", kHiddenReadOnly, -1,
                "The frame identifier generated by the device driver or transmitted by the device itself",
                kInfoFrameID);
  RegisterInt(info, "ExposeStart_us", kHiddenReadOnly, -1,
              "A timestamp (in us) defining the time the device started the exposure of the image associated with "
              "this request",
              kInfoExposeStart_us);
  RegisterInt(info, "ExposeTime_us", kHiddenReadOnly, -1, kExposeTimeDoc, kInfoExposeTime_us);
  RegisterDouble(info, "Gain_dB", kHiddenReadOnly, -1.0, kGainDoc, kInfoGain_dB);
  RegisterInt(info, "VideoChannel", kHiddenReadOnly, 0,
              "The video input channel of the device this image has been duzudavd from", kInfoVideoChannel);
  RegisterDouble(info, "MissingData_pc", kHiddenReadOnly, 0.0,
                 "The amount of data missing(due to transmission problems) in this buffer(in percent)",
                 kInfoMissingData_pc);
  return settingUsed;
}

RequestInfoDescriptorMap FrameworkDescriptors(DriverServices& driver) {
  RequestInfoDescriptorMap map;
  for (uint16_t id = 0; id < std::size(kDescriptorNames); ++id) {
    RequestInfoDescriptor d;
    d.id = id;
    d.name = kDescriptorNames[id];
    d.defaultValue = kDescriptorDefaults[id];
    d.flags = id < 3 ? kReadOnly : (driver.SupportsOptionalFeature(id) ? kOptional : kOptional | cfInvisible);
    map[id] = d;
  }
  return map;
}

void CreateSwitch(HOBJ requestInfo, const RequestInfoDescriptor& d) {
  ComponentRef s = ComponentRef(requestInfo).registerProperty(d.name, vtInt, d.flags, 1, "", d.id);
  AddDictionary(s.handle(), kOnOffDict, d.defaultValue);
  s.setUserData(d.userData);
  s.setRepresentation(crBoolean);
  s.setDocString(FormatString("Enables/Disables the generation of '%s' info with each request", d.name.c_str()));
}

void BuildDefRequest(DriverServices& driver, HOBJ settingTemplate, HOBJ requestTemplate, CreatedLists& created,
                     HOBJ& settingUsed) {
  const HOBJ state = RegisterInt(requestTemplate, "State", kReadOnly, rsIdle, "The current state of this request",
                                 kRequestStatePos);
  AddDictionary(state, kStateDict, rsIdle);
  const HOBJ result =
      RegisterInt(requestTemplate, "Result", kReadOnly, rrOK,
                  "The result of the last capture operation this request has been used for", kRequestResultPos);
  AddDictionary(result, kResultDict, rrOK);

  ComponentRef parts = ComponentRef(requestTemplate).createList("BufferParts", 0, cfReadAccess | cfInvisible,
                                                                kRequestBufferPartsPos);
  created.bufferParts = parts.handle();
  parts.setDocString("This list contains information about the individual parts of the full buffer of captured data");
  parts.setVisibility(cvExpert);

  created.info = CreateRequestInfoList(driver, requestTemplate, settingUsed);

  RequestInfoDescriptorMap descriptors = FrameworkDescriptors(driver);
  driver.RegisterAdditionalRequestProperties(requestTemplate, descriptors);

  ComponentRef switches = ComponentRef(settingTemplate).createList("RequestInfo", 0, cfReadAccess | cfWriteAccess,
                                                                   kSettingRequestInfoPos);
  created.requestInfo = switches.handle();
  switches.setDocString(
      "Features in this list can be used to switch on/off additional information about the image, which will be "
      "attached to the request then");
  for (const auto& [id, descriptor] : descriptors) CreateSwitch(switches.handle(), descriptor);
}

}  // namespace

HOBJ CreateDefRequest(DriverServices& driver, HOBJ settingTemplate, HOBJ requestTemplate) {
  CreatedLists created;
  HOBJ settingUsed = ComponentRef::kNoObject;
  try {
    BuildDefRequest(driver, settingTemplate, requestTemplate, created, settingUsed);
  } catch (const Ezo& e) {
    ReportDriverError(driver.GetLogWriter(), "zo::CDriver::CreateDefRequest", __LINE__, e.code(), e.message());
    created.deleteAll();
    throw;
  }
  return settingUsed;
}

HOBJ CreateRequestInfoList(DriverServices& driver, HOBJ requestTemplate, HOBJ& settingUsed) {
  ComponentRef info = ComponentRef(requestTemplate).createList("Info", 0, cfReadAccess, kRequestInfoPos);
  info.setDocString("This list contains additional information about the captured data");
  settingUsed = RegisterInfoEntries(info.handle());
  CreateImageProcessingResultsList(driver, info.handle());
  return info.handle();
}

HOBJ CreateImageProcessingResultsList(DriverServices& driver, HOBJ infoList) {
  ComponentRef results =
      ComponentRef(infoList).createList("ImageProcessingResults", 0, cfReadAccess, kInfoImageProcessingResults);
  results.setDocString(
      "Contains the image processing results from the various additional algorithms on the host system applied "
      "to this buffer");
  const CFuncObj* head = driver.GetDeviceFuncObj();
  for (const CFuncObj* element = head ? head->GetSuccessor() : nullptr; element; element = element->GetSuccessor()) {
    const HOBJ entry = RegisterInt(results.handle(), element->GetName().c_str(), kReadOnly, iprNotActive,
                                   "The image processing applied to this buffer by additional processing on the "
                                   "host system",
                                   element->GetChainId());
    AddDictionary(entry, kProcessingResultDict, iprNotActive);
  }
  return results.handle();
}

HOBJ CreateBufferPartList(HOBJ internalList) {
  ComponentRef part = ComponentRef(internalList).createList("BufferPart", 0, cfReadAccess);
  part.setDocString(
      "This list contains features one part of the request buffer which is used to capture data from a device");
  part.setVisibility(cvExpert);
  const HOBJ l = part.handle();
  auto expert = [](HOBJ h) { ComponentRef(h).setVisibility(cvExpert); };
  expert(RegisterPointer(l, "Address", kReadOnly,
                         "The address of the first byte of data belonging to this buffer part in memory", 0));
  expert(RegisterInt64(l, "DataSize", kReadOnly, 0, "The size of this buffer part(in bytes)", 1));
  const HOBJ dataType = RegisterInt64(l, "DataType", kReadOnly, bpdt2DImage, "The data type of this buffer part", 2);
  AddDictionary(dataType, kDataTypeDict, bpdt2DImage);
  expert(dataType);
  CreatePixelFormatProperty(l, 3);
  expert(RegisterInt64(l, "Width", kReadOnly, 0, "Width of data in the buffer part in pixels", 4));
  expert(RegisterInt64(l, "Height", kReadOnly, 0, "Height of data in the buffer part in pixels", 5));
  expert(RegisterInt64(l, "OffsetX", kReadOnly, 0, "Horizontal offset of data in the buffer part in pixels", 6));
  expert(RegisterInt64(l, "OffsetY", kReadOnly, 0, "Vertical offset of data in the buffer part in pixels", 7));
  expert(RegisterInt64(l, "PaddingX", kReadOnly, 0, "Horizontal padding of data in the buffer part in pixels", 8));
  expert(RegisterInt64(l, "BytesPerPixel", kReadOnly, 0, "The size of a single pixel(in bytes)", 9));
  const HOBJ parity = RegisterInt64(l, "BayerMosaicParity", kReadOnly, bmpUndefined,
                                    "The type of color filter that is applied to the image", 10);
  AddBayerParityDictionary(parity);
  detail::WriteInteger(parity, bmpUndefined);
  expert(parity);
  RegisterInt64(l, "ChannelCount", kReadOnly, 1, "The number of channels of the image", 11);
  RegisterString(l, "ChannelDesc", kChannelList, "", "A string describing each channel of the image", 12);
  expert(RegisterInt64(l, "PixelPitch", kChannelList, 0,
                       "The distance between two consecutive pixels of the image(in bytes)", 13));
  expert(RegisterInt64(l, "LinePitch", kChannelList, 0,
                       "The distance between two consecutive lines of the image(in bytes)", 14));
  expert(RegisterInt64(l, "ChannelBitDepth", kChannelList, 0,
                       "The amount of bits occupied by each pixel in a channel(in bits)", 15));
  expert(RegisterInt64(l, "ChannelOffset", kChannelList, 0,
                       "The offset of a channel relative to the first byte of the first channel of the image(in "
                       "bytes)",
                       16));
  expert(RegisterInt64(l, "SourceID", kReadOnly, 0,
                       "Identifier allowing to group data parts belonging to the same source", 17));
  expert(RegisterInt64(l, "RegionID", kReadOnly, 0,
                       "Identifier allowing to group data parts belonging to the same region", 18));
  expert(RegisterInt64(
      l, "GroupID", kReadOnly, 0,
      "Identifier allowing to group data parts belonging to the same group or having the same purpose. Therefore "
      "this property contains the 'data_purpose_id' parameter when Multi-part (GigE Vision specific) data has been "
      "captured, or the value of the 'GroupID' field of the component this part belongs to, when GenDC data has "
      "been captured",
      19));
  return l;
}

}  // namespace zo
