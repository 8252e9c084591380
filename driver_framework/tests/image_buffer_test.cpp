// The request's "Image" list: template entries, publishing of a layout's description, buffer-part mirror.
#include "request_fixture.h"

namespace zo::test {
namespace {

// Each test gets a driver with built templates and one request. A test makes a layout, publishes
// it through the request and then reads the "Image" entries back.
class ImageBufferTest : public RequestTest {
 protected:
  // The templates have to exist before AddRequest(), because the request carries its own copy of
  // the image list.
  void SetUp() override {
    RequestTest::SetUp();
    m_driver->BuildTemplates();
    m_request = m_driver->AddRequest();
  }
  // The request came from the driver, so it is released before the base class tears its part down.
  // Left to the member's destructor, it would go only after TearDown() had finished.
  void TearDown() override {
    m_request.reset();
    RequestTest::TearDown();
  }
  // A layout with a heap buffer installed, owned by the test.
  std::unique_ptr<CImageLayout2D> MakeLayout(int format, int width, int height) {
    auto layout = std::make_unique<CImageLayout2D>(format);
    m_driver->InstallBuffer(layout.get(), format, width, height, 0, 0, 0, 0, true);
    return layout;
  }
  ComponentRef Entry(TImageBufferEntry e) { return ComponentRef(m_request->GetImageBuffer().GetEntry(e)); }
  void* Pointer(TImageBufferEntry e) { return ReadPointer(m_request->GetImageBuffer().GetEntry(e)); }
  // Two steps: the first hands the layout to the request, the second brings the selected buffer
  // part up to date. Tests that read entries go through both.
  void Publish(CImageLayout2D* layout) {
    m_request->SetImageLayout(layout);
    m_request->UpdateSelectedBufferPart();
  }

