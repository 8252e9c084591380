// zo::ProcHeadPendra: the request object of a USB2 camera, with its transfer delay, image average and
// input states at exposure start.
#pragma once

#include <cstdint>

#include "driver_framework/proc_head.h"

namespace zo {

// Used by one thread at a time as the request travels.
class ProcHeadPendra : public CProcHead {
 public:
  static constexpr unsigned int kTransferDelaySlot = 10;
  static constexpr unsigned int kImageAverageSlot = 11;
  static constexpr unsigned int kIOStatesSlot = 12;

  // Binds the entries 10, 11 and 12 of the request's "Info" list (-1 for one that is not there).
  ProcHeadPendra(HOBJ requestList, DriverServices* driver);

  uint64_t GetBufferSize() const override { return m_bufferSize; }
  // Publishes the base's values, then the three of this request object.
  void UpdateRequestInfo() override;

  void SetBufferSize(uint64_t size) { m_bufferSize = size; }
  void SetTransferDelay_us(int32_t value) { m_transferDelay_us = value; }
  void SetImageAverage(double value, bool reported) {
    m_imageAverage = value;
    m_reportsSensorValues = reported;
  }
  void SetIOStatesAtExposureStart(int32_t value) { m_ioStatesAtExposureStart = value; }
  void SetReportsSensorValues(bool on) { m_reportsSensorValues = on; }
  bool ReportsSensorValues() const { return m_reportsSensorValues; }
  // The camera's count of frames the driver had discarded when this request's frame was triggered.
  void SetDiscardedFramesBefore(uint64_t count) { m_discardedFramesBefore = count; }
  uint64_t DiscardedFramesBefore() const { return m_discardedFramesBefore; }
  // Whether the frame number came from the image's footer (none is sent while "FooterMode" is Off).
  void SetFrameNrFromFooter(bool on) { m_frameNrFromFooter = on; }
  bool FrameNrFromFooter() const { return m_frameNrFromFooter; }

 private:
  HOBJ m_hTransferDelay = -1;
  HOBJ m_hImageAverage = -1;
  HOBJ m_hIOStates = -1;
  uint64_t m_bufferSize = 0;
  int32_t m_transferDelay_us = -1;
  double m_imageAverage = -1.0;
  bool m_reportsSensorValues = false;
  uint64_t m_discardedFramesBefore = 0;
  bool m_frameNrFromFooter = false;
  int32_t m_ioStatesAtExposureStart = 0;
};

}  // namespace zo
