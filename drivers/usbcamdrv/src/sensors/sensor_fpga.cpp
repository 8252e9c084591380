// CSensorFPGA: head FPGA configuration and the FPGA-side steps every sensor's update shares.
#include "sensor_fpga.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/usb2drv.h"
#include "product_data.h"
#include "sensor_interface.h"
#include "xilinx_bit.h"
#include "zo_usb_exceptions.h"

namespace {
// Loads the head's FPGA with a configuration image and then keeps its timing RAM and registers up
// to date for the sensor classes. load_fpga takes a custom file if it is usable, otherwise a row
// of the image table chosen by setting or board. Timing programs are first queued in
// m_timingWanted; ccdlrf_update compares them with m_timingCurrent, the copy of what the head
// holds, and sends the differences. The control register and register 0x2006 have such copies too,
// so that each update step changes its own bits only. The copies are right only as long as writes
// go through these methods.
constexpr int kFpgaAddrLow = 0x32, kFpgaAddrHigh = 0x34, kFpgaData = 0x30;
constexpr int kI2cControl = 0x36;
constexpr int kI2cHwInfo = 0x3D;
constexpr int kI2cRamTestCommand = 0x38;
constexpr int kI2cRamTestStatus = 0x35;
constexpr int kI2cRamTestErrors = 0x39;

// A stand-in configuration file of the given total size: ".bit" header, then a stream with the sync word.
std::vector<uint8_t> standInBitFile(const char* design, const char* part, size_t total) {
  static const uint8_t kPreamble[13] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
  std::vector<uint8_t> f(kPreamble, kPreamble + sizeof kPreamble);
  // A header field is a key, a two-byte length with the high byte first, the text and a zero. The
  // length counts the zero: "3s200ft256" has 10 characters and gets 0x00 0x0B.
  auto field = [&f](char key, const std::string& text) {
    f.push_back(static_cast<uint8_t>(key));
    const size_t n = text.size() + 1;
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
    f.insert(f.end(), text.begin(), text.end());
    f.push_back(0);
  };
  field('a', design);
  field('b', part);
  field('c', "2008/01/01");
  field('d', "00:00:00");
  // The 5 bytes are the key 'e' and its four-byte length, so the file comes out at exactly total
  // bytes. total must leave at least 36 data bytes for the sync word and the padding around it.
  const size_t data = total - f.size() - 5;
  f.push_back('e');
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(data >> shift));
  std::vector<uint8_t> stream(data, 0xFF);
  const uint8_t sync[4] = {0xAA, 0x99, 0x55, 0x66};
  std::copy(sync, sync + 4, stream.begin() + 16);
  std::fill(stream.begin() + 20, stream.end() - 16, 0x00);
  f.insert(f.end(), stream.begin(), stream.end());
  return f;
}
}  // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. A row out of range yields the nearest one.
const SensorFpgaImage& CSensorFPGA::image_row(int row) {
  static const SensorFpgaImage kRows[kImageRows] = {
      {"zopdccd.bit", 131060, "3s200ft256", standInBitFile("zopdccd.ncd", "3s200ft256", 131060)},
      {"zopdccdx.bit", 149627, "3s200aft256", standInBitFile("zopdccdx.ncd", "3s200aft256", 149627)},
      {"zopduxr.bit", 149628, "3s200aft256", standInBitFile("zopduxr.ncd", "3s200aft256", 149628)},
      {"zopduxr.slowclock.bit", 149610, "3s200aft256", standInBitFile("zopduxr.ncd", "3s200aft256", 149610)},
      {"zopduxr_j003.bit", 149628, "3s200aft256", standInBitFile("zopduxr_j003.ncd", "3s200aft256", 149628)},
  };
  return kRows[std::clamp(row, 0, kImageRows - 1)];
}

std::string CSensorFPGA::product_data_dir() { return zo::UsbProductDataDir(); }

