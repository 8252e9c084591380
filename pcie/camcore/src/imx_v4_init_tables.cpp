// The B camera's IMX530 register initialisation tables: the common table keeps the sensor in
// standby while it is set up; the bit-depth tables set the ADC and output depths. What the driver
// writes itself (lanes, clock values, caches) is not repeated.
#include "camcore/imx_v4_tables_init.h"

const IMXRegisterInitValue initCommonValuesIMX530[] = {{IMXRegDesc(0x0200, 0, 1), 1},
                                                       {IMXRegDesc(0x0201, 0, 1), 0},
                                                       {IMXRegDesc(0x0201, 4, 2), 1},
                                                       {1, 0},
                                                       {0, 0}};

const IMXRegisterInitValue init10BitValuesIMX530[] = {
    {IMXRegDesc(0x0208, 0, 2), 0}, {IMXRegDesc(0x0208, 4, 2), 0}, {0, 0}};

const IMXRegisterInitValue init12BitValuesIMX530[] = {
    {IMXRegDesc(0x0208, 0, 2), 1}, {IMXRegDesc(0x0208, 4, 2), 1}, {0, 0}};
