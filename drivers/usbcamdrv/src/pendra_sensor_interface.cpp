// zo::CPendraFunc as CSensorInterface: I2C, head FPGA registers, FIFO, features and product facts.
#include "pendra_func.h"

#include <algorithm>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "pendra_driver.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"

namespace zo {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// Upper limit applied to the length a caller of i2c_read_string asks for, before one more byte is
// added to it.
constexpr int kMaxStringRead = 32;
}  // namespace

// The sign of value picks the direction: a negative value reads one byte into out, anything else
// writes its low 8 bits and leaves out untouched. Callers that mean to write must therefore mask
// the value first. A subAddress of -1 is what the callers here pass for a transfer without a
// sub-address.
int CPendraFunc::i2c_access_byte(int device, int subAddress, int value, uint8_t& out) {
  if (value < 0) {
    m_usb.i2c_read(device, subAddress, &out, 1);
  } else {
    const uint8_t byte = static_cast<uint8_t>(value);
    m_usb.i2c_write(device, subAddress, &byte, 1);
  }
  return 0;
}

int CPendraFunc::i2c_write_string(int device, int /*ignored*/, const std::string& bytes) {
  // The first byte is the sub-address: an empty string has nothing to send.
  if (bytes.empty()) throw EInvalidInputParameter("i2c_write_string needs at least the sub-address byte");
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The unsigned view keeps the sub-address within 0 to 255, so a byte such as 0xFF is not taken
  // for -1. The string "abc" goes out as sub-address 'a' with the two data bytes "bc"; a one-byte
  // string sends the sub-address with a data length of 0.
  m_usb.i2c_write(device, data[0], data + 1, static_cast<uint32_t>(bytes.size() - 1));
  return 0;
}

int CPendraFunc::i2c_read_string(int device, int maxLength, std::string& out) {
  // One byte more than the capped length is read: 10 gives 11 bytes, 100 gives 33, and 0 or a
  // negative length gives 1.
  const int n = maxLength < 0 ? 1 : std::min(maxLength, kMaxStringRead) + 1;
  std::vector<uint8_t> buffer(static_cast<size_t>(n), 0);
  m_usb.i2c_read(device, -1, buffer.data(), static_cast<uint32_t>(n));
  std::string text;
  // The text ends at the first carriage return or zero byte. Without either, the whole buffer is
  // returned, so the result can be one character longer than maxLength.
  for (uint8_t c : buffer) {
    if (c == '\r' || c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  out = text;
  return 0;
}

int CPendraFunc::i2c_write_byte(int device, int value) {
  uint8_t unused = 0;
  // The mask keeps the value non-negative; an unmasked -1 would turn this write into a read, while
  // masked it sends 0xFF.
  return i2c_access_byte(device, -1, value & 0xFF, unused);
}

int CPendraFunc::i2c_write_reg8(int device, int subAddress, int value) {
  uint8_t unused = 0;
  return i2c_access_byte(device, subAddress & 0xFF, value & 0xFF, unused);
}

int CPendraFunc::i2c_write_reg16(int device, int subAddress, int value) {
  Lock guard(m_i2cLock);
  // High byte first: 0x1234 is sent as 0x12, 0x34.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  m_usb.i2c_write(device, subAddress, bytes, 2);
  return 0;
}

int CPendraFunc::i2c_read_reg16(int device, int subAddress, int& out) {
  // The register is fetched in two transfers, and the lock keeps other users of m_i2cLock from
  // getting in between them.
  Lock guard(m_i2cLock);
  uint8_t first = 0, second = 0;
  m_usb.i2c_read(device, subAddress, &first, 1);
  m_usb.i2c_read(device, -1, &second, 1);
  out = first + 256 * second;
  return 0;
}

void CPendraFunc::i2c_write_u32(int device, uint32_t value) {
  Lock guard(m_i2cLock);
  // Sends the value low byte first in a single transfer, with the lowest byte in the sub-address
  // position: 0x11223344 goes out as 0x44, then 0x33, 0x22, 0x11.
  const uint8_t rest[3] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 24)};
  m_usb.i2c_write(device, static_cast<int>(value & 0xFF), rest, 3);
}

int CPendraFunc::i2c_get_status() { return m_usb.i2c_geterr(); }

int CPendraFunc::fpga_load(const uint8_t* image, size_t size, int /*flags*/) {
  m_usb.fpga_load(image, size);
  return 0;
}

void CPendraFunc::reset_fifo() { m_usb.reset_fifo(); }

int CPendraFunc::snap_and_flush(int count, int /*ignored*/) { return m_usb.snap_and_flush(count); }

