// zo::CTorvikStandardFunc: what the Torvik variants share: the construction of the property tree,
// the connector list, the raw format, the camera property handler and the sensor settings.
#pragma once

#include <cstdint>
#include <string>

#include "torvik_func.h"

namespace zo {

// Never created by itself: the variants give CreateBaseCustom, SetTriggerSourceFromLine and
// CreateIOSubSystem and call Construct from their constructors.
class CTorvikStandardFunc : public CTorvikFunc {
 public:
  explicit CTorvikStandardFunc(CDriver* driver) : CTorvikFunc(driver) {}
  // Ends the request thread before this part goes: it calls the operations of this class.
  ~CTorvikStandardFunc() override;

  // Builds the tree; a GenICam exception becomes zo::EInternalError, object-model errors pass.
  void Construct();
  void CreateConnector(HOBJ parent, const std::string& name, int32_t channels);

  int GetRawFormat(int setting) override;
  void OnDeviceAutoControlChanged(HOBJ cameraList, HOBJ gain, bool* hideGain, HOBJ exposure,
                                  bool* hideExposure) override;
  void PrepareRequestData(CProcHead* request) override;
  void UpdateSettingFromDeviceCustom(HOBJ setting) override;
  bool IsSettingUnchanged(TorvikSensorSettings& record, CProcHead* request) override;
  int UpdateSensorCustom(TorvikSensorSettings& record, CProcHead* request) override;
  int CamPropHandler(int component) override;

  virtual int UpdateFrameRateVisibility(int /*component*/) { return 0; }
  virtual void SetTriggerSourceFromLine(HOBJ triggerSource, const TorvikIOLine& line) = 0;
  virtual void CreateIOSubSystem() = 0;

  void AttachCameraPropHandlers();
  HOBJ GetConnectorList() const { return m_hConnector; }

 protected:
  void PreparePixelFormat(TorvikSensorSettings& record, CTorvikData& data, CProcHead* request, HOBJ camera);
  void PrepareTriggerTable(TorvikSensorSettings& record, HOBJ camera);
  void WriteAutoControl(TorvikSensorSettings& record);
  void WriteTriggerRows(TorvikSensorSettings& record, bool triggerChanged, bool exposeModeChanged);
  void ApplyClassicTrigger(HOBJ camera, int32_t mode, bool noClassicTrigger);

  HOBJ m_hConnector = -1;
};

}  // namespace zo
