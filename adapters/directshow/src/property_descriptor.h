// The record of the filter's own property set, PROPSETID_OrvantDuzudav.
#pragma once

#include <cstdint>

#include "platform/com.h"

// {57917FF4-DD48-442C-8A0E-9288BDF27CF3}
inline constexpr platform::GUID PROPSETID_OrvantDuzudav{
    0x57917FF4, 0xDD48, 0x442C, {0x8A, 0x0E, 0x92, 0x88, 0xBD, 0xF2, 0x7C, 0xF3}};

// Ids of the set: 0 enumerates, 1 reads value names, 2 writes and 3 reads a value.
enum TPropertySetId : uint32_t { psiEnumerate = 0, psiValueNames = 1, psiWriteValue = 2, psiReadValue = 3 };
// Types of a record.
enum TPropertyDescriptorType : int32_t { pdtInt = 0, pdtDouble = 1, pdtString = 2, pdtValueNames = 3, pdtInt64 = 4 };

// Fields in the order of the 32-bit record; pointers are 64 bits wide here, so the record is 72 bytes.
struct PropertyDescriptor {
  union Number {
    int32_t i;
    int64_t i64;
    double d;
    const char* text;
  };
  const char* name;  // path of the property, a key of the device's property map
  Number value;
  Number minimum;
  Number maximum;
  Number step;
  int32_t type;            // TPropertyDescriptorType
  int32_t access;          // 3 read and write, 2 read only, 1 write only
  int32_t valueNameCount;  // type 3
  int32_t reserved;
  const char** valueNames;  // array the caller provides for id 1
  int32_t maxValueCount;
  int32_t valueIndex;
};
static_assert(sizeof(PropertyDescriptor) == 72);