// ---------------------------------------------------------------------------------------------
// Head FPGA registers

void CPendraFunc::fpga_write_reg32(int reg, int page, uint32_t value, int aL, int aH, int d) {
  // The lock covers the cache check, the address bytes and the data, which belong together. It has
  // to be recursive, because i2c_write_u32 takes it again.
  Lock guard(m_i2cLock);
  // Byte address of the register: reg 3 on page 2 gives 0x20C, sent as low byte 0x0C and high byte
  // 0x02. The cache then holds 0x210, so a following write to reg 4 of that page skips both
  // address bytes.
  const int32_t a = ((reg * 4) | ((page & 0xFFFFFF) * 256));
  try {
    if (a != m_fpgaAddressCache) {
      i2c_write_byte(aL, a & 0xFF);
      i2c_write_byte(aH, (a >> 8) & 0xFF);
    }
    // The head increments the low address byte after each 32-bit access, within its 256-byte page.
    m_fpgaAddressCache = (a & 0xFF00) | ((reg * 4 + 4) & 0xFF);
    i2c_write_u32(d, value);
  } catch (const Ezo&) {
    // After a failed transfer the head's address is unknown, so the cache is dropped and the next
    // write sends the full address. The error ends here; the caller gets no sign of it.
    m_fpgaAddressCache = -1;
  }
}

int CPendraFunc::fpga_write_reg8(int lo, int hi, int value, int aL, int aH, int d) {
  Lock guard(m_i2cLock);
  const int32_t address = lo | ((hi & 0xFFFFFF) * 256);
  const int high = (hi | (lo >> 8)) & 0xFF;
  try {
    if (address != m_fpgaAddressCache) {
      i2c_write_byte(aL, lo & 0xFF);
      i2c_write_byte(aH, high);
    }
    // A byte access moves the address by one, not four, and wraps within the page: after lo 0xFF
    // on page 1 the cache holds 0x100. The 32-bit writes use the same cache, so both kinds of
    // access must keep it correct.
    m_fpgaAddressCache = ((lo + 1) & 0xFF) | (high << 8);
    return i2c_write_byte(d, value);
  } catch (const Ezo&) {
    m_fpgaAddressCache = -1;
    return -1;
  }
}

int CPendraFunc::fpga_read_reg8(int lo, int hi, uint8_t& out, int aL, int aH, int d) {
  Lock guard(m_i2cLock);
  // A read moves the head's address without tracking it, so the cache is cleared up front, and the
  // next write sends its address whether this read succeeds or fails.
  m_fpgaAddressCache = -1;
  try {
    const int high = (hi | (lo >> 8)) & 0xFF;
    return i2c_write_byte(aL, lo & 0xFF) | i2c_write_byte(aH, high) | i2c_access_byte(d, -1, -1, out);
  } catch (const Ezo&) {
    return -1;
  }
}

int CPendraFunc::get_eeprom_size() {
  Lock guard(m_i2cLock);
  // Zero means not determined yet; a nonzero size is kept, so the device is asked and the log line
  // written only once.
  if (m_eepromSize != 0) return m_eepromSize;
  m_eepromSize = m_productFlagB14 ? m_usb.get_eeprom_size() : 8192;
  if (LogMsgWriter* log = DeviceLog())
    log->writeImportantInformation("%s: EEPROM size of this device: %d bytes.\n", "zo::CPendraFunc::get_eeprom_size",
                                   m_eepromSize);
  return m_eepromSize;
}

