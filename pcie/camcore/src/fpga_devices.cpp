// The FPGA function device registry, system switches, the description record and host utilities.
#include "camcore/fpga_devices.h"

#include <cstring>

#include "camcore/fpgauio.h"
#include "support/byte_order.h"

namespace {

void Prepare(FpgaDevice* list) {
  if (list->next == nullptr || list->previous == nullptr) list->next = list->previous = list;
}

FpgaDevice g_sysswList = {&g_sysswList, &g_sysswList, nullptr, 0};

}  // namespace

int alt_dev_llist_insert(FpgaDevice* device, FpgaDevice* list) {
  if (device == nullptr || device->name == nullptr || list == nullptr) return -1;
  Prepare(list);
  if (device->next != nullptr && device->previous != nullptr) alt_dev_llist_remove(device);
  device->previous = list;
  device->next = list->next;
  list->next->previous = device;
  list->next = device;
  return 0;
}

void alt_dev_llist_remove(FpgaDevice* device) {
  if (device == nullptr || device->next == nullptr || device->previous == nullptr) return;
  device->previous->next = device->next;
  device->next->previous = device->previous;
  device->next = device->previous = nullptr;
}

FpgaDevice* alt_find_dev(const char* name, FpgaDevice* list) {
  if (name == nullptr || list == nullptr) return nullptr;
  Prepare(list);
  for (FpgaDevice* d = list->next; d != list; d = d->next)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

int SYSSW_Init(SysSwitchDevice* device) {
  if (device == nullptr) return -1;
  device->lastWritten = 0;
  return alt_dev_llist_insert(&device->head, &g_sysswList);
}

SysSwitchDevice* SYSSW_Open(const char* name) {
  return reinterpret_cast<SysSwitchDevice*>(alt_find_dev(name, &g_sysswList));
}

uint32_t SYSSW_Read(SysSwitchDevice* device, uint32_t offset) {
  if (device == nullptr || device->head.base == FPGA_DEVICE_ABSENT) return 0xFFFFFFFFu;
  return IoRead32(device->head.base, offset);
}

int SYSSW_WriteMasked(SysSwitchDevice* device, uint32_t offset, uint32_t value, uint32_t mask) {
  if (device == nullptr || device->head.base == FPGA_DEVICE_ABSENT) return -1;
  // Built on what was written last: the register may read back something else.
  const uint32_t next = (value & mask) | (device->lastWritten & ~mask);
  IoWrite32(device->head.base, offset, next);
  device->lastWritten = next;
  return 0;
}

int fpga_description_insert_info(FpgaDescriptionRecord* record) {
  if (record == nullptr) return -1;
  uint8_t* b = record->bytes;
  b[0] = 0xFF;
  b[1] = b[2] = b[3] = 0x04;
  b[4] = 0x00;
  b[5] = 0x04;
  b[7] = 4;
  b[9] = 0x04;
  b[10] = 0x02;
  memset(b + 12, 0, 8);
  b[22] = b[23] = 0;
  return 0;
}

uint16_t beToHost_s(uint16_t value) { return __builtin_bswap16(value); }
uint16_t hostToBe_s(uint16_t value) { return __builtin_bswap16(value); }
uint32_t beToHost_l(uint32_t value) { return __builtin_bswap32(value); }
uint32_t hostToBe_l(uint32_t value) { return __builtin_bswap32(value); }
uint64_t beToHost_ll(uint64_t value) { return __builtin_bswap64(value); }
uint64_t hostToBe_ll(uint64_t value) { return __builtin_bswap64(value); }

double beToHost_d(const uint8_t* bytes) {
  const uint64_t raw = zo::LoadBe64(bytes);
  double value;
  memcpy(&value, &raw, 8);
  return value;
}

void hostToBe_d(double value, uint8_t* bytes) {
  uint64_t raw;
  memcpy(&raw, &value, 8);
  zo::StoreBe64(bytes, raw);
}

uint16_t leToHost_s(uint16_t value) { return value; }
uint16_t hostToLe_s(uint16_t value) { return value; }
uint64_t leToHost_ll(uint64_t value) { return value; }
uint64_t hostToLe_ll(uint64_t value) { return value; }

double leToHost_d(const uint8_t* bytes) {
  double value;
  memcpy(&value, bytes, 8);
  return value;
}

void hostToLe_d(double value, uint8_t* bytes) { memcpy(bytes, &value, 8); }

bool doesOverlapEx(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2, uint32_t* overlapStart,
                   uint32_t* overlapEnd) {
  if (length1 == 0 || length2 == 0) return false;
  const uint32_t end1 = start1 + length1 - 1, end2 = start2 + length2 - 1;
  const uint32_t first = start1 > start2 ? start1 : start2;
  const uint32_t last = end1 < end2 ? end1 : end2;
  if (last < first) return false;
  if (overlapStart) *overlapStart = first;
  if (overlapEnd) *overlapEnd = last;
  return true;
}

bool doesOverlap(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2) {
  return doesOverlapEx(start1, length1, start2, length2, nullptr, nullptr);
}

bool doesOverlap2(uint32_t start1, uint32_t end1, uint32_t start2, uint32_t length2) {
  if (start1 == end1) return false;
  return doesOverlapEx(start1, end1 - start1, start2, length2, nullptr, nullptr);
}

int getBitPos(uint32_t value) { return value == 0 ? -1 : __builtin_ctz(value); }

void swapElementBySize(void* a, void* b, size_t size) {
  uint8_t* x = static_cast<uint8_t*>(a);
  uint8_t* y = static_cast<uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t t = x[i];
    x[i] = y[i];
    y[i] = t;
  }
}

