// Filter base: when a filter runs, skip statistics, preferred input formats, line partitions.
#include "driver_framework/filter.h"

#include "request_fixture.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// A filter whose result is chosen by the test. DoExecute is reached only when the base class has
// let the input through, so the call counter tells a refused buffer from a processed one.
class TestFilter : public CFltBase {
 public:
  enum Behaviour { kPassThrough, kOwnOutput, kThrow, kNoOutput };
  explicit TestFilter(bool enabled = true) : CFltBase("TestFilter", enabled) {}
  // The returned pointer is the result: the input itself for a pass-through, the base class's
  // output layout for a new image, or null for no image. Driver and request are unused, so tests
  // may pass a null request.
  CImageLayout2D* DoExecute(DriverServices*, CProcHead*, CImageLayout2D* input) override {
    ++calls;
    switch (behaviour) {
      case kOwnOutput: return &m_outputLayout;
      // The helper throws and never returns, so control can't fall into the next case.
      case kThrow: RaiseProcessingErrorWithCode("ippiMirror_8u_C1R", -13, "");
      case kNoOutput: return nullptr;
      default: return input;
    }
  }
  // Must agree with DoExecute: only the behaviour that returns the output layout asks for a buffer
  // to be prepared for it.
  bool RequiresOutputBuffer() const override { return behaviour == kOwnOutput; }
  Behaviour behaviour = kPassThrough;
  int calls = 0;
};

class FilterTest : public RequestTest {
 protected:
  // The vector owns the layouts through unique_ptr, so the raw pointers handed to a test stay
  // valid when the vector grows and last until the fixture is destroyed.
  CImageLayout2D* Layout(int format, int width = 8, int height = 4) {
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    m_driver->InstallBuffer(m_layouts.back().get(), format, width, height, 0, 0, 0, 0, true);
    return m_layouts.back().get();
  }
  // Returns the outcome and leaves the resulting image in m_last. The -1 start value makes an
  // outcome that was never written visible.
  int Run(CImageLayout2D* input, CProcHead* request = nullptr) {
    int outcome = -1;
    m_last = m_filter.Execute(m_driver.get(), request, input, outcome);
    return outcome;
  }
  std::string Log() const { return m_capture->text(); }

