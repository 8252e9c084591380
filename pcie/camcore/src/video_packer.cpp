// The pixel packer, the colour converter behind it and the image-format facade that picks the
// packer mode for a pixel format.
#include "camcore/video_stream.h"

#include <cstring>

#include "camcore/build_variant.h"
#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"

namespace {

// Programs the pixel packer's mode register and the colour converter's matrix for a pixel format.
// The format is looked up in a table that yields a mode and a variant; the mode gives the packer
// code, both can pick a base matrix and row order, and then the whole converter is rewritten. All
// packer devices share one converter state, which init resets and open updates with the device's
// fraction bits. A device has to be entered in the list by init before it can be opened and set.
constexpr uint32_t kUserMatrixConverterBase = 0x33200;

enum MatrixSelector { kIdentity = 0, kYuv = 1, kYCbCr = 2 };

// Rows: coefficients for R, G, B, then the offset.
constexpr float kYuvMatrix[3][4] = {
    {0.299f, 0.587f, 0.114f, 0.0f}, {-0.147f, -0.289f, 0.436f, 0.5f}, {0.615f, -0.515f, -0.100f, 0.5f}};
// With all inputs at 1 the first row gives 0.859 + 0.0625 = 0.9215; the coefficients of the other
// two rows sum to 0, so grey input yields their offset of 0.5.
constexpr float kYCbCrMatrix[3][4] = {
    {0.257f, 0.504f, 0.098f, 0.0625f}, {-0.148f, -0.291f, 0.439f, 0.5f}, {0.439f, -0.368f, -0.071f, 0.5f}};
constexpr float kIdentityMatrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

struct ColorConverter {
  uint32_t base = kColorConverterBase;
  // Coefficients are written as fixed point: with 12 fraction bits, 1.0 becomes 4096.
  uint8_t fractionBits = 12;
  int selector = kIdentity;
  int rowOrder[3] = {0, 1, 2};
  bool userMatrixOn = false;
  float user[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};
ColorConverter g_converter;

void WriteRegister(uint32_t base, uint32_t offset, uint32_t value) {
  if (base != kFpgaFunctionAbsent) IoWrite32(base, offset, value);
}

void BaseMatrix(float out[3][4]) {
  const float(*m)[4] = g_converter.selector == kYuv ? kYuvMatrix
                       : g_converter.selector == kYCbCr ? kYCbCrMatrix
                                                        : kIdentityMatrix;
  // All twelve values are copied first, because the product below replaces only the 3x3 part and
  // the offset column must survive.
  std::memcpy(out, m, sizeof(kIdentityMatrix));
  if (!g_converter.userMatrixOn) return;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0;
      // Base matrix times user matrix, so the user matrix acts on the input channels first.
      for (int k = 0; k < 3; ++k) sum += m[i][k] * g_converter.user[k][j];
      out[i][j] = sum;
    }
}

// Matrix row i goes to output row rowOrder[i]; within an output row the four slots hold the
// coefficients of input channels 2, 1, 0 (B, G, R) and the offset.
constexpr int kSlotOfColumn[4] = {2, 1, 0, 3};

void RewriteConverter() {
  if (g_converter.base == kUserMatrixConverterBase) g_converter.userMatrixOn = true;
  float m[3][4];
  BaseMatrix(m);
  const float scale = static_cast<float>(1u << g_converter.fractionBits);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      // The cast truncates towards zero: with 12 fraction bits 0.299 becomes 1224 and -0.147
      // becomes -602, written as two's complement.
      const int32_t value = static_cast<int32_t>(m[i][j] * scale);
      // Rows are 16 bytes apart from 0x04 on: matrix row 0 sent to output row 2, column 0 in slot
      // 2, lands at 0x04 + 32 + 8 = 0x2C.
      WriteRegister(g_converter.base, 0x04 + 16 * g_converter.rowOrder[i] + 4 * kSlotOfColumn[j],
                    static_cast<uint32_t>(value));
    }
  WriteRegister(g_converter.base, 0x00, 1);
}

