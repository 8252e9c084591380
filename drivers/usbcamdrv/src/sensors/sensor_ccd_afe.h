// zo::CSensorCCDAfe: the second-generation CCD heads, whose AD9847 front end handles gain, offset and sampling.
#pragma once

#include <memory>
#include <string>

#include "ad9847.h"
#include "sensor_ccd.h"

namespace zo {

// The timing program is CSensorCCD's in its second-generation variant; the front end replaces the signal processor.
class CSensorCCDAfe : public CSensorCCD, public CAfeSpiInterface {
 public:
  explicit CSensorCCDAfe(CSensorInterface* sensorInterface);
  ~CSensorCCDAfe() override;

  // CAfeSpiInterface: the head forwards the two bytes of each word to the front end's serial port.
  void spi_write(uint16_t word) override;
  void spi_log(int level, const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  int get_info(int type, int argument = 0) override;
  int set_clock(int kHz) override;
  uint32_t update_sensor() override;
  int sensor_init(int colourMode) override;
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  // Applies the AD row of the current clock (a clock above 40000 kHz becomes 40000).
  int clockspeed_to_index();
  // row: SHP, SHD, RG rise, RG fall, H1 rise, H1 fall, data-output delay; drives: RG, H1-H4.
  int set_ad_parameter(const int* row, const int* drives);

  CAd9847* frontEnd() { return m_afeModel.get(); }

 protected:
  void apply_sampling() override;

 private:
  std::unique_ptr<CAd9847> m_afeModel;
  int m_adParams[5][8] = {};
  int m_adOverride[5][8] = {};
  const int* m_currentRow = nullptr;
  int m_drives[2] = {5, 5};
};

}  // namespace zo