  TestFilter m_filter;
  CImageLayout2D* m_last = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

// The input's format is deliberately not the registered one. The enabled check comes first, so the
// mismatch is neither reported nor logged and the outcome is "not active" instead of "failed".
TEST_F(FilterTest, DisabledFilterPassesTheInputSilently) {
  TestFilter disabled(false);
  disabled.RegisterInputFormat(ibpfMono8);
  CImageLayout2D* in = Layout(ibpfMono16);
  int outcome = -1;
  m_capture->clear();
  EXPECT_EQ(disabled.Execute(m_driver.get(), nullptr, in, outcome), in);
  EXPECT_EQ(outcome, iprNotActive);
  EXPECT_EQ(disabled.calls, 0);
  EXPECT_EQ(Log().find("TestFilter"), std::string::npos) << Log();
}

// Takes one filter through its outcomes in turn. Whenever it fails, the caller gets the input
// back, so the next stage still has an image to work on.
TEST_F(FilterTest, OutcomesOfTheExecutionPaths) {
  CImageLayout2D* in = Layout(ibpfMono8);
  EXPECT_EQ(Run(in), iprApplied) << "no registered format accepts every format";
  EXPECT_EQ(m_last, in);

  m_filter.behaviour = TestFilter::kOwnOutput;
  m_filter.SetOutputFormat(ibpfRGB888Packed);
  EXPECT_EQ(Run(in), iprApplied);
  // The output layout comes back with the format chosen by SetOutputFormat, although the input was
  // Mono8.
  EXPECT_EQ(m_last, m_filter.GetCurrentOutputLayout());
  EXPECT_EQ(m_last->GetPixelFormat(), ibpfRGB888Packed);

  m_filter.behaviour = TestFilter::kThrow;
  EXPECT_EQ(Run(in), iprFailed);
  EXPECT_EQ(m_last, in);
  EXPECT_NE(Log().find("zo::CFltBase::Execute: ERROR! An exception was raised while applying filter TestFilter"
                       "(Message: 'ippiMirror_8u_C1R' raised an internal exception (errorCode: -13, additional "
                       "information: none), internal error code: -4002)"),
            std::string::npos)
      << Log();

  m_filter.behaviour = TestFilter::kNoOutput;
  EXPECT_EQ(Run(in), iprFailed) << "a filter that hands back no image has not been applied";
  EXPECT_EQ(m_last, in);

  // With no input there is nothing to hand back, so the result is null too.
  EXPECT_EQ(Run(nullptr), iprFailed);
  EXPECT_EQ(m_last, nullptr);
  EXPECT_NE(Log().find("Invalid(NULL) image layout pointer passed into TestFilter"), std::string::npos);

  // Set back to the harmless behaviour, so that the failure below can only come from the zero
  // width.
  m_filter.behaviour = TestFilter::kPassThrough;
  const int calls = m_filter.calls;
  CImageLayout2D* empty = Layout(ibpfMono8, 0, 4);
  EXPECT_EQ(Run(empty), iprFailed);
  EXPECT_EQ(m_last, empty);
  // The empty image is refused before DoExecute runs.
  EXPECT_EQ(m_filter.calls, calls);
  EXPECT_NE(Log().find("Invalid input buffer(width: 0, height: 4) fed into filter TestFilter.\n"), std::string::npos);
}

// A request with two buffer parts and none selected doesn't say which image to process, so the
// filter steps aside without counting as failed. Selecting part 1 makes the same input applicable.
TEST_F(FilterTest, BufferPartsNeedASelectedPart) {
  m_driver->BuildTemplates();
  auto request = m_driver->AddRequest();
  request->ResizeBufferPartList(2);
  CImageLayout2D* in = Layout(ibpfMono8);
  EXPECT_EQ(Run(in, request.get()), iprNotApplicable);
  EXPECT_EQ(m_filter.calls, 0);
  request->SetSelectedBufferPart(1);
  EXPECT_EQ(Run(in, request.get()), iprApplied);
  EXPECT_EQ(m_filter.calls, 1);
}

// Follows a run of unsupported buffers: one message at its start, a silent count, and one summary
// at its end. A supported buffer or an explicit Flush ends the run.
TEST_F(FilterTest, SkippedBuffersAreReportedWhenTheRunStartsAndEnds) {
  // The statistics carry their own name, so the messages say Mirror although the filter is called
  // TestFilter.
  SkippedBufferStatistics stats(m_driver->GetLogWriter(), "Mirror");
  m_filter.AttachSkipStatistics(&stats);
  m_filter.RegisterInputFormat(ibpfMono8);
  CImageLayout2D* mono12 = Layout(ibpfMono12);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Run(mono12), iprFailed);
  EXPECT_EQ(m_filter.calls, 0);
  EXPECT_EQ(stats.m_skippedCount, 5);
  EXPECT_EQ(CountOf(Log(), "Pixel format 'ibpfMono12' is not supported by filter 'Mirror'. Processing of buffers "
                           "using this format will be skipped by this particular filter and will be forwarded to "
                           "the next filter in line!\n"),
            1)
      << Log();
  // The first accepted buffer closes the run: the five skipped ones are reported, the count
  // returns to 0 and the remembered format to -1.
  EXPECT_EQ(Run(Layout(ibpfMono8)), iprApplied);
  EXPECT_EQ(CountOf(Log(), "5 buffers with pixel format 'ibpfMono12' have been skipped by filter 'Mirror'!\n"), 1);
  EXPECT_LT(Log().find("is not supported by filter 'Mirror'"), Log().find("5 buffers with"));
  EXPECT_EQ(stats.m_skippedCount, 0);
  EXPECT_EQ(stats.m_lastFormat, -1);

  Run(Layout(ibpfRGB888Packed));
  // No supported buffer follows this single skipped one, so the summary has to be asked for. A
  // count of 1 uses the singular noun.
  stats.Flush();
  EXPECT_EQ(CountOf(Log(), "1 buffer with pixel format 'ibpfRGB888Packed' have been skipped by filter 'Mirror'!\n"),
            1)
      << Log();
}

