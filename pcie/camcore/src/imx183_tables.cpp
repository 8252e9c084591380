// The IMX183 driver's register tables of types 70 and 71.
#include "camcore/imx183_tables.h"

// Holds the start-up register values of the IMX183, with one common table and two bit-depth tables
// for each sensor type. Each entry pairs a register field, described by address, first bit and
// width, with its value, and a {0, 0} pair ends each table. The common and bit-depth tables share
// no address, so neither undoes the other.
const IMXRegisterInitValue g_imx183Type70Common[] = {{IMXRegDesc(0x0020, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0021, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0022, 0, 4), 0x2},
                                                     {IMXRegDesc(0x0022, 4, 4), 0x0},
                                                     {IMXRegDesc(0x0030, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0031, 0, 8), 0x0E},
                                                     {IMXRegDesc(0x0032, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0041, 0, 8), 0x31},
                                                     {IMXRegDesc(0x0042, 0, 8), 0x07},
                                                     {IMXRegDesc(0x0043, 0, 8), 0x01},
                                                     {IMXRegDesc(0x00E9, 0, 8), 0x00},
                                                     {IMXRegDesc(0x00EA, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0312, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0320, 0, 8), 0x00},
                                                     {1, 0},
                                                     {0, 0}};
// Covers the same five addresses, 0x0080 to 0x0084, as the 12-bit table. A register added to one
// of the two should be added to the other, or a depth change would leave the old value standing.
const IMXRegisterInitValue g_imx183Type70Bits10[] = {
    {IMXRegDesc(0x0080, 0, 8), 0x00}, {IMXRegDesc(0x0081, 0, 8), 0x10}, {IMXRegDesc(0x0082, 0, 8), 0x01},
    {IMXRegDesc(0x0083, 0, 8), 0x20}, {IMXRegDesc(0x0084, 0, 8), 0x0A}, {0, 0}};
const IMXRegisterInitValue g_imx183Type70Bits12[] = {
    {IMXRegDesc(0x0080, 0, 8), 0x01}, {IMXRegDesc(0x0081, 0, 8), 0x11}, {IMXRegDesc(0x0082, 0, 8), 0x00},
    {IMXRegDesc(0x0083, 0, 8), 0x40}, {IMXRegDesc(0x0084, 0, 8), 0x0C}, {0, 0}};

// Shorter than the type 70 table: 0x0032, 0x0043, 0x00EA, 0x0312 and 0x0320 have no entry here and
// are left as they are. Register 0x0022 is written as one byte, where type 70 writes its two
// halves separately.
const IMXRegisterInitValue g_imx183Type71Common[] = {{IMXRegDesc(0x0020, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0021, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0022, 0, 8), 0x04},
                                                     {IMXRegDesc(0x0030, 0, 8), 0x00},
                                                     {IMXRegDesc(0x0031, 0, 8), 0x0A},
                                                     {IMXRegDesc(0x0041, 0, 8), 0x31},
                                                     {IMXRegDesc(0x0042, 0, 8), 0x06},
                                                     {IMXRegDesc(0x00E9, 0, 8), 0x00},
                                                     {1, 0},
                                                     {0, 0}};
// Differs from the 10-bit table of type 70 in 0x0081, 0x0083 and 0x0084 only.
const IMXRegisterInitValue g_imx183Type71Bits10[] = {
    {IMXRegDesc(0x0080, 0, 8), 0x00}, {IMXRegDesc(0x0081, 0, 8), 0x12}, {IMXRegDesc(0x0082, 0, 8), 0x01},
    {IMXRegDesc(0x0083, 0, 8), 0x22}, {IMXRegDesc(0x0084, 0, 8), 0x08}, {0, 0}};
// Against the 10-bit table all five values change, so the whole group has to be written at a depth
// change.
const IMXRegisterInitValue g_imx183Type71Bits12[] = {
    {IMXRegDesc(0x0080, 0, 8), 0x01}, {IMXRegDesc(0x0081, 0, 8), 0x13}, {IMXRegDesc(0x0082, 0, 8), 0x00},
    {IMXRegDesc(0x0083, 0, 8), 0x44}, {IMXRegDesc(0x0084, 0, 8), 0x0E}, {0, 0}};
