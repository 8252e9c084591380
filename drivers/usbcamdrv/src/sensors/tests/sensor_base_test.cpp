// CSensor and CSensorFPGA through the USB layer: setter contract, user I2C filter, LUT, head services, FPGA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sensor_fpga.h"
#include "support/exceptions.h"
#include "sensor_interface.h"
#include "usb_sensor_interface.h"
#include "xilinx_bit.h"

namespace {

using sensortest::SensorCamera;

// The chip-independent part of a sensor: what CSensor and CSensorFPGA do on their own.
class BareSensor : public CSensorFPGA {
 public:
  using CSensorFPGA::CSensorFPGA;
  using CSensorFPGA::update_digital_gain;
  // Passes all pending bits as handled, so a test can call this to start again from a clean
  // needUpdate().
  uint32_t update_sensor() override { return finishUpdate("BareSensor", m_needUpdate, m_needUpdate); }
  int reset_sensor() override { return 0; }
  int sensor_off() override { return set_control_bits(1, 0); }
  int sensor_on() override { return set_control_bits(1, 1); }
  // The FPGA is loaded first, because the version is read back from it over I2C.
  int sensor_init(int) override {
    load_fpga(kSelectByBoard);
    m_if->i2c_access(0x3F, -1, -1, m_fpgaVersion);
    return 0;
  }
  // Covers the write address and the read address of the same chip. The I2C filter test relies on
  // 0xBA being refused to the user.
  bool is_sensor_i2c_address(int device) override { return device == 0xBA || device == 0xBB; }
  std::string create_features(std::string& text, bool, bool) override { return text; }
  // Drops the result, so the range check is tested on queue_timing_word itself.
  void queue(int index, uint32_t v) { queue_timing_word(index, v); }
};

class SensorBase : public SensorCamera {
 protected:
  // The product number selects the simulated board. The sensor is only constructed, not
  // initialised, so a test that needs a filled register cache calls reinit_register_cache itself.
  BareSensor& make(uint16_t product = 0xBC) {
    auto& i = open(product);
    m_sensor = std::make_unique<BareSensor>(&i);
    m_sensor->set_sleeper([this](int ms) { m_sleeps.push_back(ms); });
    return *m_sensor;
  }
  // Looks for a part of any line logged so far. Lines pile up, so a test that checks several loads
  // on one camera has to clear logLines in between.
  bool logged(const std::string& part) const {
    for (const auto& l : m_if->logLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<BareSensor> m_sensor;
};

TEST_F(SensorBase, SetterContractAndDirtyBits) {
  auto& s = make();
  // A new sensor has all 28 dirty bits set, so the first update writes everything.
  EXPECT_EQ(s.needUpdate(), 0x0FFFFFFFu);
  s.update_sensor();
  EXPECT_EQ(s.needUpdate(), 0u);
  // Setters return 1 for a change and 0 for a value already set, and only a change marks a dirty
  // bit.
  EXPECT_EQ(s.set_gain(3.5), 1);
  EXPECT_EQ(s.set_gain(3.5), 0);
  EXPECT_EQ(s.needUpdate(), 0x10u);
  s.update_sensor();
  EXPECT_EQ(s.set_sensor_timing_mode(1), 1);
  // The timing mode affects many registers, so one setter marks a whole group of bits.
  EXPECT_EQ(s.needUpdate(), 0x108BFCBu);
  s.update_sensor();
  EXPECT_EQ(s.set_param_29(5), 1);
  // A change is reported although nothing is left for the next update to do.
  EXPECT_EQ(s.needUpdate(), 0u);
  EXPECT_EQ(s.set_offset(0x80000, 16), 1);  // automatic offset, black level 16 (the default)
  EXPECT_EQ(s.needUpdate(), 0x20u);
  EXPECT_EQ(s.set_offset(0x80000, 16), 0);

  // Binning: factors above 16 are refused and change nothing; mode 0 clears factors and mode.
  EXPECT_EQ(s.binningX(), 2);
  EXPECT_EQ(s.set_binning(17, 1, 0), -1);
  EXPECT_EQ(s.set_binning(-1, 1, 0), -1);
  EXPECT_EQ(s.set_binning(1, 17, 0), -2);
  EXPECT_EQ(s.binningX(), 2);
  // Gives factors and mode nonzero values, so that the clearing by mode 0 can be seen.
  EXPECT_EQ(s.set_binning(1, 1, 8), 1);
  s.update_sensor();
  EXPECT_EQ(s.set_binning_mode(0), 1);
  EXPECT_EQ(s.binningX(), 0);
  EXPECT_EQ(s.binningY(), 0);
  EXPECT_EQ(s.binningMode(), 0);
  EXPECT_EQ(s.needUpdate(), 0x402u);

  // Entry 0 is the master gain, the other four belong to the channels.
  const double gains[5] = {1, 2, 1, 1, 1};
  EXPECT_EQ(s.set_digital_gain(gains), 1);
  EXPECT_EQ(s.set_digital_gain(gains), 0);
  SensorHdrControl hdr;
  // HDR stays disabled, yet a different knee point counts as a change, because the comparison
  // covers the knee values too.
  hdr.kneeExposure_ppm[1] = 7;
  EXPECT_EQ(s.set_hdr_control(hdr), 1);
  EXPECT_EQ(s.set_hdr_control(hdr), 0);
  // Masked, as the binning bits 0x402 have not been written out yet.
  EXPECT_EQ(s.needUpdate() & 0x204000u, 0x204000u);
}

TEST_F(SensorBase, UserI2cAccessFilter) {
  auto& s = make();
  struct Case {
    int eeprom;
    bool write;
    int device, sub, length;
    bool allowed;
  } cases[] = {
      {16384, false, 0xA3, 8192, 16, true},  {16384, false, 0xA3, 8191, 16, false},
      {16384, false, 0xA3, 16380, 16, false}, {8192, false, 0xA3, 8192, 16, false},
      {16384, false, 0xA2, 8192, 16, false}, {16384, true, 0xA2, 8192, 16, true},
      {16384, true, 0xA3, 8192, 16, false},  {16384, false, 0x30, 0, 1, false},
      {16384, true, 0x20, 0, 1, false},      {16384, false, 0x66, 0, 1, false},
      {16384, false, 0xBA, 0, 2, false},     {16384, false, 0x50, 0, 2, true},
      {16384, true, 0x40, 0, 2, true},
  };
  for (auto c : cases) {
    m_if->m_eepromSize = c.eeprom;
    const bool got = c.write ? s.is_i2c_write_allowed(c.device, c.sub, c.length)
                             : s.is_i2c_read_allowed(c.device, c.sub, c.length);
    EXPECT_EQ(got, c.allowed) << std::hex << c.device << " " << std::dec << c.sub << " " << c.write;
  }
}

TEST_F(SensorBase, LutWritesOnlyChangedCellsAndStaysInItsTable) {
  auto& s = make();
  s.reinit_register_cache(1);
  takeWrites();
  // More values than the table has cells, each three times its index, so neighbours differ and a
  // shifted write would show.
  std::vector<int> values(5000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 3);
  // A count past the table is bounded by the table: 1024 cells, nothing beyond.
  EXPECT_EQ(s.write_lut(values.data(), 5000, 1), 0);
  auto w = takeWrites(0x30);
  EXPECT_EQ(w.size(), 1024u);
  // Table 1 covers 0xC800 to 0xCBFF, one register per cell. Registers hold a byte, so the last
  // value, 1023 * 3 = 3069, arrives as 0xFD.
  EXPECT_EQ(w.front().reg, 0xC800);
  EXPECT_EQ(w.back().reg, 0xCBFF);
  EXPECT_EQ(w.back().value, (1023u * 3) & 0xFF);
  EXPECT_EQ(s.write_lut(values.data(), 1024, 1), 0);
  EXPECT_TRUE(takeWrites(0x30).empty());
  // The cell held 30 before, so exactly one write is expected for it.
  values[10] = 1;
  s.write_lut(values.data(), 1024, 1);
  EXPECT_EQ(takeWrites(0x30).size(), 1u);
  // Table numbers outside the valid range are refused on both sides, before an address is formed
  // from them.
  EXPECT_EQ(s.write_lut(values.data(), 1024, 3), -1);
  EXPECT_EQ(s.write_lut(values.data(), 1024, -1), -1);
  // After a re-initialisation every cell goes out again.
  s.reinit_register_cache(1);
  takeWrites();
  s.write_lut(values.data(), 1024, 1);
  EXPECT_EQ(takeWrites(0x30).size(), 1024u);
}

TEST_F(SensorBase, LutParamsFollowTheEnableByte) {
  auto& s = make(0xBC);
  s.update_sensor();
  // Holds 2000 entries while the parameters claim 4096. Copying by the claimed size would read
  // past the end of this vector.
  std::vector<int> table(2000, 7);
  SensorLutParams p;
  p.enable = 0;
  p.colourMode = 1;
  p.size = 4096;
  p.tables[0] = table.data();
  EXPECT_EQ(s.set_lut_params(p), 0);  // disabled: only the enable byte counts
  p.enable = 1;
  EXPECT_EQ(s.set_lut_params(p), 1);
  EXPECT_EQ(s.needUpdate(), 0x400000u);
  // Equal parameters are not a change, even though the table is passed as a pointer again.
  EXPECT_EQ(s.set_lut_params(p), 0);
  p.colourMode = 0;  // size 4096 is clamped to the table length when copying
  EXPECT_EQ(s.set_lut_params(p), 1);
}

TEST_F(SensorBase, FrequencyMeasurement) {
  m_head.frequencyCount = 0x1234 & 0x7FFF;
  auto& s = make();
  takeWrites();
  // A first argument of 2 is refused with 0.0 before anything is sent to the camera.
  EXPECT_EQ(s.read_frequency(2, 1), 0.0);
  EXPECT_TRUE(takeWrites().empty());
  // The counter runs for 100 ms, so 4660 counts mean 46600 per second.
  EXPECT_EQ(s.read_frequency(1, 3), static_cast<double>(0x1234 * 10));
  auto w = takeWrites(0x2E);
  ASSERT_EQ(w.size(), 3u);
  // The channel number stays in the low bits of all three writes: 0xC3, then 0x43 with bit 7
  // dropped, then 0x13.
  EXPECT_EQ(w[0].value, 3u | 0x80 | 0x40);
  EXPECT_EQ(w[1].value, 3u | 0x40);
  EXPECT_EQ(w[2].value, 3u | 0x10);
  EXPECT_EQ(m_sleeps, std::vector<int>{100});
  EXPECT_TRUE(logged("Read frequency(channel=3)=4660"));
}

TEST_F(SensorBase, ZeroFrequencyCountIsLogged) {
  m_head.frequencyCount = 0;
  auto& s = make();
  EXPECT_EQ(s.read_frequency(0, 1), 0.0);
  // The refused call above returns 0.0 as well, so the log line is what shows that a measurement
  // took place.
  EXPECT_TRUE(logged("Read frequency(channel=1)=0"));
}

TEST_F(SensorBase, OffsetSpeedEntriesByBoard) {
  for (uint16_t product : {uint16_t(0x2C), uint16_t(0xAC)}) {
    TearDown();
    SetUp();
    auto& s = make(product);
    s.create_offset_speed_property();
    auto& e = m_if->enums["Camera:OffsetAutoBlackSpeed"];
    // Boards with bit 7 in the product number get a single entry, the others seven. Speed 5 is
    // offered on neither, and the default is 3 on both.
    EXPECT_EQ(e.size(), product & 0x80 ? 1u : 7u);
    for (auto& entry : e) EXPECT_NE(entry.second, 5);
    EXPECT_EQ(m_if->props["OffsetAutoBlackSpeed"], 3);
  }
}

TEST_F(SensorBase, DigitalOutputsAndInputs) {
  m_head.digitalInputs = 0x5A;
  auto& s = make();
  takeWrites();
  // One hex digit per output, the lowest digit being output 0.
  s.set_digital_outputs(0x7171);  // outputs 0 and 2 code 1, outputs 1 and 3 code 7
  EXPECT_EQ(lastWrite(takeWrites(), 0x3A, 0), 0x10 | 0x02 | 0x40);
  s.set_digout_control(3);
  // The control bits are added to the same byte, so the output codes set before must survive.
  EXPECT_EQ(lastWrite(takeWrites(), 0x3A, 0), 0x10 | 0x02 | 0x40 | 0x0C);
  EXPECT_EQ(s.read_digin(), 0x5A);
  s.set_input_threshold(-1);  // compared as unsigned: high level
  EXPECT_EQ(lastWrite(takeWrites(), 0x30, 0x2004), 255);
  s.set_input_threshold(3);
  EXPECT_EQ(lastWrite(takeWrites(), 0x30, 0x2004), 0);
}

TEST_F(SensorBase, MissingMotorFocusIsAbsentNotAnError) {
  auto& s = make(0x40BC);  // a variant board selects the external bus first
  takeWrites();
  // Without the focus hardware the probe answers false, and init and stop must cope with the
  // missing device instead of throwing.
  EXPECT_FALSE(s.has_motor_focus());
  EXPECT_NO_THROW(s.motor_focus_init());
  EXPECT_NO_THROW(s.motor_focus_stop());
  EXPECT_EQ(lastWrite(takeWrites(), 0x30, 0x2010), 3);
}

TEST_F(SensorBase, LoadFpgaChoosesTheRowByBoard) {
  struct Case {
    uint16_t product;
    int selection, argument, row;
  } cases[] = {{0xBC, -1, 5, 1}, {0x3C, -1, 5, 0}, {0x40BC, -1, 5, 2}, {0x3C, 3, 5, 3}, {0x3C, -1, 4, 4}};
  for (auto c : cases) {
    TearDown();
    SetUp();
    auto& s = make(c.product);
    s.set_fpga_file_selection(c.selection);
    // The simulated camera counts bytes over its whole life, so each load is measured as a
    // difference.
    const size_t before = m_cam->FpgaBytesReceived();
    EXPECT_EQ(s.load_fpga(c.argument), 0);
    XilinxBitHeader h;
    const auto& image = CSensorFPGA::image_row(c.row).image;
    ASSERT_EQ(ParseXilinxBitHeader(image.data(), image.size(), h), 0);
    EXPECT_EQ(m_cam->FpgaBytesReceived() - before, h.dataLength + 1u) << c.row;  // the stream and one pad byte
    EXPECT_TRUE(m_cam->FpgaDone());
    EXPECT_EQ(logged("Using custom FPGA-file"), c.selection >= 0) << c.row;
  }
  // Pins the sizes, so an image exchanged by accident is noticed.
  EXPECT_EQ(CSensorFPGA::image_row(0).image.size(), 131060u);
  EXPECT_EQ(CSensorFPGA::image_row(1).image.size(), 149627u);
}

// A real camera (any back end but the simulated bus) gets the product's image, looked up by its name in
// the product-data directory; a missing or wrong file fails the load, naming the file, and sends nothing.
TEST_F(SensorBase, ARealCameraTakesTheProductsImageFromTheProductDataDirectory) {
  auto& s = make(0xBC);  // second board generation: row 1, "zopdccdx.bit"
  // The process number keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("sensor_fpga_product_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "zopdccdx.bit").string();
  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::vector<uint8_t> product = CSensorFPGA::image_row(1).image;  // a file as the product's: size and device
  XilinxBitHeader h;
  ASSERT_EQ(ParseXilinxBitHeader(product.data(), product.size(), h), 0);
  // The header points into product's own buffer. Turned into an offset, the position can be used
  // in the copies too.
  const size_t part = static_cast<size_t>(h.fields[1] - product.data());
  // Each wrong file breaks one thing: longer has one byte too many, otherDevice keeps the size but
  // names another part, and noBitFile has the right size without a header.
  std::vector<uint8_t> longer(product), otherDevice(product), noBitFile(product.size(), 0x55);
  longer.push_back(0);
  otherDevice[part + 3] = '4';  // "3s400aft256"
  // Set only after make(), so opening the camera is not affected.
  setenv("ZO_USB2_FPGA_DIR", dir.c_str(), 1);
  setenv("ZO_USB2DRV_BACKEND", "libusb", 1);  // the open camera keeps its handle on the simulated bus
  write(product);
  size_t before = m_cam->FpgaBytesReceived();
  EXPECT_EQ(s.load_fpga(CSensorFPGA::kSelectByBoard), 0);
  EXPECT_EQ(m_cam->FpgaBytesReceived() - before, h.dataLength + 1u);
  EXPECT_TRUE(m_cam->FpgaDone());
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;  // null: no file
  } cases[] = {
      {"missing", nullptr}, {"longer", &longer}, {"other device", &otherDevice}, {"no .bit file", &noBitFile}};
  for (const Case& c : cases) {
    // Every case starts without the file, which is all the "missing" case needs.
    std::filesystem::remove(file);
    if (c.bytes) write(*c.bytes);
    before = m_cam->FpgaBytesReceived();
    // Reaching ADD_FAILURE means the load accepted the file. The exception has to name the full
    // path in quotes.
    try {
      s.load_fpga(CSensorFPGA::kSelectByBoard);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const zo::Ezo& e) {
      EXPECT_NE(e.message().find("'" + file + "'"), std::string::npos) << c.what << ": " << e.message();
    }
    // The check must come before the transfer: not even a part of a wrong image may reach the
    // FPGA.
    EXPECT_EQ(m_cam->FpgaBytesReceived(), before) << c.what;
  }
  // The environment belongs to the whole process, so leaving these set would change the tests that
  // run later.
  setenv("ZO_USB2DRV_BACKEND", "sim", 1);
  unsetenv("ZO_USB2_FPGA_DIR");
  std::filesystem::remove_all(dir);
  // The simulated bus keeps its stand-ins.
  EXPECT_EQ(s.load_fpga(CSensorFPGA::kSelectByBoard), 0);
}

TEST_F(SensorBase, CustomFpgaFileIsCheckedBeforeUse) {
  auto& s = make(0xBC);
  const auto dir = std::filesystem::temp_directory_path() / ("sensor_fpga_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Returns the path, so the case table can create its files while it is being initialised.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const auto& row4 = CSensorFPGA::image_row(4).image;
  // h4 describes the custom image and h1 the board's own. The number of bytes sent then tells
  // which one was loaded.
  XilinxBitHeader h1, h4;
  ParseXilinxBitHeader(CSensorFPGA::image_row(1).image.data(), CSensorFPGA::image_row(1).image.size(), h1);
  ParseXilinxBitHeader(row4.data(), row4.size(), h4);
  std::vector<uint8_t> tooLarge(row4);
  // One byte above 0x100000, behind a header that is still valid, so only the size can be the
  // reason for refusing it.
  tooLarge.resize(0x100001, 0);
  std::vector<uint8_t> noHeader(1000, 0x55);
  std::vector<uint8_t> cut(row4.begin(), row4.begin() + 5000);  // header says more than the file holds
  struct Case {
    std::string path;
    uint32_t streamBytes;
    bool custom;
  } cases[] = {
      {write("good.bit", row4), h4.dataLength, true},
      {(dir / "absent.bit").string(), h1.dataLength, false},
      {write("large.bit", tooLarge), h1.dataLength, false},
      {write("noheader.bit", noHeader), h1.dataLength, false},
      {write("cut.bit", cut), h1.dataLength, false},
  };
  for (const auto& c : cases) {
    // The message of the first case would otherwise still be found in the later ones.
    m_if->logLines.clear();
    s.set_custom_fpga_file(c.path);
    const size_t before = m_cam->FpgaBytesReceived();
    // A file that cannot be used is no error here: the load falls back to the board's image and
    // still returns 0.
    EXPECT_EQ(s.load_fpga(5), 0);
    EXPECT_EQ(m_cam->FpgaBytesReceived() - before, c.streamBytes + 1u) << c.path;
    EXPECT_EQ(logged("Using custom FPGA-file"), c.custom) << c.path;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SensorBase, TimingRamUpdates) {
  auto& s = make();
  // Sets bit 0 of the control byte, so that the stop made by the slow update below can be seen.
  s.sensor_on();
  for (int i = 0; i < 4; ++i) s.queue(i, 0);
  takeWrites();
  EXPECT_EQ(s.ccdlrf_update(0, 4), 0);
  EXPECT_TRUE(takeWrites().empty());  // identical: nothing to do

  // A single changed word takes the fast way. Each word occupies four addresses, so index 2 is
  // register 8.
  s.queue(2, 0x1234);
  EXPECT_EQ(s.ccdlrf_update(0, 4), 0);
  auto w = takeWrites();
  EXPECT_EQ(lastWrite(w, 0x30, 8), 0x1234);
  EXPECT_EQ(countWrites(w, 0x36, 0), 0u);  // fast update leaves the timing running

  // Two changed words, 1 and 3, are enough for the slow way, which stops the timing and leaves bit
  // 0 clear.
  s.queue(1, 5);
  s.queue(3, 6);
  EXPECT_EQ(s.ccdlrf_update(0, 4), 0);
  w = takeWrites();
  EXPECT_EQ(lastWrite(w, 0x30, 4), 5);
  EXPECT_EQ(lastWrite(w, 0x30, 12), 6);
  EXPECT_EQ(lastWrite(w, 0x36, 0), 0);  // slow update stopped the timing
  EXPECT_EQ(s.control_shadow() & 1, 0);
  // The timing memory has 256 words, so 255 is the last index either function accepts.
  EXPECT_EQ(s.queue_timing_word(256, 1), -1);
  EXPECT_EQ(s.set_timing_word(300, 1), -1);
}

TEST_F(SensorBase, DigitalGainSaturates) {
  auto& s = make();
  struct Case {
    double master, channel;
    // 0x400 stands for a gain of 1 and 0x3FFF is the ceiling. Master and channel are multiplied
    // first: 1 x 16 would be 0x4000 and is cut, 15.999 gives 16382 = 0x3FFE, and 4 x 0.5 gives
    // 0x800.
    long word;
  } cases[] = {{1, 1, 0x400}, {1, 16, 0x3FFF}, {8, 8, 0x3FFF}, {1, 15.999, 0x3FFE}, {4, 0.5, 0x800}};
  for (auto c : cases) {
    const double g[5] = {c.master, c.channel, c.channel, c.channel, c.channel};
    s.set_digital_gain(g);
    s.update_digital_gain();
    auto w = takeWrites(0x30);
    // The word is split over two byte registers, the low part first.
    const long v = lastWrite(w, 0x30, 0x2008) | (lastWrite(w, 0x30, 0x2009) << 8);
    EXPECT_EQ(v, c.word) << c.master << " x " << c.channel;
  }
}

TEST_F(SensorBase, RamTestResults) {
  const auto dir = std::filesystem::temp_directory_path() / ("sensor_ram_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto cwd = std::filesystem::current_path();
  // The RAM test looks for its file in the current directory, so the test moves into a directory
  // of its own and goes back at the end.
  std::filesystem::current_path(dir);
  struct Case {
    bool file;
    int polls;
    int result;
    size_t sleeps;
  } cases[] = {{false, 1, -1, 0}, {true, -1, -2, 100}, {true, 3, 2, 2}};
  for (auto c : cases) {
    TearDown();
    SetUp();
    std::filesystem::remove(dir / "adcse_testsdram.bit");
    if (c.file) {
      const auto& img = CSensorFPGA::image_row(1).image;
      std::ofstream("adcse_testsdram.bit", std::ios::binary)
          .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    }
    m_head.ramTestPolls = c.polls;
    m_head.ramTestErrors = 2;
    auto& s = make(0xBC);
    // Drops waits recorded while the camera was set up, since the count below is exact.
    m_sleeps.clear();
    s.ram_test();
    EXPECT_EQ(s.get_info(21), c.result);
    EXPECT_EQ(m_sleeps.size(), c.sleeps);
  }
  // Leave the directory before it is removed.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace
