// Mirror front end: its feature tree, the mode switch that shows the global or the channel modes, and
// which modes a request hands to the filter.
#include "imageproc/image_proc_func_mirror.h"

#include <array>

#include "front_end_fixture.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using M = CImageProcFuncMirror;

// Every helper looks its handle up again on each call, so the helpers keep working after Reopen
// has replaced the driver.
class MirrorFuncTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    OpenWith(foiMirror, &CreateImageProcFuncMirror);
  }
  HOBJ List() const { return Feature(M::kListIndex); }
  ComponentRef At(unsigned int slot) const { return ComponentRef(Entry(List(), slot)); }
  ComponentRef Deprecated() const { return ComponentRef(Feature(M::kDeprecatedIndex)); }
  // Each channel is a list of its own below MirrorChannels, and its mode is entry 0 of that list.
  HOBJ Channel(unsigned int c) const { return Entry(At(M::mChannels).handle(), c); }
  ComponentRef ChannelMode(unsigned int c) const { return ComponentRef(Entry(Channel(c), 0)); }
  // Reaches into the data record of request 0. The tests call it after Prepare, which is what
  // configures the filter.
  CFltMirror& Filter() { return *static_cast<M::CData&>(*m_front->GetData(0)).m_pFilter; }
  // The request offers two accepted input formats, so that a test can tell whether Prepare
  // narrowed the list or left it alone.
  int Prepare(int format = ibpfMono8) {
    Request(format, -1, {ibpfMono8, ibpfMono12Packed_V2});
    return m_front->Prepare(m_request);
  }
  // A fresh driver, so that every feature is back at its start value.
  void Reopen() {
    // TearDown comes first, while the old pointers still stand; they are then cleared so that
    // SetUp starts without anything from the earlier run.
    TearDown();
    m_request = nullptr;
    m_front = nullptr;
    m_images.clear();
    SetUp();
  }
  std::array<int32_t, 3> Modes() {
    return {Filter().m_mirrorModes[0], Filter().m_mirrorModes[1], Filter().m_mirrorModes[2]};
  }
};

TEST_F(MirrorFuncTest, TreeStandsWithItsNamesDictionariesAndDocumentation) {
  EXPECT_EQ(ComponentRef(List()).name(), "Mirror");
  EXPECT_EQ(Deprecated().name(), "MirrorMode");
  // The deprecated mode is hidden but still takes values, as the writes further down show.
  EXPECT_TRUE(Hidden(Deprecated().handle()));
  EXPECT_EQ(At(M::mOperationMode).name(), "MirrorOperationMode");
  EXPECT_EQ(At(M::mOperationMode).readS(), "Global");
  EXPECT_EQ(At(M::mModeGlobal).name(), "MirrorModeGlobal");
  EXPECT_EQ(At(M::mModeGlobal).readS(), "Off");
  EXPECT_EQ(At(M::mChannels).name(), "MirrorChannels");
  for (unsigned int c = 0; c < 3; ++c) {
    EXPECT_EQ(ComponentRef(Channel(c)).name(), "Channel-" + std::to_string(c));
    EXPECT_EQ(ChannelMode(c).name(), "MirrorMode");
    EXPECT_EQ(ChannelMode(c).readI(), 0);
  }
  EXPECT_EQ(ComponentRef(Channel(1)).getStringParam(cpDocString),
            "Parameters in this list will be applied to the GREEN channel for RGB images or the U channel for YUV images");
  for (HOBJ mode : {Deprecated().handle(), At(M::mModeGlobal).handle(), ChannelMode(2).handle()}) {
    // The modes are bit masks: TopDown is 1, and 3 is accepted as a combination because of this
    // flag.
    EXPECT_NE(unit::FlagsOf(mode) & cfAllowValueCombinations, 0);
    ComponentRef(mode).writeS("TopDown");
    EXPECT_EQ(ComponentRef(mode).readI(), 1);
    ComponentRef(mode).writeI(3);  // both bits
    EXPECT_EQ(ComponentRef(mode).readI(), 3);
    ComponentRef(mode).writeI(0);
  }
}

TEST_F(MirrorFuncTest, OperationModeShowsEitherTheGlobalOrTheChannelModes) {
  // The handles of the container, two channels and their modes are collected, because each of them
  // must carry the hidden flag itself.
  const auto channelTree = [&] {
    return std::vector<HOBJ>{At(M::mChannels).handle(), Channel(0), Channel(2), ChannelMode(0).handle(),
                             ChannelMode(2).handle()};
  };
  EXPECT_FALSE(Hidden(At(M::mModeGlobal).handle()));
  for (HOBJ h : channelTree()) EXPECT_TRUE(Hidden(h));  // the handler ran when it was attached
  At(M::mOperationMode).writeS("ChannelBased");
  EXPECT_TRUE(Hidden(At(M::mModeGlobal).handle()));
  for (HOBJ h : channelTree()) EXPECT_FALSE(Hidden(h));
  At(M::mOperationMode).writeS("Global");
  EXPECT_FALSE(Hidden(At(M::mModeGlobal).handle()));
  for (HOBJ h : channelTree()) EXPECT_TRUE(Hidden(h));
}

