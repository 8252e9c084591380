// Test fixture of the colour-twist, LUT, polarised-data and watermark front ends: a unit driver whose chain
// holds one front end, its request 0 and images that a test can fill and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "driver_unit_fixture.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "platform/debug_output.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::unit {

// Collects the system debug output while it lives.
class LogCapture {
 public:
  LogCapture() {
    m_previous = platform::SetDebugOutputSink([this](std::string_view text) { m_text.append(text); });
  }
  ~LogCapture() { platform::SetDebugOutputSink(m_previous); }
  const std::string& text() const { return m_text; }

 private:
  platform::DebugOutputSink m_previous;
  std::string m_text;
};

template <int Id, FrontEndFactory Factory>
class ColourLutFrontEndTest : public DriverUnitTest {
 protected:
  void SetUp() override {
    DriverUnitTest::SetUp();
    SetFrontEndFactory(Id, Factory);
    UnitOptions options;
    options.startWorker = false;
    Open(options);
    m_front = m_driver->GetFuncObj(Id);
    ASSERT_NE(m_front, nullptr);
    m_request = m_driver->GetRequest(0);
    ASSERT_NE(m_request, nullptr);
    // Bound as a request of the first request control, which uses the setting "Base".
    m_request->BindRequestControl(ComponentRef(m_driver->GetRequestControlContainer()).firstChild());
    m_request->RefreshFromRequestControl();
  }
  void TearDown() override {
    if (m_request) ForgetFormatState(*m_request);
    m_layouts.clear();
    DriverUnitTest::TearDown();
    SetFrontEndFactory(Id, nullptr);
  }
  // Entry slot of the feature list at listIndex of the request's "ImageProcessing" list.
  HOBJ Feature(int listIndex, int slot) const { return fe::EntryOf(fe::FeatureListEntry(*m_request, listIndex), slot); }
  static bool Hidden(HOBJ h) { return (FlagsOf(h) & cfInvisible) != 0; }

  RequestFormatState& State() { return FormatStateOf(*m_request); }
  // The format state stands in for what the elements in front of this one hand over; what a real
  // device's preparation hands over is tried end to end in tests/integration (device_formats_test).
  int Prepare(int currentFormat) {
    RequestFormatState& s = State();
    s.currentPixelFormat = currentFormat;
    s.outputBufferCount = 0;
    return m_front->Prepare(m_request);
  }
  // A width x height image of format whose bytes are filled with fill.
  CImageLayout2D* Image(int format, int width, int height, uint8_t fill = 0) {
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    CImageLayout2D* layout = m_layouts.back().get();
    m_driver->InstallBuffer(layout, format, width, height, 0, 0, 0, 0, true);
    std::memset(layout->GetDataPointer(), fill, layout->GetDataSize());
    return layout;
  }
  // Runs the front end alone on image and returns the outcome stored for it.
  int32_t Run(CImageLayout2D* image) {
    m_request->SetCurrentImageLayout(image);
    CFuncObj* successor = m_front->GetSuccessor();
    m_front->SetSuccessor(nullptr);
    m_front->Execute(m_request);
    m_front->SetSuccessor(successor);
    int32_t outcome = -1;
    EXPECT_TRUE(m_request->GetImageProcessingResult(m_front->GetChainId(), outcome));
    return outcome;
  }
  static uint8_t* Bytes(CImageLayout2D* layout) { return layout->GetDataPointer(); }
  // What the driver's log file holds so far.
  std::string DriverLog() const {
    std::ifstream file(m_driver->GetLogWriter()->logFileName());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  CFuncObj* m_front = nullptr;
  CProcHead* m_request = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

}  // namespace zo::unit