namespace {

bool Sortable(void* array, SortCompare compare, size_t count, size_t size) {
  return array != nullptr && compare != nullptr && count > 1 && size > 1;
}

uint8_t* At(void* array, size_t index, size_t size) { return static_cast<uint8_t*>(array) + index * size; }

void QuickRange(void* array, SortCompare compare, size_t low, size_t high, size_t size) {
  while (low < high) {
    uint8_t* pivot = At(array, high, size);
    size_t front = low;
    for (size_t j = low; j < high; ++j) {
      if (compare(pivot, At(array, j, size)) == 0) {
        if (front != j) swapElementBySize(At(array, front, size), At(array, j, size), size);
        ++front;
      }
    }
    if (front != high) swapElementBySize(At(array, front, size), pivot, size);
    if (front > low) QuickRange(array, compare, low, front - 1, size);
    low = front + 1;
  }
}

void SiftDown(void* array, SortCompare compare, size_t root, size_t count, size_t size) {
  for (;;) {
    const size_t left = 2 * root + 1;
    if (left >= count) return;
    size_t chosen = left;
    const size_t right = left + 1;
    if (right < count && compare(At(array, right, size), At(array, chosen, size)) == 0) chosen = right;
    if (compare(At(array, chosen, size), At(array, root, size)) != 0) return;
    swapElementBySize(At(array, chosen, size), At(array, root, size), size);
    root = chosen;
  }
}

}  // namespace

void sortBubbled(void* array, SortCompare compare, size_t count, size_t size) {
  if (!Sortable(array, compare, count, size)) return;
  for (size_t i = 0; i + 1 < count; ++i)
    for (size_t j = 0; j + i + 1 < count; ++j)
      if (compare(At(array, j, size), At(array, j + 1, size)) == 0)
        swapElementBySize(At(array, j, size), At(array, j + 1, size), size);
}

void sortQuick(void* array, SortCompare compare, size_t count, size_t size) {
  if (!Sortable(array, compare, count, size)) return;
  QuickRange(array, compare, 0, count - 1, size);
}

void sortHeaped(void* array, SortCompare compare, size_t count, size_t size) {
  if (!Sortable(array, compare, count, size)) return;
  for (size_t i = count / 2; i-- > 0;) SiftDown(array, compare, i, count, size);
  for (size_t n = count - 1; n > 0; --n) {
    swapElementBySize(At(array, 0, size), At(array, n, size), size);
    SiftDown(array, compare, 0, n, size);
  }
}
