// The capability store and the property mapper.
#include "camcore/capabilities.h"

#include <cstring>

#include "camcore/register_map.h"

// Keeps a table of 32-bit capability words, addressed by byte offset, and mirrors it into the
// segment at BITFIELDSEGMENT_OFFSET. CAPS_STD_Open comes first, because it installs the read,
// write and copy pointers through which the other calls reach the words. Once the first bits and
// values are in, CAPS_CopyValuesToImplBits fills the segment and sets copied. From then on the
// FromArray calls are accepted, which change store and segment together, while CAPS_SetBits and
// CAPS_ResetBits change the store alone.
CapabilityStore g_capabilityStore;

namespace {

// The size test stands before the subtraction so that size - 4 cannot wrap. With a size of 64,
// offset 60 is the last valid one and 62 fails on alignment.
bool BadOffset(const CapabilityStore* store, uint32_t offset) {
  return offset % 4 != 0 || store->size < 4 || offset > store->size - 4;
}

int StdRead(CapabilityStore* store, uint32_t offset, uint32_t* destination) {
  if (BadOffset(store, offset)) return CAPS_ERROR_OFFSET;
  *destination = store->values[offset / 4];
  return 0;
}

int StdWrite(CapabilityStore* store, uint32_t offset, uint32_t value) {
  if (BadOffset(store, offset)) return CAPS_ERROR_OFFSET;
  store->values[offset / 4] = value;
  return 0;
}

int StdCopy(CapabilityStore* store, uint32_t* destination, uint32_t firstWord, uint32_t wordCount) {
  if (destination == nullptr) return CAPS_ERROR_NULL;
  // Summed in 64 bits, so a huge firstWord or wordCount cannot wrap to a small number and pass. A
  // range that ends exactly at size is accepted.
  if (uint64_t{firstWord} * 4 + uint64_t{wordCount} * 4 > store->size) return CAPS_ERROR_OFFSET;
  memcpy(destination, reinterpret_cast<const uint8_t*>(store->values) + firstWord * 4, wordCount * 4);
  return 0;
}

uint32_t* Bitfield(const char* caller) {
  return reinterpret_cast<uint32_t*>(DM_GetSegmentOrDie(caller, __LINE__, "BITFIELDSEGMENT_OFFSET", BITFIELDSEGMENT_OFFSET));
}

// Operation 0 sets, 1 clears and any other value toggles: word 0x5 with mask 0x4 gives 0x5, 0x1
// and 0x1.
uint32_t Apply(uint32_t word, uint32_t mask, int operation) {
  switch (operation) {
    case 0: return word | mask;
    case 1: return word & ~mask;
    default: return word ^ mask;
  }
}

// Stops at the first bit that fails and leaves the earlier ones changed. A null array is accepted
// when n is zero or less.
int ChangeBits(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n, int operation, int both) {
  if (bits == nullptr && n > 0) return CAPS_ERROR_NULL;
  for (int i = 0; i < n; ++i) {
    const int result = changeBit(store, group, bits[i], operation, both);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int CAPS_STD_Open(CapabilityStore* store) {
  if (store == nullptr) return CAPS_ERROR_NULL;
  memset(store->values, 0, sizeof(store->values));
  store->readWord = StdRead;
  store->writeWord = StdWrite;
  store->copy = StdCopy;
  store->size = CAPS_STORE_BYTES;
  // Reopening a store also withdraws the permission for mirrored changes until the values are
  // copied again; the segment itself is not touched here.
  store->copied = 0;
  return 0;
}

// The group is the byte offset of its first word and the bit number counts on across words: group
// 40 with bit 35 gives offset 44 and mask 0x8.
int changeBit(CapabilityStore* store, uint32_t group, uint32_t bit, int operation, int both) {
  uint32_t* bitfield = Bitfield("changeBit");
  if (store == nullptr || store->readWord == nullptr || store->writeWord == nullptr) return CAPS_ERROR_NULL;
  if (both && !store->copied) return CAPS_ERROR_NOT_COPIED;
  const uint64_t offset = uint64_t{group} + 4 * uint64_t{bit / 32};
  if (offset % 4 != 0 || store->size < 4 || offset > store->size - 4) return CAPS_ERROR_OFFSET;
  const uint32_t mask = 1u << (bit % 32);
  uint32_t word = 0;
  int result = store->readWord(store, static_cast<uint32_t>(offset), &word);
  if (result != 0) return result;
  result = store->writeWord(store, static_cast<uint32_t>(offset), Apply(word, mask, operation));
  if (result != 0) return result;
  // The segment follows only after the store was written. Words past CAPS_BITFIELD_WORDS exist in
  // the store alone, and changing them still succeeds.
  if (both && offset / 4 < CAPS_BITFIELD_WORDS) {
    LockRegisterAccess();  // host reads copy the segment under the map's lock
    // The operation is applied to the segment's own word instead of copying the store's, so other
    // bits in which the two differ stay as they are.
    bitfield[offset / 4] = Apply(bitfield[offset / 4], mask, operation);
    UnlockRegisterAccess();
  }
  return 0;
}

int CAPS_SetBits(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n) {
  return ChangeBits(store, group, bits, n, 0, 0);
}
int CAPS_ResetBits(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n) {
  return ChangeBits(store, group, bits, n, 1, 0);
}
int CAPS_SetCapsAndImplBitsFromArray(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n) {
  return ChangeBits(store, group, bits, n, 0, 1);
}
int CAPS_ResetCapsAndImplBitsFromArray(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n) {
  return ChangeBits(store, group, bits, n, 1, 1);
}

// The bit and an error code share the return value, so a nonzero result is not by itself a set
// bit.
int CAPS_ReadBit(CapabilityStore* store, uint32_t group, uint32_t bit) {
  if (store == nullptr || store->readWord == nullptr) return CAPS_ERROR_NULL;
  const uint64_t offset = uint64_t{group} + 4 * uint64_t{bit / 32};
  // readWord takes a 32-bit offset; without this test the cast could cut a larger one down to a
  // valid word.
  if (offset > UINT32_MAX) return CAPS_ERROR_OFFSET;
  uint32_t word = 0;
  const int result = store->readWord(store, static_cast<uint32_t>(offset), &word);
  if (result != 0) return result;
  return (word >> (bit % 32)) & 1;
}

int CAPS_GetValue(CapabilityStore* store, uint32_t offset, uint32_t* destination) {
  if (store == nullptr || store->readWord == nullptr || destination == nullptr) return CAPS_ERROR_NULL;
  return store->readWord(store, offset, destination);
}

int CAPS_SetValue(CapabilityStore* store, uint32_t offset, uint32_t value) {
  if (store == nullptr || store->writeWord == nullptr) return CAPS_ERROR_NULL;
  return store->writeWord(store, offset, value);
}

int CAPS_SetValues(CapabilityStore* store, uint32_t offset, int n, uint32_t value) {
  for (int i = 0; i < n; ++i) {
    const int result = CAPS_SetValue(store, offset + 4 * static_cast<uint32_t>(i), value);
    if (result != 0) return result;
  }
  return 0;
}

// Copies one word at a time in ascending order, so overlapping ranges come out intact only when
// the destination lies below the source.
int CAPS_CopyGroupValues(CapabilityStore* store, uint32_t destinationOffset, uint32_t sourceOffset, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t word = 0;
    int result = CAPS_GetValue(store, sourceOffset + 4 * static_cast<uint32_t>(i), &word);
    if (result == 0) result = CAPS_SetValue(store, destinationOffset + 4 * static_cast<uint32_t>(i), word);
    if (result != 0) return result;
  }
  return 0;
}

int CAPS_GetElementCount(CapabilityStore* store, uint32_t* destination) {
  if (store == nullptr || destination == nullptr) return CAPS_ERROR_NULL;
  *destination = store->size / 4;
  return 0;
}

int CAPS_CopyValuesToImplBits(CapabilityStore* store) {
  uint32_t* bitfield = Bitfield("CAPS_CopyValuesToImplBits");
  if (store == nullptr || store->copy == nullptr) return CAPS_ERROR_NULL;
  // The smaller of the two sizes, so the copy neither reads past the store nor writes past the
  // segment.
  const uint32_t words = store->size / 4 < CAPS_BITFIELD_WORDS ? store->size / 4 : CAPS_BITFIELD_WORDS;
  LockRegisterAccess();
  const int result = store->copy(store, bitfield, 0, words);
  UnlockRegisterAccess();
  if (result != 0) return result;
  // Set only after a successful copy, since changeBit takes it as proof that the segment holds the
  // store's values.
  store->copied = 1;
  return 0;
}