void SetRowOrder(int a, int b, int c) {
  g_converter.rowOrder[0] = a;
  g_converter.rowOrder[1] = b;
  g_converter.rowOrder[2] = c;
}

// Packer code by mode; the modes 7 and above also choose matrix and row order.
uint32_t PackerCode(int mode) {
  switch (mode) {
    case 1: return 0x31;
    case 2: return 0x21;
    case 3: return 0x11;
    case 4: return 0x01;
    case 6: return 0x02;
    case 7: return 0x0D;
    case 8: return 0x08;
    case 9: return 0x0B;
    case 12: return 0x0A;
    case 13: return 0x09;
    case 16: return 0x0C;
    default: return 0x00;
  }
}

void ChooseConverter(int mode, int variant) {
  switch (mode) {
    case 7:
    case 9:
      g_converter.selector = kIdentity;
      if (variant == 1) SetRowOrder(0, 1, 2);
      else if (variant == 2) SetRowOrder(1, 0, 2);
      else SetRowOrder(2, 1, 0);
      break;
    case 8:
      // For variant 2 the order 1, 0, 2 sends Y to row 1 and U to row 0, which gives U, Y, V.
      g_converter.selector = variant == 2 ? kYuv : kIdentity;
      if (variant == 1) SetRowOrder(2, 1, 0);
      else if (variant == 2) SetRowOrder(1, 0, 2);
      else SetRowOrder(0, 1, 2);
      break;
    case 12:
    case 13:
    case 16:
      g_converter.selector = kYuv;
      SetRowOrder(0, 1, 2);
      break;
    // Modes below 7 keep the matrix and row order of the last mode that set them.
    default: break;
  }
}

struct FormatMode {
  uint32_t format;
  int mode;
  int variant;
};

// Mode 5 is not accepted by vs_video_packer_check_mode, so the formats listed with it are reported
// as unavailable.
constexpr FormatMode kFormats[] = {
    {kPfncMono8, 0, 0}, {kPfncBayerGR8, 0, 0}, {kPfncBayerRG8, 0, 0}, {kPfncBayerGB8, 0, 0}, {kPfncBayerBG8, 0, 0},
    {kPfncMono10, 1, 0}, {kPfncBayerGR10, 1, 0}, {kPfncBayerRG10, 1, 0}, {kPfncBayerGB10, 1, 0},
    {kPfncBayerBG10, 1, 0}, {kPfncMono12, 2, 0}, {kPfncBayerGR12, 2, 0}, {kPfncBayerRG12, 2, 0},
    {kPfncBayerGB12, 2, 0}, {kPfncBayerBG12, 2, 0}, {kPfncMono14, 3, 0}, {kPfncMono16, 4, 0},
    {kPfncBayerGR16, 4, 0}, {kPfncBayerRG16, 4, 0}, {kPfncBayerGB16, 4, 0}, {kPfncBayerBG16, 4, 0},
    {kPfncMono12Packed, 5, 0}, {kPfncBayerGR12Packed, 5, 0}, {kPfncBayerRG12Packed, 5, 0},
    {kPfncBayerGB12Packed, 5, 0}, {kPfncBayerBG12Packed, 5, 0}, {kPfncMono12p, 6, 0}, {kPfncBayerBG12p, 6, 0},
    {kPfncBayerGB12p, 6, 0}, {kPfncBayerGR12p, 6, 0}, {kPfncBayerRG12p, 6, 0}, {kPfncBGRa8, 7, 0},
    {kPfncRGB8, 8, 0}, {kPfncBGR8, 8, 1}, {kPfncYUV8_UYV, 8, 2}, {kPfncRGB10V1Packed, 9, 1},
    {kPfncYUV422_8_UYVY, 12, 1}, {kPfncYUV422_8, 13, 1},
};

