/* Control surface of pcikmd: device interface class, I/O control codes and the DMA buffer request
 * record shared by the driver and its user-mode clients (camera core, PCIe producer).
 * Self-contained, C and C++.
 *
 * Device handle reads and writes: the file offset is the FPGA register byte address; reads return
 * at most PCIKMD_MAX_READ_BYTES, writes take at most PCIKMD_MAX_WRITE_BYTES, both in multiples of 4.
 * Control codes pass their data as the output buffer of the call (direct methods); the event
 * registrations take their 8-byte event handle as input (buffered). On Linux an event handle is the
 * address of the caller's event object (platform::Event), the driver runs in the same process. */
#ifndef PCIKMD_PCIKMD_IOCTL_H
#define PCIKMD_PCIKMD_IOCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {9C074898-878A-4568-AD6F-7C8A1BCD002A} */
typedef struct PCIKMD_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} PCIKMD_GUID;

#define PCIKMD_INTERFACE_GUID_TEXT "{9C074898-878A-4568-AD6F-7C8A1BCD002A}"
static const PCIKMD_GUID GUID_DEVINTERFACE_PCIKMD = {
    0x9C074898u, 0x878Au, 0x4568u, {0xADu, 0x6Fu, 0x7Cu, 0x8Au, 0x1Bu, 0xCDu, 0x00u, 0x2Au}};

#define PCIKMD_DEVICE_TYPE 0xA8CAu
#define PCIKMD_METHOD_BUFFERED 0u
#define PCIKMD_METHOD_IN_DIRECT 1u
#define PCIKMD_METHOD_OUT_DIRECT 2u
#define PCIKMD_FILE_ANY_ACCESS 0u
#define PCIKMD_CTL_CODE(function, method) \
  ((uint32_t)((PCIKMD_DEVICE_TYPE << 16) | (PCIKMD_FILE_ANY_ACCESS << 14) | ((function) << 2) | (method)))
#define PCIKMD_CTL_FUNCTION(code) (((code) >> 2) & 0xFFFu)
#define PCIKMD_CTL_METHOD(code) ((code) & 3u)

#define IOCTL_QUEUE_DMA_BUFFER PCIKMD_CTL_CODE(0x800u, PCIKMD_METHOD_IN_DIRECT)           /* 0xA8CA2001 */
#define IOCTL_WAIT_DMA_BUFFER PCIKMD_CTL_CODE(0x801u, PCIKMD_METHOD_OUT_DIRECT)           /* 0xA8CA2006 */
#define IOCTL_REVOKE_DMA_BUFFER PCIKMD_CTL_CODE(0x804u, PCIKMD_METHOD_IN_DIRECT)          /* 0xA8CA2011 */
#define IOCTL_RESERVED_805 PCIKMD_CTL_CODE(0x805u, PCIKMD_METHOD_IN_DIRECT)               /* 0xA8CA2015 */
#define IOCTL_RESERVED_806 PCIKMD_CTL_CODE(0x806u, PCIKMD_METHOD_OUT_DIRECT)              /* 0xA8CA201A */
#define IOCTL_RESERVED_807 PCIKMD_CTL_CODE(0x807u, PCIKMD_METHOD_IN_DIRECT)               /* 0xA8CA201D */
#define IOCTL_READ_MAX_PAYLOAD_SIZE PCIKMD_CTL_CODE(0x808u, PCIKMD_METHOD_OUT_DIRECT)     /* 0xA8CA2022 */
#define IOCTL_READ_MAX_READ_REQUEST_SIZE PCIKMD_CTL_CODE(0x809u, PCIKMD_METHOD_OUT_DIRECT) /* 0xA8CA2026 */
#define IOCTL_ABORT_DMA PCIKMD_CTL_CODE(0x80Au, PCIKMD_METHOD_IN_DIRECT)                  /* 0xA8CA2029 */
#define IOCTL_READ_FAMILY PCIKMD_CTL_CODE(0x80Bu, PCIKMD_METHOD_OUT_DIRECT)               /* 0xA8CA202E */
#define IOCTL_READ_VERSION PCIKMD_CTL_CODE(0x80Cu, PCIKMD_METHOD_OUT_DIRECT)              /* 0xA8CA2032 */
#define IOCTL_SET_IO_EVENT PCIKMD_CTL_CODE(0x80Du, PCIKMD_METHOD_BUFFERED)                /* 0xA8CA2034 */
#define IOCTL_SET_STATISTIC_EVENT PCIKMD_CTL_CODE(0x80Eu, PCIKMD_METHOD_BUFFERED)         /* 0xA8CA2038 */
#define IOCTL_RESERVED_80F PCIKMD_CTL_CODE(0x80Fu, PCIKMD_METHOD_OUT_DIRECT)              /* 0xA8CA203E */
/* SET_SC_EVENT and READ_BANDWIDTH share function 0x810 and differ in method: match codes whole. */
#define IOCTL_SET_SC_EVENT PCIKMD_CTL_CODE(0x810u, PCIKMD_METHOD_BUFFERED)                /* 0xA8CA2040 */
#define IOCTL_READ_BANDWIDTH PCIKMD_CTL_CODE(0x810u, PCIKMD_METHOD_OUT_DIRECT)            /* 0xA8CA2042 */
#define IOCTL_READ_LINK_WIDTH PCIKMD_CTL_CODE(0x811u, PCIKMD_METHOD_OUT_DIRECT)           /* 0xA8CA2046 */
#define IOCTL_READ_BUS_SPEED PCIKMD_CTL_CODE(0x812u, PCIKMD_METHOD_OUT_DIRECT)            /* 0xA8CA204A */
#define IOCTL_READ_USER_INFO PCIKMD_CTL_CODE(0x813u, PCIKMD_METHOD_OUT_DIRECT)            /* 0xA8CA204E */
#define IOCTL_WRITE_USER_INFO PCIKMD_CTL_CODE(0x814u, PCIKMD_METHOD_IN_DIRECT)            /* 0xA8CA2051 */
#define IOCTL_READ_PCI_DEVID PCIKMD_CTL_CODE(0x815u, PCIKMD_METHOD_OUT_DIRECT)            /* 0xA8CA2056 */
#define IOCTL_READ_SERIAL_NUMBER PCIKMD_CTL_CODE(0x816u, PCIKMD_METHOD_OUT_DIRECT)        /* 0xA8CA205A */
/* What the device is: a u32 of the PCIKMD_DEVICE_KIND values. */
#define IOCTL_READ_DEVICE_KIND PCIKMD_CTL_CODE(0x817u, PCIKMD_METHOD_OUT_DIRECT)          /* 0xA8CA205E */
#define PCIKMD_DEVICE_KIND_PCI_BUS 0u   /* a camera on the PCI bus */
#define PCIKMD_DEVICE_KIND_SIMULATED 1u /* a simulated camera: no hardware behind it */

