// Start-up registration of the FPGA function instances of this build.
#include "camcore/alt_sys_init.h"

#include "camcore/fpgauio.h"
#include "camcore/ieee1588_timer.h"
#include "camcore/io_prog_gen_driver.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/spi_flash_master.h"
#include "camcore/spi_simple.h"
#include "camcore/video_stream.h"
#include "camcore/vs_statistic.h"

void alt_sys_init() {
  spi_byte_wise_init(&g_spiByteWise0);
  Iopg_Init(&g_ioMachinery0);
  sctrl_multi_init(&g_sensorCtrl20);
  vs_video_packer_init(&g_vsVideoPacker0);
  vs_statistic_init(&g_vsStatistic0);
  video_stream_debayer_init(&g_videoStreamDebayer0);
  video_stream_whitebalance_init(&g_videoStreamWhiteBalance0);
  spi_simple_init(&g_spiSimple0);
  IeeeTim_Init(&g_ieee1588Timer0);
  IoWrite32(0, 0, 0);
  stream_adjustable_brake_init(&g_streamAdjustableBrake0);
}

void alt_sys_early_init() { spi_byte_wise_init(&g_spiByteWise0); }
