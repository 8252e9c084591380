// The FPGA's video stream functions between the sensor controller and the DMA engine: pixel packer
// with its colour converter, white balance, debayer, binning with the sensor controller's scaling
// packet, and the adjustable stream brake. Each driver registers its descriptors in its own list and
// opens them by name; registers are the descriptor's base plus a byte offset, and a function whose
// base is kFpgaFunctionAbsent writes nothing. Called on the dispatcher's thread.
#pragma once

#include <cstdint>

#include "camcore/fpga_devices.h"

inline constexpr uint32_t kFpgaFunctionAbsent = FPGA_DEVICE_ABSENT;

struct VsVideoPacker {
  FpgaDevice head;
  uint8_t pixelsPerBeat;  // not read by the driver
  uint8_t converterFractionBits;
  uint8_t colourCapable;
  uint32_t efficiency;
  uint32_t code;  // the code last written
};
extern VsVideoPacker g_vsVideoPacker0;

struct VideoStreamWhiteBalance {
  FpgaDevice head;
  uint8_t layout;  // pixels per beat
  uint8_t unusedParameter;
  uint8_t maxShift;
  uint8_t granularityShift;
  uint32_t channelMap;  // bytes 0-3: positions of gains A, D, B and C
  uint8_t polarisationFilter;
  uint16_t* shadow;     // [0] control, [1..4] gains; replaces the registers when set
};
extern VideoStreamWhiteBalance g_videoStreamWhiteBalance0;

struct VideoStreamDebayer {
  FpgaDevice head;
  uint8_t pixelsPerBeat;
  uint8_t coefficientBits;
  uint8_t unusedParameter;
  uint32_t maxBeatsPerLine;
  float sharpenAmplification;
  float sharpenFilter;
};
extern VideoStreamDebayer g_videoStreamDebayer0;

// This FPGA has no binning stage: no descriptor of it is registered.
struct VsBinning {
  FpgaDevice head;
  uint8_t pixelsPerBeat;
};

struct VsBinningSettings {
  int32_t horizontalClass;
  int32_t verticalClass;
  int32_t h1;
  int32_t v1;
  uint8_t h2;
  uint8_t h3;
  uint8_t v2;
  uint8_t v3;
  uint8_t flag;
  uint8_t smartRecall;
};

struct StreamAdjustableBrake {
  FpgaDevice head;
  uint32_t unusedParameter;
  uint32_t symbolsPerBeat;
  uint32_t bitsPerSymbol;
  uint32_t clockHz;
};
extern StreamAdjustableBrake g_streamAdjustableBrake0;

// User matrix record of the colour-transformation manager: coefficient = value / divisor.
struct ColorConverterMatrix {
  int32_t divisor;
  int32_t rows[3][4];  // the fourth of each row is ignored
};

inline constexpr uint32_t kVideoPackerBase = 0x30000;
inline constexpr uint32_t kDebayerBase = 0x31000;
inline constexpr uint32_t kColorConverterBase = 0x32000;
inline constexpr uint32_t kStreamBrakeBase = 0x40000;

// Pixel formats (PFNC) the packer serves.
enum : uint32_t {
  kPfncMono8 = 0x01080001, kPfncMono10 = 0x01100003, kPfncMono12 = 0x01100005, kPfncMono14 = 0x01100025,
  kPfncMono16 = 0x01100007, kPfncMono12Packed = 0x010C0006, kPfncMono12p = 0x010C0047,
  kPfncBayerGR8 = 0x01080008, kPfncBayerRG8 = 0x01080009, kPfncBayerGB8 = 0x0108000A, kPfncBayerBG8 = 0x0108000B,
  kPfncBayerGR10 = 0x0110000C, kPfncBayerRG10 = 0x0110000D, kPfncBayerGB10 = 0x0110000E,
  kPfncBayerBG10 = 0x0110000F, kPfncBayerGR12 = 0x01100010, kPfncBayerRG12 = 0x01100011,
  kPfncBayerGB12 = 0x01100012, kPfncBayerBG12 = 0x01100013, kPfncBayerGR16 = 0x0110002E,
  kPfncBayerRG16 = 0x0110002F, kPfncBayerGB16 = 0x01100030, kPfncBayerBG16 = 0x01100031,
  kPfncBayerGR12Packed = 0x010C002A, kPfncBayerRG12Packed = 0x010C002B, kPfncBayerGB12Packed = 0x010C002C,
  kPfncBayerBG12Packed = 0x010C002D, kPfncBayerBG12p = 0x010C0053, kPfncBayerGB12p = 0x010C0055,
  kPfncBayerGR12p = 0x010C0057, kPfncBayerRG12p = 0x010C0059, kPfncBGRa8 = 0x02200017, kPfncRGB8 = 0x02180014,
  kPfncBGR8 = 0x02180015, kPfncYUV8_UYV = 0x02180020, kPfncRGB10V1Packed = 0x0220001C,
  kPfncYUV422_8_UYVY = 0x0210001F, kPfncYUV422_8 = 0x02100032,
};