TEST_F(MirrorFuncTest, DefaultsLeaveTheFilterOffAndTheFormatsAlone) {
  ASSERT_EQ(Prepare(), 0);
  // With no mode written the filter needs no output buffer and must not restrict the input, so
  // both offered formats remain.
  EXPECT_FALSE(Filter().IsEnabled());
  EXPECT_EQ(State().acceptedInputFormats.size(), 2u);
  EXPECT_EQ(State().outputBufferCount, 0);
}

TEST_F(MirrorFuncTest, ModesComeFromGlobalChannelsOrTheDeprecatedProperty) {
  struct Row {
    const char* name;
    int operation;
    int global;  // -1: never written
    std::array<int, 3> channels;
    int deprecated;
    bool active;
    std::array<int32_t, 3> modes;
  };
  // In global mode (0) a written global value wins, even Off; only when it was never written does
  // the deprecated value go to all three channels. In channel mode (1) one channel that is not off
  // is enough for the channel values to count, so {1, 0, 0} stays as it is although deprecated is
  // 2. With all channels off the deprecated value applies again, and the global 3 is ignored.
  const Row rows[] = {
      {"deprecated only", 0, -1, {0, 0, 0}, 1, true, {1, 1, 1}},
      {"global both ways", 0, 3, {0, 0, 0}, 1, true, {3, 3, 3}},
      {"global written off ignores deprecated", 0, 0, {0, 0, 0}, 1, false, {0, 0, 0}},
      {"channel based first channel", 1, -1, {1, 0, 0}, 2, true, {1, 0, 0}},
      {"channel based per channel", 1, 2, {2, 3, 1}, 0, true, {2, 3, 1}},
      {"channel based all off uses deprecated", 1, 3, {0, 0, 0}, 2, true, {2, 2, 2}},
      {"channel based all off, deprecated off", 1, -1, {0, 0, 0}, 0, false, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A global mode that was written once cannot be made unwritten by writing Off, since a written
    // Off also overrides the deprecated value. Each row therefore needs a new driver.
    Reopen();
    At(M::mOperationMode).writeI(r.operation);
    if (r.global >= 0) At(M::mModeGlobal).writeI(r.global);
    for (unsigned int c = 0; c < 3; ++c) ChannelMode(c).writeI(r.channels[c]);
    Deprecated().writeI(r.deprecated);
    ASSERT_EQ(Prepare(ibpfRGB888Packed), 0);
    EXPECT_EQ(Filter().IsEnabled(), r.active);
    // A filter that is off takes no part in the request, so its modes and formats are of no
    // interest.
    if (!r.active) continue;
    EXPECT_EQ(Modes(), r.modes);
    EXPECT_EQ(Filter().GetOutputFormat(), ibpfRGB888Packed);
    EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});  // narrowed to what it takes
  }
}

TEST_F(MirrorFuncTest, TopDownFlipsTheRowsOfTheRequestImage) {
  At(M::mModeGlobal).writeS("TopDown");
  ASSERT_EQ(Prepare(), 0);
  CImageLayout2D& image = Image(ibpfMono8, 3, 2, -1);
  auto* p = static_cast<uint8_t*>(image.GetBuffer()->GetBufferPointer());
  // Rows are addressed by the line pitch, which may be larger than the three bytes of pixels in a
  // row.
  const int pitch = image.GetLinePitch(0);
  for (int x = 0; x < 3; ++x) {
    p[x] = uint8_t(10 + x);
    p[pitch + x] = uint8_t(20 + x);
  }
  ASSERT_EQ(m_front->Execute(m_request), 0);
  // The result is read through the request, since the output may be in another buffer than the
  // input.
  const CImageLayout2D* out = m_request->GetImageLayout();
  auto* q = static_cast<const uint8_t*>(out->GetBuffer()->GetBufferPointer());
  // The rows 10 11 12 and 20 21 22 change places. That 20 is still at the left and 22 at the right
  // shows that the columns were not reversed too.
  EXPECT_EQ(q[0], 20);
  EXPECT_EQ(q[2], 22);
  EXPECT_EQ(q[out->GetLinePitch(0) + 1], 11);
  EXPECT_EQ(static_cast<M*>(m_front)->GetSkipStatistics().m_skippedCount, 0);
}

TEST_F(MirrorFuncTest, AFormatTheFilterCannotTakeIsSkipped) {
  At(M::mModeGlobal).writeS("LeftRight");
  // A format the filter cannot take is no error: Prepare and Execute both return 0, the request
  // keeps the very same layout object, and only the skip counter tells that nothing was done.
  ASSERT_EQ(Prepare(ibpfMono12Packed_V2), 0);
  CImageLayout2D& image = Image(ibpfMono12Packed_V2, 8, 2, -1);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_EQ(static_cast<M*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

}  // namespace
}  // namespace zo::imageproc_test
