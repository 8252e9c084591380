// The request's "Image" list: its template, the pixel-format property and its keeper zo::CImageBuffer.
#pragma once

#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace zo {

class CImageLayout2D;
class LogMsgWriter;

enum TRequestImageMemoryMode : int32_t { rimmAuto = 0, rimmUser = 1 };

// Registers the read-only int32 "PixelFormat" with the dictionary of pixel-format short names.
HOBJ CreatePixelFormatProperty(HOBJ list, int position);
// Adds "Undefined" -1 and the four Bayer parities to a property's dictionary.
void AddBayerParityDictionary(HOBJ property);
// Creates the "ImageBuffer" template at the end of parent (a list component); returns its handle.
// When a step raises, the list created so far is deleted and the error passed on.
HOBJ CreateImageBufferList(HOBJ parent);

// Positions in an "Image" list.
enum TImageBufferEntry : unsigned int {
  ibeMemoryMode, ibeData, ibeSize, ibeFooter, ibeFooterSize, ibeWidthTotal, ibeHeightTotal, ibeWidth, ibeHeight,
  ibeOffsetX, ibeOffsetY, ibePixelFormat, ibeBytesPerPixel, ibeBayerMosaicParity, ibeChannelCount,
  ibeChannelDesc, ibePixelPitch, ibeLinePitch, ibeChannelBitDepth, ibeChannelOffset, ibeEntryCount
};

// Keeper of one request's "Image" list. Used by whichever thread owns the request at the moment;
// takes no lock of its own.
class CImageBuffer {
 public:
  static constexpr int kMaxChannels = 4;

  // Copies the template under name into the request list at position and binds its entries.
  CImageBuffer(HOBJ templateList, HOBJ requestList, const std::string& name, LogMsgWriter* log, int position);
  CImageBuffer(const CImageBuffer&) = delete;
  CImageBuffer& operator=(const CImageBuffer&) = delete;
  virtual ~CImageBuffer();

  // Remembers layout (not owned) and refreshes the caches from it; writes nothing.
  void SetImageLayout(CImageLayout2D* layout);
  CImageLayout2D* GetImageLayout() const { return m_pLayout; }
  // Returns the layout and forgets it.
  CImageLayout2D* DetachLayout();
  // Publishes the changed values, mirrored into the selected buffer part list (or -1 for none).
  void UpdateProps(HOBJ selectedPart);
  void SetUserBufferEntriesWritable(bool writable);
  void SetListInvisible(bool invisible);
  void SetChannelDescription(const std::string& text, int channel);

  HOBJ GetList() const { return m_hList; }
  HOBJ GetEntry(TImageBufferEntry entry) const { return m_entries[entry]; }
  uint32_t GetChangeMask() const { return m_changeMask; }

 private:
  struct Channel {
    int32_t pixelPitch = 0;
    int32_t linePitch = 0;
    int32_t offset = 0;
    int32_t bitDepth = 0;
    std::string description;
  };
  // Values of the part list's entries, in the order they are bound.
  enum PartEntry {
    peAddress, peDataSize, pePixelFormat, peWidth, peHeight, peOffsetX, peOffsetY, pePaddingX,
    peBayerMosaicParity, peBytesPerPixel, peChannelBitDepth, peChannelCount, peChannelDesc, peChannelOffset,
    peLinePitch, pePixelPitch, peCount
  };

  template <typename T>
  void Store(T& cached, const T& value, uint32_t bit) {
    if (cached == value) return;
    cached = value;
    m_changeMask |= bit;
  }
  void RefreshBasics(const CImageLayout2D& layout);
  void RefreshChannels(const CImageLayout2D& layout);
  void ResetCaches();
  void BindPart(HOBJ part);
  void WritePart();
  void WriteImageEntries();
  void WriteChannelEntries();

  CImageLayout2D* m_pLayout = nullptr;
  HOBJ m_hList = -1;
  HOBJ m_entries[ibeEntryCount];
  HOBJ m_hPart = -1;
  HOBJ m_partEntries[peCount];
  uint32_t m_changeMask = 0;
  void* m_data = nullptr;
  int64_t m_size = 0;
  int32_t m_pixelFormat = 0;
  void* m_footer = nullptr;
  int64_t m_footerSize = 0;
  int32_t m_channelCount = 0;
  int32_t m_bytesPerPixel = 0;
  int32_t m_offsetX = 0;
  int32_t m_offsetY = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_widthTotal = 0;
  int32_t m_heightTotal = 0;
  int32_t m_bayerParity = -1;
  Channel m_channels[kMaxChannels];
  LogMsgWriter* m_log;
};

}  // namespace zo
