// zo::CImageFormatConvertFunc and its two chain elements: the internal and the destination format converter.
#pragma once

#include <memory>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/image_proc_func.h"
#include "filters/flt_format_convert.h"

namespace zo {

class CDriver;

// Owns one format-convert filter per request number and the two scratch layouts all of them share.
// Prepare runs on the thread that queues a request, Execute on the thread that processes it.
class CImageFormatConvertFunc : public CImageProcFunc {
 public:
  class CData : public CFuncObjData {
   public:
    explicit CData(CImageFormatConvertFunc& owner);
    ~CData() override;
    std::unique_ptr<CFltFormatConvert> m_pFilter;
  };

  CImageFormatConvertFunc(CDriver& driver, const std::string& name);
  ~CImageFormatConvertFunc() override;

  // Runs the filter and records the conversion and processing times.
  int Execute(CProcHead* request) override;
  // Gives the request's current layout a buffer of the filter's output format while it converts.
  int UpdateBufferLayout(CProcHead* request) override;
  void Close() override { Cleanup(); }
  // Releases the buffers of the scratch layouts.
  void Cleanup();
  CFuncObjData* CreateData() override { return new CData(*this); }

 protected:
  CData& DataOf(const CProcHead& request);
  CDriver& m_driver;

 private:
  std::unique_ptr<CImageLayout2D> m_pScratch[2];
  CImageLayout2D* m_scratch[2];
};

// "FormatConvertInternal": unpacks formats that the elements downstream do not accept.
class CImageFormatConvertFuncInternal : public CImageFormatConvertFunc {
 public:
  explicit CImageFormatConvertFuncInternal(CDriver& driver);
  int Prepare(CProcHead* request) override;
  // The format F is unpacked to, chosen from accepted; -1 for none.
  static int ChooseTarget(int format, const std::vector<int32_t>& accepted);
};

// "FormatConvert": converts into the destination format of the setting's "ImageDestination" list.
class CImageFormatConvertFuncWithProperties : public CImageFormatConvertFunc {
 public:
  // Raises the object-model exception of a failed registration.
  explicit CImageFormatConvertFuncWithProperties(CDriver& driver);
  // Raises zo::EInternalError for a "PixelFormat" value without a buffer format.
  int Prepare(CProcHead* request) override;

 private:
  void RegisterPixelFormat();
};

// The front ends for chain positions 2 and 13; match zo::FrontEndFactory.
CFuncObj* CreateImageFormatConvertFuncInternal(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);
CFuncObj* CreateImageFormatConvertFuncWithProperties(CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);

}  // namespace zo
