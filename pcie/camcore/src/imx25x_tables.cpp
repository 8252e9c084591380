// The register tables of the IMX250 and IMX253 families. The common tables keep the sensor in
// standby while it is set up and clear the readout mode; the bit-depth tables set the ADC and
// output depths (0x020C, 0x0216) and, for the IMX253, the ADC timing field 0x0382.
#include "camcore/imx25x_tables.h"

namespace {
// Holds the constant start-up register lists for five sensors, as pairs of register field and
// value. Each sensor has one common list and separate lists per bit depth, and PlayTables fetches
// such lists by sensor type and hands them to the initialisation loop. Every list ends with kEnd,
// and the common ones have kLink just before it, so new entries belong ahead of these markers.
constexpr IMXRegisterInitValue kLink = {1, 0}, kEnd = {0, 0};
}  // namespace

// The last three values match what the runtime code writes for its neutral settings: direction 0,
// black level without auto mode, and test pattern off.
#define ZO_IMX25X_COMMON                                                                       \
  {IMXRegDesc(0x0200, 0, 1), 1}, {IMXRegDesc(0x020D, 0, 8), 0}, {IMXRegDesc(0x020E, 0, 8), 0}, \
      {IMXRegDesc(0x0222, 0, 8), 0xF0}, {                                                      \
    IMXRegDesc(0x0438, 0, 8), 6                                                                \
  }

const IMXRegisterInitValue initCommonValuesIMX250[] = {ZO_IMX25X_COMMON, kLink, kEnd};
// The depth codes do not follow the size of the depth: 10 bits is 0, 12 bits is 1 and 8 bits is 2.
// Both registers take the same code in each list.
const IMXRegisterInitValue init10BitValuesIMX250[] = {
    {IMXRegDesc(0x020C, 0, 8), 0}, {IMXRegDesc(0x0216, 0, 8), 0}, kEnd};
const IMXRegisterInitValue init12BitValuesIMX250[] = {
    {IMXRegDesc(0x020C, 0, 8), 1}, {IMXRegDesc(0x0216, 0, 8), 1}, kEnd};

const IMXRegisterInitValue initCommonValuesIMX253[] = {ZO_IMX25X_COMMON, kLink, kEnd};
// The only 8-bit list here. 0x0382 is 1 for this depth and 4 for the other two, so each list must
// set it, or a depth change would keep the previous value.
const IMXRegisterInitValue init08BitValuesIMX253[] = {
    {IMXRegDesc(0x020C, 0, 8), 2}, {IMXRegDesc(0x0216, 0, 8), 2}, {IMXRegDesc(0x0382, 0, 8), 1}, kEnd};
const IMXRegisterInitValue init10BitValuesIMX253[] = {
    {IMXRegDesc(0x020C, 0, 8), 0}, {IMXRegDesc(0x0216, 0, 8), 0}, {IMXRegDesc(0x0382, 0, 8), 4}, kEnd};
const IMXRegisterInitValue init12BitValuesIMX253[] = {
    {IMXRegDesc(0x020C, 0, 8), 1}, {IMXRegDesc(0x0216, 0, 8), 1}, {IMXRegDesc(0x0382, 0, 8), 4}, kEnd};

// The remaining three sensors use the same values as the IMX250 and do not touch 0x0382.
const IMXRegisterInitValue initCommonValuesIMX287[] = {ZO_IMX25X_COMMON, kLink, kEnd};
const IMXRegisterInitValue init10BitValuesIMX287[] = {
    {IMXRegDesc(0x020C, 0, 8), 0}, {IMXRegDesc(0x0216, 0, 8), 0}, kEnd};
const IMXRegisterInitValue init12BitValuesIMX287[] = {
    {IMXRegDesc(0x020C, 0, 8), 1}, {IMXRegDesc(0x0216, 0, 8), 1}, kEnd};

const IMXRegisterInitValue initCommonValuesIMX273[] = {ZO_IMX25X_COMMON, kLink, kEnd};
const IMXRegisterInitValue init10BitValuesIMX273[] = {
    {IMXRegDesc(0x020C, 0, 8), 0}, {IMXRegDesc(0x0216, 0, 8), 0}, kEnd};
const IMXRegisterInitValue init12BitValuesIMX273[] = {
    {IMXRegDesc(0x020C, 0, 8), 1}, {IMXRegDesc(0x0216, 0, 8), 1}, kEnd};

const IMXRegisterInitValue initCommonValuesIMX392[] = {ZO_IMX25X_COMMON, kLink, kEnd};
const IMXRegisterInitValue init10BitValuesIMX392[] = {
    {IMXRegDesc(0x020C, 0, 8), 0}, {IMXRegDesc(0x0216, 0, 8), 0}, kEnd};
const IMXRegisterInitValue init12BitValuesIMX392[] = {
    {IMXRegDesc(0x020C, 0, 8), 1}, {IMXRegDesc(0x0216, 0, 8), 1}, kEnd};

#undef ZO_IMX25X_COMMON