// Accepts a file only if its size, its header and its part name all match the row. image is
// cleared first, so it is empty after a failure, and error then says which check failed.
bool CSensorFPGA::read_product_image(int row, std::vector<uint8_t>& image, std::string& error) {
  const SensorFpgaImage& r = image_row(row);
  const std::filesystem::path file = std::filesystem::path(product_data_dir()) / r.name;
  image.clear();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "the FPGA image '" + file.string() +
            "' cannot be read; the camera needs it (ZO_USB2_FPGA_DIR names its directory)";
    return false;
  }
  std::vector<uint8_t> data(r.size + 1);  // one byte more tells a longer file
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Asking for one byte too many makes a file of the right size end in a failed read, so the byte
  // count is judged and not the stream's state.
  data.resize(static_cast<size_t>(in.gcount()));
  XilinxBitHeader header;
  if (data.size() != r.size) {
    error = "the FPGA image '" + file.string() + "' is not the product's: " +
            (data.size() > r.size ? "more" : std::to_string(data.size())) + " bytes instead of " +
            std::to_string(r.size);
  } else if (ParseXilinxBitHeader(data.data(), data.size(), header) != 0 || header.dataLength == 0) {
    error = "the FPGA image '" + file.string() + "' is no configuration file";
  } else if (const char* part = reinterpret_cast<const char*>(header.fields[1]);
             std::string(part, strnlen(part, header.fieldLengths[1])) != r.part) {
    error = "the FPGA image '" + file.string() + "' is not for the device " + r.part;
  } else {
    image = std::move(data);
    return true;
  }
  return false;
}

CSensorFPGA::CSensorFPGA(CSensorInterface* sensorInterface) : CSensor(sensorInterface) {}
CSensorFPGA::~CSensorFPGA() = default;

// Splits a 16-bit address for the interface: 0x2006 goes out as low byte 0x06 and high byte 0x20.
int CSensorFPGA::fpga_reg8(int address, int value) {
  return m_if->fpga_write_reg8(address & 0xFF, (address >> 8) & 0xFF, value, kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
}

// A valid m_fpgaFileSelection wins over the argument, and kSelectByBoard takes row 2 for a variant
// board, 1 for the second generation and 0 otherwise. Returns the result of reading the hardware
// information register after the load.
int CSensorFPGA::load_fpga(int selection) {
  int row = m_fpgaFileSelection;
  if (row < 0 || row >= kImageRows) {
    row = selection;
    if (selection == kSelectByBoard) row = m_if->is_variant_board() ? 2 : m_if->is_gen2_board() ? 1 : 0;
    row = std::clamp(row, 0, kImageRows - 1);
  }
  const uint8_t* image = nullptr;
  size_t size = 0;
  // read_bit_file returns 0 for a missing or refused file, and the load then goes on with the
  // table row.
  if (!m_customFpgaFile.empty() && read_bit_file(m_customFpgaFile) != 0) {
    log(5, "%s: Using custom FPGA-file '%s', size: %d bytes\n", "CSensorFPGA::load_fpga", m_customFpgaFile.c_str(),
        m_bitFileSize);
    image = m_bitFile.data();
    size = m_bitFile.size();
  } else {
    m_bitFile.clear();
    const SensorFpgaImage& r = image_row(row);
    // Stand-ins only where no real head can receive them.
    if (platform::usb2drv::BackendName() == "sim") {
      image = r.image.data();
      size = r.image.size();
    } else {
      std::string error;
      if (!read_product_image(row, m_bitFile, error)) {
        log(3, "%s: %s.\n", "CSensorFPGA::load_fpga", error.c_str());
        // Thrown before fpga_load, so nothing has been sent to the FPGA at this point.
        throw zo::EGeneralFX2Failure("CSensorFPGA::load_fpga: " + error);
      }
      image = m_bitFile.data();
      size = m_bitFile.size();
      m_bitFileSize = static_cast<int>(size);
    }
    if (m_fpgaFileSelection >= 0 && m_fpgaFileSelection < kImageRows)
      log(5, "%s: Using custom FPGA-file '%s', size: %d bytes\n", "CSensorFPGA::load_fpga", r.name,
          static_cast<int>(size));
  }
  // image points into m_bitFile or the static table, so m_bitFile must not change before this call
  // returns.
  m_if->fpga_load(image, size, 0);
  uint8_t info = 0;
  return m_if->i2c_access(kI2cHwInfo, -1, -1, info);
}

int CSensorFPGA::get_info(int type, int argument) {
  if (type == 21) return m_ramTestResult;
  return CSensor::get_info(type, argument);
}

// Adjusts the window in place, so the caller sees the values stored: left 101 and width 641 become
// 100 and 640. The minimum is applied after the rounding, so minWidth must be even itself. spaced
// only selects the log format.
int CSensorFPGA::store_cmos_window(const char* who, int& left, int& top, int& width, int& height, int minWidth,
                                   int minHeight, const bool (&spaced)[2]) {
  log(1, spaced[0] ? "%s: l %i x %i t %i y %i  wi %i w %i he %i h %i \n" : "%s: l %i x %i t %i y %i  wi %i w %i he %i h %i\n",
      who, m_valIleft, left, m_valItop, top, m_width, width, m_height, height);
  left &= ~1;
  width = std::max(width & ~1, minWidth);
  height = std::max(height, minHeight);
  log(1, spaced[1] ? "%s: l %i x %i t %i y %i  wi %i w %i he %i h %i \n" : "%s: l %i x %i t %i y %i  wi %i w %i he %i h %i\n",
      who, m_valIleft, left, m_valItop, top, m_width, width, m_height, height);
  return storeWindow(left, top, width, height);
}

int CSensorFPGA::cmos_info(int type, int argument, int fullWidth, int fullHeight, int capabilities) {
  switch (type) {
    case 6: return m_fpgaVersion;
    case 9: return get_exposure();
    case 10: return 2;
    case 12: return fullWidth;
    case 13: return fullHeight;
    case 14: return m_width;
    case 15: return m_height;
    case 16: return m_valIleft;
    case 17: return m_valItop;
    case 19: return capabilities;
    case 22: return supports_10bit() ? 3 : 1;
    // The qualified call bypasses virtual dispatch, so a derived get_info that forwards to
    // cmos_info is not entered again.
    default: return CSensorFPGA::get_info(type, argument);
  }
}

// Returns the number of bytes read, or 0 with m_bitFile empty and m_bitFileSize 0 when the file is
// missing, too large or no configuration file.
int CSensorFPGA::read_bit_file(const std::string& path) {
  m_bitFile.clear();
  m_bitFileSize = 0;
  // The file is closed on every return path; for a null pointer the deleter does not run.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    log(2, "zousb fpga file %s not found\n", path.c_str());
    return 0;
  }
  // One byte past the limit tells a file that is too large from one that just fits.
  std::vector<uint8_t> data(static_cast<size_t>(m_maxBitFileSize) + 1);
  const size_t n = std::fread(data.data(), 1, data.size(), file.get());
  if (n > static_cast<size_t>(m_maxBitFileSize)) {
    log(3, "zousb fpga file %s is larger than %d bytes, refused\n", path.c_str(), m_maxBitFileSize);
    return 0;
  }
  XilinxBitHeader header;
  if (n == 0 || ParseXilinxBitHeader(data.data(), n, header) != 0 || header.dataLength == 0) {
    log(3, "zousb fpga file %s is not a configuration file, refused\n", path.c_str());
    return 0;
  }
  data.resize(n);
  m_bitFile = std::move(data);
  m_bitFileSize = static_cast<int>(n);
  log(1, "read %d bytes from bitfile %s\n", m_bitFileSize, path.c_str());
  return m_bitFileSize;
}