// With no statistics attached nothing gathers the repeats, so two refused buffers give two log
// entries, both under the filter's own name.
TEST_F(FilterTest, WithoutStatisticsEveryUnsupportedBufferIsLogged) {
  m_filter.RegisterInputFormat(ibpfMono8);
  CImageLayout2D* mono16 = Layout(ibpfMono16);
  EXPECT_EQ(Run(mono16), iprFailed);
  EXPECT_EQ(Run(mono16), iprFailed);
  EXPECT_EQ(CountOf(Log(), "zo::CFltBase::Execute: Pixel format 'ibpfMono16' is not supported by filter "
                           "'TestFilter'."),
            2);
  EXPECT_EQ(m_last, mono16);
}

// Direct validation throws instead of returning an outcome, and the exception's message is just
// the filter name.
TEST_F(FilterTest, InvalidInputIsRefusedWithTheFilterName) {
  m_filter.RegisterInputFormat(ibpfMono8);
  EXPECT_FALSE(m_filter.SupportsInputFormat(ibpfMono16));
  // Differs from Execute, where an empty set of formats accepts whatever comes in. A caller must
  // not use this query to predict whether a filter without registered formats will run.
  EXPECT_FALSE(TestFilter().SupportsInputFormat(ibpfMono8)) << "an empty set supports nothing here";
  CImageLayout2D* mono16 = Layout(ibpfMono16);
  try {
    m_filter.ValidateInputFormat(mono16);
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidInputFormat& e) {
    EXPECT_EQ(e.code(), -4000);
    EXPECT_EQ(e.message(), "TestFilter");
  }
  EXPECT_EQ(mono16->GetBuffer()->GetLockCount(), 0) << "the refused buffer is released";
  EXPECT_THROW(m_filter.ValidateInputFormat(nullptr), EInvalidInputFormat);
  EXPECT_NO_THROW(m_filter.ValidateInputFormat(Layout(ibpfMono8)));
}

// Empty additional information is printed as "none", and the variant without a code leaves the
// errorCode part out.
TEST(FilterBase, ProcessingErrorTexts) {
  try {
    CFltBase::RaiseProcessingError("ippiCopy", "");
  } catch (const EImageProcessing& e) {
    EXPECT_EQ(e.message(), "'ippiCopy' raised an internal exception (additional information: none)");
    EXPECT_EQ(e.code(), -4002);
  }
  try {
    CFltBase::RaiseProcessingErrorWithCode("ippiCopy", -8, "size");
  } catch (const EImageProcessing& e) {
    EXPECT_EQ(e.message(), "'ippiCopy' raised an internal exception (errorCode: -8, additional information: size)");
  }
}

// The return value of SetEnabled passes on what RequiresOutputBuffer says. Enabling alone creates
// no output layout; the pointer is still null afterwards.
TEST(FilterBase, EnablingReportsWhetherAnOutputBufferIsNeeded) {
  TestFilter f(false);
  f.behaviour = TestFilter::kOwnOutput;
  EXPECT_TRUE(f.SetEnabled(true));
  EXPECT_TRUE(f.IsEnabled());
  EXPECT_EQ(f.GetCurrentOutputLayout(), nullptr);
}

