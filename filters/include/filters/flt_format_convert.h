// Pixel-format conversion filter: converts an image between any two supported buffer pixel formats.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_framework/filter.h"
#include "driver_framework/image_layout_2d.h"

namespace zo {

class CProcHead;
class DriverServices;


// Runs on the thread that processes the request; one request at a time per instance. The
// scratch layouts belong to the front end and are used by one filter at a time.
class CFltFormatConvert : public CFltBase {
 public:
  // (source, destination, width, height): packs 12-bit samples or unpacks them.
  using PackRoutine = void (*)(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
  using MonoStep = void (CFltFormatConvert::*)(CImageLayout2D& source, CImageLayout2D& destination);

  // scratchLayouts: the front end's two scratch layouts (not owned).
  explicit CFltFormatConvert(CImageLayout2D* const* scratchLayouts);
  ~CFltFormatConvert() override;

  // Conversion state lives in members, not in arguments: region size, current source, output
  // layout, scratch layouts and undo list. One instance therefore can't run two requests at once,
  // and a conversion routine relies on what was set up before it was called.
  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* source) override;
  // Gets no layout, so the answer has to come from the filter's own state; NeedsOutputBuffer
  // applies the same rule to two formats given explicitly.
  bool RequiresOutputBuffer() const override;
  // The rule of RequiresOutputBuffer for a pair of formats: true when a separate output is needed.
  static bool NeedsOutputBuffer(int sourceFormat, int outputFormat);

  // Stays at -1 until a format is assigned. It is public, so code outside the filter can write it.
  int32_t m_announcedInputFormat = -1;