// Replaces the running FPGA configuration with a test design, so load_fpga has to run again before
// normal use. The result, read through get_info(21), is the error count from 0 to 255, -1 without
// a usable file, -2 on timeout or -3 without RAM.
void CSensorFPGA::ram_test() {
  const bool newBoard = m_if->is_gen2_board() || m_if->is_variant_board();
  const char* file = newBoard ? "adcse_testsdram.bit" : "zopd_testsdram.bit";
  const int expected = newBoard ? 0x80 : 0x20;
  // A bare file name, so it is looked up in the current directory.
  if (read_bit_file(file) == 0) {
    m_ramTestResult = -1;
    log(3, "CSensorFPGA::ram_test: ERROR!!! %s not found .\n", file);
    return;
  }
  log(1, "CSensorFPGA::CSensorFPGA: Use FPGA-File %s size=%d\n", file, m_bitFileSize);
  m_if->fpga_load(m_bitFile.data(), m_bitFile.size(), 0);
  uint8_t info = 0;
  m_if->i2c_access(kI2cHwInfo, -1, -1, info);
  if (!newBoard && (info & 0xE0) != expected) {
    log(1, "CSensorFPGA::ram_test: No RAM! ( HWInfo: 0x%x\n", info);
    m_ramTestResult = -3;
    return;
  }
  log(1, "CSensorFPGA::ram_test: Start ...\n");
  m_if->i2c_write_byte(kI2cRamTestCommand, 3);
  m_if->i2c_write_byte(kI2cRamTestCommand, 8);
  uint8_t status = 0;
  int polls = 0;
  bool done = false;
  // Up to 100 polls 100 ms apart, so the test may block for about 10 seconds.
  while (polls < 100) {
    m_if->i2c_access(kI2cRamTestStatus, -1, -1, status);
    ++polls;
    if ((status & 0xF0) == 0xF0 || (status & 1)) {
      done = true;
      break;
    }
    sleep_ms(100);
  }
  if (done) {
    uint8_t errors = 0;
    m_if->i2c_access(kI2cRamTestErrors, -1, -1, errors);
    m_ramTestResult = errors;
  } else {
    m_ramTestResult = -2;
  }
  log(1, "CSensorFPGA::ram_test: End ( %i errors %i loops status: 0x%x)\n", m_ramTestResult, polls, status);
}