  std::unique_ptr<CProcHead> m_request;
};

// The row order is part of the check, since entries are addressed by position through the ibe*
// constants. Flags of 0x45 instead of 5 mark the five entries that are read per channel further
// down: description, pixel pitch, line pitch, bit depth and offset.
TEST_F(ImageBufferTest, TemplateListsTheTwentyEntries) {
  const HOBJ l = m_driver->imageBufferTemplate;
  EXPECT_EQ(Name(l), "ImageBuffer");
  EXPECT_EQ(Doc(l), "The list contains features describing the captured image data");
  struct E {
    const char* name;
    int type;
    int flags;
    int visibility;
  };
  const E entries[] = {{"MemoryMode", ctPropInt, 5, cvGuru},      {"Data", ctPropPtr, 5, cvBeginner},
                       {"Size", ctPropInt, 5, cvBeginner},        {"Footer", ctPropPtr, 5, cvBeginner},
                       {"FooterSize", ctPropInt, 5, cvBeginner},  {"WidthTotal", ctPropInt, 5, cvExpert},
                       {"HeightTotal", ctPropInt, 5, cvExpert},   {"Width", ctPropInt, 5, cvBeginner},
                       {"Height", ctPropInt, 5, cvBeginner},      {"OffsetX", ctPropInt, 5, cvBeginner},
                       {"OffsetY", ctPropInt, 5, cvBeginner},     {"PixelFormat", ctPropInt, 5, cvBeginner},
                       {"BytesPerPixel", ctPropInt, 5, cvExpert}, {"BayerMosaicParity", ctPropInt, 5, cvExpert},
                       {"ChannelCount", ctPropInt, 5, cvBeginner}, {"ChannelDesc", ctPropString, 0x45, cvBeginner},
                       {"PixelPitch", ctPropInt, 0x45, cvBeginner}, {"LinePitch", ctPropInt, 0x45, cvBeginner},
                       {"ChannelBitDepth", ctPropInt, 0x45, cvBeginner},
                       {"ChannelOffset", ctPropInt, 0x45, cvBeginner}};
  for (unsigned int i = 0; i < std::size(entries); ++i) {
    const HOBJ h = Child(l, i);
    // Stops at a missing entry, because the reads that follow need a valid handle.
    ASSERT_NE(h, -1) << i;
    EXPECT_EQ(Name(h), entries[i].name);
    EXPECT_EQ(Type(h), entries[i].type) << entries[i].name;
    EXPECT_EQ(Flags(h), entries[i].flags) << entries[i].name;
    EXPECT_EQ(Visibility(h), entries[i].visibility) << entries[i].name;
  }
  EXPECT_EQ(ComponentRef(Child(l, ibeMemoryMode)).readS(), "Auto");
  EXPECT_EQ(ComponentRef(Child(l, ibeBayerMosaicParity)).readS(), "Undefined");
  EXPECT_EQ(ComponentRef(Child(l, ibeChannelCount)).readI(), 1);
  EXPECT_EQ(ComponentRef(Child(l, ibePixelFormat)).readS(), "Raw");
  // Each request carries its own copy at position 3.
  EXPECT_EQ(Name(Child(m_request->GetList(), kRequestImagePos)), "Image");
}

TEST_F(ImageBufferTest, PixelFormatDictionaryNamesEveryFormat) {
  ComponentRef format(Entry(ibePixelFormat));
  for (int f = 0; f <= ibpfLastValid; ++f) {
    // 19 is a gap in the format numbers; the string lookup throws for it.
    if (f == 19) continue;
    format.writeI(f);
    EXPECT_EQ(format.readS(), CImageLayout2D::GetPixelFormatAsString_Stripped(f)) << f;
  }
}

TEST_F(ImageBufferTest, Mono8LayoutIsPublished) {
  auto layout = MakeLayout(ibpfMono8, 640, 480);
  char* a = static_cast<char*>(layout->GetBuffer()->GetBufferPointer());
  Publish(layout.get());
  EXPECT_EQ(Pointer(ibeData), a);
  // 640 x 480 pixels of one byte each give 307200 bytes.
  EXPECT_EQ(Entry(ibeSize).readI(), 307200);
  // The footer address directly follows the pixel data and is published even though the footer
  // size is 0.
  EXPECT_EQ(Pointer(ibeFooter), a + 307200);
  EXPECT_EQ(Entry(ibeFooterSize).readI(), 0);
  EXPECT_EQ(Entry(ibeChannelCount).readI(), 1);
  // A single-channel format uses its own short name as the channel description.
  EXPECT_EQ(Entry(ibeChannelDesc).readStringValue(), "Mono8");
  EXPECT_EQ(Entry(ibePixelPitch).readI(), 1);
  EXPECT_EQ(Entry(ibeLinePitch).readI(), 640);
  EXPECT_EQ(Entry(ibeChannelBitDepth).readI(), 8);
  // No parity attribute was set on this layout, which reads as -1.
  EXPECT_EQ(Entry(ibeBayerMosaicParity).readI(), -1);
  // Without total size attributes the totals fall back to the image's own width and height.
  EXPECT_EQ(Entry(ibeWidthTotal).readI(), 640);
  EXPECT_EQ(Entry(ibeHeightTotal).readI(), 480);
  EXPECT_EQ(Entry(ibePixelFormat).readS(), "Mono8");
  EXPECT_EQ(m_request->GetImageBuffer().GetChangeMask(), 0u);
  // The same layout again changes nothing.
  m_request->SetImageLayout(layout.get());
  // No update ran after this second call, so a zero mask means that setting the same layout marked
  // nothing as changed.
  EXPECT_EQ(m_request->GetImageBuffer().GetChangeMask(), 0u);
}

// Attributes on the layout override the derived values: the totals become 1280 x 960 although the
// image is only 64 x 32. They are set before publishing, which is when the request reads them.
TEST_F(ImageBufferTest, AttributesGiveOffsetsTotalsAndParity) {
  auto layout = MakeLayout(ibpfMono8, 64, 32);
  layout->SetAttribute(kLayoutAttrOffsetX, 16);
  layout->SetAttribute(kLayoutAttrOffsetY, 8);
  layout->SetAttribute(kLayoutAttrTotalWidth, 1280);
  layout->SetAttribute(kLayoutAttrTotalHeight, 960);
  layout->SetAttribute(kLayoutAttrBayerParity, bmpBlueGreen);
  Publish(layout.get());
  EXPECT_EQ(Entry(ibeOffsetX).readI(), 16);
  EXPECT_EQ(Entry(ibeOffsetY).readI(), 8);
  EXPECT_EQ(Entry(ibeWidthTotal).readI(), 1280);
  EXPECT_EQ(Entry(ibeHeightTotal).readI(), 960);
  EXPECT_EQ(Entry(ibeBayerMosaicParity).readS(), "Blue-green");
}

TEST_F(ImageBufferTest, DetachedLayoutResetsTheDescriptionUnlessUserMemory) {
  auto layout = MakeLayout(ibpfMono8, 8, 8);
  void* a = layout->GetBuffer()->GetBufferPointer();
  Publish(layout.get());
  // Detaching hands back the same pointer; the layout still belongs to the test and can be
  // published again below.
  EXPECT_EQ(m_request->DetachImageLayout(), layout.get());
  m_request->UpdateSelectedBufferPart();
  EXPECT_EQ(Pointer(ibeData), nullptr);
  EXPECT_EQ(Entry(ibeSize).readI(), 0);
  EXPECT_EQ(Entry(ibeWidth).readI(), 0);
  EXPECT_EQ(Entry(ibeChannelDesc).readStringValue(), "");

  // In user mode the address and size outlive the detach, here 8 x 8 x 1 = 64 bytes, while the
  // rest of the description, such as the width, is still reset.
  Entry(ibeMemoryMode).writeI(rimmUser);
  Publish(layout.get());
  m_request->DetachImageLayout();
  m_request->UpdateSelectedBufferPart();
  EXPECT_EQ(Pointer(ibeData), a);
  EXPECT_EQ(Entry(ibeSize).readI(), 64);
  EXPECT_EQ(Entry(ibeWidth).readI(), 0);
}

TEST_F(ImageBufferTest, ChannelCountChangePublishesEveryChannel) {
  // Publishing a one-channel image first leaves the per-channel entries with one value, so the RGB
  // image has to grow them to three.
  auto mono = MakeLayout(ibpfMono8, 10, 2);
  Publish(mono.get());
  auto rgb = MakeLayout(ibpfRGB888Packed, 10, 2);
  Publish(rgb.get());
  EXPECT_EQ(Entry(ibeChannelCount).readI(), 3);
  EXPECT_EQ(ValCount(m_request->GetImageBuffer().GetEntry(ibeChannelDesc)), 3);
  const char* names[] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(Entry(ibeChannelDesc).readStringValue(c), names[c]);
    EXPECT_EQ(Entry(ibePixelPitch).readI(c), 3);
    // Interleaved channels share one line: 10 pixels of 3 bytes make 30 for each channel.
    EXPECT_EQ(Entry(ibeLinePitch).readI(c), 30);
    EXPECT_EQ(Entry(ibeChannelBitDepth).readI(c), 8);
  }
  EXPECT_EQ(Entry(ibeBytesPerPixel).readI(), 3);
}

TEST_F(ImageBufferTest, PlanarYUV444IsPublishable) {
  auto layout = MakeLayout(ibpfYUV444Planar, 4, 4);
  Publish(layout.get());
  EXPECT_EQ(Entry(ibePixelFormat).readS(), "YUV444Planar");
  // Each plane takes 4 x 4 = 16 bytes, so the third one starts at 32.
  EXPECT_EQ(Entry(ibeChannelOffset).readI(2), 32);
}

TEST_F(ImageBufferTest, SelectedBufferPartMirrorsTheImage) {
  m_request->ResizeBufferPartList(2);
  auto layout = MakeLayout(ibpfRGB888Packed, 6, 4);
  // The layout is set while another part may be selected; the copy into part 1 happens in
  // UpdateSelectedBufferPart(), so the selection must come before that call.
  m_request->SetImageLayout(layout.get());
  m_request->SetSelectedBufferPart(1);
  m_request->UpdateSelectedBufferPart();
  const HOBJ part = Child(Child(m_request->GetList(), kRequestBufferPartsPos), 1);
  ASSERT_NE(part, -1);
  EXPECT_EQ(ReadPointer(Child(part, 0)), Pointer(ibeData));
  // The buffer part is read as 64-bit values and the image list as 32-bit ones, hence the two
  // different readers.
  EXPECT_EQ(ComponentRef(Child(part, 1)).readI64(), Entry(ibeSize).readI());
  EXPECT_EQ(ComponentRef(Child(part, 3)).readS(), "RGB888Packed");
  EXPECT_EQ(ComponentRef(Child(part, 11)).readI64(), 3);
  // Positions 12, 13 and 14 of a part hold description, pixel pitch and line pitch, with one value
  // for each of the three channels.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(ComponentRef(Child(part, 13)).readI64(c), Entry(ibePixelPitch).readI(c));
    EXPECT_EQ(ComponentRef(Child(part, 14)).readI64(c), Entry(ibeLinePitch).readI(c));
    EXPECT_EQ(ComponentRef(Child(part, 12)).readStringValue(c), Entry(ibeChannelDesc).readStringValue(c));
  }
  // The other part keeps its defaults.
  const HOBJ other = Child(Child(m_request->GetList(), kRequestBufferPartsPos), 0);
  EXPECT_EQ(ReadPointer(Child(other, 0)), nullptr);
}

}  // namespace
}  // namespace zo::test
