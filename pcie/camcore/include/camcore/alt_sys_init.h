// Start-up registration of the FPGA function instances, in the order the FPGA build expects:
// the flash's SPI master, the I/O program generator, the sensor controller, the video packer,
// the statistics, the debayer, the white balance, the sensor's SPI master, the IEEE 1588 timer;
// then register 0 of the window is written 0 and the stream brake registered. Each instance
// stands in its driver's file; registering one again moves it to the front of its list.
#pragma once

void alt_sys_init();
// The flash's SPI master only, before the file access starts.
void alt_sys_early_init();