  // Matches PackRoutine and is static, so it can be passed as the unpack argument of
  // HandleMono12PackedConversions. An added parameter or the loss of static would break that,
  // because PackRoutine is a plain function pointer that carries no object.
  static void UnpackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                    int height);
  static void UnpackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                    int height);
  // Must leave by an exception or end the program, as returning from a noreturn function is
  // undefined behaviour. Callers can therefore end a branch with this call and need no return or
  // fallback after it.
  [[noreturn]] static void RaiseConversionError(const std::string& routine, int line, int sourceFormat,
                                                int destinationFormat);

  // --- mono routines
  static void Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                            unsigned shift);
  // Chosen over the static overload by argument count, three against five. Having an object, it
  // can take the size from the region members. The shift is unsigned, so a negative argument would
  // turn into a huge count instead of reversing the direction.
  void Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, unsigned shift);
  // Works in place, since there is just one layout. Being static, it can't reach the undo list by
  // itself, so a caller that applies it to the request's source has to record the change with
  // NoteSourceChange. The signed shift can express both directions.
  static void Mono16ToMono16(CImageLayout2D& layout, int width, int height, int shift, int newFormat);
  // Narrows into the destination; the source is not changed.
  static void Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                            unsigned shift);
  // The shift parameter keeps this from fitting MonoStep, which takes exactly a source and a
  // destination, so it can't be handed to ConvertViaMono8ToMono12Packed directly.
  void Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, unsigned shift);
  static void Mono32ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                             int shift);
  static void Mono32ToMono32(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
  void Mono8ToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono8ToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono8ToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono16ToRGB16Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono8ToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono8ToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  static void Mono8ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int positions[3],
                                  int width, int height);
  // In this layout four pixels share one U and one V in the six-byte group U Y Y V Y Y, so 8
  // pixels take 12 bytes.
  void Mono8ToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void Mono16ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int positions[3],
                            int width, int height);
  // With lumaFirst a pixel pair is stored as Y0 U Y1 V, otherwise as U Y0 V Y1.
  void MonoToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst);
  void PrepareUVMonoBuffer(int size, bool fill, const CImageLayout2D& layout);
  // Packers and unpackers share the type PackRoutine, so the compiler doesn't notice an unpacker
  // passed where a packer is wanted.
  static void PackToMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                    int height);
  static void PackToMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                    int height);
  // Takes no destination; the result can be reached only through the filter's state, that is
  // Out().
  void MonoToYUV444_10Packed(CImageLayout2D& source, const int positions[3]);
  void MonoToYUV444Packed(DriverServices* driver, CImageLayout2D& source, const int positions[3]);
  // Taking the unpacker as an argument lets one dispatcher serve both 12-bit layouts. The unpacker
  // and sourceFormat have to describe the same layout, for instance UnpackMono12Packed_V1 with the
  // V1 format.
  void HandleMono12PackedConversions(DriverServices* driver, CImageLayout2D& source, int sourceFormat,
                                     PackRoutine unpack);
  void Mono8ToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void Mono16ToMono12Packed(CImageLayout2D& source, PackRoutine pack);

  // --- RGB and BGR routines
  void RGBPackedToMonoNoAlpha(CImageLayout2D& source, CImageLayout2D& destination, DriverServices* driver,
                              const int order[3]);
  // Fits MonoStep, so it can serve as the first stage of ConvertViaMono8ToMono12Packed.
  void RGBx888PackedToMono8(CImageLayout2D& source, CImageLayout2D& destination);
  // Works in place. Exchanging the first and third samples is its own inverse: 1 2 3 becomes 3 2
  // 1, and a second pass gives 1 2 3 again, so the same exchange can undo it.
  void RGB888PackedToBGR888Packed(CImageLayout2D& layout);
  void RGB888PackedToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGB888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void RGB888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGB888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void RGBx888PlanarToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void BGR888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void BGR888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void BGR888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void BGR888PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void CopyPlanes(CImageLayout2D& source, CImageLayout2D& destination);
  // The step separates the pixel size from the channel order, so sources with and without a fourth
  // sample can share the loop: pixel 2 begins at sample 6 with a step of 3 and at sample 8 with a
  // step of 4.
  void PackToBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                                const int order[3], int pixelStep);
  void PackToBGR101010Packed_V2_FromRGB888(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                           int height, const int order[3], int pixelStep);
  void PackToBGR101010Packed_V2_FromMono8(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                          int height);
  static void UnpackBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                       int height, const int positions[3]);
  void UnpackBGR101010Packed_V2_ToRGB888(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                         int height, const int positions[3]);
  // Has exactly the Kernel16 signature and no 8-bit overload, so its bare name selects the
  // Kernel16 form of ColorSpaceConversionPacked.
  static void RGBToYUV444Pixel(int r, int g, int b, std::uint16_t* y, std::uint16_t* u, std::uint16_t* v,
                               int offset, int maximum);

  // --- YUV routines
  // Pixel kernel: (in0, in1, in2, out0, out1, out2, offset, maximum).
  using Kernel16 = void (*)(int, int, int, std::uint16_t*, std::uint16_t*, std::uint16_t*, int, int);
  using Kernel8 = void (*)(int, int, int, std::uint8_t*, std::uint8_t*, std::uint8_t*, int, int);
  // UYV form (uyv true) and YUV form: inputs samples 2, 1, 0.
  void ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination, int sourceStep,
                                  int destinationStep, Kernel16 kernel, bool uyv);
  // Differs from the next overload in the kernel type alone. YUV444ToRGBPixel exists for both
  // types, so passing its bare name with these arguments is ambiguous; the caller has to cast it
  // or use a typed Kernel8 or Kernel16 pointer.
  void ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                  const int sourceOrder[3], const int destinationOrder[3], int sourceStep,
                                  int destinationStep, Kernel8 kernel);
  void ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                  const int sourceOrder[3], const int destinationOrder[3], int sourceStep,
                                  int destinationStep, Kernel16 kernel);
  static void YUV444ToRGBPixel(int y, int u, int v, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
                               int offset, int maximum);
  static void YUV444ToRGBPixel(int y, int u, int v, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b,
                               int offset, int maximum);
  // One source group of four pixels holds a single U and V, while the same four pixels need two
  // such pairs in the output. The two flags are neighbours of the same type, so swapping them
  // compiles.
  void YUV411PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool sourceLumaFirst,
                                  bool destinationLumaFirst);
  void YUV411PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, bool sourceLumaFirst,
                                  const int order[3]);
  void YUV411_UYYVYY_PackedToMono(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV411_UYYVYY_PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PackedToRGBPacked(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst);
  void YUV422PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst,
                                  const int order[3]);
  void YUV422PackedToYUV444Packed16(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst,
                                    const int order[3]);
  void YUV422PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                          bool lumaFirst);
  void YUV422PackedToMono(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PackedToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  // Works in place on the samples of each pair. Bytes 10 80 20 90 become 80 10 90 20, and a second
  // flip brings back the first order.
  void YUV422PackedFormatFlip(CImageLayout2D& layout, bool relabel);
  void YUV422PlanarToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst,
                                  bool sixteenBit);
  // Both arrays have the same type, so the compiler accepts them in the wrong order.
  void YUV422PlanarToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int planes[3],
                                  const int order[3]);
  void YUV422PlanarToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PlanarToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
  void YUV422PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                   DriverServices* driver);
  void YUV422PlanarToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  // A 4:4:4 pixel has three samples, so with yPosition 1 the luma of the first three pixels is at
  // samples 1, 4 and 7.
  void YUV444PackedToMono(CImageLayout2D& source, CImageLayout2D& destination, int yPosition);
  // The source order has three entries, one per sample of a 4:4:4 pixel; the destination has four,
  // because a 4:2:2 pixel pair holds two Y, one U and one V. Array sizes in parameters aren't
  // checked, so a three-entry array passed last would be read past its end.
  void YUV444PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                  const int sourceOrder[3], const int destinationPositions[4]);
  void YUV444PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination, bool yFirst);

  // --- chains to packed 12-bit mono
  void RGB888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void BGR888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void RGBx888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void RGBx888PlanarToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void RGB16PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void BGR101010Packed_V2ToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  void YUV444PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, const int order[3],
                                  PackRoutine pack);
  void YUV444_10PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, const int order[3],
                                     PackRoutine pack);
  void YUV422_10PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source, PackRoutine pack);
  // Joins two stages given by the caller: a member function to 8-bit mono, then a packer. MonoStep
  // is a pointer to member, so the first stage must be a non-static method with exactly two layout
  // parameters, such as RGBx888PackedToMono8; static routines don't convert to it.
  void ConvertViaMono8ToMono12Packed(DriverServices* driver, CImageLayout2D& source, MonoStep toMono8,
                                     PackRoutine pack);

  // --- dispatchers
  void Handle2ByteMonoConversions(DriverServices* driver, CImageLayout2D& source);
  void Handle2ByteRGBConversions(DriverServices* driver, CImageLayout2D& source);
  void HandleYUV411_UYYVYYPackedConversions(DriverServices* driver, CImageLayout2D& source);
  void HandleYUV422PackedConversions(DriverServices* driver, CImageLayout2D& source);
  void HandleYUV422_10PackedConversions(DriverServices* driver, CImageLayout2D& source);
  // The order argument lets one dispatcher serve 4:4:4 formats that differ only in where Y, U and
  // V stand within the pixel.
  void HandleYUV444PackedConversions(DriverServices* driver, CImageLayout2D& source, const int order[3]);
  void HandleYUV444_10PackedConversions(DriverServices* driver, CImageLayout2D& source, const int order[3]);

  int GetRegionWidth() const { return m_regionWidth; }
  int GetRegionHeight() const { return m_regionHeight; }

 private:
  // Out() dereferences the current output layout without a null check, so that pointer has to be
  // set before a routine that uses it runs.
  void Convert(DriverServices* driver, CImageLayout2D& source);
  void ConvertMono8(DriverServices* driver, CImageLayout2D& source);
  void ConvertRGBx888Packed(DriverServices* driver, CImageLayout2D& source);
  void ConvertRGB888Packed(DriverServices* driver, CImageLayout2D& source);
  void ConvertBGR888Packed(DriverServices* driver, CImageLayout2D& source);
  void ConvertPlanarRGB(DriverServices* driver, CImageLayout2D& source);
  void ConvertYUV422Planar(DriverServices* driver, CImageLayout2D& source);
  void ConvertBGR101010Packed_V2(DriverServices* driver, CImageLayout2D& source);
  void ConvertYUV422UFirst(DriverServices* driver, CImageLayout2D& source);
  void ConvertYUV422_10UFirst(DriverServices* driver, CImageLayout2D& source);
  void Finish(CImageLayout2D& source, bool separateOutput);
  // An exception that escaped from here would end the program, so the recorded undo actions must
  // not throw. Stacked changes cancel out only when the latest is undone first.
  void UndoSourceChanges() noexcept;
  // Releases the output buffer installed for a failed conversion and restores the source.
  void Abandon(bool outputInstalled) noexcept;
  // Gives the output layout (or the request's own buffer) a buffer for the whole source; true.
  bool InstallOutput(DriverServices* driver, CProcHead* request, const CImageLayout2D& source);
  void LogFailure(DriverServices* driver, int code, const std::string& message) const;

  // Helpers of the routines.
  CImageLayout2D& Out() const { return *m_pCurrentOutputLayout; }
  // The index is 0 or 1. The layout returned is writable although the method is const, because the
  // const covers the filter's pointer and not what it points to.
  CImageLayout2D& Scratch(int index) const;
  // The first scratch layout, or the second when the first is busy holding the step's source.
  CImageLayout2D& FreeScratch(const CImageLayout2D& busy) const {
    // Compares addresses, not contents: if busy is scratch 0 the result is scratch 1; if it is
    // scratch 1 or the request's source, the result is scratch 0. Just one layout is protected, so
    // a chain that still needs data in the other scratch layout would overwrite it.
    return &busy == &Scratch(0) ? Scratch(1) : Scratch(0);
  }
  // Records how to undo an in-place change of the request's source, so a failing conversion
  // can hand the source on as it came in.
  void NoteSourceChange(const CImageLayout2D& layout, std::function<void()> undo);
  // widen(x, k): Mono8ToMono16 from x into out with k x width samples per line.
  void Widen(CImageLayout2D& source, int samplesPerPixel);
  // The routine name and source format are the details RaiseConversionError asks for. They come
  // from the caller because the layout passed here is already an RGB intermediate and no longer
  // tells where the chain began.
  void FinishFromRGB888Packed(CImageLayout2D& rgb, const std::string& routine, int sourceFormat);
  void Narrow(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel);
  // Treats a line as samplesPerPixel x width single samples, so 640 pixels of three samples are
  // 1920 values. It changes the layout in place, which matters for undo when that layout is the
  // request's source.
  void Shift(CImageLayout2D& layout, int samplesPerPixel, int bits, int newFormat);
  // An exchange such as {2, 1, 0} undoes itself, but a rotation doesn't: {1, 2, 0} turns a b c
  // into b c a, and it takes {2, 0, 1} to get back. An undo action needs the inverse order, not
  // simply the same one.
  void SwapInPlace(const std::string& routine, CImageLayout2D& layout, const int order[3]);

 private:
  // Not owned, so the array and both layouts must outlive the filter. Other filters use them too,
  // so nothing kept there can be expected to survive until the next request.
  CImageLayout2D* const* m_ppScratch;
  int m_regionWidth = 0;
  int m_regionHeight = 0;
  // Kept between calls for reuse. Growing the vector may move its storage, so pointers into it
  // must be taken after PrepareUVMonoBuffer, not before.
  std::vector<std::uint8_t> m_neutralChroma;
  // Has to stay in step with the vector: elements added by a plain resize are zero, which is not
  // neutral for unsigned chroma.
  bool m_neutralChromaFilled = false;
  // Not owned. Identifies the layout whose in-place changes need an undo; scratch contents can
  // simply be dropped.
  CImageLayout2D* m_pSource = nullptr;
  // The actions run after the step that recorded them has ended, so they must not capture its
  // local variables by reference. Entries left from an earlier request would alter the wrong
  // image, so the list has to be empty when a new one starts.
  std::vector<std::function<void()>> m_sourceUndo;
};

}  // namespace zo
