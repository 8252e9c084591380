// A driver object whose device reports a chosen raw format, for tests of single front ends.
#include "front_end_fixture.h"

#include "objmodel/objmodel.h"
#include "support/access_layer.h"

namespace zo::imageproc_test {

FrontEndDriver::FrontEndDriver(DeviceBase& base, int rawFormat) : CDriver(&base) {
  device = new RawFormatDevice(this);
  device->rawFormat = rawFormat;
  CreateProcessingChain(device, 0);
  CreateDefRequest();
  CreateImagingSubsystemLists(4, -1);
  CreateSetting("Base", "");
  UpdateRequestArray();
  RegisterSystemSettingsHandler();
}

FrontEndDriver::~FrontEndDriver() { StopWorkerThread(); }

void FrontEndTest::OpenWith(int32_t position, FrontEndFactory factory, int rawFormat) {
  m_position = position;
  SetFrontEndFactory(position, factory);
  m_frontEndDriver = std::make_unique<FrontEndDriver>(*m_device, rawFormat);
  m_front = m_frontEndDriver->GetFuncObj(position);
  ASSERT_NE(m_front, nullptr);
  m_front->SetSuccessor(nullptr);  // the tests look at the request where the front end leaves it
}

void FrontEndTest::TearDown() {
  if (m_request) ForgetFormatState(*m_request);
  if (m_front) m_front->Close();
  m_frontEndDriver.reset();
  if (m_position >= 0) SetFrontEndFactory(m_position, nullptr);
  unit::DriverUnitTest::TearDown();
}

HOBJ FrontEndTest::Feature(unsigned int slot) const {
  const HOBJ setting = m_frontEndDriver->GetDefaultSetting();
  return Entry(Entry(setting, 3), slot);
}

HOBJ FrontEndTest::Entry(HOBJ listComponent, unsigned int slot) {
  const HOBJ content = ComponentRef(listComponent).contentList();
  return HOBJ((uint32_t(content) & 0xFFFF0000u) | slot);
}

bool FrontEndTest::Hidden(HOBJ component) { return (unit::FlagsOf(component) & cfInvisible) != 0; }

CProcHead& FrontEndTest::Request(int currentFormat, int destinationFormat, std::vector<int32_t> accepted) {
  if (!m_request) {
    m_request = m_frontEndDriver->GetRequest(0);
    const HOBJ control = ComponentRef(m_frontEndDriver->GetRequestControlContainer()).firstChild();
    m_request->BindRequestControl(control);
  }
  m_request->RefreshFromRequestControl();
  RequestFormatState& state = State();
  state = RequestFormatState{};
  state.currentPixelFormat = currentFormat;
  state.destinationPixelFormat = destinationFormat;
  state.acceptedInputFormats = std::move(accepted);
  return *m_request;
}

CImageLayout2D& FrontEndTest::Image(int format, int width, int height, int parity) {
  m_images.push_back(std::make_unique<CImageLayout2D>(format));
  CImageLayout2D& image = *m_images.back();
  m_frontEndDriver->InstallBuffer(&image, format, width, height, 0, 0, 0, 0, true);
  if (parity >= 0) image.SetAttribute(0, parity);
  if (m_request) m_request->SetCurrentImageLayout(&image);
  return image;
}

}  // namespace zo::imageproc_test
