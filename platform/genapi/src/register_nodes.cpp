// Ports and registers: address arithmetic, the register cache, byte order, sign and bit fields.
#include "register_nodes.h"

#include <cstring>

#include "faces.h"
#include "formula_nodes.h"
#include "node_map_impl.h"

namespace platform::genapi::detail {

namespace {
// 16 << 20 is 16,777,216 bytes. Length() enforces it, which bounds every buffer sized from a
// register length, including lengths that come from another node at run time.
constexpr int64_t kMaxRegisterLength = 16 << 20;
}

// --- Port

bool PortNode::ParseElement(const Element& e) {
  // The prefix is stripped and then put back, so the text is read as hexadecimal with or without
  // it: "12" and "0x12" both reach ParseInt as "0x12".
  if (e.name == "ChunkID") {
    m_hasChunkId = true;
    std::string t = e.text;
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    m_chunkId = static_cast<uint64_t>(ParseInt("0x" + t, "ChunkID"));
  } else if (e.name == "SwapEndianess") {
    m_swap = ParseYesNo(e.text, "SwapEndianess");
  } else if (e.name == "CacheChunkData") {
    // Chunk data is read in place; nothing to cache.
  } else {
    // Returning false tells the caller that the element was not consumed here.
    return false;
  }
  return true;
}

// A chunk port, or an event port with no IPort connected, is usable only while data is attached.
// Any other port takes the access mode of its IPort, or NA when there is none.
EAccessMode PortNode::BaseAccess() const {
  if (m_hasChunkId || (IsEventPort() && !m_port)) return m_attached ? RW : NA;
  return m_port ? m_port->GetAccessMode() : NA;
}

// Takes no lock itself, so the caller must hold the map's lock. Attached data wins over a
// connected IPort.
void PortNode::ReadPort(void* buffer, int64_t address, int64_t length) {
  if (length < 0) ThrowFor(this, "negative read length", "InvalidArgumentException");
  if (m_attached) {
    // The address is compared first so that the subtraction cannot wrap, and address + length is
    // never formed because it could overflow. With 10 attached bytes, address 8 and length 4 fail
    // because 4 > 10 - 8; length 2 passes.
    if (address < 0 || static_cast<uint64_t>(address) > m_dataLength || static_cast<uint64_t>(length) > m_dataLength - static_cast<uint64_t>(address))
      ThrowFor(this, "read of " + std::to_string(length) + " bytes at " + std::to_string(address) + " lies outside the " +
                         std::to_string(m_dataLength) + " attached bytes", "AccessException");
    std::memcpy(buffer, m_data + address, static_cast<size_t>(length));
    return;
  }
  if (!m_port) ThrowFor(this, (m_hasChunkId ? "has no chunk data attached" : "is not connected"), "AccessException");
  m_port->Read(buffer, address, length);
}

// Same order and bounds as ReadPort. Attached bytes are changed in place, in the caller's own
// buffer.
void PortNode::WritePort(const void* buffer, int64_t address, int64_t length) {
  if (length < 0) ThrowFor(this, "negative write length", "InvalidArgumentException");
  if (m_attached) {
    if (address < 0 || static_cast<uint64_t>(address) > m_dataLength || static_cast<uint64_t>(length) > m_dataLength - static_cast<uint64_t>(address))
      ThrowFor(this, "write outside the attached bytes", "AccessException");
    std::memcpy(m_data + address, buffer, static_cast<size_t>(length));
    return;
  }
  if (!m_port) ThrowFor(this, "is not connected", "AccessException");
  m_port->Write(buffer, address, length);
}

// Public entry: takes the map's lock and delegates. Registers call ReadPort directly because their
// own public methods already hold that lock.
void PortNode::Read(void* buffer, int64_t address, int64_t length) {
  MapLock lock(m_map);
  ReadPort(buffer, address, length);
}

// If this is the outermost lock, callbacks queued in the map run when it is released.
void PortNode::Write(const void* buffer, int64_t address, int64_t length) {
  MapLock lock(m_map);
  WritePort(buffer, address, length);
}

// --- Register base

bool RegisterCore::ParseRegisterElement(const Element& e) {
  const std::string& n = e.name;
  if (n == "Address") {
    m_addresses.emplace_back();
    SetOperand(m_addresses.back(), e, false);
  } else if (n == "pAddress") {
    m_addresses.emplace_back();
    SetOperand(m_addresses.back(), e, true);
  } else if (n == "IntSwissKnife") {
    // The inline formula becomes a node of its own with a derived name such as "Reg#address0". It
    // is added as unnamed, so it cannot be found by name. The map owns it and this register keeps
    // a plain pointer.
    auto knife = std::make_unique<InlineSwissKnife>(m_map, m_name + "#address" + std::to_string(m_inlineAddresses.size()));
    knife->Parse(e);
    m_inlineAddresses.push_back(m_map.Add(std::move(knife), false));
  } else if (n == "pIndex") {
    Indexed ix;
    SetOperand(ix.index, e, true);
    // The index is multiplied by an offset, which is a constant from Offset, another node's value
    // from pOffset, or 1 if neither is given. Offset wins when both are present.
    if (const std::string* off = e.attr("Offset")) {
      ix.offset.present = true;
      ix.offset.value = Number::ofInt(ParseInt(*off, "Offset"));
    } else if (const std::string* poff = e.attr("pOffset")) {
      ix.offset.present = true;
      ix.offset.ref = *poff;
    } else {
      ix.offset.present = true;
      ix.offset.value = Number::ofInt(1);
    }
    m_indexes.push_back(ix);
  } else if (n == "Length") SetOperand(m_length, e, false);
  else if (n == "pLength") SetOperand(m_length, e, true);
  else if (n == "AccessMode") {
    if (e.text == "RO") m_accessMode = RO;
    else if (e.text == "WO") m_accessMode = WO;
    else if (e.text == "RW") m_accessMode = RW;
    else ThrowFor(this, "unknown AccessMode \"" + e.text.substr(0, 64) + "\"", "PropertyException");
  } else if (n == "pPort") SetOperand(m_port, e, true);
  else if (n == "Endianess") {
    if (e.text == "BigEndian") m_endianess = BigEndian;
    else if (e.text == "LittleEndian") m_endianess = platform::genapi::LittleEndian;
    else ThrowFor(this, "unknown Endianess \"" + e.text.substr(0, 64) + "\"", "PropertyException");
  } else if (n == "Sign") {
    if (e.text == "Signed") m_sign = Signed;
    else if (e.text == "Unsigned") m_sign = Unsigned;
    else ThrowFor(this, "unknown Sign \"" + e.text.substr(0, 64) + "\"", "PropertyException");
  } else return false;
  // Reached by each branch that consumed the element. An unknown enumeration text throws instead
  // of falling back to the default.
  return true;
}

bool RegisterCore::ParseElement(const Element& e) { return ParseRegisterElement(e); }

// Hands out pointers into the member vectors, so they stay good only as long as no further address
// or index element is parsed.
void RegisterCore::Operands(std::vector<Operand*>& out) {
  for (auto& a : m_addresses) out.push_back(&a);
  for (auto& i : m_indexes) {
    out.push_back(&i.index);
    out.push_back(&i.offset);
  }
  out.push_back(&m_length);
  out.push_back(&m_port);
}

// Inline formulas are held as node pointers, not as operands, so Operands cannot report them. They
// are listed here so that they still count as children.
void RegisterCore::ExtraChildren(std::vector<Node*>& out) const {
  for (Node* n : m_inlineAddresses) out.push_back(n);
}

void RegisterCore::Resolve() {
  // The base class must run first: the checks below look at the node behind m_port, which exists
  // only once references are resolved.
  Node::Resolve();
  if (!m_port.node) ThrowFor(this, "has no pPort", "PropertyException");
  // The typed pointer is kept because IsLittleEndian, BaseAccess and all transfers use it without
  // a null check. None of them may run before Resolve has succeeded.
  m_portNode = dynamic_cast<PortNode*>(m_port.node);
  if (!m_portNode) ThrowFor(this, "pPort " + m_port.ref + " is not a Port", "PropertyException");
  if (!m_length.present) ThrowFor(this, "has no Length", "PropertyException");
  if (m_addresses.empty() && m_inlineAddresses.empty() && m_indexes.empty()) ThrowFor(this, "has no Address", "PropertyException");
}

// Address and Length read other nodes only; the caller holds the guard of this one.
int64_t RegisterCore::Address() {
  uint64_t a = 0;  // unsigned: a file's address terms may wrap, the sum never traps
  for (const Operand& op : m_addresses) a += static_cast<uint64_t>(OpInt(op, false));
  for (Node* n : m_inlineAddresses) a += static_cast<uint64_t>(n->ReadInt(false));
  // Sums all constant, referenced, formula and index terms. Address 0x1000 with an index of 3 and
  // an offset of 4 gives 0x100C; with the default offset of 1 it gives 0x1003.
  for (const Indexed& i : m_indexes) a += static_cast<uint64_t>(OpInt(i.index, false)) * static_cast<uint64_t>(OpInt(i.offset, false));
  return static_cast<int64_t>(a);
}

int64_t RegisterCore::Length() {
  // Evaluated on each call, since pLength may refer to a node whose value changes. Zero and
  // negative lengths are rejected here, so callers can size buffers from the result directly.
  const int64_t len = OpInt(m_length, false);
  if (len < 1 || len > kMaxRegisterLength) ThrowFor(this, "register length " + std::to_string(len) + " outside [1, 16 MiB]", "PropertyException");
  return len;
}

bool RegisterCore::IsLittleEndian() const {
  // The comparison acts as an exclusive or: a port that swaps turns a little-endian register into
  // a big-endian one and the reverse.
  return (m_endianess == platform::genapi::LittleEndian) != m_portNode->SwapsEndianess();
}

// Combines the register's declared mode with the port's current one, so the result can change when
// the port is connected or gets data attached.
EAccessMode RegisterCore::BaseAccess() const { return CombineAccess(m_accessMode, m_portNode->GetAccessMode()); }

bool RegisterCore::CacheValid() const {
  if (!m_cache->valid || EffectiveCaching() == NoCache) return false;
  // Address and length may depend on other nodes, so the cached bytes count as valid only if those
  // nodes' caches are valid too. The port is left out of this test.
  for (Node* n : ValueChildren())
    if (n != m_portNode && !n->CacheValid()) return false;
  return true;
}

void RegisterCore::ReadBytes(uint8_t* out, int64_t length, bool ignoreCache) {
  EvalGuard guard(this, EvalGuard::Value);
  // The address and length are worked out before the cache is consulted, because the cache is tied
  // to both. An index node that moved the register to another address forces a new read even while
  // c.valid is set.
  const int64_t address = Address();
  const int64_t len = Length();
  if (length > len) ThrowFor(this, "read of " + std::to_string(length) + " bytes from a " + std::to_string(len) + "-byte register", "OutOfRangeException");
  RegisterCache& c = *m_cache;
  const bool cachable = EffectiveCaching() != NoCache;
  if (ignoreCache || !cachable || !c.valid || c.address != address || c.bytes.size() != static_cast<size_t>(len)) {
    // Cleared before the transfer, so if the port throws, the partly filled buffer is not taken
    // for a valid value later.
    c.valid = false;
    c.bytes.resize(static_cast<size_t>(len));
    // The whole register is transferred even if the caller wants less. Asking for 2 bytes of an
    // 8-byte register reads 8 and copies out the first 2.
    m_portNode->ReadPort(c.bytes.data(), address, len);
    c.address = address;
    // Without caching, the buffer serves only as working space for this call and stays marked
    // invalid.
    c.valid = cachable;
  }
  std::memcpy(out, c.bytes.data(), static_cast<size_t>(length));
}

void RegisterCore::WriteBytes(const uint8_t* data, int64_t length) {
  EvalGuard guard(this, EvalGuard::Value);
  const int64_t address = Address();
  const int64_t len = Length();
  if (length > len) ThrowFor(this, "write of " + std::to_string(length) + " bytes to a " + std::to_string(len) + "-byte register", "OutOfRangeException");
  RegisterCache& c = *m_cache;
  // Invalidated before the port is touched: after a failed write the device's content is unknown,
  // and the next read has to fetch it.
  c.valid = false;
  m_portNode->WritePort(data, address, length);
  // Only a full-length write under WriteThrough refills the cache. A shorter write does not supply
  // all bytes, so the cache stays invalid and the next read goes to the port.
  if (length == len && EffectiveCaching() == WriteThrough) {
    c.bytes.assign(data, data + length);
    c.address = address;
    c.valid = true;
  }
  // Passing true keeps this node's own cache, which may just have been filled, while dependents
  // lose theirs. It comes last, so a write that throws announces no change.
  m_map.NodeChanged(this, true);
}

// --- IntReg

uint64_t IntRegCore::ReadWord(bool ignoreCache, int& bytes) {
  const int64_t len = Length();
  // Must precede the read, because the local buffer holds 8 bytes.
  if (len > 8) ThrowFor(this, "integer register of " + std::to_string(len) + " bytes (at most 8)", "PropertyException");
  bytes = static_cast<int>(len);
  uint8_t b[8] = {};
  ReadBytes(b, len, ignoreCache);
  uint64_t w = 0;
  // Builds the word from its most significant byte down. Bytes 12 34 (hex) give 0x3412 in
  // little-endian order and 0x1234 in big-endian order.
  if (IsLittleEndian()) {
    for (int i = bytes - 1; i >= 0; --i) w = (w << 8) | b[i];
  } else {
    for (int i = 0; i < bytes; ++i) w = (w << 8) | b[i];
  }
  return w;
}

void IntRegCore::WriteWord(uint64_t w, int bytes) {
  uint8_t b[8] = {};
  // Emits the lowest bytes of w, least significant first, and places each by byte order. This is
  // the exact inverse of ReadWord.
  for (int i = 0; i < bytes; ++i) {
    const uint8_t v = static_cast<uint8_t>(w >> (8 * i));
    if (IsLittleEndian()) b[i] = v;
    else b[bytes - 1 - i] = v;
  }
  WriteBytes(b, bytes);
}

namespace {
// Flipping the sign bit and then subtracting its weight extends the sign. With 4 bits and w = 14,
// the flip gives 6, and 6 - 8 is -2. bits must be at least 1; 64 is handled apart because shifting
// by 64 is undefined.
int64_t SignExtend(uint64_t w, int bits) {
  if (bits >= 64) return static_cast<int64_t>(w);
  const uint64_t m = 1ull << (bits - 1);
  w &= (1ull << bits) - 1;
  return static_cast<int64_t>((w ^ m) - m);
}
// Signed 8 bits give -128; unsigned is 0 at any width.
int64_t MinOf(int bits, ESign sign) { return sign == Signed ? (bits >= 64 ? INT64_MIN : -(int64_t{1} << (bits - 1))) : 0; }
int64_t MaxOf(int bits, ESign sign) {
  if (sign == Signed) return bits >= 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
  // From 63 bits on, the shift would overflow int64_t, so the limit is INT64_MAX. For 63 bits that
  // is the exact maximum, for 64 bits it is the largest value the interface type can hold.
  return bits >= 63 ? INT64_MAX : (int64_t{1} << bits) - 1;
}
}  // namespace

int64_t IntRegCore::ReadInt(bool ignoreCache) {
  int bytes = 0;
  const uint64_t w = ReadWord(ignoreCache, bytes);
  return m_sign == Signed ? SignExtend(w, bytes * 8) : static_cast<int64_t>(w);
}

void IntRegCore::WriteInt(int64_t v, bool) {
  const int64_t len = Length();
  if (len > 8) ThrowFor(this, "integer register of " + std::to_string(len) + " bytes (at most 8)", "PropertyException");
  // No range check takes place at this level: WriteWord keeps the low bytes only, so 300 written
  // to a 1-byte register would store 44.
  WriteWord(static_cast<uint64_t>(v), static_cast<int>(len));
}

// The length is capped at 8 so the bit count never exceeds 64, even for a register that ReadInt
// would reject.
int64_t IntRegCore::MinInt() { return MinOf(static_cast<int>(std::min<int64_t>(Length(), 8)) * 8, m_sign); }
int64_t IntRegCore::MaxInt() { return MaxOf(static_cast<int>(std::min<int64_t>(Length(), 8)) * 8, m_sign); }

// --- MaskedIntReg

bool MaskedIntRegCore::ParseElement(const Element& e) {
  // The positions are only collected here. How they combine is settled in Resolve, so the order of
  // the elements does not matter.
  if (e.name == "LSB") m_lsb = ParseInt(e.text, "LSB");
  else if (e.name == "MSB") m_msb = ParseInt(e.text, "MSB");
  else if (e.name == "Bit") m_bit = ParseInt(e.text, "Bit");
  else return ParseRegisterElement(e);
  return true;
}

void MaskedIntRegCore::Resolve() {
  IntRegCore::Resolve();
  // Bit takes precedence over LSB and MSB and makes a field one bit wide. If just one of LSB and
  // MSB is given, the other is set equal to it, with the same result.
  if (m_bit >= 0) m_lsb = m_msb = m_bit;
  if (m_lsb < 0 && m_msb < 0) ThrowFor(this, "has neither Bit nor LSB/MSB", "PropertyException");
  if (m_lsb < 0) m_lsb = m_msb;
  if (m_msb < 0) m_msb = m_lsb;
  if (m_lsb > 63 || m_msb > 63) ThrowFor(this, "bit positions above 63", "PropertyException");
}

// Converts the position of the field's lowest bit to a shift count and validates the field. The
// check is made here and not in Resolve because the length may come from another node. A
// big-endian 16-bit register with LSB 11 and MSB 4 gives low = 15 - 11 = 4 and high = 15 - 4 = 11.
int MaskedIntRegCore::Low() {
  const int bits = static_cast<int>(std::min<int64_t>(Length(), 8)) * 8;
  const int lsb = static_cast<int>(m_lsb), msb = static_cast<int>(m_msb);
  // Big-endian registers number their bits from the most significant one.
  const int low = m_endianess == BigEndian ? bits - 1 - lsb : lsb;
  const int high = m_endianess == BigEndian ? bits - 1 - msb : msb;
  if (low < 0 || high < low || high >= bits)
    ThrowFor(this, "bits LSB " + std::to_string(lsb) + " MSB " + std::to_string(msb) + " do not fit the register", "PropertyException");
  return low;
}

// In big-endian numbering LSB is the larger number, hence the reversed subtraction: LSB 11 and MSB
// 4 give 8 bits. The result is sure to be positive only for a field that Low has accepted.
int MaskedIntRegCore::Width() {
  return static_cast<int>(m_endianess == BigEndian ? m_lsb - m_msb : m_msb - m_lsb) + 1;
}

int64_t MaskedIntRegCore::ReadInt(bool ignoreCache) {
  int bytes = 0;
  // Low comes first, so a field that does not fit throws before Width is used or the port is read.
  const int low = Low();
  const int width = Width();
  const uint64_t w = ReadWord(ignoreCache, bytes) >> low;
  const uint64_t mask = width >= 64 ? ~0ull : (1ull << width) - 1;
  return m_sign == Signed ? SignExtend(w & mask, width) : static_cast<int64_t>(w & mask);
}

void MaskedIntRegCore::WriteInt(int64_t v, bool) {
  int bytes = 0;
  const int low = Low();
  const int width = Width();
  // Width 64 needs its own case because a shift by 64 is undefined.
  const uint64_t mask = (width >= 64 ? ~0ull : (1ull << width) - 1) << low;
  // Read, modify, write: the neighbouring bits come from the register, or from its cache if still
  // valid, and are written back unchanged. With w = 0xABCD, low 4, width 8 and v = 0x12, the mask
  // is 0xFF0 and the result 0xA12D.
  uint64_t w = ReadWord(false, bytes);
  w = (w & ~mask) | ((static_cast<uint64_t>(v) << low) & mask);
  WriteWord(w, bytes);
}

// The limits follow the width of the field, not the register: a signed 4-bit field ranges from -8
// to 7.
int64_t MaskedIntRegCore::MinInt() { return MinOf(Width(), m_sign); }
int64_t MaskedIntRegCore::MaxInt() { return MaxOf(Width(), m_sign); }

// --- FloatReg

double FloatRegCore::ReadFloat(bool ignoreCache) {
  const int64_t len = Length();
  if (len != 4 && len != 8) ThrowFor(this, "float register of " + std::to_string(len) + " bytes (4 or 8)", "PropertyException");
  uint8_t b[8];
  ReadBytes(b, len, ignoreCache);
  // Brings the bytes into little-endian order, which the memcpy below takes as the host's own
  // order.
  if (!IsLittleEndian()) std::reverse(b, b + len);
  if (len == 4) {
    float f;
    std::memcpy(&f, b, 4);
    return f;
  }
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

void FloatRegCore::WriteFloat(double v, bool) {
  const int64_t len = Length();
  if (len != 4 && len != 8) ThrowFor(this, "float register of " + std::to_string(len) + " bytes (4 or 8)", "PropertyException");
  uint8_t b[8];
  if (len == 4) {
    // Narrowed to float first, so a 4-byte register stores the nearest representable value and may
    // read back slightly different from v.
    const float f = static_cast<float>(v);
    std::memcpy(b, &f, 4);
  } else {
    std::memcpy(b, &v, 8);
  }
  if (!IsLittleEndian()) std::reverse(b, b + len);
  WriteBytes(b, len);
}

// --- StringReg

void StringRegNode::SetValue(const gcstring& value, bool) {
  MapLock lock(m_map);
  CheckWritable();
  const int64_t len = Length();
  if (static_cast<int64_t>(value.size()) > len)
    ThrowFor(this, "text of " + std::to_string(value.size()) + " characters exceeds " + std::to_string(len), "OutOfRangeException");
  // The buffer covers the full register and starts as zeros, so no tail of an older, longer text
  // remains. "abc" in an 8-byte register is written as 3 characters and 5 zeros. A text of exactly
  // the register's length is accepted and has no terminator.
  std::vector<uint8_t> b(static_cast<size_t>(len), 0);
  std::memcpy(b.data(), value.data(), value.size());
  WriteBytes(b.data(), len);
}

gcstring StringRegNode::GetValue(bool, bool ignoreCache) {
  MapLock lock(m_map);
  CheckReadable();
  const int64_t len = Length();
  std::vector<uint8_t> b(static_cast<size_t>(len));
  ReadBytes(b.data(), len, ignoreCache);
  // The text ends at the first zero byte, or at the end of the register if there is none.
  const auto end = std::find(b.begin(), b.end(), 0);
  return std::string(b.begin(), end);
}

int64_t StringRegNode::GetMaxLength() {
  MapLock lock(m_map);
  return Length();
}

bool StringRegNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

// --- Register

void RegisterNode::Set(const uint8_t* buffer, int64_t length, bool) {
  MapLock lock(m_map);
  CheckWritable();
  WriteBytes(buffer, length);
}

// Fills the buffer with the first length bytes in register order; no byte swapping is applied.
void RegisterNode::Get(uint8_t* buffer, int64_t length, bool, bool ignoreCache) {
  MapLock lock(m_map);
  CheckReadable();
  ReadBytes(buffer, length, ignoreCache);
}

int64_t RegisterNode::GetLength() {
  MapLock lock(m_map);
  return Length();
}

// Evaluated anew on each call, so it follows the current values of index and address nodes.
int64_t RegisterNode::GetAddress() {
  MapLock lock(m_map);
  return Address();
}

gcstring RegisterNode::ToString(bool verify, bool ignoreCache) {
  MapLock lock(m_map);
  const int64_t len = Length();
  std::vector<uint8_t> b(static_cast<size_t>(len));
  // Get locks again, which works because the map's mutex is recursive. The outer lock keeps the
  // length and the bytes consistent with each other.
  Get(b.data(), len, verify, ignoreCache);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (uint8_t v : b) {
    // Two digits per byte, leading zeros kept: bytes 01 AB give "0x01ab", which FromString accepts
    // again.
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

void RegisterNode::FromString(const gcstring& text, bool verify) {
  std::string t = text;
  if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
  if (t.size() % 2) ThrowFor(this, "hex text of odd length", "InvalidArgumentException");
  std::vector<uint8_t> b(t.size() / 2);
  // The whole text is converted before Set is called, so malformed input changes nothing in the
  // register.
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned v = 0;
    const auto r = std::from_chars(t.data() + 2 * i, t.data() + 2 * i + 2, v, 16);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer is checked too. Otherwise "1g" would pass as 1.
    if (r.ec != std::errc() || r.ptr != t.data() + 2 * i + 2) ThrowFor(this, "text is not hexadecimal", "InvalidArgumentException");
    b[i] = static_cast<uint8_t>(v);
  }
  Set(b.data(), static_cast<int64_t>(b.size()), verify);
}

bool RegisterNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

}  // namespace platform::genapi::detail
