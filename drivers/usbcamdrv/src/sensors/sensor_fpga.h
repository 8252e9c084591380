// CSensorFPGA: the FPGA sensor head: configuration, SDRAM test, timing RAM, control register, FPGA update steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensor.h"

// One row of the FPGA image table; the row number is the FPGA file selection. The product's images are
// product data, read from the product-data directory by name; the stand-ins serve the simulated cameras.
struct SensorFpgaImage {
  const char* name;
  size_t size;                 // of the product's file
  const char* part;            // the device its bitstream is for
  std::vector<uint8_t> image;  // the stand-in: a Xilinx ".bit" file of that size and device, header included
};

class CSensorFPGA : public CSensor {
 public:
  static constexpr int kImageRows = 5;
  static constexpr int kSelectByBoard = 5;
  static constexpr int kTimingWords = 256;

  explicit CSensorFPGA(CSensorInterface* sensorInterface);
  ~CSensorFPGA() override;

  // The rows with their stand-ins, built on first use.
  static const SensorFpgaImage& image_row(int row);
  // Where the product's images are: ZO_USB2_FPGA_DIR, else the directory of the driver library.
  static std::string product_data_dir();
  // The product's image of a row from the product-data directory: exactly the row's size, a ".bit" file
  // with configuration data for the row's device. False with the reason, which names the file.
  static bool read_product_image(int row, std::vector<uint8_t>& image, std::string& error);

  virtual int load_fpga(int selection);
  int get_info(int type, int argument = 0) override;

  void ram_test();
  int ram_test_result() const { return m_ramTestResult; }
  // Bytes read into the bit-file buffer; 0 when the file is missing, empty, too large or not a ".bit" file.
  int read_bit_file(const std::string& path);

  int queue_timing_word(int index, uint32_t value);
  int set_timing_word(int index, uint32_t value);
  int ccdlrf_update(int ignored, int count);
  int set_control_bits(int mask, int value);
  // The control register's clock bits (0xF8) for a pixel clock in kHz; -1 for a clock the FPGA has no code
  // for.
  static int pixel_clock_code(int kHz);

  uint32_t timing_word(int index) const { return m_timingCurrent[index]; }
  int control_shadow() const { return m_control; }

 protected:
  void update_digital_outputs();
  void update_pixel_width();
  void update_digital_gain();
  int update_lut();
  // Marks every word of the FPGA timing RAM as not yet written.
  void invalidate_timing_words();
  int fpga_reg8(int address, int value);
  // The trigger input code of FPGA register 0x2001 for a TriggerSource value.
  static int trigger_source_code(int source);
  // The CMOS heads' common timing sequence: 1000, six fixed words, the header word when the header option
  // is above 0, three closing words; applied with ccdlrf_update.
  int queue_cmos_timing_words();
  // The CMOS heads' window rule: left and width even, width at least minWidth, height at least
  // minHeight; traced before and after (with a space before the line end where spaced says so).
  int store_cmos_window(const char* who, int& left, int& top, int& width, int& height, int minWidth, int minHeight,
                        const bool (&spaced)[2]);
  // The CMOS heads' common answers of get_info; the others go to CSensorFPGA::get_info.
  int cmos_info(int type, int argument, int fullWidth, int fullHeight, int capabilities);

  int m_control = 0;
  uint32_t m_timingCurrent[kTimingWords] = {};
  uint32_t m_timingWanted[kTimingWords] = {};
  int m_lastQueued = 0;
  int m_nextWritten = -1;
  int m_currentIndex = 0;
  int m_bitFileSize = 0;
  int m_maxBitFileSize = 0x100000;
  std::vector<uint8_t> m_bitFile;
  int m_ramTestResult = 0;
};
