// Channel split filter: lays the channels of an image out as planes of one grey image, or extracts one.
#pragma once

#include <cstdint>

#include "driver_framework/filter.h"
#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace zo {

// Base of the filters that turn multi-channel data into single-channel images.
class CFltPixelProcessingBase : public CFltBase {
 public:
  explicit CFltPixelProcessingBase(const std::string& name) : CFltBase(name, false) {}
  ~CFltPixelProcessingBase() override;

  // A one-channel format stays; others give the mono format of their channel bit depth.
  static int GetChannelPixelFormat(int format);

  int32_t m_inputPixelFormat = -1;  // TImageBufferPixelFormat, written by the front end
};

enum TChannelSplitMode : int32_t { csmVertical = 0, csmHorizontal = 1, csmExtractSingle = 2 };

// Runs on the thread that processes the request; its own loops run on the OpenMP team. The front
// end writes the members while it prepares a request.
class CFltChannelSplit : public CFltPixelProcessingBase {
 public:
  using Copy8Fn = platform::ipp::Status (*)(const std::uint8_t*, int, std::uint8_t*, int, platform::ipp::Size);
  using Copy16Fn = platform::ipp::Status (*)(const std::uint16_t*, int, std::uint16_t*, int, platform::ipp::Size);
  using Copy8P3Fn = platform::ipp::Status (*)(const std::uint8_t*, int, std::uint8_t* const[3], int,
                                              platform::ipp::Size);
  using Copy16P3Fn = platform::ipp::Status (*)(const std::uint16_t*, int, std::uint16_t* const[3], int,
                                               platform::ipp::Size);
  using ReadSampleFn = int (*)(const std::uint8_t*, std::size_t);
  using WriteSampleFn = void (*)(std::uint8_t*, std::size_t, int);

  CFltChannelSplit();
  ~CFltChannelSplit() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override;

  bool DoExecuteChannelSplit(CImageLayout2D& input);
  bool DoExecuteExtractSingle(CImageLayout2D& input);
  void Process_Bayer_Data(const CImageLayout2D& input, CImageLayout2D& output);
  void Process_Bayer_DataChannel(const CImageLayout2D& input, CImageLayout2D& output, std::size_t offset, int plane);
  void Process_Bayer_DataChannel_Mono12Packed(const CImageLayout2D& input, CImageLayout2D& output, int plane,
                                              ReadSampleFn read, WriteSampleFn write);
  void Process_xu_C3_Data(const std::uint8_t* source, int width, int height, int sourcePitch,
                          std::uint8_t* destination, int destinationPitch, const int order[3], Copy8P3Fn copy);
  void Process_xu_C3_Data(const std::uint16_t* source, int width, int height, int sourcePitch,
                          std::uint16_t* destination, int destinationPitch, const int order[3], Copy16P3Fn copy);
  void Process_BGR101010Packed_V2_Data(const CImageLayout2D& input, CImageLayout2D& output);
  static void CopyChannel(const std::uint8_t* source, int width, int height, int sourcePitch,
                          std::uint8_t* destination, int destinationPitch, Copy8Fn copy);
  static void CopyChannel(const std::uint16_t* source, int width, int height, int sourcePitch,
                          std::uint16_t* destination, int destinationPitch, Copy16Fn copy);
  static void CopyMonoImage(const CImageLayout2D& input, CImageLayout2D& output);

  // Channel count used for sizes: Bayer mono 2 (per direction), RGBx 4, YUV 4:2:2 and 4:1:1 2.
  static int SplitChannelCount(const CImageLayout2D& input);
  // The channel DoExecuteExtractSingle copies: the index member limited to the input's channels.
  int EffectiveChannelIndex(const CImageLayout2D& input) const;

  int32_t m_mode = csmVertical;  // TChannelSplitMode
  int32_t m_channelIndex = 0;
  bool m_deinterlace = false;

 private:
  bool NeedsOutputBuffer(int format) const;
  void OutputSize(const CImageLayout2D& input, int& width, int& height) const;
  void SplitYUV422(const CImageLayout2D& input, CImageLayout2D& output);
  void SplitYUV411(const CImageLayout2D& input, CImageLayout2D& output);
  void ExtractYUV422(const CImageLayout2D& input, CImageLayout2D& output, int c);
  void ExtractYUV411(const CImageLayout2D& input, CImageLayout2D& output, int c);
};

}  // namespace zo