// ---- timing RAM

int CSensorFPGA::queue_timing_word(int index, uint32_t value) {
  // An index of -1 appends at the current position; any other index moves there first.
  if (index != -1) m_currentIndex = index;
  index = m_currentIndex;
  // Advanced even when the word does not fit, so that a caller can read off the length a too long
  // program would need.
  ++m_currentIndex;
  if (index < 0 || index >= kTimingWords) return -1;
  m_timingWanted[index] = value;
  m_lastQueued = index;
  return 0;
}

int CSensorFPGA::set_timing_word(int index, uint32_t value) {
  if (index != -1) m_currentIndex = index;
  index = m_currentIndex;
  if (index < 0 || index >= kTimingWords) return -1;
  // Unlike queue_timing_word this writes to the head at once, and only if the head's copy differs.
  if (value != m_timingCurrent[index]) {
    m_if->fpga_write_reg32(index, 0, value, kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
    m_timingCurrent[index] = value;
    m_nextWritten = index + 1;
  }
  ++m_currentIndex;
  return 0;
}

// Sends the first count queued words, skipping those the head already holds. Returns -1 if count
// is outside the timing RAM.
int CSensorFPGA::ccdlrf_update(int, int count) {
  if (count < 0 || count > kTimingWords) {
    log(3, "%s: ERROR!!! %d\n", "CSensorFPGA::ccdlrf_update", -1);
    return -1;
  }
  int differ = 0, last = -1;
  for (int i = 0; i < count; ++i)
    if (m_timingWanted[i] != m_timingCurrent[i]) ++differ, last = i;
  if (differ == 0) {
    log(1, "%s: Nothing to do\n", "CSensorFPGA::ccdlrf_update");
    return 0;
  }
  // A single changed word, such as a new line count, is replaced without touching the FIFO or the
  // control register.
  if (differ == 1) {
    log(1, "%s: fast update\n", "CSensorFPGA::ccdlrf_update");
    return set_timing_word(last, m_timingWanted[last]);
  }
  log(1, "%s: slow update diffcnt=%d\n", "CSensorFPGA::ccdlrf_update", differ);
  m_if->reset_fifo();
  // With several words to change, control bit 0 is cleared before the first write, so the program
  // is not replaced piece by piece while that bit is set. It is not set again here.
  if (m_control & 1) {
    m_control &= ~1;
    m_if->i2c_write_byte(kI2cControl, m_control);
  }
  for (int i = 0; i < count; ++i) {
    if (m_timingWanted[i] == m_timingCurrent[i]) continue;
    m_currentIndex = i;
    m_if->fpga_write_reg32(i, 0, m_timingWanted[i], kFpgaAddrLow, kFpgaAddrHigh, kFpgaData);
    m_timingCurrent[i] = m_timingWanted[i];
    m_nextWritten = i + 1;
  }
  return 0;
}

// All ones differ from every other word value, so the next ccdlrf_update sends the program again,
// as is needed once the RAM no longer matches the copy.
void CSensorFPGA::invalidate_timing_words() { std::fill(std::begin(m_timingCurrent), std::end(m_timingCurrent), ~0u); }

int CSensorFPGA::set_control_bits(int mask, int value) {
  // Bits in mask come from value, the others from the copy: m_control 0x41 with mask 0xF8 and
  // value 0xC0 becomes 0xC1. An unchanged result is not written.
  const int shadow = ((mask & value) | (~mask & m_control)) & 0xFF;
  if (shadow == m_control) return 0;
  m_control = shadow;
  return m_if->i2c_write_byte(kI2cControl, m_control);
}

// Returns the control bits for a clock, all within update_timing_par's mask 0xF8, or -1 for an
// unsupported one. 0 is the valid code for 24000 kHz.
int CSensorFPGA::pixel_clock_code(int kHz) {
  switch (kHz) {
    case 6000:
      return 0x30;
    case 8000:
      return 0x20;
    case 10000:
      return 0x50;
    case 12000:
      return 0x10;
    case 20000:
      return 0x40;
    case 24000:
      return 0x00;
    case 32000:
      return 0xC8;
    case 40000:
      return 0xC0;
    case 48000:
      return 0x80;
    default:
      return -1;
  }
}

// ---- update steps

void CSensorFPGA::update_digital_outputs() {
  if (m_needUpdate & 0x800000) write_digital_outputs();
}

void CSensorFPGA::update_pixel_width() {
  // Only bit 7 changes; bits 1 and 2 of the same register belong to update_lut.
  m_reg2006 = static_cast<uint8_t>(m_pixelWidth == 10 ? (m_reg2006 | 0x80) : (m_reg2006 & ~0x80));
  fpga_reg8(0x2006, m_reg2006);
}

// Multiplies each colour's gain by the common gain m_digitalGain[0] and writes it as fixed point
// with 1024 for 1.0. Gains of 1.5 and 2 give 3072 = 0x0C00, for colour 1 as 0x00 to 0x2008 and
// 0x0C to 0x2009. Zero and negative products give 0.
void CSensorFPGA::update_digital_gain() {
  for (int c = 1; c <= 4; ++c) {
    // Clamp in the wide type: a product of 16 or more saturates rather than wrapping when narrowed.
    const double product = m_digitalGain[c] * m_digitalGain[0] * 1024.0;
    const int v = product >= 0x3FFF ? 0x3FFF : product > 0 ? static_cast<int>(product) : 0;
    fpga_reg8(0x2000 + 2 * c + 6, v & 0xFF);
    fpga_reg8(0x2000 + 2 * c + 7, v >> 8);
  }
}

// Colour mode loads tables 1 to 3 into channels 0 to 2, otherwise table 0 goes into channel 0. The
// register is written last, so a table being switched on is already loaded.
int CSensorFPGA::update_lut() {
  const int n = std::clamp(m_lutSize, 1, kLutLength);
  if (m_lutEnable) {
    m_reg2006 |= 0x02;
    if (m_lutColourMode == 1) {
      for (int t = 1; t <= 3; ++t) write_lut(m_lutTables[t], n, t - 1);
      m_reg2006 |= 0x04;
    } else {
      write_lut(m_lutTables[0], n, 0);
      m_reg2006 &= ~0x04;
    }
  } else {
    m_reg2006 &= ~0x02;
  }
  fpga_reg8(0x2006, m_reg2006);
  log(1, "update lut_params enable=%d color_mode=%d aspect_ratio=%d lutsize=%d \n", m_lutEnable, m_lutColourMode,
      m_lutAspectRatio, m_lutSize);
  return 1;
}

// The codes fit in the low four bits of register 0x2001, below the flash mode; an unknown source
// gets 4.
int CSensorFPGA::trigger_source_code(int source) {
  switch (source) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 1;
    case 4: return 5;
    case 5: return 9;
    case 6: return 13;
    default: return 4;
  }
}

// Queues the fixed program of the CMOS heads from index 0 and sends it.
int CSensorFPGA::queue_cmos_timing_words() {
  static const uint32_t kWords[] = {0x00010001, 0x00028001, 0x00010001, 0x0002C001, 0x00003FFF, 0x0000000F};
  queue_timing_word(0, 1000);
  for (uint32_t w : kWords) queue_timing_word(-1, w);
  if (m_headerOption > 0) queue_timing_word(-1, static_cast<uint32_t>(m_headerOption) | 0x40040000u);
  for (uint32_t w : {0x40060008u, 0x00060000u, 0x00040000u}) queue_timing_word(-1, w);
  // m_lastQueued is an index, so 1 is added: without a header option the last index is 9 and the
  // count 10.
  return ccdlrf_update(0, m_lastQueued + 1);
}
