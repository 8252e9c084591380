// The FPGA function device registry (per-type lists of static descriptors found by name), the
// system-switch function, the FPGA description record and the host utilities the core shares:
// byte order, range overlap, bit position and the generic sorts. Firmware-style: 0/-1 results.
#pragma once

#include <cstddef>
#include <cstdint>

// Base of a function that this FPGA build lacks.
inline constexpr uint32_t FPGA_DEVICE_ABSENT = 0xFFFFFFFFu;

// Common head of every function descriptor; a list head is a node of the same two links.
struct FpgaDevice {
  FpgaDevice* next;
  FpgaDevice* previous;
  const char* name;
  uint32_t base;
};

// A list head pointing at itself is empty; a zeroed head counts as empty too.
int alt_dev_llist_insert(FpgaDevice* device, FpgaDevice* list);
FpgaDevice* alt_find_dev(const char* name, FpgaDevice* list);
// Takes the device out of its list (for a descriptor that is registered again).
void alt_dev_llist_remove(FpgaDevice* device);

// ---- system switches ----
struct SysSwitchDevice {
  FpgaDevice head;
  uint32_t lastWritten;
};
int SYSSW_Init(SysSwitchDevice* device);
SysSwitchDevice* SYSSW_Open(const char* name);
uint32_t SYSSW_Read(SysSwitchDevice* device, uint32_t offset);
int SYSSW_WriteMasked(SysSwitchDevice* device, uint32_t offset, uint32_t value, uint32_t mask);

// ---- the FPGA description record ----
// One size for both builds: the second build's version bytes (35-38) lie beyond the first 24.
inline constexpr size_t FPGA_DESCRIPTION_RECORD_BYTES = 48;
struct FpgaDescriptionRecord {
  uint8_t bytes[FPGA_DESCRIPTION_RECORD_BYTES];
};
// Fills the fixed bytes of the first 24; bytes 6, 8, 11, 20, 21 and 24 onward are left alone.
int fpga_description_insert_info(FpgaDescriptionRecord* record);

// ---- byte order (this host is little-endian) ----
uint16_t beToHost_s(uint16_t value);
uint16_t hostToBe_s(uint16_t value);
uint32_t beToHost_l(uint32_t value);
uint32_t hostToBe_l(uint32_t value);
uint64_t beToHost_ll(uint64_t value);
uint64_t hostToBe_ll(uint64_t value);
double beToHost_d(const uint8_t* bytes);
void hostToBe_d(double value, uint8_t* bytes);
uint16_t leToHost_s(uint16_t value);
uint16_t hostToLe_s(uint16_t value);
uint64_t leToHost_ll(uint64_t value);
uint64_t hostToLe_ll(uint64_t value);
double leToHost_d(const uint8_t* bytes);
void hostToLe_d(double value, uint8_t* bytes);

// ---- ranges and bits ----
bool doesOverlap(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2);
// The first range is [start1, end1).
bool doesOverlap2(uint32_t start1, uint32_t end1, uint32_t start2, uint32_t length2);
// When overlapping, stores the overlap's first and last (inclusive) address through the non-null pointers.
bool doesOverlapEx(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2, uint32_t* overlapStart,
                   uint32_t* overlapEnd);
// Bit number of the single set bit; -1 for 0. With more bits set, the lowest.
int getBitPos(uint32_t value);

// ---- sorts: compare(x, y) is non-zero when x may stand before y ----
using SortCompare = int (*)(const void* x, const void* y);
void sortBubbled(void* array, SortCompare compare, size_t count, size_t size);
void sortQuick(void* array, SortCompare compare, size_t count, size_t size);
void sortHeaped(void* array, SortCompare compare, size_t count, size_t size);
void swapElementBySize(void* a, void* b, size_t size);