/* Register window transfers of one read or write request. */
#define PCIKMD_MAX_READ_BYTES 4096u
#define PCIKMD_MAX_WRITE_BYTES 256u
/* A non-zero write here starts the sequencer and rings the doorbells held while it was stopped. */
#define PCIKMD_SEQUENCER_START_REGISTER 0x800u

/* Preset values the producer writes into a wait request. */
#define PCIKMD_WAIT_LENGTH_MARKER 0x0BADCAFEull
#define PCIKMD_WAIT_SEQUENCE_PRESET 0xDEADBEEFu

/* Minimum data-buffer sizes of the requests that take data. */
#define PCIKMD_REVOKE_REQUEST_BYTES 8u
#define PCIKMD_ABORT_REQUEST_BYTES 4u
#define PCIKMD_USER_INFO_BYTES 8u
#define PCIKMD_EVENT_HANDLE_BYTES 8u

/* Queue flag in reserved[0]: the driver keeps the buffer's locked pages and page list after it
 * completes, so that a queue of the same address and length arms it without building them again.
 * A revoke of the address, a queue of it with another length or without the flag, and the close
 * of the handle drop what is kept. Zero (the flag unset) is a plain queue. */
#define PCIKMD_QUEUE_KEEP_PAGE_LIST 0x1u

/* The DMA buffer request of IOCTL_QUEUE_DMA_BUFFER and IOCTL_WAIT_DMA_BUFFER (44 bytes, little-endian). */
#pragma pack(push, 4)
typedef struct KernelBufferRequest {
  uint64_t userAddress;   /* +0  the buffer's user address: its identity in the driver */
  uint64_t length;        /* +8  queue: bytes the device writes; wait: unused (PCIKMD_WAIT_LENGTH_MARKER) */
  int32_t extra;          /* +16 queue: the host's per-buffer value, unused here; wait: timeout in ms, 0 or less = none */
  uint32_t reserved[4];   /* +20 queue: reserved[0] flags (PCIKMD_QUEUE_KEEP_PAGE_LIST), the rest 0 */
  uint32_t bytesDone;     /* +36 wait out: byte count of the completed buffer (a multiple of 4096) */
  uint32_t sequence;      /* +40 wait out: low 32 bits of the completion sequence number */
} KernelBufferRequest;
#pragma pack(pop)

#ifdef __cplusplus
#define PCIKMD_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#define PCIKMD_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif
PCIKMD_STATIC_ASSERT(sizeof(KernelBufferRequest) == 44, "KernelBufferRequest is 44 bytes");
PCIKMD_STATIC_ASSERT(offsetof(KernelBufferRequest, extra) == 16 && offsetof(KernelBufferRequest, bytesDone) == 36 &&
                         offsetof(KernelBufferRequest, sequence) == 40,
                     "KernelBufferRequest layout");
PCIKMD_STATIC_ASSERT(IOCTL_QUEUE_DMA_BUFFER == 0xA8CA2001u, "queue code");
PCIKMD_STATIC_ASSERT(IOCTL_SET_SC_EVENT == 0xA8CA2040u && IOCTL_READ_BANDWIDTH == 0xA8CA2042u, "0x810 codes");
PCIKMD_STATIC_ASSERT(IOCTL_READ_SERIAL_NUMBER == 0xA8CA205Au, "serial number code");
PCIKMD_STATIC_ASSERT(IOCTL_READ_DEVICE_KIND == 0xA8CA205Eu, "device kind code");

#ifdef __cplusplus
}
#endif

#endif /* PCIKMD_PCIKMD_IOCTL_H */
