// Elements of the processing chain: the function-object base and the chain tail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace zo {

class CProcHead;
class DriverServices;

// One element of a driver's processing chain. Links are not owned; the chain (the driver) owns the
// elements. Used by the thread that processes a request; building and linking happen at driver set-up.
class CFuncObj {
 public:
  // Per-request parameters of an element; the data object of an image-processing front end keeps
  // the input pixel formats it accepts, in preference order.
  class CFuncObjData {
   public:
    CFuncObjData() = default;
    CFuncObjData(const CFuncObjData&) = delete;
    CFuncObjData& operator=(const CFuncObjData&) = delete;
    virtual ~CFuncObjData();

    std::vector<int32_t> m_inputFormats;
  };

  static constexpr uint16_t kNoChainId = 0xFFFF;

  CFuncObj(DriverServices* driver, const std::string& name);
  CFuncObj(const CFuncObj&) = delete;
  CFuncObj& operator=(const CFuncObj&) = delete;
  virtual ~CFuncObj();

  // Forwards to the predecessor; 0 at the head. Runs from the tail back to the head.
  virtual int Prepare(CProcHead* request);
  virtual int Execute(CProcHead* request) = 0;
  virtual int ExecuteTrial(CProcHead* request);
  // Forwards to the successor; 0 at the tail.
  virtual int UpdateBufferLayout(CProcHead* request);
  virtual void Close() {}
  virtual void Update() {}
  // A new data object of the element's own class; may be null for elements without parameters.
  virtual CFuncObjData* CreateData() = 0;
  virtual bool IsReadyForNewRequest() { return true; }
  virtual void InitExternalListAccess(HOBJ /*list*/) {}

  CFuncObj* GetSuccessor() const { return m_pSucc; }
  CFuncObj* GetPredecessor() const { return m_pPrev; }
  void SetSuccessor(CFuncObj* next) { m_pSucc = next; }
  void SetPredecessor(CFuncObj* previous) { m_pPrev = previous; }
  DriverServices* GetDriver() const { return m_pDriver; }
  const std::string& GetName() const { return m_name; }
  uint16_t GetChainId() const { return m_chainId; }
  void SetChainId(uint16_t id) { m_chainId = id; }

  // Grows the data-object vector through CreateData or shrinks it from the back. Thread-safe against
  // GetData: the driver calls it on the thread that changes "RequestCount" while the worker and device
  // threads process requests. The data objects are made and deleted outside the element's lock.
  void ResizeDataObjects(size_t count);
  size_t GetDataObjectCount() const;
  // The data object of a request number, created when missing; -1 gives the default data object.
  // Raises zo::EInternalError for any other negative number. Thread-safe; the object stays valid while
  // its request exists (only the data objects of removed requests are deleted).
  CFuncObjData* GetData(int requestNumber);

  // TImageDestinationPixelFormat to TImageBufferPixelFormat; raises zo::EInternalError for 11, 12,
  // values above 30 and negative values.
  static int ToBufferFormat(int destinationFormat);
  // Moves data's accepted list into previous and keeps only the formats that supported contains.
  static void SetSupportedInputFormats(CFuncObjData& data, const std::set<int32_t>& supported,
                                       std::vector<int32_t>& previous);
  static bool IsSupportedInputFormat(const CFuncObjData& data, int32_t format);

 protected:
  // Appends data objects (CreateData) until there are count; never removes any.
  void GrowDataObjects(size_t count);

  CFuncObj* m_pSucc = nullptr;
  CFuncObj* m_pPrev = nullptr;
  DriverServices* m_pDriver;
  // Guarded by m_dataLock, except in a subclass destructor (no thread processes requests any more).
  std::vector<std::unique_ptr<CFuncObjData>> m_data;
  std::unique_ptr<CFuncObjData> m_pDefaultData;
  mutable std::mutex m_dataLock;
  std::string m_name;
  uint16_t m_chainId = kNoChainId;
};

// The chain tail: moves the image out of a variable-size pool region or into the application's
// buffer, publishes it to the request's "Image" list and hands the request back to the driver.
class CBufferFunc : public CFuncObj {
 public:
  explicit CBufferFunc(DriverServices* driver, const std::string& name = "Buffer");
  // Never raises; always returns 0 and always hands the request back.
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return nullptr; }

 private:
  // True when the image ended where the application reads it; false when the copy failed.
  bool PublishImage(CProcHead& request);
};

}  // namespace zo
