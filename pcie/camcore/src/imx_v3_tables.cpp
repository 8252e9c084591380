// The register initialisation tables of the third-generation sensors: the IMX420's common settings,
// then the fields the output bit depth changes; the IMX428, IMX432 and IMX430 put out 12 bits only,
// so their common table holds the 12-bit fields and links to no other. What the driver writes itself
// (lanes, clock pairs, caches) is not repeated.
#include "camcore/imx_v3_tables.h"

const IMXRegisterInitValue initCommonValuesIMX420[] = {
    {IMXRegDesc(0x0200, 0, 1), 1},  // stays in standby until the clock change releases it
    {IMXRegDesc(0x0201, 0, 1), 0},
    {IMXRegDesc(0x0201, 4, 2), 1},
    {IMXRegDesc(0x020A, 0, 8), 0x00},
    {IMXRegDesc(0x0214, 0, 4), 0x2},
    {IMXRegDesc(0x0214, 4, 4), 0x1},
    {IMXRegDesc(0x0401, 0, 8), 0x04},
    {IMXRegDesc(0x0440, 0, 8), 0x1E},
    {IMXRegDesc(0x0441, 0, 8), 0x00},
    {IMXRegDesc(0x0A00, 0, 8), 0x01},
    {1, 0},
    {0, 0}};

const IMXRegisterInitValue init10BitValuesIMX420[] = {
    {IMXRegDesc(0x0208, 0, 2), 0}, {IMXRegDesc(0x0208, 4, 2), 0}, {IMXRegDesc(0x0B00, 0, 8), 0x3C}, {0, 0}};

const IMXRegisterInitValue init12BitValuesIMX420[] = {
    {IMXRegDesc(0x0208, 0, 2), 1}, {IMXRegDesc(0x0208, 4, 2), 1}, {IMXRegDesc(0x0B00, 0, 8), 0x0F}, {0, 0}};

#define ZO_IMX_V3_FIXED12_COMMON                                                                     \
  {IMXRegDesc(0x0200, 0, 1), 1}, {IMXRegDesc(0x0201, 0, 1), 0}, {IMXRegDesc(0x0201, 4, 2), 1},          \
      {IMXRegDesc(0x0208, 0, 2), 1}, {IMXRegDesc(0x0208, 4, 2), 1}, {IMXRegDesc(0x020A, 0, 8), 0x00},   \
      {IMXRegDesc(0x0214, 0, 4), 0x2}, {IMXRegDesc(0x0214, 4, 4), 0x1}, {IMXRegDesc(0x0401, 0, 8), 0x04}, \
      {IMXRegDesc(0x0440, 0, 8), 0x1E}, {IMXRegDesc(0x0441, 0, 8), 0x00}, {IMXRegDesc(0x0A00, 0, 8), 0x01}, \
      {IMXRegDesc(0x0B00, 0, 8), 0x0F}, {0, 0}

const IMXRegisterInitValue initCommonValuesIMX428[] = {ZO_IMX_V3_FIXED12_COMMON};
const IMXRegisterInitValue initCommonValuesIMX432[] = {ZO_IMX_V3_FIXED12_COMMON};
const IMXRegisterInitValue initCommonValuesIMX430[] = {ZO_IMX_V3_FIXED12_COMMON};
