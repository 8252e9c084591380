// A driver object with a chosen set of format front ends and a trivial device, for front-end tests.
#include "format_front_end_fixture.h"

#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::format_test {

FormatDriver::FormatDriver(DeviceBase& base) : CDriver(&base) {
  device = new NullDevice(this);
  CreateProcessingChain(device, 0);
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  UpdateRequestArray();
  RegisterSystemSettingsHandler();
}

FormatDriver::~FormatDriver() { StopWorkerThread(); }

void FormatFrontEndTest::OpenWith(const std::map<int32_t, FrontEndFactory>& factories) {
  for (const auto& [position, factory] : factories) {
    SetFrontEndFactory(position, factory);
    m_positions.push_back(position);
  }
  m_driverObject = std::make_unique<FormatDriver>(*m_device);
  CFuncObj* element = m_driverObject->device;
  while (element->GetSuccessor() && element->GetSuccessor()->GetSuccessor()) element = element->GetSuccessor();
  element->SetSuccessor(nullptr);
  m_last = element;
}

void FormatFrontEndTest::TearDown() {
  if (m_request) ForgetFormatState(*m_request);
  for (int32_t position : m_positions) {
    if (CFuncObj* front = Front(position)) front->Close();
  }
  m_driverObject.reset();
  for (int32_t position : m_positions) SetFrontEndFactory(position, nullptr);
  unit::DriverUnitTest::TearDown();
}

namespace {

// Entry slot of the list behind listComponent.
HOBJ Entry(HOBJ listComponent, unsigned int slot) {
  const HOBJ content = ComponentRef(listComponent).contentList();
  return HOBJ((uint32_t(content) & 0xFFFF0000u) | slot);
}

}  // namespace

HOBJ FormatFrontEndTest::Feature(int listIndex, unsigned int slot) const {
  return Entry(Entry(Entry(m_driverObject->GetDefaultSetting(), 3), unsigned(listIndex)), slot);
}

HOBJ FormatFrontEndTest::DestinationPixelFormat() const {
  return Entry(Entry(m_driverObject->GetDefaultSetting(), 4), 0);
}

bool FormatFrontEndTest::Hidden(HOBJ component) { return (unit::FlagsOf(component) & cfInvisible) != 0; }

CProcHead& FormatFrontEndTest::Request(int currentFormat, std::vector<int32_t> accepted) {
  if (!m_request) {
    m_request = m_driverObject->GetRequest(0);
    const HOBJ control = ComponentRef(m_driverObject->GetRequestControlContainer()).firstChild();
    m_request->BindRequestControl(control);
  }
  m_request->RefreshFromRequestControl();
  RequestFormatState& state = State();
  state = RequestFormatState{};
  state.currentPixelFormat = currentFormat;
  state.acceptedInputFormats = std::move(accepted);
  return *m_request;
}

CImageLayout2D& FormatFrontEndTest::Image(int format, int width, int height) {
  m_images.push_back(std::make_unique<CImageLayout2D>(format));
  CImageLayout2D& image = *m_images.back();
  m_driverObject->InstallBuffer(&image, format, width, height, 0, 0, 0, 0, true);
  if (m_request) m_request->SetCurrentImageLayout(&image);
  return image;
}

}  // namespace zo::format_test