// The wanted format comes first if it is registered. The others follow by group: for a packed
// format packed, planar, mono; for raw or mono input mono, planar, packed; for a planar format
// planar, packed, mono.
TEST(FilterBase, PreferredInputFormatsFollowTheWantedKind) {
  struct Case {
    int wanted;
    std::vector<int32_t> registered;
    std::vector<int32_t> preferred;
  };
  // The planar format is registered last, yet it comes third for raw input, which shows that the
  // groups decide and not the order of registration. Within the packed group the registration
  // order is kept.
  const std::vector<int32_t> mixed = {ibpfMono8, ibpfMono16, ibpfRGBx888Packed, ibpfRGB888Packed, ibpfBGR888Packed,
                                      ibpfRGB888Planar};
  // Several bit depths per group, to show the ordering by depth. Registered as Mono8, Mono12 and
  // Mono16, the mono formats come out as 16, 12, 8 when Mono16 is wanted.
  const std::vector<int32_t> deep = {ibpfMono8, ibpfMono12, ibpfMono16, ibpfRGB888Packed, ibpfRGB101010Packed,
                                     ibpfRGB161616Packed};
  const Case cases[] = {
      {ibpfRGB888Packed, mixed,
       {ibpfRGB888Packed, ibpfRGBx888Packed, ibpfBGR888Packed, ibpfRGB888Planar, ibpfMono8, ibpfMono16}},
      {ibpfRaw, mixed,
       {ibpfMono8, ibpfMono16, ibpfRGB888Planar, ibpfRGBx888Packed, ibpfRGB888Packed, ibpfBGR888Packed}},
      {ibpfMono8, mixed,
       {ibpfMono8, ibpfMono16, ibpfRGB888Planar, ibpfRGBx888Packed, ibpfRGB888Packed, ibpfBGR888Packed}},
      {ibpfRGB888Planar, mixed,
       {ibpfRGB888Planar, ibpfRGBx888Packed, ibpfRGB888Packed, ibpfBGR888Packed, ibpfMono8, ibpfMono16}},
      // Mono above 8 bits: the packed deep group starts with the closest bit depth.
      {ibpfMono16, deep,
       {ibpfMono16, ibpfMono12, ibpfMono8, ibpfRGB161616Packed, ibpfRGB101010Packed, ibpfRGB888Packed}},
      // Packed above 8 bits: RGB121212 is not registered, the mono group is searched for 12 bits.
      {ibpfRGB121212Packed, deep,
       {ibpfRGB101010Packed, ibpfRGB161616Packed, ibpfRGB888Packed, ibpfMono12, ibpfMono16, ibpfMono8}},
  };
  for (const Case& c : cases) {
    TestFilter f;
    for (int32_t format : c.registered) f.RegisterInputFormat(format);
    EXPECT_EQ(f.GetPreferredInputFormats(c.wanted), c.preferred) << c.wanted;
    // Asked twice on the same filter, because a remembered answer must equal the computed one.
    EXPECT_EQ(f.GetPreferredInputFormats(c.wanted), c.preferred) << "cached " << c.wanted;
  }
}

// The lines of all threads must add up to the height: all but the last take linesPerThread and the
// last takes the rest. An image too small to be worth splitting, or with fewer lines than threads,
// stays on one thread.
TEST(FilterBase, LinePartitionCutsWholeMultiplesOfTheThreads) {
  struct Case {
    int processors, threads, width, lines;
    LinePartition expected;
  };
  // For 1000 lines, 31 threads of 32 lines make 992 and the last one takes 8. For 10 lines, three
  // threads of 3 leave 1. The 64 lines divide evenly into 8 times 8. With a single processor
  // nothing is split, even at 1000 by 1000.
  const Case cases[] = {
      {4, 4, 100, 100, {1, 100, 100}},      {4, 4, 1000, 1000, {32, 32, 8}}, {4, 4, 10000, 10, {4, 3, 1}},
      {4, 4, 100000, 2, {1, 2, 2}},         {1, 4, 1000, 1000, {1, 1000, 1000}},
      {8, 8, 4096, 64, {8, 8, 8}},
  };
  for (const Case& c : cases) {
    const LinePartition p = ProcessorCount::ComputeLinePartition(c.processors, c.threads, c.width, c.lines);
    EXPECT_EQ(p.threadCount, c.expected.threadCount) << c.width << "x" << c.lines;
    EXPECT_EQ(p.linesPerThread, c.expected.linesPerThread) << c.width << "x" << c.lines;
    EXPECT_EQ(p.linesOfLastThread, c.expected.linesOfLastThread) << c.width << "x" << c.lines;
  }
  // The real processor count varies between machines, so only facts that hold on all of them are
  // checked: a 10 by 10 image isn't split, and there is at least one processor.
  const LinePartition small = ProcessorCount::Instance().GetLinePartition(10, 10);
  EXPECT_EQ(small.threadCount, 1);
  EXPECT_GE(ProcessorCount::Instance().GetCount(), 1);
}

}  // namespace
}  // namespace zo::test
