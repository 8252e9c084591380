// What request objects, chain elements and filters need of their driver object; zo::CDriver implements it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "objmodel/objmodel.h"

namespace zo {

class CFuncObj;
class CImageLayout2D;
class CProcHead;
class LogMsgWriter;

// One optional piece of request information: a switch in every setting's "RequestInfo" list.
struct RequestInfoDescriptor {
  uint16_t id = 0;  // position of the switch and of the "Info" entry it controls
  std::string name;
  int flags = 0;
  int defaultValue = 0;
  void* userData = nullptr;
};

// Ordered by id, so the switches are created in position order.
using RequestInfoDescriptorMap = std::map<uint16_t, RequestInfoDescriptor>;

// The driver object as its request objects, chain elements and filters see it. One per open device;
// it outlives every request object and chain element that points to it.
class DriverServices {
 public:
  virtual ~DriverServices() = default;

  // The driver's log writer; may be null (then nothing is logged).
  virtual LogMsgWriter* GetLogWriter() const = 0;

  // Request template hooks. The framework supports no optional request information.
  virtual bool SupportsOptionalFeature(int /*id*/) { return false; }
  virtual void RegisterAdditionalRequestProperties(HOBJ /*requestTemplate*/, RequestInfoDescriptorMap& /*map*/) {}

  // Head of the processing chain; null while there is none.
  virtual CFuncObj* GetDeviceFuncObj() const = 0;

  // Handles a request object binds: the list component of the default setting, of the driver's
  // information list, of the "BufferPart" template and of the "ImageBuffer" template (-1 when absent).
  virtual HOBJ GetDefaultSetting() const = 0;
  virtual HOBJ GetInfoList() const = 0;
  virtual HOBJ GetBufferPartTemplate() const = 0;
  virtual HOBJ GetImageBufferTemplate() const = 0;

  // Installs a buffer into a 2-D layout for pixel format, width and height; lock adds one lock.
  // False for a null layout. True when memory was newly allocated or grown.
  virtual bool InstallBuffer(CImageLayout2D* layout, int pixelFormat, int width, int height, uint8_t deletionMode,
                             int memoryMode, int dataOffset, int footerSize, bool lock) = 0;
  // Installs a buffer for a chain element's output into *layout, which the request's application
  // buffer may replace. Always locks the buffer. True when memory was newly allocated or grown.
  virtual bool InstallBuffer(CProcHead& request, CImageLayout2D*& layout, int pixelFormat, int width, int height,
                             uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) = 0;
  // The image-processing optimisation setting (1: buffers delete themselves when released).
  virtual int GetImageProcessingOptimization() const = 0;
  // Hands a request back to the worker thread; the push result (0 on success).
  virtual int QueueRequestReturn(int result, CProcHead* request, bool countsAsError) = 0;
};

}  // namespace zo