const FormatMode* FindFormat(uint32_t pixelFormat) {
  for (const FormatMode& f : kFormats)
    if (f.format == pixelFormat) return &f;
  return nullptr;
}

VsVideoPacker* Packer() { return vs_video_packer_open("/dev/vs_video_packer_0"); }

}  // namespace

VsVideoPacker g_vsVideoPacker0 = {{nullptr, nullptr, "/dev/vs_video_packer_0", kVideoPackerBase},
                                  kVariant.beatPixels, 12, 0, 125000000, 0};

int vs_video_packer_init(VsVideoPacker* device) {
  if (!device) return -1;
  device->code = 0;
  // Drops the user matrix and row order for every device, since the state is shared.
  g_converter = ColorConverter();
  return alt_dev_llist_insert(&device->head, &g_list);
}

VsVideoPacker* vs_video_packer_open(const char* name) {
  auto* device = reinterpret_cast<VsVideoPacker*>(alt_find_dev(name, &g_list));
  // Opening has a side effect: the next rewrite scales with this device's fraction bits.
  if (device) g_converter.fractionBits = device->converterFractionBits;
  return device;
}

int vs_video_packer_check_mode(VsVideoPacker* device, int mode) {
  switch (mode) {
    case 0: case 4: case 6: case 8: case 12: case 13: return 0;
    case 1: case 2: case 3: case 7: case 9: case 16: return device && device->colourCapable ? 0 : -1;
    default: return -1;
  }
}

// Does not check the mode; a caller that needs a supported one asks vs_video_packer_check_mode
// first. The converter state is chosen before the rewrite, which sends whatever that state holds.
int vs_video_packer_set_mode(VsVideoPacker* device, int mode, int variant) {
  if (!device) return -1;
  device->code = PackerCode(mode);
  WriteRegister(device->head.base, 0x00, device->code);
  ChooseConverter(mode, variant);
  RewriteConverter();
  return 0;
}

uint32_t vs_video_packer_efficiency(VsVideoPacker* device) { return device ? device->efficiency : 0; }

int video_stream_color_converter_enable(uint32_t base, int on) {
  if (base == kUserMatrixConverterBase) g_converter.userMatrixOn = on != 0;
  RewriteConverter();
  return 0;
}

// Stores the rows as fractions, so 1500 with divisor 1000 becomes 1.5. They affect the registers
// only while userMatrixOn is set; a null matrix or zero divisor changes nothing.
int video_stream_color_converter_update_matrix(uint32_t, int, const ColorConverterMatrix* matrix, int) {
  if (!matrix || matrix->divisor == 0) return -1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      g_converter.user[i][j] = static_cast<float>(matrix->rows[i][j]) / static_cast<float>(matrix->divisor);
  RewriteConverter();
  return 0;
}

// Returns -1 without a packer, 0 for an unlisted format or a refused mode, and 1 otherwise.
int IsVideoStreamFormatAvailable(uint32_t pixelFormat) {
  VsVideoPacker* packer = Packer();
  if (!packer) return -1;
  const FormatMode* f = FindFormat(pixelFormat);
  if (!f) {
    dbgError("%s, Unknown Pixel Type 0x%08x\n", "IsVideoStreamFormatAvailable", pixelFormat);
    return 0;
  }
  return vs_video_packer_check_mode(packer, f->mode) == 0 ? 1 : 0;
}

int setVideoStreamFormat(int, uint32_t pixelFormat) {
  if (g_dbgMask & 0x1) dbgOutput("%s, No stream color converter present\n", "setVideoStreamFormat");
  VsVideoPacker* packer = Packer();
  if (!packer) return -1;
  const FormatMode* f = FindFormat(pixelFormat);
  if (!f) dbgError("%s, Unknown Pixel Type 0x%08x switch to MONO8\n", "setVideoStreamFormatVideoPacker", pixelFormat);
  // An unlisted format falls back to mode 0, variant 0.
  vs_video_packer_set_mode(packer, f ? f->mode : 0, f ? f->variant : 0);
  return 0;
}
