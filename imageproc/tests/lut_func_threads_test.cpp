// The look-up-table front end under concurrent use: requests prepared on two threads while a third
// changes the gamma of the same setting.
#include <atomic>
#include <thread>

#include "colour_lut_fixture.h"
#include "imageproc/image_proc_func_lut.h"

namespace zo::unit {
namespace {

using L = CImageProcFuncLUT;

class LUTFuncThreadsTest : public ColourLutFrontEndTest<foiLUT, &CreateImageProcFuncLUT> {
 protected:
  ComponentRef Gamma() const {
    const HOBJ first = fe::FeatureListEntry(*m_request, L::kListIndex);
    const HOBJ luts = ComponentRef(fe::EntryOf(first, L::luLUTs)).firstChild();
    return ComponentRef(fe::EntryOf(ComponentRef(fe::EntryOf(luts, 0)).firstChild(), L::lsGamma));
  }
};

// Entry 64 of a table computed for gamma 1 or 2 (inverter on, 8To8).
bool IsGammaTable(const std::vector<int32_t>& table) {
  return table.size() == 256 && table[255] == 255 && (table[64] == 64 || table[64] == 127);
}

TEST_F(LUTFuncThreadsTest, PrepareOnTwoThreadsWhileTheGammaChanges) {
  ComponentRef(Feature(L::kListIndex, L::luEnable)).writeI(1);
  CProcHead* second = m_driver->GetRequest(1);
  ASSERT_NE(second, nullptr);
  second->BindRequestControl(ComponentRef(m_driver->GetRequestControlContainer()).firstChild());
  second->RefreshFromRequestControl();
  // The data records are created on first use, before the threads start.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  ASSERT_EQ(m_front->Prepare(second), 0);

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> prepared{0};
  auto prepare = [&](CProcHead* request) {
    while (!done.load()) {
      if (m_front->Prepare(request) != 0 || !IsGammaTable(CFltLUT::TablesOf(request).m_lutValues[0])) ++bad;
      ++prepared;
    }
  };
  std::thread first(prepare, m_request);
  std::thread other(prepare, second);
  // Changes keep coming until both threads have prepared a good number of requests.
  for (int i = 0; i < 200 || prepared.load() < 400; ++i) Gamma().writeF(i % 2 ? 1.0 : 2.0);
  Gamma().writeF(1.0);
  done = true;
  first.join();
  other.join();
  EXPECT_EQ(bad.load(), 0);

  // The last change reaches both requests.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  ASSERT_EQ(m_front->Prepare(second), 0);
  EXPECT_EQ(CFltLUT::TablesOf(m_request).m_lutValues[0][64], 64);
  EXPECT_EQ(CFltLUT::TablesOf(second).m_lutValues[0][64], 64);
  ForgetFormatState(*second);
}

}  // namespace
}  // namespace zo::unit