int CPendraFunc::get_usable_optional_ram_kb() {
  try {
    return ComponentRef(InfoCameraEntry(pisUsableOptionalRAM_KB)).readI();
  } catch (const Ezo&) {
    // An entry that can't be read counts as no optional RAM.
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Features

HOBJ CPendraFunc::FindFeature(const std::string& list, const std::string& path, const std::string& name) const {
  // Turns a missing child into an exception, so the lookup stops at the first step that fails and
  // never goes on with an invalid handle.
  auto child = [](HOBJ parent, const std::string& childName, const std::string& where) {
    const HOBJ found = FindChildByName(parent, childName.c_str());
    if (found == ComponentRef::kNoObject) throw EComponentNotFound(childName, where);
    return found;
  };
  HOBJ base = m_hCameraList;
  if (!list.empty() && list != "Camera") base = child(m_pendra->GetSettingTemplate(), list, "the base setting");
  // "a/b": one list per step below the top list.
  size_t start = 0;
  // For "a/b" the first pass takes "a" and the second "b", each looked up below the previous
  // result. Empty steps, as in "a//b", are skipped, and an empty path leaves base as it is.
  while (start < path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) base = child(base, path.substr(start, end - start), path);
    start = end + 1;
  }
  return child(base, name, path.empty() ? "Camera" : path);
}

namespace {

int PropertyWriteFailed(LogMsgWriter* log, const char* function, const std::string& path, const std::string& name) {
  if (log) log->writeError("%s: ERROR!!! Failed to write prop %s/%s.\n", function, path.c_str(), name.c_str());
  // Returns 0, the same as a successful write, so a failed property shows up only in the log.
  return 0;
}

}  // namespace

int CPendraFunc::setPropI(const std::string& path, const std::string& name, const int* values, int minimum,
                          int maximum, int step, int count) {
  try {
    ComponentRef p(FindFeature("", path, name));
    // Index -1 is the maximum, -2 the minimum and -3 the step; values start at index 0. A null
    // values pointer updates the limits alone.
    p.writeI(maximum, -1).writeI(minimum, -2).writeI(step, -3);
    for (int i = 0; i < count && values; ++i) p.writeI(values[i], i);
  } catch (const Ezo&) {
    return PropertyWriteFailed(DeviceLog(), "zo::CPendraFunc::setPropI", path, name);
  }
  return 0;
}

int CPendraFunc::setPropI(const std::string& path, const std::string& name, int value, int minimum, int maximum,
                          int step) {
  return setPropI(path, name, &value, minimum, maximum, step, 1);
}

int CPendraFunc::setPropIVal(const std::string& path, const std::string& name, int value) {
  try {
    // Leaves the property's limits as they are; setPropI is the one that changes them.
    ComponentRef(FindFeature("", path, name)).writeI(value);
  } catch (const Ezo&) {
    return PropertyWriteFailed(DeviceLog(), "zo::CPendraFunc::setPropIVal", path, name);
  }
  return 0;
}

int CPendraFunc::setPropF(const std::string& path, const std::string& name, double value, double minimum,
                          double maximum, double step) {
  try {
    ComponentRef(FindFeature("", path, name)).writeF(maximum, -1).writeF(minimum, -2).writeF(step, -3).writeF(value);
  } catch (const Ezo&) {
    return PropertyWriteFailed(DeviceLog(), "zo::CPendraFunc::setPropF", path, name);
  }
  return 0;
}

int CPendraFunc::setPropFVal(const std::string& path, const std::string& name, double value) {
  try {
    ComponentRef(FindFeature("", path, name)).writeF(value);
  } catch (const Ezo&) {
    return PropertyWriteFailed(DeviceLog(), "zo::CPendraFunc::setPropFVal", path, name);
  }
  return 0;
}

int CPendraFunc::setPropIEnum(const std::string& list, const std::string& path, const std::string& name,
                              const std::string& text, int value) {
  try {
    // Adds one text and value pair per call, so a dictionary is built up by repeated calls.
    ComponentRef(FindFeature(list, path, name)).addTranslationEntry(text, value);
  } catch (const Ezo&) {
    return PropertyWriteFailed(DeviceLog(), "zo::CPendraFunc::setPropIEnum", path, name);
  }
  return 0;
}

int CPendraFunc::setPropIEnum(const std::string& path, const std::string& name, const std::string& text, int value) {
  return setPropIEnum("Camera", path, name, text, value);
}

void CPendraFunc::getPropIEnumDict(const std::string& path, const std::string& name, EnumEntries& out) {
  try {
    const HOBJ h = FindFeature("", path, name);
    // Held across the size query and the table read, since the buffers are sized by the first and
    // filled by the second.
    LockedCompAccess lock;
    UParam size{};
    if (zoCompGetParam(h, cpDictSize, nullptr, 0, &size, 1, 0) != 0) throw EInternalError("no dictionary");
    const uint32_t count = size.value.uintVal;
    std::vector<UValue> texts(count), values(count);
    ValBuffer textBuffer{vtString, count, texts.data()};
    ValBuffer valueBuffer{vtInt, count, values.data()};
    if (count > 0 && zoPropGetTranslationTable(h, &textBuffer, &valueBuffer, 0) != 0)
      throw EInternalError("no dictionary");
    EnumEntries entries;
    for (uint32_t i = 0; i < count; ++i) entries.emplace_back(texts[i].pStr ? texts[i].pStr : "", values[i].intVal);
    // Assigned only once everything was read, so after a failure out keeps its former content. An
    // empty dictionary clears it.
    out = std::move(entries);
  } catch (const Ezo&) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Failed to query dictionary for prop %s/%s.\n", "zo::CPendraFunc::getPropIEnumDict",
                      path.c_str(), name.c_str());
  }
}

}  // namespace zo
