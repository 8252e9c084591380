// CAdCcdAfe and CAd9847: the CCD analogue front end as cached settings with dirty bits, and its serial words.
#pragma once

#include <cstdint>

// The path to the front end's serial port. The CCD sensor of the second-generation heads implements it.
class CAfeSpiInterface {
 public:
  virtual ~CAfeSpiInterface() = default;
  // Delivers one 16-bit word to the chip's serial port; transfer errors raise the camera's I2C exception.
  virtual void spi_write(uint16_t word) = 0;
  virtual void spi_log(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      = 0;
};

// Setters store a changed value, mark its bit and answer 1; update_chip sends what is marked. Bound to one thread.
class CAdCcdAfe {
 public:
  explicit CAdCcdAfe(CAfeSpiInterface* spi);
  virtual ~CAdCcdAfe() = default;
  CAdCcdAfe(const CAdCcdAfe&) = delete;
  CAdCcdAfe& operator=(const CAdCcdAfe&) = delete;

  virtual int update_chip() = 0;
  virtual void init_chip() = 0;
  virtual int set_power_mode(int mode) = 0;
  virtual int set_gain(double dB);
  virtual double get_gain() const { return m_gain; }
  virtual int set_offset(double value);
  virtual double get_offset() const { return m_offset; }
  virtual int set_offset_mode(int mode);
  virtual int get_offset_mode() const { return m_offset_mode; }
  virtual int set_channel_value(double value, int index);
  virtual int set_pixel_mode(int mode);
  virtual int set_sr_pos(int edge);
  virtual int set_sv_pos(int edge);
  virtual int set_pos_14(int value);
  virtual int set_rg_pos(int rise, int fall);
  virtual int set_rg_drv(int strength);
  virtual int set_h1_pos(int rise, int fall);
  virtual int set_h1234_drv(int strength);
  virtual int set_dout_pos(int edge);
  virtual int set_param_20(int value);

  uint32_t dirty() const { return m_dirty; }
  uint32_t touched() const { return m_touched; }

 protected:
  template <class T>
  int store(T& member, T value, uint32_t bit) {
    if (member == value && !m_force) return 0;
    member = value;
    m_dirty |= bit;
    return 1;
  }

  CAfeSpiInterface* m_spi;
  double m_gain = 0.0;
  double m_channel[8] = {};
  int m_pixel_mode = 1;
  double m_offset = 0.0;
  int m_offset_mode = 1;
  int m_sr_pos = 0;
  int m_sv_pos = 0;
  int m_pos14 = 0;
  int m_dout_pos = 0;
  int m_rg_ris_pos = 0, m_rg_fal_pos = 0;
  int m_rg_drv = 0;
  int m_h1_ris_pos = 0, m_h1_fal_pos = 0;
  int m_h1234_drv = 0;
  int m_param20 = 384;
  uint32_t m_dirty = 0xFF;
  bool m_force = false;
  uint32_t m_touched = 0;
};

class CAd9847 : public CAdCcdAfe {
 public:
  CAd9847(CAfeSpiInterface* spi, bool is1600x1200);

  int update_chip() override;
  void init_chip() override;
  int set_power_mode(int mode) override;

  // The 10-bit gain code for a gain in dB (from -9 dB up).
  int calc_low_gain_code(double dB);
  // One register write as its serial word: (register << 8 | 6 data bits), bit-reversed.
  static uint16_t word(int data, int reg);
  static int encode_edge(int position);
  int lastGainCode() const { return m_lastGainCode; }

 private:
  void write(int data, int reg);

  bool m_is1600;
  int m_shadow[256];
  int m_lastGainCode = 0;
};