// ---- pixel packer and colour converter ----
// Registers the descriptor and starts the colour converter afresh.
int vs_video_packer_init(VsVideoPacker* device);
VsVideoPacker* vs_video_packer_open(const char* name);
int vs_video_packer_check_mode(VsVideoPacker* device, int mode);  // 0 available, -1 not
int vs_video_packer_set_mode(VsVideoPacker* device, int mode, int variant);
uint32_t vs_video_packer_efficiency(VsVideoPacker* device);
int video_stream_color_converter_enable(uint32_t base, int on);
int video_stream_color_converter_update_matrix(uint32_t base, int bits, const ColorConverterMatrix* matrix, int unused);
// -1 without packer, 0 unknown format or mode not available, 1 available.
int IsVideoStreamFormatAvailable(uint32_t pixelFormat);
int setVideoStreamFormat(int unused, uint32_t pixelFormat);

// ---- white balance ----
// Registers the descriptor with a cleared channel map and polarisation filter.
int video_stream_whitebalance_init(VideoStreamWhiteBalance* device);
VideoStreamWhiteBalance* video_stream_whitebalance_open(const char* name);
int video_stream_whitebalance_config(VideoStreamWhiteBalance* device, int bayerCode);
// Gains in 1/10000.
int video_stream_whitebalance_set(VideoStreamWhiteBalance* device, uint32_t gainA, uint32_t gainB, uint32_t gainC,
                                  uint32_t gainD);
int video_stream_whitebalance_use_polfilter(VideoStreamWhiteBalance* device, int on);
uint32_t video_stream_whitebalance_get_granularity(VideoStreamWhiteBalance* device);
uint32_t video_stream_whitebalance_get_maximum_multiplication_value(VideoStreamWhiteBalance* device);

// ---- debayer ----
// Registers the descriptor and clears the sharpening filter.
int video_stream_debayer_init(VideoStreamDebayer* device);
VideoStreamDebayer* video_stream_debayer_open(const char* name);
int video_stream_debayer_config(VideoStreamDebayer* device, uint32_t width, uint32_t height, int bayerCode);
int video_stream_debayer_set_sharpen_amplification(VideoStreamDebayer* device, float value);
int video_stream_debayer_set_sharpen_filter(VideoStreamDebayer* device, float value);
int setVideoStreamDeBayer(uint32_t width, uint32_t height, int bayerCode, int unused);

// ---- binning and the scaling packet ----
int vs_binning_init(VsBinning* device);
VsBinning* vs_binning_open(const char* name);
int vs_binning_config(VsBinning* device, const VsBinningSettings* settings);
int32_t vs_binning_ctrl_word(VsBinning* device, const VsBinningSettings* settings);  // -1 for a class above 4
int vs_binning_get_shiftVectors(VsBinning* device, const VsBinningSettings* settings, uint8_t* out10);
int vs_binning_set_dimensions(VsBinning* device, uint32_t width, uint32_t height);
// Fills the binning element of the sensor controller; the control word, or the element's error.
int32_t VS_SetScalingDynVarPacket(uint32_t h1, uint32_t v1, uint32_t h2, uint32_t v2, uint32_t h3, uint32_t v3,
                                  int flag, uint32_t width, uint32_t height);
// The multi-area element for the merged column and row areas (`count` of each, {enable, first,
// last}); `results` gets the combined window: width, height, offset X, offset Y. The fetch result.
struct SensorArea;
int VS_SetMultiAOIDynVarPacket(const SensorArea* columns, const SensorArea* rows, int count, int32_t results[4]);

// ---- stream brake ----
int stream_adjustable_brake_init(StreamAdjustableBrake* device);
StreamAdjustableBrake* stream_adjustable_brake_open(const char* name);
// bandwidth in bytes per second; returns the rate the brake lets through.
uint64_t stream_adjustable_brake_set_bandwidth_in_mb_per_second(StreamAdjustableBrake* device, uint64_t bandwidth,
                                                                 uint32_t packetBytes, uint32_t packetsPerBurst);
float stream_adjustable_brake_set_inter_packet_delay(StreamAdjustableBrake* device, float count, float packetBytes,
                                                     float time, float linkRate, int type);
