// Lookup-table filter: maps every sample of an image through a per-channel table, in place.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_framework/filter.h"
#include "platform/ipp/lut.h"

namespace zo {

// The lookup tables a request carries for this filter, indexed by LUT number 0..3. A request
// type that carries tables derives from it; any other request has empty tables.
struct LUTRequestTables {
  std::vector<int32_t> m_lutValues[4];
  std::vector<int32_t> m_lutLevels[4];
};

// Runs on the thread that processes the request; the tables are read-only while it runs.
class CFltLUT : public CFltBase {
 public:
  enum TLUTMode { lutmInterpolated = 0, lutmGamma = 1, lutmDirect = 2 };
  enum TLUTInterpolationMode { lutimThreshold = 0, lutimLinear = 1, lutimCubic = 2 };

  CFltLUT();
  ~CFltLUT() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }

  // Neither setter checks its range; DoExecute logs modes it does not know and reports the image
  // as not processed (it stays unchanged).
  void SetLUTMode(int mode) { m_settings.lutMode = mode; }
  void SetInterpolationMode(int mode) { m_settings.interpolationMode = mode; }
  int GetLUTMode() const { return m_settings.lutMode; }
  int GetInterpolationMode() const { return m_settings.interpolationMode; }

  // Packed three-channel images; lutOfPosition[k] is the LUT for sample k of a pixel. False (after
  // logging) for a mode the filter does not know; the image is then unchanged.
  bool Process_8u_C3_Data(DriverServices* driver, CProcHead* request, CImageLayout2D& layout,
                          const int lutOfPosition[3]);
  bool Process_16u_C3_Data(DriverServices* driver, CProcHead* request, CImageLayout2D& layout,
                           const int lutOfPosition[3]);

  // The tables of a request: its own when its type carries them, else the ones the look-up-table
  // front end keeps for it (created empty on first use). A null request gives empty tables.
  // Thread-safe lookup; the tables are written while the request is prepared and read while it runs.
  static LUTRequestTables& TablesOf(const CProcHead* request);
  // 0, 1, ... 65536, built once per process.
  static const std::vector<int32_t>& IdentityLevels();

 private:
  struct Settings {
    int32_t lutMode = lutmInterpolated;
    int32_t interpolationMode = lutimLinear;
  };
  // The tables of up to three channels, ready for the primitives.
  struct ChannelTables {
    const int32_t* values[3] = {nullptr, nullptr, nullptr};
    const int32_t* levels[3] = {nullptr, nullptr, nullptr};
    int nLevels[3] = {0, 0, 0};
  };

  // False (after logging) for a mode this filter does not know.
  bool ChooseInterpolation(DriverServices* driver, const char* routine, int site,
                           platform::ipp::InterpolationType& type) const;
  ChannelTables SelectTables(const CProcHead* request, const int* luts, int count, const char* routine) const;
  bool ProcessMono(DriverServices* driver, CProcHead* request, CImageLayout2D& layout);
  bool ProcessRGBx(DriverServices* driver, CProcHead* request, CImageLayout2D& layout);

  Settings m_settings;
};

using LUTInitFn = platform::ipp::Status (*)(platform::ipp::InterpolationType, platform::ipp::Channels,
                                            platform::ipp::Size, const int32_t* const[], const int32_t* const[],
                                            const int[], platform::ipp::LUTSpec*);
template <class T>
using LUTApplyFn = platform::ipp::Status (*)(T*, int, platform::ipp::Size, const platform::ipp::LUTSpec*);

// Runs one LUT primitive over the image in parallel blocks of lines, each block with its own
// initialised tables; raises zo::EImageProcessing for a failed call. T is std::uint8_t or std::uint16_t.
template <class T>
void ippLUTFunctionCall(LUTInitFn pInitFn, LUTApplyFn<T> pFn, T* data, const CImageLayout2D& layout,
                        platform::ipp::DataType dataType, platform::ipp::InterpolationType interpolation,
                        platform::ipp::Channels channels, const int32_t* const values[],
                        const int32_t* const levels[], const int nLevels[]);
// Single-channel form.
template <class T>
void ippLUTFunctionCall(LUTInitFn pInitFn, LUTApplyFn<T> pFn, T* data, const CImageLayout2D& layout,
                        platform::ipp::DataType dataType, platform::ipp::InterpolationType interpolation,
                        const int32_t* const* values, const int32_t* const* levels, const int* nLevels) {
  ippLUTFunctionCall<T>(pInitFn, pFn, data, layout, dataType, interpolation, platform::ipp::C1, values, levels,
                        nLevels);
}

}  // namespace zo
