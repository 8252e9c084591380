// The FPGA's UART at 0xC0000 for an external device on the camera's serial port: baud divisor,
// transmit through the 16-byte FIFO, and a receive thread that polls the receive FIFO into a
// 1024-byte ring and calls one receive callback.
#pragma once

#include <cstdint>

inline constexpr uint32_t UART_BASE = 0xC0000;
inline constexpr uint32_t UART_REG_RX = 0x00;
inline constexpr uint32_t UART_REG_TX = 0x04;
inline constexpr uint32_t UART_REG_STATUS = 0x08;
inline constexpr uint32_t UART_REG_CONTROL = 0x0C;
inline constexpr uint32_t UART_REG_DIVISOR = 0x10;
inline constexpr uint32_t UART_REG_RX_COUNT = 0x18;
inline constexpr uint32_t UART_REG_TX_COUNT = 0x1C;
inline constexpr uint32_t UART_CLOCK_HZ = 125000000;
inline constexpr uint32_t UART_RING_SIZE = 1024;

struct UartContext {
  uint32_t baseAddress;
  uint32_t control;
  uint32_t baudRate;
  uint32_t readIndex;
  uint32_t writeIndex;
  uint8_t ring[UART_RING_SIZE];
};

// Status bits: 0x1 receive word bit 13, 0x2 bit 10, 0x4 bit 11, 0x8 bit 12.
typedef void (*UartReceiveCallback)(UartContext* context, uint32_t status);

int UartInit(void* unused, UartContext** context, UartReceiveCallback callback);
int UartConfig(UartContext* context, int32_t baudRate, int32_t dataBits, int32_t stopBits);
int UartTransmit(UartContext* context, const uint8_t* bytes, int32_t count, int32_t* sent);
int UartReceive(UartContext* context, uint8_t* buffer, uint32_t maximum, uint32_t* count);
void UartPause();
void UartUnpause();
int UartDeInit(UartContext** context);
