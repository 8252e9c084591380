// The values in which the core's two builds differ. Each library is built for one camera variant;
// kVariant is defined once per library (build_variant.cpp, compiled with or without
// ZO_CAMCORE_VARIANT_B) and never changes at run time.
#pragma once

#include <cstdint>

struct BuildVariant {
  char letter;                  // of the library name "KTR_DQ-RL.<letter>"
  uint32_t familyCode;          // the only family code the library accepts
  const char* name;             // in the library's own messages
  const char* fpgaDevice;       // the FPGA device name in messages
  uint32_t fpgaVersionWord;     // CameraInfo's FPGA version
  uint8_t fpgaVersionBytes[4];  // bytes 35 to 38 of the FPGA description record, most significant first
  uint32_t bitstreamBytes;      // of the camera's FPGA bitstream
  bool programClockGenerator;   // at the first initialisation of an unowned camera
  const char* productName;      // default of a reset non-volatile record
  uint32_t userFileOffset, userSetsOffset, userDataOffset, reservedOffset;  // default flash offsets
  uint32_t ioMachineryClockHz;                                              // "/dev/io_machinery_0"
  int32_t debounceClocksPerUs;    // FPGA clocks per microsecond of a line debounce time
  int stopUpdatesNewestFirst;     // walk direction of the Update callbacks after an acquisition stop
  bool clearExposureActiveShift;  // its implemented bits after post-initialisation
  // Sensor data path: pixels per beat, the sensor controller's LVDS lanes, symbols per beat.
  uint8_t beatPixels, laneCount, symbolsPerBeat;
  bool clearSequencerSupport;     // sensorInit drops the driver's sequencer support
  uint32_t binningElementLength;  // the sensor controller's binning user-data element
  // The sensor manager's: the frame-size cap (bytes) of the height maximum, and whether a frame-rate
  // change rewrites the line timing itself.
  uint32_t frameSizeCap;
  bool frameRateRewritesLineTiming;
  // Clock change: LVDS reset, output clock shift, second PLL and LVDS phase search.
  bool lvdsClockChange;
  bool pivRearm;  // the clock change arms the PIV re-arm pulse (saved shutter mode 5)
  // The third- and fourth-generation IMX drivers' second set: timing tables (the fourth generation's
  // for the second sensor group, rows chosen by lanes only), register set-up and window writes.
  bool secondSensorTables;
};

inline constexpr BuildVariant kVariantT = {.letter = 'T',
                                           .familyCode = 4,
                                           .name = "Taddeo",
                                           .fpgaDevice = "artix100",
                                           .fpgaVersionWord = 0x03080001,
                                           .fpgaVersionBytes = {3, 8, 0, 1},
                                           .bitstreamBytes = 2832428,
                                           .programClockGenerator = true,
                                           .productName = "KTR DQ-RL",
                                           .userFileOffset = 0x600000,
                                           .userSetsOffset = 0x640000,
                                           .userDataOffset = 0x740000,
                                           .reservedOffset = 0x750000,
                                           .ioMachineryClockHz = 125000000,
                                           .debounceClocksPerUs = 125,
                                           .stopUpdatesNewestFirst = 0,
                                           .clearExposureActiveShift = true,
                                           .beatPixels = 16,
                                           .laneCount = 4,
                                           .symbolsPerBeat = 16,
                                           .clearSequencerSupport = true,
                                           .binningElementLength = 32,
                                           .frameSizeCap = 0xFFFFFF0,
                                           .frameRateRewritesLineTiming = true,
                                           .lvdsClockChange = false,
                                           .pivRearm = true,
                                           .secondSensorTables = false};

inline constexpr BuildVariant kVariantB = {.letter = 'B',
                                           .familyCode = 1,
                                           .name = "Bodric",
                                           .fpgaDevice = "artix50",
                                           .fpgaVersionWord = 0x03010008,
                                           .fpgaVersionBytes = {3, 1, 0, 8},
                                           .bitstreamBytes = 1594892,
                                           .programClockGenerator = false,
                                           .productName = "KTR DQ-RL B-model",
                                           .userFileOffset = 0x400000,
                                           .userSetsOffset = 0x440000,
                                           .userDataOffset = 0x540000,
                                           .reservedOffset = 0x550000,
                                           .ioMachineryClockHz = 150000000,
                                           .debounceClocksPerUs = 150,
                                           .stopUpdatesNewestFirst = 1,
                                           .clearExposureActiveShift = false,
                                           .beatPixels = 8,
                                           .laneCount = 16,
                                           .symbolsPerBeat = 8,
                                           .clearSequencerSupport = false,
                                           .binningElementLength = 24,
                                           .frameSizeCap = 0x7FFFFF8,
                                           .frameRateRewritesLineTiming = false,
                                           .lvdsClockChange = true,
                                           .pivRearm = false,
                                           .secondSensorTables = true};

// This library's variant.
extern const BuildVariant kVariant;
