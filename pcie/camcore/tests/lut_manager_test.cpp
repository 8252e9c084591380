// The gamma features through the register map into the simulated camera's two-channel LUT.
#include "camcore/lut_manager.h"

#include <cmath>
#include <cstring>

#include "camcore/register_map.h"
#include "fpga_fixture.h"

namespace {

// Host writes to the gamma registers go through DM_WriteMemory, whose callbacks make the LUT
// manager fill both channels of the simulated LUT; the tests read the result back with Reg and
// Entry. The manager is registered once per process, but its initialisation runs again for each
// test, which brings back the defaults. g_bDMInitialized is set only after that and cleared in
// TearDown, so it is on just while a test body runs.
class Gamma : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    static bool registered = false;
    if (!registered) {
      registered = true;
      DM_Init(nullptr);
      ASSERT_EQ(RegisterLutManager(), 0);
      g_FpgaLoaded = g_InitializeDone = g_PostInitializeDone = 1;
    }
    ASSERT_EQ(DM_CallAllInitializeFunctions(0), 0);
    const uint32_t idle = 0xFFFFFFFFu;
    // Copied straight into segment memory, so no write callback runs for the command register.
    std::memcpy(DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER), &idle, 4);
    g_bDMInitialized = 1;
  }
  void TearDown() override {
    g_bDMInitialized = 0;
    FpgaFixture::TearDown();
  }
  void Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    ASSERT_EQ(DM_WriteMemory(address, &value, 4, &written), 0u);
  }
  uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  }
  // Entry i of both channels; they must agree.
  uint32_t Entry(uint32_t i) {
    const uint32_t a = Reg(LUT_FPGA_BASE + LUT_TABLE_OFFSET + 4 * i);
    // The second channel starts 8192 bytes on, the room taken by 2048 entries of 4 bytes.
    EXPECT_EQ(a, Reg(LUT_FPGA_BASE + LUT_TABLE_OFFSET + 8192 + 4 * i)) << i;
    return a;
  }
};

TEST_F(Gamma, InitializeLeavesTheLutOff) {
  EXPECT_EQ(Read(LUT_GAMMA_SCALE_REGISTER), 1000u);
  EXPECT_EQ(Read(LUT_GAMMA_REGISTER), 1000u);
  EXPECT_EQ(Read(LUT_GAMMA_ENABLE_REGISTER), 0u);
  EXPECT_EQ(Reg(LUT_FPGA_BASE), 0u);
}

TEST_F(Gamma, UserGammaOneIsLinear) {
  Write(LUT_GAMMA_SELECTOR_REGISTER, 1);
  Write(LUT_GAMMA_ENABLE_REGISTER, 1);
  EXPECT_EQ(Reg(LUT_FPGA_BASE), 1u);
  // Gamma keeps its default of 1000, which at scale 1000 means 1.0. Entry 1000 is then 1000 × 511
  // / 2047 = 249.6, rounded to 250.
  for (uint32_t i = 0; i < LUT_ENTRIES; ++i)
    ASSERT_EQ(Entry(i), static_cast<uint32_t>(std::lround(i * 511.0 / 2047.0))) << i;
  Write(LUT_GAMMA_ENABLE_REGISTER, 0);
  EXPECT_EQ(Reg(LUT_FPGA_BASE), 0u);
}

TEST_F(Gamma, SrgbCurveIsContinuousAndRising) {
  Write(LUT_GAMMA_SELECTOR_REGISTER, 0);
  Write(LUT_GAMMA_ENABLE_REGISTER, 1);
  EXPECT_EQ(Entry(0), 0u);
  EXPECT_EQ(Entry(LUT_ENTRIES - 1), 511u);
  // The line ends where the power curve starts: no step at 36.
  EXPECT_LE(Entry(37) - Entry(36), Entry(36) - Entry(35) + 1);
  // Equal neighbours are allowed, since the entries outnumber the 512 output values.
  for (uint32_t i = 1; i < LUT_ENTRIES; ++i) ASSERT_GE(Entry(i), Entry(i - 1)) << i;
  // Works on the formulas alone: the line reaches about 41.8 at 36 and the curve starts at about
  // 43.0 at 37, within the allowed 2.
  const double line = 36 * ((std::pow(36.0 / 2048.0, 0.45) * 1.096 - 0.096) * 511 / 36);
  const double curve = (1.096 * std::pow(37.0 / 2047.0, 0.45) - 0.096) * 511;
  EXPECT_NEAR(line, curve, 2.0);
}

TEST_F(Gamma, OutputStaysInNineBits) {
  struct Case {
    int32_t gamma;
    uint32_t first, last;
  };
  // A negative gamma is infinite at 0 and falls below 511 elsewhere; 0 is flat at 511.
  for (const Case& c : {Case{-1000, 511, 511}, Case{0, 511, 511}, Case{2000, 0, 511}}) {
    Write(LUT_GAMMA_SELECTOR_REGISTER, 1);
    // The register holds the signed value as its 32-bit pattern, so -1000 is written as
    // 0xFFFFFC18.
    Write(LUT_GAMMA_REGISTER, static_cast<uint32_t>(c.gamma));
    Write(LUT_GAMMA_ENABLE_REGISTER, 1);
    EXPECT_EQ(Entry(0), c.first) << c.gamma;
    EXPECT_EQ(Entry(LUT_ENTRIES - 1), c.last) << c.gamma;
    for (uint32_t i = 0; i < LUT_ENTRIES; i += 97) ASSERT_LE(Entry(i), 511u);
  }
}

TEST_F(Gamma, TwoChannelDiagnostics) {
  camera->Registers().ClearLog();
  LutAccessWriteSingleLutValueToTwoChannelFPGA(2048, 1, 3, 77);  // m = 4: 4 × 2048 + 8192 + 24
  EXPECT_EQ(Reg(LUT_FPGA_BASE + 8192 + 8192 + 24), 77u);
  // One value fills two neighbouring words, 8 bytes per entry, so entry 3 sits at 24 and 28.
  EXPECT_EQ(Reg(LUT_FPGA_BASE + 8192 + 8192 + 28), 77u);
  uint32_t values[20];
  for (uint32_t k = 0; k < 20; ++k) values[k] = k + 1;
  EXPECT_EQ(LutAccessWriteBurstLutValuesToTwoChannelFPGA(2048, 0, 0, values, 20), 0);
  for (uint32_t k = 0; k < 20; ++k) {
    ASSERT_EQ(Reg(LUT_FPGA_BASE + 8192 + 8 * k), k + 1);
    ASSERT_EQ(Reg(LUT_FPGA_BASE + 8192 + 8 * k + 4), k + 1);
  }
  // An empty burst returns 1, not 0.
  EXPECT_EQ(LutAccessWriteBurstLutValuesToTwoChannelFPGA(2048, 3, 0, values, 0), 1);
}

}  // namespace
